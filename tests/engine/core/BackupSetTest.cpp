// The script object's run control: error figures and states, the run counter, the log file
// name and its fallback, the end actions (through a recorder, never the real commands), and a
// run that ends before its worker starts.
#include "engine/core/BackupSet.h"

#include "engine/core/TaskList.h"
#include "engine/core/TaskRunner.h"
#include "foundation/LangString.h"
#include "foundation/LogBuffer.h"
#include "foundation/LogDispatcher.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "platform/FileOps.h"
#include "platform/KestUtilsRegistry.h"
#include "platform/PowerActions.h"
#include "platform/Registry.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/core/ScriptFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Makes a work function that logs the given numbers of error and warning events and then reports
// success. The run's figures therefore come from the log events alone, not from the task's result.
TTestTask::TWork Logging(int _errors, int _warnings) {
  return [_errors, _warnings](TTestTask& _task) {
    for (int i = 0; i < _errors; ++i)
      _task.LogEvent(ltError, lpNormal, QStringLiteral("problem"), liTaskOutput);
    for (int i = 0; i < _warnings; ++i)
      _task.LogEvent(ltWarning, lpNormal, QStringLiteral("doubt"), liTaskOutput);
    return resSuccess;
  };
}

// Points the end actions at the test helper, which writes its arguments to a file.
class TPowerRecorder {
public:
  // Each recorder gets a fresh temp folder for its argument file. It also keeps the variable's
  // previous value, so the destructor can put it back. The helper path and file are quoted so that
  // paths with spaces stay single arguments.
  TPowerRecorder()
      : FFile(TestEnv::MakeTempDir(QStringLiteral("power")) + QStringLiteral("/argv")),
        FPrevious(qgetenv("ZENTAVO_POWER_COMMAND")) {
    SetCommand(
        QStringLiteral("\"%1/zt-test-helper\" argv \"%2\"").arg(TestEnv::HelperDir(), FFile));
  }
  // Restores the command so that later tests see the environment they started with.
  ~TPowerRecorder() { qputenv("ZENTAVO_POWER_COMMAND", FPrevious); }
  TPowerRecorder(const TPowerRecorder&) = delete;
  TPowerRecorder& operator=(const TPowerRecorder&) = delete;

  // Static, so a test can point the command elsewhere after building a recorder while its
  // destructor still restores the old value.
  static void SetCommand(const QString& _command) {
    qputenv("ZENTAVO_POWER_COMMAND", _command.toLocal8Bit());
  }
  // The arguments after the helper's own "argv <file>"; nullopt when nothing was recorded.
  std::optional<QStringList> Recorded() const {
    if (!QFile::exists(FFile))
      return std::nullopt;
    // The helper ends each argument with a NUL, so splitting leaves an empty last item, which the
    // next line drops.
    QStringList arguments = QString::fromLocal8Bit(TestEnv::ReadFile(FFile)).split(QChar(0));
    arguments.removeLast(); // every argument ends with a NUL
    // Drops the first three entries, which the command itself supplies: the helper, "argv" and the
    // file. For example, a recorded "helper argv file reboot" yields {"reboot"}.
    return arguments.mid(3);
  }
  void Forget() const { QFile::remove(FFile); }

private:
  QString FFile;
  QByteArray FPrevious;
};

class BackupSetTest : public TScriptFixture {
protected:
  // Saves the script as <new folder>/<_name>.zent, so it has a file name of its own.
  QString SaveAs(const QString& _name) {
    // Each call makes a new temp folder, so script files never clash between tests or between
    // calls.
    QString fileName =
        TestEnv::MakeTempDir(QStringLiteral("script")) + u'/' + _name + QStringLiteral(".zent");
    FSet->SaveFileAs(fileName);
    return fileName;
  }

  // Ids are time stamps: a script made in the same second by an earlier test shares the key.
  void ClearRunCounter() { RegDeleteKeyTree(HKEY_CURRENT_USER, ScriptsRegistryKey + FSet->ID()); }

  // Used to prove that a line appears exactly once, or not at all, in the run's log.
  int CountLinesStartingWith(const QString& _start) const {
    int count = 0;
    for (const QString& line : Lines())
      count += line.startsWith(_start) ? 1 : 0;
    return count;
  }
  // The part of a language text before its first specifier.
  static QString Lead(uint32_t _id) { return LoadString(_id).section(u'%', 0, 0); }
};

// ---------------------------------------------------------------------------------------------

struct TCountCase {
  int Errors;
  int Warnings;
  int ErrorLevel;
  const char* CountText;
  const char* Total; // the summary's second line; empty: none
};

// Each parameter is one combination of logged errors and warnings, with the figures the run must
// report for it.
class ErrorFigureTest : public BackupSetTest, public ::testing::WithParamInterface<TCountCase> {};

// For each case this checks the error level, the count text, the state text and the single finish
// line. It also checks the "Total" line, which appears only when something was logged.
TEST_P(ErrorFigureTest, LevelTextsAndSummary) {
  const TCountCase& c = GetParam();
  AddTask(QStringLiteral("a"), Logging(c.Errors, c.Warnings));
  FSet->Execute(true, nullptr);
  // From the cases: level 0 when clean, 1 for warnings only, and 2 as soon as there is any error,
  // even alongside warnings.
  EXPECT_EQ(FSet->ErrorLevel(), c.ErrorLevel);
  EXPECT_EQ(FSet->ErrorAndWarningCountAsText(), QString::fromLatin1(c.CountText));
  EXPECT_EQ(FSet->State(), bstFinished);
  // For a clean run the count text is empty, so the state text is "Finished " with its trailing
  // space.
  EXPECT_EQ(FSet->StateAsText(), QStringLiteral("Finished ") + QString::fromLatin1(c.CountText));
  EXPECT_EQ(CountLinesStartingWith(Lead(S_SCRIPT_FINISHED_TIME)), 1);
  const QString total = QString::fromLatin1(c.Total);
  EXPECT_EQ(CountLinesStartingWith(QStringLiteral("Total ")), total.isEmpty() ? 0 : 1);
  if (!total.isEmpty()) {
    EXPECT_TRUE(Lines().contains(total));
  }
}

// Singular forms are used for a count of one, and "0 warnings" stays plural. For example, 2 errors
// and 3 warnings give level 2 and "(2 errors, 3 warnings)".
INSTANTIATE_TEST_SUITE_P(
    Counts, ErrorFigureTest,
    ::testing::Values(TCountCase{0, 0, 0, "", ""},
                      TCountCase{1, 0, 2, "(1 error)", "Total 1 error and 0 warnings"},
                      TCountCase{0, 1, 1, "(1 warning)", "Total 0 errors and 1 warning"},
                      TCountCase{2, 3, 2, "(2 errors, 3 warnings)",
                                 "Total 2 errors and 3 warnings"}));

// ---------------------------------------------------------------------------------------------

TEST_F(BackupSetTest, RunCounterFollowsStoredValueAndCeiling) {
  struct TCase {
    std::optional<int32_t> Stored;
    int32_t Ceiling;
    int32_t Expected;
  };
  // Stored value, ceiling and resulting count: nothing stored gives 1; 5 with ceiling 5 starts
  // again at 1; 5 without a ceiling (0) gives 6. The int32 maximum gives 1 rather than
  // overflowing, -3 gives 1, 4 with ceiling 10 gives 5, and 0 gives 1.
  const TCase cases[] = {{std::nullopt, 0, 1}, {5, 5, 1},  {5, 0, 6}, {2147483647, 0, 1},
                         {-3, 0, 1},           {4, 10, 5}, {0, 0, 1}};
  AddTask(QStringLiteral("a"));
  // The counter is kept only for a saved script, as the untitled test shows, so the script is
  // saved first.
  SaveAs(QStringLiteral("Counter"));
  const QString key = ScriptsRegistryKey + FSet->ID();
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "stored " << c.Stored.value_or(-999) << " ceiling " << c.Ceiling);
    // Removes the value before each case so the previous case's count does not carry over.
    RegRemoveValue(HKEY_CURRENT_USER, key, QStringLiteral("RunCount"));
    if (c.Stored) {
      ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, key, QStringLiteral("RunCount"), *c.Stored));
    }
    FSet->UserOptions().SetRunCountCeiling(c.Ceiling);
    FSet->Execute(true, nullptr);
    EXPECT_EQ(FSet->RunCount(), c.Expected);
    // The new count must both be returned and be written back to the registry.
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, key, QStringLiteral("RunCount"), -1), c.Expected);
  }
}

// An untitled script counts every run as 1 and writes nothing, even after two runs.
TEST_F(BackupSetTest, UntitledScriptCountsOneAndStoresNothing) {
  AddTask(QStringLiteral("a"));
  // Clears the key first, since an earlier script made in the same second would share it.
  ClearRunCounter();
  FSet->Execute(true, nullptr);
  FSet->Execute(true, nullptr);
  EXPECT_EQ(FSet->RunCount(), 1);
  EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, ScriptsRegistryKey + FSet->ID(),
                           QStringLiteral("RunCount"), -1),
            -1);
}

TEST_F(BackupSetTest, ScriptWithoutAValidIdCountsItsRunsUnderOneKey) {
  const QString fileName = SaveAs(QStringLiteral("Foreign"));
  {
    TMemIniFile ini(fileName);
    // Replaces the stored id with text that is not a valid id.
    ini.WriteString(QStringLiteral("Zentavo"), QStringLiteral("ScriptID"),
                    QStringLiteral("..\\..\\Editor"));
    ini.UpdateFile();
  }
  // Counts the subkeys under the scripts key, or 0 when the key cannot be opened.
  const auto keyCount = [] {
    TRegistry registry;
    return registry.OpenKeyReadOnly(ScriptsRegistryKey) ? registry.GetKeyNames().size() : 0;
  };
  const qsizetype keysBefore = keyCount();
  // Every open gives such a script a new id; its runs still count on, under a key of its path.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // The file was saved before any task was added, so it holds none, and a task is added after
    // each open.
    FSet->OpenFile(fileName, false);
    AddTask(QStringLiteral("a"));
    FSet->Execute(true, nullptr);
    // The count still rises, 1 then 2, although each open gives the script a different id.
    EXPECT_EQ(FSet->RunCount(), run);
    EXPECT_TRUE(IsValidScriptID(FSet->ID()));
    // Nothing is stored under the fresh id itself.
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, ScriptsRegistryKey + FSet->ID(),
                             QStringLiteral("RunCount"), -1),
              -1);
    EXPECT_EQ(CountLinesStartingWith(LoadString(S_SCRIPT_ID_NOT_VALID)), 1);
    // The invalid-id notice is the run's only warning.
    EXPECT_EQ(FSet->WarningCount(), 1);
  }
  EXPECT_EQ(keyCount(), keysBefore + 1) << "one key, however often the script ran";
}

// ---------------------------------------------------------------------------------------------

class LogFileTest : public BackupSetTest {
protected:
  // Every log-file test logs to a file and runs one task.
  void SetUp() override {
    BackupSetTest::SetUp();
    FSet->UserOptions().SetLogFile(true);
    AddTask(QStringLiteral("a"));
  }
  // A subfolder of the folder named by the given environment variable, ending in a slash so a file
  // name can be appended.
  static QString PrivateFolder(const char* _variable) {
    return QFile::decodeName(qgetenv(_variable)) + QStringLiteral("/zentavo/");
  }
  // Checks the log's full name and that something was written to it. lstat does not follow links,
  // so the folder must be a real directory, with mode exactly 0700 (owner only).
  void ExpectPrivateLog(const QString& _folder, const QString& _name) {
    EXPECT_EQ(FSet->LogFileName(), _folder + _name);
    EXPECT_TRUE(QFileInfo(_folder + _name).size() > 0);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(_folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
};

// With the default name, the log lies beside the saved script and is named after it, e.g.
// Beside.zent logs to Beside.log in the same folder.
TEST_F(LogFileTest, DefaultNameLiesBesideTheScript) {
  const QString fileName = SaveAs(QStringLiteral("Beside"));
  FSet->Execute(true, nullptr);
  const QString expected = QFileInfo(fileName).absolutePath() + QStringLiteral("/Beside.log");
  EXPECT_EQ(FSet->LogFileName(), expected);
  EXPECT_TRUE(FSet->LoggingEnabled());
  EXPECT_TRUE(Lines().contains(LangStringFmt(S_LOGGING_TO_FILE, expected)));
  const QString content = QString::fromUtf8(TestEnv::ReadFile(expected));
  EXPECT_TRUE(content.contains(QLatin1String("ran a")));
  EXPECT_TRUE(content.contains(Lead(S_SCRIPT_FINISHED_TIME)));
}

// A name with an unknown variable falls back to the default name beside the script and adds
// exactly one warning.
TEST_F(LogFileTest, UnexpandableNameFallsBackWithOneWarning) {
  const QString fileName = SaveAs(QStringLiteral("Fallback"));
  FSet->UserOptions().SetLogFileName(QStringLiteral("<NoSuchVariable>.log"));
  FSet->Execute(true, nullptr);
  EXPECT_EQ(FSet->LogFileName(),
            QFileInfo(fileName).absolutePath() + QStringLiteral("/Fallback.log"));
  EXPECT_EQ(FSet->WarningCount(), 1);
  EXPECT_EQ(CountLinesStartingWith(Lead(S_LOG_FILE_NAME_FAILED)), 1);
  EXPECT_TRUE(QFile::exists(FSet->LogFileName()));
}

// Opening in the script's folder fails with EACCES, so the log goes to the private runtime folder
// and nothing is written beside the script.
TEST_F(LogFileTest, UnwritableFolderFallsBackToThePrivateFolder) {
  const QString fileName = SaveAs(QStringLiteral("ReadOnlyPlace"));
  const QString folder = QFileInfo(fileName).absolutePath();
  {
    // The injected failure lasts only while `denied` exists, so it covers this run and nothing
    // after it.
    auto denied = FileOps::InjectFailure(
        {FileOps::TOp::Open, QFile::encodeName(folder).toStdString(), 1, EACCES, 0});
    FSet->Execute(true, nullptr);
  }
  ExpectPrivateLog(PrivateFolder("XDG_RUNTIME_DIR"), QStringLiteral("ReadOnlyPlace.log"));
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/ReadOnlyPlace.log")));
  // The runtime folder is emptied at logout: the run says where its log went.
  EXPECT_TRUE(
      Lines().contains(LangStringFmt(S_LOG_FOLDER_FALLBACK, folder + u'/', FSet->LogFileName())));
  // The fallback notice is counted as the run's one warning.
  EXPECT_EQ(FSet->WarningCount(), 1);
}

// An untitled script has no folder of its own. Its log goes to the private runtime folder, never
// under TMPDIR.
TEST_F(LogFileTest, UntitledScriptLogsToThePrivateFolderNeverToTmp) {
  FSet->Execute(true, nullptr);
  ExpectPrivateLog(PrivateFolder("XDG_RUNTIME_DIR"), QStringLiteral("Untitled.log"));
  EXPECT_FALSE(FSet->LogFileName().startsWith(QFile::decodeName(qgetenv("TMPDIR"))));
}

// When the private runtime folder is replaced by a link to another folder, the run must not follow
// the link. It falls back to the cache folder and leaves the link's target empty.
TEST_F(LogFileTest, PlantedLinkInPlaceOfThePrivateFolderIsRefused) {
  const QString runtimeFolder = PrivateFolder("XDG_RUNTIME_DIR");
  const QString elsewhere = TestEnv::MakeTempDir(QStringLiteral("elsewhere"));
  QDir(runtimeFolder).removeRecursively();
  // chopped(1) drops the trailing slash, so the link takes the folder's own path.
  ASSERT_TRUE(QFile::link(elsewhere, runtimeFolder.chopped(1)));
  FSet->Execute(true, nullptr);
  // Removes the link right after the run so that it cannot affect the checks or later tests.
  QFile::remove(runtimeFolder.chopped(1));
  ExpectPrivateLog(PrivateFolder("XDG_CACHE_HOME"), QStringLiteral("Untitled.log"));
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// ---------------------------------------------------------------------------------------------

struct TEndCase {
  const char* Name;
  TBackupFinishedAction Action;
  bool Console;
  int Warnings;
  const char* Recorded; // the action word; empty: nothing recorded
  TBackupState State;
};

// Each case has its own recorder, so the command is set and restored around every case.
class EndActionTest : public BackupSetTest, public ::testing::WithParamInterface<TEndCase> {
protected:
  TPowerRecorder FRecorder;
};

TEST_P(EndActionTest, CarriedOutOnce) {
  const TEndCase& c = GetParam();
  // Whether the fake front end reports a console, which changes how an exit action ends the run.
  FFrontEnd.Console = c.Console;
  AddTask(QStringLiteral("a"), Logging(0, c.Warnings));
  FSet->UserOptions().SetBackupFinishedAction(c.Action);
  FSet->Execute(true, nullptr);
  EXPECT_EQ(FSet->State(), c.State);
  const QString word = QString::fromLatin1(c.Recorded);
  const int invoking = CountLinesStartingWith(Lead(S_INVOKING_END_ACTION));
  if (word.isEmpty()) {
    EXPECT_FALSE(FRecorder.Recorded());
    EXPECT_EQ(invoking, 0);
  } else {
    EXPECT_EQ(FRecorder.Recorded(), QStringList{word});
    EXPECT_EQ(invoking, 1);
    // A recorded action comes with no errors in the run.
    EXPECT_EQ(FSet->ErrorCount(), 0);
  }
}

// Exit ends in bstExitProgram, except in a console, where the run stays Finished. ExitIfNoErrors
// with one warning also stays Finished. The power actions record the words poweroff, reboot,
// suspend, hibernate and logoff, and stand-by is recorded in a console too.
INSTANTIATE_TEST_SUITE_P(
    Actions, EndActionTest,
    ::testing::Values(
        TEndCase{"None", faNone, false, 0, "", bstFinished},
        TEndCase{"Exit", faExit, false, 0, "", bstExitProgram},
        TEndCase{"ExitInConsole", faExit, true, 0, "", bstFinished},
        TEndCase{"ExitIfNoErrorsClean", faExitIfNoErrors, false, 0, "", bstExitProgram},
        TEndCase{"ExitIfNoErrorsWarning", faExitIfNoErrors, false, 1, "", bstFinished},
        TEndCase{"ShutDown", faShutDown, false, 0, "poweroff", bstFinished},
        TEndCase{"Restart", faRestart, false, 0, "reboot", bstFinished},
        TEndCase{"StandBy", faStandBy, true, 0, "suspend", bstFinished},
        TEndCase{"Hibernate", faHibernate, false, 0, "hibernate", bstFinished},
        TEndCase{"LogOff", faLogOff, false, 0, "logoff", bstFinished}),
    [](const ::testing::TestParamInfo<TEndCase>& _info) { return _info.param.Name; });

// A user stop suppresses the end action, here a shutdown, but the run still writes exactly one
// summary.
TEST_F(BackupSetTest, NoEndActionAfterAUserStop) {
  TPowerRecorder recorder;
  std::atomic<bool> waiting{false};
  AddTask(QStringLiteral("a"), [&](TTestTask& _task) {
    _task.EnableUiButtons(false, true);
    // Set before the polling loop, so the control thread cannot stop the run before the task is
    // waiting for it.
    waiting = true;
    while (_task.CheckPauseOrTerminate(20) != twrTerminated) {
    }
    return resTerminatedByUser;
  });
  FSet->UserOptions().SetBackupFinishedAction(faShutDown);
  // Waits for both the task's flag and CanTerminate, then stops the run from a second thread while
  // Execute blocks this one.
  std::thread control([&] {
    while (!waiting || !FSet->CanTerminate())
      std::this_thread::sleep_for(2ms);
    FSet->TerminateBackup();
  });
  FSet->Execute(true, nullptr);
  control.join();
  EXPECT_EQ(FSet->State(), bstTerminated);
  EXPECT_TRUE(FSet->TerminatedByUser());
  EXPECT_FALSE(recorder.Recorded());
  EXPECT_EQ(CountLinesStartingWith(Lead(S_SCRIPT_FINISHED_TIME)), 1);
}

// When the command does not exist, the failure is one error line. It raises the level to 2 but
// leaves the state Finished.
TEST_F(BackupSetTest, FailingEndActionIsAnErrorLine) {
  TPowerRecorder recorder;
  TPowerRecorder::SetCommand(TestEnv::MakeTempDir(QStringLiteral("none")) +
                             QStringLiteral("/no-such-command"));
  AddTask(QStringLiteral("a"));
  FSet->UserOptions().SetBackupFinishedAction(faHibernate);
  FSet->Execute(true, nullptr);
  EXPECT_EQ(CountLinesStartingWith(Lead(S_END_ACTION_FAILED)), 1);
  EXPECT_EQ(FSet->ErrorLevel(), 2);
  EXPECT_EQ(FSet->State(), bstFinished);
}

TEST(PowerActionsTest, SystemCommandsWithoutAReplacement) {
  const QByteArray previous = qgetenv("ZENTAVO_POWER_COMMAND");
  qunsetenv("ZENTAVO_POWER_COMMAND");
  // A known session id, so the log-off command can be checked with it as its last argument.
  qputenv("XDG_SESSION_ID", "c7");
  EXPECT_EQ(PowerActionCommand(TPowerAction::PowerOff),
            (QStringList{QStringLiteral("systemctl"), QStringLiteral("poweroff")}));
  EXPECT_EQ(PowerActionCommand(TPowerAction::Hibernate),
            (QStringList{QStringLiteral("systemctl"), QStringLiteral("hibernate")}));
  EXPECT_EQ(PowerActionCommand(TPowerAction::LogOff),
            (QStringList{QStringLiteral("loginctl"), QStringLiteral("terminate-session"),
                         QStringLiteral("c7")}));
  qunsetenv("XDG_SESSION_ID");
  qputenv("ZENTAVO_POWER_COMMAND", previous);
}

// ---------------------------------------------------------------------------------------------

TEST_F(BackupSetTest, ParseErrorEndsTheRunBeforeAnyTaskYetRunsTheEndAction) {
  TPowerRecorder recorder;
  AddTask(QStringLiteral("a"));
  FSet->UserOptions().SetBackupFinishedAction(faRestart);
  // The parse log is replayed until its first error, which is included. Later entries and every
  // task are skipped.
  FSet->CmdLineParamParseLog() = {{parOK, QStringLiteral("Added WAIT")},
                                  {parError, QStringLiteral("Unknown parameter \"x\"")},
                                  {parOK, QStringLiteral("after the error")}};
  FSet->Execute(true, nullptr);
  const QStringList lines = Lines();
  EXPECT_TRUE(lines.contains(QStringLiteral("Added WAIT")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Unknown parameter \"x\"")));
  EXPECT_FALSE(lines.contains(QStringLiteral("after the error")));
  EXPECT_FALSE(lines.contains(QStringLiteral("ran a")));
  // No "started by" line, since the run ends before any task is started.
  EXPECT_EQ(CountLinesStartingWith(Lead(S_SCRIPT_STARTED_BY)), 0);
  EXPECT_EQ(FSet->ErrorCount(), 1);
  EXPECT_EQ(FSet->State(), bstFinished);
  // The parse log is emptied by the run, so a later run does not replay it.
  EXPECT_TRUE(FSet->CmdLineParamParseLog().empty());
  // The end action still runs after a parse error: the restart is recorded as "reboot".
  EXPECT_EQ(recorder.Recorded(), QStringList{QStringLiteral("reboot")});
}

// The frame of a run's log: header, start line, the task's lines one level in, the summary.
TEST_F(BackupSetTest, RunLogFrameHasItsTypesPrioritiesAndIndents) {
  AddTask(QStringLiteral("a"), Logging(0, 1));
  FSet->Execute(true, nullptr);
  struct TExpected {
    const char* Lead; // the line starts with it
    TLogEventType Type;
    TLogEventPriority Priority;
    TLogEventInvoker Invoker;
    int Indent;
    bool OwnTaskID;
  };
  // Each row gives the line's start, type, priority, invoker, indent, and whether it carries a
  // task id (-1 means none). The first row's empty start matches any text.
  const TExpected expected[] = {
      {"", ltInfo, lpLow, liTaskOutput, 0, false}, // program title and system
      {"Script 'Untitled.zent' started by ", ltInfo, lpHigh, liProgramFlow, 0, false},
      {"Started task «Test a»", ltInfo, lpNormal, liProgramFlow, 1, true},
      {"ran a", ltInfo, lpNormal, liTaskOutput, 2, true},
      {"doubt", ltWarning, lpNormal, liTaskOutput, 2, true},
      {"Finished task «Test a» (running time ", ltInfo, lpNormal, liProgramFlow, 1, true},
      {"Script finished (running time ", ltInfo, lpHigh, liProgramFlow, 0, false},
      {"Total 0 errors and 1 warning", ltInfo, lpHigh, liProgramFlow, 0, false},
  };
  // The count is asserted first so that the index loop lines up with the rows. On failure every
  // line is printed.
  ASSERT_EQ(FBuffer.Count(), static_cast<int>(std::size(expected)))
      << Lines().join(u'\n').toStdString();
  for (int i = 0; i < FBuffer.Count(); ++i) {
    const auto event = FBuffer.GetEvent(i);
    const TExpected& e = expected[i];
    SCOPED_TRACE(event->Text().toStdString());
    EXPECT_TRUE(event->Text().startsWith(QString::fromUtf8(e.Lead)));
    EXPECT_EQ(event->EventType(), e.Type);
    EXPECT_EQ(event->Priority(), e.Priority);
    EXPECT_EQ(event->Invoker(), e.Invoker);
    EXPECT_EQ(event->Indent(), e.Indent);
    EXPECT_EQ(event->TaskID() != -1, e.OwnTaskID);
  }
}

// An option change made through UserOptions marks the script modified and notifies once.
// LoadDefaults(true) then clears the flag.
TEST_F(BackupSetTest, OptionChangeMarksTheScriptModified) {
  int notified = 0;
  FSet->SetOnOptionModified([&](TBackupSet&) { ++notified; });
  FSet->SetModified(false);
  FSet->UserOptions().SetRunCountCeiling(7);
  EXPECT_TRUE(FSet->Modified());
  EXPECT_EQ(notified, 1);
  FSet->LoadDefaults(true);
  EXPECT_FALSE(FSet->Modified());
  // Removes the handler because it captures the local `notified` by reference, which ends with
  // this test.
  FSet->SetOnOptionModified({});
}

} // namespace
