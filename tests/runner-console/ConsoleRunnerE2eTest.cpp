// The console runner as a black box: the built program runs on a pseudo-terminal (or on pipes),
// the test types keys and sends signals, and reads what the program prints and its exit code.

#include "engine/core/BackupSet.h"
#include "engine/tasks/ShowMsgTask.h"
#include "engine/tasks/WaitTask.h"
#include "foundation/Globals.h"
#include "foundation/runtime/FileNames.h"
#include "platform/KestUtilsRegistry.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr char CtrlC[] = "\x03";
constexpr char CtrlBackslash[] = "\x1c";
// A task offers pause and stop only once its work began, a moment after its start line; before
// that a pause is held until then and SIGTERM ends the program. Nothing shows that moment: the
// tests give it this long, more on a busy machine.
std::chrono::milliseconds SettleTime() {
  return TestEnv::Scaled(1s);
}

// One run of zentavo-con.
class TConsoleProcess {
public:
  // Standard input, output and error are one pseudo-terminal, as in a terminal window. The
  // signals of _pendingAtStart are blocked and sent to the process before it starts the program,
  // which so starts with them pending: keys pressed before any of its code ran.
  static std::unique_ptr<TConsoleProcess> OnTerminal(const QStringList& _arguments,
                                                     const std::vector<int>& _pendingAtStart = {}) {
    auto process = std::unique_ptr<TConsoleProcess>(new TConsoleProcess(_arguments));
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 250;
    int master = -1;
    process->FPid = ::forkpty(&master, nullptr, nullptr, &size);
    if (process->FPid == 0) {
      sigset_t pending;
      sigemptyset(&pending);
      for (const int signal : _pendingAtStart)
        sigaddset(&pending, signal);
      ::sigprocmask(SIG_BLOCK, &pending, nullptr);
      // To the process, not the thread: a pending signal of the process outlives execv.
      for (const int signal : _pendingAtStart)
        ::kill(::getpid(), signal);
      process->Exec();
    }
    process->FInput = master;
    process->FOutput = master;
    return process;
  }

  // Standard input is a pipe kept open and empty; standard output and error a pipe whose reader
  // may go away before the program writes, or stay and never read.
  static std::unique_ptr<TConsoleProcess>
  OnPipes(const QStringList& _arguments, bool _closeOutputReader, bool _neverRead = false) {
    auto process = std::unique_ptr<TConsoleProcess>(new TConsoleProcess(_arguments));
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
      return nullptr;
    process->FPid = ::fork();
    if (process->FPid == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::dup2(output[1], STDOUT_FILENO);
      ::dup2(output[1], STDERR_FILENO);
      process->Exec();
    }
    ::close(input[0]);
    ::close(output[1]);
    process->FInput = input[1];
    if (_closeOutputReader)
      ::close(output[0]);
    else if (_neverRead)
      process->FUnreadOutput = output[0];
    else
      process->FOutput = output[0];
    return process;
  }

  ~TConsoleProcess() {
    if (FPid > 0 && FExitCode < 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FOutput >= 0 && FOutput != FInput)
      ::close(FOutput);
    if (FUnreadOutput >= 0)
      ::close(FUnreadOutput);
    if (FInput >= 0)
      ::close(FInput);
  }

  pid_t Pid() const { return FPid; }
  int InputFd() const { return FInput; }

  void Send(const char* _keys) const {
    ASSERT_EQ(::write(FInput, _keys, std::strlen(_keys)), static_cast<ssize_t>(std::strlen(_keys)));
  }

  // What the program printed so far, carriage returns of the terminal removed.
  QString Output() const {
    QString text = QString::fromUtf8(FBytes);
    text.remove(QLatin1Char('\r'));
    return text;
  }

  bool WaitForOutput(const QString& _text, std::chrono::milliseconds _timeout = 20s) {
    const auto deadline = TClock::now() + TestEnv::Scaled(_timeout);
    while (!Output().contains(_text) && !FEndOfOutput && TClock::now() < deadline)
      ReadSome(100ms);
    return Output().contains(_text);
  }

  bool Running() {
    Reap(false);
    return FExitCode < 0;
  }

  // Waits until the program blocks writing to the output pipe that nobody reads: half of the
  // pipe or more is filled and nothing more comes for a second. (The pipe counts as full once its
  // pages are taken, before every page is filled.)
  bool WaitForBlockedOutput(std::chrono::milliseconds _timeout = 30s) {
    const auto deadline = TClock::now() + TestEnv::Scaled(_timeout);
    const int capacity = ::fcntl(FUnreadOutput, F_GETPIPE_SZ);
    int last = -1;
    int unchanged = 0;
    while (Running() && TClock::now() < deadline) {
      int pending = 0;
      if (::ioctl(FUnreadOutput, FIONREAD, &pending) != 0)
        return false;
      unchanged = pending == last ? unchanged + 1 : 0;
      last = pending;
      if (pending >= capacity / 2 && unchanged >= 10)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Waits until the program runs more than one thread: its signal thread has started, and the
  // script it opens is published to it a moment later.
  bool WaitForSignalThread(std::chrono::milliseconds _timeout = 20s) {
    const auto deadline = TClock::now() + TestEnv::Scaled(_timeout);
    while (Running() && TClock::now() < deadline) {
      const auto tasks = std::distance(std::filesystem::directory_iterator(
                                           QStringLiteral("/proc/%1/task").arg(FPid).toStdString()),
                                       std::filesystem::directory_iterator());
      if (tasks > 1)
        return true;
      ReadSome(10ms);
    }
    return false;
  }

  // The exit code (128 + signal when a signal ended it); -1 when it did not end in time.
  int WaitForExit(std::chrono::milliseconds _timeout = 30s) {
    const auto deadline = TClock::now() + TestEnv::Scaled(_timeout);
    while (Running() && TClock::now() < deadline) {
      if (!ReadSome(50ms))
        std::this_thread::sleep_for(20ms);
    }
    while (ReadSome(50ms)) {
    }
    return FExitCode;
  }

private:
  explicit TConsoleProcess(const QStringList& _arguments) {
    FArguments.push_back((TestEnv::HelperDir() + QStringLiteral("/zentavo-con")).toStdString());
    for (const QString& argument : _arguments)
      FArguments.push_back(argument.toStdString());
  }

  [[noreturn]] void Exec() {
    std::vector<char*> argv;
    for (std::string& argument : FArguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // False when nothing more can be read (time-out, end of output).
  bool ReadSome(std::chrono::milliseconds _timeout) {
    if (FOutput < 0 || FEndOfOutput)
      return false;
    pollfd poll{FOutput, POLLIN, 0};
    if (::poll(&poll, 1, static_cast<int>(_timeout.count())) <= 0)
      return false;
    char buffer[4096];
    const ssize_t read = ::read(FOutput, buffer, sizeof buffer);
    if (read <= 0) {
      // End of the pipe, or EIO once the terminal has no process on the other side.
      FEndOfOutput = true;
      return false;
    }
    FBytes.append(buffer, read);
    return true;
  }

  void Reap(bool _block) {
    if (FExitCode >= 0)
      return;
    int status = 0;
    if (::waitpid(FPid, &status, _block ? 0 : WNOHANG) != FPid)
      return;
    FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<std::string> FArguments;
  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  int FUnreadOutput = -1;
  int FExitCode = -1;
  bool FEndOfOutput = false;
  QByteArray FBytes;
};

class ConsoleRunnerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = TestEnv::MakeTempDir(QStringLiteral("con"));
    // End actions go to a recorder in the private folder, never to the machine.
    FPowerLog = FDir + QStringLiteral("/power.log");
    const QString recorder = FDir + QStringLiteral("/power-recorder");
    TestEnv::WriteFile(recorder,
                       QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(FPowerLog).toUtf8());
    ::chmod(recorder.toLocal8Bit().constData(), 0755);
    ::setenv("ZENTAVO_POWER_COMMAND", recorder.toLocal8Bit().constData(), 1);
  }

  // Saves a script of one wait task with the given options.
  QString SaveWaitScript(const QString& _name, int32_t _seconds,
                         TBackupFinishedAction _endAction = faNone) {
    QString path = FDir + u'/' + _name;
    TBackupSet script;
    script.UserOptions().SetBackupFinishedAction(_endAction);
    script.NewWaitTask()->Options().SetDuration(_seconds);
    script.SaveFileAs(path);
    return path;
  }

  QString FDir;
  QString FPowerLog;
};

TEST_F(ConsoleRunnerTest, FailuresBeforeTheRunExitWith2) {
  struct TCase {
    QStringList Arguments;
    QString Message;
  };
  const std::vector<TCase> cases{
      {{},
       QStringLiteral("Nothing to do, no script file name or parameters passed on command "
                      "line.")},
      {{QStringLiteral("/nonexistent/x.zent")},
       QStringLiteral("File \"/nonexistent/x.zent\" does not exist or it is inaccessible")},
  };
  for (const TCase& c : cases) {
    auto process = TConsoleProcess::OnTerminal(c.Arguments);
    EXPECT_EQ(process->WaitForExit(), 2);
    const QString output = process->Output();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Zentavo 2.3.5 (Linux64\\console)\n\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(c.Message)) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Script finished"))) << output.toStdString();
  }
}

TEST_F(ConsoleRunnerTest, LanguageFileFailureIsPrintedAndRunGoesOn) {
  const QString missing = FDir + QStringLiteral("/missing.lng");
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, EditorRegistryKey, QStringLiteral("LangFileName"),
                             missing));
  auto process = TConsoleProcess::OnTerminal(
      {QStringLiteral("Log=N"), QStringLiteral("/WAIT"), QStringLiteral("Timeout=1")});
  const int exitCode = process->WaitForExit();
  RegWriteString(HKEY_CURRENT_USER, EditorRegistryKey, QStringLiteral("LangFileName"), QString());
  EXPECT_EQ(exitCode, 0) << process->Output().toStdString();
  const QString output = process->Output();
  // The loader's message comes between the banner and the run, which uses the built-in texts.
  const qsizetype message = output.indexOf(missing);
  EXPECT_GT(message, 0) << output.toStdString();
  EXPECT_GT(output.indexOf(QStringLiteral("Script finished")), message) << output.toStdString();
}

TEST_F(ConsoleRunnerTest, BadParameterEndsTheRunAfterTheParseResults) {
  const QString script = SaveWaitScript(QStringLiteral("bad.zent"), 60);
  auto process = TConsoleProcess::OnTerminal({script, QStringLiteral("NoSuchOption=1")});
  EXPECT_EQ(process->WaitForExit(20s), 2);
  const QString output = process->Output();
  const qsizetype results = output.indexOf(QStringLiteral("Results of parsing command line"));
  // The entry is an error line, after the heading of the parse results.
  const qsizetype error =
      output.indexOf(QRegularExpression(QStringLiteral("^[0-9:]+ !E +Unknown option name "
                                                       "\"NoSuchOption\"$"),
                                        QRegularExpression::MultilineOption));
  EXPECT_GE(results, 0) << output.toStdString();
  EXPECT_GT(error, results) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("Started task"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("Total 1 error and 0 warnings")))
      << output.toStdString();
}

// A script written by hand from the file format (UTF-16 LE with byte-order mark, CR LF), not by
// this program: its first task fails on a drive that never comes, so the If branch that needs no
// errors is skipped, the Else branch runs, and the exit code says errors.
TEST_F(ConsoleRunnerTest, HandWrittenScriptRunsToItsExitCode) {
  auto process = TConsoleProcess::OnTerminal(
      {TestEnv::FixturePath(QStringLiteral("scripts/failing-drive.zent"))});
  EXPECT_EQ(process->WaitForExit(30s), 2) << process->Output().toStdString();
  const QString output = process->Output();
  // The drive's name comes from UTF-16 in the file and reaches the output as UTF-8.
  EXPECT_TRUE(output.contains(QStringLiteral("Task \u00abWaiting for drive /nonexistent/NAS "
                                             "\u2013 B\u00fcro to become accessible\u00bb FAILED")))
      << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("evaluated to False"))) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("Wait 60 seconds"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("Finished task \u00abWait 1 seconds\u00bb")))
      << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("Total 1 error and 0 warnings")))
      << output.toStdString();
}

TEST_F(ConsoleRunnerTest, ExitCodeFollowsWhatTheRunLogged) {
  struct TCase {
    QStringList Arguments;
    int ExitCode;
  };
  const std::vector<TCase> cases{
      {{QStringLiteral("Log=N"), QStringLiteral("/WAIT"), QStringLiteral("Timeout=1")}, 0},
      // A log file name that cannot be resolved is one warning.
      {{QStringLiteral("LogFile=<NoSuchVariable>.log"), QStringLiteral("/WAIT"),
        QStringLiteral("Timeout=1")},
       1},
      // Disabled tasks only: "No tasks were executed" is an error.
      {{QStringLiteral("Log=N"), QStringLiteral("/WAIT"), QStringLiteral("Enabled=N")}, 2},
  };
  for (const TCase& c : cases) {
    auto process = TConsoleProcess::OnTerminal(c.Arguments);
    EXPECT_EQ(process->WaitForExit(), c.ExitCode) << process->Output().toStdString();
    EXPECT_TRUE(process->Output().contains(QStringLiteral("Script finished")));
  }
}

// A message as long as the editor saves, 20 million characters in 200,000 lines joined by <nl>:
// the run shows it whole and ends clean.
TEST_F(ConsoleRunnerTest, LongMessageRunsWhole) {
  QStringList lines;
  lines.reserve(200'000);
  for (int i = 0; i < 200'000; ++i) {
    QString line = QStringLiteral("line ") + QString::number(i) + u' ';
    line += QString(96 - line.size(), QChar(u'a' + i % 26));
    lines.append(std::move(line));
  }
  const QString path = FDir + QStringLiteral("/long.zent");
  {
    TBackupSet script;
    script.NewShowMsgTask()->Options().SetText(lines.join(QStringLiteral("<nl>")));
    script.SaveFileAs(path);
  }
  auto process = TConsoleProcess::OnPipes({path, QStringLiteral("Log=N")}, false);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->WaitForExit(120s), 0) << process->Output().right(2000).toStdString();
  // The console shows the line breaks escaped, the message as one line.
  const QString shown = EscapeControlCharacters(lines.join(QStringLiteral("\r\n")));
  EXPECT_TRUE(process->Output().contains(u' ' + shown + u'\n'))
      << process->Output().right(2000).toStdString();
}

TEST_F(ConsoleRunnerTest, CleanRunLogsToFileRunsEndActionAndRestoresTerminal) {
  const QString script = SaveWaitScript(QStringLiteral("clean.zent"), 1, faShutDown);
  auto process = TConsoleProcess::OnTerminal({script});
  ASSERT_TRUE(process->WaitForOutput(QStringLiteral("Started task")));
  termios during{};
  ASSERT_EQ(::tcgetattr(process->InputFd(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u);
  EXPECT_EQ(process->WaitForExit(), 0) << process->Output().toStdString();
  termios after{};
  ASSERT_EQ(::tcgetattr(process->InputFd(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));

  const QString output = process->Output();
  const QString logFile = FDir + QStringLiteral("/clean.log");
  EXPECT_TRUE(output.contains(QStringLiteral("Logging to file '%1'").arg(logFile)))
      << output.toStdString();
  EXPECT_TRUE(
      QString::fromUtf8(TestEnv::ReadFile(logFile)).contains(QStringLiteral("Script finished")));
  EXPECT_TRUE(output.contains(QStringLiteral("Invoking 'Shut down computer'")))
      << output.toStdString();
  EXPECT_EQ(TestEnv::ReadFile(FPowerLog).trimmed(), QByteArray("poweroff"));
  // Nothing waited for a key.
  EXPECT_FALSE(output.contains(QStringLiteral("Press any key")));
}

TEST_F(ConsoleRunnerTest, StopDuringWaitEndsTerminatedWithoutEndAction) {
  struct TCase {
    const char* Name;
    std::function<void(TConsoleProcess&)> Stop;
    const char* LogTerminatedAs;
    QString Total;
    int ExitCode;
  };
  const std::vector<TCase> cases{
      {"Ctrl+C", [](TConsoleProcess& _p) { _p.Send(CtrlC); }, "Warning",
       QStringLiteral("Total 0 errors and 1 warning"), 1},
      {"SIGTERM", [](TConsoleProcess& _p) { ::kill(_p.Pid(), SIGTERM); }, "Error",
       QStringLiteral("Total 1 error and 0 warnings"), 2},
      {"SIGHUP", [](TConsoleProcess& _p) { ::kill(_p.Pid(), SIGHUP); }, "Info", QString(), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto process = TConsoleProcess::OnTerminal(
        {QStringLiteral("Log=N"), QStringLiteral("EndAction=Shutdown"),
         QStringLiteral("LogTerminatedAs=") + QLatin1String(c.LogTerminatedAs),
         QStringLiteral("/WAIT"), QStringLiteral("Timeout=60")});
    ASSERT_TRUE(process->WaitForOutput(QStringLiteral("Started task")));
    std::this_thread::sleep_for(SettleTime());
    const auto stopped = TClock::now();
    c.Stop(*process);
    EXPECT_EQ(process->WaitForExit(), c.ExitCode) << process->Output().toStdString();
    EXPECT_LT(TClock::now() - stopped, TestEnv::Scaled(20s));
    const QString output = process->Output();
    EXPECT_TRUE(output.contains(QStringLiteral("User terminated task"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Script finished"))) << output.toStdString();
    // Without errors and warnings the summary has no totals line.
    EXPECT_TRUE(c.Total.isEmpty() ? !output.contains(QStringLiteral("Total "))
                                  : output.contains(c.Total))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Invoking"))) << output.toStdString();
    EXPECT_FALSE(QFile::exists(FPowerLog));
  }
}

TEST_F(ConsoleRunnerTest, CtrlBackslashPausesAndResumes) {
  // The wait outlasts the settling by two seconds, in which the pause comes.
  const auto wait = std::chrono::ceil<std::chrono::seconds>(SettleTime()) + 2s;
  auto process = TConsoleProcess::OnTerminal({QStringLiteral("Log=N"), QStringLiteral("/WAIT"),
                                              QStringLiteral("Timeout=%1").arg(wait.count())});
  ASSERT_TRUE(process->WaitForOutput(QStringLiteral("Started task")));
  std::this_thread::sleep_for(SettleTime());
  process->Send(CtrlBackslash);
  ASSERT_TRUE(process->WaitForOutput(
      QStringLiteral("User paused task\n\nPress Ctrl+\\ to resume or Ctrl+C to terminate...")))
      << process->Output().toStdString();
  // Paused time does not count: the wait is still going when it would have ended.
  std::this_thread::sleep_for(wait);
  EXPECT_TRUE(process->Running());
  EXPECT_FALSE(process->Output().contains(QStringLiteral("Finished task")));
  process->Send(CtrlBackslash);
  ASSERT_TRUE(process->WaitForOutput(QStringLiteral("User resumed task")));
  EXPECT_EQ(process->WaitForExit(), 0) << process->Output().toStdString();
  EXPECT_TRUE(process->Output().contains(QStringLiteral("Finished task")));
}

// Keys pressed as the program starts, before its control thread exists: a stop keeps the run
// from starting, a pause is held until the run can pause. Neither ends the program. A program
// the run starts afterwards gets no blocked signals.
TEST_F(ConsoleRunnerTest, KeysAtTheStartWaitForTheControlThread) {
  const QString signalFile = FDir + QStringLiteral("/child-signals");
  const QStringList arguments{QStringLiteral("Log=N"),
                              QStringLiteral("LogTerminatedAs=Warning"),
                              QStringLiteral("/WAIT"),
                              QStringLiteral("Timeout=2"),
                              QStringLiteral("/PROC"),
                              QStringLiteral("ProcName=%1/zt-test-helper signals %2")
                                  .arg(TestEnv::HelperDir(), signalFile)};
  {
    auto process = TConsoleProcess::OnTerminal(arguments, {SIGQUIT});
    ASSERT_TRUE(process->WaitForOutput(
        QStringLiteral("User paused task\n\nPress Ctrl+\\ to resume or Ctrl+C to terminate...")))
        << process->Output().toStdString();
    EXPECT_TRUE(process->Output().contains(
        QStringLiteral("The script pauses as soon as it can. Press Ctrl+\\ again to cancel")));
    process->Send(CtrlBackslash);
    EXPECT_EQ(process->WaitForExit(), 0) << process->Output().toStdString();
    EXPECT_TRUE(process->Output().contains(QStringLiteral("User resumed task")));
    const QByteArray childSignals = TestEnv::ReadFile(signalFile);
    EXPECT_TRUE(childSignals.contains("SigBlk:\t0000000000000000")) << childSignals.toStdString();
  }
  {
    auto process = TConsoleProcess::OnTerminal(arguments, {SIGINT});
    // The terminated outcome, by the script's "log terminated as" (warning): no task ran.
    EXPECT_EQ(process->WaitForExit(), 1) << process->Output().toStdString();
    EXPECT_TRUE(process->Output().contains(QStringLiteral("User terminated backup")));
    EXPECT_FALSE(process->Output().contains(QStringLiteral("Started task")));
  }
}

TEST_F(ConsoleRunnerTest, KeepOpenWaitsForOneKeyOnTerminal) {
  // A key closes the program with the script's exit code; Ctrl+C at the prompt, with the script
  // gone, gets the system's handling. Either way the terminal is given back as it was.
  struct TCase {
    const char* Key;
    int ExitCode;
  };
  for (const TCase& c : {TCase{"x", 0}, TCase{CtrlC, 128 + SIGINT}}) {
    auto process =
        TConsoleProcess::OnTerminal({QStringLiteral("Log=N"), QStringLiteral("KeepConsoleOpen=Y"),
                                     QStringLiteral("/WAIT"), QStringLiteral("Timeout=1")});
    ASSERT_TRUE(process->WaitForOutput(QStringLiteral("Started task")));
    // Keys pressed during the run do not count, and are not echoed.
    process->Send("ab");
    ASSERT_TRUE(process->WaitForOutput(QStringLiteral("Press any key to close the window...")));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(process->Running());
    process->Send(c.Key);
    EXPECT_EQ(process->WaitForExit(10s), c.ExitCode);
    EXPECT_FALSE(process->Output().contains(QStringLiteral("ab")))
        << process->Output().toStdString();
    termios after{};
    ASSERT_EQ(::tcgetattr(process->InputFd(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  }
}

TEST_F(ConsoleRunnerTest, PipesNeitherPromptNorEndTheRun) {
  const QStringList arguments{QStringLiteral("Log=N"), QStringLiteral("KeepConsoleOpen=Y"),
                              QStringLiteral("/WAIT"), QStringLiteral("Timeout=1")};
  // Standard input is an open pipe: no prompt, no wait for a key.
  auto piped = TConsoleProcess::OnPipes(arguments, false);
  ASSERT_NE(piped, nullptr);
  EXPECT_EQ(piped->WaitForExit(20s), 0);
  EXPECT_TRUE(piped->Output().contains(QStringLiteral("Script finished")));
  EXPECT_FALSE(piped->Output().contains(QStringLiteral("Press any key")));
  // The reader of the output went away (| head): the run still ends normally.
  auto headless = TConsoleProcess::OnPipes(arguments, true);
  ASSERT_NE(headless, nullptr);
  EXPECT_EQ(headless->WaitForExit(20s), 0);
}

TEST_F(ConsoleRunnerTest, StopWhileTheScriptOpensEndsBeforeTheRun) {
  // A script large enough to take a while to open.
  QString text =
      QStringLiteral("[Zentavo]\r\nScriptID=240101120000\r\nTasksCount=5000\r\n[BackupSet]\r\n"
                     "LogFile=0\r\nLogTerminatedAs=1\r\n");
  for (int i = 1; i <= 5000; ++i)
    text += QStringLiteral("[Task%1]\r\nType=2\r\nTimeout=0\r\n").arg(i);
  const QString script = FDir + QStringLiteral("/large.zent");
  TestEnv::WriteFile(script,
                     QByteArray("\xFF\xFE", 2) +
                         QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));

  auto process = TConsoleProcess::OnTerminal({script});
  ASSERT_TRUE(process->WaitForSignalThread());
  std::this_thread::sleep_for(100ms);
  ::kill(process->Pid(), SIGINT);
  // The terminated outcome, by the script's "log terminated as" (warning): no task ran.
  EXPECT_EQ(process->WaitForExit(60s), 1) << process->Output().toStdString();
  const QString output = process->Output();
  EXPECT_TRUE(output.contains(QStringLiteral("User terminated backup"))) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("Started task"))) << output.toStdString();
}

TEST_F(ConsoleRunnerTest, StopEndsTheRunWhileNobodyReadsTheOutput) {
  // The parse results alone fill the pipe (64 KiB) before the wait task starts.
  QStringList arguments{QStringLiteral("Log=N"), QStringLiteral("LogTerminatedAs=Error"),
                        QStringLiteral("/WAIT")};
  for (int i = 0; i < 400; ++i)
    arguments << QStringLiteral("TaskName=") + QString(200, QLatin1Char('n'));
  arguments << QStringLiteral("Timeout=60");
  auto process = TConsoleProcess::OnPipes(arguments, false, true);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(process->WaitForBlockedOutput());
  const auto stopped = TClock::now();
  ::kill(process->Pid(), SIGINT);
  EXPECT_EQ(process->WaitForExit(30s), 2);
  EXPECT_LT(TClock::now() - stopped, TestEnv::Scaled(15s));
}

TEST_F(ConsoleRunnerTest, LoadsNothingTheRunDoesNotNeed) {
  // No display libraries ever; the mail library only when a message is sent, the zip library
  // (and the crypto library it brings) only when an archive is made.
  auto process = TConsoleProcess::OnTerminal(
      {QStringLiteral("Log=N"), QStringLiteral("/WAIT"), QStringLiteral("Timeout=2")});
  ASSERT_TRUE(process->WaitForOutput(QStringLiteral("Started task")));
  QFile maps(QStringLiteral("/proc/%1/maps").arg(process->Pid()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QString mapped = QString::fromUtf8(maps.readAll());
  for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libQt6Network",
                              "libcurl", "libzip", "libcrypto"})
    EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library;
  EXPECT_EQ(process->WaitForExit(), 0) << process->Output().toStdString();
}

} // namespace
