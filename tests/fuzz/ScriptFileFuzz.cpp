// The script loader: any file opens as a script or fails with the open error, and an opened
// script writes a command line that reads back to itself.

#include "engine/core/BackupSet.h"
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
  return 0;
}
