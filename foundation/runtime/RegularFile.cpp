#include "foundation/runtime/RegularFile.h"

#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

int ReadAll(int _fd, qint64 _sizeHint, QByteArray& _bytes) {
  // The size is a hint only: files of /proc and /sys report 0 and a file may grow meanwhile.
  if (_sizeHint > 0)
    _bytes.reserve(_sizeHint + 1);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(_fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (n == 0)
      return 0;
    _bytes.append(buffer, n);
  }
}

// The opened file, when it is a regular one, read to its end in blocking mode.
int ReadOpened(int _fd, QByteArray& _bytes, TFileStamp* _stamp) {
  struct stat st {};
  if (::fstat(_fd, &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return NotRegularFileError;
  if (_stamp != nullptr)
    *_stamp = FileStampOf(st);
  const int flags = ::fcntl(_fd, F_GETFL);
  if (flags < 0 || ::fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return errno;
  return ReadAll(_fd, st.st_size, _bytes);
}

} // namespace

TFileStamp FileStampOf(const struct stat& _status) {
  // The device as makedev gives it from its numbers, as a stamp from statx has it.
  const uint64_t device = makedev(major(_status.st_dev), minor(_status.st_dev));
  return TFileStamp{
      device, static_cast<uint64_t>(_status.st_ino), static_cast<uint64_t>(_status.st_size),
      static_cast<int64_t>(_status.st_mtim.tv_sec), static_cast<uint32_t>(_status.st_mtim.tv_nsec)};
}

TFileStamp FileStampOf(const struct statx& _status) {
  return TFileStamp{makedev(_status.stx_dev_major, _status.stx_dev_minor), _status.stx_ino,
                    _status.stx_size, _status.stx_mtime.tv_sec, _status.stx_mtime.tv_nsec};
}

int ReadRegularFile(const QString& _path, QByteArray& _bytes, TFileStamp* _stamp) {
  _bytes.clear();
  const QByteArray path = EncodeFileName(_path);
  int fd;
  do
    fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == ENXIO ? NotRegularFileError : errno; // a socket, or a device that is absent
  const int result = ReadOpened(fd, _bytes, _stamp);
  ::close(fd);
  if (result != 0)
    _bytes.clear();
  return result;
}

QString ReadFileErrorText(int _error) {
  if (_error == NotRegularFileError)
    return QStringLiteral("Not a regular file");
  return SysErrorMessage(WinErrorFromErrno(_error));
}
