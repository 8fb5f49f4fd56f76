/*
 * Starts or stops a program or a service as one task, with an optional wait limited by a timeout.
 * The options class declares its options through a static table and reads them through typed
 * accessors. DoExecute runs RunAction, which first expands variables in the name into
 * FResolvedProcessName, then takes one of four paths and checks the program's exit code. Before
 * waiting, a path stores its progress text in FWaitCallbackProgressText, which ShowWaitProgress
 * shows at each wait step. The service paths keep the manager filled by StartServiceByName or
 * StopServiceByName in FServiceManager until they have logged the result.
 */
#include "engine/tasks/ProcessTask.h"

#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/OptionTable.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "platform/KestServiceUtils.h"
#include "platform/KestUtilsProcess.h"

#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

// Outcomes of one step of a process wait, in the numbers of the classic handle wait.
constexpr int32_t WaitObjectSignalled = 0;
// StartProcess's wait callback returns these three, and its switch on the wait's result tells them
// apart.
constexpr int32_t WaitObjectTimeout = 258;
constexpr int32_t WaitObjectFailed = -1;

// A service wait that ran out while the service was still on its way.
constexpr int32_t ServiceWaitTimedOut = 8;

} // namespace

// ---------------------------------------------------------------------------------------------
// Options

TProcessTaskOptions::TProcessTaskOptions(TGenericTaskOptions* _parentOptions,
                                         TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  using C = TProcessTaskOptions;
  using Def = TOptionDef<C>;
  // Static, so one table object serves every instance; each Def binds an option name to a member
  // pointer and its default. ExitCodeSucc goes down to -1, which RunAction treats as no exit-code
  // check.
  static TOptionTables<C> tables;
  CreateOptionTable<C>(
      *FOptionStore, *this, nullptr, false, tables.Get([]() -> std::vector<TOptionGroupDef<C>> {
        return {
            {"Process",
             S_GROUP_PROCESS,
             48,
             false,
             true,
             {
                 Def(&C::FAction, "Action", S_OPT_PROC_ACTION, 0, int32_t{ptaStart})
                     .WithValues({ValueText(ptaStart, "Start", S_OPT_PROC_ACTION_START),
                                  ValueText(ptaStop, "Stop", S_OPT_PROC_ACTION_STOP)})
                     .WithFlags({flValueStringsOnly}),
                 Def(&C::FProcessType, "ProcType", S_OPT_PROC_TYPE, 0, int32_t{bptProcess})
                     .WithValues({ValueText(bptProcess, "exe", S_OPT_PROC_TYPE_EXE),
                                  ValueText(bptService, "svc", S_OPT_PROC_TYPE_SVC)})
                     .WithFlags({flValueStringsOnly}),
                 Def(&C::FProcessName, "ProcName", S_OPT_PROC_NAME, S_OPT_PROC_NAME_HELP, QString())
                     .WithFlags({flShowEditButton, flValueRequired}),
             }},
            {"Process2",
             S_GROUP_PROCESS_ADVANCED,
             47,
             true,
             true,
             {
                 Def(&C::FWindowState, "Window", S_OPT_PROC_WINDOW, S_OPT_PROC_WINDOW_HELP,
                     int32_t{wstNormal})
                     .WithValues({ValueText(wstNormal, "normal", S_OPT_PROC_WINDOW_NORMAL),
                                  ValueText(wstMinimized, "minimized", S_OPT_PROC_WINDOW_MINIMIZED),
                                  ValueText(wstHidden, "hidden", S_OPT_PROC_WINDOW_HIDDEN)})
                     .WithFlags({flValueStringsOnly}),
                 Def(&C::FWait, "Wait", S_OPT_PROC_WAIT, S_OPT_PROC_WAIT_HELP, true),
                 Def(&C::FWaitTimeout, "Timeout", S_OPT_PROC_TIMEOUT, S_OPT_PROC_TIMEOUT_HELP, 0)
                     .WithRange(0, INT32_MAX),
                 Def(&C::FExitCodeSuccess, "ExitCodeSucc", S_OPT_EXIT_CODE_SUCC,
                     S_OPT_EXIT_CODE_SUCC_HELP, 0)
                     .WithRange(-1, 2147483646),
             }}};
      }));
  FOptionStore->SortByName();
}

TProcessAction TProcessTaskOptions::Action() const {
  return EnumOptionValue<TProcessAction>(*FAction);
}
void TProcessTaskOptions::SetAction(TProcessAction _value) {
  FAction->SetValue(_value);
}
bool TProcessTaskOptions::Wait() const {
  return FWait->Value();
}
void TProcessTaskOptions::SetWait(bool _value) {
  FWait->SetValue(_value);
}
int32_t TProcessTaskOptions::WaitTimeout() const {
  return FWaitTimeout->Value();
}
void TProcessTaskOptions::SetWaitTimeout(int32_t _value) {
  FWaitTimeout->SetValue(_value);
}
TProcessType TProcessTaskOptions::ProcessType() const {
  return EnumOptionValue<TProcessType>(*FProcessType);
}
void TProcessTaskOptions::SetProcessType(TProcessType _value) {
  FProcessType->SetValue(_value);
}
QString TProcessTaskOptions::ProcessName() const {
  return FProcessName->Value();
}
void TProcessTaskOptions::SetProcessName(const QString& _value) {
  FProcessName->SetValue(_value);
}
int32_t TProcessTaskOptions::ExitCodeSuccess() const {
  return FExitCodeSuccess->Value();
}
void TProcessTaskOptions::SetExitCodeSuccess(int32_t _value) {
  FExitCodeSuccess->SetValue(_value);
}
TWindowState TProcessTaskOptions::WindowState() const {
  return EnumOptionValue<TWindowState>(*FWindowState);
}
void TProcessTaskOptions::SetWindowState(TWindowState _value) {
  FWindowState->SetValue(_value);
}

// ---------------------------------------------------------------------------------------------
// Task

TProcessTask::TProcessTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                           TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

TProcessTask::~TProcessTask() = default;

// Only the process type decides: starting and stopping a service both ask for elevation, and
// programs never do.
bool TProcessTask::GetRequiresElevation() const {
  return FUserOptions.ProcessType() == bptService;
}

QString TProcessTask::DoGetTitle() const {
  // The title uses the name as written, with variable references unexpanded, since expansion
  // happens only when the task runs.
  const QString name = FUserOptions.ProcessName().trimmed();
  const bool start = FUserOptions.Action() == ptaStart;
  if (FUserOptions.ProcessType() == bptService)
    return LangStringFmt(start ? S_TITLE_START_SERVICE : S_TITLE_STOP_SERVICE, name);
  return LangStringFmt(start ? S_TITLE_START_PROCESS : S_TITLE_STOP_PROCESS, name);
}

bool TProcessTask::ResolveProcessName() {
  // Expands into FResolvedProcessName, which every later step uses; on failure the reason is
  // logged here and RunAction ends with resError.
  QString error;
  if (ExpandVariables(FUserOptions.ProcessName(), SingleLineVariableSets, FResolvedProcessName,
                      error))
    return true;
  LogEvent(ltError, lpNormal, LangStringFmt(S_PROCESS_NAME_EXPAND_FAILED, error), liTaskOutput);
  return false;
}

TTaskExecuteResult TProcessTask::DoExecute() {
  // Whatever happens, the bar ends full and the wait's text goes.
  const auto finalProgress = qScopeGuard(
      [this] { SetProgress(TaskProgressKeepText, QString(), 100, QString(), QString()); });
  return RunAction();
}

TTaskExecuteResult TProcessTask::RunAction() {
  if (!ResolveProcessName())
    return resError;
  const bool wait = FUserOptions.Wait();
  // A negative stored timeout becomes 0 before the unsigned conversion, so -5 gives 0 instead of a
  // value near four billion.
  const auto timeout = static_cast<uint32_t>(std::max(FUserOptions.WaitTimeout(), 0));
  const bool start = FUserOptions.Action() == ptaStart;
  const bool service = FUserOptions.ProcessType() == bptService;
  uint32_t exitCode = 0;
  bool ok = false;
  // Service names and a program to stop are trimmed; a command line to start is passed whole to
  // SplitCommandLine.
  if (service)
    ok = start ? StartService(FResolvedProcessName.trimmed(), wait, timeout)
               : StopService(FResolvedProcessName.trimmed(), wait, timeout);
  else
    ok = start ? StartProcess(FResolvedProcessName, wait, exitCode, timeout)
               : StopProcess(FResolvedProcessName.trimmed());
  // Checked before ok: after a user stop the paths return false, and that must end as
  // resTerminatedByUser, not resError.
  if (Terminated())
    return resTerminatedByUser;
  if (!ok)
    return resError;
  const int32_t expected = FUserOptions.ExitCodeSuccess();
  // The exit code matters only for a program that was started and waited for, and only when
  // ExitCodeSucc is 0 or more. Example: ExitCodeSucc 0 with exit code 3 logs a mismatch and gives
  // resError, while ExitCodeSucc -1 accepts any code. The code is logged as signed, so 0xFFFFFFFF
  // shows as -1.
  if (!service && start && wait && expected >= 0 && exitCode != static_cast<uint32_t>(expected)) {
    LogEvent(ltError, lpHigh,
             LangStringFmt(S_PROCESS_EXIT_CODE_MISMATCH, static_cast<int32_t>(exitCode), expected),
             liTaskOutput);
    return resError;
  }
  return resSuccess;
}

// The text is FWaitCallbackProgressText, which each path sets before its wait begins.
void TProcessTask::ShowWaitProgress(int32_t _percent) {
  SetProgress(TaskProgressKeepText, FWaitCallbackProgressText, static_cast<int16_t>(_percent),
              QString(), QString());
}

// ---- Services ----

int32_t TProcessTask::WaitForService(const QString& _name, bool _starting, uint32_t _timeout) {
  // Each step shows progress and queries the state through FServiceManager, which the calling
  // StartService or StopService filled. _stop is set first and cleared only while the service is
  // pending, or still running during a stop; those steps return ServiceWaitTimedOut. A failed
  // query ends with cServiceOpenFailed. A start that settles stopped or failed ends with
  // cServiceStartFailed. Both set the last error for LogServiceResult.
  return WaitSeconds(
      _timeout,
      [&](int32_t _percent, void*, bool& _stop) -> int32_t {
        ShowWaitProgress(_percent);
        TServiceState state = TServiceState::Pending;
        QString message;
        const uint32_t error = FServiceManager->QueryState(ServiceUnitName(_name), state, message);
        _stop = true;
        if (error != ERROR_SUCCESS) {
          SetLastError(error, message);
          return cServiceOpenFailed;
        }
        switch (state) {
        case TServiceState::Running:
          if (_starting)
            return cServiceRequested;
          break; // a stop waits until the service is down
        case TServiceState::Stopped:
        case TServiceState::Failed:
          if (!_starting)
            return cServiceRequested;
          // Settled, but not running: the start failed.
          SetLastError(ERROR_SERVICE_NOT_ACTIVE,
                       LangStringFmt(S_SERVICE_NOT_RUNNING_AFTER_START,
                                     state == TServiceState::Failed ? QStringLiteral("failed")
                                                                    : QStringLiteral("inactive")));
          return cServiceStartFailed;
        case TServiceState::Pending:
          break;
        }
        _stop = false;
        return ServiceWaitTimedOut;
      },
      nullptr);
}

// The error branches read LastErrorText, so whatever produced _code must have set the last error,
// as WaitForService does. TASK_WAIT_TERMINATED logs nothing, since RunAction then returns
// resTerminatedByUser. A stop that ran out is logged with higher priority than a start.
void TProcessTask::LogServiceResult(const QString& _name, bool _starting, int32_t _code,
                                    uint32_t _timeout) {
  switch (_code) {
  case cServiceRequested:
    LogEvent(ltInfo, lpLow, LangStringFmt(_starting ? S_SERVICE_STARTED : S_SERVICE_STOPPED, _name),
             liTaskOutput);
    return;
  case cServiceAlreadyRunning:
    LogEvent(ltInfo, lpLow, LangStringFmt(S_SERVICE_ALREADY_RUNNING, _name), liTaskOutput);
    return;
  case cServiceAlreadyStopped:
    LogEvent(ltInfo, lpLow, LangStringFmt(S_SERVICE_NOT_RUNNING, _name), liTaskOutput);
    return;
  case cServiceNoManager:
    LogError(LangStringFmt(S_SERVICE_MANAGER_FAILED, LastErrorText()));
    return;
  case cServiceOpenFailed:
    LogError(LangStringFmt(S_SERVICE_OPEN_FAILED, _name, LastErrorText()));
    return;
  case cServiceStartFailed:
    LogError(LangStringFmt(S_SERVICE_START_FAILED, _name, LastErrorText()));
    return;
  case cServiceControlFailed:
    LogError(LangStringFmt(S_SERVICE_CONTROL_FAILED, _name, LastErrorText()));
    return;
  case TASK_WAIT_TERMINATED:
    return;
  default:
    // The wait ran out (8), or ended without ever asking the service.
    LogEvent(ltError, _starting ? lpNormal : lpHigh,
             LangStringFmt(S_SERVICE_WAIT_TIMEOUT, _name, static_cast<int32_t>(_timeout)),
             liTaskOutput);
    return;
  }
}

bool TProcessTask::StartService(const QString& _name, bool _wait, uint32_t _timeout) {
  EnableUiButtons(false, true);
  FWaitCallbackProgressText = LangStringFmt(S_SERVICE_STARTING, _name);
  SetProgress(TaskProgressKeepText, FWaitCallbackProgressText, TaskProgressKeep, QString(),
              QString());
  LogEvent(ltInfo, lpLow, FWaitCallbackProgressText, liTaskOutput);
  // Resets the manager when StartService returns, after LogServiceResult, so it stays open through
  // WaitForService.
  const auto closed = qScopeGuard([this] { FServiceManager.reset(); });
  int32_t code = StartServiceByName(_name, FServiceManager);
  // A wait follows only a request just sent; an already running service needs none, and both count
  // as success.
  if (code == cServiceRequested && _wait)
    code = WaitForService(_name, true, _timeout);
  LogServiceResult(_name, true, code, _timeout);
  return code == cServiceRequested || code == cServiceAlreadyRunning;
}

bool TProcessTask::StopService(const QString& _name, bool _wait, uint32_t _timeout) {
  EnableUiButtons(false, true);
  FWaitCallbackProgressText = LangStringFmt(S_SERVICE_STOPPING, _name);
  SetProgress(TaskProgressKeepText, FWaitCallbackProgressText, TaskProgressKeep, QString(),
              QString());
  LogEvent(ltInfo, lpLow, FWaitCallbackProgressText, liTaskOutput);
  const auto closed = qScopeGuard([this] { FServiceManager.reset(); });
  int32_t code = StopServiceByName(_name, FServiceManager);
  // Mirrors StartService: a service already stopped counts as success and is not waited for.
  if (code == cServiceRequested && _wait)
    code = WaitForService(_name, false, _timeout);
  LogServiceResult(_name, false, code, _timeout);
  return code == cServiceRequested || code == cServiceAlreadyStopped;
}

// ---- Programs ----

bool TProcessTask::StartProcess(const QString& _commandLine, bool _wait, uint32_t& _exitCode,
                                uint32_t _timeout) {
  // Zeroed first so every failure path leaves 0; RunAction looks at it only after a successful
  // waited start.
  _exitCode = 0;
  EnableUiButtons(false, true);
  // The window state has no meaning a started program could be given.
  TChildProcess child = SpawnProcess(SplitCommandLine(_commandLine));
  if (!child.IsValid()) {
    LogError(LangStringFmt(S_PROCESS_START_FAILED, _commandLine, LastErrorText()));
    return false;
  }
  LogEvent(ltInfo, lpLow, LangStringFmt(S_PROCESS_STARTED, _commandLine), liTaskOutput);
  if (!_wait)
    return true; // reaped in the background when it ends
  FWaitCallbackProgressText = LoadString(S_PROCESS_WAITING);
  SetProgress(TaskProgressKeepText, FWaitCallbackProgressText, TaskProgressKeep, QString(),
              QString());
  LogEvent(ltInfo, lpLow, FWaitCallbackProgressText, liTaskOutput);
  // Each step polls with WaitFor(0), which returns at once. Only an ended or failed child sets
  // _stop; a running one returns WaitObjectTimeout and the wait goes on.
  const int32_t code = WaitSeconds(
      _timeout,
      [&](int32_t _percent, void*, bool& _stop) -> int32_t {
        ShowWaitProgress(_percent);
        switch (child.WaitFor(0)) {
        case TWaitResult::Ended:
          _stop = true;
          return WaitObjectSignalled;
        case TWaitResult::Failed:
          _stop = true;
          return WaitObjectFailed;
        case TWaitResult::TimedOut:
          break;
        }
        return WaitObjectTimeout;
      },
      nullptr);
  // The exit code is read only when the child ended. Any other result, a timeout included, returns
  // false, and RunAction then gives resError or, after a user stop, resTerminatedByUser.
  switch (code) {
  case WaitObjectSignalled:
    _exitCode = child.ExitCode();
    return true;
  case WaitObjectFailed:
    LogError(LangStringFmt(S_PROCESS_WAIT_FAILED, LastErrorText()));
    return false;
  case TASK_WAIT_TERMINATED:
    return false; // the program keeps running; the user asked for the stop
  default:
    // Still running: it keeps running and is reaped whenever it ends.
    LogError(LangStringFmt(S_PROCESS_WAIT_TIMEOUT, static_cast<int32_t>(_timeout)));
    return false;
  }
}

bool TProcessTask::StopProcess(const QString& _name) {
  LogEvent(ltInfo, lpLow, LangStringFmt(S_PROCESS_STOPPING, _name), liTaskOutput);
  // A name with no running process counts as success, like a stopped one; any other result logs
  // the last error text and fails.
  switch (TerminateAllProcessesByName(_name)) {
  case cTerminateOk:
    LogEvent(ltInfo, lpLow, LangStringFmt(S_PROCESS_STOPPED, _name), liTaskOutput);
    return true;
  case cTerminateNoSuchProcess:
    LogEvent(ltInfo, lpLow, LangStringFmt(S_PROCESS_NOT_RUNNING, _name), liTaskOutput);
    return true;
  default:
    LogError(LangStringFmt(S_PROCESS_END_FAILED, _name, LastErrorText()));
    return false;
  }
}
