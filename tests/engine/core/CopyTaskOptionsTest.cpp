/*
 * Tests the copy-option layer that sits between the generic task options and a copy task or copy
 * source. TLevelOptions lifts the protected properties into public view and adds a lookup by
 * stored key. SetEveryOption and SavedSection carry values from setters into an in-memory INI
 * section, which is checked against a golden file and loaded back. Other tests cover defaults, how
 * value words map to ordinals and display texts, clamping, compressed-type matching, password
 * masking, and the script, task and source chain. Each test builds its own option objects, so only
 * the Task section name is shared between tests.
 */
#include "engine/core/CopyTaskOptions.h"

#include "engine/core/BackupSetOptions.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "tests/engine/core/IniGolden.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The copy options of one level with every property reachable, standing in for the copy-task
// and copy-source options (which make them public the same way).
class TLevelOptions : public TBasicCopyTaskOptions {
public:
  // A null parent makes a top level, which holds the long defaults and never inherits. A real
  // parent makes this level inherit each unset value from the nearest ancestor that set it. The
  // callback is passed on to the base class; the three-level test counts its calls.
  explicit TLevelOptions(TBasicCopyTaskOptions* _parent, TOptionStoreNotifyEvent _modified = {})
      : TBasicCopyTaskOptions(_parent, std::move(_modified)) {}

  using TBasicCopyTaskOptions::AllowedFileTimeDifference;
  using TBasicCopyTaskOptions::AttributesToRemove;
  using TBasicCopyTaskOptions::AttributesToSet;
  using TBasicCopyTaskOptions::ClearArchiveAttributes;
  using TBasicCopyTaskOptions::CompressedFileTypes;
  using TBasicCopyTaskOptions::CopyEmptyDirectories;
  using TBasicCopyTaskOptions::CopyMode;
  using TBasicCopyTaskOptions::ExcludeAttributes;
  using TBasicCopyTaskOptions::ExcludeDirsMask;
  using TBasicCopyTaskOptions::ExcludeFilesMask;
  using TBasicCopyTaskOptions::ForceCopyAll;
  using TBasicCopyTaskOptions::IncludeAttributes;
  using TBasicCopyTaskOptions::IncludeSymbolicLinks;
  using TBasicCopyTaskOptions::IsCompressedFileType;
  using TBasicCopyTaskOptions::LogDeletedItems;
  using TBasicCopyTaskOptions::LogExcludedItems;
  using TBasicCopyTaskOptions::LogFileInUseAs;
  using TBasicCopyTaskOptions::LogFileNames;
  using TBasicCopyTaskOptions::LogFileNotFoundAs;
  using TBasicCopyTaskOptions::LogInaccessibleSourceAs;
  using TBasicCopyTaskOptions::MaxFileAge;
  using TBasicCopyTaskOptions::MaxFileSize;
  using TBasicCopyTaskOptions::MinFileAge;
  using TBasicCopyTaskOptions::MinFileSize;
  using TBasicCopyTaskOptions::OverwriteReadOnlyFiles;
  using TBasicCopyTaskOptions::RenameByTemplate;
  using TBasicCopyTaskOptions::RenameIfDuplicate;
  using TBasicCopyTaskOptions::SetAllowedFileTimeDifference;
  using TBasicCopyTaskOptions::SetAttributesToRemove;
  using TBasicCopyTaskOptions::SetAttributesToSet;
  using TBasicCopyTaskOptions::SetClearArchiveAttributes;
  using TBasicCopyTaskOptions::SetCompressedFileTypes;
  using TBasicCopyTaskOptions::SetCopyEmptyDirectories;
  using TBasicCopyTaskOptions::SetCopyMode;
  using TBasicCopyTaskOptions::SetExcludeAttributes;
  using TBasicCopyTaskOptions::SetExcludeDirsMask;
  using TBasicCopyTaskOptions::SetExcludeFilesMask;
  using TBasicCopyTaskOptions::SetIncludeAttributes;
  using TBasicCopyTaskOptions::SetIncludeSymbolicLinks;
  using TBasicCopyTaskOptions::SetLogDeletedItems;
  using TBasicCopyTaskOptions::SetLogExcludedItems;
  using TBasicCopyTaskOptions::SetLogFileInUseAs;
  using TBasicCopyTaskOptions::SetLogFileNames;
  using TBasicCopyTaskOptions::SetLogFileNotFoundAs;
  using TBasicCopyTaskOptions::SetLogInaccessibleSourceAs;
  using TBasicCopyTaskOptions::SetMaxFileAge;
  using TBasicCopyTaskOptions::SetMaxFileSize;
  using TBasicCopyTaskOptions::SetMinFileAge;
  using TBasicCopyTaskOptions::SetMinFileSize;
  using TBasicCopyTaskOptions::SetOverwriteReadOnlyFiles;
  using TBasicCopyTaskOptions::SetRenameByTemplate;
  using TBasicCopyTaskOptions::SetRenameIfDuplicate;
  using TBasicCopyTaskOptions::SetUpdateDestinationFileTimes;
  using TBasicCopyTaskOptions::SetUseArchiveAttributes;
  using TBasicCopyTaskOptions::SetUseSafeCopy;
  using TBasicCopyTaskOptions::SetVersionCount;
  using TBasicCopyTaskOptions::SetVersionDirVar;
  using TBasicCopyTaskOptions::SetVersionExcludeMask;
  using TBasicCopyTaskOptions::SetVersionIncludeMask;
  using TBasicCopyTaskOptions::SetVersionZip;
  using TBasicCopyTaskOptions::SetZipComment;
  using TBasicCopyTaskOptions::SetZipCompressionLevel;
  using TBasicCopyTaskOptions::SetZipCompressionMethod;
  using TBasicCopyTaskOptions::SetZipEncryptionMethod;
  using TBasicCopyTaskOptions::SetZipEncryptionPassword;
  using TBasicCopyTaskOptions::SetZipStoreFullPaths;
  using TBasicCopyTaskOptions::SetZipUnicodeFilenames;
  using TBasicCopyTaskOptions::UpdateDestinationFileTimes;
  using TBasicCopyTaskOptions::UseArchiveAttributes;
  using TBasicCopyTaskOptions::UseSafeCopy;
  using TBasicCopyTaskOptions::VersionCount;
  using TBasicCopyTaskOptions::VersionDirVar;
  using TBasicCopyTaskOptions::VersionExcludeMask;
  using TBasicCopyTaskOptions::VersionIncludeMask;
  using TBasicCopyTaskOptions::VersionZip;
  using TBasicCopyTaskOptions::ZipComment;
  using TBasicCopyTaskOptions::ZipCompressionLevel;
  using TBasicCopyTaskOptions::ZipCompressionMethod;
  using TBasicCopyTaskOptions::ZipEncryptionMethod;
  using TBasicCopyTaskOptions::ZipEncryptionPassword;
  using TBasicCopyTaskOptions::ZipStoreFullPaths;
  using TBasicCopyTaskOptions::ZipUnicodeFilenames;

  // Looks options up by the key the store and the INI use, which can differ from the property
  // name, e.g. "ExclDirMask" for ExcludeDirsMask or "ZipLevel" for ZipCompressionLevel. The
  // expectation names the key if the lookup fails.
  TCustomInheritingOption& Option(const char* _name) {
    TCustomInheritingOption* option = OptionStore().FindByName(QString::fromLatin1(_name));
    EXPECT_NE(option, nullptr) << _name;
    return *option;
  }
};

// Starts from an empty in-memory INI, so the returned bytes hold only what SaveToFile wrote for
// this one section.
QByteArray SavedSection(TGenericTaskOptions& _options, const QString& _section) {
  TMemIniFile ini = TMemIniFile::FromBytes({});
  _options.SaveToFile(ini, _section);
  return ini.ToBytes();
}

// The section name used wherever a test saves, loads or reads back a single level.
const QString Task = QStringLiteral("Task");

// Every option away from its default, in the forms the file holds in the golden section.
void SetEveryOption(TLevelOptions& _o) {
  _o.SetEnabled(false);
  _o.SetName(QStringLiteral("Nightly"));
  _o.SetResultVariable(QStringLiteral("CopyOK"));
  _o.SetTerminateOnFailure(true);
  _o.SetAllowedFileTimeDifference(5);
  _o.SetCopyEmptyDirectories(true);
  // cmAll is what ForceCopyAll reports as true after loading.
  _o.SetCopyMode(cmAll);
  _o.SetAttributesToSet({AttrReadOnly, AttrArchive});
  _o.SetAttributesToRemove({AttrHidden});
  _o.SetClearArchiveAttributes(false);
  _o.SetUseArchiveAttributes(true);
  _o.SetOverwriteReadOnlyFiles(false);
  _o.SetUpdateDestinationFileTimes({UpdateTimeCreation, UpdateTimeLastWrite});
  _o.SetUseSafeCopy(false);
  _o.SetRenameByTemplate(QStringLiteral("<FileName>_old"));
  _o.SetRenameIfDuplicate(true);
  _o.SetExcludeAttributes({AttrEncrypted, AttrTemporary});
  _o.SetIncludeSymbolicLinks(true);
  _o.SetExcludeDirsMask(QStringLiteral("/tmp/cache"));
  _o.SetExcludeFilesMask(QStringLiteral("*.tmp;*.bak"));
  _o.SetIncludeAttributes({AttrCompressed});
  // Age and size texts are normalised when set.
  static_cast<TInheritingAgeOption&>(_o.Option("MaxFileAge")).SetValue(QStringLiteral("030D"));
  // "1HR" reads back as 3600 seconds, and the upper-case unit is accepted.
  static_cast<TInheritingAgeOption&>(_o.Option("MinFileAge")).SetValue(QStringLiteral("1HR"));
  // "2gib" reads back as 2 << 30 = 2147483648 bytes.
  static_cast<TInheritingSizeOption&>(_o.Option("MaxFileSize")).SetValue(QStringLiteral("2gib"));
  _o.SetMinFileSize(0);
  _o.SetVersionZip(true);
  // The surrounding blanks are trimmed, so the value loads as "/srv/versions".
  _o.SetVersionDirVar(QStringLiteral("  /srv/versions "));
  _o.SetVersionExcludeMask(QStringLiteral("*.iso"));
  _o.SetVersionIncludeMask(QStringLiteral("*.doc"));
  // -1 is the lowest count the setter keeps; lower values are raised to it.
  _o.SetVersionCount(-1);
  // Stored trimmed, lower-cased and ending in ';', which reads back as "jpg;mpeg;".
  _o.SetCompressedFileTypes(QStringLiteral(" JPG;MPEG "));
  _o.SetZipComment(QStringLiteral("Backup of <ComputerName>"));
  _o.SetZipCompressionLevel(zclHigh);
  _o.SetZipCompressionMethod(zcmBZip2);
  _o.SetZipEncryptionMethod(zemCompatible);
  // Outer blanks are dropped, so the loaded password has no leading or trailing space.
  _o.SetZipEncryptionPassword(QStringLiteral(" s3cret pass "));
  _o.SetZipLocalTempDriveTypes({ZipLocalTempRemovable});
  _o.SetZipStoreFullPaths(true);
  _o.SetZipUnicodeFilenames(false);
  _o.SetLogDeletedItems(true);
  _o.SetLogFileNames(true);
  _o.SetLogExcludedItems(true);
  _o.SetLogInaccessibleSourceAs(lasWarning);
  _o.SetLogFileNotFoundAs(lasError);
  _o.SetLogFileInUseAs(lasNormal);
  _o.SetEmailHost(QStringLiteral("smtp.example.com"));
  _o.SetEmailPort(587);
  _o.SetEmailAuthType(eaNone);
  _o.SetEmailUsername(QStringLiteral("backup"));
  _o.SetEmailPassword(QStringLiteral("mail-secret"));
  _o.SetEmailRecipients(QStringLiteral("admin@example.com"));
  _o.SetEmailSender(QStringLiteral("backup@example.com"));
}

// The base class does not sort: the section follows the creation order of the option table.
TEST(CopyTaskOptionsTest, GoldenSectionWithEveryOptionChanged) {
  TLevelOptions options(nullptr);
  SetEveryOption(options);
  // The golden file holds exactly the section that SetEveryOption should produce, in its
  // normalised forms.
  const QByteArray expected = ExpectedIniBytes("basic-copy-task-options.ini");
  const QByteArray saved = SavedSection(options, Task);
  ExpectSameIni(saved, expected);

  // Reading the golden section gives every value back and writes the same bytes again.
  TLevelOptions loaded(nullptr);
  // A fresh top level is loaded from the golden bytes alone, so every value checked below comes
  // from the file.
  TMemIniFile ini = TMemIniFile::FromBytes(expected);
  loaded.LoadFromFile(ini, Task);
  EXPECT_FALSE(loaded.Enabled());
  EXPECT_EQ(loaded.Name(), "Nightly");
  EXPECT_EQ(loaded.AllowedFileTimeDifference(), 5);
  EXPECT_TRUE(loaded.ForceCopyAll());
  EXPECT_EQ(loaded.AttributesToSet(), (TSetOptionValue{AttrReadOnly, AttrArchive}));
  EXPECT_EQ(loaded.ExcludeAttributes(), (TSetOptionValue{AttrEncrypted, AttrTemporary}));
  EXPECT_EQ(loaded.ExcludeDirsMask(), "/tmp/cache");
  // "030D" is 30 days, so 30 × 86400 = 2592000 seconds.
  EXPECT_EQ(loaded.MaxFileAge(), 30 * 86400);
  EXPECT_EQ(loaded.MinFileAge(), 3600);
  EXPECT_EQ(loaded.MaxFileSize(), int64_t(2) << 30);
  EXPECT_EQ(loaded.MinFileSize(), 0);
  EXPECT_EQ(loaded.VersionDirVar(), "/srv/versions");
  EXPECT_EQ(loaded.VersionCount(), -1);
  // The mixed-case " JPG;MPEG " was normalised when set and stays normalised through the file.
  EXPECT_EQ(loaded.CompressedFileTypes(), "jpg;mpeg;");
  EXPECT_EQ(loaded.ZipCompressionLevel(), zclHigh);
  EXPECT_EQ(loaded.ZipCompressionMethod(), zcmBZip2);
  EXPECT_EQ(loaded.ZipEncryptionMethod(), zemCompatible);
  EXPECT_EQ(loaded.ZipEncryptionPassword(), "s3cret pass");
  // Only the removable type was set, so the network type is absent even though a new top level
  // holds it by default.
  EXPECT_FALSE(loaded.ZipLocalTempDriveTypesContains(ZipLocalTempNetwork));
  EXPECT_EQ(loaded.LogFileNotFoundAs(), lasError);
  EXPECT_EQ(loaded.EmailPort(), 587);
  EXPECT_EQ(loaded.EmailAuthType(), eaNone);
  EXPECT_EQ(loaded.EmailPassword(), "mail-secret");
  // Saving what was loaded reproduces the golden bytes, so the normalised forms are stable across
  // one save and load.
  ExpectSameIni(SavedSection(loaded, Task), expected);
}

// A top level alone carries the long mask and comment defaults; levels below it start empty, as
// the three-level test shows.
TEST(CopyTaskOptionsTest, NewTopLevelHoldsTheDefaults) {
  TLevelOptions options(nullptr);
  EXPECT_EQ(options.ExcludeDirsMask(),
            "\\$RECYCLE.BIN;\\Recycler;\\Recycled;\\System Volume Information;<Temp>;<IECache>");
  EXPECT_EQ(options.ExcludeFilesMask(), "\\pagefile.sys;\\hiberfil.sys;thumbs.db");
  EXPECT_EQ(options.ZipComment(), "Archive created by <ComputerName>\\<UserName> on <DateShort> "
                                  "with <AppVersion><nl><nl>" +
                                      ProductHomePage);
  // A new top level holds both local-temp drive types by default.
  EXPECT_TRUE(options.ZipLocalTempDriveTypesContains(ZipLocalTempRemovable));
  EXPECT_TRUE(options.ZipLocalTempDriveTypesContains(ZipLocalTempNetwork));
  EXPECT_EQ(options.CopyMode(), cmNewAndModified);
  EXPECT_FALSE(options.ForceCopyAll());
  EXPECT_EQ(options.ZipCompressionLevel(), zclMedium);
  EXPECT_EQ(options.ZipEncryptionMethod(), zemWinZipAES);
  EXPECT_EQ(options.LogInaccessibleSourceAs(), lasError);
  EXPECT_EQ(options.EmailPort(), 25);
  EXPECT_EQ(options.VersionIncludeMask(), "*");
  // -1 is also what an age or size option reads as when its text is empty, as the conversion test
  // shows.
  EXPECT_EQ(options.MaxFileSize(), -1);
  EXPECT_EQ(options.MaxFileAge(), -1);

  // Nothing inherits without a parent, and "inherit" from a command line is ignored there.
  TCustomInheritingOption& mode = options.Option("CopyMode");
  EXPECT_FALSE(mode.InheritValue());
  mode.SetValueAsText(QStringLiteral("inherit"));
  EXPECT_FALSE(mode.InheritValue());

  // Unsorted, in creation order; the e-mail group starts hidden.
  const TOptionStore& store = options.OptionStore();
  EXPECT_EQ(store.GetItem(0)->Name(), "Enabled");
  // Index 4 is the first copy option, after the four generic task options that the base class
  // creates first.
  EXPECT_EQ(store.GetItem(4)->Name(), "AllowTimeDiff");
  // The e-mail options are created last, so EmailFrom closes the table.
  EXPECT_EQ(store.GetItem(store.OptionCount() - 1)->Name(), "EmailFrom");
  EXPECT_FALSE(store.GroupByName(QStringLiteral("EmailDefaultOptions"))->Visible());
  const TOptionGroup* filtering = store.GroupByName(QStringLiteral("FilteringOptions"));
  // The caption is a localised string resource, so the test compares it with LoadString rather
  // than with literal text.
  EXPECT_EQ(filtering->Caption(), LoadString(S_GROUP_FILTERING));
  EXPECT_TRUE(filtering->CanCollapse());
  EXPECT_TRUE(filtering->Collapsed());
}

// Names, ordinals and display texts of the enumerated and set options, as command lines and
// script files use them.
TEST(CopyTaskOptionsTest, ValueWordsMapToOrdinalsAndTexts) {
  // One row per option: its store key, its Syntax text, an input word, the INI text the word saves
  // as, and the display text.
  struct TCase {
    const char* Option;
    const char* Syntax;
    const char* Word;
    // Set options save as a fixed code text, which the test compares verbatim.
    const char* Stored; // the INI form
    QString Display;
  };
  const TCase cases[] = {
      {"CopyMode", "Modified|All", "all", "1", LoadString(S_OPT_COPY_MODE_ALL)},
      {"ZipLevel", "Store|Low|Medium|High", "Store", "0", LoadString(S_OPT_ZIP_LEVEL_STORE)},
      {"ZipMethod", "Deflate|Deflate64|Bzip2", "bzip2", "2", QStringLiteral("BZip2")},
      {"ZipEncrypt", "Zip|AES", "Zip", "0", QStringLiteral("Classic ZIP")},
      {"LogFileInUseAs", "Info|Warning|Error", "Warning", "1", LoadString(S_LOG_AS_WARNING)},
      {"EmailAuth", "default|none", "none", "1", LoadString(S_OPT_EMAIL_AUTH_NONE)},
      {"SetDestAttr", "A,R,H,S", "s,a", "0400000020000000",
       "[" + LoadString(S_ATTR_SYSTEM) + ", " + LoadString(S_ATTR_ARCHIVE) + "]"},
      {"ExclFileAttr", "A,R,H,S,C,E,T", "T,C", "0001000000080000",
       "[" + LoadString(S_ATTR_TEMPORARY) + ", " + LoadString(S_ATTR_COMPRESSED) + "]"},
      {"UpdateDestTime", "Creation,LastWrite", "LastWrite", "02000000",
       "[" + LoadString(S_OPT_UPDATE_DEST_TIME_LAST_WRITE) + "]"},
      {"ZipLocalTemp", "Removable,Net", "net", "02000000",
       "[" + LoadString(S_OPT_ZIP_LOCAL_TEMP_NET) + "]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Option);
    // A fresh top level per case keeps earlier rows' values out of the saved section.
    TLevelOptions options(nullptr);
    TCustomInheritingOption& option = options.Option(c.Option);
    EXPECT_EQ(option.Syntax(), c.Syntax);
    // Input words match regardless of case, e.g. "all", "bzip2" and "net" against Syntax forms
    // "All", "Bzip2" and "Net".
    option.SetValueAsText(QString::fromLatin1(c.Word));
    EXPECT_EQ(option.ValueAsText(), c.Display);
    TMemIniFile ini = TMemIniFile::FromBytes({});
    options.SaveToFile(ini, Task);
    // Enumerated options save their ordinal, e.g. "Store" as "0" and "Warning" as "1".
    EXPECT_EQ(ini.ReadString(Task, QString::fromLatin1(c.Option), {}), c.Stored);
  }
}

// A hand-edited file or a command line may hold an ordinal no value string offers: the
// property gives the default instead, so the value can index a table of the enumeration.
TEST(CopyTaskOptionsTest, OrdinalOutsideTheEnumerationReadsAsDefault) {
  TMemIniFile ini = TMemIniFile::FromBytes({});
  // "LogInvalidSourceAs" is the key behind the LogInaccessibleSourceAs property. Each value lies
  // outside its enumeration: too high, negative, or just one past the end.
  for (const auto& [key, value] : {std::pair{"CopyMode", 9},
                                   {"ZipLevel", -3},
                                   {"ZipMethod", 3},
                                   {"ZipEncrypt", 5},
                                   {"LogInvalidSourceAs", 3},
                                   {"LogFileNotFoundAs", 250},
                                   {"EmailAuth", 2}})
    ini.WriteInteger(Task, QString::fromLatin1(key), value);
  TLevelOptions fromFile(nullptr);
  fromFile.LoadFromFile(ini, Task);

  TLevelOptions fromCommandLine(nullptr);
  for (const char* name : {"CopyMode", "ZipLevel", "ZipMethod", "ZipEncrypt", "LogInvalidSourceAs",
                           "LogFileNotFoundAs", "EmailAuth"})
    fromCommandLine.Option(name).SetValueAsText(QStringLiteral("7"));

  for (TLevelOptions* options : {&fromFile, &fromCommandLine}) {
    EXPECT_EQ(options->CopyMode(), cmNewAndModified);
    EXPECT_EQ(options->ZipCompressionLevel(), zclMedium);
    EXPECT_EQ(options->ZipCompressionMethod(), zcmDeflate);
    EXPECT_EQ(options->ZipEncryptionMethod(), zemWinZipAES);
    EXPECT_EQ(options->LogInaccessibleSourceAs(), lasError);
    // The default for this option is lasNormal, unlike the inaccessible-source option, whose
    // default is lasError.
    EXPECT_EQ(options->LogFileNotFoundAs(), lasNormal);
    EXPECT_EQ(options->EmailAuthType(), eaDefault);
  }

  // A bounded number is no ordinal: a file's value beyond the bounds is clamped like any other
  // assignment.
  ini.WriteInteger(Task, QStringLiteral("EmailPort"), 70000);
  ini.WriteInteger(Task, QStringLiteral("Versions"), 5000);
  // Loads again into the already loaded object; only the two new keys change anything checked
  // here.
  fromFile.LoadFromFile(ini, Task);
  // 70000 is clamped to 65535, and the version count of 5000 to 1000, the same bounds the setters
  // use.
  EXPECT_EQ(fromFile.EmailPort(), 65535);
  EXPECT_EQ(fromFile.VersionCount(), 1000);
}

TEST(CopyTaskOptionsTest, PropertiesConvertAndLimitValues) {
  TLevelOptions options(nullptr);
  // Reads the stored text of an age or size option instead of its converted number.
  auto text = [&](const char* _name) {
    return static_cast<TCustomInheritingStringOption&>(options.Option(_name)).Value();
  };

  options.SetMaxFileAge(3600);
  // Seconds are stored with an "s" suffix.
  EXPECT_EQ(text("MaxFileAge"), "3600s");
  options.SetMaxFileAge(0);
  // Zero clears the text rather than storing "0s".
  EXPECT_EQ(text("MaxFileAge"), "");
  options.SetMinFileAge(-5);
  // A negative age clears the text too; an empty age reads back as -1.
  EXPECT_EQ(text("MinFileAge"), "");
  EXPECT_EQ(options.MinFileAge(), -1);
  options.SetMaxFileSize(1500);
  // Sizes are stored in bytes with a "B" suffix and read back as the same number.
  EXPECT_EQ(text("MaxFileSize"), "1500B");
  EXPECT_EQ(options.MaxFileSize(), 1500);

  // The version count is kept between -1 and 1000.
  options.SetVersionCount(1001);
  EXPECT_EQ(options.VersionCount(), 1000);
  options.SetVersionCount(-7);
  EXPECT_EQ(options.VersionCount(), -1);

  options.SetEmailPort(0);
  // The port's lower bound is 1.
  EXPECT_EQ(options.EmailPort(), 1) << "a port of 0 is raised to the lowest port";

  options.SetZipEncryptionPassword(QString(100, u'x'));
  // A 100-character password is cut to its first 79 characters.
  EXPECT_EQ(options.ZipEncryptionPassword().size(), 79);
}

TEST(CopyTaskOptionsTest, CompressedTypesMatchWholeEntries) {
  TLevelOptions options(nullptr);
  for (const auto& [input, stored] :
       {std::pair{"  JPG;Zip  ", "jpg;zip;"}, {"mp3;ogg;", "mp3;ogg;"}, {"   ", ""}}) {
    options.SetCompressedFileTypes(QString::fromLatin1(input));
    EXPECT_EQ(options.CompressedFileTypes(), stored) << input;
  }

  const QString types = QStringLiteral("jpg;mpeg;tar.gz;7z;");
  // Matching is whole-entry and case-insensitive, and a leading '.' is ignored. "peg" does not
  // match "mpeg", "gz" does not match "tar.gz", and "" and "." match nothing.
  for (const auto& [extension, found] : {std::pair{"mpeg", true},
                                         {"MPEG", true},
                                         {".jpg", true},
                                         {"7z", true},
                                         {"tar.gz", true},
                                         {"peg", false},
                                         {"gz", false},
                                         {"jp", false},
                                         {"", false},
                                         {".", false}})
    EXPECT_EQ(FileTypeInList(types, QString::fromLatin1(extension)), found) << extension;
  EXPECT_TRUE(FileTypeInList(QStringLiteral("raw;iso"), QStringLiteral("iso")))
      << "the last entry counts without its ';'";

  options.SetCompressedFileTypes(QStringLiteral("mpeg"));
  // IsCompressedFileType applies the same whole-entry rule to the level's own list.
  EXPECT_FALSE(options.IsCompressedFileType(QStringLiteral("peg")));
  EXPECT_TRUE(options.IsCompressedFileType(QStringLiteral(".MPEG")));
}

TEST(CopyTaskOptionsTest, PasswordsAreMaskedButStoredInFull) {
  // The backup-set options act as the script level above the task, and the task is built with it
  // as parent.
  TBackupSetOptions script({});
  script.SetZipEncryptionPassword(QStringLiteral("top secret"));
  script.SetEmailPassword(QStringLiteral("mail pw"));
  TLevelOptions task(&script);

  for (const char* name : {"ZipPwd", "EmailPwd"}) {
    SCOPED_TRACE(name);
    // The script level is searched directly, because Option belongs only to TLevelOptions.
    TCustomInheritingOption& own = *script.OptionStore().FindByName(QString::fromLatin1(name));
    // The mask is always five asterisks, whatever the password's length.
    EXPECT_EQ(own.ValueAsText(), "*****");
    EXPECT_EQ(own.ValueAsTextWithInherit(), "*****");
    // The command-line form is masked the same way, so a logged command line does not show the
    // password.
    EXPECT_EQ(own.CommandLineParam(), QString::fromLatin1(name) + "=*****");
    // The task level inherits the secret and shows it masked as well.
    TCustomInheritingOption& inherited = task.Option(name);
    // The task never set the password, so it inherits, and its text shows the inherited value
    // masked inside "Inherit (...)".
    EXPECT_TRUE(inherited.InheritValue());
    EXPECT_EQ(inherited.ValueAsTextWithInherit(), "Inherit (*****)");
  }
  // Masking applies only to texts; the property gives the clear password.
  EXPECT_EQ(task.ZipEncryptionPassword(), "top secret");
  EXPECT_EQ(task.EmailPassword(), "mail pw");

  TMemIniFile ini = TMemIniFile::FromBytes({});
  script.SaveToFile(ini, QStringLiteral("BackupSet"));
  // The INI keeps the password in clear text, so it loads back unchanged.
  EXPECT_EQ(ini.ReadString(QStringLiteral("BackupSet"), QStringLiteral("ZipPwd"), {}),
            "top secret");
  EXPECT_EQ(ini.ReadString(QStringLiteral("BackupSet"), QStringLiteral("EmailPwd"), {}), "mail pw");

  // No password: nothing to hide.
  TLevelOptions empty(nullptr);
  // An empty password shows as empty text, not as asterisks.
  EXPECT_EQ(empty.Option("ZipPwd").ValueAsText(), "");
}

// Script options, a copy task under them and a copy source under the task: values come from the
// nearest level that set them, exclude masks add up, and the three sections round-trip.
TEST(CopyTaskOptionsTest, ThreeLevelChainInheritsCombinesAndRoundTrips) {
  // Counts the calls of the task level's modification callback only.
  int taskChanges = 0;
  TBackupSetOptions script({});
  TLevelOptions task(&script, [&](TCustomOptionStore&) { ++taskChanges; });
  TLevelOptions source(&task);

  EXPECT_TRUE(task.Option("CopyMode").InheritValue());
  // The exclude masks do not inherit as a whole; each level's mask is appended to what comes from
  // above.
  EXPECT_FALSE(task.Option("ExclDirMask").InheritValue()) << "exclude masks combine instead";
  EXPECT_EQ(task.Option("ExclFileMask").ValueAsText(), "") << "no long default below the top";
  // The source's empty own mask adds nothing, so it sees the script's default unchanged.
  EXPECT_EQ(source.ExcludeFilesMask(), script.ExcludeFilesMask());

  script.SetCopyMode(cmAll);
  script.SetZipCompressionLevel(zclHigh);
  script.SetExcludeFilesMask(QStringLiteral("*.tmp"));
  task.SetVersionCount(5);
  // Set to its own default: the task level stops inheriting the script's High.
  task.SetZipCompressionLevel(zclMedium);
  task.SetExcludeDirsMask(QStringLiteral("/task/skip"));
  source.SetExcludeFilesMask(QStringLiteral("*.o"));
  source.SetLogFileNames(true);
  // Only the three task setters fire the task's callback; changes at the script or source level do
  // not.
  EXPECT_EQ(taskChanges, 3);

  const auto check = [](TBackupSetOptions& _script, TLevelOptions& _task, TLevelOptions& _source) {
    // cmAll was set only at the script level and reaches the source through the task, which did
    // not set it.
    EXPECT_TRUE(_source.ForceCopyAll()) << "two levels up";
    EXPECT_EQ(_source.VersionCount(), 5);
    // The source inherits Medium from the task, which set it explicitly and so shadows the
    // script's High.
    EXPECT_EQ(_source.ZipCompressionLevel(), zclMedium);
    EXPECT_EQ(_task.ExcludeFilesMask(), "*.tmp");
    // The source's "*.o" is appended to the "*.tmp" that the task inherited from the script.
    EXPECT_EQ(_source.ExcludeFilesMask(), "*.tmp;*.o");
    // The task's dir mask is appended after the script's long default, and the source adds
    // nothing.
    EXPECT_EQ(_source.ExcludeDirsMask(), _script.ExcludeDirsMask() + ";/task/skip");
    EXPECT_TRUE(_source.LogFileNames());
    // A value set at a lower level never shows at a higher one.
    EXPECT_FALSE(_task.LogFileNames());
  };
  check(script, task, source);

  TMemIniFile ini = TMemIniFile::FromBytes({});
  script.SaveToFile(ini, QStringLiteral("BackupSet"));
  task.SaveToFile(ini, QStringLiteral("Task1"));
  source.SaveToFile(ini, QStringLiteral("Task1Source1"));
  // Lower-level sections hold only the keys that level set; ZipLevel=2 is saved even though Medium
  // equals the default, because it was set explicitly.
  EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("Task1")),
            (QStringList{"ExclDirMask=/task/skip", "Versions=5", "ZipLevel=2"}));
  EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("Task1Source1")),
            (QStringList{"ExclFileMask=*.o", "LogCopied=1"}));

  TBackupSetOptions script2({});
  TLevelOptions task2(&script2);
  TLevelOptions source2(&task2);
  // The second chain is linked at construction, before any loading, and then loads the three
  // sections written above.
  script2.LoadFromFile(ini, QStringLiteral("BackupSet"));
  task2.LoadFromFile(ini, QStringLiteral("Task1"));
  source2.LoadFromFile(ini, QStringLiteral("Task1Source1"));
  check(script2, task2, source2);
  // The flag survives the file: the source still inherits, while the task keeps its own explicit
  // value.
  EXPECT_TRUE(source2.Option("ZipLevel").InheritValue());
  EXPECT_FALSE(task2.Option("ZipLevel").InheritValue());

  // Turning inheritance back on at the task level hands the script's value down again.
  task2.Option("ZipLevel").SetValueAsText(QStringLiteral("inherit"));
  // With the task inheriting again, High reaches the source from the script through both levels.
  EXPECT_EQ(source2.ZipCompressionLevel(), zclHigh);
}

} // namespace
