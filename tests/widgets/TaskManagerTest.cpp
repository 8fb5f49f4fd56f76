#include "widgets/TaskManager.h"

#include "engine/core/BackupSet.h"
#include "engine/tasks/WaitTask.h"
#include "tests/common/TestCopyTask.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds scripts from a compact form: W a wait task, I If, E Else, F End if, C<n> a copy task
// with n sources.
class TaskManagerTest : public ::testing::Test {
protected:
  void Build(const std::vector<QString>& _items) {
    for (const QString& item : _items) {
      if (item == "W")
        FScript.NewWaitTask();
      else if (item == "I")
        FScript.NewIfStatement();
      else if (item == "E")
        FScript.NewElseStatement();
      else if (item == "F")
        FScript.NewEndIfStatement();
      else if (item.startsWith('C')) {
        auto* copy = static_cast<TTestCopyTask*>(FScript.NewTask(btaCopyFiles, -1));
        while (copy->SourcesCount() < item.mid(1).toInt())
          copy->NewSource(-1);
        while (copy->SourcesCount() > item.mid(1).toInt())
          copy->DeleteSource(0);
      }
    }
    FManager.Rebuild();
  }

  std::vector<int> Indents() const {
    std::vector<int> indents;
    for (int i = 1; i < FManager.Count(); ++i)
      indents.push_back(FManager.GetEffectiveIndent(i));
    return indents;
  }

  const TTaskInfo& Row(int _index) const { return *FManager.GetTask(_index); }
  int16_t ID(int _index) const { return static_cast<int16_t>(FManager.GetIdFromIndex(_index)); }

  TTaskTypeRegistration FCopyType{btaCopyFiles, &TTestCopyTask::Create};
  TBackupSet FScript;
  TTaskManager FManager{FScript};
};

TEST_F(TaskManagerTest, RowsAreTheScriptTheTasksAndTheSources) {
  Build({"W", "C2", "I", "F"});
  ASSERT_EQ(FManager.Count(), 7);
  const TTaskInfo& script = Row(0);
  EXPECT_TRUE(script.IsBackupSet());
  EXPECT_EQ(script.ID(), -1);
  EXPECT_FALSE(script.HasCheckBox());
  EXPECT_EQ(script.Title(), "Script");
  EXPECT_EQ(script.Description(), "\"Script\" node allows you to set general script options and "
                                  "default options for all copy tasks.");
  EXPECT_EQ(script.UserOptions, &FScript.UserOptions());
  const std::vector<int> stored{0, 1, 1, 2, 2, 1, 1};
  for (int i = 0; i < FManager.Count(); ++i)
    EXPECT_EQ(Row(i).Indent(), stored[size_t(i)]) << i;
  EXPECT_TRUE(Row(2).HasCopySources());
  EXPECT_EQ(Row(3).SourceIndex, 0);
  EXPECT_FALSE(Row(3).IsLastCopySource());
  EXPECT_TRUE(Row(4).IsLastCopySource());
  EXPECT_FALSE(Row(5).HasCheckBox()) << "statements have none";
  EXPECT_TRUE(Row(1).HasCheckBox());
  EXPECT_EQ(Row(3).Previous, &Row(2));
  EXPECT_EQ(Row(3).Next, &Row(4));

  EXPECT_EQ(FManager.GetIndexFromID(-1), 0);
  EXPECT_EQ(FManager.GetIndexFromID(ID(4)), 4);
  EXPECT_EQ(FManager.GetIndexFromID(30000), -1);
  EXPECT_EQ(FManager.GetTask(7), nullptr);
  EXPECT_EQ(FManager.GetTaskType(7), btaUnknown);
  EXPECT_EQ(FManager.PrevTaskWithSameIndent(2), 1);
  EXPECT_EQ(FManager.NextTaskWithSameIndent(2), 5);
  EXPECT_EQ(FManager.NextTaskWithSameIndent(4), -1);
  EXPECT_EQ(FManager.PrevTaskWithSameIndent(0), -1);
}

TEST_F(TaskManagerTest, IndentsFollowTheNestingOfIfBlocks) {
  struct TCase {
    std::vector<QString> Items;
    std::vector<int> Indents;
  };
  const TCase cases[] = {
      {{"I", "W", "E", "W", "F", "W"}, {1, 2, 1, 2, 1, 1}},
      {{"I", "I", "W", "F", "F"}, {1, 2, 3, 2, 1}},
      {{"I", "W", "I", "W", "F", "F"}, {1, 2, 2, 3, 2, 1}},
      {{"I", "C2", "F"}, {1, 2, 3, 3, 1}},
      // A stray End if does not indent below the script.
      {{"F", "W"}, {1, 1}},
  };
  for (const TCase& c : cases) {
    FScript.NewFile(false);
    Build(c.Items);
    EXPECT_EQ(Indents(), c.Indents) << c.Items.size();
  }
}

TEST_F(TaskManagerTest, DropRulesKeepCopySourcesWithCopyTasks) {
  // 0 script, 1 W, 2 copy a, 3 a1, 4 a2, 5 copy b, 6 b1, 7 W
  Build({"W", "C2", "C1", "W"});
  struct TCase {
    int Source;
    int Target;
    bool Allowed;
  };
  const TCase cases[] = {
      {1, 0, true},                 // a task to the top
      {1, 2, false},                // never between a copy task and its sources
      {1, 3, false}, {1, 4, true},  // after the last source: after the whole copy task
      {1, 6, true},  {1, 1, false}, // onto itself
      {3, 5, true},                 // a source to another copy task
      {3, 6, true},  {3, 4, true},  {3, 7, false}, // a source never onto a plain task
      {3, 0, false}, {0, 7, false},                // the script row never moves
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Row(c.Target).AllowDrop(Row(c.Source)), c.Allowed) << c.Source << "->" << c.Target;
  EXPECT_TRUE(FManager.AllowDropAsLastItem(Row(1)));
  EXPECT_FALSE(FManager.AllowDropAsLastItem(Row(3))) << "the last row is a plain task";
  EXPECT_FALSE(FManager.AllowDropAsLastItem(Row(0)));
  FScript.NewFile(false);
  Build({"W", "C2"});
  EXPECT_TRUE(FManager.AllowDropAsLastItem(Row(3)));
}

TEST_F(TaskManagerTest, MovingATaskOntoTheLastSourcePlacesItAfterTheCopyTask) {
  Build({"W", "C2", "W"});
  int16_t moved = ID(1);
  ASSERT_TRUE(FManager.MoveTaskByID(moved, ID(4), false));
  EXPECT_EQ(FScript.Tasks(0)->TaskType(), btaCopyFiles);
  EXPECT_EQ(FScript.Tasks(1)->ID(), moved);
  EXPECT_EQ(FManager.GetIndexFromID(moved), 4) << "the manager is rebuilt";
}

TEST_F(TaskManagerTest, DeleteChoosesTheRowToSelectNext) {
  struct TCase {
    int Row;
    int Expected; // row (before the delete) whose ID comes back; -1: none
  };
  // 0 script, 1 W, 2 copy, 3 s1, 4 s2, 5 W
  const TCase cases[] = {
      {4, 3}, // the last source: the row above
      {3, 4}, // another source: the row below
      {1, 2}, // a task: the next task
      {5, 2}, // the last task: the previous task
      {0, -1} // the script row cannot be deleted
  };
  for (const TCase& c : cases) {
    FScript.NewFile(false);
    Build({"W", "C2", "W"});
    const int count = FManager.Count();
    const int expected = c.Expected < 0 ? -1 : ID(c.Expected);
    EXPECT_EQ(FManager.Delete(c.Row), expected) << c.Row;
    EXPECT_EQ(FManager.Count(), c.Row == 0 ? count : count - 1) << c.Row;
  }
  FScript.NewFile(false);
  Build({"W"});
  EXPECT_EQ(FManager.Delete(1), -1) << "nothing left to select";
}

TEST_F(TaskManagerTest, NewCopySourceAppendsOrInsertsAtTheRow) {
  Build({"C2", "W"});
  const int16_t second = ID(3);
  ASSERT_NE(FManager.NewCopySource(1), nullptr);
  EXPECT_EQ(FManager.Count(), 6);
  EXPECT_TRUE(Row(4).IsLastCopySource());
  ASSERT_NE(FManager.NewCopySource(3), nullptr);
  EXPECT_EQ(ID(4), second) << "inserted at the position of the row";
  EXPECT_EQ(FManager.NewCopySource(6), nullptr);
  EXPECT_EQ(FManager.NewCopySource(0), nullptr);
}

} // namespace
