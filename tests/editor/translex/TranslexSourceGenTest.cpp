// The two source files a stand-alone project writes: golden files of the worked example, the
// escaping of the resource script, and the files written through a project save.

#include "editor/translex/TranslexSourceGen.h"
#include "platform/FileOps.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/translex/ProjectFileBytes.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

// A project with the worked example's strings: a heading with id 1, then string 2.
struct TExampleProject {
  // Each example project works in its own fresh temporary folder, so one test's generated files
  // never meet another's.
  TExampleProject() : Project(false, QString(), QStringLiteral("ZT2")) {
    Dir = TestEnv::MakeTempDir(QStringLiteral("sourcegen"));
    // The project file is Example.tlx, and the generated files take their names from it:
    // ExampleConst.inc and ExampleRes.rc.
    Project.New(Dir + QStringLiteral("/Example.tlx"), QStringLiteral("ZT2"));
    TLangString& heading = Project.NewString(-1);
    heading.SetName(QStringLiteral("S_GROUP_LOG"));
    heading.SetText(QStringLiteral("Log writer"));
    heading.SetIsGroupHeading(true);
    TLangString& string = Project.NewString(-1);
    string.SetName(QStringLiteral("S_LOGWRITER_INIT_FAILED"));
    string.SetText(QStringLiteral("Failed to initialize log writer %s (%s)"));
    string.SetComment(QStringLiteral("used for both files and dirs"));
  }

  QString Dir;
  TTranslexProject Project;
};

TEST(TTranslexProject, SaveWritesTheWorkedExampleByteForByte) {
  TExampleProject example;
  // A compiled resource of an older script is removed.
  TestEnv::WriteFile(example.Dir + QStringLiteral("/ExampleRes.res"), "old");
  // true also generates the two source files, which must match the stored fixtures byte for byte.
  example.Project.SaveToFile(true);
  EXPECT_EQ(TestEnv::ReadFile(example.Dir + QStringLiteral("/ExampleConst.inc")),
            TestEnv::ReadFixture(QStringLiteral("translex/ExampleConst.inc")));
  EXPECT_EQ(TestEnv::ReadFile(example.Dir + QStringLiteral("/ExampleRes.rc")),
            TestEnv::ReadFixture(QStringLiteral("translex/ExampleRes.rc")));
  EXPECT_FALSE(QFile::exists(example.Dir + QStringLiteral("/ExampleRes.res")));

  // Without the option only the project file is written.
  const QString other = TestEnv::MakeTempDir() + QStringLiteral("/Other.tlx");
  // false writes only Other.tlx; the new temporary folder holds nothing else afterwards.
  example.Project.SaveToFileAs(other, false);
  EXPECT_EQ(QDir(QFileInfo(other).path()).entryList(QDir::Files),
            QStringList{QStringLiteral("Other.tlx")});
}

// Backslashes and quotes double. A CR LF pair becomes one \012, while a lone CR is \015 and a lone
// LF is \012. Other control characters become three-digit octal, except tab. The third case shows
// why three digits are used: \x1f followed by 7 gives \0377, and since a C octal escape takes at
// most three digits, the 7 stays a plain character.
TEST(EscapeResourceText, DoublesBackslashesAndQuotesAndWritesLineBreaksAsOctal) {
  const struct {
    QString Text;
    QString Escaped;
  } cases[] = {
      {QStringLiteral("C:\\dir \"x\"\r\nnext"), QStringLiteral("C:\\\\dir \"\"x\"\"\\012next")},
      {QStringLiteral("lone\nLF and\rCR"), QStringLiteral("lone\\012LF and\\015CR")},
      {QStringLiteral("\r\r\n\n\x01\t\x1f"
                      "7"),
       QStringLiteral("\\015\\012\\012\\001\t\\0377")},
      {QStringLiteral("\\\r\n"), QStringLiteral("\\\\\\012")},
      {QString(), QString()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeResourceText(c.Text), c.Escaped);
}

// The lines of a generated file, each ended by CR LF.
QStringList FileLines(const QString& _file) {
  const QByteArray bytes = TestEnv::ReadFile(_file);
  // Skips the first two bytes and reads the rest as UTF-16 code units.
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                    (bytes.size() - 2) / 2);
  // Every generated file ends in CR LF; chopping it keeps split from yielding an empty last
  // element.
  EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
  text.chop(2);
  return text.split(QStringLiteral("\r\n"));
}

QStringList GeneratedLines(const TLangStringList& _strings, int _kind, uint32_t _base) {
  const QString file = TestEnv::MakeTempDir() + QStringLiteral("/gen.txt");
  // Each call writes into a fresh folder, so the same strings can be generated as both kinds in
  // one test.
  GenerateSourceFile(_strings, _kind, _base, file);
  return FileLines(file);
}

// A project file's generated files: the resource script's lines and the include file's.
std::pair<QStringList, QStringList> GeneratedFromProjectFile(const QByteArray& _file) {
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("repro"));
  TestEnv::WriteFile(dir + QStringLiteral("/Repro.tlx"), _file);
  // Saving with true writes ReproRes.rc and ReproConst.inc beside Repro.tlx, named after the
  // project file.
  TTranslexProject project(false, QString(), QString());
  project.LoadFromFile(dir + QStringLiteral("/Repro.tlx"));
  project.SaveToFile(true);
  return {FileLines(dir + QStringLiteral("/ReproRes.rc")),
          FileLines(dir + QStringLiteral("/ReproConst.inc"))};
}

TEST(GenerateSourceFile, WithoutEnabledStringsOnlyTheTestEntryIsWritten) {
  TTranslation translation;
  TLangStringList strings(translation);
  strings.AddLangString(QStringLiteral("S_A"), 2).SetEnabled(false);
  strings.AddLangString(QStringLiteral("S_B"), 5).SetEnabled(false); // L counts disabled ones
  // mid(2) skips the two leading lines; the test constant is 16 in the include file, and the
  // script places the Test entry at 10000 + 16 = 10016.
  EXPECT_EQ(GeneratedLines(strings, cIncludeFileKind, 0).mid(2),
            (QStringList{QString(),
                         QStringLiteral("//* Test string for unit test, so we can test if "
                                        "resource strings were properly linked *//"),
                         QStringLiteral("TEST_UNIT_TEST = 16;")}));
  const QStringList script = GeneratedLines(strings, cResourceScriptKind, 10000);
  EXPECT_EQ(script.mid(3, 6),
            (QStringList{QStringLiteral("STRINGTABLE"), QStringLiteral("BEGIN"), QString(),
                         QStringLiteral("  /* Test string for unit test, so we can test if "
                                        "resource strings were properly linked */"),
                         QStringLiteral("  10016, \"Test\""), QStringLiteral("END")}));
  // No string is enabled, so the display order block is empty.
  EXPECT_EQ(script.mid(script.size() - 3),
            (QStringList{QStringLiteral("TRANSLEXSTRINGORDER RCDATA"), QStringLiteral("BEGIN"),
                         QStringLiteral("END")}));
}

TEST(GenerateSourceFile, CommentEntriesForHeadingsAndNoneForBlankComments) {
  TTranslation translation;
  TLangStringList strings(translation);
  TLangString& heading = strings.AddLangString(QStringLiteral("S_HEAD"), 1);
  heading.SetText(QStringLiteral("Group \"one\""));
  heading.SetComment(QStringLiteral("about the group"));
  heading.SetIsGroupHeading(true);
  TLangString& string = strings.AddLangString(QStringLiteral("S_TEXT"), 2);
  string.SetText(QStringLiteral("a\r\nb"));
  string.SetComment(QStringLiteral(" \r\n "));
  // A heading's entries are its text marked |GROUP with quotes doubled and its comment tagged for
  // the embedded editor, but no name entry; S_TEXT's blank comment gives no entry at all.
  EXPECT_EQ(GeneratedLines(strings, cResourceScriptKind, 10000).mid(5, 5),
            (QStringList{
                QStringLiteral("  /* Group \"one\" */"),
                QStringLiteral("  10001, \"Group \"\"one\"\"|GROUP\""),
                QStringLiteral("  10003, \"about the group\"   /* comment for embedded editor */"),
                QStringLiteral("  10006, \"S_TEXT\""), QStringLiteral("  10002, \"a\\012b\"")}));
  const QStringList include = GeneratedLines(strings, cIncludeFileKind, 0);
  EXPECT_EQ(include.mid(2, 3), (QStringList{QString(), QStringLiteral("//* Group \"one\" *//"),
                                            QStringLiteral("S_TEXT = 2;")}));
  for (const QString& line : include)
    EXPECT_FALSE(line.startsWith(QLatin1Char(' '))) << line.toStdString();
  EXPECT_EQ(CreateSourceFileGenerator(2), nullptr);
}

// A reproducer of the highest id: every id the resource script derives from it, and its display
// order entry, fit 32 bits; beyond it nothing is written.
TEST(TTranslexProject, GeneratedIdsFitThirtyTwoBitsUpToTheHighestID) {
  // The second record's ID is cMaxTranslexStringID, which the include file below shows as
  // 1431652431.
  const auto [script, include] = GeneratedFromProjectFile(ProjectFileBytes::File(
      {{1, 0, 0, QStringLiteral("S_FIRST"), QStringLiteral("first"), QStringLiteral("note")},
       {cMaxTranslexStringID, 0, 0, QStringLiteral("S_LAST"), QStringLiteral("last"), {}}}));
  // Text entries sit at the base plus the id: 10000 + 1 = 10001 and 10000 + 1431652431 =
  // 1431662431.
  EXPECT_EQ(script.mid(5, 5),
            (QStringList{QStringLiteral("  2863314863, \"S_FIRST\""),
                         QStringLiteral("  10001, \"first\""),
                         QStringLiteral("  1431662432, \"note\"   /* comment for embedded "
                                        "editor */"),
                         QStringLiteral("  4294967293, \"S_LAST\""),
                         QStringLiteral("  1431662431, \"last\"")}));
  // The Test entry is 10000 plus the include file's 4294957294, which gives 4294967294, just below
  // 2^32 = 4294967296.
  EXPECT_TRUE(script.contains(QStringLiteral("  4294967294, \"Test\"")));
  // Entry 101 holds the highest id as text.
  EXPECT_TRUE(
      script.contains(QStringLiteral("  101, \"1431652431\"   /* RESOURCE_ID_LAST_STRING_ID */")));
  // The display order lists base plus id for each enabled string, in the file's order, each with
  // an L suffix.
  EXPECT_EQ(script.mid(script.size() - 3),
            (QStringList{QStringLiteral("  10001L"), QStringLiteral("  1431662431L"),
                         QStringLiteral("END")}));
  EXPECT_EQ(include.mid(2),
            (QStringList{QStringLiteral("S_FIRST = 1;"), QStringLiteral("S_LAST = 1431652431;"),
                         QString(),
                         QStringLiteral("//* Test string for unit test, so we can test if "
                                        "resource strings were properly linked *//"),
                         QStringLiteral("TEST_UNIT_TEST = 4294957294;")}));

  // Beyond the highest id nothing is written: the display order would no longer match.
  TTranslation translation;
  TLangStringList strings(translation);
  // One past the highest id makes generation throw, and the file that failed is not left behind.
  strings.AddLangString(QStringLiteral("S_A"), cMaxTranslexStringID + 1)
      .SetText(QStringLiteral("a"));
  const QString beyond = TestEnv::MakeTempDir() + QStringLiteral("/beyond.rc");
  EXPECT_THROW(GenerateSourceFile(strings, cResourceScriptKind, 10000, beyond), Exception);
  EXPECT_FALSE(QFile::exists(beyond));
}

// A reproducer of texts with lone line breaks: each entry stays on its line, and the include
// file names the constant without the blanks around it.
TEST(TTranslexProject, GeneratedEntriesStayOnTheirLines) {
  const auto [script, include] = GeneratedFromProjectFile(ProjectFileBytes::File(
      {{1, 0, 0, QStringLiteral(" S_LF "), QStringLiteral("one\ntwo\rthree\r\n"),
        QStringLiteral("note\nhere")}}));
  // The name keeps its blanks in the script while the include file trims them, and each kind of
  // line break is escaped on its own.
  EXPECT_EQ(script.mid(5, 3),
            (QStringList{QStringLiteral("  10003, \" S_LF \""),
                         QStringLiteral("  10001, \"one\\012two\\015three\\012\""),
                         QStringLiteral("  10002, \"note\\012here\"   /* comment for embedded "
                                        "editor */")}));
  EXPECT_EQ(include.at(2), QStringLiteral("S_LF = 1;"));
  for (const QStringList& file : {script, include})
    for (const QString& line : file)
      EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
          << line.toStdString();
}

TEST(TTranslexProject, FailedSourceFileWriteFailsTheSaveAfterTheProjectFile) {
  TExampleProject example;
  {
    // While faults lives, writing ExampleRes.rc fails with ENOSPC; the scope ends at the closing
    // brace, so the checks after it touch the disk normally.
    const FileOps::TFaultScope faults =
        FileOps::InjectFailure({FileOps::TOp::Write, "ExampleRes.rc", 1, ENOSPC, 0});
    try {
      example.Project.SaveToFile(true);
      // Reached only if the save did not throw.
      ADD_FAILURE() << "saved";
    } catch (const EProjectSave& error) {
      EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Error saving project. ")))
          << error.Message().toStdString();
    }
  }
  // The project file was written before the failure, so the project is no longer modified;
  // ExampleConst.inc was written too, and the failed ExampleRes.rc is not left in the folder.
  EXPECT_FALSE(example.Project.IsModified());
  EXPECT_EQ(QDir(example.Dir).entryList(QDir::Files),
            (QStringList{QStringLiteral("Example.tlx"), QStringLiteral("ExampleConst.inc")}));
}

} // namespace
