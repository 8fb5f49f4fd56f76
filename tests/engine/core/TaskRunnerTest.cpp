// The task runner: the If/Else/End if tree, termination on failure and by the user, pause and
// resume, the completion e-mail, and that a controlling thread waiting for the worker keeps
// serving the worker's dialogs.
#include "engine/core/TaskRunner.h"

#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "engine/tasks/IfStatement.h"
#include "foundation/LangString.h"
#include "foundation/LogBuffer.h"
#include "foundation/LogDispatcher.h"
#include "foundation/StringIds.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/PrintQString.h"
#include "tests/common/SmtpTestServer.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/core/ScriptFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Offers both commands and waits until the user terminates; gives _result then.
TTestTask::TWork WaitForTerminate(std::atomic<bool>& _waiting, TTaskExecuteResult _result) {
  // The work captures _waiting by reference, so the caller's flag must outlive the run. It offers
  // both commands, sets the flag that the controlling thread polls, then polls in 20 ms steps.
  return [&_waiting, _result](TTestTask& _task) {
    _task.EnableUiButtons(true, true);
    _waiting = true;
    // Only twrTerminated ends the loop; any other result, such as after a pause and resume, keeps
    // it polling.
    while (_task.CheckPauseOrTerminate(20) != twrTerminated) {
    }
    return _result;
  };
}

// Adds to TScriptFixture a small notation for building task lists, and helpers that read back from
// the log buffer what ran.
class TaskRunnerTest : public TScriptFixture {
protected:
  // "T"/"F": an If that is true or false; "X": an If that cannot be evaluated; a trailing "-"
  // disables it. "ELSE", "END"; any other word is a test task of that name.
  void AddTasks(const QString& _line) {
    // Example: "T a F- END" gives a true If, test task a, a disabled false If and an End if.
    for (const QString& word : _line.split(u' ', Qt::SkipEmptyParts)) {
      const bool disabled = word.endsWith(u'-');
      const QString token = disabled ? word.chopped(1) : word;
      TTaskList& list = FSet->TaskList();
      TGenericTask* task = nullptr;
      if (token == QLatin1String("T") || token == QLatin1String("F") ||
          token == QLatin1String("X")) {
        // Each If compares its variable text with its value using eqEquals: T compares 1 with 1, F
        // compares 1 with 0, and X names a variable that does not exist, so it cannot be
        // evaluated.
        auto statement =
            std::make_unique<TIfStatement>(nullptr, &FSet->LogDispatcher(), nullptr, 2);
        statement->Options().SetVariable(
            token == QLatin1String("X") ? QStringLiteral("<NoSuchVariable>") : QStringLiteral("1"));
        statement->Options().SetCondition(eqEquals);
        statement->Options().SetValue(token == QLatin1String("F") ? QStringLiteral("0")
                                                                  : QStringLiteral("1"));
        task = list.Add(std::move(statement));
      } else if (token == QLatin1String("ELSE")) {
        task =
            list.Add(std::make_unique<TElseStatement>(nullptr, &FSet->LogDispatcher(), nullptr, 2));
      } else if (token == QLatin1String("END")) {
        task = list.Add(
            std::make_unique<TEndIfStatement>(nullptr, &FSet->LogDispatcher(), nullptr, 2));
      } else {
        // Any other word becomes a test task; its "ran <name>" log line is what Ran() collects.
        task = &AddTask(token);
      }
      if (disabled)
        task->UserOptions().SetEnabled(false);
    }
  }

  // The names of the test tasks that ran, in order.
  QString Ran() const {
    // Keeps only lines that start with "ran " and drops those four characters, so "ran a" and "ran
    // b" give "a b"; a run in which no test task ran gives an empty string.
    QStringList names;
    for (const QString& line : Lines())
      if (line.startsWith(QLatin1String("ran ")))
        names.append(line.mid(4));
    return names.join(u' ');
  }
  // Counts lines equal to _text as a whole, whereas CountLinesContaining matches parts of lines.
  int CountLines(const QString& _text) const { return static_cast<int>(Lines().count(_text)); }
  int CountLinesContaining(const QString& _part) const {
    int count = 0;
    for (const QString& line : Lines())
      count += line.contains(_part) ? 1 : 0;
    return count;
  }
  // Reads the runner thread's count of executed tasks, which by the tree cases includes stray Else
  // and End if statements but not a disabled If.
  int Executed() const { return FSet->TaskRunner().TaskRunnerThread()->NumTasksExecuted(); }

  // Runs without waiting and drains the notices as a program's event loop would.
  void DrainUntilEnded() {
    // Used after Execute(false, ...): it drains the main-thread notices in 10 ms waits until the
    // set reports finished or terminated. It gives up after 20 seconds, scaled by the test
    // environment, so a run that never ends cannot hang the test.
    QElapsedTimer timer;
    timer.start();
    while (FSet->State() != bstFinished && FSet->State() != bstTerminated &&
           timer.elapsed() < TestEnv::ScaledMs(20000))
      MainThreadNotices().WaitAndDrain(10);
  }
  template <typename TPredicate> static bool WaitFor(TPredicate _predicate) {
    // Polls every 5 ms, up to 2000 times the time factor (10 s unscaled). The final check decides
    // the result, so a predicate that turns true on the last step still counts.
    for (int i = 0; i < 2000 * TestEnv::TimeFactor() && !_predicate(); ++i)
      std::this_thread::sleep_for(5ms);
    return _predicate();
  }
};

// ---------------------------------------------------------------------------------------------

struct TTreeCase {
  // One tree case: Spec in the AddTasks notation, Ran the expected order of test tasks, then the
  // expected evaluation count, executed count and end state.
  const char* Name;
  const char* Spec;
  const char* Ran;
  int Evaluations; // lines "... evaluated to ..."
  int Executed;    // tasks counted, statements that ran as plain tasks included
  TBackupState State;
};

class TaskTreeTest : public TaskRunnerTest, public ::testing::WithParamInterface<TTreeCase> {};

TEST_P(TaskTreeTest, WalksTheSelectedBranches) {
  const TTreeCase& c = GetParam();
  AddTasks(QString::fromLatin1(c.Spec));
  // With true as the first argument the run has ended by the time Execute returns, which the
  // checks right after it rely on.
  FSet->Execute(true, nullptr);
  EXPECT_EQ(Ran(), QString::fromLatin1(c.Ran));
  EXPECT_EQ(CountLinesContaining(QStringLiteral(" evaluated to ")), c.Evaluations);
  EXPECT_EQ(Executed(), c.Executed);
  EXPECT_EQ(FSet->State(), c.State);
}

// ElseBranch "F a ELSE b END c": the false If skips a, the Else selects b, and c follows the End
// if, which gives one evaluation and two executed tasks. Nested: the inner false If hides only b,
// so a, c and d run after two evaluations. A second Else does not flip the branch back, so c is
// skipped as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskTreeTest,
    ::testing::Values(
        TTreeCase{"ElseBranch", "F a ELSE b END c", "b c", 1, 2, bstFinished},
        TTreeCase{"Nested", "T a F b END c END d", "a c d", 2, 3, bstFinished},
        TTreeCase{"MissingEndIfTakesTheRest", "T a b", "a b", 1, 2, bstFinished},
        TTreeCase{"MissingEndIfFalse", "F a b", "", 1, 0, bstFinished},
        TTreeCase{"SecondElseChangesNothing", "T a ELSE b ELSE c END d", "a d", 1, 2, bstFinished},
        // Stray statements run as plain tasks and are counted.
        TTreeCase{"StrayEndIfAndElse", "END a ELSE b", "a b", 0, 4, bstFinished},
        // A disabled If is still evaluated, and neither counted nor logged as skipped.
        TTreeCase{"DisabledIf", "T- a END", "a", 1, 1, bstFinished},
        // An If that cannot be evaluated ends the run, as finished.
        TTreeCase{"FailingIfStopsTheRun", "a X b END c", "a", 0, 1, bstFinished}),
    [](const ::testing::TestParamInfo<TTreeCase>& _info) { return _info.param.Name; });

TEST_F(TaskRunnerTest, UnselectedTasksAndIfStatementsLeaveNoLines) {
  // Task a is on the branch not taken. It must leave no line at all, not even the disabled-skip
  // line, while b logs under its title "Test b".
  AddTasks(QStringLiteral("F a ELSE b END"));
  FSet->Execute(true, nullptr);
  const QString skipped = LangStringFmt(S_TASK_SKIPPED_DISABLED, QStringLiteral("Test a"));
  EXPECT_EQ(CountLinesContaining(QStringLiteral("Test a")), 0);
  EXPECT_EQ(CountLines(skipped), 0);
  EXPECT_GE(CountLinesContaining(QStringLiteral("Test b")), 1);
}

TEST_F(TaskRunnerTest, FailingIfLogsOneErrorAndNoTasksAfterIt) {
  // X cannot be evaluated: exactly one error line is logged, a is never reached, and ErrorLevel
  // must read 2.
  AddTasks(QStringLiteral("X a END"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(CountLinesContaining(QStringLiteral("Failed to evaluate")), 1);
  EXPECT_EQ(Ran(), QString());
  EXPECT_EQ(FSet->ErrorLevel(), 2);
}

// Each "T" opens an If that is never closed, so 20000 of them nest 20000 levels deep. Task a must
// still run and the set must end finished.
TEST_F(TaskRunnerTest, DeepNestingDoesNotExhaustTheStack) {
  // Every If stays open: the tree nests as deep as the list is long.
  for (int i = 0; i < 20000; ++i)
    AddTasks(QStringLiteral("T"));
  AddTasks(QStringLiteral("a"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(Ran(), QStringLiteral("a"));
  EXPECT_EQ(FSet->State(), bstFinished);
}

TEST_F(TaskRunnerTest, TerminateOnFailureStopsTheRunAsTerminated) {
  // Only a failing task with TerminateOnFailure stops the run. b and c are never logged, the
  // termination is not counted as the user's, and the closing "Script finished" line is still
  // written once.
  TTestTask& failing = AddTask(QStringLiteral("a"), [](TTestTask&) { return resError; });
  failing.Options.SetTerminateOnFailure(true);
  AddTask(QStringLiteral("b"));
  AddTask(QStringLiteral("c"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(Ran(), QStringLiteral("a"));
  EXPECT_EQ(CountLines(LoadString(S_SCRIPT_TERMINATED_TASK_FAILED)), 1);
  EXPECT_EQ(CountLinesContaining(QStringLiteral("Test b")), 0);
  EXPECT_EQ(FSet->State(), bstTerminated);
  EXPECT_FALSE(FSet->TerminatedByUser());
  EXPECT_EQ(CountLinesContaining(QStringLiteral("Script finished")), 1);
}

TEST_F(TaskRunnerTest, FailureWithoutTerminateGoesOn) {
  // Without that option the error of a does not stop the run: b runs and the state stays finished.
  AddTask(QStringLiteral("a"), [](TTestTask&) { return resError; });
  AddTask(QStringLiteral("b"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(Ran(), QStringLiteral("a b"));
  EXPECT_EQ(FSet->State(), bstFinished);
}

TEST_F(TaskRunnerTest, AllTasksDisabledLogsSkipsAndNoTasksExecuted) {
  // With every task disabled each gets one skip line and the "no tasks executed" line appears
  // once. ErrorLevel must read 2, and progress still reaches 100.
  AddTasks(QStringLiteral("a- b-"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(CountLines(LangStringFmt(S_TASK_SKIPPED_DISABLED, QStringLiteral("Test a"))), 1);
  EXPECT_EQ(CountLines(LangStringFmt(S_TASK_SKIPPED_DISABLED, QStringLiteral("Test b"))), 1);
  EXPECT_EQ(CountLines(LoadString(S_NO_TASKS_EXECUTED)), 1);
  EXPECT_EQ(FSet->ErrorLevel(), 2);
  EXPECT_EQ(FSet->CurrentTaskProgress().Progress, 100);
}

TEST_F(TaskRunnerTest, ExceptionOutsideATaskIsLoggedOnceAndTheRunStillEnds) {
  // A task whose enabled check throws escapes the task template; the worker catches it.
  class TThrowingTask : public TTestTask {
  public:
    using TTestTask::TTestTask;
    // The throw escapes the task's own handling of exceptions. It must surface as a single "boom"
    // line, and the run must still end finished with its closing line.
    bool CanExecute(bool, bool, QString&) override { throw Exception(QStringLiteral("boom")); }
  };
  FSet->TaskList().Add(std::make_unique<TThrowingTask>(*FSet, QStringLiteral("a"), nullptr));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(CountLines(QStringLiteral("boom")), 1);
  EXPECT_EQ(FSet->State(), bstFinished);
  EXPECT_EQ(CountLinesContaining(QStringLiteral("Script finished")), 1);
}

TEST_F(TaskRunnerTest, UserStopHonouredByASucceedingTaskEndsTheRunAsTerminated) {
  std::atomic<bool> waiting{false};
  AddTask(QStringLiteral("a"), WaitForTerminate(waiting, resSuccess));
  AddTask(QStringLiteral("b"));
  // The controlling thread waits until the task has offered its commands and the set accepts a
  // stop, then stops the run while Execute blocks the main thread. The task returns success, yet
  // the run ends terminated by the user and b never runs.
  std::thread control([&] {
    ASSERT_TRUE(WaitFor([&] { return waiting.load() && FSet->CanTerminate(); }));
    FSet->TerminateBackup();
  });
  FSet->Execute(true, nullptr);
  control.join();
  EXPECT_EQ(Ran(), QStringLiteral("a"));
  EXPECT_EQ(FSet->State(), bstTerminated);
  EXPECT_TRUE(FSet->TerminatedByUser());
  EXPECT_EQ(CountLinesContaining(QStringLiteral("Script finished")), 1);
}

TEST_F(TaskRunnerTest, PauseAndResumeGoThroughTheirStates) {
  std::vector<TBackupState> states;
  // Records each state the set reports. In the expected sequence each change passes through
  // Pausing, Resuming or Terminating before it settles.
  FSet->SetOnStateChange([&](TBackupSet& _set) { states.push_back(_set.State()); });
  std::atomic<bool> waiting{false};
  AddTask(QStringLiteral("a"), WaitForTerminate(waiting, resTerminatedByUser));
  FSet->Execute(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return waiting.load() && FSet->CanPause(); }));
  // The checks right after Pause and Resume expect the state to have settled already when each
  // call returns.
  FSet->Pause();
  EXPECT_EQ(FSet->State(), bstPaused);
  EXPECT_FALSE(FSet->CanPause());
  FSet->Resume();
  EXPECT_EQ(FSet->State(), bstRunning);
  FSet->TerminateBackup();
  DrainUntilEnded();
  // Clears the callback before the vector it captures by reference goes out of scope, since the
  // set lives on until TearDown.
  FSet->SetOnStateChange({});
  EXPECT_EQ(states, (std::vector<TBackupState>{bstRunning, bstPausing, bstPaused, bstResuming,
                                               bstRunning, bstTerminating, bstTerminated}));
}

TEST_F(TaskRunnerTest, RefusedPauseLeavesTheStateAsItWas) {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  // The task spins until release is set, offers no command and never polls for a pause; started
  // tells the test that it is inside.
  AddTask(QStringLiteral("a"), [&](TTestTask&) {
    started = true;
    while (!release)
      std::this_thread::sleep_for(2ms);
    return resSuccess;
  });
  FSet->Execute(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  // The task offers no command: the runner's own pause is refused by the task.
  FSet->TaskRunner().Pause();
  EXPECT_EQ(FSet->State(), bstRunning);
  // Releasing the task lets it succeed, so the run can finish normally.
  release = true;
  DrainUntilEnded();
  EXPECT_EQ(FSet->State(), bstFinished);
}

TEST_F(TaskRunnerTest, ExecuteWhileRunningDoesNothing) {
  std::atomic<bool> waiting{false};
  AddTask(QStringLiteral("a"), WaitForTerminate(waiting, resTerminatedByUser));
  FSet->Execute(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
  // A second Execute during the run must not start another one: a runs once, and only one closing
  // line appears once the run ends.
  FSet->Execute(false, nullptr);
  EXPECT_EQ(Ran(), QStringLiteral("a"));
  FSet->TerminateBackup();
  DrainUntilEnded();
  EXPECT_EQ(CountLinesContaining(QStringLiteral("Script finished")), 1);
}

// ---------------------------------------------------------------------------------------------
// A controlling thread that waits for the worker keeps serving its dialogs.

// Dialogs asked for on another thread are handed to the thread that serves the front end, as
// the GUI front end does; the test's main thread plays the GUI thread.
class THandOverFrontEnd : public TFakeFrontEnd {
public:
  // Called on the worker: queues the request with a promise, then blocks on its future until the
  // serving thread answers.
  TMessageButton ShowMessage(const TMessageRequest& _request) override {
    std::promise<TMessageButton> answer;
    std::future<TMessageButton> result = answer.get_future();
    {
      const std::lock_guard lock(FLock);
      FPending.push_back({_request, std::move(answer)});
    }
    return result.get();
  }
  // Runs on the serving thread. It takes the whole queue under the lock and answers outside it, so
  // new requests can queue while the base fake's dialog runs.
  void ServePendingRequests() override {
    std::vector<TPending> pending;
    {
      const std::lock_guard lock(FLock);
      pending.swap(FPending);
    }
    for (TPending& item : pending) {
      ++Served;
      // set_value wakes the worker blocked in ShowMessage with the base fake's answer.
      item.Answer.set_value(TFakeFrontEnd::ShowMessage(item.Request));
    }
  }
  bool HasPending() {
    const std::lock_guard lock(FLock);
    return !FPending.empty();
  }

  // Counts answered requests; the test reads it from the main thread.
  std::atomic<int> Served{0};

private:
  struct TPending {
    TMessageRequest Request;
    std::promise<TMessageButton> Answer;
  };
  std::mutex FLock;
  std::vector<TPending> FPending;
};

TEST_F(TaskRunnerTest, StopRequestedWhileTheWorkerWaitsForADialogDoesNotDeadlock) {
  THandOverFrontEnd frontEnd;
  const TFrontEndScope installed(frontEnd);
  // The task offers only the terminate command, then asks for a dialog and blocks there until the
  // dialog is served. Only after that does it poll for the stop.
  AddTask(QStringLiteral("a"), [&](TTestTask& _task) {
    _task.EnableUiButtons(false, true);
    FrontEnd().ShowMessage(TMessageRequest{});
    while (_task.CheckPauseOrTerminate(20) != twrTerminated) {
    }
    return resTerminatedByUser;
  });
  FSet->Execute(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return frontEnd.HasPending(); }));
  // The worker blocks in the dialog; the stop must serve it to be confirmed at all.
  FSet->TerminateBackup();
  // The one served request, with the state already terminated when TerminateBackup returns, shows
  // that the stop served the dialog while waiting for the worker.
  EXPECT_EQ(frontEnd.Served.load(), 1);
  EXPECT_EQ(FSet->State(), bstTerminated);
  // Destroys the set while frontEnd and its scope still exist; these locals are destroyed at the
  // end of this test, before TearDown would reset FSet.
  FSet.reset();
}

// ---------------------------------------------------------------------------------------------
// Completion e-mail, against the SMTP fixture server on 127.0.0.1.

class CompletionEmailTest : public TaskRunnerTest {
protected:
  // Skips when no Python with the SMTP module is found. Otherwise it starts the local server and
  // points the set at it without authentication, so each due e-mail reaches FServer.
  void SetUp() override {
    TaskRunnerTest::SetUp();
    if (PythonWithServer().isEmpty())
      GTEST_SKIP() << "no Python with aiosmtpd (Debian package python3-aiosmtpd)";
    const QString error = FServer.Start();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    TBackupSetOptions& options = FSet->UserOptions();
    options.SetEmailHost(QStringLiteral("127.0.0.1"));
    options.SetEmailPort(FServer.Port());
    options.SetEmailAuthType(eaNone);
    options.SetEmailRecipients(QStringLiteral("admin@example.test"));
  }
  // Makes work that logs _errors error lines and _warnings warning lines and then succeeds; these
  // counts decide whether the completion e-mail is due.
  TTestTask::TWork Logging(int _errors, int _warnings) {
    return [_errors, _warnings](TTestTask& _task) {
      for (int i = 0; i < _errors; ++i)
        _task.LogEvent(ltError, lpNormal, QStringLiteral("problem %1").arg(i), liTaskOutput);
      for (int i = 0; i < _warnings; ++i)
        _task.LogEvent(ltWarning, lpNormal, QStringLiteral("doubt %1").arg(i), liTaskOutput);
      return resSuccess;
    };
  }
  TSmtpServer FServer;
};

TEST_F(CompletionEmailTest, DueByConditionAndErrorCount) {
  struct TCase {
    TCompletionEmailType Type;
    int Errors;
    int Warnings;
    bool Sent;
  };
  // The cases run in turn against one server, so MessageCount accumulates and sent tracks the
  // expected total. ceNone never sends, ceErrors ignores a lone warning, ceWarnings sends when
  // there is an error, and ceAlways sends even after a clean run.
  const TCase cases[] = {{ceNone, 1, 1, false},     {ceErrors, 0, 1, false},
                         {ceWarnings, 0, 0, false}, {ceWarnings, 1, 0, true},
                         {ceErrors, 1, 0, true},    {ceAlways, 0, 0, true}};
  int sent = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << int(c.Type) << " errors " << c.Errors << " warnings " << c.Warnings);
    // Clears the list so that each case runs only its own task.
    FSet->TaskList().Clear();
    AddTask(QStringLiteral("a"), Logging(c.Errors, c.Warnings));
    FSet->UserOptions().SetEmailWhenComplete(c.Type);
    FSet->Execute(true, nullptr);
    sent += c.Sent ? 1 : 0;
    EXPECT_EQ(FServer.MessageCount(), sent);
    EXPECT_EQ(CountLines(LoadString(S_SENDING_EMAIL)), c.Sent ? 1 : 0);
  }
}

TEST_F(CompletionEmailTest, SentAfterAUserStopWithTheFirstHundredProblems) {
  std::atomic<bool> waiting{false};
  // 60 errors and 60 warnings are logged before the task waits for the stop, and the e-mail is
  // still sent after a user stop. Its body holds the first 100 problems: all 60 errors starting
  // with problem 0, then warnings 0 to 39, so doubt 39 comes last.
  AddTask(QStringLiteral("a"), [&](TTestTask& _task) {
    Logging(60, 60)(_task);
    return WaitForTerminate(waiting, resTerminatedByUser)(_task);
  });
  FSet->UserOptions().SetEmailWhenComplete(ceErrors);
  FSet->Execute(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return waiting.load() && FSet->CanTerminate(); }));
  FSet->TerminateBackup();
  DrainUntilEnded();
  ASSERT_EQ(FServer.MessageCount(), 1);
  const QJsonObject message = FServer.Message();
  EXPECT_TRUE(
      message.value(QLatin1String("subject")).toString().contains(QLatin1String("60 errors")));
  EXPECT_EQ(message.value(QLatin1String("x_priority")).toString().left(1), QStringLiteral("1"));
  const QStringList body =
      message.value(QLatin1String("body")).toString().split(u'\n', Qt::SkipEmptyParts);
  // SkipEmptyParts drops blank lines, so only problem lines are counted.
  ASSERT_EQ(body.size(), 100);
  EXPECT_TRUE(body.first().contains(QLatin1String("problem 0")));
  EXPECT_TRUE(body.last().contains(QLatin1String("doubt 39")));
}

TEST_F(CompletionEmailTest, FailureIsOneErrorLine) {
  // The failed send must count as exactly one error, and the run must still end finished.
  FSet->UserOptions().SetEmailPort(1); // nothing listens there
  FSet->UserOptions().SetEmailWhenComplete(ceAlways);
  AddTask(QStringLiteral("a"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(FSet->ErrorCount(), 1);
  EXPECT_EQ(FSet->State(), bstFinished);
}

} // namespace
