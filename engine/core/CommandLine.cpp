#include "engine/core/CommandLine.h"

#include "engine/core/BackupSet.h"
#include "engine/core/GenericTask.h"
#include "engine/core/TaskList.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/LangString.h"
#include "foundation/LogEvent.h"
#include "foundation/StringIds.h"

#include <QScopeGuard>

#include <utility>

namespace {

constexpr QChar Quote = QLatin1Char('"');
constexpr QChar Slash = QLatin1Char('/');

// Control characters count as blanks, as they do for trimming.
bool IsBlank(QChar _ch) {
  return _ch.unicode() <= 0x20;
}

// The tokens as written, program path included.
QStringList SplitIntoTokens(const QString& _cmdLine) {
  QStringList tokens;
  const qsizetype length = _cmdLine.size();
  qsizetype i = 0;
  while (i < length) {
    while (i < length && IsBlank(_cmdLine[i]))
      ++i;
    if (i >= length)
      break;
    const qsizetype start = i;
    bool inQuotes = false;
    bool quotedPartDone = false;
    for (; i < length; ++i) {
      const QChar ch = _cmdLine[i];
      if (ch == Quote && !(i > start && _cmdLine[i - 1] == Slash)) {
        if (inQuotes) {
          inQuotes = false;
          quotedPartDone = true;
        } else if (!quotedPartDone) {
          inQuotes = true;
        }
      } else if (!inQuotes && IsBlank(ch)) {
        break;
      }
    }
    tokens.append(_cmdLine.mid(start, i - start));
  }
  return tokens;
}

} // namespace

QStringList TokenizeCommandLine(const QString& _cmdLine) {
  return CommandLineTokensToParams(SplitIntoTokens(_cmdLine));
}

// ---------------------------------------------------------------------------------------------
// The script's side: parsing into a script, replaying the parse log, writing a script as
// parameters.

namespace {

const QString SourceGroup = QStringLiteral("SRC");

TCmdLineParamParseResult Ok(QString _text) {
  return {parOK, std::move(_text)};
}

TCmdLineParamParseResult Error(QString _text) {
  return {parError, std::move(_text)};
}

// The group name after the leading slashes, upper-cased.
QString GroupName(const QString& _param) {
  qsizetype first = 0;
  while (first < _param.size() && _param[first] == Slash)
    ++first;
  return _param.mid(first).toUpper();
}

} // namespace

// The parse state of one command line.
class TBackupSetCmdLine {
public:
  explicit TBackupSetCmdLine(TBackupSet& _backupSet)
      : FBackupSet(_backupSet), FCurrentOptions(&_backupSet.UserOptions().OptionStore()) {}

  void Parse(const QStringList& _params) {
    if (_params.isEmpty())
      throw Exception(LoadString(S_NOTHING_TO_DO));
    qsizetype first = 0;
    if (IsScriptFile(_params.front())) {
      FBackupSet.OpenFile(_params.front(), false);
      first = 1;
    }
    if (first >= _params.size())
      return;
    FBackupSet.FLoadingFile = true;
    const auto loaded = qScopeGuard([this] { FBackupSet.FLoadingFile = false; });
    for (qsizetype i = first; i < _params.size(); ++i)
      FBackupSet.CmdLineParamParseLog().push_back(ParseParam(_params[i]));
  }

private:
  // A setting with the value of a password hidden, for the entries that echo the whole token.
  QString MaskedSetting(const QString& _setting) const {
    const qsizetype equals = _setting.indexOf(QLatin1Char('='));
    const QString name = _setting.left(equals);
    const QString optionName = name.mid(name.indexOf(QLatin1Char('.')) + 1);
    const TCustomInheritingOption* option =
        FBackupSet.UserOptions().OptionStore().FindByName(optionName);
    return option != nullptr && IsSecretOption(*option) ? name + QLatin1Char('=') + SecretValueMask
                                                        : _setting;
  }

  // An absolute path begins with a slash too: only a task id (or SRC) after the slashes, with
  // no further slash, makes the first parameter a task group.
  bool IsScriptFile(const QString& _param) const {
    if (_param.startsWith(Slash)) {
      const QString group = GroupName(_param);
      return group.contains(Slash) || TaskTypeFromID(group) == btaUnknown;
    }
    const qsizetype equals = _param.indexOf(QLatin1Char('='));
    return equals <= 0 ||
           FBackupSet.UserOptions().OptionStore().FindByName(_param.left(equals)) == nullptr;
  }

  TCmdLineParamParseResult ParseParam(const QString& _param) {
    if (_param.startsWith(Slash))
      return ParseTaskGroup(GroupName(_param));
    if (_param.indexOf(QLatin1Char('=')) > 0)
      return ParseSetting(_param);
    return Error(LangStringFmt(S_PARSE_UNKNOWN_PARAMETER, _param));
  }

  TCmdLineParamParseResult ParseTaskGroup(const QString& _group) {
    if (_group == SourceGroup) {
      TGenericTask* source = FCurrentCopyTask ? FCurrentCopyTask->NewSource(-1) : nullptr;
      if (source == nullptr) {
        ClearCurrent();
        return Error(LoadString(S_PARSE_SOURCE_WITHOUT_TASK));
      }
      FCurrentOptions = &source->UserOptions().OptionStore();
      return Ok(LangStringFmt(S_PARSE_ADDED, _group));
    }
    const TTaskType type = TaskTypeFromID(_group);
    // A type this build cannot make counts as unknown too.
    TGenericTask* task = type != btaUnknown ? FBackupSet.NewTask(type, -1) : nullptr;
    if (task == nullptr) {
      ClearCurrent();
      return Error(LangStringFmt(S_PARSE_UNKNOWN_TASK_TYPE, _group));
    }
    FCurrentCopyTask = SourcesOf(task);
    FCurrentOptions = &task->UserOptions().OptionStore();
    return Ok(LangStringFmt(S_PARSE_ADDED, _group));
  }

  TCmdLineParamParseResult ParseSetting(const QString& _setting) {
    if (FCurrentOptions == nullptr)
      return Error(LangStringFmt(S_PARSE_PARAMETER_IGNORED, MaskedSetting(_setting)));
    const qsizetype equals = _setting.indexOf(QLatin1Char('='));
    const QString name = _setting.left(equals);
    bool quoted = false;
    const QString value = CommandLineSettingValue(_setting.mid(equals + 1), &quoted);
    TCustomInheritingOption* option = nullptr;
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0) {
      TGenericTask* task = FBackupSet.FindTaskByName(name.left(dot));
      if (task != nullptr && HasCommandLineOptions(*task))
        option = task->UserOptions().OptionStore().FindByName(name.mid(dot + 1));
    } else {
      option = FCurrentOptions->FindByName(name);
    }
    if (option == nullptr)
      return Error(LangStringFmt(S_PARSE_UNKNOWN_OPTION, name));
    // A quoted text is the text itself, never the word that switches inheritance on.
    if (auto* text = dynamic_cast<TCustomInheritingStringOption*>(option); text && quoted)
      text->SetValue(value);
    else
      option->SetValueAsText(value);
    const bool secret = IsSecretOption(*option);
    return Ok(LangStringFmt(S_OPTION_SET, name, secret ? SecretValueMask : value,
                            secret ? SecretValueMask : option->ValueAsText()));
  }

  // The statements' options are reached through their group only, never by task name.
  static bool HasCommandLineOptions(const TGenericTask& _task) {
    const TTaskType type = _task.TaskType();
    return type != btaIfStatement && type != btaElseStatement && type != btaEndIfStatement;
  }

  void ClearCurrent() {
    FCurrentCopyTask = nullptr;
    FCurrentOptions = nullptr;
  }

  TBackupSet& FBackupSet;
  // The copy task of the current task or source: where a source group adds its source.
  TTaskWithSources* FCurrentCopyTask = nullptr;
  TCustomOptionStore* FCurrentOptions;
};

void TBackupSet::ParseCommandLine(const QStringList& _arguments) {
  TBackupSetCmdLine(*this).Parse(CommandLineArgumentsToParams(_arguments));
}

void TBackupSet::ParseCommandLine(const QString& _cmdLine) {
  TBackupSetCmdLine(*this).Parse(TokenizeCommandLine(_cmdLine));
}

bool TBackupSet::ReplayParseLog() {
  const auto emptied = qScopeGuard([this] { FCmdLineParamParseLog.clear(); });
  for (const TCmdLineParamParseResult& entry : FCmdLineParamParseLog) {
    const TLogEventType type = entry.Res == parOK        ? ltInfo
                               : entry.Res == parWarning ? ltWarning
                                                         : ltError;
    LogEvent(type, lpLow, entry.Text, liTaskOutput);
    if (entry.Res == parError)
      return true;
  }
  return false;
}

namespace {

// The changed, visible options of a store as settings. Passwords are left out: a command line
// is shown, copied and visible to every process of the machine.
void AppendSettingsOf(const TCustomOptionStore& _store, QStringList& _arguments) {
  for (int i = 0; i < _store.OptionCount(); ++i) {
    const TCustomInheritingOption* option = _store.GetItem(i);
    if (option->Visible() && option->ValueOrInheritChangedFromDefault() && !IsSecretOption(*option))
      _arguments.append(option->CommandLineParam());
  }
}

} // namespace

QStringList TBackupSet::GetAsCommandLineArguments() const {
  QStringList arguments;
  AppendSettingsOf(UserOptions().OptionStore(), arguments);
  for (int i = 0; i < TaskCount(); ++i) {
    TGenericTask* task = Tasks(i);
    // E-mail and registry tasks have no group id: the parser could not read them back.
    const QString id = TaskTypeToID(task->TaskType());
    if (!task->Enabled() || id.isEmpty())
      continue;
    arguments.append(Slash + id);
    AppendSettingsOf(task->UserOptions().OptionStore(), arguments);
    if (const TTaskWithSources* sources = SourcesOf(task)) {
      for (int j = 0; j < sources->SourcesCount(); ++j) {
        TGenericTask* source = sources->GetSource(j);
        if (source != nullptr && source->Enabled()) {
          arguments.append(Slash + SourceGroup);
          AppendSettingsOf(source->UserOptions().OptionStore(), arguments);
        }
      }
    }
  }
  return arguments;
}

QString TBackupSet::GetAsCommandLine() const {
  QString result;
  for (const QString& argument : GetAsCommandLineArguments())
    result += argument + QLatin1Char(' ');
  return result;
}
