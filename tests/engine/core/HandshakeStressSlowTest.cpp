// A runner thread executes runs of short tasks of every waiting style while a controlling thread
// fires random pause, resume and terminate requests at the current task: during the tasks,
// between them, between runs and after the last one. No request may hang, and a confirmed
// request must have been honoured.

#include "engine/core/GenericTask.h"
#include "engine/core/TaskSharedSection.h"

#include "foundation/LogDispatcher.h"
#include "foundation/LogWriter.h"
#include "tests/common/RecordingLogWriter.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int KRounds = 1000;
constexpr auto KHangLimit = 10s;

// Advanced by the runner thread whenever it does work; frozen while a pause holds it.
std::atomic<uint64_t> WorkerSteps{0};

class TOptions : public TGenericTaskOptions {
public:
  TOptions() : TGenericTaskOptions(nullptr, {}) {}
};

enum TStyle {
  tsChecking,      // offers both, waits with CheckPauseOrTerminate
  tsTerminateOnly, // offers terminate only, as the process task
  tsSilent,        // offers nothing
  tsLate,          // offers both and never waits: requests land after its last wait
  tsOwnConfirm,    // confirms pauses itself and lets DoResume confirm resumes
  tsWithdrawing,   // offers both, waits a little, then withdraws them and works on
  tsStyleCount
};

class TStressTask : public TGenericTask {
public:
  TStressTask(TLogDispatcher* _dispatcher, TStyle _style)
      : TGenericTask(_dispatcher, 2), FStyle(_style), FRandom(unsigned(_style) + 11) {}

  // Works begun and ended, and the works begun when the last terminate was accepted.
  std::atomic<int> Begun{0};
  std::atomic<int> Ended{0};
  std::atomic<int> BegunAtTerminate{0};

protected:
  QString DoGetTitle() const override { return QStringLiteral("Stress"); }
  TTaskType GetTaskType() const override { return btaWait; }
  TGenericTaskOptions& GetUserOptions() override { return FOptions; }
  bool LogsStartAndFinish() const override { return false; }
  void LogTerminatedByUser() override {
    BegunAtTerminate = Begun.load();
    TGenericTask::LogTerminatedByUser();
  }
  void DoResume() override {
    if (FStyle == tsOwnConfirm)
      ConfirmResume();
  }

  TTaskExecuteResult DoExecute() override {
    ++Begun;
    const TTaskExecuteResult result = Work();
    ++Ended;
    return result;
  }

private:
  TTaskExecuteResult Work() {
    const int steps = std::uniform_int_distribution(1, 12)(FRandom);
    switch (FStyle) {
    case tsChecking:
    case tsTerminateOnly:
    case tsWithdrawing:
      EnableUiButtons(FStyle != tsTerminateOnly, true);
      for (int i = 0; i < steps; ++i) {
        if (FStyle == tsWithdrawing && i >= steps / 2) {
          // Requests accepted before this stay pending; nothing waits for them any more.
          if (i == steps / 2)
            EnableUiButtons(false, false);
          std::this_thread::sleep_for(50us);
        } else if (CheckPauseOrTerminate(i % 2) == twrTerminated) {
          return resTerminatedByUser;
        }
        ++WorkerSteps;
      }
      return resSuccess;
    case tsSilent:
    case tsLate:
      EnableUiButtons(FStyle == tsLate, FStyle == tsLate);
      for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_for(50us);
        ++WorkerSteps;
      }
      return resSuccess;
    case tsOwnConfirm:
      EnableUiButtons(true, true);
      for (int i = 0; i < steps; ++i) {
        bool paused = false;
        bool terminated = false;
        TaskSharedSection().GetStatus(paused, terminated);
        if (paused && !terminated) {
          ConfirmPause();
          terminated = WaitForResumeOrTerminate() == twrTerminated;
        }
        if (terminated)
          return resTerminatedByUser;
        std::this_thread::sleep_for(50us);
        ++WorkerSteps;
      }
      return resSuccess;
    default:
      return resError;
    }
  }

  TStyle FStyle;
  TOptions FOptions;
  std::mt19937 FRandom;
};

// Aborts the process when the controlling thread makes no progress: a hang must fail the test,
// not wait for the test driver's time-out.
class THandshakeWatchdog {
public:
  THandshakeWatchdog()
      : FThread([this] {
          while (!FDone) {
            std::this_thread::sleep_for(50ms);
            if (std::chrono::steady_clock::now() - Beat() > TestEnv::Scaled(KHangLimit)) {
              std::fprintf(stderr, "handshake hang in round %d (request %d)\n", FRound.load(),
                           FRequest.load());
              std::abort();
            }
          }
        }) {}
  ~THandshakeWatchdog() {
    FDone = true;
    FThread.join();
  }
  void Alive(int _round, int _request) {
    FRound = _round;
    FRequest = _request;
    const std::lock_guard lock(FMutex);
    FBeat = std::chrono::steady_clock::now();
  }

private:
  std::chrono::steady_clock::time_point Beat() {
    const std::lock_guard lock(FMutex);
    return FBeat;
  }

  std::mutex FMutex;
  std::chrono::steady_clock::time_point FBeat = std::chrono::steady_clock::now();
  std::atomic<int> FRound{0};
  std::atomic<int> FRequest{-1};
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

TEST(HandshakeStressSlowTest, RandomRequestsNeverHangAndAreConfirmedOnlyWhenHonoured) {
  TRecordingLogWriter writer;
  TLogDispatcher dispatcher;
  dispatcher.InitializeAndRegisterWriter(&writer);
  std::vector<std::unique_ptr<TStressTask>> tasks;
  tasks.reserve(tsStyleCount);
  for (int style = 0; style < tsStyleCount; ++style)
    tasks.push_back(std::make_unique<TStressTask>(&dispatcher, TStyle(style)));
  TTaskSharedSection& shared = TaskSharedSection();

  std::atomic<bool> stop{false};
  std::atomic<int> runs{0};
  auto worker = std::async(std::launch::async, [&] {
    std::mt19937 random(7);
    while (!stop) {
      shared.ResetAll();
      shared.SetBackupStartedTime();
      const int count = std::uniform_int_distribution(1, 4)(random);
      for (int i = 0; i < count; ++i) {
        if (shared.ResetTaskVariables() == twrTerminated)
          break;
        TStressTask& task = *tasks[std::uniform_int_distribution(0, tsStyleCount - 1)(random)];
        shared.SetCurrentTask(&task, 0);
        task.Execute();
        ++WorkerSteps;
        if (shared.Terminated())
          break;
      }
      shared.SetBackupEndedTime();
      shared.ConfirmTerminateBackup();
      ++runs;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
    }
  });

  THandshakeWatchdog watchdog;
  std::mt19937 random(12345);
  int pauses = 0;
  int resumes = 0;
  int terminates = 0;
  const auto current = [&] {
    TGenericTask* task = shared.CurrentTask();
    return task != nullptr ? task : tasks.front().get();
  };
  for (int round = 0; round < KRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    const int request = int(random() % 3);
    watchdog.Alive(round, request);
    TGenericTask* task = current();
    switch (request) {
    case 0:
      if (task->Pause()) {
        ++pauses;
        // Confirmed means held: the runner thread does nothing until the next request.
        const uint64_t before = WorkerSteps;
        std::this_thread::sleep_for(200us);
        EXPECT_EQ(WorkerSteps, before) << "round " << round;
        EXPECT_TRUE(shared.Paused()) << "round " << round;
      }
      break;
    case 1:
      if (task->Resume())
        ++resumes;
      break;
    default:
      if (task->Terminate()) {
        ++terminates;
        // Confirmed means the task's work is over; the run then comes to its end.
        const auto* stress = static_cast<TStressTask*>(task);
        EXPECT_GE(stress->Ended, stress->BegunAtTerminate) << "round " << round;
        shared.WaitForTerminateBackupConfirmation();
      }
      break;
    }
    watchdog.Alive(round, -1);
  }

  // The end: release a held pause until the runner thread has stopped, then nothing is accepted.
  stop = true;
  while (worker.wait_for(1ms) == std::future_status::timeout) {
    watchdog.Alive(KRounds, 1);
    if (current()->Resume())
      ++resumes;
  }
  worker.get();
  for (const auto& task : tasks) {
    EXPECT_FALSE(task->Pause());
    EXPECT_FALSE(task->Resume());
    EXPECT_FALSE(task->Terminate());
  }

  // Every accepted request (one line each) was confirmed; none was released unanswered.
  const std::vector<TRecordingLogWriter::TLine> lines = writer.Lines();
  const int userLines = static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [](const TRecordingLogWriter::TLine& _line) {
        return _line.Invoker == liUserAction;
      }));
  const int paused = writer.Count(liUserAction, QStringLiteral("User paused task"));
  const int resumed = writer.Count(liUserAction, QStringLiteral("User resumed task"));
  EXPECT_EQ(paused, pauses);
  EXPECT_EQ(resumed, resumes);
  EXPECT_EQ(userLines - paused - resumed, terminates);
  EXPECT_GT(pauses, 0);
  EXPECT_GT(resumes, 0);
  EXPECT_GT(terminates, 0);
  EXPECT_GT(runs, 1);
  std::printf("runs %d, confirmed pauses %d, resumes %d, terminates %d\n", runs.load(), pauses,
              resumes, terminates);
  dispatcher.UnregisterWriter(&writer);
}

} // namespace
