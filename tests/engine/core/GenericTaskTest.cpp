/*
 * Tests the generic task layer: task type IDs, task IDs, the Execute template with its log frame
 * and result variable, the enable check, the basic options group and its persistence, and some
 * shared helper routines. The wait and request tests run a task's Execute on a second thread
 * through RunAsync, which makes the task current in TaskSharedSection. The main thread then polls
 * WaitForButtons until the task offers its commands, before it sends Pause, Resume or Terminate.
 * SetUp resets the global user variables and the shared section, and TearDown calls
 * ConfirmTerminateBackup so that a request left pending does not stay blocked after the test.
 */
#include "engine/core/GenericTask.h"
#include "engine/core/TaskSharedSection.h"
#include "engine/variables/UserVariables.h"

#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogWriter.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/IniFile.h"
#include "tests/common/RecordingLogWriter.h"
#include "tests/common/TestEnv.h"
#include "tests/common/TestTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using TLine = TRecordingLogWriter::TLine;

// Generic options at the top level, with no parent and an optional callback for each modification.
class TTestOptions : public TGenericTaskOptions {
public:
  explicit TTestOptions(TOptionStoreNotifyEvent _modified = {})
      : TGenericTaskOptions(nullptr, std::move(_modified)) {}
};

class GenericTaskTest : public ::testing::Test {
protected:
  // The user variables and the shared section are process-wide, so each test starts them from a
  // cleared state.
  void SetUp() override {
    FDispatcher.InitializeAndRegisterWriter(&FWriter);
    UserVariableList().Clear();
    TaskSharedSection().ResetAll();
    TaskSharedSection().ResetTaskVariables();
  }
  void TearDown() override {
    // Releases any pause still waiting for a task; after it, such a request returns false, as the
    // end-of-run test shows.
    TaskSharedSection().ConfirmTerminateBackup();
    FDispatcher.UnregisterWriter(&FWriter);
  }

  // Runs the task on a runner thread, as the task runner does.
  std::future<TTaskExecuteResult> RunAsync(TTestTask& _task) {
    // Clears the previous task's requests before the new task becomes current, so a stale request
    // does not reach it.
    TaskSharedSection().ResetTaskVariables();
    TaskSharedSection().SetCurrentTask(&_task, 0);
    // The task is captured by reference, so the caller must keep it alive until the future has
    // been read.
    return std::async(std::launch::async, [&_task] { return _task.Execute(); });
  }

  // Waits until the running task offers its commands.
  static void WaitForButtons(bool _pause, bool _terminate) {
    // Polls every millisecond and fails the test once the scaled five seconds pass without the
    // expected button state.
    const auto deadline = std::chrono::steady_clock::now() + TestEnv::Scaled(5s);
    while (TaskSharedSection().PauseButtonEnabled() != _pause ||
           TaskSharedSection().TerminateButtonEnabled() != _terminate) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(1ms);
    }
  }

  // Declared before the dispatcher, so it is destroyed after it and the dispatcher never points to
  // a destroyed writer.
  TRecordingLogWriter FWriter;
  TLogDispatcher FDispatcher;
};

TEST_F(GenericTaskTest, TaskTypeIdsAreCaseInsensitiveAndEmailHasNone) {
  // IDs match regardless of case; an unknown or empty ID gives btaUnknown, and task types with no
  // ID give an empty string.
  EXPECT_EQ(TaskTypeFromID(QStringLiteral("dest")), btaCopyFiles);
  EXPECT_EQ(TaskTypeFromID(QStringLiteral("EndIf")), btaEndIfStatement);
  EXPECT_EQ(TaskTypeFromID(QStringLiteral("MAIL")), btaUnknown);
  EXPECT_EQ(TaskTypeFromID(QString()), btaUnknown);
  EXPECT_EQ(TaskTypeToID(btaCopySource), QStringLiteral("SRC"));
  EXPECT_EQ(TaskTypeToID(btaEmail), QString());
  EXPECT_EQ(TaskTypeToID(btaRegistry), QString());
  // Each entry of the table survives a round trip from type to ID and back.
  for (const TTaskTypeRec& rec : TaskTypeIDs)
    EXPECT_EQ(TaskTypeFromID(TaskTypeToID(rec.TaskType)), rec.TaskType) << rec.ID;
}

TEST_F(GenericTaskTest, IdsComeFromOneCounter) {
  TTestTask first(&FDispatcher, {});
  TTestTask second(&FDispatcher, {});
  // Task IDs are positive and come from one counter, so a second task gets the next value.
  EXPECT_GT(first.ID(), 0);
  EXPECT_EQ(second.ID(), first.ID() + 1);
}

TEST_F(GenericTaskTest, AFreedTaskStopsBeingTheCurrentTask) {
  auto task = std::make_unique<TTestTask>(&FDispatcher, TTestTask::TWork{});
  TaskSharedSection().SetCurrentTask(task.get(), 0);
  task.reset();
  // Destroying the current task clears the pointer, but the last progress title stays readable.
  EXPECT_EQ(TaskSharedSection().CurrentTask(), nullptr);
  EXPECT_EQ(TaskSharedSection().CurrentTaskProgress().Title, QStringLiteral("Test task"));
}

// The execution template: every way DoExecute can end, with and without a result variable.
struct TExecuteCase {
  // Name for the trace; Work is the body the test task runs as its DoExecute.
  const char* Name;
  TTestTask::TWork Work;
  QString ResultString;
  TTaskExecuteResult Expected;
  // "Yes" for success, "No" for error or terminate, the result string if one is set, or "Before"
  // when an exception left it untouched.
  const char* VariableValue; // what a named result variable holds afterwards
  const char* ErrorLine;     // the single error line of the work, or null
};

TEST_F(GenericTaskTest, ExecuteTemplateTable) {
  const std::vector<TExecuteCase> cases{
      {"success", [](TTestTask&) { return resSuccess; }, QString(), resSuccess, "Yes", nullptr},
      {"result text", [](TTestTask&) { return resSuccess; }, QStringLiteral("Retry"), resSuccess,
       "Retry", nullptr},
      {"error", [](TTestTask&) { return resError; }, QString(), resError, "No", nullptr},
      {"terminated", [](TTestTask&) { return resTerminatedByUser; }, QString(), resTerminatedByUser,
       "No", nullptr},
      {"exception",
       [](TTestTask&) -> TTaskExecuteResult { throw Exception(QStringLiteral("disk gone")); },
       QString(), resError, "Before", "disk gone"},
      {"foreign exception",
       [](TTestTask&) -> TTaskExecuteResult { throw std::runtime_error("bad state"); }, QString(),
       resError, "Before", "bad state"},
      {"anything thrown", [](TTestTask&) -> TTaskExecuteResult { throw 42; }, QString(), resError,
       "Before", "Unexpected internal error in task «Test task»"},
  };
  // Blanks only name no variable.
  const std::vector<QString> variables{QString(), QStringLiteral("   "), QStringLiteral("R")};

  for (const TExecuteCase& c : cases) {
    for (const QString& variable : variables) {
      // Each case runs three times: with no variable, with blanks only and with "R".
      SCOPED_TRACE(std::string(c.Name) + " / ResultVar '" + variable.toStdString() + "'");
      TRecordingLogWriter writer;
      TLogDispatcher dispatcher;
      dispatcher.InitializeAndRegisterWriter(&writer);
      UserVariableList().Clear();
      // "R" is preset to "Before", so a variable the task did not write still shows its old value.
      UserVariableList().SetValue(QStringLiteral("R"), QStringLiteral("Before"));
      TaskSharedSection().ResetTaskVariables();

      TTestTask task(&dispatcher, c.Work);
      // The variable is set through its option text, so blanks go through the same path a script
      // file uses.
      task.Options.OptionStore().FindByName(QStringLiteral("ResultVar"))->SetValueAsText(variable);
      task.SetResultString(c.ResultString);
      const TTaskExecuteResult result = task.Execute();

      EXPECT_EQ(result, c.Expected);
      EXPECT_EQ(task.Result(), c.Expected);
      const bool named = variable == QStringLiteral("R");
      EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("R")),
                named ? QString::fromUtf8(c.VariableValue) : QStringLiteral("Before"));
      // No case creates a variable, not even for a blank name.
      EXPECT_EQ(UserVariableList().Count(), 1);

      const std::vector<TLine> lines = writer.Lines();
      ASSERT_GE(lines.size(), 2u);
      // The first line opens the task frame and carries the task's ID.
      EXPECT_EQ(lines.front().Text, QStringLiteral("Started task «Test task»"));
      EXPECT_EQ(lines.front().TaskID, task.ID());
      const TLine& finish = lines.back();
      // The finish line is written at the start line's indent.
      EXPECT_EQ(finish.Indent, lines.front().Indent);
      EXPECT_EQ(finish.Invoker, liProgramFlow);
      const bool failed = c.Expected == resError;
      // A failed task's finish line is an error, so the run cannot end as a success.
      EXPECT_EQ(finish.Type, failed ? ltError : ltInfo);
      EXPECT_TRUE(finish.Text.startsWith(failed ? QStringLiteral("Task «Test task» FAILED")
                                                : QStringLiteral("Finished task «Test task»")))
          << finish.Text.toStdString();
      const std::vector<TLine> errors = writer.LinesOfType(ltError);
      if (c.ErrorLine != nullptr) {
        // A thrown exception gives one error line from the work, one indent deeper than the frame,
        // plus the failed finish line.
        ASSERT_EQ(errors.size(), 2u); // the work's line and the finish line
        EXPECT_EQ(errors[0].Text, QString::fromUtf8(c.ErrorLine));
        EXPECT_EQ(errors[0].Invoker, liTaskOutput);
        EXPECT_EQ(errors[0].Indent, lines.front().Indent + 1);
      } else {
        // Without an exception, only a failed result adds its finish line as an error.
        EXPECT_EQ(errors.size(), failed ? 1u : 0u);
      }
      // The template restores the dispatcher indent to zero on every path, including a throw.
      EXPECT_EQ(dispatcher.Indent(), 0);
      const TTaskProgress progress = TaskSharedSection().CurrentTaskProgress();
      EXPECT_EQ(progress.Text1Simple, QStringLiteral("Finished task «Test task»"));
      EXPECT_EQ(progress.Text1Detailed, QStringLiteral("Finished task «Test task»"));
      dispatcher.UnregisterWriter(&writer);
    }
  }
}

TEST_F(GenericTaskTest, FailedCheckSkipsTheWorkAndSilentTasksLogNoFrame) {
  TTestTask checked(&FDispatcher, {});
  // A failed check gives resError without running the work.
  checked.CheckResult = false;
  EXPECT_EQ(checked.Execute(), resError);
  EXPECT_EQ(checked.Runs, 0);

  TTestTask silent(&FDispatcher, {});
  // A task that logs no lines writes no frame, so the writer's line count stays the same.
  silent.LogsLines = false;
  const size_t before = FWriter.Lines().size();
  EXPECT_EQ(silent.Execute(), resSuccess);
  EXPECT_EQ(silent.Runs, 1);
  EXPECT_EQ(FWriter.Lines().size(), before);
}

TEST_F(GenericTaskTest, RunningProgressAndTitleEx) {
  TTestTask task(&FDispatcher, [](TTestTask&) {
    // Runs inside the task, so it sees the progress as it is while the task is running.
    const TTaskProgress progress = TaskSharedSection().CurrentTaskProgress();
    EXPECT_EQ(progress.Text1Simple, QStringLiteral("Running task «Test task»"));
    EXPECT_EQ(progress.Text1Detailed, progress.Text1Simple);
    EXPECT_EQ(progress.Text2Detailed, QString());
    EXPECT_EQ(progress.Progress, TaskProgressIndeterminate);
    return resSuccess;
  });
  EXPECT_EQ(task.TitleEx(), task.Title());
  task.Options.SetResultVariable(QStringLiteral("Done"));
  // A named result variable is appended to the title, with the wording shown here.
  EXPECT_EQ(task.TitleEx(), QStringLiteral("Test task, assign result to Done"));
  EXPECT_EQ(task.Execute(), resSuccess);
}

TEST_F(GenericTaskTest, CanExecute) {
  TTestTask task(&FDispatcher, {});
  QString reason = QStringLiteral("stale");
  // An enabled task passes, and the reason is cleared even though it held text before.
  EXPECT_TRUE(task.CanExecute(false, false, reason));
  EXPECT_TRUE(reason.isEmpty());
  task.Options.SetEnabled(false);
  EXPECT_FALSE(task.CanExecute(false, false, reason));
  EXPECT_EQ(reason, QStringLiteral("Skipping task «Test task» (disabled)"));
  // With either flag true, the disabled task is refused and the reason is left empty.
  EXPECT_FALSE(task.CanExecute(true, false, reason));
  EXPECT_TRUE(reason.isEmpty());
  EXPECT_FALSE(task.CanExecute(false, true, reason));
  EXPECT_TRUE(reason.isEmpty());
}

TEST_F(GenericTaskTest, OptionsGroupDefaultsAssignAndPersistence) {
  int modified = 0;
  TTestOptions options([&modified](TCustomOptionStore&) { ++modified; });
  TOptionStore& store = options.OptionStore();
  const TOptionGroup* group = store.GroupByName(QStringLiteral("BasicTaskOptions"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Caption(), QStringLiteral("Task"));
  EXPECT_EQ(group->SortRank(), 40);
  EXPECT_TRUE(group->CanCollapse());
  EXPECT_TRUE(group->Collapsed());
  // The generic layer creates exactly these four options, in this order, all in the basic group.
  ASSERT_EQ(store.OptionCount(), 4);
  const char* names[] = {"Enabled", "TaskName", "ResultVar", "TerminateOnFailure"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(store.GetItem(i)->Name(), QString::fromLatin1(names[i]));
    EXPECT_EQ(store.GetItem(i)->GroupID(), group->ID());
  }
  EXPECT_TRUE(options.Enabled());
  EXPECT_FALSE(options.TerminateOnFailure());
  EXPECT_EQ(options.Name(), QString());

  options.SetName(QStringLiteral("Nightly"));
  options.SetEnabled(false);
  // At least one callback per change; the test does not fix the exact count.
  EXPECT_GE(modified, 2);

  TTestOptions copy;
  // The copy has no callback, and Assign takes over the values.
  copy.Assign(options);
  EXPECT_EQ(copy.Name(), QStringLiteral("Nightly"));
  EXPECT_FALSE(copy.Enabled());

  TMemIniFile ini = TMemIniFile::FromBytes(QByteArray());
  TTestTask task(&FDispatcher, {});
  task.Options.Assign(options);
  task.SaveToFile(ini, QStringLiteral("Task1"));
  // The task writes its type as a number under the "Type" key.
  EXPECT_EQ(ini.ReadString(QStringLiteral("Task1"), QStringLiteral("Type"), QString()),
            QStringLiteral("2"));
  TTestTask loaded(&FDispatcher, {});
  loaded.LoadFromFile(ini, QStringLiteral("Task1"));
  EXPECT_EQ(loaded.Name(), QStringLiteral("Nightly"));
  EXPECT_FALSE(loaded.Enabled());
  // ResetToDefaults brings back the default Enabled value.
  options.ResetToDefaults();
  EXPECT_TRUE(options.Enabled());
}

TEST_F(GenericTaskTest, UnitRoutines) {
  const std::pair<int32_t, TLogEventType> kinds[] = {
      {0, ltInfo}, {1, ltWarning}, {2, ltError}, {7, ltError}, {-1, ltError}};
  for (const auto& [ordinal, type] : kinds)
    EXPECT_EQ(TerminatedLogEventTypeOf(ordinal), type) << ordinal;

  // 1899-12-30 is day 693594; a quarter day is 6 hours.
  EXPECT_EQ(DateTimeToMSec(0.0), int64_t{693594} * 86400000);
  // 1.25 days is one day plus 6 hours, so 693595 × 86400000 + 21600000 ms.
  EXPECT_EQ(DateTimeToMSec(1.25), int64_t{693595} * 86400000 + 6 * 3600000);
  EXPECT_EQ(MSecToElapsedText(false, true, 0), QString());
  // 3723000 ms is 3723 s, which is 1 h, 2 min and 3 s.
  EXPECT_EQ(MSecToElapsedText(false, false, 3723000), QStringLiteral("1h2m3s"));

  // Only a user-input tag that asks for a password masks the value; any other prompt leaves it
  // visible.
  EXPECT_EQ(HidePasswordValue(QStringLiteral("<UserInput password>"), QStringLiteral("pw")),
            QStringLiteral("*****"));
  EXPECT_EQ(HidePasswordValue(QStringLiteral("<UserInput prompt=x>"), QStringLiteral("pw")),
            QStringLiteral("pw"));
}

// ---------------------------------------------------------------------------------------------
// Waiting and the handshakes, with the task on a runner thread.

TEST_F(GenericTaskTest, WaitSecondsCountsStepsAndStopsOnRequest) {
  std::vector<int32_t> percents;
  // Records each step's percent and lets the wait go on.
  const TWaitCallback record = [&percents](int32_t _percent, void*, bool&) {
    percents.push_back(_percent);
    return TASK_WAIT_CONTINUE;
  };
  TTestTask task(&FDispatcher, {});
  EXPECT_EQ(task.WaitSeconds(1, record, nullptr), TASK_WAIT_CONTINUE);
  // A one-second wait is checked in ten steps, each reported as its percent.
  EXPECT_EQ(percents, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  // Without a callback, the full wait ends as a time-out.
  EXPECT_EQ(task.WaitSeconds(1, {}, nullptr), TASK_WAIT_TIMED_OUT);

  int calls = 0;
  int marker = 0;
  const TWaitCallback stopAtThird = [&](int32_t _percent, void* _data, bool& _stop) {
    // A wait of 0 seconds has no end, so the percent is -1, and the data pointer is passed through
    // unchanged.
    EXPECT_EQ(_percent, -1); // a wait without an end
    EXPECT_EQ(_data, &marker);
    _stop = ++calls == 3;
    return TASK_WAIT_CONDITION_MET;
  };
  // The callback is called until it sets the stop flag, and the wait returns the callback's last
  // result.
  EXPECT_EQ(task.WaitSeconds(0, stopAtThird, &marker), TASK_WAIT_CONDITION_MET);
  EXPECT_EQ(calls, 3);
}

TEST_F(GenericTaskTest, EndlessWaitEndsOnlyByTerminate) {
  TTestTask task(
      &FDispatcher,
      [](TTestTask& _self) {
        _self.EnableUiButtons(true, true);
        return _self.WaitSeconds(0, {}, nullptr) == TASK_WAIT_TERMINATED ? resTerminatedByUser
                                                                         : resError;
      },
      1);
  auto run = RunAsync(task);
  WaitForButtons(true, true);
  // The endless wait is still running after 300 ms, so only the terminate can end it.
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(task.Terminate());
  EXPECT_EQ(run.get(), resTerminatedByUser);
  const std::vector<TLine> warnings = FWriter.LinesOfType(ltWarning);
  // The terminate writes exactly one warning, marked as a user action with high priority.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Text, QStringLiteral("User terminated task"));
  EXPECT_EQ(warnings[0].Invoker, liUserAction);
  EXPECT_EQ(warnings[0].Priority, lpHigh);
  // Over: the commands are withdrawn and a late request is refused at once.
  EXPECT_FALSE(task.Terminate());
  EXPECT_FALSE(task.Pause());
}

// The algorithm calls back for the step that held the pause: it ends as a time-out. Paused time
// is not counted.
TEST_F(GenericTaskTest, PauseDuringWaitSecondsHoldsTheWait) {
  std::atomic<int> calls{0};
  std::vector<int32_t> percents;
  TTestTask task(&FDispatcher, [&](TTestTask& _self) {
    _self.EnableUiButtons(true, true);
    return _self.WaitSeconds(
               1,
               [&](int32_t _percent, void*, bool&) {
                 percents.push_back(_percent);
                 // The third step waits for the pause, so that the pause falls into the wait
                 // however late either thread runs.
                 if (++calls == 3) {
                   // Holds the third step until the main thread's pause is in effect.
                   while (!TaskSharedSection().Paused())
                     std::this_thread::sleep_for(1ms);
                 }
                 return TASK_WAIT_CONTINUE;
               },
               nullptr) == TASK_WAIT_CONTINUE
               ? resSuccess
               : resError;
  });
  const auto started = std::chrono::steady_clock::now();
  auto run = RunAsync(task);
  WaitForButtons(true, true);
  while (calls < 3)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(task.Pause());
  const int atPause = calls;
  // During the 500 ms pause, no step runs.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(calls, atPause);
  EXPECT_TRUE(TaskSharedSection().Paused());
  ASSERT_TRUE(task.Resume());
  EXPECT_EQ(run.get(), resSuccess);
  // One second of wait plus the 500 ms pause; the lower bound of 1350 ms leaves 150 ms of
  // scheduling slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1350ms);
  // The pause neither repeats nor skips a step.
  EXPECT_EQ(percents, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_TRUE(FWriter.Contains(QStringLiteral("User paused task")));
  EXPECT_TRUE(FWriter.Contains(QStringLiteral("User resumed task")));
}

TEST_F(GenericTaskTest, RequestsTheTaskDoesNotOfferAreRefusedAtOnce) {
  std::promise<void> release;
  auto released = release.get_future().share();
  TTestTask task(&FDispatcher, [released](TTestTask& _self) {
    // Offers terminate only, and then blocks until the main thread releases it.
    _self.EnableUiButtons(false, true); // as the process task: terminate only
    released.wait();
    return resSuccess;
  });
  auto run = RunAsync(task);
  WaitForButtons(false, true);
  // Pause and Resume are refused because the task did not offer them.
  EXPECT_FALSE(task.Pause());
  EXPECT_FALSE(task.Resume());
  TTestTask other(&FDispatcher, {});
  // A task that is not current cannot be terminated.
  EXPECT_FALSE(other.Terminate()); // not the current task
  release.set_value();
  EXPECT_EQ(run.get(), resSuccess);
  // Refused requests write no user-action line.
  EXPECT_FALSE(FWriter.Contains(QStringLiteral("User paused task")));
  EXPECT_FALSE(FWriter.Contains(QStringLiteral("User terminated task")));
}

// A request accepted after the task's last wait is still honoured: the pause holds the runner
// thread at the end of the task, the terminate is confirmed by the template.
TEST_F(GenericTaskTest, LateRequestsAreHonouredAtTheEndOfTheTask) {
  TTestTask pausing(&FDispatcher, [](TTestTask& _self) {
    _self.EnableUiButtons(true, true);
    // Loops until the pause request has been accepted.
    while (!TaskSharedSection().Paused())
      std::this_thread::sleep_for(1ms);
    _self.EnableUiButtons(false, false); // withdrawing does not drop the accepted pause
    return resSuccess;
  });
  auto run = RunAsync(pausing);
  WaitForButtons(true, true);
  ASSERT_TRUE(pausing.Pause());
  // The pause is still held, so Execute has not returned after 100 ms.
  EXPECT_EQ(run.wait_for(100ms), std::future_status::timeout);
  // While the pause holds, the pause button stays enabled, even though the task withdrew its
  // buttons.
  EXPECT_TRUE(TaskSharedSection().PauseButtonEnabled()); // so the user can resume
  ASSERT_TRUE(pausing.Resume());
  EXPECT_EQ(run.get(), resSuccess);
  // Once resumed and finished, the task's buttons are withdrawn.
  EXPECT_FALSE(TaskSharedSection().PauseButtonEnabled());

  TTestTask ignoring(&FDispatcher, [](TTestTask& _self) {
    _self.EnableUiButtons(false, true);
    while (!TaskSharedSection().Terminated())
      std::this_thread::sleep_for(1ms);
    return resSuccess;
  });
  run = RunAsync(ignoring);
  WaitForButtons(false, true);
  // The task ignores the request and returns success; the template confirms the terminate instead
  // of blocking the caller.
  ASSERT_TRUE(ignoring.Terminate());
  EXPECT_EQ(run.get(), resSuccess);
  // The runner learns of the terminate before it would start the next task.
  EXPECT_EQ(TaskSharedSection().ResetTaskVariables(), twrTerminated);
}

TEST_F(GenericTaskTest, EndOfRunReleasesARequestNoTaskHonoured) {
  // A task that offers pause but never waits and never returns through the template.
  TTestTask task(&FDispatcher, {});
  TaskSharedSection().SetCurrentTask(&task, 0);
  task.EnableUiButtons(true, false);
  // The pause is requested on another thread, because it blocks until a task or the end of the run
  // answers it.
  auto pause = std::async(std::launch::async, [&task] { return task.Pause(); });
  EXPECT_EQ(pause.wait_for(100ms), std::future_status::timeout);
  // Ending the run releases the waiting pause, which then returns false.
  TaskSharedSection().ConfirmTerminateBackup();
  EXPECT_FALSE(pause.get());
}

} // namespace
