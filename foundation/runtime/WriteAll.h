#pragma once

// The one loop that writes a whole buffer: every writer of the system goes through it, with the
// system's write or a seam's (platform/FileOps.h, foundation/runtime/RuntimeFileOps.h).

#include <QByteArrayView>

#include <sys/types.h>
#include <unistd.h>

using TWriteCall = ssize_t (*)(int _fd, const void* _buffer, size_t _count);

// Writes all of _bytes to _fd through _write, again after an interrupted or a short write. False
// with errno set; a write that takes nothing fails with ENOSPC, as a full disk gives it.
bool WriteAll(int _fd, QByteArrayView _bytes, TWriteCall _write = ::write);
