/*
 * Reads a whole file only after fstat on the opened descriptor shows a regular file. The open is
 * non-blocking, so a FIFO swapped in after a check cannot stall the caller. The file is read in 64
 * KiB chunks, and errno is preserved across close and stat so callers can inspect it.
 */
#include "launcher/LauncherFileRead.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileRead ReadLauncherFile(const QByteArray& _path, QByteArray& _content) {
  _content.clear();
  struct stat st {};
  const int fd = ::open(_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Missing is NotRegular; a path that cannot even be looked at is a failure.
    const int cause = errno;
    // A missing file, a missing path component, or ENXIO is reported as not regular, without a
    // failure.
    if (cause == ENOENT || cause == ENOTDIR || cause == ENXIO)
      return TFileRead::NotRegular;
    // Another open error becomes NotRegular only if stat shows something other than a regular
    // file. Otherwise it is Failed, with the open's errno restored.
    const bool examined = ::stat(_path.constData(), &st) == 0;
    errno = cause;
    return examined && !S_ISREG(st.st_mode) ? TFileRead::NotRegular : TFileRead::Failed;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Any object found to be non-regular reports ENOENT, like a missing file.
    errno = ENOENT;
    return TFileRead::NotRegular;
  }
  std::array<char, 65536> buffer{};
  TFileRead result = TFileRead::Read;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      _content.append(buffer.data(), got);
      continue;
    }
    // A zero-byte read is end of file. An interrupted read is retried, and any other error keeps
    // the bytes read so far but reports Failed.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      result = TFileRead::Failed;
    break;
  }
  const int cause = errno;
  ::close(fd);
  errno = cause;
  return result;
}
