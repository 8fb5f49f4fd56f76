// Format: any format text with a fixed set of arguments either formats or raises EFormatError;
// it never reads beyond its arguments and its output stays bounded.

#include "foundation/runtime/Exception.h"
#include "foundation/runtime/Format.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString format = Fuzz::Text(_data, _size);
  const QString text = QStringLiteral("text");
  try {
    const QString result =
        Format(format, text, 42, -7.125, int64_t{-9000000000}, uint32_t{255}, u'c', 1.0e300);
    if (result.size() > format.size() + FormatMaxGrowth + 16)
      Fuzz::Fail("Format output beyond its bound", format);
  } catch (const EFormatError&) {
  }
  return 0;
}
