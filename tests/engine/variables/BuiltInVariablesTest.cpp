/*
 * Tests how built-in variables expand: ExpandVariables for plain text, ExpandSourceVariables for a
 * base and source path pair, and ExpandFileVariables for renaming templates. Expand folds the
 * success flag and either the result or the error into one TExpansion, which ExpectValue and
 * ExpectError compare with an exact string. The BuiltInVariables fixture pins US English settings
 * and a manual clock and clears the variables context around each test. Folders and Drives add a
 * user-dirs.dirs file or a small machine built in a temporary folder.
 */
#include "engine/variables/BuiltInVariables.h"

#include "engine/core/BackupSet.h"
#include "foundation/Globals.h"
#include "foundation/runtime/DateTime.h"
#include "platform/KestUtilsRegistry.h"
#include "platform/MountTable.h"
#include "tests/common/ManualClock.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

struct TExpansion {
  bool Ok = false;
  QString Text; // the result, or the error text
};

// Ok decides whether Text holds the result or the error; the default allows every variable.
TExpansion Expand(const QString& _text, const TVariableIdSet& _allowed = AllVariableSet) {
  TExpansion expansion;
  QString result;
  QString error;
  expansion.Ok = ExpandVariables(_text, _allowed, result, error);
  expansion.Text = expansion.Ok ? result : error;
  return expansion;
}

// Expects the text to expand to _expected.
void ExpectValue(const QString& _text, const QString& _expected) {
  const TExpansion expansion = Expand(_text);
  EXPECT_TRUE(expansion.Ok) << _text.toStdString() << ": " << expansion.Text.toStdString();
  EXPECT_EQ(expansion.Text, _expected) << _text.toStdString();
}

// Expects the expansion of the text to fail with _error.
void ExpectError(const QString& _text, const QString& _error) {
  const TExpansion expansion = Expand(_text);
  EXPECT_FALSE(expansion.Ok) << _text.toStdString() << " gave " << expansion.Text.toStdString();
  EXPECT_EQ(expansion.Text, _error) << _text.toStdString();
}

QString NotSupported(const char* _reference) {
  return QStringLiteral("variable %1 not supported on this system").arg(QLatin1String(_reference));
}

class BuiltInVariables : public ::testing::Test {
protected:
  void SetUp() override { SetVariablesContext(nullptr, nullptr); }
  void TearDown() override { SetVariablesContext(nullptr, nullptr); }

  void FixClock(int _year, int _month, int _day, int _hour, int _minute, int _second) {
    FClock->SetNow(QDateTime(QDate(_year, _month, _day), QTime(_hour, _minute, _second)));
  }

  // US English fixes the names and order of the locale-dependent date parts; a test can nest
  // another scope, as the German one does.
  const TFormatSettingsScope FSettings{
      TFormatSettings::FromLocale(QLocale(QStringLiteral("en_US")))};
  const std::shared_ptr<TManualClock> FClock =
      std::make_shared<TManualClock>(QDateTime::currentDateTime());
  const TClockScope FClockInstalled{FClock};
};

// ---- Date and time ----

struct TDateCase {
  const char* Reference;
  const char* Expected;
};

void ExpectDates(const std::vector<TDateCase>& _cases) {
  for (const TDateCase& c : _cases)
    ExpectValue(QString::fromUtf8(c.Reference), QString::fromUtf8(c.Expected));
}

TEST_F(BuiltInVariables, DatesOnTheLastDayOfALeapYear) {
  FixClock(2024, 12, 31, 23, 59, 58); // a Tuesday in ISO week 1 of 2025
  // <DayOfYear> pads to three digits and <WeekOfYear> to two; <DayOdd> is Yes on day 31 (day of
  // year 366) and No on day 4, which fits an odd day of the month.
  ExpectDates({
      {"<Date>", "2024-12-31"},
      {"<DateTime>", "2024-12-31 23-59"},
      {"<DateShort>", "12.31.24"}, // slashes of the short date become full stops
      {"<DateLong>", "Tuesday, December 31, 2024"},
      {"<Day>", "31"},
      {"<DayShort>", "Tue"},
      {"<DayLong>", "Tuesday"},
      {"<Month>", "12"},
      {"<MonthShort>", "Dec"},
      {"<MonthLong>", "December"},
      {"<YearShort>", "24"},
      {"<Year>", "2024"},
      {"<Hour>", "23"},
      {"<Min>", "59"},
      {"<Sec>", "58"},
      {"<Time>", "23-59"},
      {"<Time12H>", "11-59 PM"},
      {"<DayOfWeek>", "2"},
      {"<DayOfYear>", "366"},
      {"<DayOdd>", "Yes"},
      {"<WeekOfMonth>", "1"}, // the week's Thursday is 2 January
      {"<WeekOfYear>", "01"},
  });
}

TEST_F(BuiltInVariables, DatesOnTheFirstDayOfAYearInTheOldYearsWeek) {
  FixClock(2021, 1, 1, 7, 5, 9); // a Friday in ISO week 53 of 2020
  // The first day of the year falls in the last ISO week of the old year, so <WeekOfYear> is 53
  // and <WeekOfMonth> counts that week in the old December.
  ExpectDates({
      {"<Date>", "2021-01-01"},
      {"<Month>-<Min>", "01-05"}, // month and minutes are different letters
      {"<Time12H>", "07-05 AM"},
      {"<DayOfWeek>", "5"},
      {"<DayOfYear>", "001"},
      {"<WeekOfMonth>", "5"}, // the fifth week of December 2020
      {"<WeekOfYear>", "53"},
  });
  // The following Monday starts ISO week 1, and the week of the month restarts at 1 in January.
  FixClock(2021, 1, 4, 0, 0, 0); // the Monday after it
  ExpectDates({{"<WeekOfYear>/<WeekOfMonth>/<DayOdd>", "01/1/No"}});
}

// A nested scope overrides the fixture's US settings for this test only; the short day and month
// names keep the locale's trailing full stop.
TEST_F(BuiltInVariables, DatesInGermanSettings) {
  const TFormatSettingsScope german(TFormatSettings::FromLocale(QLocale(QStringLiteral("de_DE"))));
  FixClock(2021, 1, 1, 17, 5, 9);
  ExpectDates({
      {"<DateShort>", "01.01.21"},
      {"<DateLong>", "Freitag, 1. Januar 2021"},
      {"<DayShort> <DayLong>", "Fr. Freitag"},
      {"<MonthShort> <MonthLong>", "Jan. Januar"},
      {"<Date> <Time>", "2021-01-01 17-05"},
  });
}

// Weeks run Monday to Sunday and take the month of their Thursday, numbered (Thursday's day - 1) /
// 7 + 1: a Thursday on the 30th gives 29 / 7 + 1 = 5, on the 2nd gives 1, on the 26th gives 4.
TEST(WeekOfTheMonth, WeeksBelongToTheMonthOfTheirThursday) {
  const struct {
    QDate Date;
    int Week;
  } cases[] = {
      {QDate(2024, 5, 1), 1},   // Wednesday; Thursday 2 May
      {QDate(2024, 5, 5), 1},   // the Sunday of that week
      {QDate(2024, 5, 6), 2},   //
      {QDate(2024, 5, 31), 5},  // Friday; Thursday 30 May
      {QDate(2024, 9, 1), 5},   // Sunday; Thursday 29 August
      {QDate(2024, 9, 2), 1},   //
      {QDate(2024, 12, 29), 4}, // Sunday; Thursday 26 December
      {QDate(2024, 12, 30), 1}, // Monday; Thursday 2 January
      {QDate(2021, 1, 3), 5},   // Sunday; Thursday 31 December
  };
  for (const auto& c : cases)
    EXPECT_EQ(WeekOfTheMonth(c.Date), c.Week) << c.Date.toString(Qt::ISODate).toStdString();
}

// The width is the digit count of the ceiling: 100 has three digits, so 7 becomes 007; a ceiling
// of 0 adds no padding, and a wider count is kept whole.
TEST(FormatRunCount, PadsToTheDigitsOfTheCeiling) {
  const struct {
    int64_t Count;
    int64_t Ceiling;
    const char* Expected;
  } cases[] = {{7, 100, "007"}, {12, 1000, "0012"}, {7, 0, "7"}, {1234, 100, "1234"}, {0, 9, "0"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatRunCount(c.Count, c.Ceiling), QLatin1String(c.Expected)) << c.Expected;
}

// ---- Run values from the script ----

TEST_F(BuiltInVariables, ScriptValuesComeFromTheContextScript) {
  FixClock(2024, 3, 9, 8, 7, 6);
  TBackupSet script;
  const QString folder = TestEnv::MakeTempDir(QStringLiteral("script"));
  // The saved name gives <ScriptName> without its last extension and <ScriptPath> as the folder
  // with a trailing slash.
  script.SaveFileAs(folder + QStringLiteral("/Nightly.backup.zts"));
  // A ceiling of 1000 pads <RunCount> to four digits, hence 0000 before any run.
  script.UserOptions().SetRunCountCeiling(1000);
  script.LogTestError();
  script.LogTestWarning();
  script.LogTestWarning();
  // The context points at a local script; TearDown resets it so no later test sees a dangling
  // pointer.
  SetVariablesContext(&script, nullptr);

  ExpectValue(QStringLiteral("<ScriptName>"), QStringLiteral("Nightly.backup"));
  ExpectValue(QStringLiteral("<ScriptPath>"), folder + QLatin1Char('/'));
  ExpectValue(QStringLiteral("<ErrorCount>/<WarningCount>/<ErrorLevel>/<RunCount>"),
              QStringLiteral("1/2/2/0000"));
  // No run has started: the dates show the current time.
  ExpectValue(QStringLiteral("<Date> <Time>"), QStringLiteral("2024-03-09 08-07"));
}

TEST_F(BuiltInVariables, DatesShowTheStartOfTheRun) {
  TBackupSet script;
  script.SaveFileAs(TestEnv::MakeTempDir(QStringLiteral("run")) + QStringLiteral("/Run.zts"));
  script.UserOptions().SetRunCountCeiling(100);
  FixClock(2023, 12, 31, 23, 59, 30);
  // The run starts before midnight and the clock then moves into the next year, yet the date, time
  // and week keep the run's start, and <RunCount> shows one run padded to the three digits of
  // ceiling 100.
  script.Execute(true, nullptr); // an empty script; the run sets the context
  ASSERT_EQ(script.State(), bstFinished);
  FixClock(2024, 1, 1, 0, 1, 0);
  ExpectValue(QStringLiteral("<Date> <Time> <WeekOfYear> <RunCount>"),
              QStringLiteral("2023-12-31 23-59 52 001"));
}

TEST_F(BuiltInVariables, ScriptValuesWithoutScriptAreEmpty) {
  // Without a script the counts expand to nothing, which the test expects as an error, while an
  // empty <ScriptPath> is accepted.
  ExpectError(QStringLiteral("<ErrorCount>"),
              QStringLiteral("expanding variable <ErrorCount> failed - result is empty string"));
  ExpectValue(QStringLiteral("[<ScriptPath>]"), QStringLiteral("[]"));
}

// ---- Folders ----

class Folders : public BuiltInVariables {
protected:
  // Documents points at an existing Docs folder, Pictures at a name with a space, and Music at
  // HOME itself, which the tests treat as switched off.
  void SetUp() override {
    BuiltInVariables::SetUp();
    FHome = qEnvironmentVariable("HOME");
    FUserDirs = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
    TestEnv::WriteFile(FUserDirs, "# written by a test\n"
                                  "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                  "XDG_MUSIC_DIR=\"$HOME/\"\n"
                                  "XDG_PICTURES_DIR=\"$HOME/My Pictures\"\n");
    QDir().mkpath(FHome + QStringLiteral("/Docs"));
    QDir().mkpath(FHome + QStringLiteral("/My Pictures"));
    // The library list is read once and kept, so it is reset here and in TearDown to pick up this
    // test's folders.
    BuiltInVariablesTesting::ResetLibraryList();
  }
  void TearDown() override {
    QFile::remove(FUserDirs);
    QDir(FHome + QStringLiteral("/Videos")).removeRecursively();
    BuiltInVariablesTesting::ResetLibraryList();
    BuiltInVariables::TearDown();
  }

  QString FHome;
  QString FUserDirs;
};

TEST_F(Folders, UserFoldersFollowUserDirs) {
  ExpectValue(QStringLiteral("<Documents>|<Profile>|<Pictures>"),
              FHome + QStringLiteral("/Docs|") + FHome + QLatin1Char('|') + FHome +
                  QStringLiteral("/My Pictures"));
  // Videos is not listed in user-dirs.dirs, so it falls back to HOME/Videos.
  ExpectValue(QStringLiteral("<Videos>"), FHome + QStringLiteral("/Videos"));
  ExpectValue(QStringLiteral("<SysAppData>"), qEnvironmentVariable("XDG_CONFIG_HOME"));
  ExpectValue(QStringLiteral("<Temp>"), qEnvironmentVariable("TMPDIR"));
  // The web cache is the user's cache folder, which the default exclude mask leaves out.
  ExpectValue(QStringLiteral("<IECache>"), qEnvironmentVariable("XDG_CACHE_HOME"));
  // Switched off in user-dirs.dirs: no folder.
  ExpectError(QStringLiteral("<Music>"),
              QStringLiteral("expanding variable <Music> failed - result is empty string"));
  // The test expects this GUID to resolve to the same folder as <Documents>.
  ExpectValue(QStringLiteral("<SysPath guid={FDD39AD0-238F-46AF-ADB4-6C85480369C7}>"),
              FHome + QStringLiteral("/Docs"));
}

TEST_F(Folders, FoldersWithoutLinuxMeaningAreNotSupported) {
  // Each is reported as not supported under its name as written, and a well-formed GUID with no
  // folder here gets the same error under the name as typed, lower case included.
  for (const char* reference : {"<Windows>", "<WindowsSystem>", "<ProgramFiles>", "<IECookies>",
                                "<IEFeeds>", "<Favorites>", "<CommonDocuments>", "<CommonDesktop>"})
    ExpectError(QString::fromLatin1(reference), NotSupported(reference));
  // Known in form, but without a folder here.
  ExpectError(QStringLiteral("<sysPath guid={F38BF404-1D43-42F2-9305-67DE0B28FC23}>"),
              NotSupported("<sysPath>"));
}

// Errors echo the reference rebuilt with its canonical name and a space before the closing '>'; a
// GUID without braces is rejected as invalid.
TEST_F(Folders, SysPathParameterErrors) {
  ExpectError(QStringLiteral("<SysPath>"),
              QStringLiteral("variable <SysPath> expects 1 parameter(s) but found 0 in <SysPath>"));
  ExpectError(QStringLiteral("<SysPath id={FDD39AD0-238F-46AF-ADB4-6C85480369C7}>"),
              QStringLiteral("unknown parameter 'id' in variable "
                             "<SysPath id={FDD39AD0-238F-46AF-ADB4-6C85480369C7} >"));
  ExpectError(QStringLiteral("<SysPath guid=FDD39AD0-238F-46AF-ADB4-6C85480369C7>"),
              QStringLiteral("'FDD39AD0-238F-46AF-ADB4-6C85480369C7' is not a valid GUID value"));
}

TEST_F(Folders, Libraries) {
  const QString docs = FHome + QStringLiteral("/Docs");
  const QString pictures = FHome + QStringLiteral("/My Pictures");
  // Without parameters the test expects Documents then Pictures, joined by a semicolon.
  ExpectValue(QStringLiteral("<Library>"), docs + QLatin1Char(';') + pictures);
  // name= sets the order and ignores case; unknown names and the switched-off Music are skipped,
  // exclude= also ignores case, and excluding everything gives an empty string without error.
  ExpectValue(QStringLiteral("<Library name=Pictures|documents|Nothing>"),
              pictures + QLatin1Char(';') + docs);
  ExpectValue(QStringLiteral("<Library name=Music|Pictures|Documents exclude=DOCUMENTS>"),
              pictures);
  ExpectValue(QStringLiteral("<Library exclude=Documents|Pictures>"), QString());
  ExpectError(QStringLiteral("<Library size=1>"),
              QStringLiteral("unknown parameter 'size' in variable <Library size=1 >"));
  // Read once: a folder made later does not show up.
  QDir().mkpath(FHome + QStringLiteral("/Videos"));
  // Videos was made after the list was read, so it still does not appear.
  ExpectValue(QStringLiteral("<Library name=Videos>"), QString());
}

// ---- Drives ----

// A small machine in a folder: devices, udev links, block-device flags and a mount table whose
// volumes (but the root) are mounted below the folder.
class Drives : public BuiltInVariables {
protected:
  void SetUp() override {
    BuiltInVariables::SetUp();
    // canonicalPath resolves any symlink in the temporary path, so the mount points written into
    // the table match the expected paths built from FRoot.
    FRoot = QDir(TestEnv::MakeTempDir(QStringLiteral("drives"))).canonicalPath();
    for (const char* dir :
         {"fs/usb/zt-marker", "fs/data", "fs/ram", "fs/net", "fs/dvd", "dev", "sys/block/sda/sda2",
          "sys/block/sdb/sdb1", "disk/by-label", "disk/by-uuid"})
      QDir().mkpath(FRoot + QLatin1Char('/') + QString::fromUtf8(dir));
    for (const char* device : {"dev/sda2", "dev/sdb1", "dev/sdc1"})
      TestEnv::WriteFile(FRoot + QLatin1Char('/') + QString::fromUtf8(device), {});
    TestEnv::WriteFile(FRoot + QStringLiteral("/fs/usb/zt-backup.flag"), {});
    // Only sdb is marked removable, which makes the usb volume the one type=removable finds.
    TestEnv::WriteFile(FRoot + QStringLiteral("/sys/block/sda/removable"), "0\n");
    TestEnv::WriteFile(FRoot + QStringLiteral("/sys/block/sdb/removable"), "1\n");
    // Label and uuid links point at the device files, giving label= and serial= something to
    // match.
    Link("../../dev/sdb1", "disk/by-label/BACKUP");
    Link("../../dev/sdb1", "disk/by-uuid/1234-ABCD");
    Link("../../dev/sda2", "disk/by-label/Data");
    Link("../../dev/sda2", "disk/by-uuid/e3b0c442-98fc-1c14-9afb-4c8996fb9242");

    const QByteArray root = QFile::encodeName(FRoot);
    const QByteArray app = QFile::encodeName(QDir(GetProgramDir()).canonicalPath());
    // @R stands for FRoot and @A for the program folder: a root on a missing device, proc mounts,
    // usb and data on sdb1 and sda2, tmpfs, nfs, a mount whose folder was never made, a read-only
    // disc and the program folder.
    QByteArray table = "21 1 8:1 / / rw - ext4 /dev/zt-no-device rw\n"
                       "22 21 0:5 / /proc rw - proc proc rw\n"
                       "23 21 0:6 / @R/fs/proc rw - proc proc rw\n"
                       "24 21 8:17 / @R/fs/usb rw - vfat @R/dev/sdb1 rw\n"
                       "25 21 8:2 / @R/fs/data rw - ext4 @R/dev/sda2 rw\n"
                       "26 21 0:40 / @R/fs/ram rw - tmpfs tmpfs rw\n"
                       "27 21 0:41 / @R/fs/net rw - nfs4 srv:/export rw\n"
                       "28 21 8:33 / @R/fs/gone rw - ext4 @R/dev/sdc1 rw\n"
                       "29 21 11:0 / @R/fs/dvd ro - iso9660 /dev/sr0 ro\n"
                       "30 21 8:3 / @A rw - ext4 /dev/zt-no-device rw\n";
    table.replace("@R", root).replace("@A", app);
    // The table is only known here, hence the optional; the lambda keeps its own copy, and the
    // block-device and disk folders replace the system ones.
    FSources.emplace(TVolumeSources{[table] { return table; }, FRoot + QStringLiteral("/sys/block"),
                                    FRoot + QStringLiteral("/disk")});
  }

  void Link(const char* _target, const char* _name) {
    ASSERT_EQ(::symlink(_target, QFile::encodeName(FRoot + QLatin1Char('/') + _name).constData()),
              0);
  }

  QString Fs(const char* _name) const {
    return FRoot + QStringLiteral("/fs/") + QLatin1String(_name) + QLatin1Char('/');
  }

  QString FRoot;
  std::optional<TVolumeSourcesScope> FSources;
};

TEST_F(Drives, DriveFindsTheFirstMatchingVolume) {
  // Labels ignore case; serial matches the uuid link without case or dash. Volumes are tried in
  // table order against all values, so label=Nothing|DATA|backup gives usb, listed before data,
  // and removable|fixed gives / because the root comes first.
  const struct {
    const char* Reference;
    QString Expected;
  } cases[] = {
      {"<Drive label=backup>", Fs("usb")},
      {"<Drive label=Nothing|DATA|backup>", Fs("usb")}, // volumes in table order, then values
      {"<Drive serial=1234abcd>", Fs("usb")},
      {"<Drive serial=E3B0C442>", Fs("data")},
      {"<Drive type=removable>", Fs("usb")},
      {"<Drive type=removable|fixed>", QStringLiteral("/")},
      {"<Drive type=ram>", Fs("ram")},
      {"<Drive type=network>", Fs("net")},
      {"<Drive type=dvd>", Fs("dvd")},
      {"<Drive dir=zt-marker>", Fs("usb")},
      {"<Drive FILE=zt-*.flag>", Fs("usb")},
      {"<Drive label=backup>zt-backup.flag", Fs("usb") + QStringLiteral("zt-backup.flag")},
  };
  for (const auto& c : cases)
    ExpectValue(QString::fromUtf8(c.Reference), c.Expected);
}

TEST_F(Drives, DriveErrors) {
  // Exactly one search parameter is allowed; the lower-case <drive> is reported under its
  // canonical name.
  ExpectError(QStringLiteral("<Drive label=X serial=Y>"),
              QStringLiteral("variable <Drive> expects 1 parameter(s) but found 2 in "
                             "<Drive label=X serial=Y >"));
  ExpectError(QStringLiteral("<drive>"),
              QStringLiteral("variable <Drive> expects 1 parameter(s) but found 0 in <Drive>"));
  ExpectError(QStringLiteral("<Drive size=1>"),
              QStringLiteral("unknown parameter 'size' in variable <Drive size=1 >"));
  const char* notFound[] = {
      "<Drive label=Nothing>",
      "<Drive type=Fixed>", // the type words are lower case
      "<Drive dir=self>",   // /proc and other kernel file systems are no drives
      "<Drive label>",      // no value to look for
  };
  for (const char* reference : notFound) {
    const TExpansion expansion = Expand(QString::fromUtf8(reference));
    EXPECT_FALSE(expansion.Ok) << reference;
    EXPECT_TRUE(expansion.Text.startsWith(
        QStringLiteral("unable to find drive referenced by variable <Drive")))
        << expansion.Text.toStdString();
  }
  ExpectError(QStringLiteral("<Drive label=\"No such\">"),
              QStringLiteral("unable to find drive referenced by variable "
                             "<Drive label=\"No such\" >"));
}

TEST_F(Drives, AppPathAndAppDrive) {
  // <AppPath> is the program folder as returned, while <AppDrive> is the mount point holding it,
  // which the table makes the canonical program folder itself with a slash.
  ExpectValue(QStringLiteral("<AppPath>"), GetProgramDir());
  ExpectValue(QStringLiteral("<AppDrive>"),
              QDir(GetProgramDir()).canonicalPath() + QLatin1Char('/'));
}

// One row per base and source pair, with the expected value of each source variable in the order
// of the template below.
struct TSourceCase {
  QString Base;
  QString Source;
  QString Drive;
  QString Letter;
  QString LessDrive;
  QString Dir;
  QString Relative;
};

TEST_F(Drives, SourceVariables) {
  // A mounted volume's letter is its mount point without the leading slash and with slashes as
  // underscores, so FRoot/fs/usb gives FRoot's form plus _fs_usb.
  QString rootLetter = FRoot.mid(1);
  rootLetter.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QString usb = Fs("usb");
  // A path under no other mount belongs to the root, lettered root, and is relative to base
  // /zt-none/a as ../b/c; a UNC share gives srv_data as both drive and letter.
  const std::vector<TSourceCase> cases = {
      {usb, usb + QStringLiteral("zt-marker/"), usb, rootLetter + QStringLiteral("_fs_usb"),
       QStringLiteral("zt-marker"), QStringLiteral("zt-marker"), QStringLiteral("zt-marker")},
      // The mount point itself.
      {usb, usb, usb, rootLetter + QStringLiteral("_fs_usb"), QString(), QStringLiteral("usb"),
       QString()},
      // A path on the root volume that does not exist.
      {QStringLiteral("/zt-none/a"), QStringLiteral("/zt-none/b/c"), QStringLiteral("/"),
       QStringLiteral("root"), QStringLiteral("zt-none/b/c"), QStringLiteral("c"),
       QStringLiteral("../b/c")},
      // Windows forms keep their drive meanings.
      {QStringLiteral("C:\\Data\\"), QStringLiteral("c:\\data\\Docs\\Old\\"), QStringLiteral("c:"),
       QStringLiteral("c"), QStringLiteral("data\\Docs\\Old"), QStringLiteral("Old"),
       QStringLiteral("Docs\\Old")},
      {QStringLiteral("\\\\srv\\data\\"), QStringLiteral("\\\\srv\\data\\dir"),
       QStringLiteral("srv_data"), QStringLiteral("srv_data"), QStringLiteral("dir"),
       QStringLiteral("dir"), QStringLiteral("dir")},
  };
  for (const TSourceCase& c : cases) {
    QString result;
    QString error;
    ASSERT_TRUE(ExpandSourceVariables(
        QStringLiteral("<SourceDrive>|<SourceDriveLetter>|<SourcePathLessDrive>|<SourceDir>|"
                       "<RelativePath>"),
        c.Base, c.Source, result, error))
        << c.Source.toStdString() << ": " << error.toStdString();
    EXPECT_EQ(
        result,
        QStringList({c.Drive, c.Letter, c.LessDrive, c.Dir, c.Relative}).join(QLatin1Char('|')));
  }
  // Drive and path below it name the source again.
  QString result;
  QString error;
  // <SourceDrive> ends in a slash and <SourcePathLessDrive> has none in front, so the two together
  // rebuild the source path.
  ASSERT_TRUE(ExpandSourceVariables(QStringLiteral("<SourceDrive><SourcePathLessDrive>"), usb,
                                    usb + QStringLiteral("zt-marker"), result, error));
  EXPECT_EQ(result, usb + QStringLiteral("zt-marker"));
}

// ---- Registry and the rest ----

TEST_F(BuiltInVariables, RegistryValues) {
  // Key and value names match without case; a missing value, another root or a key without root
  // falls back to default=, and without default= a missing value expands to an empty string.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, QStringLiteral("Software\\ZtVarTest"),
                             QStringLiteral("Target"), QStringLiteral("/srv/backup")));
  const struct {
    const char* Reference;
    const char* Expected;
  } cases[] = {
      {"<Registry key=HKEY_CURRENT_USER\\Software\\ZtVarTest value=Target default=x>",
       "/srv/backup"},
      {"<Registry key=hkey_current_user\\software\\ztvartest value=target>", "/srv/backup"},
      {"<Registry key=HKEY_CURRENT_USER\\Software\\ZtVarTest value=Missing default=x>", "x"},
      {"<Registry key=HKEY_LOCAL_MACHINE\\Software\\ZtVarTest value=Target default=x>", "x"},
      {"<Registry key=Software\\ZtVarTest value=Target default=x>", "x"}, // no root
      {"<Registry key=HKEY_CURRENT_USER\\Software\\ZtVarTest value=Missing>", ""},
  };
  for (const auto& c : cases)
    ExpectValue(QString::fromUtf8(c.Reference), QString::fromUtf8(c.Expected));
  ExpectError(QStringLiteral("<Registry key=HKEY_CURRENT_USER name=x>"),
              QStringLiteral("unknown parameter 'name' in variable "
                             "<Registry key=HKEY_CURRENT_USER name=x >"));
}

TEST_F(BuiltInVariables, SystemAndTextValues) {
  ExpectValue(QStringLiteral("<Admin>"), QLatin1String(::geteuid() == 0 ? "Yes" : "No"));
  ExpectValue(QStringLiteral("<Console>"), QStringLiteral("Yes")); // the default front end
  ExpectValue(QStringLiteral("<AppVersion>"), GetProgramTitle(true, true));
  // <nl> gives CR LF, not a bare line feed.
  ExpectValue(QStringLiteral("a<nl>b"), QStringLiteral("a\r\nb"));
  // <ExcludePath> keeps the last component of a quoted path, with either separator and with a
  // trailing one dropped.
  ExpectValue(QStringLiteral("<ExcludePath \"D:\\John\\Documents\">"), QStringLiteral("Documents"));
  ExpectValue(QStringLiteral("<ExcludePath \"/home/john/My Files/\">"), QStringLiteral("My Files"));
  ExpectError(
      QStringLiteral("<ExcludePath>"),
      QStringLiteral("variable <ExcludePath> expects 1 parameter(s) but found 0 in <ExcludePath>"));
}

TEST_F(BuiltInVariables, FileVariables) {
  const QDateTime modified(QDate(2024, 1, 2), QTime(3, 4, 5));
  QString result;
  QString error;
  // <FileName> keeps all but the last extension, <FileDate> and <FileTime> give the modification
  // time as yyyyMMdd and hhmmss, and <FileExt> the last extension without its dot.
  ASSERT_TRUE(ExpandFileVariables(QStringLiteral("/data/report.final.txt"),
                                  QStringLiteral("<FileName>_<FileDate>_<FileTime>.<FileExt>"),
                                  FileTimeFromQDateTime(modified), result, error))
      << error.toStdString();
  EXPECT_EQ(result, QStringLiteral("report.final_20240102_030405.txt"));
  // Outside a file renaming template the file variables have no value.
  ExpectError(QStringLiteral("<FileName>"),
              QStringLiteral("variable <FileName> not implemented in ExpandMainVariablesCallback, "
                             "please contact us if you see this"));
}

} // namespace
