/*
 * Tests how a backup script is read from and written to a command line. TokenizeCommandLine splits
 * one string, CommandLineArgumentsToParams takes arguments that are already split, and
 * CommandLineSettingValue unquotes a value. TBackupSet::ParseCommandLine turns parameters into an
 * opened or untitled script with tasks and options, keeping one log entry per parameter.
 * ReplayParseLog sends that log to the log dispatcher, and GetAsCommandLine writes a script back
 * as parameters. Before each test the fixture saves a script holding one wait task and registers
 * TTestCopyTask for the copy type. The round-trip tests write a script, parse it with the
 * one-string overload and compare, once by hand and once for 150 seeded random option sets.
 */
#include "engine/core/CommandLine.h"

#include "engine/core/BackupSet.h"
#include "engine/core/CopyTaskOptions.h"
#include "engine/core/TaskList.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/WaitTask.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogWriter.h"
#include "tests/common/PrintQString.h"
#include "tests/common/RecordingLogWriter.h"
#include "tests/common/TestCopyTask.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace {

// One tokenizer case: the raw line, whose first token is the program path, and the parameters
// expected after that path is dropped.
struct TTokenizeCase {
  const char* Line;
  QStringList Expected;
};

// Parameterized fixture without state, so each case passes or fails on its own.
class TokenizeCommandLineTest : public ::testing::TestWithParam<TTokenizeCase> {};

// The raw line is streamed into the failure message so a mismatch names its case.
TEST_P(TokenizeCommandLineTest, SplitsTreatsAndDropsProgramPath) {
  EXPECT_EQ(TokenizeCommandLine(QString::fromUtf8(GetParam().Line)), GetParam().Expected)
      << GetParam().Line;
}

// Blanks and tabs outside quotes separate tokens, and runs of them give no empty tokens. For
// example "prog  a\tb  " gives a and b, and an empty line or a line holding only the program gives
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeCommandLineTest,
    ::testing::Values(TTokenizeCase{"", {}}, TTokenizeCase{"prog", {}},
                      TTokenizeCase{"prog  a\tb  ", {"a", "b"}},
                      // A quoted program path with a blank is still one token, and it is dropped.
                      TTokenizeCase{"\"/opt/my apps/zentavo-con\" /WAIT", {"/WAIT"}},
                      // Enclosing quotes are removed after splitting.
                      TTokenizeCase{"prog \"script file.zent\" x", {"script file.zent", "x"}},
                      // A quote right after a slash neither opens nor closes the quoted part.
                      TTokenizeCase{"prog Msg=\"a b /\"c/\" d\" /WAIT",
                                    {"Msg=\"a b /\"c/\" d\"", "/WAIT"}},
                      // One quoted part per token: after it closes, the next blank ends the token.
                      TTokenizeCase{"prog a\"b c\"d\"e f\"", {"a\"b c\"d\"e", "f\""}},
                      // Only the leading quote and a final one are removed.
                      TTokenizeCase{"prog \"a\"b", {"a\"b"}},
                      TTokenizeCase{"prog \"unterminated x", {"unterminated x"}},
                      // An empty token ends the list.
                      TTokenizeCase{"prog a \"\" b", {"a"}}, TTokenizeCase{"prog \"\"", {}}));

// Unlike the tokenizer, arguments are taken whole, so inner and surrounding blanks stay in them.
// Only the first argument, the program path, is dropped.
TEST(CommandLineArgumentsTest, TakesEachArgumentAsGiven) {
  // Blanks belong to the argument (a Linux file name may begin with one); only enclosing
  // quotes go.
  EXPECT_EQ(CommandLineArgumentsToParams(
                {"/usr/bin/zentavo-con", " /home/me/my script.zent ", "\"Msg=a b\"", "Dir=/x y/"}),
            QStringList({" /home/me/my script.zent ", "Msg=a b", "Dir=/x y/"}));
  // The same rule as in the tokenizer applies: the empty argument ends the list, so b is lost.
  EXPECT_EQ(CommandLineArgumentsToParams({"prog", "a", "", "b"}), QStringList({"a"}));
  // A list holding only the program path, or no arguments at all, gives an empty result rather
  // than an error.
  EXPECT_EQ(CommandLineArgumentsToParams({"prog"}), QStringList());
  EXPECT_EQ(CommandLineArgumentsToParams({}), QStringList());
}

TEST(CommandLineSettingValueTest, StripsQuotesAndSlashEscapes) {
  // Each pair is raw value text and the expected value. Outer blanks are trimmed, a slash before a
  // quote escapes that quote, and other slashes stay, as in /home/me/. A value that does not begin
  // with a quote keeps its quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"  plain  ", "plain"},
      {"\"a b /\"c/\" d\"", "a b \"c\" d"},
      {"x/\"y", "x\"y"},
      {"\"unterminated", "unterminated"},
      {"\"\"", ""},
      {"a\"b\"", "a\"b\""},
      {"/home/me/", "/home/me/"},
      // A quoted value that ends in slashes has them after its closing quote.
      {"\"/my dir\"/", "/my dir/"},
      {"\"a b/\"\"/", "a b\"/"},
  };
  // The raw text is streamed into each failure so the failing pair is named.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(CommandLineSettingValue(QString::fromUtf8(text)), QString::fromUtf8(expected))
        << text;
}

// ---------------------------------------------------------------------------------------------
// Parsing into a script

// A task type without a command-line id, holding a password like the e-mail task does.
class TNoIdTask : public TGenericTask {
public:
  // Its options are copy options. In the round-trip test a task of this type is named reg, yet
  // neither that name nor any Pwd option shows up in the written line.
  explicit TNoIdTask(const TTaskCreateParams& _params)
      : TGenericTask(_params.LogDispatcher, 0), FOptions(_params.ScriptOptions, {}) {}
  // Creator with the signature TTaskTypeRegistration expects; it is registered for btaRegistry
  // only inside the test that needs it.
  static std::unique_ptr<TGenericTask> Create(const TTaskCreateParams& _params) {
    return std::make_unique<TNoIdTask>(_params);
  }

protected:
  QString DoGetTitle() const override { return QStringLiteral("registry"); }
  // Reports btaRegistry, so NewTask(btaRegistry, ...) reaches this class through the registration.
  TTaskType GetTaskType() const override { return btaRegistry; }
  // Execution is not exercised here and always succeeds.
  TTaskExecuteResult DoExecute() override { return resSuccess; }
  // The parser and the writer reach the task's options through this override.
  TGenericTaskOptions& GetUserOptions() override { return FOptions; }

private:
  // Copy options whose store holds a ZipPwd entry.
  TBasicCopyTaskOptions FOptions;
};

// A copy task whose destination options are the real copy options (with their password).
class TZipCopyTask : public TGenericTask, public TTaskWithSources {
public:
  // Same construction as TNoIdTask. The task it builds is the copy task created by /DEST while
  // PasswordsNeverShow's registration is in effect.
  explicit TZipCopyTask(const TTaskCreateParams& _params)
      : TGenericTask(_params.LogDispatcher, 0), FOptions(_params.ScriptOptions, {}) {}
  static std::unique_ptr<TGenericTask> Create(const TTaskCreateParams& _params) {
    return std::make_unique<TZipCopyTask>(_params);
  }
  // Public accessor, so a test can look up the ZipPwd option in the store directly.
  TBasicCopyTaskOptions& Options() { return FOptions; }

  // Implements TTaskWithSources with an empty list: the count is 0, no source is found or created,
  // and delete and exchange do nothing.
  int SourcesCount() const override { return 0; }
  TGenericTask* GetSource(int) const override { return nullptr; }
  TGenericTask* NewSource(int) override { return nullptr; }
  void DeleteSource(int) override {}
  void ExchangeSources(int, int) override {}

protected:
  QString DoGetTitle() const override { return QStringLiteral("zip copy"); }
  // Reports the copy type, the same type the fixture registers TTestCopyTask for.
  TTaskType GetTaskType() const override { return btaCopyFiles; }
  TTaskExecuteResult DoExecute() override { return resSuccess; }
  TGenericTaskOptions& GetUserOptions() override { return FOptions; }

private:
  TBasicCopyTaskOptions FOptions;
};

// One parse-log entry reduced to its result and text. The defaulted == lets whole logs compare as
// vectors.
struct TEntry {
  TParseCmdLineParamResult Res;
  QString Text;
  bool operator==(const TEntry&) const = default;
};

// Lets gtest print logs readably on a mismatch. Any result other than parOK, parWarning included,
// prints as ERROR.
std::ostream& operator<<(std::ostream& _out, const TEntry& _entry) {
  return _out << (_entry.Res == parOK ? "OK " : "ERROR ") << _entry.Text.toStdString();
}

// Expected entry for a parameter that was accepted.
TEntry Ok(const char* _text) {
  return {parOK, QString::fromUtf8(_text)};
}
// Expected entry for a parameter that was rejected.
TEntry Err(const char* _text) {
  return {parError, QString::fromUtf8(_text)};
}

class ParseCommandLineTest : public ::testing::Test {
protected:
  // Runs before every test and writes the script into a fresh temporary directory for the tests
  // that open it.
  void SetUp() override {
    // A saved script with one wait task named W1, waiting 5 seconds.
    FScript = TestEnv::MakeTempDir() + QStringLiteral("/saved.zent");
    TBackupSet saved;
    TWaitTask* wait = saved.NewWaitTask();
    // The name is given as W1, yet a later test reaches the task as w1.timeout, so task names
    // match regardless of letter case.
    wait->SetName(QStringLiteral("W1"));
    // After this file is opened through the command line, FileName() is expected to equal this
    // path.
    saved.SaveFileAs(FScript);
  }

  // Parses the arguments after the program path and answers the parse log.
  std::vector<TEntry> Parse(TBackupSet& _set, const QStringList& _params) {
    // ParseCommandLine treats its first element as the program path and drops it, so a path is
    // prepended here; only its position matters.
    _set.ParseCommandLine(QStringList{QStringLiteral("/usr/bin/zentavo-con")} + _params);
    // Each log entry is copied; reading the log does not empty it, which only ReplayParseLog does.
    std::vector<TEntry> entries;
    for (const TCmdLineParamParseResult& entry : _set.CmdLineParamParseLog())
      entries.push_back({entry.Res, entry.Text});
    return entries;
  }

  TWaitTask* WaitAt(TBackupSet& _set, int _index) {
    // Gives null when the task at that index is not a wait task, so callers use it only where a
    // wait task is expected.
    return dynamic_cast<TWaitTask*>(_set.Tasks(_index));
  }

  // Path of the saved script, set anew by each SetUp.
  QString FScript;
  // Held for the fixture's lifetime, so /DEST builds a TTestCopyTask whose texts the tests can
  // read.
  TTaskTypeRegistration FCopyType{btaCopyFiles, &TTestCopyTask::Create};
};

TEST_F(ParseCommandLineTest, ScriptFileThenCopyTaskWithSource) {
  // Letter case and repeated slashes of a group do not matter.
  for (const QString& dest : {QStringLiteral("/DEST"), QStringLiteral("/dest")}) {
    // Every pairing of spellings runs with a fresh set, so nothing carries over between runs.
    for (const QString& src : {QStringLiteral("/SRC"), QStringLiteral("//src")}) {
      TBackupSet set;
      // Options apply to the task just added: Dest to the copy task, sourcedir to its new source.
      // The log names the group in capitals whatever case was typed and shows the value without
      // its quotes.
      EXPECT_EQ(Parse(set, {FScript, dest, QStringLiteral("Dest=/backup/"), src,
                            QStringLiteral("sourcedir=\"/home/me/my files/\"")}),
                (std::vector<TEntry>{
                    Ok("Added DEST"),
                    Ok("Option 'Dest' set to '/backup/', new effective value is '/backup/'"),
                    Ok("Added SRC"),
                    Ok("Option 'sourcedir' set to '/home/me/my files/', new effective value is "
                       "'/home/me/my files/'")}));
      // The first parameter opened the saved script, so the set takes its file name and its wait
      // task stays first.
      EXPECT_EQ(set.FileName(), FScript);
      ASSERT_EQ(set.TaskCount(), 2);
      EXPECT_EQ(WaitAt(set, 0)->Name(), QStringLiteral("W1"));
      // The copy task is appended after the loaded wait task, at index 1.
      auto* copy = dynamic_cast<TTestCopyTask*>(set.Tasks(1));
      ASSERT_NE(copy, nullptr);
      // Loading: the copy task got no default source.
      ASSERT_EQ(copy->SourcesCount(), 1);
      EXPECT_EQ(copy->Options.Text(), QStringLiteral("/backup/"));
      EXPECT_EQ(copy->Source(0)->Options.Text(), QStringLiteral("/home/me/my files/"));
      // The loading flag is cleared once parsing has finished.
      EXPECT_FALSE(set.LoadingFile());
    }
  }
}

TEST_F(ParseCommandLineTest, FirstParameterIsFileGroupOrScriptSetting) {
  // A script setting first: no file is opened, the untitled script gets the option.
  {
    TBackupSet set;
    // logfile names a script option, so it goes to the set's own options and no file is opened.
    EXPECT_EQ(Parse(set, {QStringLiteral("logfile=/var/log/x.log")}),
              std::vector<TEntry>{Ok("Option 'logfile' set to '/var/log/x.log', new effective "
                                     "value is '/var/log/x.log'")});
    // With no file opened, the script keeps its default name.
    EXPECT_EQ(set.FileName(), set.DefaultFileName());
    EXPECT_EQ(set.UserOptions().LogFileName(), QStringLiteral("/var/log/x.log"));
  }
  // A task group first, though it begins with a slash like an absolute path.
  {
    TBackupSet set;
    // A doubled leading slash still marks a group, so this adds a wait task instead of opening a
    // file.
    EXPECT_EQ(Parse(set, {QStringLiteral("//wait"), QStringLiteral("Timeout=7")}),
              (std::vector<TEntry>{Ok("Added WAIT"),
                                   Ok("Option 'Timeout' set to '7', new effective value is '7'")}));
    EXPECT_EQ(set.FileName(), set.DefaultFileName());
    ASSERT_EQ(set.TaskCount(), 1);
    // The Timeout parameter sets the wait task's Duration.
    EXPECT_EQ(WaitAt(set, 0)->Options().Duration(), 7);
  }
  // Anything else is a script file: a path, a path that merely starts like a group, a setting
  // that names no script option.
  for (const QString& file :
       {QStringLiteral("/nonexistent/x.zent"), QStringLiteral("/WAIT/x.zent"),
        QStringLiteral("/wait2"), QStringLiteral("Timeout=7"), QStringLiteral("x.zent")}) {
    TBackupSet set;
    try {
      // Each name reaches the file branch and fails there. /WAIT/x.zent has text after the group
      // name, /wait2 names no group, Timeout is a task option and not a script option, and x.zent
      // does not exist in the working directory.
      set.ParseCommandLine(QStringList{QStringLiteral("prog"), file});
      // Reaching this line means no open failure was thrown.
      ADD_FAILURE() << "opened " << file.toStdString();
    } catch (const EBackupSetOpenFailed& e) {
      // The message must contain the name that was tried.
      EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
    }
  }
}

TEST_F(ParseCommandLineTest, ScriptNameIsTakenAsGiven) {
  // A Linux file name may begin with a blank.
  const QString dir = TestEnv::MakeTempDir();
  TBackupSet saved;
  saved.NewWaitTask();
  // The saved file's name starts with a blank.
  saved.SaveFileAs(dir + QStringLiteral("/ lead.zent"));
  // The current directory is remembered so it can be restored, because the relative name below
  // resolves against it.
  const QString previous = QDir::currentPath();
  // If changing the directory fails, the test stops here and nothing needs restoring.
  ASSERT_TRUE(QDir::setCurrent(dir));
  TBackupSet set;
  // The argument keeps its leading blank; if it were trimmed, the file would not be found and
  // opening would throw.
  EXPECT_NO_THROW(
      set.ParseCommandLine(QStringList{QStringLiteral("prog"), QStringLiteral(" lead.zent")}));
  // The directory is restored before the checks below, so their failures do not leave it changed.
  QDir::setCurrent(previous);
  // FileName is the absolute path, the relative name joined to the directory.
  EXPECT_EQ(set.FileName(), dir + QStringLiteral("/ lead.zent"));
  EXPECT_EQ(set.TaskCount(), 1);
}

TEST_F(ParseCommandLineTest, NothingToDo) {
  // Three ways to pass nothing usable: no parameters, one empty parameter, and an empty quoted
  // parameter that ends the list before /WAIT is seen.
  for (const QStringList& arguments :
       {QStringList{QStringLiteral("prog")}, QStringList{QStringLiteral("prog"), QString()},
        QStringList{QStringLiteral("prog"), QStringLiteral("\"\""), QStringLiteral("/WAIT")}}) {
    TBackupSet set;
    try {
      set.ParseCommandLine(arguments);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Nothing to do, no script file name or parameters "
                                            "passed on command line."));
    }
    // Nothing was added before the throw.
    EXPECT_EQ(set.TaskCount(), 0);
  }
}

TEST_F(ParseCommandLineTest, ErrorsLeaveEntriesAndParsingGoesOn) {
  TBackupSet set;
  // After a bad parameter, parsing goes on. A bareword or =x has no option name, and /SRC after
  // the loaded wait task breaks the source rule. Dest=a and Timeout=1 are skipped because the
  // group before them failed. Once /WAIT succeeds, Nope names no option and Missing.Timeout names
  // no task.
  EXPECT_EQ(Parse(set, {FScript, QStringLiteral("bareword"), QStringLiteral("=x"),
                        QStringLiteral("/SRC"), QStringLiteral("Dest=a"), QStringLiteral("/FOO"),
                        QStringLiteral("Timeout=1"), QStringLiteral("/WAIT"),
                        QStringLiteral("Nope=1"), QStringLiteral("Missing.Timeout=2"),
                        QStringLiteral("w1.timeout=9"), QStringLiteral("Timeout=3")}),
            (std::vector<TEntry>{
                Err("Unknown parameter \"bareword\""),
                Err("Unknown parameter \"=x\""),
                Err("To add copy source previous task must be copy destination or copy source"),
                Err("Ignoring parameter \"Dest=a\" because adding previous task failed"),
                Err("Unknown task type \"FOO\""),
                Err("Ignoring parameter \"Timeout=1\" because adding previous task failed"),
                Ok("Added WAIT"),
                Err("Unknown option name \"Nope\""),
                Err("Unknown option name \"Missing.Timeout\""),
                // A task name reaches a task other than the current one.
                Ok("Option 'w1.timeout' set to '9', new effective value is '9'"),
                Ok("Option 'Timeout' set to '3', new effective value is '3'"),
            }));
  // Two tasks: the loaded W1 and the wait task that /WAIT added.
  ASSERT_EQ(set.TaskCount(), 2);
  // W1 got 9 through its qualified name while the new wait task was current; the unqualified
  // Timeout=3 went to the current task.
  EXPECT_EQ(WaitAt(set, 0)->Options().Duration(), 9);
  EXPECT_EQ(WaitAt(set, 1)->Options().Duration(), 3);
}

TEST_F(ParseCommandLineTest, SourceGroupNeedsCopyTaskOrSourceBeforeIt) {
  TBackupSet set;
  // /DEST creates a copy task, and each /SRC is accepted while the previous group is /DEST or
  // /SRC. After /WAIT the last /SRC is rejected.
  EXPECT_EQ(
      Parse(set, {QStringLiteral("/DEST"), QStringLiteral("/SRC"), QStringLiteral("/SRC"),
                  QStringLiteral("/WAIT"), QStringLiteral("/SRC")}),
      (std::vector<TEntry>{Ok("Added DEST"), Ok("Added SRC"), Ok("Added SRC"), Ok("Added WAIT"),
                           Err("To add copy source previous task must be copy destination "
                               "or copy source")}));
  // The sources hang under the copy task, which is still at index 0.
  auto* copy = dynamic_cast<TTestCopyTask*>(set.Tasks(0));
  ASSERT_NE(copy, nullptr);
  // Two sources, one for each accepted /SRC, and no default source besides them.
  EXPECT_EQ(copy->SourcesCount(), 2);
}

TEST_F(ParseCommandLineTest, StatementOptionsOnlyThroughTheirGroup) {
  TBackupSet set;
  // Options set right after /IF reach the statement. A parameter qualified with the statement's
  // task name is refused, so I1.Var is unknown and <a> stays.
  EXPECT_EQ(Parse(set, {QStringLiteral("/IF"), QStringLiteral("TaskName=I1"),
                        QStringLiteral("Var=<a>"), QStringLiteral("I1.Var=<b>")}),
            (std::vector<TEntry>{Ok("Added IF"),
                                 Ok("Option 'TaskName' set to 'I1', new effective value is 'I1'"),
                                 Ok("Option 'Var' set to '<a>', new effective value is '<a>'"),
                                 Err("Unknown option name \"I1.Var\"")}));
  auto* statement = dynamic_cast<TIfStatement*>(set.Tasks(0));
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(statement->Options().Variable(), QStringLiteral("<a>"));
}

TEST_F(ParseCommandLineTest, QuotedValueKeepsBlanksAndEscapedQuotes) {
  TBackupSet set;
  // The value is one parameter already split: the outer quotes go and each /" becomes a quote.
  const std::vector<TEntry> log = Parse(set, {QStringLiteral("LogFile=\"my /\"x/\" log\"")});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Res, parOK);
  EXPECT_EQ(set.UserOptions().LogFileName(), QStringLiteral("my \"x\" log"));
}

TEST_F(ParseCommandLineTest, PasswordsNeverShow) {
  // This local registration takes over the copy type for the test: the cast below confirms that
  // /DEST builds a TZipCopyTask.
  TTaskTypeRegistration zipCopy(btaCopyFiles, &TZipCopyTask::Create);
  TBackupSet set;
  // The first ZipPwd sets the script option. The next three reach task Z unqualified, in lowercase
  // and qualified. Every logged value shows ***** instead of its text, even in the Ignoring errors
  // after the failed /NONE.
  EXPECT_EQ(Parse(set, {QStringLiteral("ZipPwd=s3cret"), QStringLiteral("/DEST"),
                        QStringLiteral("TaskName=Z"), QStringLiteral("zippwd=\"top secret\""),
                        QStringLiteral("Z.ZipPwd=other"), QStringLiteral("/NONE"),
                        QStringLiteral("ZipPwd=hidden"), QStringLiteral("Z.EmailPwd=hidden")}),
            (std::vector<TEntry>{
                Ok("Option 'ZipPwd' set to '*****', new effective value is '*****'"),
                Ok("Added DEST"),
                Ok("Option 'TaskName' set to 'Z', new effective value is 'Z'"),
                Ok("Option 'zippwd' set to '*****', new effective value is '*****'"),
                Ok("Option 'Z.ZipPwd' set to '*****', new effective value is '*****'"),
                Err("Unknown task type \"NONE\""),
                Err("Ignoring parameter \"ZipPwd=*****\" because adding previous task failed"),
                Err("Ignoring parameter \"Z.EmailPwd=*****\" because adding previous task failed"),
            }));
  // Masking touches only the log; the script option holds the real text.
  EXPECT_EQ(set.UserOptions().ZipEncryptionPassword(), QStringLiteral("s3cret"));
  auto* copy = dynamic_cast<TZipCopyTask*>(set.Tasks(0));
  ASSERT_NE(copy, nullptr);
  // The last write wins: Z.ZipPwd=other came after the quoted value.
  auto* password = dynamic_cast<TCustomInheritingStringOption*>(
      copy->Options().OptionStore().FindByName(QStringLiteral("ZipPwd")));
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->Value(), QStringLiteral("other"));
}

// The kinds and texts a writer received.
std::vector<std::pair<TLogEventType, QString>> Events(const TRecordingLogWriter& _writer) {
  // Keeps only each recorded line's type and text, so the lines can be compared with a plain
  // vector.
  std::vector<std::pair<TLogEventType, QString>> events;
  for (const TRecordingLogWriter::TLine& line : _writer.Lines())
    events.emplace_back(line.Type, line.Text);
  return events;
}

TEST_F(ParseCommandLineTest, ReplayStopsAfterFirstErrorAndEmptiesLog) {
  TBackupSet set;
  TRecordingLogWriter writer;
  // The registered writer receives what ReplayParseLog passes to the dispatcher.
  set.LogDispatcher().InitializeAndRegisterWriter(&writer);
  // The log is filled directly, without parsing.
  set.CmdLineParamParseLog() = {{parOK, QStringLiteral("a")},
                                {parWarning, QStringLiteral("b")},
                                {parError, QStringLiteral("c")},
                                {parOK, QStringLiteral("d")}};
  // The result is true because the log held an error. parOK maps to ltInfo, parWarning to
  // ltWarning and parError to ltError, and d, after the error, is never sent.
  EXPECT_TRUE(set.ReplayParseLog());
  // The log is emptied even though d was never replayed.
  EXPECT_TRUE(set.CmdLineParamParseLog().empty());
  const std::vector<std::pair<TLogEventType, QString>> expected{{ltInfo, QStringLiteral("a")},
                                                                {ltWarning, QStringLiteral("b")},
                                                                {ltError, QStringLiteral("c")}};
  EXPECT_EQ(Events(writer), expected);

  writer.Clear();
  set.CmdLineParamParseLog() = {{parOK, QStringLiteral("e")}};
  // With no error in the log the result is false, yet the entry is still sent.
  EXPECT_FALSE(set.ReplayParseLog());
  EXPECT_EQ(writer.Lines().size(), 1u);
  EXPECT_TRUE(set.CmdLineParamParseLog().empty());
  // The writer is local, so it is unregistered before it is destroyed.
  set.LogDispatcher().UnregisterWriter(&writer);
}

// ---------------------------------------------------------------------------------------------
// Writing a script as parameters

TEST_F(ParseCommandLineTest, GetAsCommandLineParsesBackToTheSameScript) {
  TBackupSet set;
  // Blanks and quotes in the value exercise quoting and escaping with /".
  set.UserOptions().SetLogFileName(QStringLiteral("/var/log/my \"nightly\" run.log"));
  // Set only to check that it never appears in the written line.
  set.UserOptions().SetZipEncryptionPassword(QStringLiteral("s3cret"));
  TWaitTask* wait = set.NewWaitTask();
  wait->SetName(QStringLiteral("first wait"));
  wait->Options().SetDuration(7);
  // A disabled task is left out of the line entirely.
  TWaitTask* disabled = set.NewWaitTask();
  disabled->Options().SetDuration(99);
  disabled->Options().SetEnabled(false);
  // Index -1 appends. Through the fixture's registration this is a TTestCopyTask with a source at
  // index 0.
  auto* copy = dynamic_cast<TTestCopyTask*>(set.NewTask(btaCopyFiles, -1));
  ASSERT_NE(copy, nullptr);
  copy->Options.SetText(QStringLiteral("/backup/x"));
  copy->Source(0)->Options.SetText(QStringLiteral("/home/a b/c"));
  // A disabled second source is left out, so the parsed copy task has one source.
  copy->NewSource(-1)->UserOptions().SetEnabled(false);
  // Registered only for this test; the task named reg has no command-line id and does not appear
  // in the line.
  TTaskTypeRegistration noId(btaRegistry, &TNoIdTask::Create);
  set.NewTask(btaRegistry, -1)->UserOptions().SetName(QStringLiteral("reg"));
  set.NewIfStatement()->Options().SetVariable(QStringLiteral("<x>"));
  set.NewEndIfStatement();

  const QString line = set.GetAsCommandLine();
  // Script options come first, then each written task's group followed by its options. Every
  // parameter, the last one included, is followed by one blank. Values with blanks or quotes are
  // quoted, with their inner quotes written as /".
  EXPECT_EQ(line, QStringLiteral("LogFile=\"/var/log/my /\"nightly/\" run.log\" /WAIT "
                                 "Timeout=7 TaskName=\"first wait\" /DEST Dest=/backup/x "
                                 "/SRC SourceDir=\"/home/a b/c\" /IF Var=<x> /ENDIF "));
  EXPECT_FALSE(line.contains(QStringLiteral("s3cret")));
  // Neither the password value nor any Pwd option name is written.
  EXPECT_FALSE(line.contains(QStringLiteral("Pwd")));

  TBackupSet parsed;
  // The one-string overload tokenizes the line and drops the first word as the program path.
  parsed.ParseCommandLine(QStringLiteral("zentavo-con ") + line);
  // Every parameter of the written line must parse without error.
  for (const TCmdLineParamParseResult& entry : parsed.CmdLineParamParseLog())
    EXPECT_EQ(entry.Res, parOK) << entry.Text.toStdString();
  // Writing the parsed set again gives the identical line.
  EXPECT_EQ(parsed.GetAsCommandLine(), line);
  EXPECT_EQ(parsed.UserOptions().LogFileName(), set.UserOptions().LogFileName());
  // Four tasks: the wait task, the copy task, the if statement and the end-if. The disabled wait
  // task and the registry task are absent.
  ASSERT_EQ(parsed.TaskCount(), 4);
  EXPECT_EQ(WaitAt(parsed, 0)->Name(), QStringLiteral("first wait"));
  auto* parsedCopy = dynamic_cast<TTestCopyTask*>(parsed.Tasks(1));
  ASSERT_NE(parsedCopy, nullptr);
  ASSERT_EQ(parsedCopy->SourcesCount(), 1);
  EXPECT_EQ(parsedCopy->Source(0)->Options.Text(), QStringLiteral("/home/a b/c"));

  // An empty script gives an empty line.
  EXPECT_EQ(TBackupSet().GetAsCommandLine(), QString());
}

// Random values for every option a script's command line carries (strings and combining
// strings, integers with and without value strings, Booleans, sets, sizes, ages, inheritance):
// what GetAsCommandLine writes, the one-string parser reads back to the same values.
class TRandomOptions {
public:
  // A fixed seed makes each run repeat exactly, and the test reports the seed when a run fails.
  explicit TRandomOptions(uint32_t _seed) : FRandom(_seed) {}

  void Fill(TOptionStore& _store) {
    for (int i = 0; i < _store.OptionCount(); ++i) {
      TCustomInheritingOption* option = _store.GetItem(i);
      // Hidden options and secret string options keep their values, and ExpectSameOptions never
      // compares secret values.
      if (!option->Visible() || Secret(*option))
        continue;
      Randomize(*option);
      // About one inheritable option in four is set to inherit after being given a value, so the
      // written form must express inheritance while a value is held.
      if (option->CanInherit() && Pick(4) == 0)
        option->SetInheritValue(true);
    }
  }

private:
  // True only for string options that report ShowsSecret.
  static bool Secret(const TCustomInheritingOption& _option) {
    const auto* text = dynamic_cast<const TCustomInheritingStringOption*>(&_option);
    return text != nullptr && text->ShowsSecret();
  }

  // Uniform in 0..count-1, so Pick(4) == 0 has a chance of one in four. Callers pass a count of at
  // least one.
  int Pick(int _count) { return std::uniform_int_distribution<int>(0, _count - 1)(FRandom); }

  // Texts full of what a command line treats specially: blanks and control characters, quotes,
  // slashes (also at the end), equals signs, the word that means "inherit".
  QString Text() {
    static const QStringList fixed = {QString(),
                                      QStringLiteral("inherit"),
                                      QStringLiteral("INHERIT"),
                                      QStringLiteral("/home/me/my folder/"),
                                      QStringLiteral("a b//"),
                                      QStringLiteral("\"quoted\""),
                                      QStringLiteral("x /\""),
                                      QStringLiteral(" lead"),
                                      QStringLiteral("first line\r\nDest=/injected"),
                                      QStringLiteral("tab\tDest=x"),
                                      QStringLiteral("/SRC"),
                                      QStringLiteral("\"\""),
                                      QStringLiteral("\"/")};
    // One time in three, one of the fixed awkward texts is used.
    if (Pick(3) == 0)
      return fixed[Pick(static_cast<int>(fixed.size()))];
    // Otherwise 0 to 11 characters are drawn from an alphabet of separators, a quote, a slash, an
    // equals sign, control characters and non-ASCII letters. A length of 0 gives an empty text.
    static const QString alphabet = QStringLiteral("ab /\"=.\t\r\n\x01<>%|,\u00E4\u20AC");
    QString text;
    for (int n = Pick(12); n > 0; --n)
      text += alphabet[Pick(static_cast<int>(alphabet.size()))];
    return text;
  }

  void Randomize(TCustomInheritingOption& _option) {
    static const QStringList sizes = {QString(), QStringLiteral("10KB"), QStringLiteral("3 MiB"),
                                      QStringLiteral("0B"), QStringLiteral("7GB")};
    static const QStringList ages = {QString(), QStringLiteral("3d"), QStringLiteral("12h"),
                                     QStringLiteral("2w"), QStringLiteral("90 min")};
    // The first cast that matches decides how the option gets its value. Sizes and ages are taken
    // from fixed lists that include the empty text.
    if (auto* size = dynamic_cast<TCustomInheritingSizeOption*>(&_option)) {
      size->SetValue(sizes[Pick(static_cast<int>(sizes.size()))]);
    } else if (auto* age = dynamic_cast<TCustomInheritingAgeOption*>(&_option)) {
      age->SetValue(ages[Pick(static_cast<int>(ages.size()))]);
    } else if (auto* text = dynamic_cast<TCustomInheritingStringOption*>(&_option)) {
      text->SetValue(Text());
    } else if (auto* number = dynamic_cast<TCustomInheritingIntegerOption*>(&_option)) {
      // Integer options with named values pick one by index. Others get Pick(200000) - 1000, a
      // number in -1000..198999.
      if (number->ValueStringsCount() > 0)
        number->SetValueFromValueString(Pick(number->ValueStringsCount()));
      else
        number->SetValue(Pick(200000) - 1000);
    } else if (auto* flag = dynamic_cast<TCustomInheritingBooleanOption*>(&_option)) {
      flag->SetValue(Pick(2) == 1);
    } else if (auto* set = dynamic_cast<TCustomInheritingSetOption*>(&_option)) {
      // Each possible member is included with a chance of one half, so the set may end up empty.
      TSetOptionValue members;
      for (int i = 0; i < set->ValueStringsCount(); ++i)
        if (Pick(2) == 1)
          members.push_back(set->ValueFromValueString(i));
      set->SetValue(members);
    }
  }

  // Mersenne twister seeded in the constructor; all choices draw from it in call order.
  std::mt19937 FRandom;
};

void ExpectSameOptions(TOptionStore& _written, TOptionStore& _read) {
  // ASSERT returns on a count mismatch, so the loop never indexes past the shorter store.
  ASSERT_EQ(_written.OptionCount(), _read.OptionCount());
  for (int i = 0; i < _written.OptionCount(); ++i) {
    const TCustomInheritingOption* written = _written.GetItem(i);
    const TCustomInheritingOption* read = _read.GetItem(i);
    // The option's name is shown with any failure inside this iteration.
    SCOPED_TRACE(written->Name().toStdString());
    EXPECT_EQ(read->InheritValue(), written->InheritValue());
    // Comparing the written parameter covers every option kind; string options are also compared
    // by value, except secret ones.
    EXPECT_EQ(read->CommandLineParam(), written->CommandLineParam());
    const auto* writtenText = dynamic_cast<const TCustomInheritingStringOption*>(written);
    if (writtenText != nullptr && !writtenText->ShowsSecret()) {
      // Relies on both stores holding the same option type at each index, which the cast of
      // written above established.
      EXPECT_EQ(static_cast<const TCustomInheritingStringOption*>(read)->Value(),
                writtenText->Value());
    }
  }
}

TEST_F(ParseCommandLineTest, WhatTheWriterWritesTheParserReadsBack) {
  // 150 fixed seeds, each run with a fresh set.
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    TRandomOptions random(seed);
    TBackupSet set;
    random.Fill(set.UserOptions().OptionStore());
    // One wait task and one if statement, each filled with random options.
    for (TGenericTask* task : {static_cast<TGenericTask*>(set.NewWaitTask()),
                               static_cast<TGenericTask*>(set.NewIfStatement())}) {
      random.Fill(task->UserOptions().OptionStore());
      task->UserOptions().SetEnabled(true); // a disabled task is not written
    }
    const QString line = set.GetAsCommandLine();
    // The random choices may leave nothing to write; such seeds are skipped.
    if (line.isEmpty())
      continue;

    TBackupSet parsed;
    parsed.ParseCommandLine(QStringLiteral("zentavo-con ") + line);
    for (const TCmdLineParamParseResult& entry : parsed.CmdLineParamParseLog())
      ASSERT_EQ(entry.Res, parOK) << entry.Text.toStdString() << "\nin " << line.toStdString();
    // Both written tasks must be read back.
    ASSERT_EQ(parsed.TaskCount(), 2) << line.toStdString();
    ExpectSameOptions(set.UserOptions().OptionStore(), parsed.UserOptions().OptionStore());
    for (int i = 0; i < 2; ++i)
      ExpectSameOptions(set.Tasks(i)->UserOptions().OptionStore(),
                        parsed.Tasks(i)->UserOptions().OptionStore());
    // The parsed set writes back to the same line, a fixed point.
    EXPECT_EQ(parsed.GetAsCommandLine(), line);
    // Stops at the first failing seed instead of repeating the same failure.
    if (HasFailure())
      break;
  }
}

} // namespace
