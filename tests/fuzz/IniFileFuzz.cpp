// The INI reader: any bytes (every encoding it detects) parse, and what it writes reads back to
// the same lines.

#include "foundation/runtime/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const TMemIniFile ini = TMemIniFile::FromBytes(Fuzz::Bytes(_data, _size));
  for (const QString& section : ini.ReadSections())
    for (const QString& key : ini.ReadSection(section))
      static_cast<void>(ini.ReadInteger(section, key, 0) + ini.ReadString(section, key, {}).size());
  const QStringList lines = ini.GetStrings();
  const TMemIniFile again = TMemIniFile::FromBytes(ini.ToBytes());
  if (again.GetStrings() != lines)
    Fuzz::Fail("written INI reads back differently", lines.join(u'\n'));
  return 0;
}
