// The language editor's project: its file, its rules, its translation and the embedded project
// read from the program's own text table.

#include "editor/translex/Translex.h"
#include "foundation/LangFile.h"
#include "foundation/LangString.h"
#include "foundation/StringTable.h"
#include "platform/FileOps.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/translex/ProjectFileBytes.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>

namespace {

using ProjectFileBytes::Header;
using ProjectFileBytes::Record;
using ProjectFileBytes::TRecord;
using ProjectFileBytes::Utf16;

// Writes the bytes as a file named _name inside a directory from TestEnv::MakeTempDir and returns
// its full path, so tests can load files built byte by byte.
QString WriteTemp(const QString& _name, const QByteArray& _bytes) {
  QString path = TestEnv::MakeTempDir(QStringLiteral("translex")) + QLatin1Char('/') + _name;
  TestEnv::WriteFile(path, _bytes);
  return path;
}

// A stand-alone project with an ordinary string per name (text "Text of <name>").
struct TProjectFixture {
  // Creates the project with New at Demo.tlx in a temporary directory. FileName, BaseLangFileName
  // ("Demo") and translation file names used by the tests all derive from that path. Each given
  // name then becomes an appended, enabled, ordinary string.
  explicit TProjectFixture(std::initializer_list<QString> _names)
      : Project(false, QString(), QStringLiteral("ZT2")) {
    Dir = TestEnv::MakeTempDir(QStringLiteral("project"));
    // New needs the directory made just above, which is why Dir is assigned in the body rather
    // than in the initializer list.
    Project.New(Dir + QStringLiteral("/Demo.tlx"), QStringLiteral("ZT2"));
    for (const QString& name : _names) {
      // NewString(-1) appends at the end, so the strings keep the order of _names and take IDs 1,
      // 2, 3 and so on.
      TLangString& string = Project.NewString(-1);
      string.SetName(name);
      string.SetText(QStringLiteral("Text of ") + name);
    }
  }

  // The folder holding Demo.tlx; tests put translation and export files beside it.
  QString Dir;
  TTranslexProject Project;
};

// Loads _path into a fresh project and returns the EProjectLoad message. If no exception is thrown
// it returns "(loaded)", so a test expecting a message fails with readable text instead of an
// empty string.
QString LoadErrorOf(const QString& _path) {
  TTranslexProject project(false, QString(), QString());
  try {
    project.LoadFromFile(_path);
  } catch (const EProjectLoad& error) {
    // A refused load must leave nothing behind: the project is not open, holds no strings and has
    // no file name.
    EXPECT_FALSE(project.IsOpen());
    EXPECT_EQ(project.StringCount(), 0);
    EXPECT_TRUE(project.FileName().isEmpty());
    return error.Message();
  }
  return QStringLiteral("(loaded)");
}

// ---- Project file ----

TEST(TTranslexProject, EmptyProjectIsAHeaderOfThirtySixBytesThatKeepsTheApplicationID) {
  // The header's id field holds at most three characters. Shorter App IDs are written as they are,
  // and "ZT2X" is cut to "ZT2", which is also what reading back reports.
  const struct {
    QString AppID;
    QString Field; // what the file's id field holds
  } cases[] = {
      {QStringLiteral("Z"), QStringLiteral("Z")},
      {QStringLiteral("ZT"), QStringLiteral("ZT")},
      {QStringLiteral("ZT2"), QStringLiteral("ZT2")},
      {QStringLiteral("ZT2X"), QStringLiteral("ZT2")},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory, so one case's saved file can never be read by the next.
    const QString path = TestEnv::MakeTempDir(QStringLiteral("empty")) + QStringLiteral("/e.tlx");
    TTranslexProject project(false, QString(), QString());
    project.New(path, c.AppID);
    // New alone does not mark the project modified; only edits do.
    EXPECT_FALSE(project.IsModified());
    project.SaveToFile(false);
    // Header(field, 0) is the header with a record count of 0. An empty project consists of
    // nothing else.
    EXPECT_EQ(TestEnv::ReadFile(path), Header(c.Field, 0)) << c.AppID.toStdString();

    TTranslexProject read(false, QString(), QString());
    read.LoadFromFile(path);
    EXPECT_TRUE(read.IsOpen());
    EXPECT_FALSE(read.IsModified());
    EXPECT_EQ(read.StringCount(), 0);
    EXPECT_EQ(read.AppID(), c.Field);
  }
}

TEST(TTranslexProject, StringsRoundTripWithTheirFlagsAndExactBytes) {
  TProjectFixture fixture({QStringLiteral("S_ONE")});
  TTranslexProject& project = fixture.Project;
  // NewString(0) inserts at the top, so the heading precedes S_ONE in the file even though it was
  // created second.
  TLangString& heading = project.NewString(0);
  heading.SetName(QStringLiteral("G_FIRST"));
  heading.SetText(QStringLiteral("First group"));
  heading.SetIsGroupHeading(true);
  TLangString& off = project.NewString(-1);
  off.SetName(QStringLiteral("S_OFF"));
  off.SetText(QStringLiteral("Two\r\nlines"));
  off.SetComment(QStringLiteral("not used"));
  off.SetEnabled(false);
  project.SaveToFile(false);
  EXPECT_FALSE(project.IsModified());

  // Record fields are ID, disabled flag, heading flag, name, text and comment. IDs follow creation
  // order: S_ONE 1, heading 2, S_OFF 3. Records follow list order: 2, 1, 3.
  const QByteArray expected =
      Header(QStringLiteral("ZT2"), 3) +
      Record({2, 0, 1, QStringLiteral("G_FIRST"), QStringLiteral("First group"), {}}) +
      Record({1, 0, 0, QStringLiteral("S_ONE"), QStringLiteral("Text of S_ONE"), {}}) +
      Record({3, 1, 0, QStringLiteral("S_OFF"), QStringLiteral("Two\r\nlines"),
              QStringLiteral("not used")});
  // Compares the whole file byte for byte, so any change to field order or padding in the writer
  // shows up here.
  EXPECT_EQ(TestEnv::ReadFile(project.FileName()), expected);

  TTranslexProject read(false, QString(), QString());
  read.LoadFromFile(project.FileName());
  ASSERT_EQ(read.StringCount(), 3);
  EXPECT_TRUE(read.Get(0).IsGroupHeading());
  EXPECT_TRUE(read.Get(0).Enabled());
  EXPECT_EQ(read.Get(1).ID(), 1u);
  EXPECT_FALSE(read.Get(2).Enabled());
  EXPECT_EQ(read.Get(2).Text(), QStringLiteral("Two\r\nlines"));
  EXPECT_EQ(read.Get(2).Comment(), QStringLiteral("not used"));
  // The base language file name is the project file name without folder and extension: Demo.tlx
  // gives "Demo".
  EXPECT_EQ(read.BaseLangFileName(), QStringLiteral("Demo"));
}

// S_A has ID 7, so the zero ID of S_B becomes 7 + 1 = 8. S_C's ID of 3 comes later and does not
// affect it.
TEST(TTranslexProject, RecordWithIDZeroGetsTheHighestIDSoFarPlusOne) {
  const QString path =
      WriteTemp(QStringLiteral("zero.tlx"),
                Header(QStringLiteral("ZT2"), 3) +
                    Record({7, 0, 0, QStringLiteral("S_A"), QStringLiteral("a"), {}}) +
                    Record({0, 0, 0, QStringLiteral("S_B"), QStringLiteral("b"), {}}) +
                    Record({3, 5, 9, QStringLiteral("S_C"), QStringLiteral("c"), {}}));
  TTranslexProject project(false, QString(), QString());
  project.LoadFromFile(path);
  ASSERT_EQ(project.StringCount(), 3);
  // Only records read before the zero ID count toward "highest so far".
  EXPECT_EQ(project.Get(1).ID(), 8u);
  // Only 1 marks a string disabled; any other value than 0 marks a heading.
  EXPECT_TRUE(project.Get(2).Enabled());
  EXPECT_TRUE(project.Get(2).IsGroupHeading());
}

// Every damaged file must be refused with the message shown, and the file itself must stay as it
// was.
TEST(TTranslexProject, DamagedFilesFailTheLoadAndLeaveTheProjectClosed) {
  const QByteArray one = Record({1, 0, 0, QStringLiteral("S_A"), QStringLiteral("a"), {}});
  // Short reads, missing records and oversized counts or lengths all share this one message.
  const QString unexpected =
      QStringLiteral("Error loading project. Returned data has unexpected length.");
  QByteArray hugeLength = Header(QStringLiteral("ZT2"), 1) + one;
  // Overwrites four bytes at offset 12 of the first record, which starts right after the 36-byte
  // header, with 0xFFFFFFFF little-endian. This gives the "huge length" case a value far beyond
  // the file's size.
  qToLittleEndian<uint32_t>(0xFFFFFFFF, hugeLength.data() + 36 + 12);
  QByteArray wrongSignature = Header(QStringLiteral("ZT2"), 0);
  // Changing byte 2 of the header breaks the signature, which yields the "not a valid project
  // file" message instead of a length error.
  wrongSignature[2] = 'X';
  const struct {
    const char* What;
    QByteArray Bytes;
    QString Message;
  } cases[] = {
      {"trailing byte", Header(QStringLiteral("ZT2"), 1) + one + QByteArray(1, '\0'),
       QStringLiteral("Error loading project. File is damaged, data found past last record.")},
      {"short header", Header(QStringLiteral("ZT2"), 0).left(35), unexpected},
      {"short record", Header(QStringLiteral("ZT2"), 1) + one.left(19), unexpected},
      {"short text", Header(QStringLiteral("ZT2"), 1) + one.chopped(1), unexpected},
      {"record missing", Header(QStringLiteral("ZT2"), 2) + one, unexpected},
      {"huge count", Header(QStringLiteral("ZT2"), 0xFFFFFFFF), unexpected},
      {"huge length", hugeLength, unexpected},
      {"wrong signature", wrongSignature,
       QStringLiteral("Error loading project. File does not seem to be valid project file.")},
  };
  // Reading must never rewrite the file, so the bytes on disk are compared with what was written.
  for (const auto& c : cases) {
    const QString path = WriteTemp(QStringLiteral("damaged.tlx"), c.Bytes);
    EXPECT_EQ(LoadErrorOf(path), c.Message) << c.What;
    EXPECT_EQ(TestEnv::ReadFile(path), c.Bytes) << c.What;
  }
  // Only the start is compared, since the message for a missing file may carry more text after the
  // quoted path.
  const QString missing = TestEnv::MakeTempDir() + QStringLiteral("/missing.tlx");
  EXPECT_TRUE(LoadErrorOf(missing).startsWith(
      QStringLiteral("Error loading project. Cannot open file \"%1\".").arg(missing)));
}

TEST(TTranslexProject, FailedWriteLeavesTheOldFileAndKeepsTheProjectModified) {
  TProjectFixture fixture({QStringLiteral("S_ONE")});
  TTranslexProject& project = fixture.Project;
  // The first save creates Demo.tlx. Its bytes are the state a failed later save must leave
  // untouched.
  project.SaveToFile(false);
  const QByteArray saved = TestEnv::ReadFile(project.FileName());
  project.Get(0).SetText(QStringLiteral("changed"));
  {
    // While faults is alive, a write to Demo.tlx fails with ENOSPC. The inner block ends the scope
    // before the checks and the Save As below.
    const FileOps::TFaultScope faults =
        FileOps::InjectFailure({FileOps::TOp::Write, "Demo.tlx", 1, ENOSPC, 0});
    try {
      project.SaveToFile(false);
      // Reached only if the save returned normally, which the injected failure must prevent.
      ADD_FAILURE() << "saved";
    } catch (const EProjectSave& error) {
      EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Error saving project. ")));
    }
  }
  // The change was not written, so the project must still report unsaved edits.
  EXPECT_TRUE(project.IsModified());
  EXPECT_EQ(TestEnv::ReadFile(project.FileName()), saved);
  // Besides the old bytes staying intact, no other file may remain in the folder after the failed
  // save.
  EXPECT_EQ(QDir(fixture.Dir).entryList(QDir::Files), QStringList{QStringLiteral("Demo.tlx")});

  // Save As keeps the new name even when the save fails.
  const QString elsewhere = fixture.Dir + QStringLiteral("/no/such/folder/x.tlx");
  // The folder does not exist, so the save throws EProjectSave, yet the project still takes the
  // new file name.
  EXPECT_THROW(project.SaveToFileAs(elsewhere, false), EProjectSave);
  EXPECT_EQ(project.FileName(), elsewhere);
}

// ---- Rules ----

QString ValidationMessage(const QString& _issue) {
  // Every validation error has this shape: the fixed prefix, a blank line, then the single issue
  // found.
  return QStringLiteral("File can't be saved until you correct the following issue(s):\n\n") +
         _issue;
}

TEST(TTranslexProject, ValidationStopsAtTheFirstBrokenString) {
  // Heading defaults to false, so most rows list only name, text and enabled state.
  struct TStringRow {
    QString Name;
    QString Text;
    bool Enabled;
    bool Heading = false;
  };
  // The cases show the following. Names are trimmed and compared ignoring ASCII case. The string
  // reported is the first checked one whose name is shared, here index 1, not the later S_DUP. A
  // disabled string still holds its name against enabled ones. Non-ASCII letters are not
  // case-folded. Blank means only spaces or line breaks.
  const struct {
    const char* What;
    std::vector<TStringRow> Strings;
    int FailedIndex;
    QString Issue;
  } cases[] = {
      {"names differing in ASCII case",
       {{QStringLiteral("S_A"), QStringLiteral("a"), true},
        {QStringLiteral(" s_Dup "), QStringLiteral("b"), true},
        {QStringLiteral("S_DUP"), QStringLiteral("c"), true}},
       1,
       QStringLiteral("Name s_Dup is already in use.")},
      {"a disabled duplicate blocks an enabled string",
       {{QStringLiteral("S_X"), QStringLiteral("a"), false},
        {QStringLiteral("S_X"), QStringLiteral("b"), true}},
       1,
       QStringLiteral("Name S_X is already in use.")},
      // (of headings: an ordinary string's name must be an ASCII identifier)
      {"non-ASCII letters differing in case are different names",
       {{QString::fromUtf8("S_Ä"), QStringLiteral("a"), true, true},
        {QString::fromUtf8("S_ä"), QStringLiteral("b"), true, true}},
       -1,
       {}},
      {"a disabled string is never checked",
       {{QString(), QString(), false}, {QStringLiteral("S_B"), QStringLiteral("b"), true}},
       -1,
       {}},
      {"blank text",
       {{QStringLiteral("S_A"), QStringLiteral("a"), true},
        {QStringLiteral("S_B"), QStringLiteral(" \r\n"), true}},
       1,
       QStringLiteral("Text of selected item is empty.")},
      {"blank name",
       {{QStringLiteral("  "), QStringLiteral("a"), true}},
       0,
       QStringLiteral("Name of selected item is empty.")},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so strings and the saved file of one case never reach the next.
    TProjectFixture fixture({});
    for (const TStringRow& row : c.Strings) {
      TLangString& string = fixture.Project.NewString(-1);
      string.SetName(row.Name);
      string.SetText(row.Text);
      string.SetEnabled(row.Enabled);
      string.SetIsGroupHeading(row.Heading);
    }
    // Only EProjectValidate is caught. Any other exception escapes and fails the test.
    QString message;
    try {
      fixture.Project.SaveToFile(false);
    } catch (const EProjectValidate& error) {
      message = error.Message();
    }
    // The index is -1 when validation passes.
    EXPECT_EQ(fixture.Project.ValidationFailedIndex(), c.FailedIndex) << c.What;
    if (c.FailedIndex < 0) {
      EXPECT_TRUE(message.isEmpty()) << c.What;
    } else {
      EXPECT_EQ(message, ValidationMessage(c.Issue)) << c.What;
      // The fixture never saved before, so a file on disk here would mean validation let the write
      // go ahead.
      EXPECT_FALSE(QFile::exists(fixture.Project.FileName())) << c.What;
    }
  }
}

// Reproducers of projects whose generated files would not hold them: each is refused when it is
// read, or when it is saved, naming the string at fault.
TEST(TTranslexProject, ProjectsTheGeneratedFilesCannotHoldAreRefused) {
  // The cases give the top of this range as cMaxTranslexStringID: one string past it reports
  // 1431652432.
  const QString outOfRange = QStringLiteral(
      "ID %1 is out of range: the generated source files hold IDs from 1 to 1431652431.");
  const QString notIdentifier =
      QStringLiteral("Name %1 is not an identifier: use the letters A to Z, digits and "
                     "underscores, no digit first and no reserved word.");
  const QString headingNotComment =
      QStringLiteral("Text of selected group heading holds a line break or \"*/\", which the "
                     "comments of the generated source files cannot hold.");
  // An enabled ordinary string with the given ID and name; only the name or ID varies between
  // cases.
  const auto row = [](uint32_t _id, const QString& _name) {
    return TRecord{_id, 0, 0, _name, QStringLiteral("text"), {}};
  };
  // An enabled heading named S_GROUP_; only its text varies between cases.
  const auto heading = [](uint32_t _id, const QString& _text) {
    return TRecord{_id, 0, 1, QStringLiteral("S_GROUP_"), _text, {}};
  };
  // A case either carries LoadIssue and is refused when read, or is loaded and then expected to
  // fail saving at FailedIndex, or to save at -1.
  const struct {
    const char* What;
    QByteArray File;
    QString LoadIssue; // the reader refuses the file
    int FailedIndex;   // else the save is refused at this string (-1: saved)
    QString SaveIssue;
  } cases[] = {
      {"two strings of one id",
       ProjectFileBytes::File({row(5, QStringLiteral("S_A")), row(5, QStringLiteral("S_B"))}),
       QStringLiteral("ID 5 is already in use."),
       -1,
       {}},
      {"a disabled string holds the id",
       ProjectFileBytes::File({{5, 1, 0, QStringLiteral("S_A"), QStringLiteral("a"), {}},
                               row(5, QStringLiteral("S_B"))}),
       QStringLiteral("ID 5 is already in use."),
       -1,
       {}},
      {"an id the display order cannot hold",
       ProjectFileBytes::File({row(0xFFFFD8F0, QStringLiteral("S_A"))}),
       outOfRange.arg(4294957296),
       -1,
       {}},
      {"id 0 after the highest id 0xFFFFFFFF",
       ProjectFileBytes::File(
           {row(0xFFFFFFFF, QStringLiteral("S_A")), row(0, QStringLiteral("S_B"))}),
       outOfRange.arg(4294967295),
       -1,
       {}},
      {"id 0 after the highest id the files hold",
       ProjectFileBytes::File(
           {row(cMaxTranslexStringID, QStringLiteral("S_A")), row(0, QStringLiteral("S_B"))}),
       outOfRange.arg(1431652432),
       -1,
       {}},
      {"the highest id the files hold",
       ProjectFileBytes::File({row(cMaxTranslexStringID, QStringLiteral("S_A"))}),
       {},
       -1,
       {}},
      {"a name that is no identifier",
       ProjectFileBytes::File({row(1, QStringLiteral("S_A")), row(2, QStringLiteral("S A; X"))}),
       {},
       1,
       notIdentifier.arg(QStringLiteral("S A; X"))},
      {"a name beginning with a digit",
       ProjectFileBytes::File({row(1, QStringLiteral("1ST"))}),
       {},
       0,
       notIdentifier.arg(QStringLiteral("1ST"))},
      {"a name of letters beyond A to Z",
       ProjectFileBytes::File({row(1, QString::fromUtf8("S_Ä"))}),
       {},
       0,
       notIdentifier.arg(QString::fromUtf8("S_Ä"))},
      {"a reserved word",
       ProjectFileBytes::File({row(1, QStringLiteral("Begin"))}),
       {},
       0,
       notIdentifier.arg(QStringLiteral("Begin"))},
      {"the link-test constant's name",
       ProjectFileBytes::File({row(1, QStringLiteral("test_unit_test"))}),
       {},
       0,
       QStringLiteral("Name test_unit_test is already in use.")},
      {"identifiers, blanks around a name and a heading's free name",
       ProjectFileBytes::File({{1, 0, 1, QStringLiteral("My group"), QStringLiteral("G"), {}},
                               row(2, QStringLiteral(" _s_a1 ")),
                               row(3, QStringLiteral("ENDING"))}),
       {},
       -1,
       {}},
      {"a heading that ends the script's comment",
       ProjectFileBytes::File({heading(1, QStringLiteral("Files */ folders"))}),
       {},
       0,
       headingNotComment},
      {"a heading of two lines",
       ProjectFileBytes::File({heading(1, QStringLiteral("Files\r\nfolders"))}),
       {},
       0,
       headingNotComment},
      {"a heading with a lone LF",
       ProjectFileBytes::File({row(1, QStringLiteral("S_A")), heading(2, QStringLiteral("x\n"))}),
       {},
       1,
       headingNotComment},
      {"a disabled heading is not written",
       ProjectFileBytes::File({{1, 1, 1, {}, QStringLiteral("*/\r\n"), {}}}),
       {},
       -1,
       {}},
  };
  // Each case rewrites repro.tlx in a fresh directory from WriteTemp, so the generated-file check
  // sees only this case's output.
  for (const auto& c : cases) {
    const QString path = WriteTemp(QStringLiteral("repro.tlx"), c.File);
    // Files refused when read are never saved, so the save half is skipped.
    if (!c.LoadIssue.isEmpty()) {
      EXPECT_EQ(LoadErrorOf(path), QStringLiteral("Error loading project. ") + c.LoadIssue)
          << c.What;
      continue;
    }
    TTranslexProject project(false, QString(), QString());
    project.LoadFromFile(path);
    QString message;
    try {
      // With true, a successful save also leaves reproConst.inc beside repro.tlx. The existence
      // check below expects that file exactly when validation passes.
      project.SaveToFile(true);
    } catch (const EProjectValidate& error) {
      message = error.Message();
    }
    EXPECT_EQ(project.ValidationFailedIndex(), c.FailedIndex) << c.What;
    // On success the message stays empty; on failure it names the first string at fault.
    EXPECT_EQ(message, c.FailedIndex < 0 ? QString() : ValidationMessage(c.SaveIssue)) << c.What;
    EXPECT_EQ(QFile::exists(QFileInfo(path).path() + QStringLiteral("/reproConst.inc")),
              c.FailedIndex < 0)
        << c.What;
  }
}

// Covers ID limits in three places: new strings of a project, AddLangString, and validation of a
// built-in table.
TEST(TTranslexProject, NewIdsNeverWrapAndValidationRefusesIdsTheReaderWould) {
  const QString path = WriteTemp(
      QStringLiteral("highest.tlx"),
      ProjectFileBytes::File(
          {{cMaxTranslexStringID, 0, 0, QStringLiteral("S_A"), QStringLiteral("a"), {}}}));
  TTranslexProject project(false, QString(), QString());
  project.LoadFromFile(path);
  // The only string already holds cMaxTranslexStringID, so adding another throws instead of
  // handing out an ID past the limit. The count stays 1.
  EXPECT_THROW(project.NewString(-1), Exception);
  EXPECT_EQ(project.StringCount(), 1);

  TTranslation translation;
  TLangStringList strings(translation);
  strings.AddLangString(QStringLiteral("S_A"), 0xFFFFFFFF);
  // ID 0 asks for the next ID. After 0xFFFFFFFF that would wrap, so AddLangString throws instead
  // and adds nothing.
  EXPECT_THROW(strings.AddLangString(QStringLiteral("S_B"), 0), Exception);
  EXPECT_EQ(strings.Count(), 1);

  // A built-in table can still give ids the reader refuses; validation refuses them as well.
  static constexpr std::array<TStringTableEntry, 6> entries{{
      {100, u"10000"},
      {101, u"2"},
      {10001, u"One"},
      {10002, u"Two"},
      {10005, u"S_ONE"},
      {10006, u"S_TWO"},
  }};
  // The expected IDs are the order values less 10000. Listing 10001 twice gives ID 1 twice, so
  // index 2 fails. 4294967295 gives 4294957295, above the limit, so index 1 fails.
  const struct {
    std::vector<uint32_t> Order;
    int FailedIndex;
    QString Issue;
  } cases[] = {
      {{10001, 10002, 10001}, 2, QStringLiteral("ID 1 is already in use.")},
      {{10002, 4294967295u},
       1,
       QStringLiteral("ID 4294957295 is out of range: the generated source files hold IDs from 1 "
                      "to 1431652431.")},
  };
  for (const auto& c : cases) {
    // Each case builds an embedded project from the table with its own order and calls Validate
    // directly, with no file involved.
    TTranslexProject embedded(true, QString(), QString());
    embedded.LoadFromResource(TStringTable(entries, c.Order));
    try {
      embedded.Validate();
      ADD_FAILURE() << c.Issue.toStdString();
    } catch (const EProjectValidate& error) {
      EXPECT_EQ(error.Message(), ValidationMessage(c.Issue));
    }
    EXPECT_EQ(embedded.ValidationFailedIndex(), c.FailedIndex);
  }
}

// The cases show the following. %s placeholders must match in count, and %S counts as %s. #names
// match ignoring case. %% must stay %%. %d and %u differ. CRLF, LF and CR are equal line breaks. A
// translation may drop a trailing break but not add one or lose an inner one.
TEST(ValidateTranslationText, PlaceholdersAndLineBreaksMustMatch) {
  const struct {
    const char* English;
    const char* Translation;
    bool Valid;
  } cases[] = {
      {"Copy %s to %s", "Nach %s kopieren: %s", true},
      {"Copy %s to %s", "%s kopieren", false},
      {"Copy %s", "Kopiere %S", true},
      {"File #src to #dest", "Datei #SRC nach #Dest", true},
      {"File #src", "Datei", false},
      {"100%% done", "100 %% fertig", true},
      {"100%% done", "100 % fertig", false},
      {"%d files", "%d Dateien", true},
      {"%d files", "%u Dateien", false},
      {"Line\r\nnext", "Zeile\nnächste", true},
      {"Line\nnext", "Zeile\r\nnächste", true},
      {"Line\rnext", "Zeile\nnächste", true},
      {"One line", "Eine Zeile\n", false},
      {"One line\n", "Eine Zeile", true},
      {"Two\n\nbreaks", "Zwei\nUmbrüche", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        ValidateTranslationText(QString::fromUtf8(c.English), QString::fromUtf8(c.Translation)),
        c.Valid)
        << c.English << " / " << c.Translation;
}

TEST(TLangStringList, FindWrapsAndSearchesEveryField) {
  TProjectFixture fixture({QStringLiteral("S_ALPHA"), QStringLiteral("S_BETA"),
                           QStringLiteral("S_GAMMA"), QStringLiteral("S_DELTA")});
  TTranslexProject& project = fixture.Project;
  // Translated texts need an open translation, so one is created before SetTranslatedText.
  project.NewTranslationFile(fixture.Dir + QStringLiteral("/DemoDEU.lang"), 1031);
  project.Get(2).SetTranslatedText(QStringLiteral("Übersetzung nur hier"));
  project.Get(3).SetComment(QStringLiteral("Note for translators"));
  // Find compares without regard to case, including Ü against ü. It searches name, text,
  // translated text and comment. It tries the start first, then wraps past the last string to the
  // top. It returns -1 when nothing matches.
  const struct {
    const char* Token;
    int Start;
    int Found;
  } cases[] = {
      {"s_alpha", 3, 0},      // wraps from the last string to the top
      {"text of", 1, 1},      // the start itself is tried first
      {"ÜBERSETZUNG", 0, 2},  // a text found only in the translation
      {"translators", -5, 3}, // a start outside the list means the top
      {"translators", 99, 3}, {"nowhere", 2, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(project.Find(QString::fromUtf8(c.Token), c.Start), c.Found) << c.Token;
}

TEST(TTranslexProject, PercentTranslatedRoundsHalvesToEven) {
  // Every case translates a heading, the first Translated enabled strings and every disabled
  // one: entries of headings and disabled strings count, the strings they belong to do not.
  const struct {
    int Enabled;
    int Disabled;
    int Translated;
    int Percent;
  } cases[] = {
      {8, 0, 0, 12},  // 1 / 8 = 12.5
      {8, 2, 0, 38},  // 3 / 8 = 37.5
      {200, 0, 0, 0}, // 0.5
      {200, 2, 0, 2}, // 1.5
      {3, 0, 1, 67},  // 66.7
      {4, 0, 3, 100}, // 100
      {8, 0, 8, 112}, // 112.5
      {8, 2, 8, 138}, // 137.5
      {0, 2, 0, 0},   // no enabled ordinary string
  };
  for (const auto& c : cases) {
    TProjectFixture fixture({});
    TTranslexProject& project = fixture.Project;
    project.NewTranslationFile(fixture.Dir + QStringLiteral("/DemoDEU.lang"), 1031);
    // The heading is created before the loop, so it adds one entry to every case, including the
    // one with no enabled strings, where the result is 0 rather than a division by zero.
    TLangString& heading = project.NewString(-1);
    heading.SetIsGroupHeading(true);
    heading.SetTranslatedText(QStringLiteral("heading"));
    for (int i = 0; i < c.Enabled + c.Disabled; ++i) {
      TLangString& string = project.NewString(-1);
      string.SetEnabled(i < c.Enabled);
      // Enabled strings below Translated get an entry. Every string past the enabled ones is
      // disabled and also gets one.
      if (i < c.Translated || i >= c.Enabled)
        string.SetTranslatedText(QStringLiteral("x"));
    }
    EXPECT_EQ(project.PercentTranslated(), c.Percent)
        << c.Enabled << " " << c.Disabled << " " << c.Translated;
  }
}

TEST(TTranslation, SetTranslationByIDAddsReplacesAndDeletes) {
  TTranslation translation;
  int events = 0;
  translation.SetOnModified([&events] { ++events; });
  // NewFile opens an empty translation without marking it modified, and without calling the
  // modified callback.
  translation.NewFile(QStringLiteral("/x/a.lang"), 1031, QStringLiteral("ZT2"));
  EXPECT_TRUE(translation.IsOpen());
  EXPECT_FALSE(translation.IsModified());

  // A blank text for an ID with no entry changes nothing, so neither the count nor the event
  // counter moves.
  translation.SetTranslationByID(5, QStringLiteral("   "));
  EXPECT_EQ(translation.Count(), 0);
  EXPECT_EQ(events, 0);

  translation.SetTranslationByID(5, QStringLiteral(" fünf "));
  EXPECT_EQ(translation.GetTranslationByID(5), QStringLiteral(" fünf ")); // kept untrimmed
  EXPECT_TRUE(translation.IsModified());
  EXPECT_EQ(events, 1);

  // Setting the same text again is not a change and raises no event.
  translation.SetTranslationByID(5, QStringLiteral(" fünf "));
  EXPECT_EQ(events, 1);
  translation.SetTranslationByID(6, QStringLiteral("sechs"));
  translation.SetTranslationByID(5, QStringLiteral("FÜNF"));
  EXPECT_EQ(translation.GetTranslationByID(5), QStringLiteral("FÜNF"));
  // An empty text deletes the entry. The counter reaches 4: add 5, add 6, replace 5, delete 5.
  translation.SetTranslationByID(5, QString());
  EXPECT_EQ(translation.GetTranslationByID(5), QString()); // never a text the list lost
  EXPECT_EQ(translation.GetTranslationByID(6), QStringLiteral("sechs"));
  EXPECT_EQ(translation.Count(), 1);
  EXPECT_EQ(events, 4);

  translation.SetCredits(QStringLiteral("Ann"));
  EXPECT_EQ(events, 5);
  // Close clears the entries, the modified flag and the locale ID, so lookups return empty strings
  // afterwards.
  translation.Close();
  EXPECT_FALSE(translation.IsOpen());
  EXPECT_FALSE(translation.IsModified());
  EXPECT_EQ(translation.GetTranslationByID(6), QString());
  EXPECT_EQ(translation.LocaleID(), 0u);
}

TEST(TTranslexProject, SavedTranslationDropsEntriesOfStringsTheProjectLost) {
  TProjectFixture fixture({QStringLiteral("S_A"), QStringLiteral("S_B"), QStringLiteral("S_C")});
  TTranslexProject& project = fixture.Project;
  // The translation file name is the folder plus the base name plus a locale suffix: 1031 gives
  // DemoDEU.lang.
  const QString file = project.MakeTranslationFileName(fixture.Dir, 1031);
  EXPECT_EQ(file, fixture.Dir + QStringLiteral("/DemoDEU.lang"));
  project.NewTranslationFile(file, 1031);
  for (int i = 0; i < 3; ++i)
    project.Get(i).SetTranslatedText(QStringLiteral("Übersetzt %1").arg(i));
  project.SetTranslationCredits(QStringLiteral("Anna"));
  project.Get(1).SetEnabled(false);
  // Removes S_B. Its translation entry stays until the translation is saved.
  project.DeleteAllDisabledStrings();
  EXPECT_EQ(project.StringCount(), 2);
  // Three entries over two enabled strings give 150. After the save drops the orphaned entry it is
  // 2 / 2 = 100.
  EXPECT_EQ(project.PercentTranslated(), 150); // the deleted string's entry until the next save
  project.SaveTranslationToFile();
  EXPECT_FALSE(project.TranslationIsModified());
  EXPECT_EQ(project.PercentTranslated(), 100);

  TTranslatedStringList read;
  read.LoadFromFile(file, QStringLiteral("ZT2"));
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.LocaleID(), 1031u);
  EXPECT_EQ(read.Credits(), QStringLiteral("Anna"));
  // Get(1) is now the former S_C, whose entry kept the text "Übersetzt 2" under its own ID.
  EXPECT_EQ(read.TranslationByID(project.Get(1).ID()), QStringLiteral("Übersetzt 2"));

  project.CloseTranslation();
  // Reloading from disk proves the credits, locale and entries written above are read back.
  project.LoadTranslationFromFile(file);
  EXPECT_EQ(project.Get(0).TranslatedText(), QStringLiteral("Übersetzt 0"));
  EXPECT_EQ(project.TranslationLocaleID(), 1031u);
  EXPECT_EQ(project.TranslationAppID(), QStringLiteral("ZT2"));
  EXPECT_FALSE(project.TranslationLocaleName().isEmpty());
}

TEST(TTranslexProject, TranslationOfAnotherApplicationOrWithBadPlaceholdersIsRefused) {
  TProjectFixture fixture({QStringLiteral("S_A"), QStringLiteral("S_B")});
  TTranslexProject& project = fixture.Project;
  TTranslatedStringList other;
  other.SetAppID(QStringLiteral("XYZ"));
  const QString otherFile = fixture.Dir + QStringLiteral("/other.lang");
  other.SaveToFile(otherFile);
  // The file carries a different App ID ("XYZ"), so loading it throws and no translation stays
  // open.
  EXPECT_THROW(project.LoadTranslationFromFile(otherFile), EProjectLoadTranslation);
  EXPECT_FALSE(project.TranslationIsOpen());

  const QString file = fixture.Dir + QStringLiteral("/DemoDEU.lang");
  project.NewTranslationFile(file, 1031);
  project.Get(0).SetText(QStringLiteral("Copy %s"));
  project.Get(1).SetText(QStringLiteral("Plain"));
  project.Get(0).SetTranslatedText(QStringLiteral("Kopiere"));
  project.Get(1).SetTranslatedText(QStringLiteral("Einfach"));
  // "Kopiere" drops the %s of "Copy %s". The save throws, points at index 0 and writes no file.
  EXPECT_THROW(project.SaveTranslationToFile(), EProjectValidateTranslation);
  EXPECT_EQ(project.ValidationFailedIndex(), 0);
  EXPECT_FALSE(QFile::exists(file));
  // A disabled string is not checked.
  project.Get(0).SetEnabled(false);
  // With the only faulty string disabled, the same translation saves.
  project.SaveTranslationToFile();
  EXPECT_TRUE(QFile::exists(file));
}

TEST(TTranslexProject, MakeTranslationFileNameNeedsAKnownLocale) {
  // The application name is trimmed, and a trailing slash on the folder does not double the
  // separator.
  TTranslexProject project(true, QStringLiteral(" Zentavo "), QStringLiteral("ZT2"));
  EXPECT_EQ(project.MakeTranslationFileName(QStringLiteral("/opt/lang"), 1031),
            QStringLiteral("/opt/lang/ZentavoDEU.lang"));
  EXPECT_EQ(project.MakeTranslationFileName(QStringLiteral("/opt/lang/"), 1036),
            QStringLiteral("/opt/lang/ZentavoFRA.lang"));
  // 0 and 12345678 are not known locale IDs, so no suffix can be found and EProject is thrown with
  // the ID in its message.
  for (const uint32_t id : {0u, 12345678u}) {
    try {
      project.MakeTranslationFileName(QStringLiteral("/opt"), id);
      ADD_FAILURE() << id;
    } catch (const EProject& error) {
      EXPECT_EQ(error.Message(),
                QStringLiteral("Failed to make translation file name, %1 may be invalid locale ID.")
                    .arg(id));
    }
  }
}

TEST(TTranslexProject, NewStringsTakeTheNameOfTheGroupAboveAndMarkTheProjectModified) {
  TProjectFixture fixture({QStringLiteral("S_A")});
  TTranslexProject& project = fixture.Project;
  project.SaveToFile(false);
  // The list becomes S_A (ID 1), the heading (ID 2) and S_LAST (ID 3), and is marked not modified
  // before the checks.
  TLangString& heading = project.NewString(-1);
  heading.SetName(QStringLiteral("S_GROUP_"));
  heading.SetIsGroupHeading(true);
  project.NewString(-1).SetName(QStringLiteral("S_LAST"));
  project.SetNotModified();

  // Inserted at 2, right below the heading, the new string takes the heading's name. At the top,
  // or appended, a new string gets no name.
  EXPECT_EQ(project.NewString(2).Name(), QStringLiteral("S_GROUP_")); // inside the group
  EXPECT_TRUE(project.IsModified());
  EXPECT_EQ(project.NewString(0).Name(), QString());  // at the top
  EXPECT_EQ(project.NewString(-1).Name(), QString()); // appended
  // The three new strings took IDs 4, 5 and 6, so the appended one, last in the list, has 6.
  EXPECT_EQ(project.Get(project.StringCount() - 1).ID(), 6u);
  EXPECT_EQ(project.Get(project.StringCount() - 1).NameOrUntitled(), QStringLiteral("<no name>"));

  project.SetNotModified();
  // Deleting marks the project modified just as adding does. Close then empties it and clears both
  // flags.
  project.DeleteString(0);
  EXPECT_TRUE(project.IsModified());
  project.Close();
  EXPECT_FALSE(project.IsOpen());
  EXPECT_FALSE(project.IsModified());
  EXPECT_EQ(project.StringCount(), 0);
}

TEST(TLangStringList, ExportWritesEnabledOrdinaryTextsAsUtf16Lines) {
  TProjectFixture fixture({QStringLiteral("S_A"), QStringLiteral("S_B")});
  TTranslexProject& project = fixture.Project;
  // At index 0 the list is now the heading, then S_A and S_B. S_B, at index 2, is disabled, so
  // only S_A's text may be exported.
  project.NewString(0).SetIsGroupHeading(true);
  project.Get(2).SetEnabled(false);
  project.Get(1).SetText(QStringLiteral("Two\r\nlines"));
  const QString file = fixture.Dir + QStringLiteral("/export.txt");
  project.ExportToTextFile(file);
  // The export starts with the FF FE byte order mark. Each text is followed by CRLF in UTF-16, and
  // breaks inside a text are kept as they are.
  EXPECT_EQ(TestEnv::ReadFile(file),
            QByteArray("\xFF\xFE", 2) + Utf16(QStringLiteral("Two\r\nlines\r\n")));
}

TEST(LineBreaks, ConvertBetweenTheEditAndTheProjectForms) {
  // CRLF, lone CR and lone LF each count as one break, so none of them is doubled by either
  // conversion.
  EXPECT_EQ(LineBreaksToLF(QStringLiteral("a\r\nb\rc\nd")), QStringLiteral("a\nb\nc\nd"));
  EXPECT_EQ(LineBreaksToCRLF(QStringLiteral("a\r\nb\rc\nd")), QStringLiteral("a\r\nb\r\nc\r\nd"));
  EXPECT_EQ(LineBreaksToCRLF(QStringLiteral("plain")), QStringLiteral("plain"));
}

// ---- Embedded project ----

struct TMasterCount {
  // The number of enabled entries in the master list.
  int Enabled = 0;
  // A group line adds an empty name, matching the empty names of embedded headings.
  QStringList Names; // of enabled texts, in list order
};

// Parses resources/texts.txt line by line. An entry is a number, then an S_ name or "group", then
// an optional "off", then a quote. Lines marked off, and lines that are not entries, are skipped.
TMasterCount ReadMasterList() {
  QFile file(TestEnv::SourceDir() + QStringLiteral("/resources/texts.txt"));
  // EXPECT rather than ASSERT, because the function returns a value. A failed open yields a count
  // of 0, which the caller's ASSERT_GT then stops on.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  static const QRegularExpression entry(
      QStringLiteral(R"re(^\s*(\d+)\s+(S_[A-Z0-9_]+|group)\s+(off\s+)?")re"));
  TMasterCount count;
  // Splitting on LF alone leaves a CR at line ends. The pattern is anchored only at the start, so
  // it still matches.
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QRegularExpressionMatch match = entry.match(QString::fromUtf8(line));
    if (!match.hasMatch() || !match.captured(3).isEmpty())
      continue;
    ++count.Enabled;
    count.Names.append(match.captured(2) == QStringLiteral("group") ? QString()
                                                                    : match.captured(2));
  }
  return count;
}

TEST(TTranslexProject, EmbeddedProjectListsEveryTextInUseWithItsName) {
  // An embedded project loads from the program's string table rather than a file. That is why it
  // reports not open and not modified once loaded.
  TTranslexProject project(true, QStringLiteral("Zentavo"), ProgramLangAppID);
  project.LoadFromResource();
  EXPECT_TRUE(project.IsEmbedded());
  EXPECT_FALSE(project.IsOpen());
  EXPECT_FALSE(project.IsModified());
  EXPECT_EQ(project.AppID(), QStringLiteral("ZT2"));

  const TMasterCount master = ReadMasterList();
  // Guards against a master list read as empty, which would make the equality checks below pass
  // vacuously.
  ASSERT_GT(master.Enabled, 100);
  ASSERT_EQ(project.StringCount(), master.Enabled);
  QStringList names;
  for (int i = 0; i < project.StringCount(); ++i) {
    const TLangString& string = project.Get(i);
    names.append(string.Name());
    EXPECT_FALSE(string.Text().isEmpty()) << i;
    // In the embedded project, exactly the headings have empty names.
    EXPECT_EQ(string.IsGroupHeading(), string.Name().isEmpty()) << i;
    EXPECT_NE(string.Text(), QStringLiteral("Test")) << i;
    if (!string.IsGroupHeading()) {
      // Each ordinary string's text must be what the language manager loads from the program's
      // resources for the same ID.
      EXPECT_EQ(string.Text(), LangManager().LoadStringFromResource(string.ID())) << i;
    }
  }
  EXPECT_EQ(names, master.Names);
  EXPECT_TRUE(project.Get(0).IsGroupHeading());
  EXPECT_EQ(project.Get(0).Text(), QStringLiteral("Log writers"));
  EXPECT_EQ(project.MakeTranslationFileName(QStringLiteral("/p"), 1031),
            QStringLiteral("/p/ZentavoDEU.lang"));
}

TEST(TTranslexProject, EmbeddedProjectOfAnIncompleteTableIsEmpty) {
  static constexpr std::array<TStringTableEntry, 5> full{{
      {100, u"10000"},
      {101, u"3"},
      {10001, u"Group|GROUP"},
      {10002, u"Text"},
      {10008, u"S_TEXT"},
  }};
  // Only 10001 and 10002 are listed, so the project holds two strings. The heading's text is the
  // part of "Group|GROUP" before the bar.
  static constexpr std::array<uint32_t, 2> order{10001, 10002};
  TTranslexProject complete(true, QString(), QString());
  complete.LoadFromResource(TStringTable(full, order));
  ASSERT_EQ(complete.StringCount(), 2);
  EXPECT_TRUE(complete.Get(0).IsGroupHeading());
  EXPECT_EQ(complete.Get(0).Text(), QStringLiteral("Group"));
  EXPECT_EQ(complete.Get(1).Name(), QStringLiteral("S_TEXT"));
  EXPECT_EQ(complete.Get(1).ID(), 2u);

  // Each table below lacks a part: the first entry is dropped, only the first entry is kept, or
  // the order is empty. Each must yield an empty project rather than throwing.
  const std::span<const TStringTableEntry> all(full);
  for (const TStringTable& table :
       {TStringTable(all.subspan(1), order), TStringTable(all.subspan(0, 1), order),
        TStringTable(all, {})}) {
    TTranslexProject project(true, QString(), QString());
    project.LoadFromResource(table);
    EXPECT_EQ(project.StringCount(), 0);
  }
}

} // namespace
