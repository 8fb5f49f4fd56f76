// The import of predecessor script files, with a stand-in copy task whose options carry the
// names of the copy task's options in script files.
#include "engine/core/BackupSetImport.h"

#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/ProcessTask.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The options the import sets, by their names in script files, on top of the shared copy options.
class TImportDestOptions final : public TBasicCopyTaskOptions {
public:
  // The base gets the given parent and a null second argument; both options are stored under the
  // same string in both name slots, so a key read from the file and the option share one spelling.
  explicit TImportDestOptions(TBasicCopyTaskOptions* _parent)
      : TBasicCopyTaskOptions(_parent, nullptr) {
    // Defaults to bdtDirectory; HandWrittenFile reads bdtMirror for its second item, so a value
    // from the file replaces this default.
    Action = FOptionStore->CreateIntegerOption(bdtDirectory, QStringLiteral("Action"),
                                               QStringLiteral("Action"), 0);
    DestDir = FOptionStore->CreateStringOption(QString(), QStringLiteral("DestDir"),
                                               QStringLiteral("DestDir"), 0);
  }
  using TBasicCopyTaskOptions::ExcludeDirsMask;
  using TBasicCopyTaskOptions::VersionCount;
  using TBasicCopyTaskOptions::VersionDirVar;
  TIntegerOption* Action;
  TStringOption* DestDir;
};

// Each source's options take the copy task's TImportDestOptions as parent (see TImportSource and
// NewSource).
class TImportSourceOptions final : public TBasicCopyTaskOptions {
public:
  explicit TImportSourceOptions(TBasicCopyTaskOptions* _parent)
      : TBasicCopyTaskOptions(_parent, nullptr) {
    SourceDir = FOptionStore->CreateStringOption(QString(), QStringLiteral("SourceDir"),
                                                 QStringLiteral("SourceDir"), 0);
    // Defaults to true; the mirror item in HandWrittenFile expects false, so the import overwrites
    // it from the file.
    InclSubdirs = FOptionStore->CreateBooleanOption(true, QStringLiteral("InclSubdirs"),
                                                    QStringLiteral("InclSubdirs"), 0);
    InclDirsMask = FOptionStore->CreateStringOption(
        QStringLiteral("*"), QStringLiteral("InclDirsMask"), QStringLiteral("InclDirsMask"), 0);
    // Defaults to "*"; HandWrittenFile expects "*.odt;*.pdf" from the file's first item.
    InclFilesMask = FOptionStore->CreateStringOption(
        QStringLiteral("*"), QStringLiteral("InclFilesMask"), QStringLiteral("InclFilesMask"), 0);
  }
  TStringOption* SourceDir;
  TBooleanOption* InclSubdirs;
  TStringOption* InclDirsMask;
  TStringOption* InclFilesMask;
};

// A source task with no log dispatcher whose run succeeds at once; its title follows the SourceDir
// value.
class TImportSource final : public TGenericTask {
public:
  explicit TImportSource(TBasicCopyTaskOptions* _parent)
      : TGenericTask(nullptr, 0), Options(_parent) {}
  TImportSourceOptions Options;

protected:
  QString DoGetTitle() const override { return Options.SourceDir->Value(); }
  TTaskType GetTaskType() const override { return btaCopySource; }
  TTaskExecuteResult DoExecute() override { return resSuccess; }
  TGenericTaskOptions& GetUserOptions() override { return Options; }
};

// Built by the factory the fixture registers for btaCopyFiles; the import reaches its sources
// through the TTaskWithSources overrides below.
class TImportCopyTask final : public TGenericTask, public TTaskWithSources {
public:
  // Options hang off _params.ScriptOptions, which is why keys the file lacks stay inherited from
  // the script.
  explicit TImportCopyTask(const TTaskCreateParams& _params)
      : TGenericTask(_params.LogDispatcher, _params.LogTerminatedAs),
        Options(_params.ScriptOptions) {
    // Outside file loading one source is made up front; while loading none is, so every source
    // comes from a NewSource call.
    if (!_params.LoadingFile)
      NewSource(-1);
  }
  TImportDestOptions Options;
  std::vector<std::unique_ptr<TImportSource>> Sources;

  int SourcesCount() const override { return static_cast<int>(Sources.size()); }
  // Out-of-range indexes give nullptr: with one source, GetSource(-1) and GetSource(1) both do.
  TGenericTask* GetSource(int _index) const override {
    return _index >= 0 && _index < SourcesCount() ? Sources[size_t(_index)].get() : nullptr;
  }
  // Ignores the position and always appends; the vector keeps ownership and the caller gets a raw
  // pointer.
  TGenericTask* NewSource(int) override {
    Sources.push_back(std::make_unique<TImportSource>(&Options));
    return Sources.back().get();
  }
  // Both do nothing, so sources here can only be appended.
  void DeleteSource(int) override {}
  void ExchangeSources(int, int) override {}

protected:
  QString DoGetTitle() const override { return Options.DestDir->Value(); }
  TTaskType GetTaskType() const override { return btaCopyFiles; }
  TTaskExecuteResult DoExecute() override { return resSuccess; }
  TGenericTaskOptions& GetUserOptions() override { return Options; }
};

class BackupSetImportTest : public ::testing::Test {
protected:
  // The registration lives as long as the fixture, so each FSet.OpenFile in a test builds copy
  // tasks of TImportCopyTask.
  BackupSetImportTest()
      : FCopyTasks(btaCopyFiles, [](const TTaskCreateParams& _params) {
          return std::make_unique<TImportCopyTask>(_params);
        }) {}

  // A predecessor file of the given lines (UTF-8, LF).
  QString Write(const QString& _text) {
    // The file is always named old.zts inside a temporary folder with the zts prefix.
    QString path = TestEnv::MakeTempDir(QStringLiteral("zts")) + QStringLiteral("/old.zts");
    TestEnv::WriteFile(path, _text.toUtf8());
    return path;
  }
  // Only meaningful for an index whose task is a copy task, such as 1 to 3 in HandWrittenFile.
  TImportCopyTask& CopyTask(int _index) {
    return *dynamic_cast<TImportCopyTask*>(FSet.Tasks(_index));
  }

  // Declared before FSet, so the registration exists before the set is built and outlives it on
  // destruction.
  TTaskTypeRegistration FCopyTasks;
  TBackupSet FSet;
};

TEST_F(BackupSetImportTest, HandWrittenFile) {
  const QString file = TestEnv::FixturePath(QStringLiteral("scripts/predecessor.zts"));
  // The true argument admits predecessor files; RunnersRefuseAndMissingCopyTaskFails shows false
  // refusing the same kind of file.
  FSet.OpenFile(file, true);
  EXPECT_EQ(FSet.Version(), 1);
  // An imported set has no file name of its own.
  EXPECT_FALSE(FSet.UserFileNameSpecified());

  const TBackupSetOptions& options = FSet.UserOptions();
  EXPECT_FALSE(options.ConfirmStart());
  EXPECT_EQ(options.AllowedFileTimeDifference(), 4);
  EXPECT_TRUE(options.UseArchiveAttributes());
  EXPECT_FALSE(options.ClearArchiveAttributes());
  EXPECT_EQ(options.BackupFinishedAction(), faExit);
  EXPECT_TRUE(options.StartMinimized());
  EXPECT_EQ(options.LogInaccessibleSourceAs(), lasError);
  EXPECT_EQ(options.UpdateDestinationFileTimes(), SetOptionValueOf({UpdateTimeLastWrite}));
  EXPECT_TRUE(options.LogFile());
  EXPECT_EQ(options.LogFileMaxSizeAsText(), QStringLiteral("20MB"));
  EXPECT_TRUE(options.LogFileNames());

  // Start program, three items in order, end program, the error block.
  ASSERT_EQ(FSet.TaskCount(), 8);
  // Index 0 is the start program, 1 to 3 the items, 4 the end program, 5 to 7 the error block.
  const QList<TTaskType> types{btaProcess, btaCopyFiles,   btaCopyFiles, btaCopyFiles,
                               btaProcess, btaIfStatement, btaProcess,   btaEndIfStatement};
  for (int i = 0; i < FSet.TaskCount(); ++i)
    EXPECT_EQ(FSet.Tasks(i)->TaskType(), types[i]) << i;

  const auto& start = dynamic_cast<TProcessTask&>(*FSet.Tasks(0));
  // Old %-tokens arrive converted to the <...> form, as ConvertOldVariablesTest checks token by
  // token.
  EXPECT_EQ(start.Options().ProcessName(), QStringLiteral("/usr/bin/mount-backup-disk <UserName>"));
  EXPECT_TRUE(start.Options().Wait());
  EXPECT_EQ(start.Options().Action(), ptaStart);
  const auto& end = dynamic_cast<TProcessTask&>(*FSet.Tasks(4));
  EXPECT_EQ(end.Options().ProcessName(), QStringLiteral("/usr/bin/notify-done \"<LogFile>\""));
  EXPECT_FALSE(end.Options().Wait());
  const auto& condition = dynamic_cast<TIfStatement&>(*FSet.Tasks(5));
  EXPECT_EQ(condition.Options().Variable(), QStringLiteral("<ErrorCount>"));
  EXPECT_EQ(condition.Options().Condition(), eqGreaterThan);
  EXPECT_EQ(condition.Options().Value(), QStringLiteral("0"));
  EXPECT_EQ(dynamic_cast<TProcessTask&>(*FSet.Tasks(6)).Options().ProcessName(),
            QStringLiteral("/usr/bin/alert <DateLong>"));

  TImportCopyTask& first = CopyTask(1);
  EXPECT_TRUE(first.Enabled());
  EXPECT_EQ(first.Options.DestDir->Value(),
            QStringLiteral("/media/ann/Backup/<Year>-<Month>-<Day>"));
  EXPECT_EQ(first.Options.Action->Value(), bdtDirectory);
  EXPECT_EQ(first.Options.VersionCount(), 1);
  EXPECT_TRUE(first.Options.VersionDirVar().isEmpty());
  // Only the tail is checked, leaving free whatever comes before "tmp;cache".
  EXPECT_TRUE(first.Options.ExcludeDirsMask().endsWith(QStringLiteral("tmp;cache")));
  ASSERT_EQ(first.SourcesCount(), 1);
  const TImportSourceOptions& source = first.Sources[0]->Options;
  // The byte 0xFC of the file's code page.
  EXPECT_EQ(source.SourceDir->Value(), QStringLiteral("/home/ann/Büro"));
  EXPECT_TRUE(source.InclSubdirs->Value());
  EXPECT_EQ(source.InclFilesMask->Value(), QStringLiteral("*.odt;*.pdf"));

  TImportCopyTask& mirror = CopyTask(2);
  EXPECT_FALSE(mirror.Enabled());
  EXPECT_EQ(mirror.Options.Action->Value(), bdtMirror);
  EXPECT_FALSE(mirror.Sources[0]->Options.InclSubdirs->Value());
  // Keys the file does not hold leave the options as they are: still inherited from the script.
  EXPECT_TRUE(mirror.Options.OptionStore().FindByName(QStringLiteral("Versions"))->InheritValue());
  EXPECT_EQ(CopyTask(3).Options.DestDir->Value(),
            QStringLiteral("/media/ann/Backup/etc_<Hour>-<Min>"));
}

TEST_F(BackupSetImportTest, OptionalPartsAndLimits) {
  struct TCase {
    const char* Name;
    QString Options;
    int Tasks;
    QString MaxSize;
    TBackupFinishedAction Action;
  };
  // A blank error program or RunStartProgram=0 yields no tasks; LogFileMaxSize=500 leaves 5MB;
  // 2147483647 gives 2147483MB, which equals the value divided by 1000 and truncated.
  const TCase cases[] = {
      {"error program empty", QStringLiteral("RunErrorProgram=1\nErrorProgram=  \n"), 0,
       QStringLiteral("5MB"), faNone},
      {"start program off", QStringLiteral("RunStartProgram=0\nStartProgram=/bin/true\n"), 0,
       QStringLiteral("5MB"), faNone},
      {"smaller log limit kept", QStringLiteral("LogFileMaxSize=500\nAutoClose=0\n"), 0,
       QStringLiteral("5MB"), faNone},
      {"huge log limit in 64 bits", QStringLiteral("LogFileMaxSize=2147483647\n"), 0,
       QStringLiteral("2147483MB"), faNone},
  };
  for (const TCase& c : cases) {
    // Names the case in any failure inside this loop.
    SCOPED_TRACE(c.Name);
    // Every case starts with 0 expected tasks, so reopening replaces the set's tasks rather than
    // adding to them.
    FSet.OpenFile(Write(QStringLiteral("[General]\nFileType=zts\n[Options]\n") + c.Options), true);
    EXPECT_EQ(FSet.TaskCount(), c.Tasks);
    EXPECT_EQ(FSet.UserOptions().LogFileMaxSizeAsText(), c.MaxSize);
    EXPECT_EQ(FSet.UserOptions().BackupFinishedAction(), c.Action);
  }

  // A count that claims more items than the file holds.
  FSet.OpenFile(Write(QStringLiteral("[General]\nFileType=ZTS\nItemCount=2000000000\n"
                                     "[Item0]\nSource=/a\n")),
                true);
  // Only Item0 exists and exactly one task results, so the claimed count is not taken as the
  // number of tasks to make.
  ASSERT_EQ(FSet.TaskCount(), 1);
  EXPECT_EQ(CopyTask(0).Sources[0]->Options.SourceDir->Value(), QStringLiteral("/a"));
}

TEST_F(BackupSetImportTest, RunnersRefuseAndMissingCopyTaskFails) {
  const QString file = Write(QStringLiteral("[General]\nFileType=ZTS\nItemCount=1\n[Item0]\n"));
  // Without the import flag the open must throw; reaching FAIL means it did not.
  try {
    FSet.OpenFile(file, false);
    FAIL() << "no exception";
  } catch (const EBackupSetOpenFailed& e) {
    // The inner message has its last character chopped before it is embedded in the outer one.
    EXPECT_EQ(e.Message(), LangStringFmt(S_ERROR_OPENING_FILE,
                                         LangStringFmt(S_NOT_SCRIPT_FILE, file).chopped(1)));
  }
  // A build without copy tasks cannot import backup items: the open fails, nothing is dropped.
  const TTaskTypeRegistration noCopyTasks(btaCopyFiles, {});
  // With noCopyTasks registering an empty factory for btaCopyFiles in this scope, the same file
  // that was refused above now fails on its item instead of being opened without it.
  try {
    FSet.OpenFile(file, true);
    FAIL() << "no exception";
  } catch (const EBackupSetOpenFailed& e) {
    EXPECT_EQ(e.Message(),
              LangStringFmt(S_ERROR_OPENING_FILE, LangStringFmt(S_UNKNOWN_TASK_TYPE_NUMBER, 1)));
  }
}

// Tokens match in any case (%sourcepath%); %H% and %HH% both become <Hour>; %AMPM% is dropped; an
// unknown token and a lone % stay as written.
TEST(ConvertOldVariablesTest, Tokens) {
  const struct {
    const char* Old;
    const char* New;
  } cases[] = {
      {"%SOURCEDIR%", "<SourceDir>"},
      {"%sourcepath%", "<SourcePathLessDrive>"},
      {"%UserName%", "<UserName>"},
      {"%MYDOCUMENTS%", "<Documents>"},
      {"%DESKTOP%", "<Desktop>"},
      {"%DD%.%DDD%.%DDDD%", "<Day>.<DayShort>.<DayLong>"},
      {"%DDDDD% %DDDDDD%", "<DateShort> <DateLong>"},
      {"%MM%%MMM%%MMMM%", "<Month><MonthShort><MonthLong>"},
      {"%YY%/%YYYY%", "<YearShort>/<Year>"},
      {"%H%:%HH%:%NN%:%SS%", "<Hour>:<Hour>:<Min>:<Sec>"},
      {"%T%_%TT%", "<Hour>-<Min>_<Hour>-<Min>-<Sec>"},
      {"%DDDD%_%AMPM%.zip", "<DayLong>_.zip"},
      {"%WM% %WY%", "<WeekOfMonth> <WeekOfYear>"},
      {"%FILENAME_LOG%", "<LogFile>"},
      {"%filename_backupset%", "<ScriptPath><ScriptName>.zent"},
      {"%UNKNOWN% 100%", "%UNKNOWN% 100%"},
  };
  // The old text is streamed so a failure names the token that was mismatched.
  for (const auto& c : cases)
    EXPECT_EQ(ConvertOldVariables(QString::fromLatin1(c.Old)), QString::fromLatin1(c.New)) << c.Old;
}

} // namespace
