/*
 * Runs and ends programs through the process layer. RunProcess spawns the child and, only when
 * asked to wait, turns the layer's wait result into a result code and an exit code; the
 * command-line form splits its string and calls the list form. Ending by name finds the first
 * process whose executable matches and stops it with a 5000 ms grace period, and
 * TerminateAllProcessesByName repeats that within a fixed number of rounds.
 */
#include "platform/KestUtilsProcess.h"

#include "foundation/runtime/LastError.h"

namespace {

constexpr int64_t cTerminateWaitMs = 5000;
constexpr int cTerminateAllMaxCalls = 101;

} // namespace

int RunProcess(const QStringList& _arguments, bool _wait, uint32_t _timeoutSeconds,
               [[maybe_unused]] int _show, uint32_t& _exitCode) {
  _exitCode = 0;
  TChildProcess child = SpawnProcess(_arguments);
  if (!child.IsValid())
    return cRunProcessNotStarted;
  if (!_wait)
    return cRunProcessOk; // the child is reaped in the background when it ends
  // 0 seconds becomes -1, no limit; 30 seconds becomes 30000 ms. The value is widened to 64 bits
  // before the multiplication, so even 4294967295 seconds does not overflow.
  const int64_t timeoutMs = _timeoutSeconds == 0 ? -1 : int64_t{_timeoutSeconds} * 1000;
  switch (child.WaitFor(timeoutMs)) {
  case TWaitResult::Ended:
    _exitCode = child.ExitCode();
    return cRunProcessOk;
  case TWaitResult::TimedOut:
    return cRunProcessWaitTimeout;
  case TWaitResult::Failed:
    // Failed leaves the switch and reaches the final return, as would any value outside the enum.
    break;
  }
  return cRunProcessWaitFailed;
}

int RunProcess(const QString& _commandLine, bool _wait, uint32_t _timeoutSeconds, int _show,
               uint32_t& _exitCode) {
  return RunProcess(SplitCommandLine(_commandLine), _wait, _timeoutSeconds, _show, _exitCode);
}

bool StartProcess(const QString& _commandLine, bool _wait) {
  uint32_t exitCode = 0;
  // With no time limit a timeout cannot happen, so only a failed start gives false; a failed wait
  // still counts as started.
  return RunProcess(_commandLine, _wait, 0, 1, exitCode) != cRunProcessNotStarted;
}

bool GetProcessExeName(const TProcessHandle& _process, QString& _name) {
  if (!_process.IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ReadProcessExePath(_process.Pid(), _name);
}

TProcessHandle FindProcessByExeName(const QString& _exeName) {
  return OpenFirstProcessByExeName(_exeName);
}

bool ProcessExists(const QString& _exeName) {
  return FindProcessByExeName(_exeName).IsValid();
}

int TerminateProcessByName(const QString& _exeName) {
  TProcessHandle process = FindProcessByExeName(_exeName);
  if (!process.IsValid())
    return cTerminateNoSuchProcess;
  return StopProcess(process, cTerminateWaitMs) ? cTerminateOk : cTerminateFailed;
}

int TerminateAllProcessesByName(const QString& _exeName) {
  int result = cTerminateNoSuchProcess;
  // The cap ends the loop even when a matching process is found after every stop. The loop also
  // stops at the first result other than cTerminateOk, or once no matching process is left.
  for (int call = 0; call < cTerminateAllMaxCalls; ++call) {
    result = TerminateProcessByName(_exeName);
    if (result != cTerminateOk || !ProcessExists(_exeName))
      break;
  }
  return result;
}
