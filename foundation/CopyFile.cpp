#include "foundation/CopyFile.h"

#include "foundation/RacyTimestamp.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriteAll.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t cRangeChunk = 8 * 1024 * 1024;
constexpr size_t cBufferSize = 1024 * 1024;
// Smaller files are read in one go: advice about read-ahead would only cost a call.
constexpr int64_t cReadAheadFrom = 1024 * 1024;
// Write-back of a large target starts every this many bytes, so that the disk works while the
// copy goes on and the flush at the end of a run finds little left to write.
constexpr int64_t cWriteBackEvery = 8 * 1024 * 1024;
constexpr int cTargetFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

char* Buffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer)
    buffer = std::make_unique<char[]>(cBufferSize);
  return buffer.get();
}

bool RangeUnsupported(int _errno) {
  return _errno == EXDEV || _errno == ENOSYS || _errno == EOPNOTSUPP || _errno == EINVAL ||
         _errno == EBADF || _errno == EPERM;
}

// Extended attributes: at most this many bytes of names, and of one value (the kernel's limits).
constexpr size_t cXattrListMax = 64 * 1024;
constexpr size_t cXattrValueMax = 64 * 1024;
static_assert(cXattrListMax + cXattrValueMax <= cBufferSize);
constexpr char cAclAccess[] = "system.posix_acl_access";
constexpr char cAclDefault[] = "system.posix_acl_default";

bool RunningAsRoot() {
  static const bool root = ::geteuid() == 0;
  return root;
}

// The extended attributes a copy carries: the user namespace, the access lists as root. The
// archive marker records a backup of the source: a new copy has the archive attribute.
bool CopiedAttribute(const char* _name) {
  if (std::strncmp(_name, "user.", 5) == 0)
    return std::strcmp(_name, cArchiveXattrName) != 0;
  return RunningAsRoot() &&
         (std::strcmp(_name, cAclAccess) == 0 || std::strcmp(_name, cAclDefault) == 0);
}

// Calls _each with every name of the file's extended attributes that a copy carries; the names
// live in the front of Buffer(), so the data must be copied by then.
template <typename TEach> void ForEachCopiedAttribute(int _fd, TEach&& _each) {
  char* names = Buffer();
  const ssize_t length = FileOps::Flistxattr(_fd, names, cXattrListMax);
  for (ssize_t at = 0; at < length;) {
    const char* name = names + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (CopiedAttribute(name))
      _each(name);
  }
}

// The data of one open file into another, then the source's metadata.
class TContentCopy {
public:
  TContentCopy(int _source, const struct statx& _sourceStat, int _target,
               const TCopyProgressEvent& _onProgress, bool* _cloneWorks, uint32_t* _xattrError)
      : FSource(_source), FSourceStat(_sourceStat), FTarget(_target), FOnProgress(_onProgress),
        FCloneWorks(_cloneWorks), FXattrError(_xattrError) {}

  bool Run() {
    if (!CopyData() || !SourceUnchanged())
      return false;
    CopyMetadata();
    return true;
  }

private:
  static bool Fail(int _errno) {
    SetLastErrorFromErrno(_errno);
    return false;
  }
  static bool Cancel() {
    SetLastError(ERROR_REQUEST_ABORTED);
    return false;
  }

  bool Progress() {
    StartWriteBack();
    return !FOnProgress || FOnProgress(FTotal, FCopied);
  }

  // Asks the kernel to start writing what was copied since the last call; it does not wait for
  // the disk. A file system that cannot is no failure: the data stays in the cache.
  void StartWriteBack() {
    if (FCopied - FWrittenBack < cWriteBackEvery)
      return;
    FileOps::SyncFileRange(FTarget, FWrittenBack, FCopied - FWrittenBack, SYNC_FILE_RANGE_WRITE);
    FWrittenBack = FCopied;
  }

  bool CopyData() {
    FTotal = static_cast<int64_t>(FSourceStat.stx_size);
    if (FTotal == 0) // empty, or a file whose size the system does not know: read to its end
      return CopyByReadWrite(-1);
    if (TryClone()) {
      FWrittenBack = FCopied; // shared blocks: nothing to write
      return Progress() || Cancel();
    }
    // A longer read-ahead: cold large files copy markedly faster.
    if (FTotal >= cReadAheadFrom)
      FileOps::Fadvise(FSource, 0, 0, POSIX_FADV_SEQUENTIAL);
    return MayHaveHoles() ? CopySparse() : CopyRange(FTotal);
  }

  // Fewer blocks than the size needs. A dense file is never asked where its holes are; a tiny
  // file kept inside its inode also shows no blocks and only pays the two questions.
  bool MayHaveHoles() const {
    return (FSourceStat.stx_mask & STATX_BLOCKS) != 0 &&
           static_cast<int64_t>(FSourceStat.stx_blocks) * 512 < FTotal;
  }

  // Copies only the data runs, each at its offset in both files: the holes between them stay
  // holes in the target, and a hole at the end is the target's size alone.
  bool CopySparse() {
    while (FCopied < FTotal) {
      const off_t data = FileOps::Lseek(FSource, FCopied, SEEK_DATA);
      if (data < 0 && errno != ENXIO) // no map of the holes: the rest is copied as data
        return SeekBoth(FCopied) && CopyRange(FTotal);
      // ENXIO: nothing but a hole is left.
      const int64_t start = data < 0 ? FTotal : std::min<int64_t>(data, FTotal);
      int64_t end = FTotal;
      if (start < FTotal) {
        const off_t hole = FileOps::Lseek(FSource, start, SEEK_HOLE);
        if (hole > start)
          end = std::min<int64_t>(hole, FTotal);
      }
      FCopied = start; // the hole before the run is done
      if (start == FTotal)
        break;
      if (!SeekBoth(start) || !CopyRange(end))
        return false;
      if (FCopied < end) // the source ended early: the check after the read tells
        break;
    }
    if (FileOps::Ftruncate(FTarget, FTotal) != 0)
      return Fail(errno);
    return Progress() || Cancel(); // a hole at the end is done too
  }

  bool SeekBoth(int64_t _offset) {
    return (FileOps::Lseek(FSource, _offset, SEEK_SET) == _offset &&
            FileOps::Lseek(FTarget, _offset, SEEK_SET) == _offset) ||
           Fail(errno);
  }

  // From the present offsets of both files up to _end of the source.
  bool CopyRange(int64_t _end) {
    while (FCopied < _end) {
      if (!FRangeWorks)
        return CopyByReadWrite(_end);
      const size_t chunk = std::min<size_t>(cRangeChunk, static_cast<size_t>(_end - FCopied));
      const ssize_t n = FileOps::CopyFileRange(FSource, FTarget, chunk);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (!RangeUnsupported(errno))
          return Fail(errno);
        FRangeWorks = false; // both file offsets stand where the range copy left them
        continue;
      }
      if (n == 0) // the end, or a file system that cannot range-copy this file: read tells
        return CopyByReadWrite(_end);
      FCopied += n;
      if (!Progress())
        return Cancel();
    }
    return true;
  }

  // A reflink shares the data blocks; file systems without them refuse it at once.
  bool TryClone() {
    if (FCloneWorks != nullptr && !*FCloneWorks)
      return false;
    if (FileOps::Ficlone(FTarget, FSource) != 0) {
      // These say that the file systems cannot share blocks at all, not just these files.
      if (FCloneWorks != nullptr && (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV ||
                                     errno == EINVAL || errno == ENOSYS))
        *FCloneWorks = false;
      return false;
    }
    FCopied = FTotal;
    return true;
  }

  // Up to _end of the source, or to its end when _end is negative.
  bool CopyByReadWrite(int64_t _end) {
    char* buffer = Buffer();
    const bool toEnd = _end < 0;
    while (toEnd || FCopied < _end) {
      size_t want = cBufferSize;
      if (!toEnd)
        want = std::min<size_t>(want, static_cast<size_t>(_end - FCopied));
      const ssize_t n = FileOps::Read(FSource, buffer, want);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return Fail(errno);
      }
      if (n == 0)
        break;
      if (!WriteAll(FTarget, QByteArrayView(buffer, n), FileOps::Write))
        return Fail(errno);
      FCopied += n;
      if (!Progress())
        return Cancel();
    }
    return true;
  }

  // What was read is a copy of one state of the file only when the file still shows the status
  // it had when the copy began, and gave all its bytes.
  bool SourceUnchanged() const {
    struct statx now {};
    if (FileOps::Statx(FSource, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &now) != 0)
      return Fail(errno);
    if ((FTotal > 0 && FCopied != FTotal) || !SameFileState(FSourceStat, now)) {
      SetLastError(cErrorFileChanged);
      return false;
    }
    return true;
  }

  // Times, mode and extended attributes as the source has them, the owner too when running as
  // root. The data is complete by now: a file system that cannot keep one of these still has a
  // good copy.
  void CopyMetadata() {
    // A file made by the superuser belongs to it already: only another owner needs a change.
    static const uid_t effectiveUser = ::geteuid();
    static const gid_t effectiveGroup = ::getegid();
    if (effectiveUser == 0 &&
        (FSourceStat.stx_uid != effectiveUser || FSourceStat.stx_gid != effectiveGroup))
      FileOps::Fchown(FTarget, FSourceStat.stx_uid, FSourceStat.stx_gid);
    // Before the mode: a read-only mode would keep an ordinary user from setting them.
    CopyExtendedAttributes();
    FileOps::Fchmod(FTarget, FSourceStat.stx_mode & 07777);
    struct timespec times[2];
    times[0].tv_sec = FSourceStat.stx_atime.tv_sec;
    times[0].tv_nsec = FSourceStat.stx_atime.tv_nsec;
    times[1].tv_sec = FSourceStat.stx_mtime.tv_sec;
    times[1].tv_nsec = FSourceStat.stx_mtime.tv_nsec;
    FileOps::Futimens(FTarget, times);
  }

  void CopyExtendedAttributes() {
    char* value = Buffer() + cXattrListMax; // behind the names
    ForEachCopiedAttribute(FSource, [&](const char* _name) {
      const ssize_t size = FileOps::Fgetxattr(FSource, _name, value, cXattrValueMax);
      if (size < 0) // removed since it was listed
        return;
      if (FileOps::Fsetxattr(FTarget, _name, value, static_cast<size_t>(size), 0) != 0 &&
          FXattrError != nullptr && *FXattrError == ERROR_SUCCESS)
        *FXattrError = WinErrorFromErrno(errno);
    });
  }

  const int FSource;
  const struct statx& FSourceStat;
  const int FTarget;
  const TCopyProgressEvent& FOnProgress;
  bool* const FCloneWorks;
  uint32_t* const FXattrError;
  int64_t FTotal = 0;
  int64_t FCopied = 0;
  int64_t FWrittenBack = 0;
  bool FRangeWorks = true;
};

class TCopy {
public:
  // From the file at _source, or from the open file _sourceFd when it is not negative.
  TCopy(int _sourceFd, const QString& _source, const QString& _target, uint32_t _flags,
        const TCopyProgressEvent& _onProgress, uint32_t* _xattrError)
      : FSourceFd(_sourceFd), FSourcePath(EncodeFileName(_source)),
        FTargetPath(EncodeFileName(_target)), FFlags(_flags), FOnProgress(_onProgress),
        FXattrError(_xattrError) {}

  // One attempt; on failure the last error is set.
  bool Run() {
    if (!OpenSource() || !OpenTarget())
      return false;
    if (!FCreated && !PrepareExistingTarget())
      return false;
    if (!CopyOpenFileData(SourceFd(), FSourceStat, FTarget.Get(), FOnProgress, nullptr,
                          FXattrError)) {
      RemoveTarget(); // the seam's calls leave the last error as the copy set it
      return false;
    }
    if (FTarget.Reset() != 0)
      return Fail(errno);
    return true;
  }

private:
  int SourceFd() const { return FSourceFd >= 0 ? FSourceFd : FSource.Get(); }

  bool OpenSource() {
    if (FSourceFd >= 0) {
      // Another attempt reads the file from its start again.
      if (FileOps::Lseek(FSourceFd, 0, SEEK_SET) != 0) {
        SetLastErrorFromErrno();
        return false;
      }
    } else {
      FSource.Reset(
          FileOps::Open(FSourcePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    if (SourceFd() < 0 ||
        FileOps::Statx(SourceFd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &FSourceStat) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    if (!S_ISREG(FSourceStat.stx_mode)) {
      SetLastError(S_ISDIR(FSourceStat.stx_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
      return false;
    }
    AwaitSettledState(SourceFd(), FSourceStat); // a write in flight may still land
    return true;
  }

  bool OpenTarget() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      FTarget.Reset(FileOps::Open(FTargetPath.constData(), cTargetFlags | O_CREAT | O_EXCL, 0600));
      if (FTarget.Valid()) {
        FCreated = true;
        return true;
      }
      if (errno != EEXIST)
        return TargetOpenFailed(errno);
      if ((FFlags & COPY_FILE_FAIL_IF_EXISTS) != 0) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
      }
      struct statx st {};
      if (FileOps::Statx(AT_FDCWD, FTargetPath.constData(), AT_SYMLINK_NOFOLLOW,
                         STATX_TYPE | STATX_MODE | STATX_INO, &st) != 0) {
        if (errno == ENOENT)
          continue; // gone meanwhile: create it
        SetLastErrorFromErrno();
        return false;
      }
      if (S_ISLNK(st.stx_mode)) {
        // A link in the target's place is replaced, never written through.
        if (FileOps::Unlink(FTargetPath.constData()) != 0 && errno != ENOENT) {
          SetLastErrorFromErrno();
          return false;
        }
        continue;
      }
      // Before the read-only test: its retry would otherwise make the source itself writable.
      if (IsSource(st)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
      }
      if (S_ISDIR(st.stx_mode) || (st.stx_mode & S_IWUSR) == 0) {
        SetLastError(ERROR_ACCESS_DENIED); // a folder, or a read-only file
        return false;
      }
      FTarget.Reset(FileOps::Open(FTargetPath.constData(), cTargetFlags));
      if (!FTarget.Valid())
        return TargetOpenFailed(errno);
      FCreated = false;
      return true;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }

  bool IsSource(const struct statx& _st) const {
    return _st.stx_dev_major == FSourceStat.stx_dev_major &&
           _st.stx_dev_minor == FSourceStat.stx_dev_minor && _st.stx_ino == FSourceStat.stx_ino;
  }

  static bool TargetOpenFailed(int _errno) {
    if (_errno == ENOENT)
      SetLastError(ERROR_PATH_NOT_FOUND); // the target's folder is missing
    else if (_errno == EISDIR)
      SetLastError(ERROR_ACCESS_DENIED);
    else
      SetLastErrorFromErrno(_errno);
    return false;
  }

  bool PrepareExistingTarget() {
    struct statx st {};
    if (FileOps::Statx(FTarget.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    if (IsSource(st)) {
      SetLastError(ERROR_SHARING_VIOLATION); // the same file: leave it alone
      return false;
    }
    if (!S_ISREG(st.stx_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (FileOps::Ftruncate(FTarget.Get(), 0) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    FTruncated = true;
    // The old file's extended attributes, its cleared archive marker among them, describe the
    // old contents: the copy brings the source's.
    FileOps::Fremovexattr(FTarget.Get(), cArchiveXattrName);
    ForEachCopiedAttribute(FTarget.Get(),
                           [&](const char* _name) { FileOps::Fremovexattr(FTarget.Get(), _name); });
    return true;
  }

  // Removes what was written and sets the error.
  bool Fail(int _errno) {
    SetLastErrorFromErrno(_errno);
    RemoveTarget();
    return false;
  }
  void RemoveTarget() {
    FTarget.Reset();
    if (FCreated || FTruncated)
      FileOps::Unlink(FTargetPath.constData());
  }

  const int FSourceFd;
  const QByteArray FSourcePath;
  const QByteArray FTargetPath;
  const uint32_t FFlags;
  const TCopyProgressEvent& FOnProgress;
  uint32_t* const FXattrError;
  FileOps::TFd FSource; // opened here
  FileOps::TFd FTarget;
  struct statx FSourceStat {};
  bool FCreated = false;
  bool FTruncated = false;
};

// One copy with its second attempts: a source that changed while it was read is read once
// more, and an access-denied target is made writable once when the caller allows it.
bool CopyWithRetries(int _sourceFd, const QString& _source, const QString& _target,
                     uint32_t _copyFlags, bool _clearAttributesOnDenied,
                     const TCopyProgressEvent& _onProgress, uint32_t* _xattrError) {
  bool readAgain = false;
  bool madeWritable = false;
  for (;;) {
    if (TCopy(_sourceFd, _source, _target, _copyFlags, _onProgress, _xattrError).Run())
      return true;
    const uint32_t error = GetLastError();
    if (error == cErrorFileChanged && !readAgain) {
      readAgain = true;
    } else if (error == ERROR_ACCESS_DENIED && _clearAttributesOnDenied && !madeWritable) {
      madeWritable = true; // the retry reports its own outcome
      SetFileReadOnly(_target, false);
    } else {
      return false;
    }
  }
}

} // namespace

bool CopyOpenFileData(int _sourceFd, const struct statx& _sourceStat, int _targetFd,
                      const TCopyProgressEvent& _onProgress, bool* _cloneWorks,
                      uint32_t* _xattrError) {
  return TContentCopy(_sourceFd, _sourceStat, _targetFd, _onProgress, _cloneWorks, _xattrError)
      .Run();
}

bool CopyFileWithProgress(const QString& _source, const QString& _target, uint32_t _copyFlags,
                          bool _clearAttributesOnDenied, const TCopyProgressEvent& _onProgress,
                          uint32_t* _xattrError) {
  return CopyWithRetries(-1, _source, _target, _copyFlags, _clearAttributesOnDenied, _onProgress,
                         _xattrError);
}

bool CopyOpenFileWithProgress(int _sourceFd, const QString& _target, uint32_t _copyFlags,
                              bool _clearAttributesOnDenied, const TCopyProgressEvent& _onProgress,
                              uint32_t* _xattrError) {
  return CopyWithRetries(_sourceFd, QString(), _target, _copyFlags, _clearAttributesOnDenied,
                         _onProgress, _xattrError);
}

bool SameFileState(const struct statx& _before, const struct statx& _now) {
  const auto same = [](const struct statx_timestamp& _a, const struct statx_timestamp& _b) {
    return _a.tv_sec == _b.tv_sec && _a.tv_nsec == _b.tv_nsec;
  };
  return _before.stx_size == _now.stx_size && same(_before.stx_mtime, _now.stx_mtime) &&
         same(_before.stx_ctime, _now.stx_ctime);
}
