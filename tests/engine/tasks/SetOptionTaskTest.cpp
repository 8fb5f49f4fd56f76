/*
 * Tests the set-option task inside a whole script built by TScriptFixture, where tasks are added
 * to FSet and looked up by name. SetUp registers a recording writer with the script's log
 * dispatcher so lines from tasks executed on their own are caught. TearDown removes it before the
 * fixture is torn down. The tests cover script and task options, expansion, failures that leave an
 * option unchanged, masking of secrets, and a run in which the task disables a later task.
 */
#include "engine/tasks/SetOptionTask.h"

#include "engine/core/BackupSet.h"
#include "engine/tasks/SetVariableTask.h"
#include "engine/tasks/WaitTask.h"
#include "tests/engine/core/ScriptFixture.h"
#include "tests/engine/tasks/TaskTestSupport.h"

namespace {

class SetOptionTaskTest : public TScriptFixture {
protected:
  void SetUp() override {
    TScriptFixture::SetUp();
    // Lines of tasks run outside a run; a run has writers of its own.
    FSet->LogDispatcher().InitializeAndRegisterWriter(&FWriter);
  }
  void TearDown() override {
    // Unregistered before the base TearDown, in reverse order of SetUp.
    FSet->LogDispatcher().UnregisterWriter(&FWriter);
    TScriptFixture::TearDown();
  }

  TSetOptionTask* AddSetOption(const QString& _task, const QString& _option,
                               const QString& _value) {
    // The script creates the task, and tests keep only a raw pointer to it.
    auto* task = dynamic_cast<TSetOptionTask*>(FSet->NewTask(btaSetOption, -1));
    task->Options().SetTask(_task);
    task->Options().SetOption(_option);
    task->Options().SetValue(_value);
    return task;
  }
  TWaitTask* AddWait(const QString& _name) {
    TWaitTask* wait = FSet->NewWaitTask();
    wait->SetName(_name);
    wait->Options().SetDuration(0);
    wait->Options().SetDrive(QStringLiteral("/"));
    return wait;
  }

  TRecordingWriter FWriter;
};

// A blank task name targets the script's own options, and names match regardless of case or
// surrounding blanks, so ' pause ' finds Pause. The value is expanded only when the task runs:
// <V>7 becomes 17, while the title still shows <V>7. Each log line gives both the value set and
// the effective value, such as 'No' for 'N'.
TEST_F(SetOptionTaskTest, SetsScriptAndTaskOptionsAsTheCommandLineDoes) {
  TWaitTask* wait = AddWait(QStringLiteral("Pause"));
  TSetOptionTask* scriptOption =
      AddSetOption(QString(), QStringLiteral(" confirmstart "), QStringLiteral("N"));
  TSetOptionTask* taskOption =
      AddSetOption(QStringLiteral(" pause "), QStringLiteral("Timeout"), QStringLiteral("<V>7"));
  UserVariableList().SetValue(QStringLiteral("V"), QStringLiteral("1"));

  EXPECT_EQ(taskOption->Title(), QStringLiteral("Set option pause.Timeout to '<V>7'"));
  EXPECT_EQ(scriptOption->Execute(), resSuccess);
  EXPECT_FALSE(FSet->UserOptions().ConfirmStart());
  EXPECT_EQ(taskOption->Execute(), resSuccess);
  EXPECT_EQ(wait->Options().Duration(), 17);
  EXPECT_EQ(FWriter.Texts(),
            QStringList({QStringLiteral("Option 'Script.confirmstart' set to 'N', new effective "
                                        "value is 'No'"),
                         QStringLiteral("Option 'pause.Timeout' set to '17', new effective value "
                                        "is '17'")}));

  // Not expanded: the option receives the reference itself.
  TSetOptionTask* literal =
      AddSetOption(QString(), QStringLiteral("LogFile"), QStringLiteral("<Date>.log"));
  literal->Options().SetExpandValue(false);
  EXPECT_EQ(literal->Execute(), resSuccess);
  EXPECT_EQ(FSet->UserOptions().LogFileName(), QStringLiteral("<Date>.log"));
}

// Each failure writes exactly one line, an error starting with the task title. Afterwards the
// wait's duration still reads 0.
TEST_F(SetOptionTaskTest, FailuresLeaveTheOptionAsItWas) {
  AddWait(QStringLiteral("Pause"));
  struct TCase {
    const char* Task;
    const char* Option;
    const char* Value;
    QString Message;
  };
  const TCase cases[] = {
      {"Nobody", "Timeout", "3", QStringLiteral("Task named 'Nobody' not found")},
      {"Pause", "NoSuchOption", "3", QStringLiteral("Option named 'NoSuchOption' not found")},
      {"Pause", "Timeout", "<Broken", QStringLiteral("Failed to expand variables (")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Task);
    FWriter.Clear();
    TSetOptionTask* task = AddSetOption(QString::fromLatin1(c.Task), QString::fromLatin1(c.Option),
                                        QString::fromLatin1(c.Value));
    EXPECT_EQ(task->Execute(), resError);
    const QStringList errors = FWriter.TextsOfType(ltError);
    ASSERT_EQ(FWriter.Texts().size(), 1);
    EXPECT_TRUE(errors.value(0).startsWith(task->Title() + QStringLiteral(". ") + c.Message))
        << errors.value(0).toStdString();
  }
  EXPECT_EQ(
      dynamic_cast<TWaitTask*>(FSet->FindTaskByName(QStringLiteral("Pause")))->Options().Duration(),
      0);
}

// Both names, in any case, are treated as secrets: the value shows neither in the title nor in the
// log. EMAILPWD is set last, so its value is the one checked in the options.
TEST_F(SetOptionTaskTest, EverySecretIsMaskedInTitleAndLog) {
  AddWait(QStringLiteral("Pause"));
  for (const char* name : {"zippwd", "EMAILPWD"}) {
    SCOPED_TRACE(name);
    FWriter.Clear();
    TSetOptionTask* task =
        AddSetOption(QString(), QString::fromLatin1(name), QStringLiteral("hunter2"));
    EXPECT_FALSE(task->Title().contains(QStringLiteral("hunter2")));
    EXPECT_EQ(task->Execute(), resSuccess);
    EXPECT_EQ(FWriter.Texts().value(0),
              QStringLiteral("Option 'Script.%1' set to '*****', new effective value is '*****'")
                  .arg(QString::fromLatin1(name)));
  }
  EXPECT_EQ(FSet->UserOptions().EmailPassword(), QStringLiteral("hunter2"));
}

TEST_F(SetOptionTaskTest, DisablesALaterTaskOfTheRun) {
  // The set-option task is added before the wait, so the run disables Pause before reaching it and
  // logs the skip, with error level 0.
  AddSetOption(QStringLiteral("Pause"), QStringLiteral("Enabled"), QStringLiteral("N"));
  TWaitTask* wait = AddWait(QStringLiteral("Pause"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(FSet->ErrorLevel(), 0);
  EXPECT_FALSE(wait->Enabled());
  EXPECT_TRUE(Lines().contains(QStringLiteral("Skipping task «%1» (disabled)").arg(wait->Title())))
      << Lines().join(u'\n').toStdString();

  // An unknown task stops the run: the task terminates on failure unless told otherwise.
  FSet->NewFile(false);
  // NewFile starts an empty script, and the buffer is cleared so only the second run's output is
  // seen.
  FBuffer.Clear();
  AddSetOption(QStringLiteral("Nobody"), QStringLiteral("Enabled"), QStringLiteral("N"));
  TSetVariableTask* after = FSet->NewSetVariableTask();
  after->Options().SetVariable(QStringLiteral("Reached"));
  after->Options().SetValue(QStringLiteral("yes"));
  FSet->Execute(true, nullptr);
  // Level 2 and the missing Reached variable show that the run stopped before the set-variable
  // task.
  EXPECT_EQ(FSet->ErrorLevel(), 2);
  EXPECT_EQ(UserVariableList().GetIndexByName(QStringLiteral("Reached")), -1);
}

} // namespace
