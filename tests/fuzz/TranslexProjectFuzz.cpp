// The language project reader: a damaged file fails with its message; a file it reads holds
// unique ids that the generated files can hold, and writes back to a file that reads the same.

#include "editor/translex/Translex.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QSet>

namespace {

QString Describe(const TLangStringList& _strings) {
  QString text = _strings.AppID();
  for (int i = 0; i < _strings.Count(); ++i) {
    const TLangString& string = _strings.Get(i);
    text += QStringLiteral("\n%1 %2 %3 [%4] [%5] [%6]")
                .arg(string.ID())
                .arg(int(string.Enabled()))
                .arg(int(string.IsGroupHeading()))
                .arg(string.Name(), string.Text(), string.Comment());
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString file = Fuzz::WriteTempFile("input.tlx", Fuzz::Bytes(_data, _size));
  TTranslation translation;
  TLangStringList strings(translation);
  try {
    strings.LoadFromFile(file);
  } catch (const Exception& error) {
    if (error.Message().isEmpty())
      Fuzz::Fail("a failed read does not say why");
    return 0;
  }
  QSet<uint32_t> ids;
  for (int i = 0; i < strings.Count(); ++i) {
    const uint32_t id = strings.Get(i).ID();
    if (id == 0 || id > cMaxTranslexStringID || ids.contains(id))
      Fuzz::Fail("a read project holds an id twice or beyond the generated files",
                 Describe(strings));
    ids.insert(id);
  }
  const QString copy = Fuzz::WriteTempFile("copy.tlx", QByteArray());
  strings.WriteProjectFile(copy, cTranslexBaseStringID);
  TLangStringList again(translation);
  try {
    again.LoadFromFile(copy);
  } catch (const Exception& error) {
    Fuzz::Fail("a written project does not read", error.Message());
  }
  if (Describe(again) != Describe(strings))
    Fuzz::Fail("a written project reads back differently", Describe(strings));
  return 0;
}
