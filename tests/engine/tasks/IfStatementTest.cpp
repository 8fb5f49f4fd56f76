/*
 * Tests the If, Else and EndIf statements. EvaluateIfCondition compares two texts, Evaluate
 * expands only the variable side before comparing and throws EIfStatementError on bad input, and
 * the display texts and titles come from the options. The option store is checked as the editor
 * and command line see it, and statements are round-tripped through an in-memory script file. Most
 * tests are tables of cases run in a loop, with SCOPED_TRACE or a streamed message so a failing
 * row can be identified. User variables live in a global list that the tests using it clear before
 * and after.
 */
#include "engine/tasks/IfStatement.h"

#include "engine/variables/UserVariables.h"
#include "foundation/LogDispatcher.h"
#include "foundation/runtime/IniFile.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <memory>

namespace {

// One table row: both sides as UTF-8 C strings, the condition, and the expected result.
struct TConditionCase {
  const char* Left;
  TIfCondition Condition;
  const char* Right;
  bool Expected;
};

// When both sides parse as 64-bit integers (empty as 0, leading blanks allowed, $ and 0x as hex)
// they compare as numbers, otherwise as text. For example, "10a" against "9" is text, and '1'
// sorts below '9', so it is less. "a" against "_" folds 'a' up to 'A' (0x41), which sorts below
// '_' (0x5F). "9223372036854775808" is one past the int64 maximum, so it is text, and its second
// character '2' sorts below '5' of "95". Contains also folds non-ASCII letters, as the Äpfel row
// shows, while the orderings and equality fold ASCII only.
TEST(IfCondition, ComparesNumbersAsIntegersAndOtherTextsOrdinallyWithAsciiCaseFolded) {
  const TConditionCase cases[] = {
      // Numbers when both sides pass the integer test; empty counts as 0.
      {"10", eqGreaterThan, "9", true},
      {"10a", eqGreaterThan, "9", false}, // text: "1" sorts before "9"
      {"10a", eqLessThan, "9", true},
      {"", eqEquals, "0", true},
      {"", eqLessThan, "1", true},
      {" 5", eqEquals, "5", true}, // leading blanks pass the integer test
      {"5 ", eqEquals, "5", false},
      {"$10", eqEquals, "16", true},
      {"0x10", eqGreaterThan, "15", true},
      {"-9", eqLessThan, "-10", false},
      {"-10", eqLessThan, "-9", true},
      {"9223372036854775807", eqGreaterThan, "-9223372036854775808", true},
      {"9223372036854775808", eqGreaterThan, "95", false}, // out of range: text
      {"2", eqLessThanOrEqual, "10", true},
      {"2a", eqLessThanOrEqual, "10a", false},
      {"5", eqGreaterThanOrEqual, "5", true},
      {"4", eqGreaterThanOrEqual, "5", false},
      {"007", eqNotEquals, "7", false},
      // Texts: only ASCII letters fold, and they fold to upper case.
      {"ABC", eqEquals, "abc", true},
      {"ABC", eqNotEquals, "abc", false},
      {"abc", eqLessThanOrEqual, "ABC", true},
      {"abc", eqGreaterThanOrEqual, "ABC", true},
      {"abd", eqLessThanOrEqual, "abc", false},
      {"b", eqGreaterThanOrEqual, "A", true},
      {"a", eqGreaterThanOrEqual, "B", false},
      {"a", eqLessThan, "_", true},
      {"ab", eqLessThan, "abc", true},
      {"\xC3\xA9", eqEquals, "\xC3\x89", false}, // é and É
      {"x", eqNotEquals, "y", true},
      // Contains folds case; an empty text is never contained.
      {"ABC", eqContains, "b", true},
      {"ABC", eqContains, "", false},
      {"ABC", eqNotContains, "", true},
      {"ABC", eqNotContains, "d", true},
      {"ABC", eqNotContains, "bC", false},
      {"10", eqContains, "1", true},
      {"\xC3\x84pfel", eqContains, "\xC3\xA4", true}, // Äpfel contains ä
  };
  // Each row is converted from UTF-8 at use; on failure the raw row is printed, with the condition
  // as its number.
  for (const TConditionCase& c : cases) {
    const QString left = QString::fromUtf8(c.Left);
    const QString right = QString::fromUtf8(c.Right);
    EXPECT_EQ(EvaluateIfCondition(left, c.Condition, right), c.Expected)
        << '"' << c.Left << "\" " << int(c.Condition) << " \"" << c.Right << '"';
  }
  // A condition outside the enumeration evaluates false rather than throwing.
  EXPECT_FALSE(
      EvaluateIfCondition(QStringLiteral("a"), static_cast<TIfCondition>(42), QStringLiteral("a")));
}

// A symlink counts when its target exists, a directory counts with or without a trailing slash,
// and an empty path never exists.
TEST(IfCondition, FileConditionsFollowLinksAndAcceptFolders) {
  const QString dir = TestEnv::MakeTempDir();
  const QString file = dir + QStringLiteral("/file.txt");
  TestEnv::WriteFile(file, "x");
  const QString linkToFile = dir + QStringLiteral("/link");
  const QString danglingLink = dir + QStringLiteral("/dangling");
  ASSERT_EQ(symlink(file.toUtf8().constData(), linkToFile.toUtf8().constData()), 0);
  // The relative target "missing" resolves inside the temp directory, where nothing has that name,
  // so the link dangles.
  ASSERT_EQ(symlink("missing", danglingLink.toUtf8().constData()), 0);

  const struct {
    QString Path;
    bool Exists;
  } cases[] = {{file, true},       {dir, true},           {dir + QLatin1Char('/'), true},
               {linkToFile, true}, {danglingLink, false}, {dir + QStringLiteral("/missing"), false},
               {QString(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    // The value is not looked at by the file conditions.
    EXPECT_EQ(EvaluateIfCondition(c.Path, eqFileExists, QStringLiteral("ignored")), c.Exists);
    EXPECT_EQ(EvaluateIfCondition(c.Path, eqNotFileExists, QString()), !c.Exists);
  }
}

// Statements are built with null parent options and the fixture's dispatcher, which outlives every
// statement a test creates.
class IfStatementTest : public ::testing::Test {
protected:
  std::unique_ptr<TIfStatement> MakeIf(const QString& _variable, TIfCondition _condition,
                                       const QString& _value) {
    auto statement = std::make_unique<TIfStatement>(nullptr, &FDispatcher, nullptr, 2);
    statement->Options().SetVariable(_variable);
    statement->Options().SetCondition(_condition);
    statement->Options().SetValue(_value);
    return statement;
  }

  TLogDispatcher FDispatcher;
};

// An empty variable shows "(not specified)". Otherwise the text is the variable, the condition's
// words and the value in quotes (quoted even when empty), and the file conditions drop the value.
// The title wraps that text in "If ... then".
TEST_F(IfStatementTest, ConditionTextsAndTitles) {
  const struct {
    const char* Variable;
    TIfCondition Condition;
    const char* Value;
    const char* Text;
  } cases[] = {
      {"", eqEquals, "x", "(not specified)"},
      {"<Count>", eqEquals, "<Count>", "<Count> is equal '<Count>'"},
      {"<Count>", eqNotEquals, "", "<Count> is not equal ''"},
      {"<A>", eqGreaterThan, "1", "<A> is greater '1'"},
      {"<A>", eqGreaterThanOrEqual, "1", "<A> is greater or equal '1'"},
      {"<A>", eqLessThan, "1", "<A> is less '1'"},
      {"<A>", eqLessThanOrEqual, "1", "<A> is less or equal '1'"},
      {"<A>", eqContains, "b c", "<A> contains 'b c'"},
      {"<A>", eqNotContains, "b", "<A> does not contain 'b'"},
      {"/data/<A>", eqFileExists, "b", "/data/<A> file/directory exists"},
      {"/data/<A>", eqNotFileExists, "b", "/data/<A> file/directory does not exist"},
  };
  for (const auto& c : cases) {
    const auto statement =
        MakeIf(QString::fromLatin1(c.Variable), c.Condition, QString::fromLatin1(c.Value));
    EXPECT_EQ(statement->ConditionAsDisplayText(), QString::fromLatin1(c.Text));
    EXPECT_EQ(statement->Title(), QStringLiteral("If %1 then").arg(QString::fromLatin1(c.Text)));
  }

  const TElseStatement elseStatement(nullptr, &FDispatcher, nullptr, 2);
  const TEndIfStatement endIfStatement(nullptr, &FDispatcher, nullptr, 2);
  EXPECT_EQ(elseStatement.Title(), QStringLiteral("Else"));
  EXPECT_EQ(endIfStatement.Title(), QStringLiteral("EndIf"));
  const TIfStatement ifStatement(nullptr, &FDispatcher, nullptr, 2);
  EXPECT_EQ(ifStatement.TaskType(), btaIfStatement);
  EXPECT_EQ(elseStatement.TaskType(), btaElseStatement);
  EXPECT_EQ(endIfStatement.TaskType(), btaEndIfStatement);
  // Elevation is checked for all three kinds at once, so any one requiring it fails the
  // expectation.
  EXPECT_FALSE(ifStatement.RequiresElevation() || elseStatement.RequiresElevation() ||
               endIfStatement.RequiresElevation());
}

// "<count>" still finds Count, so lookup ignores case. "<Count>a" expands to "10a", which is
// compared as text with "9", and '1' < '9' makes greater false. "<Empty>" expands to "", which
// counts as 0.
TEST_F(IfStatementTest, EvaluateExpandsTheVariableButNotTheValueAndIgnoresEnabled) {
  UserVariableList().Clear();
  UserVariableList().SetValue(QStringLiteral("Count"), QStringLiteral("10"));
  UserVariableList().SetValue(QStringLiteral("Empty"), QString());

  const struct {
    const char* Variable;
    TIfCondition Condition;
    const char* Value;
    bool Expected;
  } cases[] = {
      {"<Count>", eqGreaterThan, "9", true},
      {"<Count>a", eqGreaterThan, "9", false},
      {"<Empty>", eqEquals, "0", true},
      {"<count>", eqEquals, "10", true},
      // The value is taken literally, references and all.
      {"<Count>", eqEquals, "<Count>", false},
      {"<Count>", eqContains, "<Count>", false},
      {"<Count>", eqNotEquals, "<Count>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Variable);
    const auto statement =
        MakeIf(QString::fromLatin1(c.Variable), c.Condition, QString::fromLatin1(c.Value));
    // Every case is disabled first, to show Evaluate does not look at Enabled.
    statement->Options().SetEnabled(false);
    EXPECT_EQ(statement->Evaluate(), c.Expected);
  }
  // A stored number that no condition has is false, also one whose low byte is a condition.
  for (const char* number : {"10", "256", "-1"}) {
    SCOPED_TRACE(number);
    const auto statement = MakeIf(QStringLiteral("<Count>"), eqEquals, QStringLiteral("10"));
    statement->Options()
        .OptionStore()
        .FindByName(QStringLiteral("Cond"))
        ->SetValueAsText(QString::fromLatin1(number));
    EXPECT_FALSE(statement->Evaluate());
  }
  // Cleared again so later tests do not see Count and Empty.
  UserVariableList().Clear();
}

// Blank text counts as a missing variable. Clearing the list first makes <NoSuchVar> unknown for
// certain.
TEST_F(IfStatementTest, EvaluateRaisesForAMissingVariableOrAFailedExpansion) {
  UserVariableList().Clear();
  const struct {
    const char* Variable;
    const char* Message;
  } cases[] = {
      {"", "option \"Variable\" requires value"},
      {"   ", "option \"Variable\" requires value"},
      {"<NoSuchVar>", "unknown variable <NoSuchVar>"},
      // Source, file and interactive variables are not allowed in a condition.
      {"<SourceDir>", "variable <SourceDir> not allowed here"},
      {"<FileName>", "variable <FileName> not allowed here"},
      {"<UserInput prompt=x>", "variable <UserInput> not allowed here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Variable);
    const auto statement = MakeIf(QString::fromLatin1(c.Variable), eqEquals, QStringLiteral("x"));
    try {
      statement->Evaluate();
      // Reached only when Evaluate returns normally; any other exception type escapes the try and
      // fails the test.
      ADD_FAILURE() << "no error raised";
    } catch (const EIfStatementError& e) {
      EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
    }
  }
}

TEST_F(IfStatementTest, OptionsInTheEditorAndOnTheCommandLine) {
  TIfStatement statement(nullptr, &FDispatcher, nullptr, 2);
  TOptionStore& store = statement.Options().OptionStore();

  // The basic task options are hidden in the editor, and only the If group shows.
  const TOptionGroup* basic = store.GroupByName(QStringLiteral("BasicTaskOptions"));
  const TOptionGroup* group = store.GroupByName(QStringLiteral("IfStatement"));
  ASSERT_NE(basic, nullptr);
  ASSERT_NE(group, nullptr);
  EXPECT_FALSE(basic->Visible());
  EXPECT_TRUE(group->Visible());
  EXPECT_EQ(group->Caption(), QStringLiteral("IF statement"));

  QStringList names;
  // Names are collected in store order, so the expectation also checks the order.
  for (int i = 0; i < store.OptionCount(); ++i)
    names.append(store.GetItem(i)->Name());
  EXPECT_EQ(names, (QStringList{"Enabled", "TaskName", "ResultVar", "TerminateOnFailure", "Var",
                                "Cond", "Value"}));
  const TCustomInheritingOption* variable = store.FindByName(QStringLiteral("Var"));
  EXPECT_EQ(variable->GroupID(), group->ID());
  EXPECT_EQ(variable->Caption(), QStringLiteral("Variable"));
  EXPECT_TRUE(variable->HasFlag(flShowEditButton) && variable->HasFlag(flValueRequired));

  TCustomInheritingOption* condition = store.FindByName(QStringLiteral("Cond"));
  EXPECT_EQ(condition->Caption(), QStringLiteral("Condition"));
  EXPECT_TRUE(condition->HasFlag(flValueStringsOnly));
  EXPECT_EQ(condition->Syntax(),
            QStringLiteral("=|<>|>|>=|<|<=|contains|not_contains|file_exists|not_file_exists"));
  // Index 9 is the tenth Syntax entry, not_file_exists, so the indices follow the Syntax list
  // order.
  EXPECT_EQ(condition->ValueString(9, QString()), QStringLiteral("file/directory does not exist"));
  // Upper-case text is accepted, while the command-line form comes back in lower case.
  condition->SetValueAsText(QStringLiteral("NOT_CONTAINS"));
  EXPECT_EQ(statement.Options().Condition(), eqNotContains);
  EXPECT_EQ(condition->GetCommandLineValue(), QStringLiteral("not_contains"));
  // The value may be empty, as the "is not equal ''" text above allows.
  EXPECT_FALSE(store.FindByName(QStringLiteral("Value"))->HasFlag(flValueRequired));
}

TEST_F(IfStatementTest, StatementsInScriptFiles) {
  // Starts from an empty in-memory ini so the expected lines are exactly what the three saves
  // wrote.
  TMemIniFile ini = TMemIniFile::FromBytes(QByteArray());
  const auto written = MakeIf(QStringLiteral("<Count>"), eqGreaterThanOrEqual, QStringLiteral("5"));
  written->SaveToFile(ini, QStringLiteral("Task1"));
  TElseStatement elseStatement(nullptr, &FDispatcher, nullptr, 2);
  elseStatement.SaveToFile(ini, QStringLiteral("Task2"));
  TEndIfStatement endIfStatement(nullptr, &FDispatcher, nullptr, 2);
  endIfStatement.SaveToFile(ini, QStringLiteral("Task3"));
  // The basic options such as Enabled are absent from the section. Cond=3 is the position of >= in
  // the Syntax list (=, <>, >, >=), and Else and EndIf write only their Type.
  EXPECT_EQ(ini.GetStrings(), (QStringList{"[Task1]", "Type=5", "Var=<Count>", "Cond=3", "Value=5",
                                           "", "[Task2]", "Type=6", "", "[Task3]", "Type=7", ""}));

  TIfStatement read(nullptr, &FDispatcher, nullptr, 2);
  // Reading the section back restores all three options, as the display text shows.
  read.LoadFromFile(ini, QStringLiteral("Task1"));
  EXPECT_EQ(read.ConditionAsDisplayText(), QStringLiteral("<Count> is greater or equal '5'"));

  // A number no condition has evaluates false, read from a file as set on the command line;
  // it never falls back to "is equal", which would take the If branch.
  for (const int number : {10, 42, -1}) {
    SCOPED_TRACE(number);
    TMemIniFile script = TMemIniFile::FromBytes(QByteArray());
    MakeIf(QStringLiteral("x"), eqEquals, QStringLiteral("x"))->SaveToFile(script, "Task1");
    // Overwrites the Cond key that was just saved for "is equal" with a number outside the ten
    // conditions.
    script.WriteInteger(QStringLiteral("Task1"), QStringLiteral("Cond"), number);
    TIfStatement fromFile(nullptr, &FDispatcher, nullptr, 2);
    fromFile.LoadFromFile(script, QStringLiteral("Task1"));
    const auto fromCommandLine = MakeIf(QStringLiteral("x"), eqEquals, QStringLiteral("x"));
    fromCommandLine->Options().OptionStore().FindByName("Cond")->SetValueAsText(
        QString::number(number));
    EXPECT_FALSE(fromCommandLine->Evaluate());
    EXPECT_FALSE(fromFile.Evaluate());
  }
}

} // namespace
