#pragma once

// Low-level process layer: starting programs without a shell, waiting through pidfds, reaping
// children that outlive a wait, and finding running programs by their executable in /proc.
// Every routine reports failure by its result and the thread's last error; none raises.

#include "foundation/runtime/SeamScope.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <utility>
#include <vector>

enum class TWaitResult { Ended, TimedOut, Failed };

// An open reference to a running process (not necessarily a child of ours), held through a
// pidfd so that the process id cannot be recycled under us.
class TProcessHandle {
public:
  TProcessHandle() = default;
  TProcessHandle(TProcessHandle&& _other) noexcept;
  TProcessHandle& operator=(TProcessHandle&& _other) noexcept;
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;
  ~TProcessHandle();

  // Opens the process with the given id; an invalid handle (last error set) when it is gone.
  static TProcessHandle Open(pid_t _pid);

  bool IsValid() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  // Sends a signal; a process that has already ended counts as success.
  bool SendSignal(int _signal);
  // Waits until the process has ended (negative timeout: without limit). Gives no exit code.
  TWaitResult WaitForEnd(int64_t _timeoutMs);

private:
  void Close();

  pid_t FPid = -1;
  int FPidfd = -1; // -1 when pidfds are not available: falls back to polling /proc
};

// A child started by SpawnProcess. A child still running when this object goes away keeps
// running and is reaped in the background, so it never stays behind as a zombie.
class TChildProcess {
public:
  TChildProcess() = default;
  TChildProcess(TChildProcess&& _other) noexcept;
  TChildProcess& operator=(TChildProcess&& _other) noexcept;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  ~TChildProcess();

  bool IsValid() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  // Waits for the child to end and reaps it (negative timeout: without limit). After Ended,
  // ExitCode holds its exit status, or 128 + the signal number when a signal ended it.
  TWaitResult WaitFor(int64_t _timeoutMs);
  bool HasEnded() const { return FEnded; }
  uint32_t ExitCode() const { return FExitCode; }
  // After Ended: true when a signal ended the child (ExitCode is then 128 + the signal number).
  bool EndedBySignal() const { return FEndedBySignal; }

  bool SendSignal(int _signal);

  // Leaves the child to the background reaper now.
  void Detach();

private:
  friend TChildProcess SpawnChild(const std::vector<QByteArray>& _arguments, const int* _streams);

  pid_t FPid = -1;
  int FPidfd = -1;
  bool FEnded = false;
  bool FEndedBySignal = false;
  uint32_t FExitCode = 0;
};

// Starts a program from an argument list: _arguments[0] is the program, looked up in PATH when it
// holds no "/". Never through a shell. The child gets the caller's environment and current folder,
// default signal dispositions, an empty signal mask and no descriptors besides 0-2. On failure the
// result is invalid and the last error tells why (for example ERROR_FILE_NOT_FOUND).
TChildProcess SpawnProcess(const QStringList& _arguments);
// The same with the arguments as bytes, passed to the program exactly as given (file names and
// arguments on Linux need not be valid in any encoding).
TChildProcess SpawnProcess(const std::vector<QByteArray>& _arguments);

// What a program run by RunProcessCaptured wrote, and how it ended.
struct TCapturedRun {
  uint32_t ExitCode = 0; // 128 + the signal number when a signal ended it
  QByteArray StdOut;     // at most the first 64 KiB of each stream are kept
  QByteArray StdErr;
};

// Runs a program from an argument list (as SpawnProcess) with its standard input empty and its
// standard output and error collected, and waits for it. _cancel, when given, is asked about ten
// times a second; once it answers true the program is asked to end (SIGTERM, SIGKILL after 5 s).
// False (last error set) when the program could not be started (for example
// ERROR_FILE_NOT_FOUND) or was cancelled (ERROR_OPERATION_ABORTED); a program that ran and failed
// gives true with its exit code.
bool RunProcessCaptured(const QStringList& _arguments, TCapturedRun& _run,
                        const std::function<bool()>& _cancel = {});

// Splits a command line into arguments with the classic rules of the system's command lines:
// - blanks (space, tab) separate arguments outside double quotes;
// - the program (first argument) ends at the next double quote when it starts with one, else at
//   the first blank; backslashes in it are plain characters;
// - later arguments: 2n backslashes before a double quote give n backslashes and the quote opens
//   or closes a quoted part; 2n+1 backslashes before a quote give n backslashes and a literal
//   quote; backslashes before anything else are plain characters; "" inside a quoted part gives a
//   literal quote; "" on its own gives an empty argument.
// Nothing is expanded (no variables, no wildcards, no "~").
QStringList SplitCommandLine(const QString& _commandLine);

// The executable of a running process from /proc/<pid>/exe. A " (deleted)" suffix the kernel
// adds for a removed or replaced file is dropped. False (last error set) when it cannot be read,
// for example for kernel threads, zombies and other users' processes.
bool ReadProcessExePath(pid_t _pid, QString& _path);
// The same as the bytes of the path.
bool ReadProcessExeBytes(pid_t _pid, QByteArray& _path);

// Ids of running processes, in ascending order, whose executable matches _exeName: a name
// without "/" is compared with the file-name part of the executable, a name with "/" with its
// full path (after resolving the given path where it exists). Compared case-sensitively, as file
// names are. The calling process is never listed.
std::vector<pid_t> ListProcessesByExeName(const QString& _exeName);

// The first of those processes, opened. The match is checked again once the handle holds the
// process, so a recycled id is never taken. Invalid (last error set) when none matches.
TProcessHandle OpenFirstProcessByExeName(const QString& _exeName);

// Asks the process to end (SIGTERM); when it is still running after _graceMs, kills it (SIGKILL)
// and waits up to _graceMs again. False (last error set) when no signal could be sent or the
// process survived both.
bool StopProcess(TProcessHandle& _process, int64_t _graceMs);

namespace ProcessTesting {
// Switches the use of pidfds off (true) or on while it lives, so that the polling fallback (for
// kernels or sandboxes without them) can be tested.
class TPidfdsDisabledScope final : public TSeamScope<bool> {
public:
  explicit TPidfdsDisabledScope(bool _disabled);
};
} // namespace ProcessTesting
