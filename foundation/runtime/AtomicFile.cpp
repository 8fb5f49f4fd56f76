#include "foundation/runtime/AtomicFile.h"

#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/WriteAll.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

int SystemOpen(const char* _path, int _flags, mode_t _mode) {
  return ::open(_path, _flags, _mode);
}

int SystemLink(const char* _existing, const char* _new) {
  return ::linkat(AT_FDCWD, _existing, AT_FDCWD, _new, AT_SYMLINK_FOLLOW);
}

// Null: the system calls. Constant-initialised, so a write made during another unit's static
// initialisation finds it ready.
std::atomic<const TAtomicFileOps*> gOps{nullptr};

const TAtomicFileOps* ExchangeOps(const TAtomicFileOps* _ops) {
  return gOps.exchange(_ops);
}

const TAtomicFileOps& CurrentOps() {
  const TAtomicFileOps* ops = gOps.load();
  return ops != nullptr ? *ops : SystemAtomicFileOps();
}

// Hexadecimal digits of the random part of a temporary file's name.
constexpr qsizetype cRandomDigits = 16;
// How long a temporary file that nobody holds must have stood unchanged before a later write of
// its target removes it: it covers the instants in which a live writer's file is not locked (just
// created, and closed before its rename), with room for coarse or skewed file times.
constexpr TFileTime cLeftoverAge = 10 * 10000000LL; // 10 seconds in file-time ticks

// What the temporary file names beside a file named _name begin with: "." + name + ".", the name
// cut so that the whole stays within the file system's name limit.
QByteArray SiblingPrefix(const QByteArray& _name) {
  return '.' + _name.left(200) + '.';
}

// A file name beside _path that nobody can predict: the prefix and 16 random hexadecimal digits.
QByteArray UniqueSibling(const QString& _path) {
  const QFileInfo info(_path);
  return EncodeFileName(info.absolutePath()) + '/' +
         SiblingPrefix(EncodeFileName(info.fileName())) +
         QByteArray::number(QRandomGenerator::global()->generate64(), 16)
             .rightJustified(cRandomDigits, '0');
}

// Whether _entry is a name UniqueSibling gives beside a file whose names begin with _prefix.
bool IsSiblingName(const QByteArray& _entry, const QByteArray& _prefix) {
  if (_entry.size() != _prefix.size() + cRandomDigits || !_entry.startsWith(_prefix))
    return false;
  const QByteArrayView digits = QByteArrayView(_entry).sliced(_prefix.size());
  return std::all_of(digits.begin(), digits.end(),
                     [](char _c) { return (_c >= '0' && _c <= '9') || (_c >= 'a' && _c <= 'f'); });
}

// A new file _to (which must not exist) with the bytes and the mode of _from.
bool CopyNew(const TAtomicFileOps& _ops, const QByteArray& _from, const QByteArray& _to,
             mode_t _mode) {
  const int in = _ops.Open(_from.constData(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0)
    return false;
  const int out = _ops.Open(_to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool done = out >= 0;
  char buffer[65536];
  while (done) {
    const ssize_t got = _ops.Read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      done = got == 0;
      break;
    }
    done = WriteAll(out, QByteArrayView(buffer, got), _ops.Write);
  }
  _ops.Close(in);
  if (out >= 0) {
    done = done && _ops.Fchmod(out, _mode) == 0;
    done = _ops.Close(out) == 0 && done;
    if (!done)
      _ops.Unlink(_to.constData());
  }
  return done;
}

// Removes _path when it is a file that an earlier write left behind: a regular file that no live
// writer holds (its writer keeps it locked) and that has not changed for cLeftoverAge.
void RemoveLeftover(const TAtomicFileOps& _ops, const QByteArray& _path) {
  const int fd = _ops.Open(_path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0)
    return;
  struct stat held {};
  struct stat named {};
  const bool left =
      ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      NowFileTime() - FileTimeFromUnix(held.st_ctim.tv_sec, held.st_ctim.tv_nsec) >= cLeftoverAge &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      // Still the file under that name, now that it is locked.
      ::lstat(_path.constData(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino;
  if (left)
    _ops.Unlink(_path.constData());
  _ops.Close(fd);
}

// Removes what earlier writes of the file _name in _folder left behind when they were stopped
// before their end: their temporary files and those of the backup.
void RemoveLeftovers(const TAtomicFileOps& _ops, const QByteArray& _folder,
                     const QByteArray& _name) {
  DIR* dir = ::opendir(_folder.constData());
  if (dir == nullptr)
    return;
  const QByteArray ownPrefix = SiblingPrefix(_name);
  const QByteArray backupPrefix = SiblingPrefix(_name + ".bak");
  std::vector<QByteArray> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (IsSiblingName(name, ownPrefix) || IsSiblingName(name, backupPrefix))
      leftovers.push_back(_folder + '/' + name);
  }
  ::closedir(dir);
  for (const QByteArray& path : leftovers)
    RemoveLeftover(_ops, path);
}

void FsyncFolder(const TAtomicFileOps& _ops, const QByteArray& _folder) {
  const int dir = _ops.Open(_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    _ops.Fsync(dir);
    _ops.Close(dir);
  }
}

} // namespace

const TAtomicFileOps& SystemAtomicFileOps() {
  static const TAtomicFileOps ops{SystemOpen, ::read,  ::write,  ::fchmod,   ::fchown,
                                  ::fsync,    ::close, ::rename, SystemLink, ::unlink};
  return ops;
}

TAtomicFileOpsScope::TAtomicFileOpsScope(const TAtomicFileOps& _ops)
    : TSeamScope(&ExchangeOps, &_ops) {}

mode_t CurrentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Umask:")) {
        bool ok = false;
        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok)
          return static_cast<mode_t>(mask);
      }
    }
  }
  return 022;
}

// ---- TAtomicFile ----

TAtomicFile::TAtomicFile(const QString& _fileName, const TAtomicFileOptions& _options)
    : FOps(CurrentOps()), FOptions(_options) {
  const QFileInfo info(_fileName);
  QString target = info.absoluteFilePath();
  if (FOptions.FollowSymlink && info.isSymLink()) {
    const QString resolved = info.canonicalFilePath();
    if (!resolved.isEmpty())
      target = resolved;
  }
  FTarget = EncodeFileName(target);
  FFolder = EncodeFileName(QFileInfo(target).absolutePath());
}

TAtomicFile::~TAtomicFile() {
  const int saved = errno;
  Discard();
  errno = saved;
}

void TAtomicFile::Discard() {
  if (FFd >= 0)
    FOps.Close(std::exchange(FFd, -1));
  if (std::exchange(FOwned, false))
    FOps.Unlink(FTempPath.constData());
}

bool TAtomicFile::Open() {
  Discard();
  for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
    FTempPath = UniqueSibling(DecodeFileName(FTarget));
    FFd = FOps.Open(FTempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (FFd < 0 && errno != EEXIST && errno != EINTR)
      return false;
  }
  if (FFd < 0)
    return false;
  FOwned = true;
  // Held while the file is written: a later write of the same target removes this file only
  // when nobody holds it. A file system without locks simply leaves it unheld.
  [[maybe_unused]] const int locked = ::flock(FFd, LOCK_EX | LOCK_NB);

  struct stat old {};
  const bool hadFile = ::stat(FTarget.constData(), &old) == 0 && S_ISREG(old.st_mode);
  FMode = FOptions.Mode ? *FOptions.Mode : hadFile ? old.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (hadFile && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Works for an administrator only; anyone else's new file is simply theirs.
    [[maybe_unused]] const int ignored = FOps.Fchown(FFd, old.st_uid, old.st_gid);
  }
  return true;
}

bool TAtomicFile::Write(const QByteArray& _bytes) {
  return WriteAll(FFd, _bytes, FOps.Write);
}

bool TAtomicFile::Commit() {
  if (FFd < 0) {
    errno = EBADF;
    return false;
  }
  if (FOps.Fchmod(FFd, FMode) != 0 || FOps.Fsync(FFd) != 0)
    return false;
  struct stat written {};
  if (::fstat(FFd, &written) != 0)
    return false;
  // Linux releases the descriptor even when close reports EINTR.
  if (FOps.Close(std::exchange(FFd, -1)) != 0 && errno != EINTR)
    return false;
  if (FOps.Rename(FTempPath.constData(), FTarget.constData()) != 0)
    return false;
  FOwned = false;
  FCommitted = FileStampOf(written);
  // Makes the rename itself durable; a failure here does not undo the written file.
  FsyncFolder(FOps, FFolder);
  RemoveLeftovers(FOps, FFolder, FTarget.mid(FTarget.lastIndexOf('/') + 1));
  return true;
}

bool ReplaceFileContent(const QString& _fileName, const QByteArray& _bytes,
                        const TAtomicFileOptions& _options) {
  TAtomicFile file(_fileName, _options);
  return file.Open() && file.Write(_bytes) && file.Commit();
}

// ---- Backup ----

void KeepBackupOfFile(const QString& _fileName, TOrphanBackup _orphan) {
  const TAtomicFileOps& ops = CurrentOps();
  const QString backup = _fileName + QStringLiteral(".bak");
  const QByteArray target = EncodeFileName(_fileName);
  const QByteArray backupPath = EncodeFileName(backup);
  struct stat st {};
  if (::stat(target.constData(), &st) != 0) {
    if (errno == ENOENT && _orphan == obRemove)
      ops.Unlink(backupPath.constData()); // a backup of a file that is gone
    return;
  }
  if (!S_ISREG(st.st_mode))
    return;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QByteArray tempPath = UniqueSibling(backup);
    bool made = ops.Link(target.constData(), tempPath.constData()) == 0;
    if (!made && errno == EEXIST)
      continue;
    // File systems without hard links get a copy.
    if (!made)
      made = CopyNew(ops, target, tempPath, st.st_mode & 07777);
    if (made && ops.Rename(tempPath.constData(), backupPath.constData()) != 0)
      ops.Unlink(tempPath.constData());
    return;
  }
}
