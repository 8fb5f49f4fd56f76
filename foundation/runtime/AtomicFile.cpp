#include "foundation/runtime/AtomicFile.h"

#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/RuntimeFileOps.h"
#include "foundation/runtime/WriteAll.h"
#include "foundation/runtime/WriterTemporaries.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr unsigned cOwnerMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO;

bool SameFile(const struct statx& _a, const struct statx& _b) {
  return _a.stx_ino == _b.stx_ino && _a.stx_dev_major == _b.stx_dev_major &&
         _a.stx_dev_minor == _b.stx_dev_minor;
}

// Whether the names _a and _b are links of one file.
bool SameEntry(const TRuntimeFileOps& _ops, const QByteArray& _a, const QByteArray& _b) {
  struct statx a {};
  struct statx b {};
  return _ops.Statx(AT_FDCWD, _a.constData(), AT_SYMLINK_NOFOLLOW, cOwnerMask, &a) == 0 &&
         _ops.Statx(AT_FDCWD, _b.constData(), AT_SYMLINK_NOFOLLOW, cOwnerMask, &b) == 0 &&
         SameFile(a, b);
}

// Closes a descriptor of the run-time layer's calls when it goes.
class TOwnedFd final {
public:
  TOwnedFd(const TRuntimeFileOps& _ops, int _fd) : FOps(_ops), FFd(_fd) {}
  ~TOwnedFd() {
    if (FFd >= 0)
      FOps.Close(FFd);
  }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release() { return std::exchange(FFd, -1); }

private:
  const TRuntimeFileOps& FOps;
  int FFd;
};

// A new file _to (which must not exist) with the bytes and the mode of _from, held as a writer's
// temporary; the descriptor open on it, -1 when it could not be made whole.
int CopyNew(const TRuntimeFileOps& _ops, const QByteArray& _from, const QByteArray& _to,
            mode_t _mode) {
  const TOwnedFd in(_ops, _ops.Openat(AT_FDCWD, _from.constData(), O_RDONLY | O_CLOEXEC, 0));
  if (!in.Valid())
    return -1;
  TOwnedFd out(_ops, _ops.Openat(AT_FDCWD, _to.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid())
    return -1;
  HoldTemporary(out.Get());
  bool done = true;
  char buffer[65536];
  for (;;) {
    const ssize_t got = _ops.Read(in.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      done = got == 0;
      break;
    }
    if (!WriteAll(out.Get(), QByteArrayView(buffer, got), _ops.Write)) {
      done = false;
      break;
    }
  }
  if (done && _ops.Fchmod(out.Get(), _mode) == 0)
    return out.Release();
  _ops.Unlinkat(AT_FDCWD, _to.constData(), 0);
  return -1;
}

} // namespace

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
    : FOps(CurrentRuntimeFileOps()), FOptions(_options), FDirFd(AT_FDCWD) {
  const QFileInfo info(_fileName);
  QString target = info.absoluteFilePath();
  if (FOptions.FollowSymlink && info.isSymLink()) {
    const QString resolved = info.canonicalFilePath();
    if (!resolved.isEmpty())
      target = resolved;
  }
  const QByteArray path = EncodeFileName(target);
  const qsizetype slash = path.lastIndexOf('/');
  FFolder = path.first(slash + 1);
  FName = path.sliced(slash + 1);
}

TAtomicFile::TAtomicFile(int _dirFd, const QByteArray& _name, const TAtomicFileOptions& _options)
    : FOps(CurrentRuntimeFileOps()), FOptions(_options), FDirFd(_dirFd), FName(_name) {
  FOptions.FollowSymlink = false;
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
    FOps.Unlinkat(FDirFd, FTempPath.constData(), 0);
}

bool TAtomicFile::Open() {
  Discard();
  for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
    FTempPath = At(NewTemporaryName(FName));
    FFd = FOps.Openat(FDirFd, FTempPath.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0 && errno != EEXIST && errno != EINTR)
      return false;
  }
  if (FFd < 0)
    return false;
  FOwned = true;
  // Held while the file is written: a later write of the same target removes this file only
  // when nobody holds it.
  HoldTemporary(FFd);

  struct statx old {};
  const bool hadFile =
      FOps.Statx(FDirFd, At(FName).constData(), FDirFd == AT_FDCWD ? 0 : AT_SYMLINK_NOFOLLOW,
                 cOwnerMask, &old) == 0 &&
      S_ISREG(old.stx_mode);
  FMode = FOptions.Mode ? *FOptions.Mode : hadFile ? old.stx_mode & 07777 : 0666 & ~CurrentUmask();
  if (hadFile && (old.stx_uid != ::geteuid() || old.stx_gid != ::getegid())) {
    // Works for an administrator only; anyone else's new file is simply theirs.
    [[maybe_unused]] const int ignored = FOps.Fchown(FFd, old.stx_uid, old.stx_gid);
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
  struct statx written {};
  if (FOps.Statx(FFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &written) != 0)
    return false;
  // Linux releases the descriptor even when close reports EINTR.
  if (FOps.Close(std::exchange(FFd, -1)) != 0 && errno != EINTR)
    return false;
  if (FOps.Renameat(FDirFd, FTempPath.constData(), FDirFd, At(FName).constData()) != 0)
    return false;
  FOwned = false;
  FCommitted = FileStampOf(written);
  // Makes the rename itself durable; a failure here does not undo the written file.
  FsyncFolder();
  RemoveLeftovers();
  return true;
}

void TAtomicFile::FsyncFolder() const {
  const TOwnedFd folder(FOps, FOps.Openat(FDirFd, FFolder.isEmpty() ? "." : FFolder.constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (folder.Valid())
    FOps.Fsync(folder.Get());
}

void TAtomicFile::RemoveLeftovers() const {
  const TOwnedFd folder(FOps, FOps.Openat(FDirFd, FFolder.isEmpty() ? "." : FFolder.constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder.Valid())
    return;
  const QByteArray backup = FName + ".bak";
  RemoveLeftoverTemporaries(
      folder.Get(),
      [&](QByteArrayView _name) {
        return IsTemporaryNameOf(_name, FName) || IsTemporaryNameOf(_name, backup);
      },
      FOptions.RunStart ? *FOptions.RunStart : ProcessStartFileTime(), FOptions.LeftoverRemoved);
}

bool ReplaceFileContent(const QString& _fileName, const QByteArray& _bytes,
                        const TAtomicFileOptions& _options) {
  TAtomicFile file(_fileName, _options);
  return file.Open() && file.Write(_bytes) && file.Commit();
}

// ---- Backup ----

void KeepBackupOfFile(const QString& _fileName, TOrphanBackup _orphan) {
  const TRuntimeFileOps& ops = CurrentRuntimeFileOps();
  const QByteArray target = EncodeFileName(_fileName);
  const QByteArray backup = target + ".bak";
  struct statx file {};
  if (ops.Statx(AT_FDCWD, target.constData(), 0, cOwnerMask, &file) != 0) {
    if (errno == ENOENT && _orphan == obRemove)
      ops.Unlinkat(AT_FDCWD, backup.constData(), 0); // a backup of a file that is gone
    return;
  }
  if (!S_ISREG(file.stx_mode))
    return;
  // A link of one file renamed over another link of it leaves both names: a backup that already
  // is the file (a save failed after this step) is kept as it is.
  struct statx old {};
  if (ops.Statx(AT_FDCWD, backup.constData(), AT_SYMLINK_NOFOLLOW, cOwnerMask, &old) == 0 &&
      SameFile(old, file))
    return;
  // The backup's temporary is a link of the file: the lock on the file holds it from the moment
  // it has its name.
  const TOwnedFd held(ops, ops.Openat(AT_FDCWD, target.constData(),
                                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  struct statx locked {};
  const bool holds = held.Valid() && ops.Flock(held.Get(), LOCK_EX | LOCK_NB) == 0 &&
                     ops.Statx(held.Get(), "", AT_EMPTY_PATH, cOwnerMask, &locked) == 0;
  const qsizetype slash = backup.lastIndexOf('/');
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QByteArray tempPath =
        backup.first(slash + 1) + NewTemporaryName(backup.sliced(slash + 1));
    const bool made = ops.Linkat(AT_FDCWD, target.constData(), AT_FDCWD, tempPath.constData(),
                                 AT_SYMLINK_FOLLOW) == 0;
    if (!made && errno == EEXIST)
      continue;
    struct statx linked {};
    if (made && holds &&
        (ops.Statx(AT_FDCWD, tempPath.constData(), AT_SYMLINK_NOFOLLOW, cOwnerMask, &linked) != 0 ||
         !SameFile(linked, locked))) {
      ops.Unlinkat(AT_FDCWD, tempPath.constData(), 0); // replaced meanwhile: no backup this time
      return;
    }
    // File systems without hard links get a copy.
    const TOwnedFd copy(ops, made ? -1 : CopyNew(ops, target, tempPath, file.stx_mode & 07777));
    if (!made && !copy.Valid())
      return;
    // A rename of a link over another link of the same file (another save made the backup this
    // file meanwhile) leaves both names.
    const bool renamed =
        ops.Renameat(AT_FDCWD, tempPath.constData(), AT_FDCWD, backup.constData()) == 0;
    if (!renamed || (made && SameEntry(ops, tempPath, backup)))
      ops.Unlinkat(AT_FDCWD, tempPath.constData(), 0);
    return;
  }
}
