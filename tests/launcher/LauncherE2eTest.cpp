// The launcher as a black box: the built program is copied into a folder beside fake runners and
// started without a controlling terminal and without a display, as a file manager would start
// it on a machine with no desktop session.

#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/launcher/LauncherFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <sys/pidfd.h>
}

// The test process's own environment; Start copies it into each child's environment after dropping
// the display variables, any ZT_FAKE_ settings and the names in _dropEnv.
extern char** environ;

using namespace LauncherFixtures;
using namespace std::chrono_literals;

namespace {

// How a started launcher ended: Exited is true only when it ended by itself within the wait and
// exited normally, and Code is then its exit status. A process that was killed by a signal, or by
// Wait on timeout, gives {false, -1}.
struct TEnd {
  bool Exited = false;
  int Code = -1;
};

// What a program writes on a pseudo-terminal, until its side is closed (or 20 s passed, scaled);
// carriage returns removed.
QByteArray ReadUntilClosed(int _terminal) {
  QByteArray output;
  // The loop has no other bound than this deadline, so a child that keeps the terminal open costs
  // at most the scaled 20 s.
  const auto deadline = std::chrono::steady_clock::now() + TestEnv::Scaled(20s);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{_terminal, POLLIN, 0};
    // poll waits at most 100 ms at a time, so the deadline is checked even when the child writes
    // nothing.
    if (::poll(&entry, 1, 100) <= 0)
      continue;
    char buffer[1024];
    // Each read takes at most 1024 bytes, and the loop appends chunks until the read fails or hits
    // end of file.
    const ssize_t got = ::read(_terminal, buffer, sizeof buffer);
    if (got <= 0)
      break; // EIO once no process holds the terminal any more
    output.append(buffer, got);
  }
  // The terminal's default output processing writes each newline as a carriage return and newline;
  // removing the carriage returns lets tests compare against plain text.
  output.replace("\r", "");
  return output;
}

// Each test gets a fresh folder holding a copy of the built launcher beside both fake runners, and
// a separate record folder that the fakes write into.
class LauncherE2eTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = TestEnv::MakeTempDir(QStringLiteral("programs"));
    FRecord = TestEnv::MakeTempDir(QStringLiteral("record"));
    FLauncher = FDir + QStringLiteral("/zentavo");
    // The launcher is copied beside the fakes because it starts its runner from its own folder;
    // the run tests check that the recorded $0 is FDir/<runner>.
    ASSERT_TRUE(QFile::copy(TestEnv::HelperDir() + QStringLiteral("/zentavo"), FLauncher));
    ASSERT_TRUE(QFile::setPermissions(FLauncher, QFile::ReadOwner | QFile::ExeOwner));
    // Writes both fake runners into the same folder as the copied launcher.
    WriteFakeRunners(FDir);
  }

  // Starts the launcher in a session of its own (no controlling terminal), with the test's
  // environment less any display, plus _extraEnv. With _terminal its input and output are a new
  // pseudo-terminal, which becomes its controlling terminal, and _terminal gets the other side.
  pid_t Start(const std::vector<QByteArray>& _arguments,
              const std::vector<QByteArray>& _extraEnv = {}, const QString& _stderrFile = {},
              int* _terminal = nullptr, const std::vector<QByteArray>& _dropEnv = {}) {
    // The child's environment is built here, before the fork, from QByteArrays that must stay
    // alive until execve.
    std::vector<QByteArray> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const QByteArray variable(*entry);
      // A prefix match, so passing a name with its '=' (such as "QT_QPA_PLATFORM=") drops that
      // variable whatever its value.
      const auto dropped = [&](const QByteArray& _name) { return variable.startsWith(_name); };
      // Outer ZT_FAKE_ settings are always dropped, so only the record folder set below and
      // _extraEnv control the fakes.
      if (!variable.startsWith("DISPLAY=") && !variable.startsWith("WAYLAND_DISPLAY=") &&
          !variable.startsWith("ZT_FAKE_") &&
          std::none_of(_dropEnv.begin(), _dropEnv.end(), dropped))
        env.push_back(variable);
    }
    env.push_back("ZT_FAKE_RECORD=" + QFile::encodeName(FRecord));
    // Extra entries come after the copied ones; a name in _extraEnv that is not filtered above
    // would appear twice in the child's environment.
    env.insert(env.end(), _extraEnv.begin(), _extraEnv.end());
    std::vector<QByteArray> argv{QFile::encodeName(FLauncher)};
    argv.insert(argv.end(), _arguments.begin(), _arguments.end());
    // execve needs NULL-terminated arrays of char pointers; these point into argv and env, which
    // outlive the exec.
    std::vector<char*> argp;
    argp.reserve(argv.size() + 1);
    for (QByteArray& a : argv)
      argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (QByteArray& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    // An empty path leaves standard error as the test's own.
    const QByteArray errFile = QFile::encodeName(_stderrFile);
    if (_terminal != nullptr) {
      // forkpty makes the child a session leader whose standard streams and controlling terminal
      // are the new pseudo-terminal's slave side, and puts the master side in *_terminal.
      const pid_t pid = ::forkpty(_terminal, nullptr, nullptr, nullptr);
      // 127 is what the child returns when execve fails, the usual code for a program that could
      // not be run.
      if (pid == 0) {
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
      }
      return pid;
    }
    // Without a terminal, the child calls setsid so that it has no controlling terminal, and it
    // becomes leader of its own process group.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      // Standard input comes from /dev/null; standard output stays the test's own.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      // When _stderrFile is given, standard error goes to that file, created or truncated, so a
      // test can read the launcher's one-line message.
      if (!errFile.isEmpty())
        ::dup2(::open(errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // pidfd_open gives a descriptor that polls readable once the process ends, so the wait needs no
  // sleep loop.
  static TEnd Wait(pid_t _pid, std::chrono::milliseconds _timeout = 20s) {
    const int fd = ::pidfd_open(_pid, 0);
    pollfd entry{fd, POLLIN, 0};
    const bool ended =
        fd >= 0 && ::poll(&entry, 1, static_cast<int>(TestEnv::Scaled(_timeout).count())) == 1;
    if (fd >= 0)
      ::close(fd);
    // After a SIGKILL the status is not WIFEXITED, so a hung launcher reports {false, -1}.
    if (!ended)
      ::kill(_pid, SIGKILL);
    // waitpid always reaps the child, so no zombie is left behind even after a kill.
    int status = 0;
    ::waitpid(_pid, &status, 0);
    return {ended && WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // Starts the launcher with no terminal and standard error inherited, then waits the default 20 s
  // (scaled).
  TEnd Run(const std::vector<QByteArray>& _arguments,
           const std::vector<QByteArray>& _extraEnv = {}) {
    return Wait(Start(_arguments, _extraEnv));
  }

  // Writes the script into the program folder and returns its path; a name with a subfolder needs
  // that folder created first.
  QString Script(const QString& _name, const TScriptKeys& _keys) {
    QString path = FDir + QLatin1Char('/') + _name;
    WriteScript(path, _keys);
    return path;
  }
  // Empty when the fake runner did not run; otherwise the first entry is the runner's $0 and the
  // rest are its arguments.
  std::vector<QByteArray> Recorded(const char* _runner) const {
    return ReadArgs(FRecord + QLatin1Char('/') + QLatin1String(_runner) + QStringLiteral(".args"));
  }
  // Removes every record, so that a test starting the launcher more than once does not see the
  // previous start's files.
  void ClearRecords() const {
    for (const QString& name : QDir(FRecord).entryList(QDir::Files))
      QFile::remove(FRecord + QLatin1Char('/') + name);
  }

  QString FDir;
  QString FRecord;
  QString FLauncher;
};

// Turns off the start question; without it a launcher with no display has nowhere to ask and ends
// with 3.
const TScriptKeys NoConfirm{{QStringLiteral("BackupSet/ConfirmStart"), QStringLiteral("0")}};

// One parameterised run: FakeExit goes to the fake as ZT_FAKE_EXIT, Runner names the fake expected
// to start, and ExitCode is the launcher's expected code.
struct TRunCase {
  const char* Name;
  const char* ScriptName;
  TScriptKeys Keys;
  std::vector<QByteArray> ExtraArguments;
  const char* FakeExit;
  const char* Runner;
  int ExitCode;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const TRunCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class LauncherRunTest : public LauncherE2eTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(LauncherRunTest, StartsTheRightRunnerAndPassesItsCodeOn) {
  const TRunCase& c = GetParam();
  // Some cases name scripts inside subfolders, such as "fileasso/s.zent", which must exist before
  // the script is written.
  QDir().mkpath(QFileInfo(FDir + QLatin1Char('/') + QLatin1String(c.ScriptName)).absolutePath());
  const QByteArray script = QFile::encodeName(Script(QLatin1String(c.ScriptName), c.Keys));
  std::vector<QByteArray> arguments{script};
  arguments.insert(arguments.end(), c.ExtraArguments.begin(), c.ExtraArguments.end());
  // Only ZT_FAKE_EXIT is varied here; the record folder comes from Start.
  const TEnd end = Run(arguments, {QByteArray("ZT_FAKE_EXIT=") + c.FakeExit});
  ASSERT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, c.ExitCode);
  const std::vector<QByteArray> recorded = Recorded(c.Runner);
  ASSERT_FALSE(recorded.empty()) << c.Runner << " did not run";
  // The runner is started by its absolute path in the launcher's own folder.
  EXPECT_EQ(recorded.front(), QFile::encodeName(FDir) + '/' + c.Runner);
  // Every argument after $0 must reach the runner byte for byte, in order, including the script
  // path.
  EXPECT_EQ(std::vector<QByteArray>(recorded.begin() + 1, recorded.end()), arguments);
}

const TScriptKeys ConsoleScript{{QStringLiteral("BackupSet/ConfirmStart"), QStringLiteral("0")},
                                {QStringLiteral("BackupSet/RunConsole"), QStringLiteral("1")}};

// "Killed": the fake ends itself with SIGKILL and the launcher reports 3. "LineOverridesFile": a
// lower-case "runconsole=no" on the line beats the file's RunConsole=1. The two path cases show
// that "fileasso" and "RunConsole=Yes" inside a path are neither the switch nor a setting.
// "BytesUnchanged" passes blanks, quotes, a tab, an empty argument, bytes that are not UTF-8, "*"
// and "/WAIT" unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRunTest,
    ::testing::Values(
        TRunCase{"Clean", "a.zent", NoConfirm, {}, "0", "zentavo-gui", 0},
        TRunCase{"Warnings", "a.zent", NoConfirm, {}, "1", "zentavo-gui", 1},
        TRunCase{"Errors", "a.zent", NoConfirm, {}, "2", "zentavo-gui", 2},
        TRunCase{"Killed", "a.zent", NoConfirm, {}, "kill", "zentavo-gui", 3},
        TRunCase{"ConsoleFromFile", "a.zent", ConsoleScript, {}, "2", "zentavo-con", 2},
        TRunCase{"ConsoleFromLine", "a.zent", NoConfirm, {"RunConsole=Yes"}, "0", "zentavo-con", 0},
        TRunCase{
            "LineOverridesFile", "a.zent", ConsoleScript, {"runconsole=no"}, "0", "zentavo-gui", 0},
        TRunCase{"FileassoFolderRuns", "fileasso/s.zent", NoConfirm, {}, "0", "zentavo-gui", 0},
        TRunCase{
            "RunConsoleInPathOnly", "RunConsole=Yes/s.zent", NoConfirm, {}, "0", "zentavo-gui", 0},
        TRunCase{"BytesUnchanged",
                 "dir with blanks/ünï \"q\" $HOME.zent",
                 NoConfirm,
                 {"a b", "\"quoted\"", "tab\there", "", "\xff\xfe not UTF-8", "*", "/WAIT"},
                 "0",
                 "zentavo-gui",
                 0}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// The runner is deleted after the script is written, so the launcher finds no GUI runner to start.
TEST_F(LauncherE2eTest, MissingRunnerGivesThreeAndAMessage) {
  const QString script = Script(QStringLiteral("a.zent"), NoConfirm);
  QFile::remove(FDir + QStringLiteral("/zentavo-gui"));
  // Without a display the message goes to standard error.
  const QString err = FRecord + QStringLiteral("/stderr");
  // No display and no terminal, so the only place the message can go is the stderr file.
  const TEnd end = Wait(Start({QFile::encodeName(script)}, {}, err));
  ASSERT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, 3);
  // Only the start is fixed: the quoted runner path, then the system's error text, which varies.
  EXPECT_TRUE(TestEnv::ReadFile(err).startsWith("Failed to launch \"" + QFile::encodeName(FDir) +
                                                "/zentavo-gui\". "))
      << TestEnv::ReadFile(err).toStdString();
}

TEST_F(LauncherE2eTest, ConfirmationWithNowhereToAskGivesThreeAndRunsNothing) {
  // With no keys, the start question is on by default.
  const QString script = Script(QStringLiteral("a.zent"), {});
  // With no display there is nowhere to ask, so the launcher must end with 3 before starting any
  // runner.
  const TEnd end = Run({QFile::encodeName(script)});
  ASSERT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, 3);
  EXPECT_TRUE(Recorded("zentavo-gui").empty());
}

TEST_F(LauncherE2eTest, CtrlCReachesTheRunnerAndItsCodeSurvives) {
  const QString script = Script(QStringLiteral("a.zent"), NoConfirm);
  // "wait" keeps the fake running until it gets SIGINT, then it exits 1.
  const pid_t pid = Start({QFile::encodeName(script)}, {"ZT_FAKE_EXIT=wait"});
  const QString ready = FRecord + QStringLiteral("/zentavo-gui.ready");
  const auto deadline = std::chrono::steady_clock::now() + TestEnv::Scaled(20s);
  // The fake writes its ready file only after installing its INT trap; sending SIGINT earlier
  // would kill it before the trap exists.
  while (!QFile::exists(ready) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // After setsid the launcher's pid is also its process group id, so kill(-pid) reaches the
  // launcher and the runner together.
  ASSERT_TRUE(QFile::exists(ready));
  ::kill(-pid, SIGINT); // the whole process group, as the terminal's Ctrl+C does
  // The fake's trap exits 1, so 1 shows that the launcher outlived SIGINT and passed the runner's
  // code on.
  const TEnd end = Wait(pid);
  ASSERT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, 1) << "the runner's code, not the launcher killed by SIGINT";
}

// With no display at all (none set, no off-screen platform) the GUI runner could not start: on a
// terminal the console runner runs the script instead, saying so in one line; without one the
// launcher ends with 3 and one line. The same for a launcher started without a script.
TEST_F(LauncherE2eTest, WithoutADisplayTheConsoleRunnerRunsOnATerminal) {
  // The same script is used in both rounds; the second round starts the launcher with no arguments
  // at all.
  const QByteArray script = QFile::encodeName(Script(QStringLiteral("a.zent"), NoConfirm));
  for (const bool withScript : {true, false}) {
    const std::vector<QByteArray> arguments =
        withScript ? std::vector<QByteArray>{script} : std::vector<QByteArray>{};
    SCOPED_TRACE(withScript ? "with a script" : "without arguments");
    ClearRecords();
    int terminal = -1;
    // Dropping QT_QPA_PLATFORM removes any off-screen platform that the test environment sets, so
    // there is truly no display.
    const pid_t pid = Start(arguments, {"ZT_FAKE_EXIT=1"}, {}, &terminal, {"QT_QPA_PLATFORM="});
    ASSERT_GT(pid, 0);
    // Reads until the child side closes, which happens only once no process holds the terminal, so
    // the runner has ended too.
    const QByteArray output = ReadUntilClosed(terminal);
    ::close(terminal);
    const TEnd end = Wait(pid);
    ASSERT_TRUE(end.Exited);
    EXPECT_EQ(end.Code, 1) << "the console runner's code";
    EXPECT_TRUE(Recorded("zentavo-gui").empty());
    const std::vector<QByteArray> recorded = Recorded("zentavo-con");
    ASSERT_FALSE(recorded.empty()) << output.toStdString();
    EXPECT_EQ(std::vector<QByteArray>(recorded.begin() + 1, recorded.end()), arguments);
    // Trimmed because the line ends with a newline and may carry surrounding blank output.
    EXPECT_EQ(output.trimmed(), "There is no graphical display: the script runs in the console "
                                "runner (zentavo-con).");

    ClearRecords();
    const QString err = FRecord + QStringLiteral("/stderr");
    // This time there is no terminal: standard error goes to a file, and neither runner may start.
    const TEnd alone = Wait(Start(arguments, {}, err, nullptr, {"QT_QPA_PLATFORM="}));
    ASSERT_TRUE(alone.Exited);
    EXPECT_EQ(alone.Code, 3);
    EXPECT_TRUE(Recorded("zentavo-gui").empty());
    EXPECT_TRUE(Recorded("zentavo-con").empty());
    EXPECT_EQ(TestEnv::ReadFile(err),
              "zentavo-gui needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY "
              "are empty). zentavo-con runs the script without one.\n");
  }
}

// A display that is set but not there: the start question's box cannot be shown. The widget
// library would abort with its own lines; the launcher ends with 3 and one line, running nothing.
TEST_F(LauncherE2eTest, ADisplayThatIsNotThereGivesThreeAndOneLine) {
  // The start question is on by default, so the launcher tries to open the display to ask it.
  const QString script = Script(QStringLiteral("a.zent"), {});
  const QString err = FRecord + QStringLiteral("/stderr");
  // DISPLAY is set, while QT_QPA_PLATFORM is dropped so no off-screen platform replaces it.
  const TEnd end = Wait(
      Start({QFile::encodeName(script)}, {"DISPLAY=:987"}, err, nullptr, {"QT_QPA_PLATFORM="}));
  ASSERT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, 3);
  EXPECT_TRUE(Recorded("zentavo-gui").empty());
  EXPECT_EQ(TestEnv::ReadFile(err),
            "zentavo could not open the graphical display. zentavo-con runs the script without "
            "one.\n");
}

// FLauncher is pointed at the built launcher itself, which sits beside the built GUI runner, so
// Start runs the real runner instead of a fake; the script is still written into FDir.
TEST_F(LauncherE2eTest, RunsAScriptInTheRealGuiRunner) {
  // The built launcher beside the built GUI runner, on the offscreen platform.
  FLauncher = TestEnv::HelperDir() + QStringLiteral("/zentavo");
  // One wait task for a folder that is there already: it ends at once.
  const QString script = Script(QStringLiteral("gui run.zent"),
                                {{QStringLiteral("Zentavo/TasksCount"), QStringLiteral("1")},
                                 {QStringLiteral("BackupSet/ConfirmStart"), QStringLiteral("0")},
                                 {QStringLiteral("BackupSet/EndAction"), QStringLiteral("1")},
                                 {QStringLiteral("Task1/Type"), QStringLiteral("2")},
                                 {QStringLiteral("Task1/Timeout"), QStringLiteral("30")},
                                 {QStringLiteral("Task1/Drive"), FDir}});
  // The real runner gets a longer timeout than the fakes.
  const TEnd end = Wait(Start({QFile::encodeName(script)}), 60s);
  ASSERT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, 0);
  // The runner's log is expected beside the script, named after it, and this checks only that it
  // contains this marker.
  EXPECT_TRUE(TestEnv::ReadFile(FDir + QStringLiteral("/gui run.log")).contains("(Linux64\\GUI)"))
      << "the GUI runner's log file";
}

} // namespace
