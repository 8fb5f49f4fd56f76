// The variable expander: the first line is the text, each further line a user variable
// "name=value". Expansion ends (bounded length and work), and a failure always says why.
// Interactive variables, which would ask the user, are left out.

#include "engine/variables/UserVariables.h"
#include "engine/variables/Variables.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QStringList lines = Fuzz::Text(_data, _size).split(u'\n');
  UserVariableList().Clear();
  for (qsizetype i = 1; i < lines.size() && i <= 32; ++i) {
    const qsizetype equals = lines[i].indexOf(u'=');
    if (equals >= 0)
      UserVariableList().SetValue(lines[i].left(equals), lines[i].mid(equals + 1));
  }
  const TVariableSets sets{AllVariableSet - InteractiveVariableSet, SourceVariableSet};
  QString result;
  QString errorText;
  const bool ok = ExpandVariables(lines.front(), sets, result, errorText);
  if (ok != errorText.isEmpty())
    Fuzz::Fail("expansion result and error text disagree", errorText);
  if (result.size() > cMaxExpandedLength && result.size() > lines.front().size())
    Fuzz::Fail("expansion grew beyond its limit");
  UserVariableList().Clear();
  return 0;
}
