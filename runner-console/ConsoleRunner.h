#pragma once

// The console runner: runs the one script its command line names (or builds), every log line
// going to standard output, and ends with the script's error level as exit code. The keyboard
// reaches the run through signals: Ctrl+C (SIGINT), a closed terminal (SIGHUP) and SIGTERM stop
// it, Ctrl+\ (SIGQUIT) pauses and resumes it.

#include "engine/core/ConsoleFrontEnd.h"
#include "foundation/LogWriter.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <csignal>

class TBackupSet;

// Writes the text and a line end to standard output. Write errors are ignored: the output may
// be a pipe whose reader went away, or a terminal that hung up, and the run must go on. Output
// that nobody reads blocks the writer, but only until a stop is requested: from then on, output
// that stays blocked for ConsoleStopGraceMs is given up for the rest of the process, so the run
// can end.
void ConsoleWrite(const QString& _text);
void ConsoleWriteLine(const QString& _text);
inline constexpr int ConsoleStopGraceMs = 1000;
// Called when a stop is requested (Ctrl+C, SIGHUP, SIGTERM).
void ConsoleOutputStopRequested();

// One line per event; the dispatcher serialises the calls.
class TConsoleLogWriter : public TGenericLogWriter {
public:
  QString ClassName() const override { return QStringLiteral("TConsoleLogWriter"); }
  bool Write(const std::shared_ptr<TLogEvent>& _event) override;
};

// The console front end, whose log writer prints to standard output.
class TConsoleRunnerFrontEnd : public TConsoleFrontEnd {
public:
  std::unique_ptr<TGenericLogWriter> CreateLogWriter(TLogBuffer* _logBuffer) override;
};

// Blocks the control signals in the calling thread, so that every thread started afterwards
// inherits the mask and only the control thread receives them. The program calls it before main,
// as its first code runs; a signal that arrives meanwhile waits for the control thread.
void BlockControlSignals();

// Standard input while it is the terminal of the foreground job: without echo and line input for
// the run (single key presses, signals still generated), restored on every way out. Elsewhere (a
// pipe, a file, a background job) the input is left alone.
class TConsoleInput {
public:
  TConsoleInput();
  ~TConsoleInput();
  TConsoleInput(const TConsoleInput&) = delete;
  TConsoleInput& operator=(const TConsoleInput&) = delete;

  bool IsTerminal() const { return FTerminal; }
  // Discards pending input (keys pressed during the run) and waits for one key.
  void WaitForKey() const;

private:
  bool FTerminal = false;
};

// The thread that receives the control signals and acts on the published script. After the
// script is withdrawn, a signal gets the system's default handling.
// Ctrl+C is never lost: pressed before the run starts (even before the script is published, as
// the program starts), the run does not start; pressed while the run cannot be stopped for a
// moment (between two tasks), it waits for that moment.
// Ctrl+\ never ends the program during a run: pressed while the run cannot pause at once (it is
// still starting, between two tasks, or in a task that cannot pause), the pause is held and
// taken at the first moment the run can pause; pressed again meanwhile, it is withdrawn.
class TConsoleControl {
public:
  // Starts the thread; the control signals must be blocked already.
  TConsoleControl();
  ~TConsoleControl();
  TConsoleControl(const TConsoleControl&) = delete;
  TConsoleControl& operator=(const TConsoleControl&) = delete;

  // Null withdraws the script for good; waits until a command in progress has returned. Requests
  // made before a script was published stay for it.
  void Publish(TBackupSet* _backupSet);
  // Called right before the published script runs. False when a stop was requested while the
  // script was still being opened: the run must not start. Stop requests after this go to the
  // run.
  bool StartRun();

private:
  void Run();
  // The same with sigwaitinfo, where no signal descriptor can be made.
  void RunWithoutDescriptor(const sigset_t& _set);
  // Called with the lock held, which Stop may give up while it waits.
  void Handle(int _signal, std::unique_lock<std::mutex>& _lock);
  // Each true when the signal was dealt with, false for the system's default handling. A stop
  // before the run is kept for StartRun; Ctrl+C (_waitUntilPossible) during a run that cannot
  // be stopped at this moment waits until it can, or until the run ends.
  bool Stop(bool _waitUntilPossible, std::unique_lock<std::mutex>& _lock);
  // Called with the lock held.
  bool PauseOrResume();
  // Takes a held pause once the run can pause; drops it once the run is over.
  void TakeHeldPause();
  bool PauseHeld();
  // Pauses the published script and prompts for the way on; the lock is held.
  void PauseNow(TBackupSet& _backupSet);

  std::mutex FLock;
  TBackupSet* FBackupSet = nullptr; // guarded by FLock
  bool FWithdrawn = false;          // guarded by FLock
  bool FRunStarted = false;         // guarded by FLock
  bool FStopBeforeRun = false;      // guarded by FLock
  bool FPauseHeld = false;          // guarded by FLock
  std::condition_variable FHandled; // a signal was taken and handled
  std::atomic<bool> FStopping{false};
  std::thread FThread; // last: starts once everything above exists
};

// The program: banner, language, parse, run, optional key press. Returns the exit code.
int RunConsoleRunner(const QStringList& _arguments);

// The exit code of a run stopped by the user before it started: what a terminated run gives,
// by the script's "log terminated as" option (information 0, warning 1, error 2).
int TerminatedBeforeRunExitCode(const TBackupSet& _backupSet);
