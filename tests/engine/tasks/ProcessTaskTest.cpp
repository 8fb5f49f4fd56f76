#include "engine/tasks/ProcessTask.h"

#include "foundation/runtime/LastError.h"
#include "platform/KestServiceUtils.h"
#include "platform/Process.h"
#include "tests/common/SystemdStandIn.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/tasks/TaskTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <deque>
#include <map>
#include <thread>

using namespace std::chrono_literals;
using TSteadyClock = std::chrono::steady_clock;

namespace {

QString Helper() {
  return TestEnv::HelperDir() + QStringLiteral("/zt-test-helper");
}

// Quoting keeps a path with spaces as one argument when the task splits its command line.
QString Quoted(const QString& _text) {
  return u'"' + _text + u'"';
}

// The process id the helper wrote, once it did (0 when it did not within 5 s, scaled).
pid_t WaitForPidFile(const QString& _file) {
  // Polls every 5 ms until the helper has created the file or the scaled deadline passes.
  const auto deadline = TSteadyClock::now() + TestEnv::Scaled(5s);
  while (TSteadyClock::now() < deadline) {
    if (QFile::exists(_file))
      return static_cast<pid_t>(TestEnv::ReadFile(_file).toLong());
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

// Whether the process exists at all (a zombie counts: it has not been reaped).
bool ProcessEntryExists(pid_t _pid) {
  // /proc/<pid> stays until the process is reaped, so its absence means the child left no zombie.
  return QFileInfo::exists(QStringLiteral("/proc/%1").arg(_pid));
}

// True once the entry is gone, polling every 10 ms; false after the scaled 5 s.
bool WaitUntilGone(pid_t _pid) {
  const auto deadline = TSteadyClock::now() + TestEnv::Scaled(5s);
  while (ProcessEntryExists(_pid)) {
    if (TSteadyClock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class ProcessTaskTest : public TaskTestBase {
protected:
  std::unique_ptr<TProcessTask> MakeTask(const QString& _name, TProcessAction _action = ptaStart,
                                         TProcessType _type = bptProcess) {
    auto task = std::make_unique<TProcessTask>(nullptr, &FDispatcher, nullptr, 2);
    task->Options().SetProcessName(_name);
    task->Options().SetAction(_action);
    task->Options().SetProcessType(_type);
    return task;
  }
  // The temp directory is created on first use, and later calls in the same test share it.
  QString Dir() {
    if (FDir.isEmpty())
      FDir = TestEnv::MakeTempDir(QStringLiteral("proc"));
    return FDir;
  }

  QString FDir;
};

// An expected code of -1 accepts any exit code, and without a wait no code is checked, so "exit 3"
// succeeds in both. A kill by signal 9 reports 128 + 9 = 137.
TEST_F(ProcessTaskTest, ExitCodesAgainstTheExpectedOne) {
  struct TCase {
    const char* Commands;
    bool Wait;
    int32_t Expected;
    TTaskExecuteResult Result;
    const char* Mismatch; // the exit code line, when one is logged
  };
  const TCase cases[] = {
      {"exit 0", true, 0, resSuccess, nullptr},
      {"exit 3", true, 0, resError,
       "Process returned exit code 3 but expected 0. Setting task result to failure."},
      {"exit 3", true, 3, resSuccess, nullptr},
      {"exit 3", true, -1, resSuccess, nullptr},
      {"exit 3", false, 0, resSuccess, nullptr},
      // A signal ends it with 128 + the signal's number.
      {"kill-self 9", true, 0, resError,
       "Process returned exit code 137 but expected 0. Setting task result to failure."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Commands);
    // Cleared per case so each case sees only its own lines.
    FWriter.Clear();
    const QString command = Quoted(Helper()) + u' ' + QString::fromLatin1(c.Commands);
    auto task = MakeTask(command);
    task->Options().SetWait(c.Wait);
    task->Options().SetExitCodeSuccess(c.Expected);
    EXPECT_EQ(Run(*task), c.Result);
    const QStringList lines = FWriter.Texts();
    // Every case logs the start line with the full command, quotes included.
    EXPECT_TRUE(lines.contains(QStringLiteral("Process \"%1\" successfully started").arg(command)));
    EXPECT_EQ(lines.contains(QStringLiteral("Waiting for process to finish")), c.Wait);
    EXPECT_EQ(FWriter.TextsOfType(ltError).contains(QString::fromLatin1(c.Mismatch)),
              c.Mismatch != nullptr);
  }
}

// The quoted "a b" stays one argument, "$HOME;ls" arrives literally because no shell expands it,
// and the 5000-character argument arrives whole.
TEST_F(ProcessTaskTest, ArgumentsAreSplitWithoutAShellAndNeverCut) {
  const QString file = Dir() + QStringLiteral("/argv");
  const QString longArgument(5000, u'x');
  auto task = MakeTask(Quoted(Helper()) + QStringLiteral(" argv ") + Quoted(file) +
                       QStringLiteral(" \"a b\" $HOME;ls ") + longArgument);
  EXPECT_EQ(Run(*task), resSuccess);
  // The helper writes arguments separated by NUL, and the trailing NUL leaves an empty last
  // element, which is removed.
  QStringList arguments = QString::fromLocal8Bit(TestEnv::ReadFile(file)).split(QChar(0));
  arguments.removeLast();
  // The first three entries are the helper path, "argv" and the output file; the rest are the
  // arguments under test.
  EXPECT_EQ(arguments.mid(3),
            QStringList({QStringLiteral("a b"), QStringLiteral("$HOME;ls"), longArgument}));
}

TEST_F(ProcessTaskTest, FailuresToStartOrResolve) {
  const QString pidFile = Dir() + QStringLiteral("/never");
  // The unclosed "<Broken" makes expansion fail before anything is started, so the pid file is
  // never written.
  auto unresolved = MakeTask(Quoted(Helper()) + QStringLiteral(" pidfile ") + Quoted(pidFile) +
                             QStringLiteral(" <Broken"));
  EXPECT_EQ(Run(*unresolved), resError);
  EXPECT_TRUE(FWriter.TextsOfType(ltError).value(0).startsWith(
      QStringLiteral("Failed to expand variables in process name (")));
  EXPECT_FALSE(QFile::exists(pidFile));

  FWriter.Clear();
  auto missing = MakeTask(QStringLiteral("/nonexistent/program --flag"));
  EXPECT_EQ(Run(*missing), resError);
  EXPECT_TRUE(FWriter.TextsOfType(ltError).value(0).startsWith(
      QStringLiteral("Failed to start process \"/nonexistent/program --flag\". ")));
}

// With a 1 s timeout the task fails after at least 900 ms while the program keeps running. Writing
// the release file lets the program exit, and the check shows it was reaped.
TEST_F(ProcessTaskTest, TimeOutLeavesTheProgramRunningAndItIsReapedLater) {
  const QString pidFile = Dir() + QStringLiteral("/pid");
  const QString release = Dir() + QStringLiteral("/release");
  auto task = MakeTask(Quoted(Helper()) + QStringLiteral(" pidfile ") + Quoted(pidFile) +
                       QStringLiteral(" wait-for ") + Quoted(release));
  task->Options().SetWaitTimeout(1);
  const auto start = TSteadyClock::now();
  EXPECT_EQ(Run(*task), resError);
  // 900 ms rather than 1 s leaves room for clock granularity.
  EXPECT_GE(TSteadyClock::now() - start, 900ms);
  EXPECT_TRUE(FWriter.TextsOfType(ltError).contains(
      QStringLiteral("Process did not finish in specified 1 seconds, continuing")));
  const pid_t pid = WaitForPidFile(pidFile);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(ProcessEntryExists(pid));
  // Once it ends it leaves no zombie behind.
  TestEnv::WriteFile(release, {});
  EXPECT_TRUE(WaitUntilGone(pid));
}

TEST_F(ProcessTaskTest, TerminateDuringTheWait) {
  const QString pidFile = Dir() + QStringLiteral("/pid");
  auto task = MakeTask(Quoted(Helper()) + QStringLiteral(" pidfile ") + Quoted(pidFile) +
                       QStringLiteral(" sleep 20000"));
  // The task runs on another thread so this one can press terminate while it waits.
  std::future<TTaskExecuteResult> running = RunAsync(*task);
  const pid_t pid = WaitForPidFile(pidFile);
  ASSERT_GT(pid, 0);
  // Only terminate is offered while a program is awaited.
  const auto deadline = TSteadyClock::now() + TestEnv::Scaled(5s);
  // Polls until the terminate button is enabled, which marks the task as waiting on the program.
  while (!TaskSharedSection().TerminateButtonEnabled() && TSteadyClock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(TaskSharedSection().PauseButtonEnabled());
  // Terminate returns true, and the run ends as terminated by the user rather than as an error.
  EXPECT_TRUE(task->Terminate());
  EXPECT_EQ(running.get(), resTerminatedByUser);
  // The program was not asked to stop; this test ends it.
  EXPECT_TRUE(ProcessEntryExists(pid));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntilGone(pid));
}

TEST_F(ProcessTaskTest, StopByName) {
  // A copy of the helper under a name no other process has.
  const QString name = QStringLiteral("zt-stop-%1").arg(::getpid());
  const QString program = Dir() + u'/' + name;
  ASSERT_TRUE(QFile::copy(Helper(), program));
  TChildProcess child = SpawnProcess({program, QStringLiteral("sleep"), QStringLiteral("20000")});
  ASSERT_TRUE(child.IsValid());

  // Blanks around the name are trimmed, as the title shows.
  auto stop = MakeTask(QStringLiteral(" ") + name + QStringLiteral(" "), ptaStop);
  EXPECT_EQ(stop->Title(), QStringLiteral("Stop process ") + name);
  EXPECT_EQ(Run(*stop), resSuccess);
  // The stop must end the child within the scaled 5 s.
  EXPECT_EQ(child.WaitFor(TestEnv::ScaledMs(5000)), TWaitResult::Ended);
  EXPECT_TRUE(FWriter.Contains(QStringLiteral("All instances of process \"%1\" closed").arg(name)));

  FWriter.Clear();
  // A second stop finds no instance and still succeeds, logging that the process is not running.
  EXPECT_EQ(Run(*stop), resSuccess);
  EXPECT_TRUE(FWriter.Contains(
      QStringLiteral("Process \"%1\" is not running or is in-accessible with current privileges")
          .arg(name)));
}

// ---------------------------------------------------------------------------------------------
// Services, through a fake service manager.

struct TFakeServices {
  // The states each query of a unit answers, in turn; the last one repeats.
  std::map<QString, std::deque<TServiceState>> States;
  // Appended to in call order, so tests compare the whole sequence.
  QStringList Calls; // "start <unit>", "stop <unit>"
  // When false, the opener returns no manager and sets the "No system bus" message.
  bool Reachable = true;
  // Counts managers created; OpenSessions counts those not yet destroyed, and tests expect it back
  // at 0.
  int Sessions = 0;
  int OpenSessions = 0;
};

// A test double for the service manager: construction and destruction keep the session counters in
// step, and every call reads or records through the shared TFakeServices.
class TFakeServiceManager final : public TServiceManager {
public:
  explicit TFakeServiceManager(TFakeServices& _services) : FServices(_services) {
    ++FServices.Sessions;
    ++FServices.OpenSessions;
  }
  ~TFakeServiceManager() override { --FServices.OpenSessions; }
  TFakeServiceManager(const TFakeServiceManager&) = delete;
  TFakeServiceManager& operator=(const TFakeServiceManager&) = delete;

  // States pop only while more than one is left. For example {Stopped, Pending, Pending, Running}
  // answers Stopped, Pending, Pending, then Running for every further query. A missing or empty
  // entry answers "does not exist".
  uint32_t QueryState(const QString& _unit, TServiceState& _state, QString& _message) override {
    auto found = FServices.States.find(_unit);
    if (found == FServices.States.end() || found->second.empty()) {
      _message = QStringLiteral("Unit %1 not found").arg(_unit);
      return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    _state = found->second.front();
    if (found->second.size() > 1)
      found->second.pop_front();
    return ERROR_SUCCESS;
  }
  // Start always succeeds and only records the call.
  uint32_t Start(const QString& _unit, QString&) override {
    FServices.Calls.append(QStringLiteral("start ") + _unit);
    return ERROR_SUCCESS;
  }
  // The message is set on every stop, but only locked.service returns access denied; callers must
  // check the code, not the message.
  uint32_t Stop(const QString& _unit, QString& _message) override {
    FServices.Calls.append(QStringLiteral("stop ") + _unit);
    _message = QStringLiteral("Access denied");
    return _unit == QLatin1String("locked.service") ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  }

private:
  TFakeServices& FServices;
};

class ServiceTaskTest : public ProcessTaskTest {
protected:
  ServiceTaskTest()
      : FOpener([this](QString& _message) -> std::unique_ptr<TServiceManager> {
          if (!FServices.Reachable) {
            _message = QStringLiteral("No system bus");
            return nullptr;
          }
          return std::make_unique<TFakeServiceManager>(FServices);
        }) {}

  struct TOutcome {
    TTaskExecuteResult Result;
    QStringList Lines;
  };
  // Returns the result and only the task's own lines: those of non-normal priority, or errors.
  // Tests read Lines.value(1), which is empty when there is no second line.
  TOutcome RunService(TProcessAction _action, const QString& _name, bool _wait,
                      int32_t _timeout = 0) {
    FWriter.Clear();
    auto task = MakeTask(_name, _action, bptService);
    task->Options().SetWait(_wait);
    task->Options().SetWaitTimeout(_timeout);
    const TTaskExecuteResult result = Run(*task);
    QStringList lines;
    for (const TRecordedLine& line : FWriter.Lines())
      if (line.Priority != lpNormal || line.Type == ltError) // the task's own lines
        lines.append(line.Text);
    return {result, lines};
  }

  TFakeServices FServices;
  TServiceManagerOpenerScope FOpener;
};

// "web" becomes web.service. The first query sees Stopped, so a start is sent, and the wait then
// sees Pending, Pending, Running.
TEST_F(ServiceTaskTest, StartAndStop) {
  using S = TServiceState;
  FServices.States[QStringLiteral("web.service")] = {S::Stopped, S::Pending, S::Pending,
                                                     S::Running};
  TOutcome started = RunService(ptaStart, QStringLiteral("web"), true);
  EXPECT_EQ(started.Result, resSuccess);
  EXPECT_EQ(started.Lines, QStringList({QStringLiteral("Attempting to start service \"web\""),
                                        QStringLiteral("Service \"web\" successfully started")}));
  EXPECT_EQ(FServices.Calls, QStringList(QStringLiteral("start web.service")));

  // Already running: nothing is sent, nothing awaited.
  FServices.Calls.clear();
  // Running repeats as the last state, so the second start finds the service running and sends
  // nothing.
  EXPECT_EQ(RunService(ptaStart, QStringLiteral("web.service"), true).Lines.value(1),
            QStringLiteral("Service \"web.service\" is already running"));
  EXPECT_TRUE(FServices.Calls.isEmpty());

  FServices.States[QStringLiteral("db.socket")] = {S::Running, S::Pending, S::Stopped};
  TOutcome stopped = RunService(ptaStop, QStringLiteral("db.socket"), true);
  EXPECT_EQ(stopped.Result, resSuccess);
  EXPECT_EQ(stopped.Lines.value(1), QStringLiteral("Service \"db.socket\" successfully stopped"));
  EXPECT_EQ(FServices.Calls, QStringList(QStringLiteral("stop db.socket")));

  // Stopped repeats after the first stop, so this stop is skipped and still succeeds.
  TOutcome notRunning = RunService(ptaStop, QStringLiteral("db.socket"), true);
  EXPECT_EQ(notRunning.Result, resSuccess);
  EXPECT_EQ(notRunning.Lines.value(1),
            QStringLiteral("Service \"db.socket\" is not running, ignoring stop request"));
  // Each run's manager was destroyed, so no session is left open.
  EXPECT_EQ(FServices.OpenSessions, 0);
}

TEST_F(ServiceTaskTest, Failures) {
  using S = TServiceState;
  // A start that settles without the service running is a failed start.
  for (const auto& [end, word] :
       {std::pair{S::Failed, "failed"}, std::pair{S::Stopped, "inactive"}}) {
    // Settling on Failed or Stopped after Pending is a failed start, and the message names the
    // state as "failed" or "inactive".
    FServices.States[QStringLiteral("crash.service")] = {S::Stopped, S::Pending, end};
    TOutcome crashed = RunService(ptaStart, QStringLiteral("crash"), true);
    EXPECT_EQ(crashed.Result, resError);
    EXPECT_EQ(crashed.Lines.value(1),
              QStringLiteral("Failed to start service \"crash\". The service is not running after "
                             "the start request (state \"%1\")")
                  .arg(QLatin1String(word)));
  }

  // Still starting when the time is up.
  FServices.States[QStringLiteral("slow.service")] = {S::Stopped, S::Pending};
  const auto start = TSteadyClock::now();
  // Pending repeats forever, so the 1 s timeout ends the wait after at least 900 ms.
  TOutcome slow = RunService(ptaStart, QStringLiteral("slow"), true, 1);
  EXPECT_GE(TSteadyClock::now() - start, 900ms);
  EXPECT_EQ(slow.Result, resError);
  EXPECT_EQ(slow.Lines.value(1), QStringLiteral("Wait timeout - service \"slow\" did not "
                                                "start/stop in specified 1 seconds."));

  // ghost has no States entry, so the query fails, and the message carries the fake's text with
  // the unit name ghost.service.
  EXPECT_EQ(RunService(ptaStart, QStringLiteral("ghost"), false).Lines.value(1),
            QStringLiteral("Opening or querying service \"ghost\" failed. Unit ghost.service not "
                           "found"));
  FServices.States[QStringLiteral("locked.service")] = {S::Running};
  TOutcome refused = RunService(ptaStop, QStringLiteral("locked"), false);
  EXPECT_EQ(refused.Result, resError);
  EXPECT_EQ(refused.Lines.value(1),
            QStringLiteral("Controlling service \"locked\" failed. Access denied"));

  // With the bus unreachable the opener fails before any unit is queried.
  FServices.Reachable = false;
  TOutcome noBus = RunService(ptaStart, QStringLiteral("web"), false);
  EXPECT_EQ(noBus.Result, resError);
  EXPECT_EQ(noBus.Lines.value(1),
            QStringLiteral("Opening service control manager failed. No system bus"));
  EXPECT_EQ(FServices.OpenSessions, 0);
}

TEST_F(ServiceTaskTest, ServicesNeedElevationAndNameTheirUnit) {
  // Only services require elevation; the title trims the blanks around the name.
  EXPECT_TRUE(MakeTask(QStringLiteral("web"), ptaStart, bptService)->RequiresElevation());
  EXPECT_FALSE(MakeTask(QStringLiteral("web"))->RequiresElevation());
  EXPECT_EQ(MakeTask(QStringLiteral(" web "), ptaStop, bptService)->Title(),
            QStringLiteral("Stop service web"));
  // A name without a unit suffix gets ".service"; "backup.timer" is kept, while "my.app" is not
  // recognised and gets ".service" appended.
  EXPECT_EQ(ServiceUnitName(QStringLiteral("cups")), QStringLiteral("cups.service"));
  EXPECT_EQ(ServiceUnitName(QStringLiteral("backup.timer")), QStringLiteral("backup.timer"));
  EXPECT_EQ(ServiceUnitName(QStringLiteral("my.app")), QStringLiteral("my.app.service"));
}

// The task with the systemd module on a private bus that a stand-in of the service manager
// serves: each start and stop is one job, and the task waits until the unit has settled.
class ServiceTaskOnABusTest : public ProcessTaskTest {
protected:
  void SetUp() override {
    ProcessTaskTest::SetUp();
    if (TSystemdStandIn::DaemonProgram().isEmpty())
      GTEST_SKIP() << "no dbus-daemon (Debian package dbus-daemon)";
    const QString error = FBus.Start({QStringLiteral("web.service=inactive")});
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }

  // All lines, unfiltered, used only for the failure message.
  QStringList TaskLines() const {
    QStringList lines;
    for (const TRecordedLine& line : FWriter.Lines())
      lines.append(line.Text);
    return lines;
  }

  TSystemdStandIn FBus;
};

TEST_F(ServiceTaskOnABusTest, StartAndStopWaitUntilTheServiceHasSettled) {
  for (const TProcessAction action : {ptaStart, ptaStop}) {
    FWriter.Clear();
    auto task = MakeTask(QStringLiteral("web"), action, bptService);
    task->Options().SetWait(true);
    // The 60 s timeout is a ceiling, not a delay: the test expects success once the unit has
    // settled.
    task->Options().SetWaitTimeout(60);
    EXPECT_EQ(Run(*task), resSuccess) << TaskLines().join(u'\n').toStdString();
    EXPECT_TRUE(TaskLines().contains(action == ptaStart
                                         ? QStringLiteral("Service \"web\" successfully started")
                                         : QStringLiteral("Service \"web\" successfully stopped")))
        << TaskLines().join(u'\n').toStdString();
  }
  QStringList jobs;
  // Only calls ending in " replace" are kept, so queries are left out and exactly one StartUnit
  // and one StopUnit are expected.
  for (const QString& call : FBus.Calls())
    if (call.endsWith(QLatin1String(" replace")))
      jobs.append(call);
  EXPECT_EQ(jobs, (QStringList{QStringLiteral("StartUnit web.service replace"),
                               QStringLiteral("StopUnit web.service replace")}));
}

} // namespace
