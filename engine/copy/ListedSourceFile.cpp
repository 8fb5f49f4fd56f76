#include "engine/copy/ListedSourceFile.h"

#include "engine/copy/FileQueue.h"
#include "foundation/CopyFile.h"
#include "foundation/runtime/LastError.h"

#include <fcntl.h>
#include <unistd.h>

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
  uint32_t error = ERROR_SUCCESS;
  if (!S_ISREG(FStat.stx_mode))
    error = S_ISDIR(FStat.stx_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED;
  else if (FStat.stx_ino != _listed.Inode ||
           (_listed.Device != 0 && ListedDevice(FStat) != _listed.Device))
    error = ERROR_FILE_NOT_FOUND; // replaced since the scan
  if (error == ERROR_SUCCESS)
    return true;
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
  return true;
}
