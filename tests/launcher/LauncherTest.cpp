// The launcher's reading of scripts and command lines, its main routine with fake runners and a
// fake elevation command, and the file-type registration into temporary data and config folders
// checked with the desktop's own tools.

#include "launcher/Launcher.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "launcher/FileAssociation.h"
#include "launcher/LaunchAndWait.h"
#include "platform/Elevation.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/launcher/LauncherFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace LauncherFixtures;

namespace {

// Builds an argument vector whose first entry is a program path, as a real argv has, so the
// functions under test see their arguments from index 1.
std::vector<QByteArray> Args(std::initializer_list<const char*> _items) {
  std::vector<QByteArray> args{"/opt/zentavo/zentavo"};
  for (const char* item : _items)
    args.emplace_back(item);
  return args;
}

// Parses INI text in memory, without any file.
TMemIniFile Ini(const QByteArray& _text) {
  return TMemIniFile::FromBytes(_text);
}

// ---------------------------------------------------------------------------------------------
// Reading the script and the command line

TEST(LauncherIniTest, IntegersFollowTheProfileRules) {
  // A value is read as its leading integer: "Yes" gives 0, not the default, and "12abc" gives 12.
  // Only an empty value or a missing key falls back to the default 7.
  const TMemIniFile ini = Ini("[S]\nOne=1\nZero=0\nWord=Yes\nLead=12abc\nNeg=-3\nEmpty=\n");
  const QString s = QStringLiteral("S");
  EXPECT_EQ(ReadIniInteger(ini, s, QStringLiteral("One"), 7), 1);
  EXPECT_EQ(ReadIniInteger(ini, s, QStringLiteral("Zero"), 7), 0);
  EXPECT_EQ(ReadIniInteger(ini, s, QStringLiteral("Word"), 7), 0);
  EXPECT_EQ(ReadIniInteger(ini, s, QStringLiteral("Lead"), 7), 12);
  EXPECT_EQ(ReadIniInteger(ini, s, QStringLiteral("Neg"), 7), -3);
  EXPECT_EQ(ReadIniInteger(ini, s, QStringLiteral("Empty"), 7), 7);
  EXPECT_EQ(ReadIniInteger(ini, s, QStringLiteral("Missing"), 7), 7);
  // ReadIniBool uses the same rules: a missing key gives the default, while "Yes" reads as 0 and
  // so as false.
  EXPECT_TRUE(ReadIniBool(ini, s, QStringLiteral("Missing"), true));
  EXPECT_FALSE(ReadIniBool(ini, s, QStringLiteral("Word"), true));
  // A 2000-character value comes back cut to 1023 characters, and the key "long" finds "Long", so
  // key lookup ignores letter case.
  EXPECT_EQ(ReadIniString(Ini("[S]\nLong=" + QByteArray(2000, 'x')), s, QStringLiteral("long"), {})
                .size(),
            1023);
}

TEST(LauncherConfirmTest, QuestionFromScriptOrDefaultWithScriptName) {
  QString question;
  const QString path = QStringLiteral("/home/ann/Nightly backup.v2.zent");
  // With no script file there is no question, whatever the default.
  EXPECT_FALSE(NeedStartConfirmation(std::nullopt, path, question)) << "no file, no question";
  EXPECT_FALSE(NeedStartConfirmation(Ini("[BackupSet]\nConfirmStart=0\n"), path, question));
  // A file without ConfirmStart asks. The default question uses the file name without its last
  // extension, so "Nightly backup.v2.zent" becomes "Nightly backup.v2".
  ASSERT_TRUE(NeedStartConfirmation(Ini("[Zentavo]\nVersion=2\n"), path, question));
  EXPECT_EQ(question, QStringLiteral("Run script \"Nightly backup.v2\"?"));
  // Both %S and <scriptname> in ConfirmStartMsg become the script name; the markup stays as
  // literal text.
  ASSERT_TRUE(NeedStartConfirmation(
      Ini("[BackupSet]\nConfirmStart=1\nConfirmStartMsg=Start %S now? (<scriptname>) <b>x</b>\n"),
      path, question));
  EXPECT_EQ(question, QStringLiteral("Start Nightly backup.v2 now? (Nightly backup.v2) <b>x</b>"));
}

// Script holds INI text, with nullptr meaning no file at all; Console is whether the console
// runner is expected.
struct TConsoleCase {
  const char* Name;
  const char* Script; // INI text; nullptr: no script file
  std::vector<QByteArray> Arguments;
  bool Console;
};

void PrintTo(const TConsoleCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class LauncherConsoleTest : public ::testing::TestWithParam<TConsoleCase> {};

// Both the yes/no choice and the runner file name are checked, so the two functions must agree on
// every case.
TEST_P(LauncherConsoleTest, ReadsRunConsoleAsTheRunnerDoes) {
  const TConsoleCase& c = GetParam();
  std::optional<TMemIniFile> script;
  if (c.Script)
    script = Ini(c.Script);
  EXPECT_EQ(ChooseConsoleRunner(script, c.Arguments), c.Console);
  EXPECT_EQ(ChooseRunnerExe(script, c.Arguments),
            QByteArray(c.Console ? "zentavo-con" : "zentavo-gui"));
}

const char On[] = "[BackupSet]\nRunConsole=1\n";
const char Off[] = "[BackupSet]\nRunConsole=0\n";

// The command line overrides the file, and the last RunConsole setting wins. An unknown word
// counts as no, "inherit" keeps the file's value, and quotes around the value are stripped, but a
// blank inside them makes it no. Settings after "/WAIT", after an empty argument, or with a task
// prefix do not count. A setting given as the only argument counts, and so does one after a first
// parameter like "/dest". "RunConsole=Yes" inside a script path counts as nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherConsoleTest,
    ::testing::Values(
        TConsoleCase{"FileOn", On, Args({"/s/a.zent"}), true},
        TConsoleCase{"FileOff", Off, Args({"/s/a.zent"}), false},
        TConsoleCase{"NoFile", nullptr, Args({"/s/a.zent"}), false},
        TConsoleCase{"LineYesOverFile", Off, Args({"/s/a.zent", "RunConsole=Yes"}), true},
        TConsoleCase{"LineNoOverFile", On, Args({"/s/a.zent", "runconsole=n"}), false},
        TConsoleCase{"UnknownWordIsNo", On, Args({"/s/a.zent", "RunConsole=maybe"}), false},
        TConsoleCase{"InheritKeepsFile", On, Args({"/s/a.zent", "RunConsole=inherit"}), true},
        TConsoleCase{"QuotedValue", Off, Args({"/s/a.zent", "RunConsole=\"yes\""}), true},
        TConsoleCase{"BlankInsideQuotesIsNo", On, Args({"/s/a.zent", "RunConsole=\" yes\""}),
                     false},
        TConsoleCase{"LastWins", Off, Args({"/s/a.zent", "RunConsole=Y", "RunConsole=N"}), false},
        TConsoleCase{"AfterTaskGroupIsTasks", Off, Args({"/s/a.zent", "/WAIT", "RunConsole=Y"}),
                     false},
        TConsoleCase{"AfterEmptyArgumentIgnored", Off, Args({"/s/a.zent", "", "RunConsole=Y"}),
                     false},
        TConsoleCase{"TaskPrefixIsNotScript", Off, Args({"/s/a.zent", "Copy.RunConsole=Y"}), false},
        TConsoleCase{"FirstParameterSetting", nullptr, Args({"RunConsole=1"}), true},
        TConsoleCase{"FirstParameterGroup", On, Args({"/dest", "RunConsole=Y"}), true},
        TConsoleCase{"InScriptPathOnly", Off, Args({"/s/RunConsole=Yes/a.zent"}), false},
        TConsoleCase{"RootFileNotAGroup", Off, Args({"/a.zent", "RunConsole=Y"}), true}),
    [](const auto& _info) { return std::string(_info.param.Name); });

TEST(LauncherArgumentsTest, FileAssociationOnlyAsAWholeArgument) {
  // The switch matches in any letter case and only as a whole argument, at any position after the
  // program path.
  EXPECT_TRUE(IsFileAssociationRequest(Args({"/FILEASSO"})));
  EXPECT_TRUE(IsFileAssociationRequest(Args({"x", "/fileasso"})));
  EXPECT_FALSE(IsFileAssociationRequest(Args({"/home/ann/fileasso/a.zent"})));
  EXPECT_FALSE(IsFileAssociationRequest(Args({"/FILEASSO2"})));
  // Index 0 is never examined, so a program path equal to the switch does not count.
  EXPECT_FALSE(IsFileAssociationRequest({QByteArray("/FILEASSO")})) << "the program path itself";
}

// Only a regular file is parsed; a missing file, a folder and a FIFO all give no script.
TEST(LauncherScriptFileTest, OnlyRegularFilesAreRead) {
  const QString dir = TestEnv::MakeTempDir();
  WriteScript(dir + QStringLiteral("/a.zent"), {{QStringLiteral("BackupSet/RunConsole"), "1"}});
  const std::optional<TMemIniFile> script = ReadScriptFile(QFile::encodeName(dir + "/a.zent"));
  ASSERT_TRUE(script);
  EXPECT_EQ(ReadIniInteger(*script, QStringLiteral("BackupSet"), QStringLiteral("RunConsole"), 0),
            1);
  EXPECT_FALSE(ReadScriptFile(QFile::encodeName(dir + "/missing.zent")));
  EXPECT_FALSE(ReadScriptFile(QFile::encodeName(dir)));
  const QByteArray fifo = QFile::encodeName(dir + "/fifo.zent");
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  EXPECT_FALSE(ReadScriptFile(fifo)) << "a FIFO is never opened for reading (it would block)";
}

// ---------------------------------------------------------------------------------------------
// The main routine with fake runners

class LauncherMainTest : public ::testing::Test {
protected:
  // Runners are started with this process's environment, so the record folder is set here and
  // leftover exit settings from earlier tests are removed.
  void SetUp() override {
    FDir = TestEnv::MakeTempDir(QStringLiteral("launcher"));
    FRecord = TestEnv::MakeTempDir(QStringLiteral("record"));
    WriteFakeRunners(FDir);
    qputenv("ZT_FAKE_RECORD", QFile::encodeName(FRecord));
    qunsetenv("ZT_FAKE_EXIT");
    qunsetenv("ZT_FAKE_PKEXEC_EXIT");
    // The program path is in FDir, so the launcher looks for its runners beside the fakes.
    FContext.ProgramPath = QFile::encodeName(FDir + QStringLiteral("/zentavo"));
    FContext.ProgramDir = QFile::encodeName(FDir);
    FContext.RunningAsRoot = false;
    // Questions and errors are collected in lists instead of shown, and each question is answered
    // with FAnswer, which a test can change between runs.
    FContext.Confirm = [this](const QString& _question) {
      FQuestions.append(_question);
      return FAnswer;
    };
    FContext.ShowError = [this](const QString& _message) { FErrors.append(_message); };
  }

  // Always the same path, so the default question is "Run script \"Night run\"?".
  QString Script(const TScriptKeys& _keys) {
    QString path = FDir + QStringLiteral("/Night run.zent");
    WriteScript(path, _keys);
    return path;
  }
  // Prepends the context's program path, as a real argv would have.
  int Run(const std::vector<QByteArray>& _tail) {
    std::vector<QByteArray> args{FContext.ProgramPath};
    args.insert(args.end(), _tail.begin(), _tail.end());
    return LauncherMain(args, FContext);
  }
  std::vector<QByteArray> Recorded(const char* _runner) const {
    return ReadArgs(FRecord + QLatin1Char('/') + QLatin1String(_runner) + QStringLiteral(".args"));
  }
  // The fake elevation command for the rest of the test.
  void UseFakePkexec() {
    // The fake elevation command is written into FDir and installed by a scope object kept in
    // FPkexec until the fixture ends.
    const QString pkexec = FDir + QStringLiteral("/fake-pkexec");
    WriteExecutable(pkexec, FakePkexecScript);
    FPkexec = std::make_unique<ElevationTesting::TPkexecCommandScope>(QStringList{pkexec});
  }

  QString FDir;
  QString FRecord;
  TLauncherContext FContext;
  TConfirmAnswer FAnswer = TConfirmAnswer::Run;
  QStringList FQuestions;
  QStringList FErrors;
  std::unique_ptr<ElevationTesting::TPkexecCommandScope> FPkexec;
};

// Cancel ends with 0 and no runner; CannotAsk ends with 3 and exactly one error; Run passes the
// runner's code through.
TEST_F(LauncherMainTest, ConfirmationAsksAndCancelEndsWithZero) {
  const QString script = Script({});
  FAnswer = TConfirmAnswer::Cancel;
  EXPECT_EQ(Run({QFile::encodeName(script)}), 0);
  EXPECT_EQ(FQuestions, QStringList{QStringLiteral("Run script \"Night run\"?")});
  EXPECT_TRUE(Recorded("zentavo-gui").empty()) << "no runner after Cancel";

  FAnswer = TConfirmAnswer::CannotAsk;
  EXPECT_EQ(Run({QFile::encodeName(script)}), 3);
  EXPECT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(Recorded("zentavo-gui").empty());

  FAnswer = TConfirmAnswer::Run;
  qputenv("ZT_FAKE_EXIT", "1");
  EXPECT_EQ(Run({QFile::encodeName(script)}), 1);
  // Two entries: the runner's $0 and the script path.
  EXPECT_EQ(Recorded("zentavo-gui").size(), 2u);
}

TEST_F(LauncherMainTest, ElevationRefusedGivesThreeWithoutMessage) {
  const QString script = Script(
      {{QStringLiteral("BackupSet/ConfirmStart"), "0"}, {QStringLiteral("Zentavo/Elevate"), "1"}});
  UseFakePkexec();
  // Both refusal codes of the elevation command end with 3, and no message is added to FErrors.
  for (const char* refusal : {"126", "127"}) {
    qputenv("ZT_FAKE_PKEXEC_EXIT", refusal);
    EXPECT_EQ(Run({QFile::encodeName(script)}), 3) << refusal;
  }
  EXPECT_TRUE(FErrors.isEmpty());
  EXPECT_TRUE(Recorded("zentavo-gui").empty());
}

TEST_F(LauncherMainTest, ElevatedRunnerKeepsArgumentsAndTheUsersSettings) {
  const QString script = Script(
      {{QStringLiteral("BackupSet/ConfirmStart"), "0"}, {QStringLiteral("Zentavo/Elevate"), "1"}});
  UseFakePkexec();
  qputenv("ZT_FAKE_EXIT", "2");
  const QByteArray scriptBytes = QFile::encodeName(script);
  EXPECT_EQ(Run({scriptBytes, "a b", "RunConsole=Y"}), 2);

  // The elevation command is given /usr/bin/env first, then environment assignments, and finally
  // the runner and its arguments.
  const std::vector<QByteArray> pkexec = ReadArgs(FRecord + QStringLiteral("/pkexec.args"));
  ASSERT_GE(pkexec.size(), 5u);
  EXPECT_EQ(pkexec.front(), "/usr/bin/env");
  // The user's settings hive path is passed by environment variable, so the elevated runner reads
  // the user's settings rather than root's.
  const QByteArray hive =
      "ZENTAVO_USER_REGISTRY=" + QFile::encodeName(RegistryStore::HivePath(HKEY_CURRENT_USER));
  EXPECT_NE(std::find(pkexec.begin(), pkexec.end(), hive), pkexec.end());
  // The last four entries are the console runner, chosen by RunConsole=Y, and the unchanged
  // arguments; then the fake elevation command runs them.
  const std::vector<QByteArray> tail(pkexec.end() - 4, pkexec.end());
  EXPECT_EQ(tail, (std::vector<QByteArray>{FContext.ProgramDir + "/zentavo-con", scriptBytes, "a b",
                                           "RunConsole=Y"}));
  // Four entries: $0 plus the three arguments.
  EXPECT_EQ(Recorded("zentavo-con").size(), 4u);

  // Already the superuser: no elevation command.
  FContext.RunningAsRoot = true;
  // The old record is removed, so its absence after the run proves the elevation command was not
  // started.
  QFile::remove(FRecord + QStringLiteral("/pkexec.args"));
  EXPECT_EQ(Run({scriptBytes}), 2);
  EXPECT_FALSE(QFile::exists(FRecord + QStringLiteral("/pkexec.args")));
}

TEST_F(LauncherMainTest, RunnerThatCannotStartGivesThreeAndAMessage) {
  const QString script = Script({{QStringLiteral("BackupSet/ConfirmStart"), "0"}});
  QFile::remove(FDir + QStringLiteral("/zentavo-gui"));
  // With the GUI runner deleted, the start fails: 3 and one message that names the missing path.
  EXPECT_EQ(Run({QFile::encodeName(script)}), 3);
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(
      FErrors.front().startsWith(QStringLiteral("Failed to launch \"%1/zentavo-gui\". ").arg(FDir)))
      << FErrors.front().toStdString();
}

TEST_F(LauncherMainTest, ConsoleRunnerWithoutTerminalRunsInATerminalWindow) {
  const QString script = Script({{QStringLiteral("BackupSet/ConfirmStart"), "0"},
                                 {QStringLiteral("BackupSet/RunConsole"), "1"}});
  // The fake terminal starts its command in the background and returns at once, so the launcher
  // cannot take the code from the terminal program's own exit.
  const QString terminal = FDir + QStringLiteral("/fake-terminal");
  WriteExecutable(terminal, FakeTerminalScript);
  // The launcher inside the window is this test's own helper build of the launcher.
  FContext.ProgramPath = QFile::encodeName(TestEnv::HelperDir() + QStringLiteral("/zentavo"));
  // A display but no terminal is the case in which the console runner must run inside a terminal
  // window.
  FContext.HasDisplay = true;
  FContext.HasTerminal = false;
  FContext.TerminalCommand = {terminal, QStringLiteral("-e")};
  qputenv("ZT_FAKE_EXIT", "2");
  EXPECT_EQ(Run({QFile::encodeName(script), "x"}), 2) << "the code came back through the FIFO";
  // Three entries: $0, the script and "x".
  EXPECT_EQ(Recorded("zentavo-con").size(), 3u);

  // A runner killed by a signal leaves no normal exit code, so the launcher reports 3.
  qputenv("ZT_FAKE_EXIT", "kill");
  EXPECT_EQ(Run({QFile::encodeName(script)}), 3);

  // Without the terminal program the message names it and says what else the user can do.
  const QString missing = FDir + QStringLiteral("/no-such-terminal");
  // A terminal command that does not exist must fail with the wrapped not-found message, built the
  // same way as the expected text.
  FContext.TerminalCommand = {missing, QStringLiteral("-e")};
  EXPECT_EQ(Run({QFile::encodeName(script)}), 3);
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_EQ(FErrors.front(), LangStringFmt(S_LAUNCH_NO_TERMINAL_WINDOW,
                                           LangStringFmt(S_LAUNCH_FAILED, missing,
                                                         SysErrorMessage(ERROR_FILE_NOT_FOUND))));
  EXPECT_TRUE(FErrors.front().contains(QStringLiteral("zentavo-con")));
}

// ---------------------------------------------------------------------------------------------
// File-type registration

TEST(MimeAppsListTest, MergeKeepsOtherLinesAndRemovalTakesOnlyTheType) {
  // Merging keeps the comment, the other sections and the other types untouched. Both lines for
  // the type in [Default Applications] collapse into one new line in the first one's place, and
  // the type's line in [Other] stays.
  const QString type = QLatin1String(ScriptMimeType);
  const QByteArray existing = "# mine\n"
                              "[Added Associations]\n"
                              "text/plain=a.desktop;\n"
                              "\n"
                              "[Default Applications]\n"
                              "image/png=viewer.desktop;\n"
                              "application/x-zentavo-script=old.desktop;\n"
                              "application/x-zentavo-script=dup.desktop;\n"
                              "\n"
                              "[Other]\n"
                              "application/x-zentavo-script=kept\n";
  EXPECT_EQ(MergeDefaultApplication(existing, type, QStringLiteral("zentavo.desktop")),
            QByteArray("# mine\n"
                       "[Added Associations]\n"
                       "text/plain=a.desktop;\n"
                       "\n"
                       "[Default Applications]\n"
                       "image/png=viewer.desktop;\n"
                       "application/x-zentavo-script=zentavo.desktop;\n"
                       "\n"
                       "[Other]\n"
                       "application/x-zentavo-script=kept\n"));
  // The new line goes at the end of the section, before its blank line, and input without a final
  // newline gets one.
  EXPECT_EQ(MergeDefaultApplication("[Default Applications]\nimage/png=v.desktop;\n\n[X]\nk=v",
                                    type, QStringLiteral("z.desktop")),
            QByteArray("[Default Applications]\nimage/png=v.desktop;\n"
                       "application/x-zentavo-script=z.desktop;\n\n[X]\nk=v\n"));
  // With no [Default Applications] section, one is appended after a blank line.
  EXPECT_EQ(MergeDefaultApplication("[X]\nk=v\n", type, QStringLiteral("z.desktop")),
            QByteArray("[X]\nk=v\n\n[Default Applications]\n"
                       "application/x-zentavo-script=z.desktop;\n"));

  const QByteArray user = "[Default Applications]\n"
                          "application/x-zentavo-script=other.desktop;\n"
                          "text/plain=a.desktop;\n"
                          "[Added Associations]\n"
                          "application/x-zentavo-script=other.desktop;\n"
                          "[Removed Associations]\n"
                          "application/x-zentavo-script=zentavo.desktop;\n";
  // Removal drops the type's lines from [Default Applications], [Added Associations] and [Removed
  // Associations] alike, leaving empty section headers in place.
  EXPECT_EQ(RemoveMimeTypeChoices(user, type),
            QByteArray("[Default Applications]\ntext/plain=a.desktop;\n"
                       "[Added Associations]\n[Removed Associations]\n"));
  // When nothing matches, the input comes back byte for byte, without a final newline added.
  EXPECT_EQ(RemoveMimeTypeChoices("[X]\nk=v", type), QByteArray("[X]\nk=v")) << "untouched";
}

// Every file below _root with its content.
std::map<QString, QByteArray> Tree(const QString& _root) {
  // Keys are paths relative to _root, and hidden files are included, so two trees compare equal
  // only when every file and its content match.
  std::map<QString, QByteArray> tree;
  QDirIterator it(_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    tree[path.mid(_root.size())] = TestEnv::ReadFile(path);
  }
  return tree;
}

struct TToolResult {
  int ExitCode = -1;
  QString Output;
};

// Output merges standard output and standard error. When the tool does not finish within the
// scaled 30 s, the result is the default: ExitCode -1 and empty output.
TToolResult
RunTool(const QString& _program, const QStringList& _arguments,
        const QProcessEnvironment& _environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(_environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(_program, _arguments);
  if (!process.waitForFinished(TestEnv::ScaledMs(30000)))
    return {};
  return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

class FileAssociationTest : public ::testing::Test {
protected:
  // Both program files are one-line shell scripts, enough for TryExec and for
  // desktop-file-validate to find an executable.
  void SetUp() override {
    const QString root = TestEnv::MakeTempDir(QStringLiteral("fileasso"));
    // A program folder whose name needs every kind of quoting in an Exec line.
    const QString programs = root + QStringLiteral("/my \"progs\" $HOME 100%");
    WriteExecutable(programs + QStringLiteral("/zentavo"), "#!/bin/sh\n");
    WriteExecutable(programs + QStringLiteral("/zentavo-editor"), "#!/bin/sh\n");
    FPlaces.DataDir = root + QStringLiteral("/data");
    FPlaces.LauncherPath = programs + QStringLiteral("/zentavo");
    FPlaces.EditorPath = programs + QStringLiteral("/zentavo-editor");
    // The user's mimeapps.list lives in a separate config folder, apart from the data folder.
    FConfig = root + QStringLiteral("/config");
    FPlaces.UserMimeAppsList = FConfig + QStringLiteral("/mimeapps.list");
    FRoot = root;
  }

  QString Applications() const { return FPlaces.DataDir + QStringLiteral("/applications"); }
  // Both the user and system XDG data and config folders point at the temporary folders, so gio
  // sees only the entries written here.
  QProcessEnvironment DesktopEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), FPlaces.DataDir);
    env.insert(QStringLiteral("XDG_DATA_DIRS"), FPlaces.DataDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FConfig);
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), FConfig);
    // GIO_USE_VFS=local and no session bus address keep gio away from any running desktop session.
    env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
  }

  TFileAssociationPlaces FPlaces;
  QString FConfig;
  QString FRoot;
};

TEST_F(FileAssociationTest, RegistersTypeEntriesAndDefaultForTheDesktop) {
  // A system-level list in the applications folder, which registration merges into.
  TestEnv::WriteFile(Applications() + QStringLiteral("/mimeapps.list"),
                     "[Default Applications]\nimage/png=viewer.desktop;\n");
  // A user-level list that already chooses another program for the type and also has a line for
  // another type.
  TestEnv::WriteFile(FPlaces.UserMimeAppsList,
                     "[Default Applications]\napplication/x-zentavo-script=other.desktop;\n"
                     "text/plain=ed.desktop;\n");
  QStringList errors;
  ASSERT_TRUE(RegisterFileAssociation(FPlaces, errors)) << errors.join('\n').toStdString();

  // Exec quoting: the argument in double quotes with '"' and '$' escaped, then every backslash
  // doubled for the string value, and '%' doubled as no field code; env in front so that GIO,
  // which looks for the program before undoubling '%', finds one.
  const QString programs = QFileInfo(FPlaces.LauncherPath).absolutePath();
  // Each '"' and '$' becomes two backslashes and the character, and '%' is doubled, as the comment
  // above describes; TryExec keeps the plain path.
  const QString execFolder = QString(programs)
                                 .replace(QStringLiteral("\""), QStringLiteral("\\\\\""))
                                 .replace(QStringLiteral("$"), QStringLiteral("\\\\$"))
                                 .replace(QStringLiteral("%"), QStringLiteral("%%"));
  EXPECT_EQ(TestEnv::ReadFile(Applications() + QStringLiteral("/zentavo-console.desktop")),
            (QStringLiteral("[Desktop Entry]\n"
                            "Type=Application\n"
                            "Version=1.0\n"
                            "Name=Run Zentavo script in console\n"
                            "Exec=/usr/bin/env \"") +
             execFolder +
             QStringLiteral("/zentavo\" %f RunConsole=Yes\n"
                            "TryExec=") +
             FPlaces.LauncherPath +
             QStringLiteral("\n"
                            "Icon=application-x-zentavo-script\n"
                            "MimeType=application/x-zentavo-script;\n"
                            "NoDisplay=true\n"
                            "Terminal=false\n"))
                .toUtf8());
  EXPECT_EQ(
      TestEnv::ReadFile(FPlaces.DataDir + QStringLiteral("/mime/packages/zentavo.xml")),
      QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                 "  <mime-type type=\"application/x-zentavo-script\">\n"
                 "    <comment>Zentavo script</comment>\n"
                 "    <icon name=\"application-x-zentavo-script\"/>\n"
                 "    <glob pattern=\"*.zent\"/>\n"
                 "  </mime-type>\n"
                 "</mime-info>\n"));
  EXPECT_TRUE(
      TestEnv::ReadFile(FPlaces.DataDir + QStringLiteral("/icons/hicolor/scalable/mimetypes/"
                                                         "application-x-zentavo-script.svg"))
          .contains("<svg"));
  // The applications list gains the run entry as default, and its image/png line stays.
  EXPECT_EQ(TestEnv::ReadFile(Applications() + QStringLiteral("/mimeapps.list")),
            QByteArray("[Default Applications]\nimage/png=viewer.desktop;\n"
                       "application/x-zentavo-script=zentavo.desktop;\n"));
  EXPECT_EQ(TestEnv::ReadFile(FPlaces.UserMimeAppsList),
            QByteArray("[Default Applications]\ntext/plain=ed.desktop;\n"))
      << "the user's own choice went, their other lines stayed";

  // desktop-file-validate must accept each of the three entries; it exits 0 when a file passes.
  for (const char* entry :
       {"zentavo.desktop", "zentavo-console.desktop", "zentavo-editor.desktop"}) {
    const TToolResult valid = RunTool(QStringLiteral("desktop-file-validate"),
                                      {Applications() + QLatin1Char('/') + QLatin1String(entry)});
    EXPECT_EQ(valid.ExitCode, 0) << entry << ": " << valid.Output.toStdString();
  }

  // The desktop now types "*.zent" in any letter case and opens it with the run entry.
  const QString file = FRoot + QStringLiteral("/x.ZENT");
  TestEnv::WriteFile(file, "[Zentavo]\n");
  const TToolResult info = RunTool(QStringLiteral("gio"),
                                   {QStringLiteral("info"), QStringLiteral("-a"),
                                    QStringLiteral("standard::content-type"), file},
                                   DesktopEnvironment());
  EXPECT_TRUE(info.Output.contains(QStringLiteral("content-type: application/x-zentavo-script")))
      << info.Output.toStdString();
  const TToolResult mime =
      RunTool(QStringLiteral("gio"), {QStringLiteral("mime"), QLatin1String(ScriptMimeType)},
              DesktopEnvironment());
  // gio mime prints the default application after ": ", so this line shows the run entry as the
  // default; the other two must be listed as well.
  EXPECT_TRUE(mime.Output.contains(QStringLiteral(": zentavo.desktop\n")))
      << mime.Output.toStdString();
  EXPECT_TRUE(mime.Output.contains(QStringLiteral("zentavo-console.desktop")));
  EXPECT_TRUE(mime.Output.contains(QStringLiteral("zentavo-editor.desktop")));

  // A second registration must leave every file under the data folder byte for byte the same.
  const std::map<QString, QByteArray> first = Tree(FPlaces.DataDir);
  ASSERT_TRUE(RegisterFileAssociation(FPlaces, errors));
  EXPECT_EQ(Tree(FPlaces.DataDir), first) << "a second registration changes nothing";
}

TEST_F(FileAssociationTest, FailedStepReportsEveryFailureAndKeepsTheUsersChoice) {
  const QByteArray userChoice = "[Default Applications]\napplication/x-zentavo-script=o.desktop;\n";
  TestEnv::WriteFile(FPlaces.UserMimeAppsList, userChoice);
  // A tool folder that does not exist makes the steps that need tools fail.
  FPlaces.ToolDir = FRoot + QStringLiteral("/no-tools");
  QStringList errors;
  EXPECT_FALSE(RegisterFileAssociation(FPlaces, errors));
  // Both failures are reported, not only the first one.
  EXPECT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
  EXPECT_TRUE(QFile::exists(Applications() + QStringLiteral("/zentavo.desktop")))
      << "the other steps were still done";
  // The user's own choice stays when registration as a whole fails.
  EXPECT_EQ(TestEnv::ReadFile(FPlaces.UserMimeAppsList), userChoice);

  // Through the main routine: 3, also when the switch is written in small letters.
  TLauncherContext context;
  context.Places = FPlaces;
  EXPECT_EQ(LauncherMain({"zentavo", "/fileasso"}, context), 3);
  context.Places.ToolDir = QStringLiteral("/usr/bin");
  EXPECT_EQ(LauncherMain({"zentavo", "/FILEASSO"}, context), 0);
  EXPECT_NE(TestEnv::ReadFile(FPlaces.UserMimeAppsList), userChoice);
}

TEST_F(FileAssociationTest, UsersChoiceIsRemovedWithTheUsersRights) {
  // Only the superuser can switch to another user, so the test is skipped otherwise.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs the superuser to change to another user";
  constexpr uid_t nobody = 65534;
  // The config folder may not exist yet, and the permission loop needs it.
  QDir().mkpath(FConfig);
  // The user must reach the file: every folder on the way opened for passing, the last for writing.
  for (QString folder = FConfig; folder.startsWith(TestEnv::Root());
       folder = QFileInfo(folder).absolutePath())
    ::chmod(QFile::encodeName(folder).constData(), folder == FConfig ? 0777 : 0711);
  // The file is made writable by everyone, so the process that dropped to the user can rewrite it.
  TestEnv::WriteFile(FPlaces.UserMimeAppsList,
                     "[Default Applications]\napplication/x-zentavo-script=o.desktop;\n");
  ::chmod(QFile::encodeName(FPlaces.UserMimeAppsList).constData(), 0666);
  // DropToUser and UserId make registration edit the user's list as that user.
  FPlaces.DropToUser = true;
  FPlaces.UserId = nobody;
  QStringList errors;
  ASSERT_TRUE(RegisterFileAssociation(FPlaces, errors)) << errors.join('\n').toStdString();
  // Only the empty section header is left.
  EXPECT_EQ(TestEnv::ReadFile(FPlaces.UserMimeAppsList), QByteArray("[Default Applications]\n"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(FPlaces.UserMimeAppsList).constData(), &st), 0);
  // The owner is the user, not root, showing that the file was rewritten after switching to that
  // user.
  EXPECT_EQ(st.st_uid, nobody) << "rewritten by a process that had dropped to the user";
}

} // namespace
