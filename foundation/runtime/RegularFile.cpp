#include "foundation/runtime/RegularFile.h"

#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
int ReadOpened(int _fd, QByteArray& _bytes) {
  struct stat st {};
  if (::fstat(_fd, &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return NotRegularFileError;
  const int flags = ::fcntl(_fd, F_GETFL);
  if (flags < 0 || ::fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return errno;
  return ReadAll(_fd, st.st_size, _bytes);
}

} // namespace

int ReadRegularFile(const QString& _path, QByteArray& _bytes) {
  _bytes.clear();
  const QByteArray path = EncodeFileName(_path);
  int fd;
  do
    fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == ENXIO ? NotRegularFileError : errno; // a socket, or a device that is absent
  const int result = ReadOpened(fd, _bytes);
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
