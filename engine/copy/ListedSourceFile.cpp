#include "engine/copy/ListedSourceFile.h"

#include "engine/copy/FileQueue.h"
#include "foundation/CopyFile.h"
#include "foundation/RacyTimestamp.h"
#include "foundation/runtime/LastError.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Why the file of status _st is not the one listed as _listed; ERROR_SUCCESS when it is.
uint32_t ListedError(const struct statx& _st, const TListedFileId& _listed) {
  if (S_ISLNK(_st.stx_mode))
    return ERROR_FILE_NOT_FOUND; // a link in the file's place: the file listed is gone
  if (!S_ISREG(_st.stx_mode))
    return S_ISDIR(_st.stx_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED;
  if (_st.stx_ino != _listed.Inode || (_listed.Device != 0 && ListedDevice(_st) != _listed.Device))
    return ERROR_FILE_NOT_FOUND; // replaced since the scan
  return ERROR_SUCCESS;
}

} // namespace

uint32_t ListedDevice(const struct statx& _st) {
  return (_st.stx_dev_major << 20) | (_st.stx_dev_minor & 0xFFFFF);
}

bool TListedSourceFile::Open(int _dirFd, const char* _name, const TListedFileId& _listed,
                             bool _followLinks) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!_followLinks)
    flags |= O_NOFOLLOW;
  FFd.Reset(FileOps::OpenAt(_dirFd, _name, flags));
  if (!FFd.Valid() ||
      FileOps::Statx(FFd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &FStat) != 0) {
    // A link in the file's place: the file listed is gone.
    SetLastErrorFromErrno(errno == ELOOP && !_followLinks ? ENOENT : errno);
    FFd.Reset();
    return false;
  }
  const uint32_t error = ListedError(FStat, _listed);
  if (error == ERROR_SUCCESS) {
    AwaitSettledState(FFd.Get(), FStat);
    return true;
  }
  FFd.Reset();
  SetLastError(error);
  return false;
}

bool TListedSourceFile::Open(int _dirFd, const TQueuedFile& _file, bool _followLinks) {
  TListedFileId listed{_file.SourceDevice, _file.SourceInode};
  if (!_file.ShadowSourcePath().isEmpty())
    listed.Device = 0;
  return Open(_dirFd, _file.SourceFileNameBytes().constData(), listed, _followLinks);
}

bool TListedSourceFile::StillListed(int _dirFd, const TQueuedFile& _file, bool _followLinks) {
  struct statx st {};
  if (FileOps::Statx(_dirFd, _file.SourceFileNameBytes().constData(),
                     _followLinks ? 0 : AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const uint32_t error = ListedError(st, {_file.SourceDevice, _file.SourceInode});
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
