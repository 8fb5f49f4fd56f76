#include "runner-console/ConsoleRunner.h"

#include "engine/core/BackupSet.h"
#include "foundation/Globals.h"
#include "foundation/LangString.h"
#include "foundation/LogEvent.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"

#include <QByteArray>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>

#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Wakes the control thread when the program ends; not a control signal of its own.
constexpr int WakeSignal = SIGUSR1;

sigset_t ControlSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, WakeSignal})
    sigaddset(&set, signal);
  return set;
}

// Whether a key (a control signal other than the wake-up) waits for the control thread.
bool ControlSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0)
    return false;
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    if (sigismember(&pending, signal) == 1)
      return true;
  }
  return false;
}

std::atomic<bool> gStopRequested{false};
// Set once output stayed blocked through a stop's grace time: nothing is written any more.
std::atomic<bool> gOutputGivenUp{false};

constexpr int PollSliceMs = 100;
// How often a held pause looks whether the run can pause now.
constexpr long HeldPausePollMs = 20;

bool RunOver(TBackupState _state) {
  return _state == bstTerminated || _state == bstFinished || _state == bstExitProgram;
}

// Writes in pieces of at most PIPE_BUF bytes, each only once the output is ready for it: a pipe
// that reported room takes such a piece without blocking, so the writer can look at the stop
// flag between pieces however long the reader stays away.
void WriteAll(const QByteArray& _bytes) {
  const char* data = _bytes.constData();
  auto left = static_cast<size_t>(_bytes.size());
  int blockedMs = 0;
  while (left > 0 && !gOutputGivenUp) {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&output, 1, PollSliceMs);
    if (ready < 0 && errno != EINTR)
      return;
    if (ready <= 0) {
      blockedMs = gStopRequested ? blockedMs + PollSliceMs : 0;
      if (blockedMs >= ConsoleStopGraceMs)
        gOutputGivenUp = true;
      continue;
    }
    if ((output.revents & POLLNVAL) != 0)
      return;
    const ssize_t written = ::write(STDOUT_FILENO, data, std::min<size_t>(left, PIPE_BUF));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return; // the reader went away (EPIPE) or the terminal hung up
    }
    blockedMs = 0;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// The terminal settings to restore. Plain data, so the control thread may restore them while
// the main thread is anywhere.
struct TSavedTerminal {
  std::atomic<bool> Changed{false};
  termios Settings{};
};

TSavedTerminal& SavedTerminal() {
  static TSavedTerminal saved;
  return saved;
}

void RestoreTerminal() {
  TSavedTerminal& saved = SavedTerminal();
  if (saved.Changed.exchange(false))
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved.Settings);
}

// What the system does with the signal when no one handles it (usually ending the process).
[[noreturn]] void DefaultHandling(int _signal) {
  RestoreTerminal();
  // Ctrl+\ would dump core, and the process holds the script's secrets (zip and e-mail
  // passwords): end it without writing its memory to a core file.
  ::prctl(PR_SET_DUMPABLE, 0);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(_signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, _signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(_signal);
  // A signal whose default is to be ignored: end the way the signal would have.
  ::_exit(128 + _signal);
}

void LoadLanguage() {
  try {
    const QString fileName = LoadLanguageFileSetting();
    if (!fileName.isEmpty())
      SetLanguageFile(fileName, ProgramLangAppID);
  } catch (const Exception& e) {
    ConsoleWriteLine(e.Message());
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Output

void ConsoleWrite(const QString& _text) {
  WriteAll(_text.toUtf8());
}

void ConsoleWriteLine(const QString& _text) {
  // One call per line, so lines from different threads do not mix (the dispatcher serialises
  // the log lines; the few others are written while no run goes on). Control characters of
  // outside text (a file name in an error) are shown escaped: they never break or forge a line.
  WriteAll((EscapeControlCharacters(_text) + QLatin1Char('\n')).toUtf8());
}

void ConsoleOutputStopRequested() {
  gStopRequested = true;
}

bool TConsoleLogWriter::Write(const std::shared_ptr<TLogEvent>& _event) {
  ConsoleWriteLine(_event->AsText());
  return true;
}

std::unique_ptr<TGenericLogWriter> TConsoleRunnerFrontEnd::CreateLogWriter(TLogBuffer*) {
  return std::make_unique<TConsoleLogWriter>();
}

// ---------------------------------------------------------------------------------------------
// Input

void BlockControlSignals() {
  const sigset_t set = ControlSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TConsoleInput::TConsoleInput() {
  if (::fcntl(STDIN_FILENO, F_GETFD) == -1) {
    SetLastErrorFromErrno();
    ConsoleWriteLine(QStringLiteral("Standard input is not available. ") + LastErrorText());
    return;
  }
  // A background job must not touch the terminal: it would be stopped for it.
  FTerminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  TSavedTerminal& saved = SavedTerminal();
  if (!FTerminal || ::tcgetattr(STDIN_FILENO, &saved.Settings) != 0)
    return;
  termios keys = saved.Settings;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0)
    saved.Changed = true;
}

TConsoleInput::~TConsoleInput() {
  RestoreTerminal();
}

void TConsoleInput::WaitForKey() const {
  if (!FTerminal)
    return;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  ConsoleWrite(QStringLiteral("Press any key to close the window..."));
  char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  ConsoleWriteLine(QString());
}

// ---------------------------------------------------------------------------------------------
// Control signals

TConsoleControl::TConsoleControl() : FThread([this] { Run(); }) {}

TConsoleControl::~TConsoleControl() {
  FStopping = true;
  ::pthread_kill(FThread.native_handle(), WakeSignal);
  FThread.join();
}

void TConsoleControl::Publish(TBackupSet* _backupSet) {
  const std::lock_guard lock(FLock);
  FBackupSet = _backupSet;
  FRunStarted = false;
  if (_backupSet == nullptr) {
    FWithdrawn = true;
    FStopBeforeRun = false;
    FPauseHeld = false;
  }
}

bool TConsoleControl::StartRun() {
  std::unique_lock lock(FLock);
  // A key sent before this moment belongs to the run not yet started, however late the control
  // thread gets to it: it takes and handles a signal under this lock, so once none is pending
  // here, every earlier one has been dealt with.
  FHandled.wait(lock, [] { return !ControlSignalPending(); });
  FRunStarted = !FStopBeforeRun;
  return FRunStarted;
}

void TConsoleControl::Run() {
  const sigset_t set = ControlSignalSet();
  // Waiting on a descriptor leaves a signal pending until the lock is held to take it, which
  // StartRun relies on.
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0)
    return RunWithoutDescriptor(set);
  const auto closed = qScopeGuard([fd] { ::close(fd); });
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int count = ::poll(&ready, 1, PauseHeld() ? int(HeldPausePollMs) : -1);
    if (count == 0) {
      TakeHeldPause();
      continue;
    }
    if (count < 0)
      continue; // EINTR
    std::unique_lock lock(FLock);
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
      continue; // taken meanwhile (cannot happen with one reader), or EINTR
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == WakeSignal) {
      if (FStopping)
        return;
      continue;
    }
    Handle(signal, lock);
    FHandled.notify_all();
  }
}

void TConsoleControl::RunWithoutDescriptor(const sigset_t& _set) {
  for (;;) {
    siginfo_t info{};
    int signal = -1;
    if (PauseHeld()) {
      const timespec slice{0, HeldPausePollMs * 1000 * 1000};
      signal = ::sigtimedwait(&_set, &info, &slice);
      if (signal < 0 && errno == EAGAIN)
        TakeHeldPause();
    } else {
      signal = ::sigwaitinfo(&_set, &info);
    }
    if (signal < 0)
      continue;
    if (signal == WakeSignal) {
      if (FStopping)
        return;
      continue;
    }
    std::unique_lock lock(FLock);
    Handle(signal, lock);
    FHandled.notify_all();
  }
}

void TConsoleControl::Handle(int _signal, std::unique_lock<std::mutex>& _lock) {
  const bool handled = _signal == SIGQUIT ? PauseOrResume() : Stop(_signal == SIGINT, _lock);
  if (!handled)
    DefaultHandling(_signal);
}

bool TConsoleControl::Stop(bool _waitUntilPossible, std::unique_lock<std::mutex>& _lock) {
  // The lock is held while the command runs, so the script cannot be withdrawn and freed
  // meanwhile.
  if (FWithdrawn)
    return false;
  ConsoleOutputStopRequested();
  if (FBackupSet == nullptr || !FRunStarted) {
    FStopBeforeRun = true;
    return true;
  }
  for (;;) {
    TBackupSet* backupSet = FBackupSet;
    if (backupSet == nullptr)
      return true; // the run ended and the script was withdrawn meanwhile
    if (backupSet->CanTerminate()) {
      backupSet->TerminateBackup(); // returns when the run has ended
      return true;
    }
    // The terminal is gone or the system asks us to end: when the run cannot be stopped now,
    // end the way the signal says.
    if (!_waitUntilPossible)
      return false;
    if (RunOver(backupSet->State()))
      return true;
    // Ctrl+C between two tasks, or while the run is still starting, waits for the moment the
    // run can be stopped rather than being lost.
    _lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    _lock.lock();
  }
}

bool TConsoleControl::PauseOrResume() {
  if (FWithdrawn)
    return false;
  if (FPauseHeld) {
    FPauseHeld = false; // the key again: the pause is not wanted any more
    return true;
  }
  TBackupSet* backupSet = FBackupSet;
  if (backupSet != nullptr && FRunStarted) {
    if (backupSet->CanPause()) {
      PauseNow(*backupSet);
      return true;
    }
    if (backupSet->CanResume()) {
      backupSet->Resume();
      return true;
    }
    if (RunOver(backupSet->State()))
      return true;
  }
  // Ending the program here would drop the run without its end steps (summary, log, snapshots).
  FPauseHeld = true;
  ConsoleWriteLine(LoadString(S_CONSOLE_PAUSE_HELD));
  return true;
}

bool TConsoleControl::PauseHeld() {
  const std::lock_guard lock(FLock);
  return FPauseHeld;
}

void TConsoleControl::TakeHeldPause() {
  const std::lock_guard lock(FLock);
  TBackupSet* backupSet = FBackupSet;
  if (!FPauseHeld || backupSet == nullptr || !FRunStarted)
    return;
  if (backupSet->CanPause()) {
    FPauseHeld = false;
    PauseNow(*backupSet);
  } else if (RunOver(backupSet->State())) {
    FPauseHeld = false;
  }
}

void TConsoleControl::PauseNow(TBackupSet& _backupSet) {
  _backupSet.Pause();
  if (_backupSet.State() == bstPaused) {
    ConsoleWriteLine(QString());
    ConsoleWriteLine(QStringLiteral("Press Ctrl+\\ to resume or Ctrl+C to terminate..."));
  }
}

// ---------------------------------------------------------------------------------------------
// Program

int RunConsoleRunner(const QStringList& _arguments) {
  int exitCode = 2; // every early failure
  SetProgramMode(pmConsole);
  TConsoleRunnerFrontEnd frontEnd;
  const TFrontEndScope frontEndInstalled(frontEnd);

  ConsoleWriteLine(GetProgramTitle(true, true));
  ConsoleWriteLine(QString());
  LoadLanguage();

  const TConsoleInput input;
  TConsoleControl control;
  bool keepOpen = false;
  try {
    const auto backupSet = std::make_unique<TBackupSet>();
    control.Publish(backupSet.get());
    const auto withdrawn = qScopeGuard([&] { control.Publish(nullptr); });
    backupSet->ParseCommandLine(_arguments);
    keepOpen = backupSet->UserOptions().KeepConsoleOpen();
    // "Start minimised" has no meaning for a terminal.
    if (control.StartRun()) {
      backupSet->Execute(true, nullptr);
      exitCode = backupSet->ErrorLevel();
    } else {
      ConsoleWriteLine(LoadString(S_USER_TERMINATED_BACKUP));
      exitCode = TerminatedBeforeRunExitCode(*backupSet);
    }
  } catch (const Exception& e) {
    ConsoleWriteLine(e.Message());
  } catch (const std::exception& e) {
    ConsoleWriteLine(QString::fromLocal8Bit(e.what()));
  }
  ConsoleWriteLine(QString());
  if (keepOpen)
    input.WaitForKey();
  return exitCode;
}

int TerminatedBeforeRunExitCode(const TBackupSet& _backupSet) {
  switch (_backupSet.UserOptions().LogTerminatedAs()) {
  case lasNormal:
    return 0;
  case lasWarning:
    return 1;
  default:
    return 2;
  }
}
