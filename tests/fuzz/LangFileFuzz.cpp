// The language file reader: a damaged file fails with its message, never reads beyond its end
// or allocates what the file merely claims.

#include "foundation/LangFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString file = Fuzz::WriteTempFile("input.lang", Fuzz::Bytes(_data, _size));
  TTranslatedStringList list;
  try {
    list.LoadFromFile(file, QString());
  } catch (const ETranslationLoad&) {
    if (list.Count() != 0)
      Fuzz::Fail("a failed load left entries");
  }
  TTranslationFileInfo info;
  try {
    info.AquireFromFile(file, QString());
  } catch (const ETranslationLoad&) {
  }
  return 0;
}
