#include "foundation/runtime/AtomicFile.h"

#include "foundation/runtime/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// A file name beside _path that nobody can predict: "." + name + "." + random hex. The name is
// cut so that the result stays within the file system's name limit.
QByteArray UniqueSibling(const QString& _path) {
  const QFileInfo info(_path);
  return EncodeFileName(info.absolutePath()) + "/." + EncodeFileName(info.fileName()).left(200) +
         '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

bool WriteAll(const TAtomicFileOps& _ops, int _fd, const char* _data, qsizetype _size) {
  while (_size > 0) {
    const ssize_t written = _ops.Write(_fd, _data, static_cast<size_t>(_size));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = ENOSPC;
      return false;
    }
    _data += written;
    _size -= written;
  }
  return true;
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
    done = WriteAll(_ops, out, buffer, got);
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
  return WriteAll(FOps, FFd, _bytes.constData(), _bytes.size());
}

bool TAtomicFile::Commit() {
  if (FFd < 0) {
    errno = EBADF;
    return false;
  }
  if (FOps.Fchmod(FFd, FMode) != 0 || FOps.Fsync(FFd) != 0)
    return false;
  // Linux releases the descriptor even when close reports EINTR.
  if (FOps.Close(std::exchange(FFd, -1)) != 0 && errno != EINTR)
    return false;
  if (FOps.Rename(FTempPath.constData(), FTarget.constData()) != 0)
    return false;
  FOwned = false;
  // Makes the rename itself durable; a failure here does not undo the written file.
  FsyncFolder(FOps, FFolder);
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
