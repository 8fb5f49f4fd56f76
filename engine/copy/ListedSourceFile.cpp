#include "engine/copy/ListedSourceFile.h"

#include "engine/copy/FileQueue.h"
#include "foundation/CopyFile.h"
#include "foundation/RacyTimestamp.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileAttributes.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsListed(const struct statx& _st, const TListedFileId& _listed) {
  return _st.stx_ino == _listed.Inode &&
         (_listed.Device == 0 || ListedDevice(_st) == _listed.Device);
}

// Why the file of status _st at the name is no file to copy; ERROR_SUCCESS when it is one.
// _throughLink: reached through a link at the name, which must lead to the file listed.
uint32_t RefusalOf(const struct statx& _st, const TListedFileId& _listed, bool _throughLink) {
  if (S_ISLNK(_st.stx_mode))
    return ERROR_FILE_NOT_FOUND; // a link in the file's place: the file listed is gone
  if (!S_ISREG(_st.stx_mode))
    return S_ISDIR(_st.stx_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED;
  if (_throughLink && !IsListed(_st, _listed))
    return ERROR_FILE_NOT_FOUND; // a link turned elsewhere
  return ERROR_SUCCESS;
}

// The creation time as the finder lists it: the birth time where the file system keeps one,
// else the earlier of change and write time.
TFileTime SavedCreationTime(const struct statx& _st) {
  if ((_st.stx_mask & STATX_BTIME) != 0)
    return FileTimeFromStatx(_st.stx_btime);
  return std::min(FileTimeFromStatx(_st.stx_ctime), FileTimeFromStatx(_st.stx_mtime));
}

} // namespace

uint32_t ListedDevice(const struct statx& _st) {
  return (_st.stx_dev_major << 20) | (_st.stx_dev_minor & 0xFFFFF);
}

bool TListedSourceFile::Open(int _dirFd, const char* _name, const TListedFileId& _listed,
                             bool _followLinks) {
  constexpr int cFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  FReplaced = false;
  bool throughLink = false;
  FFd.Reset(FileOps::OpenAt(_dirFd, _name, cFlags | O_NOFOLLOW));
  if (!FFd.Valid() && errno == ELOOP) {
    // A link at the name: followed only as the finder followed it.
    if (!_followLinks) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    throughLink = true;
    FFd.Reset(FileOps::OpenAt(_dirFd, _name, cFlags));
  }
  if (!FFd.Valid() ||
      FileOps::Statx(FFd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &FStat) != 0) {
    SetLastErrorFromErrno();
    FFd.Reset();
    return false;
  }
  const uint32_t error = RefusalOf(FStat, _listed, throughLink);
  if (error != ERROR_SUCCESS) {
    FFd.Reset();
    SetLastError(error);
    return false;
  }
  FReplaced = !IsListed(FStat, _listed);
  AwaitSettledState(FFd.Get(), FStat);
  return true;
}

bool TListedSourceFile::Open(int _dirFd, const TQueuedFile& _file, bool _followLinks) {
  TListedFileId listed{_file.SourceDevice, _file.SourceInode};
  if (!_file.ShadowSourcePath().isEmpty())
    listed.Device = 0;
  return Open(_dirFd, _file.SourceFileNameBytes().constData(), listed, _followLinks);
}

bool TListedSourceFile::StillListed(int _dirFd, const TQueuedFile& _file, bool _followLinks) {
  const char* name = _file.SourceFileNameBytes().constData();
  constexpr unsigned cMask = STATX_TYPE | STATX_INO;
  struct statx st {};
  int result = FileOps::Statx(_dirFd, name, AT_SYMLINK_NOFOLLOW, cMask, &st);
  const bool throughLink = result == 0 && S_ISLNK(st.stx_mode) && _followLinks;
  if (throughLink)
    result = FileOps::Statx(_dirFd, name, 0, cMask, &st);
  if (result != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const uint32_t error = RefusalOf(st, {_file.SourceDevice, _file.SourceInode}, throughLink);
  if (error == ERROR_SUCCESS)
    return true;
  SetLastError(error);
  return false;
}

bool TListedSourceFile::Unchanged() const {
  struct statx now {};
  if (FileOps::Statx(FFd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &now) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (SameFileState(FStat, now))
    return true;
  SetLastError(cErrorFileChanged);
  return false;
}

bool TListedSourceFile::Rewind() {
  if (FileOps::Lseek(FFd.Get(), 0, SEEK_SET) != 0 ||
      FileOps::Statx(FFd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &FStat) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  AwaitSettledState(FFd.Get(), FStat);
  return true;
}

void TakeSavedState(TQueuedFile& _file, const struct statx& _st) {
  // Read through a snapshot, the device is the snapshot's: the live one stays listed.
  if (_file.ShadowSourcePath().isEmpty())
    _file.SourceDevice = ListedDevice(_st);
  _file.SourceInode = _st.stx_ino;
  _file.Size = static_cast<int64_t>(_st.stx_size);
  _file.LastWriteTime = FileTimeFromStatx(_st.stx_mtime);
  _file.CreationTime = SavedCreationTime(_st);
  _file.Mode = _st.stx_mode;
  _file.Attributes = AttributesFromStatx(_st, _file.SourceFileNameBytes().constData(), nullptr);
}
