#pragma once

// Starting and stopping programs, as the tasks, the log view and the editor ask for it.
// Built on the process layer (platform/Process.h); failures are told by result and last error.

#include "platform/Process.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Results of RunProcess.
inline constexpr int cRunProcessOk = 0;          // started (and, when waited for, ended)
inline constexpr int cRunProcessNotStarted = 1;  // not started, or the wait ended otherwise
inline constexpr int cRunProcessWaitFailed = 2;  // the wait failed
inline constexpr int cRunProcessWaitTimeout = 3; // still running when the wait ran out

// Results of TerminateProcessByName and TerminateAllProcessesByName.
inline constexpr int cTerminateOk = 0;
inline constexpr int cTerminateFailed = 1;
inline constexpr int cTerminateNoSuchProcess = 4;

// Runs a command line, split by SplitCommandLine (no shell, nothing expanded). Without _wait
// the result is 0 once the program started. With _wait it waits _timeoutSeconds (0: without
// limit); a program still running then keeps running (result 3) and is reaped later. The exit
// code is the program's, or 128 + the signal number when a signal ended it.
// _show, the window state the program is asked for, has no general meaning for Linux programs
// and is not passed on.
int RunProcess(const QString& _commandLine, bool _wait, uint32_t _timeoutSeconds, int _show,
               uint32_t& _exitCode);
// The same with the program and its arguments given one by one.
int RunProcess(const QStringList& _arguments, bool _wait, uint32_t _timeoutSeconds, int _show,
               uint32_t& _exitCode);

// RunProcess without a time limit; true unless the program did not start.
bool StartProcess(const QString& _commandLine, bool _wait);

// The full path of the process's executable.
bool GetProcessExeName(const TProcessHandle& _process, QString& _name);

// The first running process (never this one) whose executable matches _exeName: a name without
// "/" matches the file-name part in any folder, a name with "/" only that file. Case-sensitive.
TProcessHandle FindProcessByExeName(const QString& _exeName);
bool ProcessExists(const QString& _exeName);

// Ends the first matching process: SIGTERM, then SIGKILL when it is still running after 5 s.
// 0 ended, 1 no signal could be sent or it survived SIGKILL as well, 4 no such process.
int TerminateProcessByName(const QString& _exeName);
// Repeats TerminateProcessByName while it succeeds and a matching process is left, at most
// 101 times; the result is that of the last call.
int TerminateAllProcessesByName(const QString& _exeName);
