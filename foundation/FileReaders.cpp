/*
 * Reads a file chunk by chunk into a buffer of fixed size, either one the reader owns or one that
 * a subclass supplies. Open, or SetHandle with a caller's descriptor, attaches the file. Each Read
 * then fills the buffer until it is full or a zero-byte read marks the end, and closes the file at
 * that end. Failures set the last error and keep its text in FErrorMessage.
 * TAllocateEachChunkFileReader allocates a new buffer before each read and frees it when the read
 * fails.
 */
#include "foundation/FileReaders.h"

#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

TGenericFileReader::TGenericFileReader(uint32_t _bufferSize)
    : TGenericFileReader(_bufferSize, true) {}

// With _ownBuffer false no buffer is made here: Read refuses with ERROR_NOT_ENOUGH_MEMORY until a
// buffer is set, unless the size is 0.
TGenericFileReader::TGenericFileReader(uint32_t _bufferSize, bool _ownBuffer)
    : FBufferSize(_bufferSize) {
  if (_ownBuffer) {
    FOwnBuffer = std::make_unique<std::byte[]>(_bufferSize);
    FBufferPtr = FOwnBuffer.get();
  }
}

TGenericFileReader::~TGenericFileReader() {
  Close();
}

void TGenericFileReader::SetFileName(const QString& _fileName) {
  Close();
  FFileName = _fileName;
}

void TGenericFileReader::SetErrorFromErrno() {
  SetLastErrorFromErrno();
  FErrorMessage = LastErrorText();
}

bool TGenericFileReader::Open() {
  FErrorMessage.clear();
  Close();
  const QByteArray path = EncodeFileName(FFileName);
  int fd = -1;
  // An open interrupted by a signal is tried again.
  do
    fd = FileOps::Open(path.constData(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetErrorFromErrno();
    return false;
  }
  // Only a descriptor opened here is closed by Close; one given to SetHandle stays the caller's.
  FOwnsHandle = true;
  Attach(fd);
  return true;
}

void TGenericFileReader::SetHandle(int _fd, const QString& _fileName) {
  Close();
  FFileName = _fileName;
  FErrorMessage.clear();
  FOwnsHandle = false;
  Attach(_fd);
}

void TGenericFileReader::Attach(int _fd) {
  // Only a hint: a file system that ignores it reads just as well.
  ::posix_fadvise(_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FHandle = _fd;
  FFileOpen = true;
  FEof = false;
}

bool TGenericFileReader::Read() {
  // The first Read opens the named file, so SetFileName then Read is enough.
  if (!FFileOpen && !Open())
    return false;
  FErrorMessage.clear();
  FBytesRead = 0;
  if (FBufferPtr == nullptr && FBufferSize > 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    FErrorMessage = LastErrorText();
    return false;
  }
  auto* buffer = static_cast<std::byte*>(FBufferPtr);
  // A short answer only means the system had no more at hand; the end is a read of 0 bytes.
  bool atEnd = false;
  // With 4096 bytes, reads of 1000 and 3096 fill the buffer without marking the end; the next Read
  // gets 0 bytes and sets FEof.
  while (FBytesRead < FBufferSize) {
    const ssize_t n = FileOps::Read(FHandle, buffer + FBytesRead, FBufferSize - FBytesRead);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      SetErrorFromErrno();
      return false;
    }
    if (n == 0) {
      atEnd = true;
      break;
    }
    FBytesRead += static_cast<uint32_t>(n);
  }
  // A zero-size buffer can read nothing, so it counts as the end at once.
  FEof = atEnd || FBufferSize == 0;
  if (FEof)
    Close();
  return true;
}

void TGenericFileReader::Close() {
  if (!FFileOpen)
    return;
  // Nothing was written through the descriptor, so a failing close loses nothing.
  if (FOwnsHandle)
    FileOps::Close(FHandle);
  FHandle = -1;
  FFileOpen = false;
}

TAllocateEachChunkFileReader::TAllocateEachChunkFileReader(uint32_t _bufferSize)
    : TGenericFileReader(_bufferSize, false) {}

bool TAllocateEachChunkFileReader::Read() {
  AllocateBuffer();
  if (TGenericFileReader::Read())
    return true;
  // A successful read keeps the buffer for the caller.
  DeallocateBuffer();
  return false;
}

void TAllocateEachChunkFileReader::DoAllocateBuffer(void*& _buffer, uint32_t _size) {
  // malloc(0) may return null, which Read would take as a missing buffer.
  _buffer = std::malloc(_size > 0 ? _size : 1);
}

void TAllocateEachChunkFileReader::DoDeallocateBuffer(void*& _buffer, uint32_t /*_size*/) {
  std::free(_buffer);
  _buffer = nullptr;
}
