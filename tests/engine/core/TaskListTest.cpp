/*
 * Tests the task list and its static factory: which task types the factory builds, that it passes
 * the creation parameters on, and how deleting, duplicating and querying by ID reach both list
 * items and the sources held inside copy tasks. Each test builds its list through the fixture's
 * helpers. The fixture registers the test copy task for btaCopyFiles for its own lifetime. Every
 * task made through Params() reports option changes to one counter, so a test can check how often
 * the modified callback fired.
 */
#include "engine/core/TaskList.h"

#include "engine/tasks/IfStatement.h"
#include "engine/tasks/WaitTask.h"
#include "tests/common/TestCopyTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

namespace {

class TaskListTest : public ::testing::Test {
protected:
  // Builds creation parameters whose ValueModified callback counts calls in FModifiedCalls.
  // _loading marks the task as read from a file, which for a copy task means it starts without its
  // default source.
  TTaskCreateParams Params(bool _loading = false) {
    TTaskCreateParams params;
    params.ValueModified = [this](TCustomOptionStore&) { ++FModifiedCalls; };
    params.LoadingFile = _loading;
    return params;
  }

  TTestCopyTask* AddCopy(const QString& _dest, const std::vector<QString>& _sources) {
    // Made with loading set, so the task holds exactly the listed sources in the given order; the
    // index checks in the tests rely on each NewSource(-1) landing after the previous one.
    auto* task = static_cast<TTestCopyTask*>(FList.Add(TTestCopyTask::Create(Params(true))));
    task->Options.SetText(_dest);
    for (const QString& text : _sources)
      static_cast<TTestSource*>(task->NewSource(-1))->Options.SetText(text);
    return task;
  }

  TWaitTask* AddWait(int32_t _duration, bool _enabled = true) {
    // Goes through the list's factory rather than building a TWaitTask directly, so it relies on
    // btaWait being one of the types the factory makes.
    auto* task = static_cast<TWaitTask*>(FList.Add(TTaskList::NewTask(btaWait, Params())));
    task->Options().SetDuration(_duration);
    task->Options().SetEnabled(_enabled);
    return task;
  }

  // Registers the test copy task for btaCopyFiles while the fixture lives, so both the factory and
  // AddCopy can make copy tasks.
  TTaskTypeRegistration FCopyType{btaCopyFiles, &TTestCopyTask::Create};
  TTaskList FList;
  int FModifiedCalls = 0;
};

} // namespace

// Each case pairs a type with the dynamic class the factory must build, or null when it must
// return no task. The registrations above give btaShowMessage an empty creator and btaCopySource a
// real one, yet both must still yield null, as must btaUnknown and the raw value 13.
TEST_F(TaskListTest, FactoryMakesOnlyRegisteredTaskTypes) {
  // A type whose task is not built (or no longer registered) cannot be made.
  TTaskTypeRegistration notBuilt(btaShowMessage, {});
  // The copy source is never a list item, whatever claims its number.
  TTaskTypeRegistration sourceClaim(btaCopySource, &TTestCopyTask::Create);
  struct TCase {
    TTaskType Type;
    const std::type_info* Class;
  };
  const std::vector<TCase> cases{
      {btaWait, &typeid(TWaitTask)},
      {btaIfStatement, &typeid(TIfStatement)},
      {btaElseStatement, &typeid(TElseStatement)},
      {btaEndIfStatement, &typeid(TEndIfStatement)},
      {btaCopyFiles, &typeid(TTestCopyTask)},
      {btaUnknown, nullptr},
      {btaCopySource, nullptr},
      {btaShowMessage, nullptr},
      {static_cast<TTaskType>(13), nullptr},
  };
  for (const TCase& c : cases) {
    // Prints the numeric type on any failure, so a failing case can be told apart from the others.
    SCOPED_TRACE(static_cast<int>(c.Type));
    const std::unique_ptr<TGenericTask> task = TTaskList::NewTask(c.Type, Params());
    if (c.Class == nullptr) {
      EXPECT_EQ(task, nullptr);
      continue;
    }
    ASSERT_NE(task, nullptr);
    // typeid on the dereferenced pointer gives the dynamic type, so this checks the exact class
    // made and not just the base.
    EXPECT_EQ(typeid(*task), *c.Class);
    EXPECT_EQ(task->TaskType(), c.Type);
  }
  EXPECT_EQ(FList.Count(), 0); // the factory adds nothing
}

TEST_F(TaskListTest, FactoryHandsOnTheScriptsSettings) {
  TTaskCreateParams params = Params();
  // LogTerminatedAs set to 1 must make the task log a termination as a warning. A later name
  // change must reach the ValueModified callback exactly once.
  params.LogTerminatedAs = 1;
  std::unique_ptr<TGenericTask> wait = TTaskList::NewTask(btaWait, params);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->TerminatedLogEventType(), ltWarning);
  wait->SetName(QStringLiteral("changed"));
  EXPECT_EQ(FModifiedCalls, 1);

  // A copy task gets its default source unless a file is being loaded.
  EXPECT_EQ(SourcesOf(TTaskList::NewTask(btaCopyFiles, Params(false)).get())->SourcesCount(), 1);
  EXPECT_EQ(SourcesOf(TTaskList::NewTask(btaCopyFiles, Params(true)).get())->SourcesCount(), 0);
}

// Deleting by ID finds a source nested in a copy task as well as a list item. Deleting a copy task
// takes its sources with it, and an ID that no task has changes nothing.
TEST_F(TaskListTest, DeleteByIdFindsTasksAndSources) {
  TTestCopyTask* first = AddCopy(QStringLiteral("A"), {QStringLiteral("a1"), QStringLiteral("a2")});
  TWaitTask* wait = AddWait(1);
  TTestCopyTask* second = AddCopy(QStringLiteral("B"), {QStringLiteral("b1")});

  // Removes source 1 (a2), which leaves a1 as source 0.
  FList.DeleteTaskByID(first->Source(1)->ID());
  ASSERT_EQ(first->SourcesCount(), 1);
  EXPECT_EQ(first->Source(0)->Options.Text(), QStringLiteral("a1"));

  // Removing the wait at index 1 shifts the second copy task down to index 1.
  FList.DeleteTaskByID(wait->ID());
  ASSERT_EQ(FList.Count(), 2);
  EXPECT_EQ(FList.Items(1), second);

  FList.DeleteTaskByID(-5); // nothing has it
  FList.DeleteTaskByID(first->ID());
  ASSERT_EQ(FList.Count(), 1);
  EXPECT_EQ(FList.Items(0), second);
  EXPECT_EQ(second->SourcesCount(), 1);
}

TEST_F(TaskListTest, DuplicateCopiesOptionsAndSourcesRightAfterTheOriginal) {
  TTestCopyTask* copy = AddCopy(QStringLiteral("/backup"),
                                {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")});
  copy->Source(1)->Options.SetEnabled(false);
  TWaitTask* wait = AddWait(17);

  // Duplicating a list item inserts the copy right after the original (index 1 here, pushing the
  // wait to 2) and returns the new task's own ID.
  const int copyID = FList.DuplicateTaskByID(copy->ID(), Params());
  ASSERT_EQ(FList.Count(), 3);
  auto* duplicate = dynamic_cast<TTestCopyTask*>(FList.Items(1));
  ASSERT_NE(duplicate, nullptr);
  EXPECT_EQ(duplicate->ID(), copyID);
  EXPECT_NE(copyID, copy->ID());
  EXPECT_EQ(duplicate->Options.Text(), QStringLiteral("/backup"));
  ASSERT_EQ(duplicate->SourcesCount(), 3); // no default source besides the copied ones
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(duplicate->Source(i)->Options.Text(), copy->Source(i)->Options.Text());
    EXPECT_EQ(duplicate->Source(i)->Enabled(), copy->Source(i)->Enabled());
    // Each duplicated source is its own object, not one shared with the original.
    EXPECT_NE(duplicate->Source(i), copy->Source(i));
  }

  // Duplicating a source clones it inside its own copy task, right after the original: the clone
  // of /a becomes source 1 and the count goes from 3 to 4.
  const int sourceID = FList.DuplicateTaskByID(copy->Source(0)->ID(), Params());
  ASSERT_EQ(copy->SourcesCount(), 4);
  EXPECT_EQ(copy->Source(1)->ID(), sourceID);
  EXPECT_EQ(copy->Source(1)->Options.Text(), QStringLiteral("/a"));

  // The wait, now at index 2, gets its clone at index 3 with the duration carried over.
  const int waitID = FList.DuplicateTaskByID(wait->ID(), Params());
  ASSERT_EQ(FList.Count(), 4);
  EXPECT_EQ(FList.Items(3)->ID(), waitID);
  EXPECT_EQ(static_cast<TWaitTask*>(FList.Items(3))->Options().Duration(), 17);

  // An unknown ID returns -1 and adds nothing.
  EXPECT_EQ(FList.DuplicateTaskByID(-5, Params()), -1);
  EXPECT_EQ(FList.Count(), 4);
}

TEST_F(TaskListTest, QueriesByIdAndEnabledState) {
  TWaitTask* first = AddWait(1);
  TTestCopyTask* copy = AddCopy(QStringLiteral("D"), {QStringLiteral("s")});
  TWaitTask* disabled = AddWait(3, false);
  const int16_t sourceID = copy->Source(0)->ID();

  // The second argument lets sources count. Without it a source ID is not found (-1); with it the
  // index of the owning copy task (1) is returned.
  EXPECT_EQ(FList.GetTaskIndex(disabled->ID(), false), 2);
  EXPECT_EQ(FList.GetTaskIndex(sourceID, false), -1);
  EXPECT_EQ(FList.GetTaskIndex(sourceID, true), 1);
  // A wait's title is built from its duration. Looking up a source's ID gives an empty title.
  EXPECT_EQ(FList.GetTitle(first->ID()), QStringLiteral("Wait 1 seconds"));
  EXPECT_TRUE(FList.GetTitle(sourceID).isEmpty());
  // Only enabled list items are counted, 2 of 3 here; the source inside the copy task adds
  // nothing.
  EXPECT_EQ(FList.EnabledCount(), 2);

  // Only enabled list items after the given task decide whether it is the last enabled one.
  EXPECT_FALSE(FList.IsThisTaskLastEnabledTask(first));
  EXPECT_TRUE(FList.IsThisTaskLastEnabledTask(copy));            // only a disabled task follows
  EXPECT_TRUE(FList.IsThisTaskLastEnabledTask(copy->Source(0))); // not in the list

  // For a source ID the position names the owning task's index and the source's index. A copy
  // task's own ID gives that task with SourceIndex -1, and the wait's ID gives no position at all.
  const auto position = FList.FindSourcePosition(sourceID);
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(position->TaskIndex, 1);
  EXPECT_EQ(position->SourceIndex, 0);
  EXPECT_EQ(FList.FindSourcePosition(copy->ID())->SourceIndex, -1);
  EXPECT_FALSE(FList.FindSourcePosition(first->ID()).has_value());
}
