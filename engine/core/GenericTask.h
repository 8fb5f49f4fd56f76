#pragma once

// The base of every task of a script: the task-type numbering of script files and command
// lines, the options every task has, and the execution template that every task run goes through
// (start and finish lines, progress texts, exception handling, result variable, pause and
// terminate handshakes with the controlling thread).

#include "engine/core/TaskSharedSection.h"
#include "engine/core/TaskTypeIds.h"
#include "foundation/KestOptionStore.h"
#include "foundation/LogEvent.h"
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/IniFile.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TLogDispatcher;
class TMemIniFile;

// The type whose id equals _id ignoring case; btaUnknown when none does.
TTaskType TaskTypeFromID(const QString& _id);
// The id of the type; empty when it has none.
QString TaskTypeToID(TTaskType _type);

enum TTaskExecuteResult : uint8_t { resUndefined, resSuccess, resError, resTerminatedByUser };

// Results of the waiting operations. A wait callback may return codes of its own.
inline constexpr int32_t TASK_WAIT_CONTINUE = 777777;
inline constexpr int32_t TASK_WAIT_TERMINATED = 777778;
inline constexpr int32_t TASK_WAIT_TIMED_OUT = 777779;
inline constexpr int32_t TASK_WAIT_CONDITION_MET = 777780;

// The longest title a log line or the progress window shows (ShortTitle).
inline constexpr qsizetype cShortTitleMaxChars = 256;

// Called once per elapsed wait step with the percentage of the wait done (-1 for a wait without
// an end). Setting _stop ends the wait with the returned code.
using TWaitCallback = std::function<int32_t(int32_t _percent, void* _data, bool& _stop)>;

// ---------------------------------------------------------------------------------------------
// The options every task has, in their own store. Subclasses add theirs to the same store; they
// land in the "BasicTaskOptions" group until a subclass opens a group of its own.
class TGenericTaskOptions {
public:
  // _parentOptions (the script options) is not used here; subclasses link their inheriting
  // options to it. _valueModified, when set, hears of every change of an option in the store.
  TGenericTaskOptions(TGenericTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);
  virtual ~TGenericTaskOptions();
  TGenericTaskOptions(const TGenericTaskOptions&) = delete;
  TGenericTaskOptions& operator=(const TGenericTaskOptions&) = delete;

  TOptionStore& OptionStore() { return *FOptionStore; }
  const TOptionStore& OptionStore() const { return *FOptionStore; }

  // Copies, option by option in store order, the inherit state and (when not inheriting) the
  // value of the source's option of the same name; options the source lacks are left as they
  // are.
  virtual void Assign(const TGenericTaskOptions& _source);
  void ResetToDefaults();
  void SaveToFile(TMemIniFile& _ini, const QString& _section);
  void LoadFromFile(TMemIniFile& _ini, const QString& _section);
  // True when the store has at least one option.
  bool EnumOptions(const TEnumOptionsCallback& _callback);

  bool Enabled() const;
  void SetEnabled(bool _value);
  QString Name() const;
  void SetName(const QString& _value);
  QString ResultVariable() const;
  void SetResultVariable(const QString& _value);
  bool TerminateOnFailure() const;
  void SetTerminateOnFailure(bool _value);

protected:
  // For task types that stop the script when they fail unless told otherwise: "terminate on
  // failure" defaults to true, so a file without the key reads as true and true is not stored.
  void MakeTerminateOnFailureDefault();

  std::unique_ptr<TOptionStore> FOptionStore;
  TOptionRef<TBooleanOption> FEnabled;
  TOptionRef<TStringOption> FName;
  TOptionRef<TStringOption> FResultVariable;
  TOptionRef<TBooleanOption> FTerminateOnFailure;
};

// ---------------------------------------------------------------------------------------------
// A task of a script. Execute, CanExecute and the waiting operations run on the runner thread;
// Pause, Resume and Terminate on the controlling thread. The two meet only through the task
// shared section and the log dispatcher.
class TGenericTask {
public:
  // _logDispatcher is not owned. _logTerminatedAs is the ordinal of the script's "log
  // terminated as" choice: 0 info, 1 warning, anything else error.
  TGenericTask(TLogDispatcher* _logDispatcher, int32_t _logTerminatedAs);
  virtual ~TGenericTask();
  TGenericTask(const TGenericTask&) = delete;
  TGenericTask& operator=(const TGenericTask&) = delete;

  QString Title() const { return DoGetTitle(); }
  // The title as the log's lines and the progress window name the task: on one line, and a
  // title longer than cShortTitleMaxChars (a message text of a megabyte) keeps its beginning and
  // its end around an ellipsis, so each line stays readable.
  QString ShortTitle() const;
  QString TitleEx() const { return GetTitleEx(); }
  QString Name() const;
  void SetName(const QString& _value);
  bool Enabled() const;
  TTaskType TaskType() const { return GetTaskType(); }
  // Run-time identifier from a process-wide counter; the first task gets 1. Never stored.
  int16_t ID() const { return FID; }
  // The current task's running time, for log lines.
  QString ElapsedTimeAsText() const;
  bool Terminated() const;
  bool BackupTerminated() const { return Terminated(); }
  TLogDispatcher* LogDispatcher() const { return FLogDispatcher; }
  bool TerminateOnFailure() const;
  TGenericTaskOptions& UserOptions() { return GetUserOptions(); }
  const TGenericTaskOptions& UserOptions() const {
    return const_cast<TGenericTask*>(this)->GetUserOptions();
  }
  bool RequiresElevation() const { return GetRequiresElevation(); }
  // Result of the last Execute; resUndefined before the first.
  TTaskExecuteResult Result() const { return FResult; }
  TLogEventType TerminatedLogEventType() const { return FTerminatedLogEventType; }

  // Copies the options of _source and the lines its section kept (duplicating tasks, moving
  // copy sources).
  void Assign(const TGenericTask& _source);

  // The execution template. Never raises: an exception of the task's work becomes one error
  // line and resError. It ends by withdrawing the commands: a pause accepted after the task's
  // last wait is held there, a terminate is confirmed. A terminated task leaves
  // TaskSharedSection().Terminated() set, whatever its result, until the next reset.
  virtual TTaskExecuteResult Execute();
  // False with an empty reason when the run was terminated; false with the skip text when the
  // task is disabled.
  virtual bool CanExecute(bool _backupTerminatedByUser, bool _backupTerminatedByTask,
                          QString& _failureReason);

  // Controlling thread. Each is accepted only while the run is active, this task is the
  // current one and it offers the command (resume: while a confirmed pause holds it); a refused
  // request returns false at once, without a log line. An accepted one is logged and returns
  // once the runner thread confirmed it (true) or the run ended (false).
  bool Pause();
  bool Resume();
  bool Terminate();

  // Persists the type ordinal as "Type" and then the options.
  virtual void SaveToFile(TMemIniFile& _ini, const QString& _section);
  // Loads the options; the caller has read "Type" already.
  virtual void LoadFromFile(TMemIniFile& _ini, const QString& _section);
  // Keeps what the task's section holds besides what the task read (remarks, keys it does not
  // know), once the section is read; and puts it back into the section once it is written, so it
  // travels with the task wherever the task goes.
  void TakeKeptLines(const TMemIniFile& _ini, const QString& _section);
  void WriteKeptLines(TMemIniFile& _ini, const QString& _section) const;

  // --- Runner thread: operations for the task's own work. ---
  // The shared progress, with its sentinels: TaskProgressKeepText keeps a text, an empty
  // detailed text copies its simple text, TaskProgressKeep keeps the value,
  // TaskProgressIndeterminate marks a progress without a percentage.
  void SetProgress(const QString& _simpleText1, const QString& _simpleText2, int16_t _progress,
                   const QString& _detailedText1, const QString& _detailedText2);
  void LogEvent(TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                TLogEventInvoker _invoker);
  void LogEventEx(TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                  const QString& _source, const QString& _dest, TLogEventOperation _operation,
                  uint32_t _errorCode, TLogEventInvoker _invoker);
  // An error line of the task's output (high priority).
  void LogError(const QString& _text);
  void LogIncreaseIndent();
  void LogDecreaseIndent();
  // Offers the pause and terminate commands; every task starts with both off and turns on only
  // what it can honour in its normal work.
  void EnableUiButtons(bool _pauseEnabled, bool _terminateEnabled);
  void ConfirmPause();
  void ConfirmResume();
  void ConfirmTerminateTask();
  TTaskWaitResult WaitForResumeOrTerminate();
  // Waits up to _timeoutMs for a pause or terminate request. A pause is confirmed and held
  // until resume (then twrTimeout, so the caller goes on as after a plain time-out) or
  // terminate (twrTerminated).
  TTaskWaitResult CheckPauseOrTerminate(int32_t _timeoutMs);
  // Waits in steps of 100 ms (0 seconds: until terminated or stopped by the callback). Time
  // spent paused is not counted; the step that held a pause still counts as one step and gets
  // its callback. TASK_WAIT_TERMINATED when terminated, else the last callback result, else
  // TASK_WAIT_TIMED_OUT.
  int32_t WaitSeconds(uint32_t _seconds, const TWaitCallback& _callback, void* _data);

protected:
  virtual QString DoGetTitle() const = 0;
  // The title, followed by ", assign result to ..." when a result variable is named.
  virtual QString GetTitleEx() const;
  virtual TTaskType GetTaskType() const = 0;
  virtual void LogFinished();
  virtual void LogStarted();
  virtual bool LogsStartAndFinish() const { return true; }
  virtual TTaskExecuteResult DoExecute() = 0;
  virtual TGenericTaskOptions& GetUserOptions() = 0;
  virtual bool GetRequiresElevation() const { return false; }
  virtual void LogTerminatedByUser();
  // Checked before DoExecute; a false result makes the run resError (the check logs why).
  virtual bool CheckBeforeExecute(bool /*_flag*/) { return true; }
  // Controlling thread, after a resume or terminate request was accepted.
  virtual void DoResume() {}
  virtual void DoTerminate() {}

  // A result text the task may set during its run; the result variable takes it in place of
  // "Yes"/"No".
  QString FResultString;
  // An error text available to subclasses.
  QString FErrorMessage;

private:
  // DoExecute and the result variable; every exception becomes an error line and resError.
  TTaskExecuteResult RunGuarded();
  void AssignResultVariable(TTaskExecuteResult _result);
  // Runs a bookkeeping step of the template; an exception becomes an error line.
  void Guarded(const std::function<void()>& _step);

  TLogDispatcher* FLogDispatcher;
  TMemIniFile::TKeptLines FKeptLines;
  TTaskExecuteResult FResult = resUndefined;
  TLogEventType FTerminatedLogEventType;
  int16_t FID;
};

// The event type of "terminated by user" lines for the ordinal of the script's choice.
TLogEventType TerminatedLogEventTypeOf(int32_t _logTerminatedAs);

// Milliseconds since 0001-01-01 00:00 of the date-time (local time).
int64_t DateTimeToMSec(TDateTime _dateTime);
int64_t NowMSec();
// A duration with the unit words "d", "h", "m" and "s".
QString MSecToElapsedText(bool _showFraction, bool _emptyForZero, int64_t _msec);
// "*****" when _text holds a UserInput reference with the "password" parameter, else _value.
QString HidePasswordValue(const QString& _text, const QString& _value);
