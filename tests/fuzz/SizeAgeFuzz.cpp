// Size and age texts: any text parses or is refused, and an option that normalises a text keeps
// the same number of bytes or seconds.

#include "foundation/KestOptionsSizeAge.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString text = Fuzz::Text(_data, _size);
  const int64_t bytes = SizeTextToBytes(text);
  const int64_t seconds = AgeTextToSeconds(text);
  TSizeOption size(QString(), QStringLiteral("Size"), QString(), 0);
  size.SetValue(text);
  if (size.ValueAsBytes() != bytes && !(bytes == -1 && size.Value().isEmpty()))
    Fuzz::Fail("normalised size text changed its value", text + u'\n' + size.Value());
  TAgeOption age(QString(), QStringLiteral("Age"), QString(), 0);
  age.SetValue(text);
  if (age.ValueAsSeconds() != seconds && !(seconds == -1 && age.Value().isEmpty()))
    Fuzz::Fail("normalised age text changed its value", text + u'\n' + age.Value());
  return 0;
}
