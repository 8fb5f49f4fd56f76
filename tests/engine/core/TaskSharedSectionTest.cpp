#include "engine/core/TaskSharedSection.h"

#include "foundation/runtime/DateTime.h"
#include "tests/common/ManualClock.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A section with a run started and its task offering both commands.
class TaskSharedSectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSection.ResetAll();
    FSection.EnableUiButtons(true, true);
  }

  static bool Pending(std::future<bool>& _waiter) {
    return _waiter.wait_for(50ms) == std::future_status::timeout;
  }
  std::future<bool> Wait(bool (TTaskSharedSection::*_wait)()) {
    return std::async(std::launch::async, [this, _wait] { return (FSection.*_wait)(); });
  }

  TTaskSharedSection FSection;
};

TEST_F(TaskSharedSectionTest, ProgressSentinels) {
  struct TStep {
    const char* S1;
    const char* S2;
    int16_t Progress;
    const char* D1;
    const char* D2;
    // expected afterwards
    const char* ES1;
    const char* ES2;
    int16_t EProgress;
    const char* ED1;
    const char* ED2;
  };
  // Applied in order to one section.
  const TStep steps[] = {
      {"a", "b", 10, "A", "B", "a", "b", 10, "A", "B"},
      // "-1" keeps the simple texts; empty detailed texts copy them.
      {"-1", "-1", TaskProgressKeep, "", "", "a", "b", 10, "a", "b"},
      // "-1" keeps a detailed text; -1 is an indeterminate progress.
      {"c", "-1", TaskProgressIndeterminate, "-1", "", "c", "b", -1, "a", "b"},
      {"-1", "d", 100, "C", "-1", "c", "d", 100, "C", "b"},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(std::string(s.S1) + "/" + s.S2);
    FSection.SetCurrentTaskProgress(QString::fromLatin1(s.S1), QString::fromLatin1(s.S2),
                                    s.Progress, QString::fromLatin1(s.D1),
                                    QString::fromLatin1(s.D2));
    const TTaskProgress p = FSection.CurrentTaskProgress();
    EXPECT_EQ(p.Text1Simple, QString::fromLatin1(s.ES1));
    EXPECT_EQ(p.Text2Simple, QString::fromLatin1(s.ES2));
    EXPECT_EQ(p.Progress, s.EProgress);
    EXPECT_EQ(p.Text1Detailed, QString::fromLatin1(s.ED1));
    EXPECT_EQ(p.Text2Detailed, QString::fromLatin1(s.ED2));
  }
  // The reset before a task clears only the progress and the first detailed text.
  FSection.ResetTaskVariables();
  const TTaskProgress p = FSection.CurrentTaskProgress();
  EXPECT_EQ(p.Progress, -1);
  EXPECT_EQ(p.Text1Detailed, QString());
  EXPECT_EQ(p.Text1Simple, QStringLiteral("c"));
  EXPECT_EQ(p.Text2Detailed, QStringLiteral("b"));
}

TEST_F(TaskSharedSectionTest, SnapshotBeforeAnyRun) {
  const TTaskSharedSection fresh;
  const TTaskProgress p = fresh.CurrentTaskProgress();
  EXPECT_EQ(p.Index, -1);
  EXPECT_EQ(p.Progress, -1);
  EXPECT_EQ(p.TimeElapsed, 0);
  EXPECT_EQ(p.TimeRemaining, -1);
  EXPECT_EQ(p.BackupTimeElapsed, 0);
  EXPECT_EQ(fresh.CurrentTask(), nullptr);
  EXPECT_FALSE(fresh.RunActive());
}

TEST_F(TaskSharedSectionTest, ElapsedTimesFollowTheMonotonicClock) {
  auto clock = std::make_shared<TManualClock>(QDateTime::currentDateTime(), 1000);
  const TClockScope installed(clock);
  FSection.SetBackupStartedTime();
  FSection.SetTaskStartedTime();
  clock->SetTickMs(1500);
  EXPECT_EQ(FSection.CurrentTaskElapsedTimeMS(), 500);
  FSection.SetTaskEndedTime();
  clock->SetTickMs(9000);
  // An ended task's time stays what it was; the run's goes on.
  EXPECT_EQ(FSection.CurrentTaskProgress().TimeElapsed, 500);
  EXPECT_EQ(FSection.BackupElapsedTimeMS(), 8000);
  FSection.SetBackupEndedTime();
  FSection.ResetTaskVariables();
  clock->SetTickMs(20000);
  EXPECT_EQ(FSection.CurrentTaskElapsedTimeMS(), 0);
  EXPECT_EQ(FSection.BackupElapsedTimeMS(), 8000);
  FSection.ResetAll();
  EXPECT_EQ(FSection.BackupElapsedTimeMS(), 0);
}

TEST_F(TaskSharedSectionTest, WaitsPreferPauseAndResumeInThatOrder) {
  EXPECT_EQ(FSection.WaitForPauseOrTerminate(20), twrTimeout);
  ASSERT_TRUE(FSection.SignalPause());
  ASSERT_TRUE(FSection.SignalTerminateTask());
  EXPECT_EQ(FSection.WaitForPauseOrTerminate(0), twrPaused);
  // The terminate cleared the resume: a paused runner thread learns of the terminate.
  EXPECT_EQ(FSection.WaitForResumeOrTerminate(), twrTerminated);
  bool paused = false;
  bool terminated = false;
  FSection.GetStatus(paused, terminated);
  EXPECT_TRUE(paused);
  EXPECT_TRUE(terminated);
}

// Which requests are accepted: only those the run can honour right now.
TEST_F(TaskSharedSectionTest, AcceptanceTable) {
  enum TRequest { rqPause, rqResume, rqTerminate };
  struct TCase {
    const char* Name;
    std::function<void(TTaskSharedSection&)> Setup;
    TRequest Request;
    bool Accepted;
  };
  // Only compared with the current task, never used.
  const auto* other = reinterpret_cast<const TGenericTask*>(&FSection);
  const std::vector<TCase> cases{
      {"pause offered", [](auto&) {}, rqPause, true},
      {"terminate offered", [](auto&) {}, rqTerminate, true},
      {"pause not offered", [](auto& s) { s.EnableUiButtons(false, true); }, rqPause, false},
      {"terminate not offered", [](auto& s) { s.EnableUiButtons(true, false); }, rqTerminate,
       false},
      {"no run", [](auto& s) { s.ConfirmTerminateBackup(); }, rqPause, false},
      {"run over", [](auto& s) { s.ConfirmTerminateBackup(); }, rqTerminate, false},
      {"between tasks", [](auto& s) { s.CloseRequests(); }, rqPause, false},
      {"resume unpaused", [](auto&) {}, rqResume, false},
      {"resume before the pause is confirmed", [](auto& s) { s.SignalPause(); }, rqResume, false},
      {"resume a confirmed pause",
       [](auto& s) {
         s.SignalPause();
         s.ConfirmPause();
       },
       rqResume, true},
      {"second pause", [](auto& s) { s.SignalPause(); }, rqPause, false},
      {"second terminate", [](auto& s) { s.SignalTerminateTask(); }, rqTerminate, false},
      {"pause after terminate", [](auto& s) { s.SignalTerminateTask(); }, rqPause, false},
      {"resume after terminate",
       [](auto& s) {
         s.SignalPause();
         s.ConfirmPause();
         s.SignalTerminateTask();
       },
       rqResume, false},
      {"terminate while paused",
       [](auto& s) {
         s.SignalPause();
         s.ConfirmPause();
       },
       rqTerminate, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTaskSharedSection section;
    section.ResetAll();
    section.SetCurrentTask(nullptr, 0);
    section.EnableUiButtons(true, true);
    c.Setup(section);
    bool announced = false;
    const auto announce = [&announced] { announced = true; };
    bool accepted = false;
    switch (c.Request) {
    case rqPause:
      accepted = section.SignalPause(nullptr, announce);
      break;
    case rqResume:
      accepted = section.SignalResume(nullptr, announce);
      break;
    case rqTerminate:
      accepted = section.SignalTerminateTask(nullptr, announce);
      break;
    }
    EXPECT_EQ(accepted, c.Accepted);
    EXPECT_EQ(announced, c.Accepted);
  }
  // A request on behalf of a task that is not the current one is refused.
  EXPECT_FALSE(FSection.SignalPause(other));
}

TEST_F(TaskSharedSectionTest, LeftOverConfirmationNeverSatisfiesANewRequest) {
  ASSERT_TRUE(FSection.SignalPause());
  auto worker =
      std::async(std::launch::async, [this] { return FSection.CheckPauseOrTerminate(1000); });
  EXPECT_TRUE(FSection.WaitForPauseConfirmation());
  ASSERT_TRUE(FSection.SignalResume());
  EXPECT_TRUE(FSection.WaitForResumeConfirmation());
  EXPECT_EQ(worker.get(), twrTimeout); // a held pause ends as a time-out

  // Both confirmations of the first round are still set; the second round waits for its own.
  ASSERT_TRUE(FSection.SignalPause());
  auto pause = Wait(&TTaskSharedSection::WaitForPauseConfirmation);
  EXPECT_TRUE(Pending(pause));
  FSection.ConfirmPause();
  EXPECT_TRUE(pause.get());
  ASSERT_TRUE(FSection.SignalResume());
  auto resume = Wait(&TTaskSharedSection::WaitForResumeConfirmation);
  EXPECT_TRUE(Pending(resume));
  FSection.ConfirmResume();
  EXPECT_TRUE(resume.get());
}

// A task that confirms its own pauses (its resume hook confirms resumes on the controlling
// thread) may wake from a pause only after the next pause was requested. It must leave the old
// pause and confirm the new one, not sleep on with both sides waiting for each other.
TEST_F(TaskSharedSectionTest, LateWakeFromAPauseSeesTheNextPause) {
  ASSERT_TRUE(FSection.SignalPause());
  FSection.ConfirmPause();
  ASSERT_TRUE(FSection.WaitForPauseConfirmation());
  ASSERT_TRUE(FSection.SignalResume());
  FSection.ConfirmResume(); // on behalf of the runner thread
  ASSERT_TRUE(FSection.WaitForResumeConfirmation());
  ASSERT_TRUE(FSection.SignalPause());
  auto pause = Wait(&TTaskSharedSection::WaitForPauseConfirmation);

  // Only now does the runner thread reach its wait for the first resume.
  auto wake =
      std::async(std::launch::async, [this] { return FSection.WaitForResumeOrTerminate(); });
  const bool woke = wake.wait_for(TestEnv::Scaled(2s)) == std::future_status::ready;
  if (!woke) {
    // Free both threads, so the failure does not hang the test.
    FSection.SignalTerminateTask();
    FSection.ConfirmTerminateBackup();
  }
  ASSERT_TRUE(woke);
  EXPECT_EQ(wake.get(), twrResumed);
  EXPECT_TRUE(Pending(pause));
  bool paused = false;
  bool terminated = false;
  FSection.GetStatus(paused, terminated);
  ASSERT_TRUE(paused);
  FSection.ConfirmPause();
  EXPECT_TRUE(pause.get());
}

TEST_F(TaskSharedSectionTest, RunEndReleasesEveryWaiter) {
  ASSERT_TRUE(FSection.SignalPause());
  auto pause = Wait(&TTaskSharedSection::WaitForPauseConfirmation);
  ASSERT_TRUE(FSection.SignalTerminateTask());
  auto terminate = Wait(&TTaskSharedSection::WaitForTerminateTaskConfirmation);
  auto end = std::async(std::launch::async, [this] {
    FSection.WaitForTerminateBackupConfirmation();
    return true;
  });
  EXPECT_TRUE(Pending(pause));
  EXPECT_TRUE(Pending(terminate));
  EXPECT_TRUE(Pending(end));
  FSection.ConfirmTerminateBackup();
  EXPECT_FALSE(pause.get());
  EXPECT_FALSE(terminate.get());
  EXPECT_TRUE(end.get());
  // After the run nobody waits at all.
  EXPECT_FALSE(FSection.WaitForPauseConfirmation());
}

TEST_F(TaskSharedSectionTest, CloseRequestsHoldsALatePauseThenWithdrawsTheCommands) {
  ASSERT_TRUE(FSection.SignalPause());
  FSection.EnableUiButtons(false, false); // the task turned its commands off meanwhile
  auto closing = std::async(std::launch::async, [this] { return FSection.CloseRequests(); });
  EXPECT_TRUE(FSection.WaitForPauseConfirmation());
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(FSection.SignalResume()); // a held pause can always be left
  EXPECT_TRUE(FSection.WaitForResumeConfirmation());
  EXPECT_EQ(closing.get(), twrTimeout);
  EXPECT_FALSE(FSection.PauseButtonEnabled());
  EXPECT_FALSE(FSection.TerminateButtonEnabled());
  EXPECT_FALSE(FSection.SignalPause());

  // A terminate accepted before the reset of the next task is reported and confirmed by it.
  FSection.EnableUiButtons(false, true);
  ASSERT_TRUE(FSection.SignalTerminateTask());
  auto confirmed = Wait(&TTaskSharedSection::WaitForTerminateTaskConfirmation);
  EXPECT_EQ(FSection.ResetTaskVariables(), twrTerminated);
  EXPECT_TRUE(confirmed.get());
  EXPECT_FALSE(FSection.Terminated());
  EXPECT_EQ(FSection.ResetTaskVariables(), twrTimeout);
}

} // namespace
