#pragma once

// The runners' command line: a script file, then task groups ("/DEST", "/SRC", "/WAIT", ...) and
// settings ("[task name.]option=value"), or, without a file, a whole script made of parameters.
// Parsing never logs: every parameter leaves one entry in the script's parse log, which the run
// replays as the first lines of its log (TBackupSet::ParseCommandLine, ReplayParseLog and
// GetAsCommandLine are defined in CommandLine.cpp).

#include "foundation/CommandLineParams.h"
#include "foundation/runtime/Exception.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Parsing produces only parOK and parError.
enum TParseCmdLineParamResult : uint8_t { parOK, parWarning, parError };

struct TCmdLineParamParseResult {
  TParseCmdLineParamResult Res = parOK;
  QString Text;
};

using TCmdLineParamParseLog = std::vector<TCmdLineParamParseResult>;

// Raised by a run whose parse log held an error entry; it has no message of its own, the entries
// were logged already.
ZT_DECLARE_EXCEPTION(EParseCmdLineError, Exception);

// Splits a command line held in one string into its parameters: tokens end at a blank outside
// double quotes, a double quote right after "/" is no quote, one quoted part per token. Each
// token is treated as TrimCommandLineToken says; the first (the program path) is dropped, and
// the list ends before the first token that is empty after the treatment.
QStringList TokenizeCommandLine(const QString& _cmdLine);
