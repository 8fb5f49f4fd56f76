/*
 * Implements the engine-memory buffer and the raw deflater. TRawDeflater points zlib's output
 * straight at the free room of a TZipBuffer and grows that room until the input is consumed. The
 * CRC helpers wrap zlib so that lengths beyond its 32-bit count are accepted.
 */
#include "engine/zip/ZipDeflate.h"

#include "engine/zip/ZipEngine.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace {

// Those of the engine's own deflate: the whole window, the most memory for matches.
constexpr int cWindowBits = -15;
// zlib's largest memory level.
constexpr int cMemLevel = 9;
// Least growth of the output room when a pass filled it and input or flush output remained.
constexpr size_t cMinGrowth = 64 * 1024;

} // namespace

TZipBuffer::~TZipBuffer() {
  ZipFree(FData);
}

TZipBuffer::TZipBuffer(TZipBuffer&& _other) noexcept
    : FData(std::exchange(_other.FData, nullptr)), FSize(std::exchange(_other.FSize, 0)),
      FCapacity(std::exchange(_other.FCapacity, 0)) {}

TZipBuffer& TZipBuffer::operator=(TZipBuffer&& _other) noexcept {
  if (this != &_other) {
    ZipFree(FData);
    FData = std::exchange(_other.FData, nullptr);
    FSize = std::exchange(_other.FSize, 0);
    FCapacity = std::exchange(_other.FCapacity, 0);
  }
  return *this;
}

void* TZipBuffer::Release() {
  // An empty buffer hands out a ZipAlloc(0) block instead of its null pointer.
  void* data = FData != nullptr ? FData : ZipAlloc(0);
  FData = nullptr;
  FSize = 0;
  FCapacity = 0;
  return data;
}

bool TZipBuffer::Append(const void* _data, size_t _size) {
  if (_size == 0)
    return true;
  if (!Reserve(_size))
    return false;
  std::memcpy(static_cast<char*>(FData) + FSize, _data, _size);
  // Reserve kept FSize + _size within uint32_t, so the narrowing keeps the value.
  FSize += static_cast<uint32_t>(_size);
  return true;
}

bool TZipBuffer::Reserve(size_t _more) {
  if (FCapacity - FSize >= _more)
    return true;
  // The first room is what was asked: the feed holds hundreds of tiny files' blocks at once, and
  // a fixed minimum would hold far more memory than their data. Growing doubles.
  const size_t wanted = std::max<size_t>(size_t{FSize} + _more, size_t{FCapacity} * 2);
  // The capacity is a uint32_t, so past 4 GiB this fails instead of wrapping.
  if (wanted > std::numeric_limits<uint32_t>::max())
    return false;
  void* grown = ZipAlloc(wanted);
  if (grown == nullptr)
    return false;
  if (FSize > 0)
    std::memcpy(grown, FData, FSize);
  ZipFree(FData);
  FData = grown;
  FCapacity = static_cast<uint32_t>(wanted);
  return true;
}

TRawDeflater::TRawDeflater(int _level) : FStream(std::make_unique<z_stream>()) {
  // Levels are clamped (0 becomes 1, 12 becomes 9); a failed init leaves FReady false, and every
  // later call then fails.
  FReady = deflateInit2(FStream.get(), std::clamp(_level, 1, 9), Z_DEFLATED, cWindowBits, cMemLevel,
                        Z_DEFAULT_STRATEGY) == Z_OK;
}

TRawDeflater::~TRawDeflater() {
  if (FReady)
    deflateEnd(FStream.get());
}

bool TRawDeflater::Restart(const void* _dictionary, size_t _size) {
  if (!FReady || deflateReset(FStream.get()) != Z_OK)
    return false;
  // An empty dictionary skips deflateSetDictionary: the first block has no data before it.
  return _size == 0 || deflateSetDictionary(FStream.get(), static_cast<const Bytef*>(_dictionary),
                                            static_cast<uInt>(_size)) == Z_OK;
}

bool TRawDeflater::Deflate(const void* _data, size_t _size, bool _last, bool _flush,
                           TZipBuffer& _out) {
  // avail_in is a uInt, so larger inputs are refused rather than cut.
  if (!FReady || _size > std::numeric_limits<uInt>::max())
    return false;
  FStream->next_in = static_cast<Bytef*>(const_cast<void*>(_data));
  FStream->avail_in = static_cast<uInt>(_size);
  const int flush = _last ? Z_FINISH : _flush ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  // The bound of what is left, plus room for the flush: one pass in the common case.
  size_t room = deflateBound(FStream.get(), static_cast<uLong>(_size)) + 16;
  for (;;) {
    if (!_out.Reserve(room))
      return false;
    FStream->next_out = static_cast<Bytef*>(_out.FData) + _out.FSize;
    FStream->avail_out = _out.FCapacity - _out.FSize;
    const uInt before = FStream->avail_out;
    const int result = deflate(FStream.get(), flush);
    // The bytes written are the drop in avail_out.
    _out.FSize += before - FStream->avail_out;
    if (result == Z_STREAM_END)
      return true;
    // Z_BUF_ERROR only means no progress with the room given; the loop grows the room and retries.
    if (result != Z_OK && result != Z_BUF_ERROR)
      return false;
    // All input taken and, for a flush, all output given (room was left over).
    if (FStream->avail_in == 0 && FStream->avail_out > 0 && flush != Z_FINISH)
      return true;
    room = std::max<size_t>(cMinGrowth, FStream->avail_in);
  }
}

uint32_t ZipCrc32(uint32_t _crc, const void* _data, size_t _size) {
  const auto* bytes = static_cast<const Bytef*>(_data);
  while (_size > 0) {
    // crc32 takes a uInt length, so the data goes in 1 GiB parts; 3 GiB takes three calls.
    const auto part = static_cast<uInt>(std::min<size_t>(_size, 1u << 30));
    _crc = static_cast<uint32_t>(crc32(_crc, bytes, part));
    bytes += part;
    _size -= part;
  }
  return _crc;
}

uint32_t ZipCrc32Combine(uint32_t _first, uint32_t _second, int64_t _secondSize) {
  return static_cast<uint32_t>(crc32_combine(_first, _second, static_cast<z_off_t>(_secondSize)));
}
