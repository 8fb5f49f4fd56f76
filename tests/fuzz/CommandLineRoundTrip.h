#pragma once

// The property the command-line and script targets share: the command line a script writes reads
// back to itself.

#include "engine/core/BackupSet.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QString>

namespace Fuzz {

inline void CheckCommandLineReadsBack(const TBackupSet& _set, const char* _what) {
  const QString line = _set.GetAsCommandLine();
  // Disabled tasks are not written: a script of those only has an empty command line, which
  // rightly parses as nothing to do.
  if (line.isEmpty())
    return;
  TBackupSet parsed;
  parsed.ParseCommandLine(QStringLiteral("zentavo-con ") + line);
  if (parsed.GetAsCommandLine() != line)
    Fail(_what, line);
}

} // namespace Fuzz
