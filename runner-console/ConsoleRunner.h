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
#include <memory>
#include <mutex>
#include <thread>

class TBackupSet;

// Writes the text and a line end to standard output. Write errors are ignored: the output may
// be a pipe whose reader went away, or a terminal that hung up, and the run must go on.
void ConsoleWrite(const QString& _text);
void ConsoleWriteLine(const QString& _text);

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
// inherits the mask and only the control thread receives them. Call first thing in main.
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

// The thread that receives the control signals and acts on the published script. Before a
// script is published and after it is withdrawn, a signal gets the system's default handling.
class TConsoleControl {
public:
  // Starts the thread; the control signals must be blocked already.
  TConsoleControl();
  ~TConsoleControl();
  TConsoleControl(const TConsoleControl&) = delete;
  TConsoleControl& operator=(const TConsoleControl&) = delete;

  // Null withdraws the script; waits until a command in progress has returned.
  void Publish(TBackupSet* _backupSet);

private:
  void Run();
  void Handle(int _signal);

  std::mutex FLock;
  TBackupSet* FBackupSet = nullptr; // guarded by FLock
  std::atomic<bool> FStopping{false};
  std::thread FThread; // last: starts once everything above exists
};

// The program: banner, language, parse, run, optional key press. Returns the exit code.
int RunConsoleRunner(const QStringList& _arguments);
