#include "engine/zip/ZipArchiveFile.h"

#include "engine/zip/ZipLibrary.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriteAll.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr size_t kWriteBuffer = 1 << 20;
// libzip reads the directory record by record and copies entries in 8 KiB pieces: one system
// call each would cost more than the copy itself.
constexpr size_t kReadBuffer = 1 << 20;
constexpr size_t kCopyChunk = 8 << 20;

QByteArray Encoded(const QString& _path) {
  return EncodeFileName(_path);
}

QString FolderOf(const QString& _path) {
  return QFileInfo(_path).absolutePath();
}

// Creates a new temporary file for _targetPath in _folder (a hidden name of the archive's
// temporaries), locked for as long as it is open.
int CreateTempFile(const QString& _folder, const QString& _targetPath, QString& _path) {
  const QByteArray stem = Encoded(QFileInfo(_targetPath).fileName());
  for (int attempt = 0; attempt < 100; ++attempt) {
    _path = QDir(_folder).filePath(DecodeFileName(NewTemporaryName(stem)));
    const int fd = FileOps::Open(Encoded(_path).constData(),
                                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      HoldTemporary(fd);
      return fd;
    }
    if (errno != EEXIST)
      return -1;
  }
  errno = EEXIST;
  return -1;
}

void FsyncFolder(const QString& _folder) {
  FileOps::TFd dir(FileOps::Open(Encoded(_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid())
    FileOps::Fsync(dir.Get());
}

// What a new archive takes over from the file at its name: the mode and owner of a regular file.
struct TTargetState {
  bool Existed = false;
  uint32_t Mode = cNewArchiveMode;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
};

TTargetState ReadTargetState(const QString& _target) {
  struct statx old {};
  TTargetState state;
  state.Existed = FileOps::Statx(AT_FDCWD, Encoded(_target).constData(), AT_SYMLINK_NOFOLLOW,
                                 STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, &old) == 0 &&
                  S_ISREG(old.stx_mode);
  // A new archive may hold files that only their owner could read: it is private until its owner
  // opens it up; an archive that exists keeps the mode it was given.
  if (state.Existed)
    state.Mode = old.stx_mode & 07777;
  state.Uid = old.stx_uid;
  state.Gid = old.stx_gid;
  return state;
}

// Gives the new archive on _fd the state's mode, and its owner where the old archive had another.
bool ApplyTargetState(int _fd, const TTargetState& _state) {
  if (FileOps::Fchmod(_fd, _state.Mode) != 0)
    return false;
  if (_state.Existed && (_state.Uid != ::geteuid() || _state.Gid != ::getegid())) {
    // Works for an administrator only; anyone else's new archive is simply theirs.
    [[maybe_unused]] const int ignored = FileOps::Fchown(_fd, _state.Uid, _state.Gid);
  }
  return true;
}

} // namespace

TPreparedArchive::TPreparedArchive(QString _path, FileOps::TFd _fd, uint32_t _mode)
    : FPath(std::move(_path)), FFd(std::move(_fd)), FMode(_mode) {}

TPreparedArchive::~TPreparedArchive() {
  // Removed while the descriptor still holds the lock.
  if (!FPath.isEmpty())
    FileOps::Unlink(Encoded(FPath).constData());
}

bool TPreparedArchive::Commit(const QString& _target, bool _noReplace) {
  // The name may have changed hands since the archive was prepared (a version took the old one).
  const TTargetState state = ReadTargetState(_target);
  const bool otherOwner = state.Existed && (state.Uid != ::geteuid() || state.Gid != ::getegid());
  if ((state.Mode != FMode || otherOwner) && !ApplyTargetState(FFd.Get(), state))
    return false;
  const QByteArray from = Encoded(FPath);
  const QByteArray to = Encoded(_target);
  if ((_noReplace ? FileOps::RenameNoReplaceAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData())
                  : FileOps::Rename(from.constData(), to.constData())) != 0)
    return false;
  FPath.clear();
  FFd.Reset();
  return true;
}

TZipArchiveFile::TZipArchiveFile(const QString& _readPath, const QString& _targetPath,
                                 const QString& _tempFolder, const std::atomic<bool>& _abort)
    : FReadPath(_readPath), FTargetPath(_targetPath),
      FTempFolder(_tempFolder.isEmpty() ? FolderOf(_targetPath) : _tempFolder), FAbort(_abort) {
  ZipLib().ErrorInit(&FError);
}

TZipArchiveFile::~TZipArchiveFile() {
  CloseRead();
  // A kept result is removed while its descriptor still holds the lock.
  if (!FKeptPath.isEmpty())
    FileOps::Unlink(Encoded(FKeptPath).constData());
  RollbackWrite();
  ZipLib().ErrorFini(&FError);
}

zip_source_t* TZipArchiveFile::CreateSource(bool _readOnly, zip_error_t* _error) {
  FReadOnly = _readOnly;
  return ZipLib().SourceFunctionCreate(&TZipArchiveFile::Callback, this, _error);
}

QString TZipArchiveFile::SystemErrorText() const {
  const int code = ZipLib().ErrorCodeSystem(&FError);
  if (ZipLib().ErrorSystemType(&FError) != ZIP_ET_SYS || code == 0)
    return {};
  return SysErrorMessage(WinErrorFromErrno(code));
}

zip_int64_t TZipArchiveFile::Callback(void* _self, void* _data, zip_uint64_t _length,
                                      zip_source_cmd_t _command) {
  return static_cast<TZipArchiveFile*>(_self)->Command(_data, _length, _command);
}

zip_int64_t TZipArchiveFile::Command(void* _data, zip_uint64_t _length, zip_source_cmd_t _command) {
  switch (_command) {
  case ZIP_SOURCE_SUPPORTS: {
    zip_int64_t supported =
        ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    if (!FReadOnly)
      supported |= ZIP_SOURCE_SUPPORTS_WRITABLE;
    return supported;
  }
  case ZIP_SOURCE_ACCEPT_EMPTY:
    return 0; // an empty file is no archive
  case ZIP_SOURCE_STAT:
    return Stat(_data, _length);
  case ZIP_SOURCE_OPEN:
    return Open();
  case ZIP_SOURCE_READ:
    return Read(_data, _length);
  case ZIP_SOURCE_SEEK:
    return Seek(_data, _length);
  case ZIP_SOURCE_TELL:
    return FReadOffset;
  case ZIP_SOURCE_CLOSE:
    CloseRead();
    return 0;
  case ZIP_SOURCE_BEGIN_WRITE:
    return FReadOnly ? Fail(ZIP_ER_RDONLY, 0) : BeginWrite();
  case ZIP_SOURCE_WRITE:
    return Write(_data, _length);
  case ZIP_SOURCE_SEEK_WRITE:
    return SeekWrite(_data, _length);
  case ZIP_SOURCE_TELL_WRITE:
    return FWriteOffset;
  case ZIP_SOURCE_COMMIT_WRITE:
    return CommitWrite();
  case ZIP_SOURCE_ROLLBACK_WRITE:
    return RollbackWrite();
  case ZIP_SOURCE_REMOVE:
    return FReadOnly ? Fail(ZIP_ER_RDONLY, 0) : Remove();
  case ZIP_SOURCE_ERROR:
    return ZipLib().ErrorToData(&FError, _data, _length);
  case ZIP_SOURCE_FREE:
    return 0; // the owner frees this object
  default:
    return Fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

zip_int64_t TZipArchiveFile::Fail(int _zipError, int _errno) {
  ZipLib().ErrorSet(&FError, _zipError, _errno);
  return -1;
}

zip_int64_t TZipArchiveFile::Stat(void* _data, zip_uint64_t _length) {
  auto* st = ZipSourceArgs<zip_stat_t>(_data, _length, &FError);
  if (st == nullptr)
    return -1;
  if (FReadPath.isEmpty())
    return Fail(ZIP_ER_READ, ENOENT); // a scratch archive starts empty
  struct statx info {};
  if (FileOps::Statx(AT_FDCWD, Encoded(FReadPath).constData(), AT_SYMLINK_NOFOLLOW,
                     STATX_TYPE | STATX_SIZE | STATX_MTIME, &info) != 0) {
    // libzip takes a read error with ENOENT for "no archive yet".
    return Fail(ZIP_ER_READ, errno);
  }
  if (!S_ISREG(info.stx_mode))
    return Fail(ZIP_ER_OPEN, S_ISLNK(info.stx_mode) ? ELOOP : EINVAL);
  ZipLib().StatInit(st);
  st->size = info.stx_size;
  st->mtime = static_cast<time_t>(info.stx_mtime.tv_sec);
  st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  return sizeof(zip_stat_t);
}

zip_int64_t TZipArchiveFile::Open() {
  CloseRead();
  FReadFd = FileOps::Open(Encoded(FReadPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (FReadFd < 0)
    return Fail(ZIP_ER_OPEN, errno);
  struct statx info {};
  if (FileOps::Statx(FReadFd, "", AT_EMPTY_PATH, STATX_SIZE, &info) != 0)
    return Fail(ZIP_ER_READ, errno);
  FReadSize = static_cast<int64_t>(info.stx_size);
  FReadOffset = 0;
  FReadBuffered = 0;
  return 0;
}

zip_int64_t TZipArchiveFile::Read(void* _data, zip_uint64_t _length) {
  auto* data = static_cast<char*>(_data);
  zip_uint64_t done = 0;
  while (done < _length) {
    if (FReadOffset >= FReadBufferStart &&
        FReadOffset < FReadBufferStart + static_cast<int64_t>(FReadBuffered)) {
      const auto skip = static_cast<size_t>(FReadOffset - FReadBufferStart);
      const size_t part = std::min<zip_uint64_t>(_length - done, FReadBuffered - skip);
      std::memcpy(data + done, FReadBuffer.get() + skip, part);
      done += part;
      FReadOffset += static_cast<int64_t>(part);
      continue;
    }
    // Large reads go straight to the caller; small ones through the buffer.
    const bool direct = _length - done >= kReadBuffer;
    if (!direct && !FReadBuffer)
      FReadBuffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
    char* target = direct ? data + done : FReadBuffer.get();
    const size_t wanted = direct ? _length - done : kReadBuffer;
    const ssize_t got = FileOps::Pread(FReadFd, target, wanted, FReadOffset);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return Fail(ZIP_ER_READ, errno);
    }
    if (got == 0)
      break;
    if (direct) {
      done += static_cast<zip_uint64_t>(got);
      FReadOffset += got;
    } else {
      FReadBufferStart = FReadOffset;
      FReadBuffered = static_cast<size_t>(got);
    }
  }
  return static_cast<zip_int64_t>(done);
}

zip_int64_t TZipArchiveFile::Seek(void* _data, zip_uint64_t _length) {
  const zip_int64_t offset = ZipLib().SourceSeekComputeOffset(
      static_cast<zip_uint64_t>(FReadOffset), static_cast<zip_uint64_t>(FReadSize), _data, _length,
      &FError);
  if (offset < 0)
    return -1;
  FReadOffset = offset;
  return 0;
}

zip_int64_t TZipArchiveFile::BeginWrite() {
  const TTargetState state = ReadTargetState(FTargetPath);
  FTargetExisted = state.Existed;
  FMode = state.Mode;
  FTargetUid = state.Uid;
  FTargetGid = state.Gid;
  FTempFd = CreateTempFile(FTempFolder, FTargetPath, FTempPath);
  if (FTempFd < 0) {
    FTempPath.clear();
    return Fail(ZIP_ER_TMPOPEN, errno);
  }
  FBuffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
  FBuffered = 0;
  FBufferStart = 0;
  FWriteOffset = 0;
  return 0;
}

bool TZipArchiveFile::Flush() {
  if (FBuffered == 0)
    return true;
  if (::lseek(FTempFd, FBufferStart, SEEK_SET) < 0 ||
      !WriteAll(FTempFd, QByteArrayView(FBuffer.get(), static_cast<qsizetype>(FBuffered)),
                FileOps::Write)) {
    ZipLib().ErrorSet(&FError, ZIP_ER_WRITE, errno);
    return false;
  }
  FBuffered = 0;
  return true;
}

zip_int64_t TZipArchiveFile::Write(const void* _data, zip_uint64_t _length) {
  if (FTempFd < 0)
    return Fail(ZIP_ER_INTERNAL, 0);
  // Writes are sequential except where libzip goes back to finish a local header: buffer the
  // sequential run, flush before a jump.
  if (FBuffered > 0 && FBufferStart + static_cast<int64_t>(FBuffered) != FWriteOffset && !Flush())
    return -1;
  if (FBuffered == 0)
    FBufferStart = FWriteOffset;
  if (FBuffered + _length > kWriteBuffer) {
    if (!Flush())
      return -1;
    FBufferStart = FWriteOffset;
    if (_length >= kWriteBuffer) {
      if (::lseek(FTempFd, FWriteOffset, SEEK_SET) < 0 ||
          !WriteAll(
              FTempFd,
              QByteArrayView(static_cast<const char*>(_data), static_cast<qsizetype>(_length)),
              FileOps::Write))
        return Fail(ZIP_ER_WRITE, errno);
      FWriteOffset += static_cast<int64_t>(_length);
      return static_cast<zip_int64_t>(_length);
    }
  }
  std::memcpy(FBuffer.get() + FBuffered, _data, _length);
  FBuffered += _length;
  FWriteOffset += static_cast<int64_t>(_length);
  return static_cast<zip_int64_t>(_length);
}

zip_int64_t TZipArchiveFile::SeekWrite(void* _data, zip_uint64_t _length) {
  if (!Flush())
    return -1;
  struct statx info {};
  if (FileOps::Statx(FTempFd, "", AT_EMPTY_PATH, STATX_SIZE, &info) != 0)
    return Fail(ZIP_ER_SEEK, errno);
  const zip_int64_t offset = ZipLib().SourceSeekComputeOffset(
      static_cast<zip_uint64_t>(FWriteOffset), info.stx_size, _data, _length, &FError);
  if (offset < 0)
    return -1;
  FWriteOffset = offset;
  return 0;
}

zip_int64_t TZipArchiveFile::CommitWrite() {
  if (!Flush()) {
    RollbackWrite();
    return -1;
  }
  if (FReadPath.isEmpty() || (FKeepResult && FKeepResult())) {
    // The descriptor stays open so that the lock keeps the file ours until the second pass ends.
    FKeptPath = FTempPath;
    FTempPath.clear();
    return 0;
  }
  if (!PutInPlace()) {
    RollbackWrite();
    return -1;
  }
  FReadPath = FTargetPath;
  return 0;
}

// Gives the new archive on _fd its mode (and its owner, where the old archive had another) and
// flushes it to the disk.
bool TZipArchiveFile::Finish(int _fd) {
  if (!ApplyTargetState(_fd, {FTargetExisted, FMode, FTargetUid, FTargetGid}) ||
      FileOps::Fsync(_fd) != 0) {
    ZipLib().ErrorSet(&FError, ZIP_ER_WRITE, errno);
    return false;
  }
  return true;
}

bool TZipArchiveFile::PutInPlace() {
  if (!Finish(FTempFd))
    return false;
  const QByteArray temp = Encoded(FTempPath);
  const QByteArray target = Encoded(FTargetPath);
  const int renamed = FNoReplace ? FileOps::RenameNoReplaceAt(AT_FDCWD, temp.constData(), AT_FDCWD,
                                                              target.constData())
                                 : FileOps::Rename(temp.constData(), target.constData());
  if (renamed == 0) {
    CloseTemp();
    FTempPath.clear();
    FsyncFolder(FolderOf(FTargetPath));
    return true;
  }
  // A new-only archive is built beside its name, so it is never copied back over another file.
  if (errno != EXDEV || FNoReplace) {
    ZipLib().ErrorSet(&FError, ZIP_ER_RENAME, errno);
    return false;
  }
  if (!CopyBack())
    return false;
  CloseTemp();
  FileOps::Unlink(Encoded(FTempPath).constData());
  FTempPath.clear();
  return true;
}

// The new archive was built on another file system: copy it beside the target, to a temporary of
// our naming (so that a crash leaves nothing a later run does not recognise), then rename it over
// the target.
bool TZipArchiveFile::CopyBack() {
  QString copyPath;
  FileOps::TFd copy(CreateTempFile(FolderOf(FTargetPath), FTargetPath, copyPath));
  if (!copy.Valid()) {
    ZipLib().ErrorSet(&FError, ZIP_ER_TMPOPEN, errno);
    return false;
  }
  const auto fail = [&](int _zipError, int _errno) {
    ZipLib().ErrorSet(&FError, _zipError, _errno);
    FileOps::Unlink(Encoded(copyPath).constData());
    return false;
  };
  if (::lseek(FTempFd, 0, SEEK_SET) < 0)
    return fail(ZIP_ER_SEEK, errno);
  bool rangeCopy = true;
  auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
  for (;;) {
    if (FAbort.load())
      return fail(ZIP_ER_CANCELLED, 0);
    ssize_t copied = -1;
    if (rangeCopy) {
      copied = FileOps::CopyFileRange(FTempFd, copy.Get(), kCopyChunk);
      if (copied < 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        rangeCopy = false;
        continue;
      }
    } else {
      copied = FileOps::Read(FTempFd, buffer.get(), kWriteBuffer);
      if (copied > 0 && !WriteAll(copy.Get(), QByteArrayView(buffer.get(), copied), FileOps::Write))
        copied = -1;
    }
    if (copied < 0) {
      if (errno == EINTR)
        continue;
      return fail(ZIP_ER_RENAME, errno);
    }
    if (copied == 0)
      break;
  }
  if (!Finish(copy.Get())) {
    FileOps::Unlink(Encoded(copyPath).constData());
    return false;
  }
  if (FileOps::Rename(Encoded(copyPath).constData(), Encoded(FTargetPath).constData()) != 0)
    return fail(ZIP_ER_RENAME, errno);
  FsyncFolder(FolderOf(FTargetPath));
  return true;
}

std::unique_ptr<TPreparedArchive> TZipArchiveFile::ReleaseKeptResult() {
  if (FKeptPath.isEmpty() || FTempFd < 0) {
    ZipLib().ErrorSet(&FError, ZIP_ER_INTERNAL, 0);
    return nullptr;
  }
  if (!Finish(FTempFd))
    return nullptr;
  return std::make_unique<TPreparedArchive>(std::exchange(FKeptPath, QString()),
                                            FileOps::TFd(std::exchange(FTempFd, -1)), FMode);
}

bool TZipArchiveFile::BeginNewArchive() {
  return BeginWrite() == 0;
}

bool TZipArchiveFile::AppendBytes(const QByteArray& _bytes) {
  return Write(_bytes.constData(), static_cast<zip_uint64_t>(_bytes.size())) >= 0;
}

bool TZipArchiveFile::AppendRange(int _fd, int64_t _offset, int64_t _length) {
  if (FTempFd < 0) {
    ZipLib().ErrorSet(&FError, ZIP_ER_INTERNAL, 0);
    return false;
  }
  if (!Flush())
    return false;
  off_t in = _offset;
  off_t out = FWriteOffset;
  const off_t end = _offset + _length;
  bool rangeCopy = true;
  std::unique_ptr<char[]> buffer;
  while (in < end) {
    if (FAbort.load()) {
      ZipLib().ErrorSet(&FError, ZIP_ER_CANCELLED, 0);
      return false;
    }
    const auto chunk = static_cast<size_t>(std::min<off_t>(end - in, kCopyChunk));
    ssize_t copied = -1;
    if (rangeCopy) {
      copied = FileOps::CopyFileRangeAt(_fd, &in, FTempFd, &out, chunk);
      if (copied < 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        rangeCopy = false;
        continue;
      }
      if (copied < 0 && errno == EINTR)
        continue;
      if (copied < 0) {
        ZipLib().ErrorSet(&FError, ZIP_ER_WRITE, errno);
        return false;
      }
    } else {
      if (!buffer)
        buffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
      copied = FileOps::Pread(_fd, buffer.get(), std::min(chunk, kWriteBuffer), in);
      if (copied < 0 && errno == EINTR)
        continue;
      if (copied < 0) {
        ZipLib().ErrorSet(&FError, ZIP_ER_READ, errno);
        return false;
      }
      if (copied > 0 &&
          (::lseek(FTempFd, out, SEEK_SET) < 0 ||
           !WriteAll(FTempFd, QByteArrayView(buffer.get(), copied), FileOps::Write))) {
        ZipLib().ErrorSet(&FError, ZIP_ER_WRITE, errno);
        return false;
      }
      in += copied;
      out += copied;
    }
    if (copied == 0) {
      // The file is shorter than it said.
      ZipLib().ErrorSet(&FError, ZIP_ER_EOF, 0);
      return false;
    }
    // The disk writes what was copied while the copy goes on, so that the flush before the
    // commit has little left to wait for. Only a hint: a file system that cannot is no failure.
    FileOps::SyncFileRange(FTempFd, out - copied, copied, SYNC_FILE_RANGE_WRITE);
  }
  FWriteOffset = out;
  return true;
}

bool TZipArchiveFile::CommitNewArchive() {
  return CommitWrite() == 0;
}

zip_int64_t TZipArchiveFile::RollbackWrite() {
  CloseTemp();
  if (!FTempPath.isEmpty()) {
    FileOps::Unlink(Encoded(FTempPath).constData());
    FTempPath.clear();
  }
  FBuffer.reset();
  FBuffered = 0;
  return 0;
}

zip_int64_t TZipArchiveFile::Remove() {
  // Only an archive read from its own place may end up as no archive: a scratch archive stands
  // for no file, and a second pass or a replacement whose entries all failed leaves the target.
  if (FReadPath != FTargetPath)
    return 0;
  // The archive ends up without entries: no archive at all.
  if (FileOps::Unlink(Encoded(FTargetPath).constData()) != 0 && errno != ENOENT)
    return Fail(ZIP_ER_REMOVE, errno);
  return 0;
}

void TZipArchiveFile::CloseRead() {
  FReadBuffer.reset();
  FReadBuffered = 0;
  if (FReadFd >= 0) {
    FileOps::Close(FReadFd);
    FReadFd = -1;
  }
}

void TZipArchiveFile::CloseTemp() {
  if (FTempFd >= 0) {
    FileOps::Close(FTempFd);
    FTempFd = -1;
  }
}

bool TZipArchiveFile::IsTemporaryName(const QString& _name) {
  const std::optional<QByteArrayView> stem = TemporaryStem(Encoded(_name));
  return stem && !stem->isEmpty();
}

void TZipArchiveFile::RemoveLeftovers(const QString& _folder, TFileTime _runStart,
                                      const std::function<void(const QString&)>& _removed) {
  const QByteArray path = Encoded(_folder);
  // One search per folder and run: a run writes many archives into one folder. A folder is known
  // by its identity (with its birth, as inodes are reused), not its path: a path through a
  // descriptor (/proc/self/fd/N) names another folder once the number is reused.
  struct statx folderStat {};
  if (FileOps::Statx(AT_FDCWD, path.constData(), 0, STATX_INO | STATX_BTIME, &folderStat) != 0)
    return;
  {
    const QByteArray key = QByteArray::number(folderStat.stx_dev_major) + ':' +
                           QByteArray::number(folderStat.stx_dev_minor) + ':' +
                           QByteArray::number(static_cast<qulonglong>(folderStat.stx_ino)) + ':' +
                           QByteArray::number(static_cast<qlonglong>(folderStat.stx_btime.tv_sec)) +
                           '.' + QByteArray::number(folderStat.stx_btime.tv_nsec);
    static std::mutex searchedLock;
    static QHash<QByteArray, TFileTime> searched; // guarded by searchedLock
    const std::lock_guard lock(searchedLock);
    auto it = searched.find(key);
    if (it != searched.end() && it.value() == _runStart)
      return;
    searched.insert(key, _runStart);
  }
  const FileOps::TFd folder(
      FileOps::Open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!folder.Valid())
    return;
  // Those of any file: an archive's, and what the atomic writer writes beside one (a list).
  RemoveLeftoverTemporaries(
      folder.Get(), [](QByteArrayView _name) { return !TemporaryStem(_name)->isEmpty(); },
      _runStart,
      [&](const QByteArray& _name) {
        if (_removed)
          _removed(DecodeFileName(_name));
      });
}
