/*
 * Moves the data pointer forward by each write's count until nothing is left; any failure other
 * than EINTR leaves errno as the call set it.
 */
#include "foundation/runtime/WriteAll.h"

#include <cerrno>

bool WriteAll(int _fd, QByteArrayView _bytes, TWriteCall _write) {
  const char* data = _bytes.data();
  qsizetype left = _bytes.size();
  while (left > 0) {
    const ssize_t written = _write(_fd, data, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR)
      continue;
    // A write that takes zero bytes would otherwise loop for ever.
    if (written <= 0) {
      if (written == 0)
        errno = ENOSPC;
      return false;
    }
    data += written;
    left -= written;
  }
  return true;
}
