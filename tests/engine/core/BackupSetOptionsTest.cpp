/*
 * Tests the backup set's option object as a whole. SavedSection writes the options into an empty
 * in-memory INI section and returns its bytes. Option looks an option up in the option store by
 * its stored key name, which reaches options that have no typed setter and lets a test set raw
 * text. The tests use these helpers to compare a fully changed section with a golden file and to
 * read that file back. They also check the defaults and option groups of a new script, the
 * enumerations whose stored ordinals differ from their display order, ordinals out of range, and
 * the limits on numbers and size texts.
 */
#include "engine/core/BackupSetOptions.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "tests/engine/core/IniGolden.h"

#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

// Every test reads and writes under this one section name, so the golden file has to use it as
// well.
const QString Section = QStringLiteral("BackupSet");

// Starting from an empty INI means the returned bytes hold only what SaveToFile wrote for this
// section.
QByteArray SavedSection(TBackupSetOptions& _options) {
  TMemIniFile ini = TMemIniFile::FromBytes({});
  _options.SaveToFile(ini, Section);
  return ini.ToBytes();
}

// A name that is not in the store is reported with the name that was asked for, so the failing
// lookup can be told apart in a loop.
TCustomInheritingOption& Option(TBackupSetOptions& _options, const char* _name) {
  TCustomInheritingOption* option = _options.OptionStore().FindByName(QString::fromLatin1(_name));
  EXPECT_NE(option, nullptr) << _name;
  return *option;
}

// Gives every option a value other than its default, so that the saved section contains each key.
// The golden file used by the first test is built from exactly these values, so changing one here
// means changing the file.
void SetEveryOption(TBackupSetOptions& _o) {
  // The task group is hidden at this level, but its options are still stored.
  _o.SetEnabled(false);
  _o.SetName(QStringLiteral("Script"));
  _o.SetResultVariable(QStringLiteral("ScriptOK"));
  _o.SetTerminateOnFailure(true);

  _o.SetConfirmStart(false);
  _o.SetDetailedProgress(true);
  _o.SetStartMinimized(true);
  _o.SetBackupFinishedAction(faExitIfNoErrors);
  _o.SetConfirmStartMessage(QStringLiteral("Start the nightly backup?"));
  _o.SetSelectTasksAtStartup(true);
  _o.SetRunElevated(etNo);
  _o.SetRunConsole(true);
  _o.SetKeepConsoleOpen(true);
  _o.SetShowTitleProgress(true);
  _o.SetRunCountCeiling(31);
  _o.SetEmailWhenComplete(ceWarnings);
  _o.SetLogFile(false);
  _o.SetLogFileName(QStringLiteral("/var/log/zentavo/<ScriptName>.log"));
  // The lower-case binary unit is accepted and reads back as 10 * 1048576 bytes.
  _o.SetLogFileMaxSizeAsText(QStringLiteral("10mib"));
  _o.SetLogTerminatedAs(lasError);
  _o.SetWakeLanEnabled(true);
  _o.SetWakeLanIP(QStringLiteral("192.168.1.20"));
  _o.SetWakeLanMAC(QStringLiteral("00-11-22-33-44-55"));
  _o.SetWakeLanPort(7);
  _o.SetWakeLanInterval(30);

  _o.SetAllowedFileTimeDifference(0);
  _o.SetCopyEmptyDirectories(true);
  _o.SetCopyMode(cmAll);
  _o.SetAttributesToSet({AttrArchive, AttrReadOnly});
  _o.SetAttributesToRemove({AttrSystem});
  _o.SetClearArchiveAttributes(false);
  _o.SetUseArchiveAttributes(true);
  _o.SetOverwriteReadOnlyFiles(false);
  _o.SetUpdateDestinationFileTimes({UpdateTimeLastWrite});
  _o.SetUseSafeCopy(false);
  _o.SetRenameByTemplate(QStringLiteral("<FileName>-<Date>"));
  _o.SetRenameIfDuplicate(true);
  _o.SetExcludeAttributes({AttrHidden});
  _o.SetIncludeSymbolicLinks(true);
  _o.SetExcludeDirsMask(QStringLiteral("/proc;/sys"));
  _o.SetExcludeFilesMask(QStringLiteral("*.swp"));
  _o.SetIncludeAttributes({AttrArchive});
  // Ages and sizes have no typed setter on the options object, so they are reached through the
  // store and cast to their concrete option classes.
  static_cast<TInheritingAgeOption&>(Option(_o, "MaxFileAge")).SetValue(QStringLiteral("2wk"));
  // Reads back as MinFileAge 600, so age units ignore case and an age is held in seconds (10 *
  // 60).
  static_cast<TInheritingAgeOption&>(Option(_o, "MinFileAge")).SetValue(QStringLiteral("10MIN"));
  static_cast<TInheritingSizeOption&>(Option(_o, "MaxFileSize")).SetValue(QStringLiteral("700mb"));
  // Reads back as 1000, so "kb" is a decimal unit, unlike the "mib" used for the log size.
  static_cast<TInheritingSizeOption&>(Option(_o, "MinFileSize")).SetValue(QStringLiteral("1kb"));
  _o.SetVersionZip(true);
  _o.SetVersionDirVar(QStringLiteral("."));
  _o.SetVersionExcludeMask(QStringLiteral("*.tmp"));
  _o.SetVersionIncludeMask(QStringLiteral("*.txt"));
  _o.SetVersionCount(1000);
  _o.SetCompressedFileTypes(QStringLiteral("7Z;XZ"));
  _o.SetZipComment(QStringLiteral("Nightly archive<nl>of <ComputerName>"));
  _o.SetZipCompressionLevel(zclNone);
  _o.SetZipCompressionMethod(zcmDeflate64);
  _o.SetZipEncryptionMethod(zemCompatible);
  _o.SetZipEncryptionPassword(QStringLiteral("zip-secret"));
  _o.SetZipLocalTempDriveTypes({ZipLocalTempNetwork});
  _o.SetZipStoreFullPaths(true);
  _o.SetZipUnicodeFilenames(false);
  _o.SetLogDeletedItems(true);
  _o.SetLogFileNames(true);
  _o.SetLogExcludedItems(true);
  _o.SetLogInaccessibleSourceAs(lasNormal);
  _o.SetLogFileNotFoundAs(lasWarning);
  _o.SetLogFileInUseAs(lasWarning);
  _o.SetEmailHost(QStringLiteral("mail.example.org"));
  _o.SetEmailPort(465);
  _o.SetEmailAuthType(eaNone);
  _o.SetEmailUsername(QStringLiteral("backup"));
  _o.SetEmailPassword(QStringLiteral("p@ss word"));
  _o.SetEmailRecipients(QStringLiteral("ops@example.org"));
  _o.SetEmailSender(QStringLiteral("zentavo@example.org"));
}

// The script options sort their store by caption: the section lists the keys in that order.
TEST(BackupSetOptionsTest, GoldenSectionWithEveryOptionChanged) {
  // Pins the default locale so that any text formatted through QLocale matches the golden file on
  // every machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TBackupSetOptions options({});
  SetEveryOption(options);
  const QByteArray expected = ExpectedIniBytes("backup-set-options.ini");
  // The saved bytes must match the golden file with every option changed.
  const QByteArray saved = SavedSection(options);
  ExpectSameIni(saved, expected);

  // The second half loads the golden bytes into a fresh object, checks a sample of values, among
  // them those given as text, and saves again. The round trip must give back the same section.
  TBackupSetOptions loaded({});
  TMemIniFile ini = TMemIniFile::FromBytes(expected);
  loaded.LoadFromFile(ini, Section);
  EXPECT_FALSE(loaded.ConfirmStart());
  EXPECT_EQ(loaded.BackupFinishedAction(), faExitIfNoErrors);
  EXPECT_EQ(loaded.RunElevated(), etNo);
  EXPECT_EQ(loaded.EmailWhenComplete(), ceWarnings);
  EXPECT_EQ(loaded.LogTerminatedAs(), lasError);
  // "10mib" gives 10 * 1048576 = 10485760 bytes.
  EXPECT_EQ(loaded.LogFileMaxSize(), 10 * 1048576);
  EXPECT_EQ(loaded.LogFileName(), "/var/log/zentavo/<ScriptName>.log");
  EXPECT_EQ(loaded.WakeLanPort(), 7);
  EXPECT_EQ(loaded.WakeLanInterval(), 30);
  EXPECT_EQ(loaded.RunCountCeiling(), 31);
  EXPECT_EQ(loaded.MinFileAge(), 600);
  // "1kb" gives 1000, not 1024.
  EXPECT_EQ(loaded.MinFileSize(), 1000);
  EXPECT_EQ(loaded.EmailPassword(), "p@ss word");
  EXPECT_EQ(loaded.ExcludeDirsMask(), "/proc;/sys");
  ExpectSameIni(SavedSection(loaded), expected);
}

// Checks the values a new script starts with, and how the option groups are shown at backup set
// level.
TEST(BackupSetOptionsTest, NewScriptDefaultsAndGroups) {
  TBackupSetOptions options({});
  EXPECT_TRUE(options.ConfirmStart());
  EXPECT_EQ(options.ConfirmStartMessage(), "Run script \"<ScriptName>\"?");
  EXPECT_TRUE(options.LogFile());
  EXPECT_EQ(options.LogFileName(), "<ScriptName>.log");
  EXPECT_EQ(options.DefaultLogFileName(), "<ScriptName>.log");
  EXPECT_EQ(options.LogFileMaxSizeAsText(), "5MB");
  // The default text "5MB" gives 5000000, a decimal megabyte.
  EXPECT_EQ(options.LogFileMaxSize(), 5000000);
  EXPECT_EQ(options.WakeLanPort(), 9);
  EXPECT_EQ(options.WakeLanInterval(), 10);
  EXPECT_EQ(options.BackupFinishedAction(), faNone);
  EXPECT_EQ(options.RunElevated(), etAuto);
  EXPECT_EQ(options.ExcludeFilesMask(), "\\pagefile.sys;\\hiberfil.sys;thumbs.db");
  TMemIniFile ini = TMemIniFile::FromBytes({});
  options.SaveToFile(ini, Section);
  // A new object writes no keys at all. Only values that differ from their defaults are saved,
  // which is why the golden test has to change every option.
  EXPECT_TRUE(ini.ReadSection(Section).isEmpty()) << "a new script writes no keys";

  const TOptionStore& store = options.OptionStore();
  // The basic task group still exists at this level but is hidden.
  EXPECT_FALSE(store.GroupByName(QStringLiteral("BasicTaskOptions"))->Visible());
  const TOptionGroup* email = store.GroupByName(QStringLiteral("EmailDefaultOptions"));
  EXPECT_TRUE(email->Visible());
  // Groups that hold defaults for tasks get this suffix in parentheses after their usual caption.
  // For example, the email group reads as its caption followed by " (" + suffix + ")".
  const QString suffix = " (" + LoadString(S_DEFAULTS_SUFFIX) + ")";
  EXPECT_EQ(email->Caption(), LoadString(S_GROUP_EMAIL) + suffix);
  for (const auto& [group, caption] : {std::pair{"CopyOptions", S_GROUP_COPYING},
                                       {"RenamingOptions", S_GROUP_RENAMING_OPTIONS},
                                       {"FilteringOptions", S_GROUP_FILTERING},
                                       {"VersioningOptions", S_GROUP_VERSIONS},
                                       {"ZipOptions", S_GROUP_COMPRESSION},
                                       {"LoggingOptions", S_GROUP_LOGGING}})
    EXPECT_EQ(store.GroupByName(QString::fromLatin1(group))->Caption(),
              LoadString(caption) + suffix);
  // The script's own group has no suffix and cannot be collapsed.
  const TOptionGroup* script = store.GroupByName(QStringLiteral("Script"));
  EXPECT_FALSE(script->CanCollapse());
  EXPECT_EQ(script->Caption(), LoadString(S_GROUP_SCRIPT));
  EXPECT_TRUE(store.GroupByName(QStringLiteral("BackupSetWOL"))->Collapsed());
  EXPECT_EQ(store.GroupByName(QStringLiteral("Script2"))->SortRank(), 59);
  // The wake-on-LAN switch belongs to the BackupSetWOL group, which starts collapsed.
  EXPECT_EQ(Option(options, "WolEnabled").GroupID(),
            store.GroupByName(QStringLiteral("BackupSetWOL"))->ID());
  EXPECT_TRUE(Option(options, "Elevate").HasFlag(flValueStringsOnly));
}

// "Exit if no errors" was added last (ordinal 7) but is offered third; texts follow the ordinal.
TEST(BackupSetOptionsTest, EndActionOrdinalsDifferFromGridOrder) {
  TBackupSetOptions options({});
  // EndAction is an integer option whose syntax lists the value strings in the order they are
  // offered.
  auto& endAction = static_cast<TIntegerOption&>(Option(options, "EndAction"));
  EXPECT_EQ(endAction.Syntax(),
            "None|Exit|ExitIfNoErrors|Shutdown|Standby|Hibernate|Restart|Logoff");
  // Picks the third offered entry, index 2 ("ExitIfNoErrors"). It stores ordinal 7, not 2, so the
  // value-string index is mapped to the ordinal rather than used as it is.
  endAction.SetValueFromValueString(2);
  EXPECT_EQ(endAction.Value(), 7);
  EXPECT_EQ(options.BackupFinishedAction(), faExitIfNoErrors);
  EXPECT_EQ(endAction.ValueAsText(), LoadString(S_OPT_END_ACTION_EXIT_IF_NO_ERRORS));

  // Each ordinal paired with its text id. The free function's title and the option's display text
  // must both follow the ordinal, whatever the offered order is.
  const std::pair<TBackupFinishedAction, uint32_t> titles[] = {
      {faNone, S_OPT_END_ACTION_NONE},
      {faExit, S_OPT_END_ACTION_EXIT},
      {faShutDown, S_OPT_END_ACTION_SHUTDOWN},
      {faStandBy, S_OPT_END_ACTION_STANDBY},
      {faHibernate, S_OPT_END_ACTION_HIBERNATE},
      {faRestart, S_OPT_END_ACTION_RESTART},
      {faLogOff, S_OPT_END_ACTION_LOGOFF},
      {faExitIfNoErrors, S_OPT_END_ACTION_EXIT_IF_NO_ERRORS},
  };
  for (const auto& [action, text] : titles) {
    EXPECT_EQ(GetBackupFinishedActionTitle(action), LoadString(text)) << int(action);
    options.SetBackupFinishedAction(action);
    EXPECT_EQ(endAction.ValueAsText(), LoadString(text)) << int(action);
  }

  // Value words match regardless of case: "yes" and "NO" are accepted just like "Auto".
  for (const auto& [word, ordinal] : {std::pair{"Auto", etAuto}, {"yes", etYes}, {"NO", etNo}}) {
    Option(options, "Elevate").SetValueAsText(QString::fromLatin1(word));
    EXPECT_EQ(options.RunElevated(), ordinal) << word;
  }
  // For EmailWhenComplete the word for ceNone is "no".
  for (const auto& [word, ordinal] : {std::pair{"no", ceNone},
                                      {"warnings", ceWarnings},
                                      {"errors", ceErrors},
                                      {"always", ceAlways}}) {
    Option(options, "EmailWhenComplete").SetValueAsText(QString::fromLatin1(word));
    EXPECT_EQ(options.EmailWhenComplete(), ordinal) << word;
  }
}

// A stored ordinal outside its enumeration reads back as that enumeration's first value, both when
// loaded from an INI file and when given as text.
TEST(BackupSetOptionsTest, OrdinalOutsideTheEnumerationReadsAsDefault) {
  TMemIniFile ini = TMemIniFile::FromBytes({});
  // 8 is one past faExitIfNoErrors, whose ordinal of 7 is the highest end action. -1 lies below
  // zero.
  for (const auto& [key, value] : {std::pair{"EndAction", 8},
                                   {"Elevate", 3},
                                   {"EmailWhenComplete", -1},
                                   {"LogTerminatedAs", 3}})
    ini.WriteInteger(Section, QString::fromLatin1(key), value);
  TBackupSetOptions fromFile({});
  fromFile.LoadFromFile(ini, Section);

  TBackupSetOptions fromCommandLine({});
  // The text "12" goes through the same text parsing as a value typed on the command line.
  for (const char* name : {"EndAction", "Elevate", "EmailWhenComplete", "LogTerminatedAs"})
    Option(fromCommandLine, name).SetValueAsText(QStringLiteral("12"));

  for (TBackupSetOptions* options : {&fromFile, &fromCommandLine}) {
    EXPECT_EQ(options->BackupFinishedAction(), faNone);
    EXPECT_EQ(options->RunElevated(), etAuto);
    EXPECT_EQ(options->EmailWhenComplete(), ceNone);
    EXPECT_EQ(options->LogTerminatedAs(), lasNormal);
  }
  // A title lookup for an unknown ordinal also falls back to the "None" text.
  EXPECT_EQ(GetBackupFinishedActionTitle(static_cast<TBackupFinishedAction>(200)),
            LoadString(S_OPT_END_ACTION_NONE));
}

TEST(BackupSetOptionsTest, LimitsOfNumbersAndSizes) {
  TBackupSetOptions options({});
  // The int32 maximum of 2147483647 is held at 2147483637, ten below it.
  options.SetRunCountCeiling(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(options.RunCountCeiling(), 2147483637);
  // Negative counts are raised to 0.
  options.SetRunCountCeiling(-4);
  EXPECT_EQ(options.RunCountCeiling(), 0);
  // The port is capped at 65535, the highest port number.
  options.SetWakeLanPort(70000);
  EXPECT_EQ(options.WakeLanPort(), 65535);
  options.SetWakeLanInterval(-10);
  EXPECT_EQ(options.WakeLanInterval(), 0);
  // A minimum of 0 also holds for values that bypass the properties.
  for (const char* name : {"RunCountCeiling", "WolPort", "WolInterval"})
    Option(options, name).SetValueAsText(QStringLiteral("-3"));
  EXPECT_EQ(options.RunCountCeiling(), 0);
  EXPECT_EQ(options.WakeLanPort(), 0);
  EXPECT_EQ(options.WakeLanInterval(), 0);
  // The interval has no upper cap here: 100000 is kept as it is.
  options.SetWakeLanInterval(100000);
  EXPECT_EQ(options.WakeLanInterval(), 100000);

  // An empty size text means no limit, which reads as -1.
  options.SetLogFileMaxSizeAsText(QString());
  EXPECT_EQ(options.LogFileMaxSize(), -1);
  // A space between number and unit is not accepted. The text is left empty and the size becomes
  // -1, the same as clearing it.
  options.SetLogFileMaxSizeAsText(QStringLiteral("5 MB"));
  EXPECT_EQ(options.LogFileMaxSizeAsText(), "");
  EXPECT_EQ(options.LogFileMaxSize(), -1);
}

} // namespace
