// The workers' deflate: what it writes inflates back to the data, and a block holds memory in
// proportion to what it writes (the feed keeps hundreds of tiny files' blocks at once).

#include "engine/zip/ZipDeflate.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

namespace {

QByteArray RawInflate(const TZipBuffer& _deflated, qsizetype _expected) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK)
    return "inflateInit2 failed";
  QByteArray out(_expected + 1, '\0'); // one byte more: a longer result shows
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(_deflated.Data()));
  stream.avail_in = _deflated.Size();
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (result != Z_STREAM_END)
    return "inflate did not reach the end";
  out.truncate(static_cast<qsizetype>(stream.total_out));
  return out;
}

TEST(ZipDeflate, ABlockInflatesBackAndHoldsMemoryInProportionToItsOutput) {
  std::mt19937 random(11);
  QByteArray noise(1 << 20, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  const QByteArray cases[] = {QByteArray(), QByteArray("x"), QByteArray(16, 'a'),
                              QByteArray("backup night copy\n").repeated(500), noise};
  for (const QByteArray& data : cases) {
    SCOPED_TRACE(data.size());
    TRawDeflater deflater(6);
    TZipBuffer out;
    ASSERT_TRUE(deflater.Restart(nullptr, 0));
    ASSERT_TRUE(
        deflater.Deflate(data.constData(), static_cast<size_t>(data.size()), true, true, out));
    EXPECT_EQ(RawInflate(out, data.size()), data);
    // At most zlib's general bound for the data and a little room; never a fixed minimum.
    EXPECT_LE(out.Capacity(),
              static_cast<uint32_t>(data.size() + data.size() / 8 + data.size() / 64 + 64));
  }
}

} // namespace
