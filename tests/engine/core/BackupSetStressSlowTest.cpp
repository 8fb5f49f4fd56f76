// A thousand short runs back to back in one process, each with its own script object, with
// stop, pause and resume requests racing the runs' ends, and the script freed while the
// controlling thread may still be inside its call. Every run must end exactly once; nothing may
// hang or leak (the sanitizer build checks the leaks at exit).
#include "engine/core/BackupSet.h"

#include "engine/core/TaskList.h"
#include "engine/core/TaskRunner.h"
#include "engine/tasks/IfStatement.h"
#include "foundation/LangString.h"
#include "foundation/LogBuffer.h"
#include "foundation/StringIds.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/TestEnv.h"
#include "tests/common/TestTask.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Ends the process when one run takes far longer than it should: a hang must fail the test, not
// wait for the test driver's time-out. The test spends a fixed number of runs, however long they
// take on a busy machine; only a single run is bounded.
class TWatchdog {
public:
  explicit TWatchdog(std::chrono::milliseconds _limit)
      : FThread([this, _limit] {
          std::unique_lock lock(FLock);
          while (!FStop) {
            const int runs = FRuns;
            if (!FChanged.wait_for(lock, _limit, [&] { return FStop || FRuns != runs; })) {
              std::fprintf(stderr, "stress run %d hangs\n", runs);
              std::abort();
            }
          }
        }) {}
  ~TWatchdog() {
    {
      const std::lock_guard lock(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

  void RunEnded() {
    {
      const std::lock_guard lock(FLock);
      ++FRuns;
    }
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FRuns = 0;      // guarded by FLock
  bool FStop = false; // guarded by FLock
  std::thread FThread;
};

enum class TControl { None, Stop, PauseResumeStop, StopWithoutWaiting, FailingTask };

bool WaitUntil(const std::function<bool()>& _predicate) {
  for (int i = 0; i < 20000 * TestEnv::TimeFactor() && !_predicate(); ++i)
    std::this_thread::sleep_for(200us);
  return _predicate();
}

TEST(BackupSetStressSlowTest, ThousandRunsEndOnceEachAndNeverHang) {
  TFakeFrontEnd frontEnd;
  const TFrontEndScope installed(frontEnd);
  const QString recorded = TestEnv::MakeTempDir(QStringLiteral("power")) + QStringLiteral("/argv");
  const QByteArray previousCommand = qgetenv("ZENTAVO_POWER_COMMAND");
  qputenv("ZENTAVO_POWER_COMMAND", QStringLiteral("\"%1/zt-test-helper\" argv \"%2\"")
                                       .arg(TestEnv::HelperDir(), recorded)
                                       .toLocal8Bit());
  const QString summary = LoadString(S_SCRIPT_FINISHED_TIME).section(u'%', 0, 0);
  TWatchdog watchdog(TestEnv::Scaled(20s));
  std::mt19937 random(4711);
  int endActions = 0;

  for (int run = 0; run < 1000; ++run) {
    SCOPED_TRACE(run);
    const auto control = static_cast<TControl>(random() % 5);
    TLogBuffer buffer;
    auto set = std::make_unique<TBackupSet>();
    set->SetLogBuffer(&buffer);
    set->UserOptions().SetLogFile(run % 10 == 0);
    const bool endAction = run % 50 == 0;
    if (endAction)
      set->UserOptions().SetBackupFinishedAction(faStandBy);

    // "If 1 = 1 then" around the working task, with a task in the Else branch that never runs.
    auto condition = std::make_unique<TIfStatement>(nullptr, &set->LogDispatcher(), nullptr, 0);
    condition->Options().SetVariable(QStringLiteral("1"));
    condition->Options().SetValue(QStringLiteral("1"));
    set->TaskList().Add(std::move(condition));
    const bool waitsForStop = control != TControl::None && control != TControl::FailingTask;
    auto work = [waitsForStop, control](TTestTask& _task) {
      if (control == TControl::FailingTask)
        return resError;
      if (!waitsForStop)
        return resSuccess;
      _task.EnableUiButtons(true, true);
      while (_task.CheckPauseOrTerminate(1) != twrTerminated) {
      }
      return resTerminatedByUser;
    };
    auto& task = static_cast<TTestTask&>(
        *set->TaskList().Add(std::make_unique<TTestTask>(*set, QStringLiteral("work"), work)));
    task.Options.SetTerminateOnFailure(true);
    set->TaskList().Add(
        std::make_unique<TElseStatement>(nullptr, &set->LogDispatcher(), nullptr, 0));
    set->TaskList().Add(std::make_unique<TTestTask>(*set, QStringLiteral("never"), nullptr));
    set->TaskList().Add(
        std::make_unique<TEndIfStatement>(nullptr, &set->LogDispatcher(), nullptr, 0));
    set->TaskList().Add(std::make_unique<TTestTask>(*set, QStringLiteral("after"), nullptr));

    TBackupSet* raw = set.get();
    std::thread controller;
    if (waitsForStop)
      controller = std::thread([raw, control] {
        if (control == TControl::PauseResumeStop) {
          ASSERT_TRUE(WaitUntil([raw] { return raw->CanPause(); }));
          raw->Pause();
          raw->Resume();
        }
        ASSERT_TRUE(WaitUntil([raw] { return raw->CanTerminate(); }));
        raw->TerminateBackup();
      });

    if (control == TControl::StopWithoutWaiting) {
      set->Execute(false, nullptr);
      ASSERT_TRUE(WaitUntil([&] {
        MainThreadNotices().Drain();
        return set->State() == bstTerminated || set->State() == bstFinished;
      }));
    } else {
      set->Execute(true, nullptr);
    }

    const TBackupState state = set->State();
    const bool stopped = set->TerminatedByUser();
    // The controlling thread may still be inside TerminateBackup: freeing waits for it.
    set.reset();
    if (controller.joinable())
      controller.join();

    int summaries = 0;
    for (int i = 0; i < buffer.Count(); ++i)
      summaries += buffer.GetEvent(i)->Text().startsWith(summary) ? 1 : 0;
    ASSERT_EQ(summaries, 1);
    if (waitsForStop) {
      ASSERT_EQ(state, bstTerminated);
      ASSERT_TRUE(stopped);
    } else {
      ASSERT_EQ(state, control == TControl::FailingTask ? bstTerminated : bstFinished);
      ASSERT_FALSE(stopped);
    }
    if (endAction && !stopped) {
      ++endActions;
      ASSERT_TRUE(QFile::remove(recorded));
    }
    ASSERT_FALSE(QFile::exists(recorded));
    watchdog.RunEnded();
  }
  EXPECT_GT(endActions, 0);
  qputenv("ZENTAVO_POWER_COMMAND", previousCommand);
}

} // namespace
