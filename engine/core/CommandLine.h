#pragma once

// The runners' command line: a script file, then task groups ("/DEST", "/SRC", "/WAIT", ...) and
// settings ("[task name.]option=value"), or, without a file, a whole script made of parameters.
// Parsing never logs: every parameter leaves one entry in the script's parse log, which the run
// replays as the first lines of its log (TBackupSet::ParseCommandLine, ReplayParseLog and
// GetAsCommandLine are defined in CommandLine.cpp).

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

// The treatment every token gets: trimmed, and when it begins with a double quote, that quote
// and then a final double quote (when there is one) removed.
QString TrimCommandLineToken(const QString& _token);

// Splits a command line held in one string into its parameters: tokens end at a blank outside
// double quotes, a double quote right after "/" is no quote, one quoted part per token. Each
// token is treated as above; the first (the program path) is dropped, and the list ends before
// the first token that is empty after the treatment.
QStringList TokenizeCommandLine(const QString& _cmdLine);

// The parameters of an argument vector (program path first): each argument after the program
// path treated as a token, not split again, the list ending before the first empty one.
QStringList CommandLineArgumentsToParams(const QStringList& _arguments);

// The value of a setting as written after "=": trimmed; one leading and then one trailing double
// quote removed when it begins with one; every slash directly before a double quote removed.
QString CommandLineSettingValue(const QString& _text);
