// The INI reader: any bytes (every encoding it detects) parse, but UTF-16 text that ends in half a
// character, which fails with its message; and what it writes reads back to the same lines.

#include "foundation/runtime/Exception.h"
#include "foundation/runtime/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QByteArray bytes = Fuzz::Bytes(_data, _size);
  const bool cutUtf16 =
      (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) && bytes.size() % 2 != 0;
  std::optional<TMemIniFile> read;
  try {
    read = TMemIniFile::FromBytes(bytes);
  } catch (const Exception& e) {
    if (!cutUtf16 || e.Message().isEmpty())
      Fuzz::Fail("the INI reader refused bytes it takes", e.Message());
    return 0;
  }
  if (cutUtf16)
    Fuzz::Fail("the INI reader took UTF-16 text that ends in half a character");
  const TMemIniFile& ini = *read;
  for (const QString& section : ini.ReadSections())
    for (const QString& key : ini.ReadSection(section))
      static_cast<void>(ini.ReadInteger(section, key, 0) + ini.ReadString(section, key, {}).size());
  const QStringList lines = ini.GetStrings();
  const TMemIniFile again = TMemIniFile::FromBytes(ini.ToBytes());
  if (again.GetStrings() != lines)
    Fuzz::Fail("written INI reads back differently", lines.join(u'\n'));
  return 0;
}
