/*
 * Changes one option of the running script, or of one of its tasks, to a given text value. The
 * options name the task (empty for the script itself), the option, the value and whether to expand
 * variables in it. FindOption resolves the two names against the backup set passed at
 * construction. DoExecute expands the value, applies it through the option's text form and logs
 * the given text and the resulting text. Values of secret options are masked in the log and in the
 * title. Any Exception becomes a logged error and resError.
 */
#include "engine/tasks/SetOptionTask.h"

#include "engine/core/BackupSet.h"
#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/OptionTable.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"

#include <utility>

// ---------------------------------------------------------------------------------------------
// Options

TSetOptionTaskOptions::TSetOptionTaskOptions(TGenericTaskOptions* _parentOptions,
                                             TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  using C = TSetOptionTaskOptions;
  using Def = TOptionDef<C>;
  MakeTerminateOnFailureDefault();
  static TOptionTables<C> tables;
  CreateOptionTable<C>(
      *FOptionStore, *this, nullptr, false, tables.Get([]() -> std::vector<TOptionGroupDef<C>> {
        // The task name is empty by default, which targets the script's own options.
        return {{"SetOption",
                 S_GROUP_SET_OPTION,
                 44,
                 false,
                 true,
                 {
                     Def(&C::FTask, "Task", S_OPT_SETOPT_TASK, S_OPT_SETOPT_TASK_HELP, QString()),
                     Def(&C::FOption, "Option", S_OPT_SETOPT_OPTION, S_OPT_SETOPT_OPTION_HELP,
                         QString())
                         .WithFlags({flValueRequired}),
                     Def(&C::FValue, "Value", S_OPT_VALUE, S_OPT_SETOPT_VALUE_HELP, QString())
                         .WithFlags({flShowEditButton}),
                     Def(&C::FExpandValue, "ExpandValue", S_OPT_EXPAND_VALUE,
                         S_OPT_EXPAND_VALUE_HELP, true),
                 }}};
      }));
}

QString TSetOptionTaskOptions::Task() const {
  return FTask->Value();
}
void TSetOptionTaskOptions::SetTask(const QString& _value) {
  FTask->SetValue(_value);
}
QString TSetOptionTaskOptions::Option() const {
  return FOption->Value();
}
void TSetOptionTaskOptions::SetOption(const QString& _value) {
  FOption->SetValue(_value);
}
QString TSetOptionTaskOptions::Value() const {
  return FValue->Value();
}
void TSetOptionTaskOptions::SetValue(const QString& _value) {
  FValue->SetValue(_value);
}
bool TSetOptionTaskOptions::ExpandValue() const {
  return FExpandValue->Value();
}
void TSetOptionTaskOptions::SetExpandValue(bool _value) {
  FExpandValue->SetValue(_value);
}

// ---------------------------------------------------------------------------------------------
// Task

TSetOptionTask::TSetOptionTask(TBackupSet* _backupSet, TLogDispatcher* _logDispatcher,
                               TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_backupSet != nullptr ? &_backupSet->UserOptions() : nullptr,
                   std::move(_valueModified)),
      FBackupSet(_backupSet) {}

TCustomInheritingOption* TSetOptionTask::FindOption(const QString& _taskName,
                                                    const QString& _optionName,
                                                    bool& _taskFound) const {
  // Reset first so that every return leaves a defined flag.
  _taskFound = false;
  // Without a backup set there is nothing to search, and the task counts as not found.
  if (FBackupSet == nullptr)
    return nullptr;
  TOptionStore* store = &FBackupSet->UserOptions().OptionStore();
  // An empty task name keeps the script's own store.
  if (!_taskName.isEmpty()) {
    TGenericTask* task = FBackupSet->FindTaskByName(_taskName);
    // A named task that is missing gives null with _taskFound false. A found task with no such
    // option gives null with _taskFound true.
    if (task == nullptr)
      return nullptr;
    store = &task->UserOptions().OptionStore();
  }
  _taskFound = true;
  return store->FindByName(_optionName);
}

bool TSetOptionTask::NamesSecretOption() const {
  const QString optionName = FUserOptions.Option().trimmed();
  bool taskFound = false;
  const TCustomInheritingOption* option =
      FindOption(FUserOptions.Task().trimmed(), optionName, taskFound);
  // When the named task is missing, the script's option of the same name decides the masking. A
  // mistyped task name then still hides that option's secret value in the title.
  if (!taskFound && FBackupSet != nullptr)
    option = FBackupSet->UserOptions().OptionStore().FindByName(optionName);
  return option != nullptr && IsSecretOption(*option);
}

QString TSetOptionTask::DoGetTitle() const {
  const QString taskName = FUserOptions.Task().trimmed();
  QString optionName = FUserOptions.Option().trimmed();
  if (optionName.isEmpty())
    optionName = u'(' + LoadString(S_NOT_SPECIFIED) + u')';
  // For example, task "Copy" and option "Dest" give "Copy.Dest".
  if (!taskName.isEmpty())
    optionName = taskName + u'.' + optionName;
  return LangStringFmt(S_TITLE_SET_OPTION, optionName,
                       NamesSecretOption() ? SecretValueMask : FUserOptions.Value());
}

TTaskExecuteResult TSetOptionTask::DoExecute() {
  try {
    // Not const: an empty task name is replaced below by the script-row label, and that label is
    // used only in the log message.
    QString taskName = FUserOptions.Task().trimmed();
    const QString optionName = FUserOptions.Option().trimmed();
    bool taskFound = false;
    TCustomInheritingOption* option = FindOption(taskName, optionName, taskFound);
    // A missing task is reported before a missing option. Without a backup set this message
    // carries the given task name, which may be empty.
    if (!taskFound)
      throw Exception(LangStringFmt(S_TASK_NOT_FOUND, taskName));
    if (option == nullptr)
      throw Exception(LangStringFmt(S_OPTION_NOT_FOUND, optionName));
    if (taskName.isEmpty())
      taskName = LoadString(S_SCRIPT_ROW);
    QString value = FUserOptions.Value();
    // A failed expansion throws before anything is set, so the option keeps its old value.
    if (FUserOptions.ExpandValue()) {
      QString expanded;
      QString error;
      if (!ExpandVariables(value, MessageTextVariableSets, expanded, error))
        throw Exception(LangStringFmt(S_EXPAND_VARIABLES_FAILED, error));
      value = expanded;
    }
    // The option parses the text itself. The ValueAsText logged below is the option's own text
    // form, which can differ from the text given.
    option->SetValueAsText(value);
    // Secrecy is judged on the found option, and both the given text and the result are masked.
    const bool secret = IsSecretOption(*option);
    LogEvent(ltInfo, lpDebug,
             LangStringFmt(S_OPTION_SET, taskName + u'.' + optionName,
                           secret ? SecretValueMask : value,
                           secret ? SecretValueMask : option->ValueAsText()),
             liTaskOutput);
    return resSuccess;
  } catch (const Exception& e) {
    // The message gets the task's short title as a prefix.
    LogEvent(ltError, lpHigh, ShortTitle() + QStringLiteral(". ") + e.Message(), liTaskOutput);
    return resError;
  }
}
