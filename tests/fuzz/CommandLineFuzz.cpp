// The command-line tokenizer and parser: any line parses into entries, and the command line the
// parsed script writes reads back to itself. The line always starts with a task group, so no
// input names a file to open.

#include "engine/core/BackupSet.h"
#include "engine/core/CommandLine.h"
#include "tests/fuzz/CommandLineRoundTrip.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString input = Fuzz::Text(_data, _size);
  static_cast<void>(TokenizeCommandLine(input));
  static_cast<void>(CommandLineSettingValue(input));
  TBackupSet set;
  set.ParseCommandLine(QStringLiteral("zentavo-con /WAIT ") + input);
  Fuzz::CheckCommandLineReadsBack(set, "written command line reads back differently");
  return 0;
}
