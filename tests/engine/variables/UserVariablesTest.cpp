/*
 * Exercises the shared user variable list and the interactive references <UserInput>, <BrowsePath>
 * and <BrowseFile>. The list tests call TUserVariableList directly, or reach the shared list
 * through UserVariableList(), which a script run empties. The interactive tests install a
 * TFakeFrontEnd: its queued answers stand in for the user, and its recorded calls show what each
 * dialog was asked. Expansion uses the message-text sets, so a reference opens a dialog and is
 * then replaced by the answer.
 */
#include "engine/variables/UserVariables.h"

#include "engine/core/BackupSet.h"
#include "engine/core/FrontEnd.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Marks a prompt whose field is masked; the password cases expect it in front of each of their
// prompts.
const QChar Mask = InputPromptMask;

TEST(UserVariableListTest, CaseInsensitiveNamesInInsertionOrder) {
  TUserVariableList list;
  list.SetValue("Total", "1");
  EXPECT_EQ(list.GetValueByName("TOTAL"), "1");
  // A name that differs only in case overwrites the existing entry instead of adding one, so Count
  // stays 1.
  list.SetValue("total", "2");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetValueByName("Total"), "2");

  list.SetValue(QString(), QString()); // any text is a name, values may be empty
  list.SetValue(QString::fromUtf8("\u00C4"), "upper");
  // The empty name was the second entry set, after Total, so its index is 1.
  EXPECT_EQ(list.GetIndexByName(QString()), 1);
  EXPECT_EQ(list.GetIndexByName(QString::fromUtf8("\u00E4")), -1); // ASCII letters fold only

  QString value = "stale";
  // GetValue clears the out-value first. An existing empty value returns true with empty text, and
  // a missing name returns false and still clears the stale text.
  EXPECT_TRUE(list.GetValue("", value));
  EXPECT_TRUE(value.isEmpty());
  value = "stale";
  EXPECT_FALSE(list.GetValue("missing", value));
  EXPECT_TRUE(value.isEmpty());

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetIndexByName("Total"), -1);
}

// Values live until the next run of a script in the same process.
TEST(UserVariableListTest, EveryRunStartsWithoutUserVariables) {
  TBackupSet script;
  script.SaveFileAs(TestEnv::MakeTempDir("uservars") + "/Empty.zts");
  // Fills the shared list before the run; after a finished run it must be empty again.
  UserVariableList().SetValue("Previous", "run");
  script.Execute(true, nullptr);
  ASSERT_EQ(script.State(), bstFinished);
  EXPECT_EQ(UserVariableList().Count(), 0);
}

class InteractiveVariablesTest : public ::testing::Test {
protected:
  // The list is shared by the whole process, so each test starts from an empty one.
  void SetUp() override { UserVariableList().Clear(); }

  // Expands one reference of the show-message kind.
  bool Expand(const QString& _text, QString& _result, QString& _error) {
    return ExpandVariables(_text, MessageTextVariableSets, _result, _error);
  }

  TFakeFrontEnd FFake;
  // Declared after FFake so the fake exists when the scope installs it and is destroyed only after
  // the scope.
  const TFrontEndScope FInstalled{FFake};
};

TEST_F(InteractiveVariablesTest, UserInputFieldsAndAnswers) {
  struct TCase {
    QString Text;
    QStringList Prompts;
    QStringList Initial;
  };
  const TCase cases[] = {
      {"<UserInput password>", {Mask + QStringLiteral("Password:")}, {""}},
      {"<UserInput password confirm>",
       {Mask + QStringLiteral("Password:"), Mask + QStringLiteral("Confirm password:")},
       {"", ""}},
      {"<UserInput prompt=\"Your name:\" default=Bob>", {"Your name:"}, {"Bob"}},
      {"<UserInput prompt=Key confirm default=k>", {"Key", " "}, {"k", ""}},
      {"<UserInput>", {""}, {""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    FFake.InputCalls.clear();
    // One identical answer per prompt, so the confirm cases see matching fields and accept them.
    QStringList answer(c.Prompts.size(), QStringLiteral("typed"));
    // Queues one dialog whose single try fills every field.
    FFake.InputAnswers.push_back({{answer}});
    QString result;
    QString error;
    ASSERT_TRUE(Expand(c.Text, result, error)) << error.toStdString();
    EXPECT_EQ(result, "typed");
    ASSERT_EQ(FFake.InputCalls.size(), 1u);
    EXPECT_EQ(FFake.InputCalls[0].Request.Caption, "Zentavo");
    // The cases show the prompt rules. Password masks each prompt, and confirm adds a second
    // field. Confirm without password gets a one-space second prompt, and a bare <UserInput> asks
    // with an empty prompt.
    EXPECT_EQ(FFake.InputCalls[0].Request.Prompts, c.Prompts);
    EXPECT_EQ(FFake.InputCalls[0].InitialValues, c.Initial);
  }
}

TEST_F(InteractiveVariablesTest, ConfirmationMustMatchAndNotBeEmpty) {
  // One dialog answered by three tries in turn: two different texts, then two empty fields, then a
  // matching pair.
  FFake.InputAnswers.push_back({{{"a", "b"}, {"", ""}, {"s3cret", "s3cret"}}});
  QString result;
  QString error;
  ASSERT_TRUE(Expand("<UserInput password confirm>", result, error)) << error.toStdString();
  EXPECT_EQ(result, "s3cret");
  ASSERT_EQ(FFake.Messages.size(), 2u); // one refusal per bad try
  EXPECT_EQ(FFake.Messages[0].Text, "Passwords don't match or are empty.");
  EXPECT_EQ(FFake.Messages[0].Kind, TMessageKind::Error);
  EXPECT_EQ(FFake.Messages[0].Caption, "Zentavo");
}

TEST_F(InteractiveVariablesTest, CancelAndUnknownParameters) {
  struct TCase {
    bool Console;
    QString Text;
    QString Error;
    int Dialogs;
  };
  // Unknown parameters fail before any dialog opens, quoting the name as written and the reference
  // rebuilt with a space before '>'. In console mode, <UserInput> still reports an unknown
  // parameter first, while <BrowsePath> refuses console mode even with one.
  const TCase cases[] = {
      {false, "<UserInput prompt=x default=y>", "user canceled input window for <UserInput>", 1},
      {false, "<BrowsePath prompt=\"Pick one\">",
       "failed to expand variable <BrowsePath prompt=\"Pick one\" >, user did not select valid "
       "file system directory",
       1},
      {false, "<BrowseFile ext=zip>",
       "failed to expand variable <BrowseFile ext=zip >, user did not select valid file system "
       "directory",
       1},
      {false, "<UserInput size=1 password>",
       "unknown parameter 'size' in variable <UserInput size=1 password >", 0},
      {false, "<BrowsePath Size=2>", "unknown parameter 'Size' in variable <BrowsePath Size=2 >",
       0},
      {false, "<BrowseFile filter=x>",
       "unknown parameter 'filter' in variable <BrowseFile filter=x >", 0},
      {true, "<UserInput default=y>", "variable <UserInput> is not allowed in console mode", 0},
      {true, "<UserInput size=1>", "unknown parameter 'size' in variable <UserInput size=1 >", 0},
      {true, "<BrowsePath size=1>", "variable <BrowsePath> is not allowed in console mode", 0},
      {true, "<BrowseFile>", "variable <BrowseFile> is not allowed in console mode", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    // A fresh fake per case keeps each case's dialog count apart from the fixture's fake.
    TFakeFrontEnd fake; // answers nothing: the user cancels
    fake.Console = c.Console;
    const TFrontEndScope installed(fake);
    QString result;
    QString error;
    EXPECT_FALSE(Expand(c.Text, result, error));
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(fake.DialogCount(), c.Dialogs);
  }
}

TEST_F(InteractiveVariablesTest, BrowseFileAddsMissingExtension) {
  // Answers for three expansions in order. A name with no extension gets .zip added, .ZIP is kept
  // because case is ignored, and .tar gets .zip appended.
  FFake.FileAnswers = {QString("/tmp/backup"), QString("/tmp/backup.ZIP"),
                       QString("/tmp/backup.tar")};
  const QString text = "<BrowseFile title=Save dir=/tmp filename=b ext=zip owprompt>";
  QStringList results;
  for (int i = 0; i < 3; ++i) {
    QString result;
    QString error;
    ASSERT_TRUE(Expand(text, result, error)) << error.toStdString();
    results.append(result);
  }
  EXPECT_EQ(results, QStringList({"/tmp/backup.zip", "/tmp/backup.ZIP", "/tmp/backup.tar.zip"}));
  const TBrowseFileRequest& request = FFake.FileCalls.at(0);
  EXPECT_EQ(request.Title, "Save");
  EXPECT_EQ(request.InitialDir, "/tmp");
  EXPECT_EQ(request.FileName, "b");
  EXPECT_EQ(request.Filter, "*.zip|*.zip");
  EXPECT_TRUE(request.OverwritePrompt);
}

TEST_F(InteractiveVariablesTest, BrowsePathAcceptsOnlyExistingFoldersInsideRoot) {
  const QString root = TestEnv::MakeTempDir("root");
  ASSERT_TRUE(QDir(root).mkpath("inner"));
  const QString outside = TestEnv::MakeTempDir("outside");
  const QString text = "<BrowsePath prompt=Where root=\"" + root + "\">";

  // Answers in order: an inner folder with a trailing slash, a folder outside root, a missing
  // folder inside root, and a path that leaves root through '..'. Only the first is accepted; the
  // loop below consumes the other three.
  FFake.FolderAnswers = {root + "/inner/", outside, root + "/missing",
                         root + "/../" + QDir(outside).dirName()};
  QString result;
  QString error;
  ASSERT_TRUE(Expand(text, result, error)) << error.toStdString();
  EXPECT_EQ(result, root + "/inner");
  EXPECT_EQ(FFake.FolderCalls.at(0).Title, "Where");
  EXPECT_EQ(FFake.FolderCalls.at(0).Root, root);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Expand(text, result, error));
    EXPECT_TRUE(error.startsWith("failed to expand variable <BrowsePath")) << error.toStdString();
  }
}

TEST_F(InteractiveVariablesTest, TypedValuesAreLiteralAndAskedEveryTime) {
  // Two dialogs of one try each; the first answer holds variable and environment syntax that must
  // stay as typed.
  FFake.InputAnswers = {{{{"<Date> %HOME%"}}}, {{{"b"}}}};
  QString result;
  QString error;
  ASSERT_TRUE(Expand("<UserInput>|<UserInput>", result, error)) << error.toStdString();
  EXPECT_EQ(result, "<Date> %HOME%|b");
  EXPECT_EQ(FFake.InputCalls.size(), 2u);
}

} // namespace
