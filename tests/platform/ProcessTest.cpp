/*
 * Tests the process layer against a separate helper program whose subcommands (exit, kill-self,
 * pidfile, wait-for, sleep, ignore-term, argv, fds, signals) report what the child saw, mostly
 * through files in a temporary folder. Helpers below poll /proc and those files against a deadline
 * instead of sleeping fixed times. Suites built on ProcessModes run twice, once with pidfds and
 * once with the polling fallback, through a scope member set up before each test body.
 * ProcessByName copies the helper under a name unique to this run into two folders, so name
 * lookups and terminations can only reach this test's own children.
 */
#include "platform/Process.h"
#include "platform/KestUtilsProcess.h"

#include "foundation/runtime/LastError.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <unistd.h>

namespace {

// Path of the helper executable that every spawning test runs.
QString Helper() {
  return TestEnv::HelperDir() + QStringLiteral("/zt-test-helper");
}

// Wraps text in double quotes so a path with blanks stays one argument for SplitCommandLine;
// nothing inside is escaped, so the text must not itself contain a quote.
QString Quoted(const QString& _text) {
  return QLatin1Char('"') + _text + QLatin1Char('"');
}

// The arguments the helper's "argv" command wrote, byte for byte.
QList<QByteArray> ReadArgv(const QString& _file) {
  // Each argument is followed by a NUL, so splitting leaves one empty element after the last
  // terminator; only that one is dropped, keeping genuinely empty arguments, e.g. "a\0\0b\0" gives
  // a, empty, b.
  QList<QByteArray> arguments = TestEnv::ReadFile(_file).split('\0');
  if (!arguments.isEmpty() && arguments.back().isEmpty())
    arguments.pop_back(); // after the last terminator
  return arguments;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char ProcessState(pid_t _pid) {
  const QByteArray stat = TestEnv::ReadFile(QStringLiteral("/proc/%1/stat").arg(_pid));
  // The command name in the stat line is in parentheses and may itself hold ')' or blanks, so the
  // state is taken two characters after the last ')', skipping the blank; with no ')' or too short
  // a line the result is 0, which callers read as gone and reaped.
  const qsizetype close = stat.lastIndexOf(')');
  return close < 0 || close + 2 >= stat.size() ? '\0' : stat.at(close + 2);
}

// Checks the condition, and while it fails sleeps 10 ms, giving up with false only once the five
// seconds passed through TestEnv::Scaled are over; a condition that holds at once returns true
// without sleeping.
bool WaitUntil(const std::function<bool()>& _condition) {
  const auto end = std::chrono::steady_clock::now() + TestEnv::Scaled(std::chrono::seconds(5));
  while (!_condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    QThread::msleep(10);
  }
  return true;
}

// Returns the pid the helper wrote, or 0 if none appeared before the deadline; the file can be
// read while still empty, so only a positive number ends the wait.
pid_t WaitForPidFile(const QString& _file) {
  pid_t pid = 0;
  WaitUntil([&] {
    pid = TestEnv::ReadFile(_file).toInt();
    return pid > 0;
  });
  return pid;
}

// Runs every test of a suite with pidfds and with the polling fallback for systems without them.
class ProcessModes : public ::testing::TestWithParam<bool> {
protected:
  // Built before the test body, so every spawn and wait in a ProcessModes test runs in the mode of
  // the parameter: true disables pidfds and forces the polling fallback.
  const ProcessTesting::TPidfdsDisabledScope FMode{GetParam()};
};

// Names the instances Pidfd and Polling instead of 0 and 1, so a failure shows which waiting mode
// broke.
INSTANTIATE_TEST_SUITE_P(Wait, ProcessModes, ::testing::Values(false, true), [](const auto& _info) {
  return std::string(_info.param ? "Polling" : "Pidfd");
});

} // namespace

// Backslashes are literal except before a quote: 2n backslashes and a quote give n backslashes and
// toggle quoting, 2n+1 give n and a literal quote, so a\\\"b becomes a\"b; the program name takes
// no escapes. A doubled quote inside quotes gives one quote, an unclosed quote runs to the end,
// and shell characters stay as typed.
TEST(SplitCommandLine, FollowsTheClassicQuotingRules) {
  const struct {
    const char* Line;
    QStringList Expected;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"prog", {"prog"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {R"("/opt/my app/prog" x)", {"/opt/my app/prog", "x"}},
      {R"("/opt/unclosed prog)", {"/opt/unclosed prog"}},
      {R"(C:\dir\prog.exe a\b)", {R"(C:\dir\prog.exe)", R"(a\b)"}}, // no escapes in the program
      {R"(p "a b" "" c)", {"p", "a b", "", "c"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p \"a\")", {"p", R"("a")"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
      {R"(p a\\b\\)", {"p", R"(a\\b\\)"}},
      {R"(p "say ""hi"" now")", {"p", R"(say "hi" now)"}},
      {R"(p "open end)", {"p", "open end"}},
      {"p $HOME * ~ %PATH% `x`", {"p", "$HOME", "*", "~", "%PATH%", "`x`"}},
      {"p \xC3\xBC\xE2\x82\xAC", {"p", QString::fromUtf8("\xC3\xBC\xE2\x82\xAC")}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitCommandLine(QString::fromUtf8(c.Line)), c.Expected) << c.Line;
}

// Exit codes up to 255 come back unchanged and a death by signal is reported as 128 plus its
// number, so SIGTERM 15 gives 143 and SIGKILL 9 gives 137; the helper with no arguments must exit
// with 0.
TEST_P(ProcessModes, ExitCodesAndSignals) {
  const struct {
    const char* Arguments;
    uint32_t ExitCode;
  } cases[] = {{"exit 0", 0},         {"exit 42", 42},      {"exit 255", 255},
               {"kill-self 15", 143}, {"kill-self 9", 137}, {"", 0}};
  for (const auto& c : cases) {
    // Preset to a value no case expects, so a RunProcess that never writes exitCode fails the
    // check.
    uint32_t exitCode = 12345;
    const QString line = Quoted(Helper()) + QLatin1Char(' ') + QLatin1String(c.Arguments);
    EXPECT_EQ(RunProcess(line, true, 0, 1, exitCode), cRunProcessOk) << c.Arguments;
    EXPECT_EQ(exitCode, c.ExitCode) << c.Arguments;
  }
}

// A child whose TChildProcess is destroyed while it still runs must not stay a zombie: once
// released it has to vanish from /proc entirely (state 0), which only happens after it is reaped.
TEST_P(ProcessModes, ChildThatOutlivesTheWaitIsReapedLater) {
  const QString dir = TestEnv::MakeTempDir();
  const QString pidFile = dir + QStringLiteral("/pid");
  const QString release = dir + QStringLiteral("/release");
  pid_t pid = 0;
  {
    TChildProcess child = SpawnProcess(
        {Helper(), QStringLiteral("pidfile"), pidFile, QStringLiteral("wait-for"), release});
    ASSERT_TRUE(child.IsValid()) << LastErrorText().toStdString();
    // The timed-out wait shows the child is blocked on the release file, so the owner really goes
    // out of scope while the child is alive.
    EXPECT_EQ(child.WaitFor(50), TWaitResult::TimedOut);
    pid = child.Pid();
  } // the child outlives its owner
  // Before release the child still runs and is not an unreaped zombie.
  EXPECT_NE(ProcessState(pid), 'Z');
  // Creating the release file lets the helper's wait-for step finish so the child exits.
  TestEnv::WriteFile(release, {});
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid) == 0; }))
      << "child left as state " << ProcessState(pid);

  // A child started without waiting is reaped as well.
  const QString noWaitPidFile = dir + QStringLiteral("/pid2");
  uint32_t exitCode = 0;
  // Started without waiting and with no handle returned, so the pid can only be learnt from the
  // pid file the helper writes.
  ASSERT_EQ(RunProcess({Helper(), QStringLiteral("pidfile"), noWaitPidFile}, false, 0, 1, exitCode),
            cRunProcessOk);
  const pid_t noWaitPid = WaitForPidFile(noWaitPidFile);
  ASSERT_GT(noWaitPid, 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(noWaitPid) == 0; }))
      << "child left as state " << ProcessState(noWaitPid);
}

// The helper ignores SIGTERM before writing its pid file, so once the file holds the pid a plain
// SIGTERM cannot end it; StopProcess must still report success and the exit code 128 + SIGKILL
// proves the escalation to SIGKILL did the work.
TEST_P(ProcessModes, StopEscalatesToKillForAProcessThatIgnoresTerm) {
  const QString pidFile = TestEnv::MakeTempDir() + QStringLiteral("/pid");
  TChildProcess child =
      SpawnProcess({Helper(), QStringLiteral("ignore-term"), QStringLiteral("pidfile"), pidFile,
                    QStringLiteral("sleep"), QStringLiteral("30000")});
  ASSERT_TRUE(child.IsValid());
  ASSERT_EQ(WaitForPidFile(pidFile), child.Pid()); // SIGTERM is ignored from here on

  // The stop goes through a handle opened on the pid rather than through the child object.
  TProcessHandle handle = TProcessHandle::Open(child.Pid());
  ASSERT_TRUE(handle.IsValid());
  EXPECT_TRUE(StopProcess(handle, 500));
  ASSERT_EQ(child.WaitFor(TestEnv::ScaledMs(5000)), TWaitResult::Ended);
  EXPECT_EQ(child.ExitCode(), 128u + SIGKILL);
}

// The call must return cRunProcessWaitTimeout while the child is blocked on the release file,
// reset exitCode from 7 to 0, and leave the child sleeping or running; the test then releases it
// and waits until it is gone.
TEST(RunProcess, TimeoutLeavesTheProgramRunning) {
  const QString dir = TestEnv::MakeTempDir();
  const QString pidFile = dir + QStringLiteral("/pid");
  const QString release = dir + QStringLiteral("/release");
  uint32_t exitCode = 7;
  const QString line = Quoted(Helper()) + QStringLiteral(" pidfile ") + Quoted(pidFile) +
                       QStringLiteral(" wait-for ") + Quoted(release);
  EXPECT_EQ(RunProcess(line, true, 2, 1, exitCode), cRunProcessWaitTimeout);
  EXPECT_EQ(exitCode, 0u);
  const pid_t pid = WaitForPidFile(pidFile);
  ASSERT_GT(pid, 0);
  const char state = ProcessState(pid);
  EXPECT_TRUE(state == 'S' || state == 'R') << "state " << state;
  TestEnv::WriteFile(release, {});
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid) == 0; }));
}

// Each line that cannot start gives cRunProcessNotStarted and a Windows error: empty or blank
// lines ERROR_INVALID_PARAMETER, a missing path or a bare name found nowhere ERROR_FILE_NOT_FOUND,
// and the data file ERROR_ACCESS_DENIED although it starts with a valid script line.
TEST(RunProcess, ProgramsThatDoNotStart) {
  const QString dir = TestEnv::MakeTempDir();
  const QString notExecutable = dir + QStringLiteral("/data.txt");
  TestEnv::WriteFile(notExecutable, "#!/bin/sh\nexit 0\n");
  const struct {
    QString Line;
    uint32_t Error;
  } cases[] = {
      {QString(), ERROR_INVALID_PARAMETER},
      {QStringLiteral("   "), ERROR_INVALID_PARAMETER},
      {dir + QStringLiteral("/missing"), ERROR_FILE_NOT_FOUND},
      {QStringLiteral("zt-no-such-program-anywhere"), ERROR_FILE_NOT_FOUND},
      {notExecutable, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    // Preset to 5 so the check proves that a failed start sets exitCode to 0.
    uint32_t exitCode = 5;
    EXPECT_EQ(RunProcess(c.Line, true, 0, 1, exitCode), cRunProcessNotStarted)
        << c.Line.toStdString();
    EXPECT_EQ(GetLastError(), c.Error) << c.Line.toStdString();
    EXPECT_EQ(exitCode, 0u);
    // StartProcess refuses the same lines, whichever its second argument, and starts the helper.
    EXPECT_FALSE(StartProcess(c.Line, false));
  }
  EXPECT_TRUE(StartProcess(Quoted(Helper()) + QStringLiteral(" exit 3"), true));
}

TEST(RunProcess, BareProgramNameIsLookedUpInPath) {
  // The helper folder goes first on PATH for this call only, and PATH is put back before any check
  // runs, so a failed expectation cannot leave the changed PATH to later tests.
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(TestEnv::HelperDir()) + ":" + oldPath);
  uint32_t exitCode = 0;
  const int result = RunProcess(QStringLiteral("zt-test-helper exit 7"), true, 0, 1, exitCode);
  qputenv("PATH", oldPath);
  EXPECT_EQ(result, cRunProcessOk);
  EXPECT_EQ(exitCode, 7u);
}

// Blanks, empty arguments, escaped quotes, backslashes, non-ASCII text and shell characters must
// reach the child exactly, byte for byte in the file-name encoding; the blank in the temporary
// folder's name checks that the quoted output path stays one argument.
TEST(RunProcess, ArgumentsArriveByteForByte) {
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("dir with blank "));
  const QString out = dir + QStringLiteral("/argv");
  const QByteArray helper = QFile::encodeName(Helper());
  const QByteArray outBytes = QFile::encodeName(out);

  // From a command line.
  const QString line = Quoted(Helper()) + QStringLiteral(" argv ") + Quoted(out) +
                       QString::fromUtf8(R"( plain "with  blank" "" "quote\"in" back\slash )"
                                         R"("trail\\" )"
                                         "\"\xC3\xBCml \xE2\x82\xAC\" $HOME *");
  uint32_t exitCode = 1;
  ASSERT_EQ(RunProcess(line, true, 10, 1, exitCode), cRunProcessOk);
  ASSERT_EQ(exitCode, 0u);
  EXPECT_EQ(ReadArgv(out),
            (QList<QByteArray>{helper, "argv", outBytes, "plain", "with  blank", "", "quote\"in",
                               "back\\slash", "trail\\", "\xC3\xBCml \xE2\x82\xAC", "$HOME", "*"}));

  // From a list: nothing is split or interpreted.
  const QStringList list = {Helper(),
                            QStringLiteral("argv"),
                            out,
                            QString(),
                            QStringLiteral(" lead and trail "),
                            QStringLiteral("a\"b\\\"c\\"),
                            QStringLiteral("%PATH% `id` ; | >x"),
                            QStringLiteral("\n\t")};
  // The list form hands each element over as one argument with no splitting or unescaping, so the
  // expected bytes are simply each element encoded; the empty QString must arrive as an empty
  // argument.
  ASSERT_EQ(RunProcess(list, true, 10, 1, exitCode), cRunProcessOk);
  QList<QByteArray> expected;
  for (const QString& argument : list)
    expected.append(QFile::encodeName(argument));
  EXPECT_EQ(ReadArgv(out), expected);
}

// The parent gets a descriptor without close-on-exec, an ignored SIGUSR2 and a blocked SIGUSR1;
// the child must still see only descriptors 0 to 2, an empty blocked mask and no ignored signals
// beyond the C library's reserved ones.
TEST(SpawnProcess, ChildInheritsNoDescriptorsAndNoSignalState) {
  const int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGUSR2, &ignore, &previous);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t previousMask;
  ::pthread_sigmask(SIG_BLOCK, &block, &previousMask);

  const QString dir = TestEnv::MakeTempDir();
  TChildProcess child = SpawnProcess({Helper(), QStringLiteral("fds"), dir + QStringLiteral("/fds"),
                                      QStringLiteral("signals"), dir + QStringLiteral("/signals")});
  // The wait finishes before the parent's signal state and descriptor are restored, and the
  // assertions come only after restoring, so a failing ASSERT cannot leave this process with the
  // changed state.
  const TWaitResult result =
      child.IsValid() ? child.WaitFor(TestEnv::ScaledMs(10000)) : TWaitResult::Failed;

  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGUSR2, &previous, nullptr);
  ::close(leaked);

  ASSERT_EQ(result, TWaitResult::Ended);
  ASSERT_EQ(child.ExitCode(), 0u);
  const QList<QByteArray> fds =
      TestEnv::ReadFile(dir + QStringLiteral("/fds")).trimmed().split('\n');
  // The helper lists one open descriptor number per line; any number above 2 leaked from the
  // parent.
  for (const QByteArray& fd : fds)
    EXPECT_LE(fd.toInt(), 2) << "descriptor " << fd.toStdString() << " reached the child";
  const QByteArray signalState = TestEnv::ReadFile(dir + QStringLiteral("/signals"));
  EXPECT_TRUE(signalState.contains("SigBlk:\t0000000000000000")) << signalState.toStdString();
  // The C library reserves the signals below SIGRTMIN for itself and leaves them ignored
  // in a spawned child until the new program sets them up; every other signal is default.
  const qsizetype ignored = signalState.indexOf("SigIgn:\t");
  ASSERT_GE(ignored, 0);
  // SigIgn is a 16-digit hex mask in which bit sig-1 stands for signal sig, read 8 characters
  // after the start of its label; bits for 32 up to SIGRTMIN-1 are cleared before requiring zero,
  // so with SIGRTMIN at 34 bits 31 and 32 are masked out.
  uint64_t ignoredMask = signalState.mid(ignored + 8, 16).toULongLong(nullptr, 16);
  for (int sig = 32; sig < SIGRTMIN; ++sig)
    ignoredMask &= ~(uint64_t{1} << (sig - 1));
  EXPECT_EQ(ignoredMask, 0u) << signalState.toStdString();
}

// Copies of the helper under a name no other process has, in two folders.
class ProcessByName : public ::testing::Test {
protected:
  // The name joins this process's pid with a counter that grows per test, so it differs from
  // executables of other processes and of earlier tests in this run; the same copy is placed in
  // two separate temporary folders.
  void SetUp() override {
    FName = QStringLiteral("zt-victim-%1-%2").arg(::getpid()).arg(++sCounter);
    for (QString* dir : {&FDirA, &FDirB}) {
      *dir = TestEnv::MakeTempDir(QStringLiteral("bin"));
      ASSERT_TRUE(QFile::copy(Helper(), *dir + QLatin1Char('/') + FName));
    }
  }

  QString PathIn(const QString& _dir) const { return _dir + QLatin1Char('/') + FName; }

  // Starts a copy that sleeps, and returns only after its pid file holds the child's pid, so
  // callers know the program runs its own code before they look it up or signal it.
  TChildProcess StartSleeping(const QString& _program, const QString& _pidFile) {
    TChildProcess child = SpawnProcess({_program, QStringLiteral("pidfile"), _pidFile,
                                        QStringLiteral("sleep"), QStringLiteral("30000")});
    EXPECT_TRUE(child.IsValid()) << LastErrorText().toStdString();
    // The pid file tells that the program runs (and has not yet been signalled too early).
    EXPECT_EQ(WaitForPidFile(_pidFile), child.Pid());
    return child;
  }

  // Shared by every fixture instance; an inline static member can be defined inside the class.
  static inline int sCounter = 0;
  QString FName, FDirA, FDirB;
};

// A bare name matches the copy in either folder, a full or relative path only that file, and names
// are case-sensitive. Terminating by path ends only the copy in FDirB with 128 + SIGTERM while the
// one in FDirA keeps running until TerminateAllProcessesByName; afterwards lookups and
// terminations, including an empty name, report no such process.
TEST_F(ProcessByName, BareNameMatchesAnyFolderFullPathOnlyThatFile) {
  TChildProcess a = StartSleeping(PathIn(FDirA), FDirA + QStringLiteral("/pid"));
  TChildProcess b = StartSleeping(PathIn(FDirB), FDirB + QStringLiteral("/pid"));

  // Results are expected in ascending pid order, hence min before max.
  EXPECT_EQ(ListProcessesByExeName(FName),
            (std::vector<pid_t>{std::min(a.Pid(), b.Pid()), std::max(a.Pid(), b.Pid())}));
  EXPECT_EQ(ListProcessesByExeName(PathIn(FDirA)), std::vector<pid_t>{a.Pid()});
  // A relative path names the same file.
  const QString relative = QDir::current().relativeFilePath(PathIn(FDirA));
  EXPECT_EQ(ListProcessesByExeName(relative), std::vector<pid_t>{a.Pid()})
      << relative.toStdString();
  EXPECT_TRUE(ProcessExists(FName));
  EXPECT_FALSE(ProcessExists(FName.toUpper())) << "file names are case-sensitive";
  EXPECT_FALSE(ProcessExists(FDirA + QStringLiteral("/zt-test-helper")));

  QString exe;
  EXPECT_TRUE(GetProcessExeName(FindProcessByExeName(PathIn(FDirB)), exe));
  EXPECT_EQ(exe, PathIn(FDirB));

  EXPECT_EQ(TerminateProcessByName(PathIn(FDirB)), cTerminateOk);
  ASSERT_EQ(b.WaitFor(TestEnv::ScaledMs(1000)), TWaitResult::Ended);
  EXPECT_EQ(b.ExitCode(), 128u + SIGTERM);
  EXPECT_EQ(a.WaitFor(0), TWaitResult::TimedOut) << "the other folder's program was hit";

  EXPECT_EQ(TerminateAllProcessesByName(FName), cTerminateOk);
  ASSERT_EQ(a.WaitFor(TestEnv::ScaledMs(1000)), TWaitResult::Ended);
  EXPECT_EQ(a.ExitCode(), 128u + SIGTERM);

  EXPECT_FALSE(ProcessExists(FName));
  EXPECT_EQ(TerminateProcessByName(FName), cTerminateNoSuchProcess);
  EXPECT_EQ(TerminateAllProcessesByName(FName), cTerminateNoSuchProcess);
  EXPECT_EQ(TerminateProcessByName(QString()), cTerminateNoSuchProcess);
}

// Three instances, one in FDirA and two in FDirB, must all be ended by the bare name; their pid
// files all go to FDirA with distinct suffixes.
TEST_F(ProcessByName, TerminateAllEndsEveryInstance) {
  std::vector<TChildProcess> children;
  children.reserve(3);
  for (int i = 0; i < 3; ++i)
    children.push_back(
        StartSleeping(PathIn(i == 0 ? FDirA : FDirB), FDirA + QStringLiteral("/pid%1").arg(i)));
  EXPECT_EQ(TerminateAllProcessesByName(FName), cTerminateOk);
  for (TChildProcess& child : children)
    EXPECT_EQ(child.WaitFor(TestEnv::ScaledMs(1000)), TWaitResult::Ended);
  EXPECT_FALSE(ProcessExists(FName));
}

// After its file is removed, the running program's exe path must read as the original path,
// without the kernel's " (deleted)" suffix, and lookup by name and termination by that path must
// still find it.
TEST_F(ProcessByName, DeletedExecutableIsStillFoundByItsName) {
  const QString path = PathIn(FDirA);
  TChildProcess child = StartSleeping(path, FDirA + QStringLiteral("/pid"));
  ASSERT_TRUE(QFile::remove(path));

  QString exe;
  ASSERT_TRUE(ReadProcessExePath(child.Pid(), exe));
  EXPECT_EQ(exe, path);
  EXPECT_EQ(ListProcessesByExeName(FName), std::vector<pid_t>{child.Pid()});
  EXPECT_EQ(TerminateProcessByName(path), cTerminateOk);
  EXPECT_EQ(child.WaitFor(TestEnv::ScaledMs(1000)), TWaitResult::Ended);
}

// Both the full path and the bare file name of the test executable are looked up, and this
// process's own pid must never be among the results.
TEST(ProcessScan, NeverTheOwnProcess) {
  QString self;
  ASSERT_TRUE(ReadProcessExePath(::getpid(), self));
  const QString bare = self.section(QLatin1Char('/'), -1);
  for (const QString& name : {self, bare}) {
    const std::vector<pid_t> ids = ListProcessesByExeName(name);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), ::getpid()), ids.end()) << name.toStdString();
  }
}

// Standard output and standard error come back separately, and the shell's exit status 3 is
// returned as is.
TEST(RunProcessCapturedTest, CollectsBothStreamsAndTheExitStatus) {
  TCapturedRun run;
  ASSERT_TRUE(RunProcessCaptured({QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("echo out; echo err >&2; exit 3")},
                                 run));
  EXPECT_EQ(run.ExitCode, 3u);
  EXPECT_EQ(run.StdOut, "out\n");
  EXPECT_EQ(run.StdErr, "err\n");
}

// The cancel callback returns true on its third call, so the 30-second sleep must be ended early
// with ERROR_OPERATION_ABORTED well inside five scaled seconds; a program that cannot be found
// fails with ERROR_FILE_NOT_FOUND.
TEST(RunProcessCapturedTest, CancelEndsTheProgramAndMissingProgramsFail) {
  TCapturedRun run;
  const auto start = std::chrono::steady_clock::now();
  int asked = 0;
  EXPECT_FALSE(RunProcessCaptured({QStringLiteral("sleep"), QStringLiteral("30")}, run,
                                  [&] { return ++asked > 2; }));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, TestEnv::Scaled(std::chrono::seconds(5)))
      << "the program's 30 seconds are not waited out";

  EXPECT_FALSE(RunProcessCaptured({QStringLiteral("zt-no-such-program")}, run));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
