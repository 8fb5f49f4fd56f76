/*
 * Routes the launcher's argument vector and machine context to one of three jobs. A first argument
 * equal to TerminalChildMarker goes to RunReportingToFifo, and a /FILEASSO argument registers the
 * file association. Anything else goes to LaunchScript, which finds the script file among the
 * parameters, reads its start options with the profile readers, and asks through the context's
 * Confirm when the script wants confirmation. It then picks the GUI or console runner and hands a
 * TRunnerLaunch to LaunchAndWait. CurrentLauncherContext builds that context, and its Confirm and
 * ShowError closures share one TDialogApplication. LoadLauncherLanguage is called before any text
 * is built for display.
 */
#include "launcher/Launcher.h"

#include "engine/core/TaskTypeIds.h"
#include "foundation/CommandLineParams.h"
#include "foundation/Globals.h"
#include "foundation/GuiDisplay.h"
#include "foundation/KestOptions.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "launcher/LaunchAndWait.h"
#include "launcher/LauncherDialogs.h"
#include "launcher/LauncherFileRead.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <exception>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace {

const QString OptionsSection = QStringLiteral("BackupSet");
const QString ScriptSection = QStringLiteral("Zentavo");
const QString RunConsoleName = QStringLiteral("RunConsole");

constexpr qsizetype MaxIniStringLength = 1023;

// The first parameter is the script file unless it is a task group (slashes and a task id, with
// no further slash) or a setting of a script option. Of the script options only RunConsole
// matters here; any other setting read as a file names no file and changes nothing.
bool IsScriptFileParam(const QString& _param) {
  // Leading slashes are skipped before the rest is matched, case-insensitively, against the task
  // type IDs. "//Backup" is a task group when "Backup" is an ID, while "/home/a.ini" leaves
  // "home/a.ini", which holds a slash and so is a file.
  if (_param.startsWith(QLatin1Char('/'))) {
    qsizetype first = 0;
    while (first < _param.size() && _param[first] == QLatin1Char('/'))
      ++first;
    const QString group = _param.mid(first);
    if (group.contains(QLatin1Char('/')))
      return true;
    for (const TTaskTypeRec& rec : TaskTypeIDs)
      if (group.compare(QLatin1String(rec.ID), Qt::CaseInsensitive) == 0)
        return false;
    return true;
  }
  // Only "RunConsole=..." in any letter case counts as a setting. "a=b" and "=x" (equals at 0) are
  // still taken as the file, and a parameter without '=' gives -1, which is a file too.
  const qsizetype equals = _param.indexOf(QLatin1Char('='));
  return equals <= 0 || _param.left(equals).compare(RunConsoleName, Qt::CaseInsensitive) != 0;
}

// Each byte argument, program path included, is decoded with the local file name encoding, so the
// parameter splitter works on the same text the runner sees.
QStringList DecodedArguments(const std::vector<QByteArray>& _arguments) {
  QStringList decoded;
  decoded.reserve(static_cast<qsizetype>(_arguments.size()));
  for (const QByteArray& argument : _arguments)
    decoded.append(QFile::decodeName(argument));
  return decoded;
}

// The script file as the runner will open it: the first parameter, when it is one.
QByteArray ScriptPathOf(const std::vector<QByteArray>& _arguments) {
  const QStringList params = CommandLineArgumentsToParams(DecodedArguments(_arguments));
  // An empty path means no script file parameter. ReadScriptFile then gives no file, so there is
  // no confirmation and the script's defaults apply.
  if (params.isEmpty() || !IsScriptFileParam(params.front()))
    return {};
  // The argument's own bytes unless the runner's treatment changed it (blanks, quotes).
  return QFile::decodeName(_arguments[1]) == params.front() ? _arguments[1]
                                                            : QFile::encodeName(params.front());
}

// Returns 0 on Cancel and LauncherFailureExitCode when it cannot ask or cannot run anything.
// Otherwise it returns whatever LaunchAndWait returns. The runner is started only after
// confirmation has been settled.
int LaunchScript(const std::vector<QByteArray>& _arguments, const TLauncherContext& _context) {
  const QByteArray scriptPath = ScriptPathOf(_arguments);
  const std::optional<TMemIniFile> script = ReadScriptFile(scriptPath);

  QString question;
  if (NeedStartConfirmation(script, QFile::decodeName(scriptPath), question)) {
    // A context without a Confirm callback is treated like a machine where no question can be
    // asked.
    const TConfirmAnswer answer =
        _context.Confirm ? _context.Confirm(question) : TConfirmAnswer::CannotAsk;
    if (answer == TConfirmAnswer::Cancel)
      return 0;
    // Without an answer the script is not run. The language is loaded first so that the error text
    // built next is translated.
    if (answer == TConfirmAnswer::CannotAsk) {
      LoadLauncherLanguage();
      if (_context.ShowError)
        _context.ShowError(LangStringFmt(S_LAUNCH_CANNOT_CONFIRM,
                                         ExtractFileNameNoExt(QFile::decodeName(scriptPath))));
      return LauncherFailureExitCode;
    }
  }

  TRunnerLaunch launch;
  QByteArray runner = ChooseRunnerExe(script, _arguments);
  if (runner == GuiRunnerFileName && _context.GuiDisplayMissing) {
    // The GUI runner would only report that it cannot show its window. On a terminal the console
    // runner does the run; elsewhere nothing could, and the launcher says why.
    LoadLauncherLanguage();
    if (!_context.HasTerminal) {
      ReportToStandardError(NoDisplayMessage(QString::fromLatin1(GuiRunnerFileName)));
      return LauncherFailureExitCode;
    }
    ReportToStandardError(LoadString(S_LAUNCH_CONSOLE_NO_DISPLAY));
    runner = ConsoleRunnerFileName;
  }
  // With ProgramDir "/usr/bin" and the console runner, this gives "/usr/bin/zentavo-con".
  launch.RunnerPath = _context.ProgramDir + '/' + runner;
  // The runner gets every argument after the program path with its original bytes, not the
  // re-encoded script path that ScriptPathOf may have returned.
  if (!_arguments.empty())
    launch.Arguments.assign(std::next(_arguments.begin()), _arguments.end());
  // Any nonzero Elevate value asks for elevation, but a process whose effective user is already
  // root starts the runner directly.
  launch.Elevated = ReadElevateSetting(script) != 0 && !_context.RunningAsRoot;
  // A console runner started from a file manager gets a terminal window of its own; without a
  // display there is none to open, and it runs where it was started.
  launch.InTerminal =
      runner == ConsoleRunnerFileName && !_context.HasTerminal && _context.HasDisplay;
  return LaunchAndWait(launch, _context);
}

} // namespace

// The flag is set before the attempt, so a load that throws is not retried on the next call and
// later calls return at once.
void LoadLauncherLanguage() {
  static bool loaded = false;
  if (loaded)
    return;
  loaded = true;
  try {
    const QString fileName = LoadLanguageFileSetting();
    if (!fileName.isEmpty())
      SetLanguageFile(fileName, ProgramLangAppID);
  } catch (...) {
    // the built-in texts stay
  }
}

int ReadIniInteger(const TMemIniFile& _ini, const QString& _section, const QString& _key,
                   int _default) {
  // Surrounding blanks are dropped. A missing key, or an empty or all-blank value, gives the
  // default, while non-numeric text gives 0.
  const QString text = _ini.ReadString(_section, _key, QString()).trimmed();
  if (text.isEmpty())
    return _default;
  qsizetype i = 0;
  const bool negative = text[0] == QLatin1Char('-');
  if (negative || text[0] == QLatin1Char('+'))
    ++i;
  int64_t value = 0;
  // Only ASCII digits count, so other Unicode digits end the number. Each step is capped at 2^32
  // so the sum cannot overflow. " +42abc" gives 42, "-" alone gives 0, and "99999999999" is capped
  // and then clamped to INT32_MAX.
  for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 0x80; ++i)
    value = std::min<int64_t>(value * 10 + (text[i].unicode() - '0'), int64_t{1} << 32);
  value = negative ? -value : value;
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool ReadIniBool(const TMemIniFile& _ini, const QString& _section, const QString& _key,
                 bool _default) {
  // Any nonzero integer is true, so "-1" is true. "yes" reads as 0, which is false, not the
  // default.
  return ReadIniInteger(_ini, _section, _key, _default ? 1 : 0) != 0;
}

QString ReadIniString(const TMemIniFile& _ini, const QString& _section, const QString& _key,
                      const QString& _default) {
  // The default is cut to the same 1023-character limit as a stored value.
  if (!_ini.ValueExists(_section, _key))
    return _default.left(MaxIniStringLength);
  return _ini.ReadString(_section, _key, _default).left(MaxIniStringLength);
}

std::optional<TMemIniFile> ReadScriptFile(const QByteArray& _path) {
  // An empty path never reaches the file reader.
  if (_path.isEmpty())
    return std::nullopt;
  QByteArray content;
  const TFileRead read = ReadLauncherFile(_path, content);
  if (read == TFileRead::NotRegular)
    return std::nullopt;
  // Failed can follow a partial read, so any bytes already appended are dropped and the file reads
  // as empty.
  if (read == TFileRead::Failed)
    content.clear();
  try {
    return TMemIniFile::FromBytes(content);
  } catch (const std::exception&) {
    return TMemIniFile::FromBytes({});
  }
}

QString GetDefaultConfirmStartMsg() {
  LoadLauncherLanguage();
  const QString text = LoadString(S_OPT_CONFIRM_START_MSG_DEFAULT);
  // A language file with an empty entry falls back to the built-in English question.
  return text.isEmpty() ? QStringLiteral("Run script \"<ScriptName>\"?") : text;
}

bool NeedStartConfirmation(const std::optional<TMemIniFile>& _script, const QString& _scriptPath,
                           QString& _question) {
  _question.clear();
  // ConfirmStart defaults to true, so a readable script without the key asks. When there is no
  // script file at all, nothing is asked.
  if (!_script || !ReadIniBool(*_script, OptionsSection, QStringLiteral("ConfirmStart"), true))
    return false;
  _question = ReadIniString(*_script, OptionsSection, QStringLiteral("ConfirmStartMsg"),
                            GetDefaultConfirmStartMsg());
  const QString name = ExtractFileNameNoExt(_scriptPath);
  // "%s" is replaced before "<ScriptName>". With the default text, the name from
  // ExtractFileNameNoExt goes into the quotes.
  _question.replace(QStringLiteral("%s"), name, Qt::CaseInsensitive);
  _question.replace(QStringLiteral("<ScriptName>"), name, Qt::CaseInsensitive);
  return true;
}

int ReadElevateSetting(const std::optional<TMemIniFile>& _script) {
  // Elevate is read from the script section, unlike the start options that NeedStartConfirmation
  // and ChooseConsoleRunner read from the options section.
  return _script ? ReadIniInteger(*_script, ScriptSection, QStringLiteral("Elevate"), 0) : 0;
}

bool ChooseConsoleRunner(const std::optional<TMemIniFile>& _script,
                         const std::vector<QByteArray>& _arguments) {
  // The starting value is the script's own RunConsole, or false without a script. Command-line
  // settings can then turn it either way.
  bool console = _script && ReadIniInteger(*_script, OptionsSection, RunConsoleName, 0) != 0;
  const QStringList params = CommandLineArgumentsToParams(DecodedArguments(_arguments));
  // The script file parameter is skipped so that it is not read as a setting.
  qsizetype first = !params.isEmpty() && IsScriptFileParam(params.front()) ? 1 : 0;
  for (qsizetype i = first; i < params.size(); ++i) {
    const QString& param = params[i];
    if (param.startsWith(QLatin1Char('/')))
      break; // later settings belong to the task group's options
    const qsizetype equals = param.indexOf(QLatin1Char('='));
    if (equals <= 0 || param.left(equals).compare(RunConsoleName, Qt::CaseInsensitive) != 0)
      continue;
    // Each match overwrites console, so the last setting wins. "RunConsole=1 runconsole=inherit"
    // stays true, and a value that TextToBoolDef does not recognise gives false.
    const QString value = CommandLineSettingValue(param.mid(equals + 1));
    // "inherit" leaves an option without a parent as it is.
    if (value.compare(u"inherit", Qt::CaseInsensitive) != 0)
      console = TextToBoolDef(value, false);
  }
  return console;
}

QByteArray ChooseRunnerExe(const std::optional<TMemIniFile>& _script,
                           const std::vector<QByteArray>& _arguments) {
  return ChooseConsoleRunner(_script, _arguments) ? QByteArray(ConsoleRunnerFileName)
                                                  : QByteArray(GuiRunnerFileName);
}

bool IsFileAssociationRequest(const std::vector<QByteArray>& _arguments) {
  // Index 0 is the program path and is skipped. A match anywhere after it, even after the script
  // file, counts, but only as a whole argument.
  for (size_t i = 1; i < _arguments.size(); ++i)
    if (_arguments[i].compare("/FILEASSO", Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

TLauncherContext CurrentLauncherContext() {
  TLauncherContext context;
  QByteArray self;
  if (ReadProcessExeBytes(::getpid(), self)) {
    context.ProgramPath = self;
    // "/usr/bin/zentavo" gives "/usr/bin". The minimum of 1 keeps "/zentavo" at "/" rather than
    // empty. When the path cannot be read, both fields stay empty.
    context.ProgramDir = self.left(std::max<qsizetype>(self.lastIndexOf('/'), 1));
  }
  context.RunningAsRoot = ::geteuid() == 0;
  context.HasDisplay = !qEnvironmentVariable("DISPLAY").isEmpty() ||
                       !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
  context.HasTerminal = HasControllingTerminal();
  context.GuiDisplayMissing = !GuiDisplayAvailable();
  const QString terminal = qEnvironmentVariable("ZENTAVO_TERMINAL");
  // An unset or all-blank variable gives the default "x-terminal-emulator -e".
  context.TerminalCommand = SplitCommandLine(
      terminal.trimmed().isEmpty() ? QStringLiteral("x-terminal-emulator -e") : terminal);
  // Plain copies are captured, so the closures do not depend on the context object, which is
  // copied when it is returned.
  const bool display = context.HasDisplay;
  const bool hasTerminal = context.HasTerminal;
  // Shared by the two boxes and taken down with the last copy of the context.
  const auto application = std::make_shared<TDialogApplication>();
  context.Confirm = [display, hasTerminal, application](const QString& _question) {
    return AskStartConfirmation(_question, display, hasTerminal, *application);
  };
  context.ShowError = [display, application](const QString& _message) {
    ShowLaunchError(_message, display, *application);
  };
  // The file association places are derived from the launcher's own decoded path.
  context.Places = CurrentFileAssociationPlaces(QFile::decodeName(context.ProgramPath));
  return context;
}

int LauncherMain(const std::vector<QByteArray>& _arguments, const TLauncherContext& _context) {
  try {
    // The terminal-child marker is checked first, so a child started in a terminal window is never
    // read as a script launch or a /FILEASSO request.
    if (_arguments.size() > 1 && _arguments[1] == TerminalChildMarker)
      return RunReportingToFifo(_arguments);
    if (IsFileAssociationRequest(_arguments)) {
      QStringList errors;
      const bool registered = RegisterFileAssociation(_context.Places, errors);
      for (const QString& error : errors)
        ReportToStandardError(error);
      return registered ? 0 : LauncherFailureExitCode;
    }
    return LaunchScript(_arguments, _context);
  } catch (...) {
    return LauncherFailureExitCode;
  }
}
