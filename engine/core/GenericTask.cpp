/*
 * Carries what every task has in common: the four basic options, copying and saving them, and the
 * run of one task. Execute wraps the subclass's DoExecute: it logs the start and indents, records
 * times in the task shared section, reports progress, runs CheckBeforeExecute and then DoExecute
 * through RunGuarded, and turns any exception into an error line and resError. Pause, Resume and
 * Terminate signal the shared section and then wait for the matching confirmation (ConfirmPause,
 * ConfirmResume, ConfirmTerminateTask). Conversions between task types and their ids and a few
 * time helpers sit beside them.
 */
#include "engine/core/GenericTask.h"

#include "engine/core/FrontEnd.h"
#include "engine/core/Trace.h"
#include "engine/variables/UserVariables.h"
#include "engine/variables/Variables.h"
#include "foundation/KestUtilsText.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/OptionTable.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/IniFile.h"

#include <atomic>
#include <cmath>
#include <exception>

namespace {

// Task ids: one counter for the process, incremented before use.
std::atomic<int16_t> LastTaskID{0};

// 24 × 3600 × 1000 milliseconds.
constexpr int64_t KMSecPerDay = 86400000;
// Days from 0001-01-01 to 1899-12-30, the zero of TDateTime.
constexpr int64_t KDateDelta = 693594;

// The text of an exception that left a task's work.
QString ExceptionText(const std::exception_ptr& _error, const QString& _title) {
  // Rethrows the exception to tell the kinds apart. The engine's Exception gives its message, and
  // a standard exception gives its what() text. An empty what() text, or any other thrown value,
  // falls through to the generic message naming _title.
  try {
    std::rethrow_exception(_error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    QString text = QString::fromLocal8Bit(e.what());
    if (!text.isEmpty())
      return text;
  } catch (...) {
  }
  return LangStringFmt(S_TASK_UNEXPECTED_ERROR, _title);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Task types

TTaskType TaskTypeFromID(const QString& _id) {
  // Linear search that ignores case; an id not in the table gives btaUnknown rather than failing.
  for (const TTaskTypeRec& rec : TaskTypeIDs)
    if (_id.compare(QLatin1String(rec.ID), Qt::CaseInsensitive) == 0)
      return rec.TaskType;
  return btaUnknown;
}

// The reverse lookup; a type missing from the table gives an empty id.
QString TaskTypeToID(TTaskType _type) {
  for (const TTaskTypeRec& rec : TaskTypeIDs)
    if (rec.TaskType == _type)
      return QString::fromLatin1(rec.ID);
  return {};
}

// ---------------------------------------------------------------------------------------------
// TGenericTaskOptions

TGenericTaskOptions::TGenericTaskOptions(TGenericTaskOptions* /*_parentOptions*/,
                                         TOptionStoreNotifyEvent _valueModified)
    : FOptionStore(std::make_unique<TOptionStore>()) {
  FOptionStore->InstallValueModifiedHandler(std::move(_valueModified));
  using C = TGenericTaskOptions;
  using Def = TOptionDef<C>;
  // Static, so one table set serves every instance of the class.
  static TOptionTables<C> tables;
  // The basic group: enabled by default, with an empty name and result variable, and no
  // termination on failure unless a task type calls MakeTerminateOnFailureDefault.
  CreateOptionTable<C>(
      *FOptionStore, *this, nullptr, false, tables.Get([]() -> std::vector<TOptionGroupDef<C>> {
        return {{"BasicTaskOptions",
                 S_GROUP_TASK,
                 40,
                 true,
                 true,
                 {
                     Def(&C::FEnabled, "Enabled", S_OPT_ENABLED, S_OPT_ENABLED_HELP, true),
                     Def(&C::FName, "TaskName", S_OPT_TASK_NAME, S_OPT_TASK_NAME_HELP, QString()),
                     Def(&C::FResultVariable, "ResultVar", S_OPT_RESULT_VAR, S_OPT_RESULT_VAR_HELP,
                         QString()),
                     Def(&C::FTerminateOnFailure, "TerminateOnFailure", S_OPT_TERMINATE_ON_FAILURE,
                         S_OPT_TERMINATE_ON_FAILURE_HELP, false),
                 }}};
      }));
}

TGenericTaskOptions::~TGenericTaskOptions() = default;

// Changes the default and not only the value, so a later ResetToDefaults keeps terminating on
// failure.
void TGenericTaskOptions::MakeTerminateOnFailureDefault() {
  FTerminateOnFailure->SetDefaultValue(true);
  // Quietly: a new task is not a change of its script.
  FTerminateOnFailure->ResetValueToDefault();
}

// Options are matched by name, so a source of another task type only passes on the options both
// have. Each target first takes the source's inherit flag; only an option that then does not
// inherit also takes the source's own value. The value is copied only within one family (string,
// integer, boolean, set); on a family mismatch the target keeps its value.
void TGenericTaskOptions::Assign(const TGenericTaskOptions& _source) {
  for (int i = 0; i < FOptionStore->OptionCount(); ++i) {
    TCustomInheritingOption* option = FOptionStore->GetItem(i);
    const TCustomInheritingOption* from = _source.FOptionStore->FindByName(option->Name());
    if (from == nullptr)
      continue;
    option->SetInheritValue(from->InheritValue());
    if (option->InheritValue())
      continue;
    // Colour, size and age options belong to the integer and string families.
    if (auto* text = dynamic_cast<TCustomInheritingStringOption*>(option)) {
      if (const auto* source = dynamic_cast<const TCustomInheritingStringOption*>(from))
        text->SetValue(source->OwnValue());
    } else if (auto* number = dynamic_cast<TCustomInheritingIntegerOption*>(option)) {
      if (const auto* source = dynamic_cast<const TCustomInheritingIntegerOption*>(from))
        number->SetValue(source->OwnValue());
    } else if (auto* flag = dynamic_cast<TCustomInheritingBooleanOption*>(option)) {
      if (const auto* source = dynamic_cast<const TCustomInheritingBooleanOption*>(from))
        flag->SetValue(source->OwnValue());
    } else if (auto* set = dynamic_cast<TCustomInheritingSetOption*>(option)) {
      if (const auto* source = dynamic_cast<const TCustomInheritingSetOption*>(from))
        set->SetValue(source->OwnValue());
    }
  }
}

void TGenericTaskOptions::ResetToDefaults() {
  FOptionStore->LoadDefaultValues();
}

void TGenericTaskOptions::SaveToFile(TMemIniFile& _ini, const QString& _section) {
  FOptionStore->SaveToFile(_ini, _section);
}

void TGenericTaskOptions::LoadFromFile(TMemIniFile& _ini, const QString& _section) {
  FOptionStore->LoadFromFile(_ini, _section);
}

bool TGenericTaskOptions::EnumOptions(const TEnumOptionsCallback& _callback) {
  return FOptionStore->EnumOptions(_callback);
}

bool TGenericTaskOptions::Enabled() const {
  return FEnabled->Value();
}

void TGenericTaskOptions::SetEnabled(bool _value) {
  FEnabled->SetValue(_value);
}

QString TGenericTaskOptions::Name() const {
  return FName->Value();
}

void TGenericTaskOptions::SetName(const QString& _value) {
  FName->SetValue(_value);
}

QString TGenericTaskOptions::ResultVariable() const {
  return FResultVariable->Value();
}

void TGenericTaskOptions::SetResultVariable(const QString& _value) {
  FResultVariable->SetValue(_value);
}

bool TGenericTaskOptions::TerminateOnFailure() const {
  return FTerminateOnFailure->Value();
}

void TGenericTaskOptions::SetTerminateOnFailure(bool _value) {
  FTerminateOnFailure->SetValue(_value);
}

// ---------------------------------------------------------------------------------------------
// TGenericTask

TGenericTask::TGenericTask(TLogDispatcher* _logDispatcher, int32_t _logTerminatedAs)
    : FLogDispatcher(_logDispatcher),
      FTerminatedLogEventType(TerminatedLogEventTypeOf(_logTerminatedAs)),
      FID(static_cast<int16_t>(LastTaskID.fetch_add(1, std::memory_order_relaxed) + 1)) {}

TGenericTask::~TGenericTask() {
  TaskSharedSection().ForgetTask(this);
}

QString TGenericTask::Name() const {
  return UserOptions().Name();
}

void TGenericTask::SetName(const QString& _value) {
  UserOptions().SetName(_value);
}

bool TGenericTask::Enabled() const {
  return UserOptions().Enabled();
}

bool TGenericTask::TerminateOnFailure() const {
  return UserOptions().TerminateOnFailure();
}

// The elapsed time of the task the shared section counts as current, with fractions and with a
// zero shown rather than left empty.
QString TGenericTask::ElapsedTimeAsText() const {
  return MSecToElapsedText(true, false, TaskSharedSection().CurrentTaskElapsedTimeMS());
}

bool TGenericTask::Terminated() const {
  return TaskSharedSection().Terminated();
}

// Copies the options and the kept script lines, but not the run state (FResult, FResultString).
void TGenericTask::Assign(const TGenericTask& _source) {
  UserOptions().Assign(_source.UserOptions());
  FKeptLines = _source.FKeptLines;
}

// The title folded to one line of at most cShortTitleMaxChars; the start, finish, failure and
// progress texts all use it.
QString TGenericTask::ShortTitle() const {
  return OneLineText(Title(), cShortTitleMaxChars, true);
}

// A result variable of only spaces adds nothing; otherwise the assignment text gets the name as
// typed, untrimmed.
QString TGenericTask::GetTitleEx() const {
  QString title = Title();
  const QString variable = UserOptions().ResultVariable();
  if (!variable.trimmed().isEmpty())
    title += LangStringFmt(S_TITLE_ASSIGN_RESULT, variable);
  return title;
}

void TGenericTask::LogStarted() {
  LogEvent(ltInfo, lpNormal, LangStringFmt(S_TASK_STARTED, ShortTitle()), liProgramFlow);
}

void TGenericTask::LogFinished() {
  // A failed task is an error of the run: its line counts as one, so the run's error level
  // cannot read as a success.
  if (FResult == resError)
    LogEvent(ltError, lpNormal, LangStringFmt(S_TASK_FAILED, ShortTitle(), ElapsedTimeAsText()),
             liProgramFlow);
  else
    LogEvent(ltInfo, lpNormal,
             LangStringFmt(S_TASK_FINISHED_TIME, ShortTitle(), ElapsedTimeAsText()), liProgramFlow);
}

// When the shared section reports the whole run terminated, the line names the run; otherwise only
// this task. The event type comes from _logTerminatedAs at construction.
void TGenericTask::LogTerminatedByUser() {
  const uint32_t text = Terminated() ? S_USER_TERMINATED_BACKUP : S_USER_TERMINATED_TASK;
  LogEvent(FTerminatedLogEventType, lpHigh, LoadString(text), liUserAction);
}

TTaskExecuteResult TGenericTask::Execute() {
  TTaskSharedSection& shared = TaskSharedSection();
  const bool logsStartAndFinish = LogsStartAndFinish();
  // Records whether the indent was raised, so the finish step lowers it only then, even when
  // LogStarted threw.
  bool indented = false;
  TTaskExecuteResult result = resError;
  try {
    qCDebug(lcRun) << "task" << FID << ShortTitle() << "starts";
    if (logsStartAndFinish) {
      LogStarted();
      LogIncreaseIndent();
      indented = true;
    }
    shared.SetTaskStartedTime();
    SetProgress(LangStringFmt(S_TASK_RUNNING, ShortTitle()), QString(), TaskProgressIndeterminate,
                QString(), QString());
    // When CheckBeforeExecute fails, the work is skipped and the result is resError; the result
    // variable is not touched, because only RunGuarded assigns it.
    result = CheckBeforeExecute(true) ? RunGuarded() : resError;
  } catch (...) {
    // Catches failures in logging the start, in the timing or in the check; the work itself has
    // its own catch in RunGuarded.
    const std::exception_ptr error = std::current_exception();
    Guarded([&] { LogEvent(ltError, lpNormal, ExceptionText(error, ShortTitle()), liTaskOutput); });
    result = resError;
  }
  // Stored before the finish line, because LogFinished reads FResult to choose between the failure
  // text and the finished text.
  FResult = result;
  qCDebug(lcRun) << "task" << FID << "ends with result" << int(result);
  shared.SetTaskEndedTime();
  // Each closing step runs inside Guarded, so a failing step still lets the next one run and
  // Execute always returns result.
  if (logsStartAndFinish)
    Guarded([&] {
      if (indented)
        LogDecreaseIndent();
      LogFinished();
    });
  Guarded([&] {
    const QString finished = LangStringFmt(S_TASK_FINISHED, ShortTitle());
    // Only the first simple and first detailed texts change to the finished message; the second
    // texts and the progress value are kept.
    SetProgress(finished, TaskProgressKeepText, TaskProgressKeep, finished, TaskProgressKeepText);
  });
  // No request may stay unanswered once the task's work is over: a late pause is held here,
  // and from now on nothing is accepted until the next task offers it.
  if (shared.CloseRequests() == twrTerminated)
    ConfirmTerminateTask();
  // When CloseRequests answers twrTerminated, a terminate is still waiting. Confirming it here
  // gives the thread waiting in Terminate its answer, since no work is left to confirm it.
  return result;
}

// The result variable is assigned only when DoExecute returns. A throw logs the error under the
// task's short title and gives resError, leaving the variable unchanged.
TTaskExecuteResult TGenericTask::RunGuarded() {
  try {
    const TTaskExecuteResult result = DoExecute();
    AssignResultVariable(result);
    return result;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    Guarded([&] { LogEvent(ltError, lpNormal, ExceptionText(error, ShortTitle()), liTaskOutput); });
    return resError;
  }
}

// A result string set by the task is stored as is; otherwise resSuccess gives "Yes" and every
// other result gives "No". Example: a task ending in resError without a result string sets the
// variable to "No".
void TGenericTask::AssignResultVariable(TTaskExecuteResult _result) {
  const QString variable = UserOptions().ResultVariable().trimmed();
  if (variable.isEmpty())
    return;
  QString value = FResultString;
  if (value.isEmpty())
    value = _result == resSuccess ? QStringLiteral("Yes") : QStringLiteral("No");
  UserVariableList().SetValue(variable, value);
}

// Swallows every exception. The error is logged with an empty title for the generic text, and if
// logging itself throws, the error goes unreported. This keeps the closing steps of Execute and
// the control methods from being cut short.
void TGenericTask::Guarded(const std::function<void()>& _step) {
  try {
    _step();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      LogEvent(ltError, lpNormal, ExceptionText(error, QString()), liTaskOutput);
    } catch (...) {
      // Nothing is left to report through.
    }
  }
}

// A stopped run gives false with an empty reason; only a disabled task gets a reason to report.
bool TGenericTask::CanExecute(bool _backupTerminatedByUser, bool _backupTerminatedByTask,
                              QString& _failureReason) {
  _failureReason.clear();
  if (_backupTerminatedByUser || _backupTerminatedByTask)
    return false;
  if (!Enabled()) {
    _failureReason = LangStringFmt(S_TASK_SKIPPED_DISABLED, ShortTitle());
    return false;
  }
  return true;
}

// True only when the shared section accepted the pause and the confirmation then arrived. The log
// line is passed as a callback for the shared section to run.
bool TGenericTask::Pause() {
  TTaskSharedSection& shared = TaskSharedSection();
  const bool accepted = shared.SignalPause(
      this, [this] { LogEvent(ltInfo, lpNormal, LoadString(S_USER_PAUSED_TASK), liUserAction); });
  return accepted && shared.WaitForPauseConfirmation();
}

// DoResume runs only for an accepted resume, between the signal and the wait for confirmation.
bool TGenericTask::Resume() {
  TTaskSharedSection& shared = TaskSharedSection();
  const bool accepted = shared.SignalResume(
      this, [this] { LogEvent(ltInfo, lpNormal, LoadString(S_USER_RESUMED_TASK), liUserAction); });
  if (!accepted)
    return false;
  Guarded([this] { DoResume(); });
  return shared.WaitForResumeConfirmation();
}

// When the shared section refuses the terminate, no dialog is cancelled and DoTerminate is not
// called.
bool TGenericTask::Terminate() {
  TTaskSharedSection& shared = TaskSharedSection();
  if (!shared.SignalTerminateTask(this, [this] { LogTerminatedByUser(); }))
    return false;
  // A task that waits for the user's answer (a message box, an interactive variable) offers the
  // stop meanwhile: it no longer waits once stopped.
  Guarded([] { FrontEnd().CancelDialogs(); });
  Guarded([this] { DoTerminate(); });
  return shared.WaitForTerminateTaskConfirmation();
}

// "Type" is written as the enumeration's number ahead of the options; LoadFromFile does not read
// it back.
void TGenericTask::SaveToFile(TMemIniFile& _ini, const QString& _section) {
  _ini.WriteInteger(_section, QStringLiteral("Type"), static_cast<int>(GetTaskType()));
  UserOptions().SaveToFile(_ini, _section);
}

void TGenericTask::LoadFromFile(TMemIniFile& _ini, const QString& _section) {
  UserOptions().LoadFromFile(_ini, _section);
}

void TGenericTask::TakeKeptLines(const TMemIniFile& _ini, const QString& _section) {
  // "Type" is the writer's (SaveToFile), whoever read it: never a key to keep.
  static_cast<void>(_ini.ValueExists(_section, QStringLiteral("Type")));
  FKeptLines = _ini.KeptLines(_section);
}

void TGenericTask::WriteKeptLines(TMemIniFile& _ini, const QString& _section) const {
  _ini.WriteKeptLines(_section, FKeptLines);
}

void TGenericTask::SetProgress(const QString& _simpleText1, const QString& _simpleText2,
                               int16_t _progress, const QString& _detailedText1,
                               const QString& _detailedText2) {
  TaskSharedSection().SetCurrentTaskProgress(_simpleText1, _simpleText2, _progress, _detailedText1,
                                             _detailedText2);
}

// Without a dispatcher every log call does nothing; each event carries this task's FID.
void TGenericTask::LogEvent(TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                            TLogEventInvoker _invoker) {
  if (FLogDispatcher != nullptr)
    FLogDispatcher->LogEvent(_type, _priority, _text, _invoker, FID);
}

void TGenericTask::LogEventEx(TLogEventType _type, TLogEventPriority _priority,
                              const QString& _text, const QString& _source, const QString& _dest,
                              TLogEventOperation _operation, uint32_t _errorCode,
                              TLogEventInvoker _invoker) {
  if (FLogDispatcher != nullptr)
    FLogDispatcher->LogEventEx(_type, _priority, _text, _source, _dest, _operation, _errorCode, FID,
                               _invoker);
}

void TGenericTask::LogError(const QString& _text) {
  LogEvent(ltError, lpHigh, _text, liTaskOutput);
}

void TGenericTask::LogIncreaseIndent() {
  if (FLogDispatcher != nullptr)
    FLogDispatcher->IncreaseIndent();
}

void TGenericTask::LogDecreaseIndent() {
  if (FLogDispatcher != nullptr)
    FLogDispatcher->DecreaseIndent();
}

void TGenericTask::EnableUiButtons(bool _pauseEnabled, bool _terminateEnabled) {
  TaskSharedSection().EnableUiButtons(_pauseEnabled, _terminateEnabled);
}

void TGenericTask::ConfirmPause() {
  TaskSharedSection().ConfirmPause();
}

void TGenericTask::ConfirmResume() {
  TaskSharedSection().ConfirmResume();
}

void TGenericTask::ConfirmTerminateTask() {
  TaskSharedSection().ConfirmTerminateTask();
}

TTaskWaitResult TGenericTask::WaitForResumeOrTerminate() {
  return TaskSharedSection().WaitForResumeOrTerminate();
}

TTaskWaitResult TGenericTask::CheckPauseOrTerminate(int32_t _timeoutMs) {
  return TaskSharedSection().CheckPauseOrTerminate(_timeoutMs);
}

// Waits in 100 ms steps so that pause and terminate are still noticed. With _seconds 0 the step
// count is 4294967295 and the percent is -1. Example: 3 seconds give 30 steps, and after step 15
// the callback gets 15 × 100 / 30 = 50. The callback runs only after a step that timed out. It may
// set stop to end early with its own return value, and its last return is the result. Without a
// callback, a full wait gives TASK_WAIT_TIMED_OUT.
int32_t TGenericTask::WaitSeconds(uint32_t _seconds, const TWaitCallback& _callback, void* _data) {
  constexpr uint64_t KStepMs = 100;
  const uint64_t steps = _seconds > 0 ? uint64_t{_seconds} * 1000 / KStepMs : 4294967295ULL;
  int32_t result = TASK_WAIT_TIMED_OUT;
  for (uint64_t i = 1; i <= steps; ++i) {
    // A step that held a pause ends as a time-out and so counts, and calls back, as one step.
    const TTaskWaitResult wait = CheckPauseOrTerminate(static_cast<int32_t>(KStepMs));
    if (wait == twrTerminated)
      return TASK_WAIT_TERMINATED;
    if (wait == twrTimeout && _callback) {
      const int32_t percent = _seconds == 0 ? -1 : static_cast<int32_t>(i * 100 / steps);
      bool stop = false;
      result = _callback(percent, _data, stop);
      if (stop)
        return result;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Unit routines

TLogEventType TerminatedLogEventTypeOf(int32_t _logTerminatedAs) {
  // 0 logs a stop as information, 1 as a warning, and any other value as an error.
  switch (_logTerminatedAs) {
  case 0:
    return ltInfo;
  case 1:
    return ltWarning;
  default:
    return ltError;
  }
}

int64_t DateTimeToMSec(TDateTime _dateTime) {
  const double days = std::trunc(_dateTime);
  const auto timeMs =
      static_cast<int64_t>(std::llround(std::fabs(_dateTime - days) * double(KMSecPerDay)));
  return (static_cast<int64_t>(days) + KDateDelta) * KMSecPerDay + timeMs;
}

int64_t NowMSec() {
  return DateTimeToMSec(Now());
}

QString MSecToElapsedText(bool _showFraction, bool _emptyForZero, int64_t _msec) {
  static const TMSecToStringLang KWords{QStringLiteral("d"), QStringLiteral("h"),
                                        QStringLiteral("m"), QStringLiteral("s")};
  return MSecToString(_showFraction, _emptyForZero, KWords, _msec);
}

// Returns SecretValueMask instead of _value when ContainsVariable finds a user-input reference
// with "password" in _text.
QString HidePasswordValue(const QString& _text, const QString& _value) {
  return ContainsVariable(_text, vaUserInput, QStringLiteral("password")) ? SecretValueMask
                                                                          : _value;
}
