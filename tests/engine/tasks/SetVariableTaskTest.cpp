/*
 * Tests the set-variable task run on its own through TaskTestBase, with one task per MakeTask call
 * acting on the shared user variable list. A table covers assign, append, increment and decrement,
 * including missing, empty, non-numeric and 64-bit limit values. Other tests cover repeated runs
 * and their log lines, expansion and its failure modes, a typed password masked in the log,
 * titles, and how the options load and save the terminate-on-failure default.
 */
#include "engine/tasks/SetVariableTask.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/engine/tasks/TaskTestSupport.h"

#include <optional>

namespace {

class SetVariableTaskTest : public TaskTestBase {
protected:
  std::unique_ptr<TSetVariableTask> MakeTask(const QString& _variable, const QString& _value,
                                             TSetVariableOp _op = svoNone) {
    auto task = std::make_unique<TSetVariableTask>(nullptr, &FDispatcher, nullptr, 2);
    task->Options().SetVariable(_variable);
    task->Options().SetValue(_value);
    task->Options().SetOp(_op);
    return task;
  }
};

TEST_F(SetVariableTaskTest, OperationsTable) {
  // These are the signed 64-bit limits. Incrementing max or decrementing min leaves the value as
  // it was instead of wrapping around.
  const QString max = QStringLiteral("9223372036854775807");
  const QString min = QStringLiteral("-9223372036854775808");
  struct TCase {
    const char* Name;
    std::optional<QString> Old; // nothing: the variable does not exist
    TSetVariableOp Op;
    QString Value;
    QString Expected;
  };
  // Counting ignores the option value, so 'ignored' still gives 42. A missing or empty variable
  // counts from zero, and a value that is not a number is left unchanged.
  const TCase cases[] = {
      {"assign", QStringLiteral("old"), svoNone, QStringLiteral("new"), QStringLiteral("new")},
      {"assign to a new variable", std::nullopt, svoNone, QStringLiteral("v"), QStringLiteral("v")},
      {"append", QStringLiteral("ab"), svoAppend, QStringLiteral("cd"), QStringLiteral("abcd")},
      {"append to a new variable", std::nullopt, svoAppend, QStringLiteral("x"),
       QStringLiteral("x")},
      {"increment a new variable", std::nullopt, svoIncrement, QString(), QStringLiteral("1")},
      {"increment", QStringLiteral("41"), svoIncrement, QStringLiteral("ignored"),
       QStringLiteral("42")},
      {"decrement below zero", QStringLiteral("0"), svoDecrement, QString(), QStringLiteral("-1")},
      {"increment empty", QString(), svoIncrement, QString(), QStringLiteral("1")},
      {"not a number stays", QStringLiteral("abc"), svoIncrement, QString(), QStringLiteral("abc")},
      {"overflow stays", max, svoIncrement, QString(), max},
      {"underflow stays", min, svoDecrement, QString(), min},
      {"largest from below", QStringLiteral("9223372036854775806"), svoIncrement, QString(), max},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared for every case, so an empty Old really means the variable does not exist.
    UserVariableList().Clear();
    if (c.Old)
      UserVariableList().SetValue(QStringLiteral("Counter"), *c.Old);
    auto task = MakeTask(QStringLiteral("Counter"), c.Value, c.Op);
    EXPECT_EQ(Run(*task), resSuccess);
    // Read back as 'counter' to show that names match regardless of case.
    EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("counter")), c.Expected);
  }
}

TEST_F(SetVariableTaskTest, CountsOnEveryRunAndLogsWithoutStartAndFinishLines) {
  // The name is trimmed, the same task counts again on each run, and it logs only its result
  // lines, at debug priority.
  auto task = MakeTask(QStringLiteral("  Counter  "), QString(), svoIncrement);
  EXPECT_EQ(Run(*task), resSuccess);
  EXPECT_EQ(Run(*task), resSuccess);
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("Counter")), QStringLiteral("2"));
  EXPECT_EQ(FWriter.Texts(), QStringList({QStringLiteral("User variable 'Counter' set to '1'"),
                                          QStringLiteral("User variable 'Counter' set to '2'")}));
  EXPECT_EQ(FWriter.Lines().front().Priority, lpDebug);
  EXPECT_EQ(task->Title(), QStringLiteral("Increment variable 'Counter' by one"));
}

TEST_F(SetVariableTaskTest, ValuesAreExpandedButSourceVariablesWait) {
  // <SourceDir> is left in the stored value, while a user variable such as <Base> is replaced.
  auto deferred = MakeTask(QStringLiteral("Dir"), QStringLiteral("<SourceDir>/x"));
  EXPECT_EQ(Run(*deferred), resSuccess);
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("Dir")),
            QStringLiteral("<SourceDir>/x"));

  UserVariableList().SetValue(QStringLiteral("Base"), QStringLiteral("b"));
  auto expanded = MakeTask(QStringLiteral("Copy"), QStringLiteral("<Base>+"));
  EXPECT_EQ(Run(*expanded), resSuccess);
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("Copy")), QStringLiteral("b+"));

  // Not expanded: the reference itself is stored, and expands when the variable is read.
  auto literal = MakeTask(QStringLiteral("Later"), QStringLiteral("<Base>"));
  literal->Options().SetExpandValue(false);
  EXPECT_EQ(Run(*literal), resSuccess);
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("Later")), QStringLiteral("<Base>"));
}

TEST_F(SetVariableTaskTest, Failures) {
  // A built-in name, in any case.
  auto builtIn = MakeTask(QStringLiteral("dATE"), QStringLiteral("x"));
  EXPECT_EQ(Run(*builtIn), resError);
  EXPECT_EQ(FWriter.TextsOfType(ltError).value(0),
            builtIn->Title() + QStringLiteral(": ") +
                LangStringFmt(S_USER_VARIABLE_IS_BUILT_IN, QStringLiteral("dATE")));
  // The refused name must not create a variable.
  EXPECT_EQ(UserVariableList().Count(), 0);

  // An expansion that fails: an error by default, else the variable becomes empty.
  UserVariableList().SetValue(QStringLiteral("V"), QStringLiteral("old"));
  auto broken = MakeTask(QStringLiteral("V"), QStringLiteral("a>b"));
  FWriter.Clear();
  EXPECT_EQ(Run(*broken), resError);
  EXPECT_TRUE(FWriter.TextsOfType(ltError).value(0).contains(
      QStringLiteral("Failed to expand variables (")));
  // The failed expansion leaves the old value.
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("V")), QStringLiteral("old"));
  // With no error conditions the failed expansion is not an error, and the variable is set to
  // empty.
  broken->Options().SetErrorConditions({});
  EXPECT_EQ(Run(*broken), resSuccess);
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("V")), QString());
}

TEST_F(SetVariableTaskTest, TypedPasswordIsMaskedInTheLog) {
  TFakeFrontEnd frontEnd;
  // The fake front end answers the password prompt. The variable gets the typed answer, but the
  // log shows only asterisks.
  frontEnd.InputAnswers.push_back({{{QStringLiteral("s3cret")}}});
  const TFrontEndScope installed(frontEnd);
  auto task = MakeTask(QStringLiteral("Pwd"), QStringLiteral("<UserInput password>"));
  EXPECT_EQ(Run(*task), resSuccess);
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("Pwd")), QStringLiteral("s3cret"));
  EXPECT_EQ(FWriter.Texts(), QStringList(QStringLiteral("User variable 'Pwd' set to '*****'")));
}

TEST_F(SetVariableTaskTest, OptionsAndTitles) {
  auto task = MakeTask(QString(), QStringLiteral("v"));
  EXPECT_EQ(task->Title(), QStringLiteral("Set variable '(not specified)' to 'v'"));
  task->Options().SetVariable(QStringLiteral("A"));
  task->Options().SetOp(svoAppend);
  EXPECT_EQ(task->Title(), QStringLiteral("Append 'v' to variable A"));
  task->Options().SetOp(svoDecrement);
  EXPECT_EQ(task->Title(), QStringLiteral("Decrement variable 'A' by one"));

  // This task stops the script when it fails unless told otherwise; that is the default, so a
  // file without the key reads as true and true is not written.
  TSetVariableTaskOptions options(nullptr, nullptr);
  EXPECT_TRUE(options.TerminateOnFailure());
  // The section sets only Var and Op, so terminate-on-failure and the error conditions keep their
  // defaults; Op=3 reads as decrement.
  TMemIniFile ini = TMemIniFile::FromBytes("[T]\r\nVar=X\r\nOp=3\r\n");
  options.LoadFromFile(ini, QStringLiteral("T"));
  EXPECT_TRUE(options.TerminateOnFailure());
  EXPECT_EQ(options.Op(), svoDecrement);
  EXPECT_EQ(options.ErrorConditions(), SetOptionValueOf({SetVariableFailExpandError}));
  options.SetTerminateOnFailure(false);
  options.SaveToFile(ini, QStringLiteral("U"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("U"), QStringLiteral("TerminateOnFailure"), QString()),
            QStringLiteral("0"));
  options.SetTerminateOnFailure(true);
  // Saving the default true removes the key that the previous save wrote as 0.
  options.SaveToFile(ini, QStringLiteral("U"));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("U"), QStringLiteral("TerminateOnFailure")));
}

} // namespace
