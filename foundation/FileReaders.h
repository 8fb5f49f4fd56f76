#pragma once

// Reading a file in chunks of a fixed size. The zip processors read sources through these (65536
// bytes a chunk); the allocating variant hands every chunk out in a buffer of its own that the
// consumer takes over. File calls go through the file-operations seam (platform/FileOps.h).

#include <QString>

#include <cstdint>
#include <memory>

class TGenericFileReader {
public:
  explicit TGenericFileReader(uint32_t _bufferSize);
  TGenericFileReader(const TGenericFileReader&) = delete;
  TGenericFileReader& operator=(const TGenericFileReader&) = delete;
  virtual ~TGenericFileReader();

  // The current chunk; DataSize bytes of it are valid.
  void* Data() const { return FBufferPtr; }
  uint32_t DataSize() const { return FBytesRead; }
  uint32_t BufferSize() const { return FBufferSize; }
  // True once a read came up short of BufferSize: that read delivered the last bytes.
  bool Eof() const { return FEof; }
  const QString& ErrorMessage() const { return FErrorMessage; }

  const QString& FileName() const { return FFileName; }
  // Closes an open file first; reading starts at the beginning of the new file.
  void SetFileName(const QString& _fileName);

  int Tag() const { return FTag; }
  void SetTag(int _tag) { FTag = _tag; }

  // Opens FileName for reading. False with ErrorMessage set when it cannot be opened.
  bool Open();
  // Reads from _fd, which the caller opened and keeps: Close lets go of it without closing it.
  // Reading goes on from where the descriptor stands; _fileName names it in messages.
  void SetHandle(int _fd, const QString& _fileName);
  // Reads the next chunk into Data, opening the file first when none is open. The chunk is
  // filled completely unless the file ends: a short answer of the system (pipes, network and
  // FUSE file systems give them) is not taken for the end. At the end the file is closed and Eof
  // set; the last chunk may hold fewer bytes than BufferSize, or none. False with ErrorMessage
  // set when opening or reading fails; a failed read leaves the file open.
  virtual bool Read();
  void Close();

protected:
  // For readers that put a buffer of their own in place before each read.
  TGenericFileReader(uint32_t _bufferSize, bool _ownBuffer);
  void*& BufferRef() { return FBufferPtr; }

private:
  void Attach(int _fd);
  void SetErrorFromErrno();

  void* FBufferPtr = nullptr;
  QString FFileName;
  uint32_t FBufferSize = 0;
  uint32_t FBytesRead = 0;
  bool FEof = false;
  QString FErrorMessage;
  int FHandle = -1;
  bool FFileOpen = false;
  bool FOwnsHandle = false;
  int FTag = 0;
  std::unique_ptr<std::byte[]> FOwnBuffer;
};

// Every Read puts a new buffer of BufferSize bytes in Data. After a successful read the buffer
// belongs to the consumer, which releases it with DeallocateChunk (the same allocator); the reader
// never frees it. After a failed read the reader has freed it already. A descendant chooses the
// allocator by overriding both operations.
class TAllocateEachChunkFileReader : public TGenericFileReader {
public:
  explicit TAllocateEachChunkFileReader(uint32_t _bufferSize);

  bool Read() override;
  // Releases a chunk handed out by Read; sets _buffer to nullptr.
  void DeallocateChunk(void*& _buffer) { DoDeallocateBuffer(_buffer, BufferSize()); }

protected:
  virtual void DoAllocateBuffer(void*& _buffer, uint32_t _size);
  virtual void DoDeallocateBuffer(void*& _buffer, uint32_t _size);

  void AllocateBuffer() { DoAllocateBuffer(BufferRef(), BufferSize()); }
  void DeallocateBuffer() { DoDeallocateBuffer(BufferRef(), BufferSize()); }
};
