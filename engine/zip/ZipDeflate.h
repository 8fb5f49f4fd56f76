#pragma once

// Raw deflate streams as the zip engine stores them (method 8, no zlib header), made outside the
// engine: the copy task compresses entries on worker threads and hands the engine the deflated
// data (TZipEvent::Deflated). A large file is compressed in independent blocks that still form one
// stream: every block but the last ends on a byte boundary without the final bit, and each block
// after the first starts from the last 32 KiB of the data before it as its dictionary, so the
// blocks joined are what a reader expects and lose almost nothing against one pass.

#include <cstddef>
#include <cstdint>
#include <memory>

struct z_stream_s;

// Data for the engine in its own memory (ZipAlloc): handed over in a zeFileData event, or freed.
class TZipBuffer final {
public:
  TZipBuffer() = default;
  ~TZipBuffer();
  TZipBuffer(TZipBuffer&& _other) noexcept;
  TZipBuffer& operator=(TZipBuffer&& _other) noexcept;
  TZipBuffer(const TZipBuffer&) = delete;
  TZipBuffer& operator=(const TZipBuffer&) = delete;

  const void* Data() const { return FData; }
  char* Bytes() { return static_cast<char*>(FData); }
  uint32_t Size() const { return FSize; }
  uint32_t Capacity() const { return FCapacity; }
  // Appends _size bytes; false when the memory cannot be had.
  bool Append(const void* _data, size_t _size);
  // Lets go of the memory, which the receiver frees with ZipFree; never null.
  void* Release();

private:
  friend class TRawDeflater;
  // Room for _more bytes after Size; false when the memory cannot be had.
  bool Reserve(size_t _more);

  void* FData = nullptr;
  uint32_t FSize = 0;
  uint32_t FCapacity = 0;
};

class TRawDeflater final {
public:
  // The window a block may refer back to.
  static constexpr uint32_t cDictionarySize = 32768;

  // A stream at level 1 to 9, made the way the engine's own deflate is (window and memory
  // settings), so an entry's size does not depend on who compressed it.
  explicit TRawDeflater(int _level);
  ~TRawDeflater();
  TRawDeflater(const TRawDeflater&) = delete;
  TRawDeflater& operator=(const TRawDeflater&) = delete;

  // Compresses _size more bytes onto the end of _out. _last finishes the stream; otherwise, with
  // _flush, the output ends on a byte boundary so that another block can follow it. False when
  // memory runs out or the library refuses.
  bool Deflate(const void* _data, size_t _size, bool _last, bool _flush, TZipBuffer& _out);
  // Starts the stream anew, with the data before a block as its dictionary (may be empty).
  bool Restart(const void* _dictionary, size_t _size);

private:
  std::unique_ptr<z_stream_s> FStream;
  bool FReady = false;
};

// CRC-32 of the zip format: of _size more bytes after _crc, and of two pieces joined.
uint32_t ZipCrc32(uint32_t _crc, const void* _data, size_t _size);
uint32_t ZipCrc32Combine(uint32_t _first, uint32_t _second, int64_t _secondSize);
