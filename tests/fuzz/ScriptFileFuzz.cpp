// The script loader: any file opens as a script or fails with the open error, an opened script
// writes a command line that reads back to itself, a script saved once saves to the same bytes
// after it is opened again (what it keeps of the file stays where it is), and every option with
// a length limit keeps its value through a save and a reopen, whatever it was given.

#include "engine/core/BackupSet.h"
#include "engine/core/GenericTask.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/runtime/IniFile.h"
#include "tests/fuzz/CommandLineRoundTrip.h"
#include "tests/fuzz/FuzzSupport.h"

#include <vector>

namespace {

// The string options with a length limit of the script and of every task and source, in order.
std::vector<TCustomInheritingStringOption*> LengthLimitedOptions(TBackupSet& _set) {
  std::vector<TCustomInheritingStringOption*> options;
  const auto collect = [&](TOptionStore& _store) {
    _store.EnumOptions([&](TCustomInheritingOption& _option, bool&) {
      auto* text = dynamic_cast<TCustomInheritingStringOption*>(&_option);
      if (text != nullptr && text->MaxLength() > 0)
        options.push_back(text);
    });
  };
  collect(_set.UserOptions().OptionStore());
  _set.EnumTasks([&](TGenericTask* _task, bool&) { collect(_task->UserOptions().OptionStore()); },
                 true, false);
  return options;
}

void CheckSameValues(TBackupSet& _before, TBackupSet& _after) {
  const auto before = LengthLimitedOptions(_before);
  const auto after = LengthLimitedOptions(_after);
  if (before.size() != after.size())
    Fuzz::Fail("a reopened script has other length-limited options");
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i]->Name() != after[i]->Name() || before[i]->Value() != after[i]->Value())
      Fuzz::Fail("a length-limited value changes on save and reopen",
                 before[i]->Name() + QStringLiteral(": [") + before[i]->Value() +
                     QStringLiteral("] became [") + after[i]->Value() + u']');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString file = Fuzz::WriteTempFile("input.zent", Fuzz::Bytes(_data, _size));
  TBackupSet set;
  try {
    set.OpenFile(file, false);
  } catch (const EBackupSetOpenFailed&) {
    return 0;
  }
  static_cast<void>(set.TasksInfo());
  static_cast<void>(set.RequiresElevation());
  Fuzz::CheckCommandLineReadsBack(set, "command line of an opened script reads back differently");
  const QString saved = Fuzz::WriteTempFile("saved.zent", {});
  try {
    set.SaveFileAs(saved);
  } catch (const EBackupSetSaveFailed&) {
    return 0; // a value the file cannot hold
  }
  const QByteArray once = Fuzz::ReadFile(saved);
  TBackupSet again;
  again.OpenFile(saved, false);
  again.SaveFile();
  if (Fuzz::ReadFile(saved) != once)
    Fuzz::Fail("a saved script saves differently once opened again", TMemIniFile::DecodeText(once));
  CheckSameValues(set, again);

  // The input's text as every length-limited value, its line breaks (which no value of a file
  // holds) made blanks: the limit cuts it anywhere.
  QString text = Fuzz::Text(_data, _size);
  text.replace(u'\r', u' ').replace(u'\n', u' ');
  for (TCustomInheritingStringOption* option : LengthLimitedOptions(again))
    option->SetValue(text);
  const QString resaved = Fuzz::WriteTempFile("resaved.zent", {});
  try {
    again.SaveFileAs(resaved);
  } catch (const EBackupSetSaveFailed&) {
    return 0;
  }
  TBackupSet reopened;
  reopened.OpenFile(resaved, false);
  CheckSameValues(again, reopened);
  return 0;
}
