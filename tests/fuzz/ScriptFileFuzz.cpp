// The script loader: any file opens as a script or fails with the open error, an opened script
// writes a command line that reads back to itself, and a script saved once saves to the same
// bytes after it is opened again (what it keeps of the file stays where it is).

#include "engine/core/BackupSet.h"
#include "foundation/runtime/IniFile.h"
#include "tests/fuzz/CommandLineRoundTrip.h"
#include "tests/fuzz/FuzzSupport.h"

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
  return 0;
}
