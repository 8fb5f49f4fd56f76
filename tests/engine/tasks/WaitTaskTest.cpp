#include "engine/tasks/WaitTask.h"

#include "engine/core/TaskSharedSection.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogWriter.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "platform/MountTable.h"
#include "tests/common/RecordingLogWriter.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using TSteadyClock = std::chrono::steady_clock;

namespace {

QByteArray MountFixture(const char* _name) {
  return TestEnv::ReadFixture(QStringLiteral("mountinfo/") + QLatin1String(_name));
}

using WaitTaskTesting::TDriveProbeScope;

// A probe that every folder passes, as the given path; for the mount rule.
TDriveProbe AnyFolder(const QString& _path) {
  return TDriveProbe{true, _path};
}

class WaitTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDispatcher.InitializeAndRegisterWriter(&FWriter);
    TaskSharedSection().ResetAll();
  }
  void TearDown() override {
    TaskSharedSection().ConfirmTerminateBackup();
    FDispatcher.UnregisterWriter(&FWriter);
  }

  std::unique_ptr<TWaitTask> MakeTask(int32_t _duration, const QString& _drive = {}) {
    auto task = std::make_unique<TWaitTask>(nullptr, &FDispatcher, nullptr, 2);
    task->Options().SetDuration(_duration);
    task->Options().SetDrive(_drive);
    return task;
  }

  // Runs the task on a runner thread, as the task runner does.
  std::future<TTaskExecuteResult> RunAsync(TWaitTask& _task) {
    TaskSharedSection().ResetTaskVariables();
    TaskSharedSection().SetCurrentTask(&_task, 0);
    return std::async(std::launch::async, [&_task] { return _task.Execute(); });
  }

  struct TRun {
    TTaskExecuteResult Result;
    double Seconds;
  };
  TRun Run(TWaitTask& _task) {
    const auto start = TSteadyClock::now();
    const TTaskExecuteResult result = RunAsync(_task).get();
    return {result, std::chrono::duration<double>(TSteadyClock::now() - start).count()};
  }

  static void WaitForCommands() {
    const auto deadline = TSteadyClock::now() + TestEnv::Scaled(5s);
    while (!TaskSharedSection().PauseButtonEnabled() ||
           !TaskSharedSection().TerminateButtonEnabled()) {
      ASSERT_LT(TSteadyClock::now(), deadline);
      std::this_thread::sleep_for(1ms);
    }
  }

  TRecordingLogWriter FWriter;
  TLogDispatcher FDispatcher;
};

} // namespace

TEST_F(WaitTaskTest, OptionsHaveTheirDefaultsGroupsAndKeys) {
  TWaitTaskOptions options(nullptr, nullptr);
  EXPECT_EQ(options.Duration(), 5);
  EXPECT_TRUE(options.Drive().isEmpty());
  EXPECT_EQ(options.ErrorConditions(), SetOptionValueOf({WaitFailDriveNotReady}));

  const TOptionStore& store = options.OptionStore();
  const auto groupOf = [&](const char* _name) {
    const TCustomInheritingOption* option = store.FindByName(QLatin1String(_name));
    return option != nullptr ? option->GroupID() : -2;
  };
  const TOptionGroup* basic = store.GroupByName(QStringLiteral("BasicTaskOptions"));
  const TOptionGroup* wait = store.GroupByName(QStringLiteral("Wait"));
  ASSERT_NE(basic, nullptr);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->SortRank(), 45);
  EXPECT_EQ(groupOf("FailTaskOn"), basic->ID());
  EXPECT_EQ(groupOf("Timeout"), wait->ID());
  EXPECT_EQ(groupOf("Drive"), wait->ID());

  // The setter trims; the range holds; a stored negative number never means "forever and more".
  options.SetDrive(QStringLiteral("  /media/ann/Backup  "));
  EXPECT_EQ(options.Drive(), QStringLiteral("/media/ann/Backup"));
  options.SetDuration(100000);
  EXPECT_EQ(options.Duration(), 86400);
  TMemIniFile ini = TMemIniFile::FromBytes("[T]\r\nTimeout=-7\r\nFailTaskOn=\r\n");
  options.LoadFromFile(ini, QStringLiteral("T"));
  EXPECT_GE(options.Duration(), 0);
  EXPECT_LE(options.Duration(), 86400);
  EXPECT_TRUE(options.ErrorConditions().empty());
}

TEST_F(WaitTaskTest, TitleNamesTheDriveOrTheSeconds) {
  EXPECT_EQ(MakeTask(5)->Title(), QStringLiteral("Wait 5 seconds"));
  EXPECT_EQ(MakeTask(5, QStringLiteral("/mnt/nas"))->Title(),
            QStringLiteral("Waiting for drive /mnt/nas to become accessible"));
}

// Each mode of the wait with its result and how long it may take.
TEST_F(WaitTaskTest, ModesEndWithTheirResults) {
  const QString present = TestEnv::MakeTempDir(QStringLiteral("drive"));
  const QString absent = TestEnv::Root() + QStringLiteral("/no-such-drive");
  struct TCase {
    const char* Name;
    int32_t Duration;
    QString Drive;
    bool FailOnDriveNotReady;
    TTaskExecuteResult Expected;
    double MinSeconds;
    double MaxSeconds;
  };
  const double waits = 3.0 * TestEnv::TimeFactor();
  // A drive that is there ends the wait on its first step: the bound stays below the whole
  // duration, which a wait that missed the drive would take.
  const double atOnce = std::chrono::duration<double>(TestEnv::ScaledAtOnce(1s, 10s)).count();
  const std::vector<TCase> cases{
      {"no drive: waits the duration", 1, {}, true, resSuccess, 0.9, waits},
      {"drive present: first step", 10, present, true, resSuccess, 0.0, atOnce},
      {"drive absent, fail on it", 1, absent, true, resError, 0.9, waits},
      {"drive absent, not failing", 1, absent, false, resSuccess, 0.9, waits},
      {"relative drive never counts", 1, QStringLiteral("."), true, resError, 0.9, waits},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto task = MakeTask(c.Duration, c.Drive);
    task->Options().SetErrorConditions(c.FailOnDriveNotReady ? SetOptionValueOf({1})
                                                             : TSetOptionValue{});
    const TRun run = Run(*task);
    EXPECT_EQ(run.Result, c.Expected);
    EXPECT_GE(run.Seconds, c.MinSeconds);
    EXPECT_LE(run.Seconds, c.MaxSeconds);
  }
}

TEST_F(WaitTaskTest, EndlessWaitEndsOnlyByTerminate) {
  auto task = MakeTask(0);
  auto result = RunAsync(*task);
  WaitForCommands();
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(task->Terminate());
  EXPECT_EQ(result.get(), resTerminatedByUser);
}

TEST_F(WaitTaskTest, PausedTimeDoesNotCountAndTerminateEndsAPause) {
  // The pause falls into the wait's first seconds, with most of it left even when a busy
  // machine holds this thread back.
  auto task = MakeTask(2);
  const auto start = TSteadyClock::now();
  auto result = RunAsync(*task);
  WaitForCommands();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(task->Pause());
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(task->Resume());
  EXPECT_EQ(result.get(), resSuccess);
  EXPECT_GE(std::chrono::duration<double>(TSteadyClock::now() - start).count(), 2.9);

  auto endless = MakeTask(0);
  auto second = RunAsync(*endless);
  WaitForCommands();
  ASSERT_TRUE(endless->Pause());
  const auto terminateStart = TSteadyClock::now();
  EXPECT_TRUE(endless->Terminate());
  EXPECT_EQ(second.get(), resTerminatedByUser);
  EXPECT_LT(TSteadyClock::now() - terminateStart, TestEnv::Scaled(1s));
}

// A check that hangs (a dead network mount) must not hang the task: terminate still answers
// within about a second, and the hung probe is waited on again rather than joined by others.
TEST_F(WaitTaskTest, HungDriveCheckKeepsTheTaskResponsive) {
  // Shared with the probe thread, which outlives the test until it is released.
  struct TGate {
    std::mutex Mutex;
    std::condition_variable Released;
    bool Release = false;
    std::atomic<int> Probes{0};
  };
  const auto gate = std::make_shared<TGate>();
  const TDriveProbeScope probe([gate](const QString& _path) {
    ++gate->Probes;
    std::unique_lock lock(gate->Mutex);
    gate->Released.wait(lock, [&] { return gate->Release; });
    return AnyFolder(_path);
  });

  auto task = MakeTask(0, QStringLiteral("/srv/hung"));
  auto result = RunAsync(*task);
  WaitForCommands();
  std::this_thread::sleep_for(2500ms);
  const auto terminateStart = TSteadyClock::now();
  EXPECT_TRUE(task->Terminate());
  EXPECT_EQ(result.get(), resTerminatedByUser);
  EXPECT_LT(TSteadyClock::now() - terminateStart, TestEnv::Scaled(2s));
  EXPECT_EQ(gate->Probes.load(), 1);
  {
    const std::lock_guard lock(gate->Mutex);
    gate->Release = true;
  }
  gate->Released.notify_all();
}

TEST(WaitTaskMountRule, FoldersUnderRemovableRootsMustBeMounted) {
  const TMountTable mounts = TMountTable::Parse(MountFixture("desktop.txt"));
  struct TCase {
    const char* Path;
    const char* Required;
    bool Present;
  };
  const std::vector<TCase> cases{
      {"/media/ann/USB Stick", "/media/ann/USB Stick", true},
      {"/media/ann/USB Stick/backup", "/media/ann/USB Stick", true},
      {"/media/ann/Backup", "/media/ann/Backup", false}, // unplugged: an empty folder
      {"/media/ann", "", true},
      {"/run/media/ann/Backup/x", "/run/media/ann/Backup", false},
      {"/mnt/nas/photos/2024", "/mnt/nas", true}, // mounted deeper still counts
      {"/mnt/empty", "/mnt/empty", false},
      {"/home/ann/backup", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    const QString path = QString::fromUtf8(c.Path);
    EXPECT_EQ(RequiredMountFolder(path), QString::fromUtf8(c.Required));
    EXPECT_EQ(MountRuleSatisfied(path, mounts), c.Present);
  }
}

TEST_F(WaitTaskTest, WaitForUnmountedMediaFolderFailsAndMountedOneSucceeds) {
  const QByteArray table = MountFixture("desktop.txt");
  // The mount table is read more than once: the captured copy must stay.
  // NOLINTNEXTLINE(performance-no-automatic-move)
  const TVolumeSourcesScope sources(TVolumeSources{[table] { return table; }});
  const TDriveProbeScope probe(&AnyFolder);

  auto mounted = MakeTask(5, QStringLiteral("/media/ann/USB Stick"));
  const TRun first = Run(*mounted);
  EXPECT_EQ(first.Result, resSuccess);
  // At once: below the five seconds a wait that missed the mounted folder would take.
  EXPECT_LT(first.Seconds, std::chrono::duration<double>(TestEnv::ScaledAtOnce(1s, 5s)).count());

  auto unplugged = MakeTask(1, QStringLiteral("/media/ann/Backup"));
  EXPECT_EQ(Run(*unplugged).Result, resError);
  // The failure shows in the task's finish line.
  const QString failed = LangStringFmt(S_TASK_FAILED, unplugged->Title(), QString());
  EXPECT_TRUE(FWriter.ContainsPrefix(failed.left(failed.indexOf(u'('))));
}
