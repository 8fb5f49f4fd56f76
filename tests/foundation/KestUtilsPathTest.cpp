/*
 * Tests path string helpers with table-driven cases that mix Windows drive, UNC and long-path
 * forms with POSIX paths. Check runs one function over each input and, on mismatch, reports the
 * function's label and the input; the tables show which delimiters each helper honours for each
 * path form.
 */
#include "foundation/KestUtilsPath.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
  const char* Input;
  const char* Expected;
};

QString Q(const char* _text) {
  return QString::fromUtf8(_text);
}

// Each case passes the input through _f and compares with the expected text; _what only labels
// failures.
template <typename F> void Check(const char* _what, std::initializer_list<TCase> _cases, F _f) {
  for (const TCase& c : _cases)
    EXPECT_EQ(_f(Q(c.Input)), Q(c.Expected)) << _what << "(" << c.Input << ")";
}

} // namespace

TEST(KestUtilsPath, LongPathPrefix) {
  Check("AddLongPathPrefix",
        {
            {"C:\\Data", "\\\\?\\C:\\Data"},
            {"\\\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x"},
            {"\\\\?\\C:\\Data", "\\\\?\\C:\\Data"},
            {"/home/ann/data", "/home/ann/data"}, // POSIX paths have no prefix
            {"relative/dir", "relative/dir"},
        },
        AddLongPathPrefix);
  // Removal accepts the UNC marker in any letter case and turns it back into a leading "\\".
  Check("RemoveLongPathPrefix",
        {
            {"\\\\?\\unc\\srv\\x", "\\\\srv\\x"},
            {"\\\\?\\UNC\\srv\\x", "\\\\srv\\x"},
            {"\\\\?\\C:\\Data", "C:\\Data"},
            {"C:\\Data", "C:\\Data"},
            {"/home/ann/data", "/home/ann/data"},
        },
        RemoveLongPathPrefix);
  const QString posix = QStringLiteral("/srv/backup/a.txt");
  // For POSIX paths adding and then removing the prefix gives back the same path.
  EXPECT_EQ(RemoveLongPathPrefix(AddLongPathPrefix(posix)), posix);
}

TEST(KestUtilsPath, DrivePart) {
  // With false the drive or share and the delimiter after it are removed; a bare share gives "",
  // and a POSIX path loses only its leading '/'.
  Check("RemoveFileDrive",
        {
            {"C:\\Dir\\f.txt", "Dir\\f.txt"},
            {"\\\\srv\\share\\Dir", "Dir"},
            {"\\\\srv\\share", ""},
            {"\\Dir\\f.txt", "Dir\\f.txt"},
            {"/home/ann/f.txt", "home/ann/f.txt"},
            {"C:Dir", "Dir"}, // nothing but a delimiter is removed after the drive
            {"home/f", "home/f"},
        },
        [](const QString& _p) { return RemoveFileDrive(_p, false); });
  // With true the delimiter after the drive is kept, so a POSIX path is unchanged.
  Check("RemoveFileDrive keep",
        {
            {"C:\\Dir\\f.txt", "\\Dir\\f.txt"},
            {"\\\\srv\\share\\Dir", "\\Dir"},
            {"/home/ann/f.txt", "/home/ann/f.txt"},
        },
        [](const QString& _p) { return RemoveFileDrive(_p, true); });
  // The drive is replaced by the new path; a new path ending in '/' gets no second delimiter.
  EXPECT_EQ(ReplaceDriveWithPath(Q("C:\\Dir\\f.txt"), Q("D:\\Backup")),
            Q("D:\\Backup\\Dir\\f.txt"));
  EXPECT_EQ(ReplaceDriveWithPath(Q("/home/ann/f.txt"), Q("/run/snap/")),
            Q("/run/snap/home/ann/f.txt"));
  // The drive is "C:" or "\\server\share"; POSIX paths and bare names have none.
  Check("ExtractFileDrive",
        {{"C:\\x", "C:"}, {"\\\\srv\\share\\x\\y", "\\\\srv\\share"}, {"/mnt/c/x", ""}, {"c", ""}},
        ExtractFileDrive);
}

TEST(KestUtilsPath, ExtensionsAndNames) {
  // The extension comes from the last name only, and which characters end a folder depends on the
  // path form: in "/data/a\b.txt" the name is "a\b.txt". A leading dot still starts an extension,
  // and a trailing dot gives "".
  Check("ExtractFileExtNoDot",
        {
            {"report.txt", "txt"},
            {"/data/a.tar.gz", "gz"},
            {"/data/dir.d/file", ""}, // the dot belongs to a folder
            {"C:\\dir.x\\file", ""},
            {"/data/a\\b.txt", "txt"}, // a backslash is a name character here
            {"C:\\x\\.profile", "profile"},
            {"README", ""},
            {"name.", ""},
        },
        ExtractFileExtNoDot);
  Check("RemoveFileExt",
        {
            {"/data/a.tar.gz", "/data/a.tar"},
            {"C:\\dir.x\\file", "C:\\dir.x\\file"},
            {"report (2).txt", "report (2)"},
            {"README", "README"},
        },
        RemoveFileExt);
  EXPECT_EQ(ExtractFileExtWithoutDot(Q("a.b.c")), Q("c"));
  Check("ExtractFileName", {{"/a/b/c.txt", "c.txt"}, {"C:\\a\\b", "b"}, {"/a/b\\c", "b\\c"}},
        ExtractFileName);
  // "C:x" has no delimiter, so the drive is its whole path part.
  Check("ExtractFilePath", {{"/a/b/c.txt", "/a/b/"}, {"C:\\a\\b", "C:\\a\\"}, {"C:x", "C:"}},
        ExtractFilePath);
  Check("IncludeTrailingPathDelimiter", {{"/a", "/a/"}, {"/a/", "/a/"}, {"C:\\a", "C:\\a\\"}},
        IncludeTrailingPathDelimiter);
  // All trailing delimiters go, but a lone "/" root stays.
  Check("ExcludeTrailingPathDelimiter", {{"/a//", "/a"}, {"/", "/"}, {"C:\\a\\", "C:\\a"}},
        ExcludeTrailingPathDelimiter);
  EXPECT_TRUE(ContainsDot(Q("a.b")));
  EXPECT_FALSE(ContainsDot(Q("ab")));
}

// With true the path form's delimiters and a colon in the second place are kept; with false they
// are replaced too. In "C:\a/b" the Windows form makes '/' a plain character, so it is replaced.
TEST(KestUtilsPath, ReplaceInvalidFileNameChars) {
  const struct {
    const char* Text;
    bool Keep;
    const char* Expected;
  } cases[] = {
      {"C:\\a?b", true, "C:\\a_b"},
      {"C:\\a?b", false, "C__a_b"},
      {"a:b", true, "a:b"}, // the colon in the second place stays
      {"ab:c", true, "ab_c"},
      {"C:\\a/b", true, "C:\\a_b"}, // Windows form: "/" is not a delimiter
      {"/home/a*b|c", true, "/home/a_b_c"},
      {"/home/a*b", false, "_home_a_b"},
      {"\"<>|?*", false, "______"},
      {"tab\there", false, "tab\there"}, // control characters are kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceInvalidFileNameChars(Q(c.Text), QStringLiteral("_"), c.Keep), Q(c.Expected))
        << c.Text << " keep=" << c.Keep;
  // The replacement text need not be '_'.
  EXPECT_EQ(ReplaceInvalidFileNameChars(Q("12:30:00"), QStringLiteral("."), false), Q("12.30.00"));
}

// Masks ignore letter case, non-ASCII letters included; "*.*" also matches a name without a dot,
// and '?' stands for exactly one character.
TEST(KestUtilsPath, FileMasks) {
  const struct {
    const char* Name;
    const char* Mask;
    bool Matches;
  } cases[] = {
      {"A.TXT", "*.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"noext", "*.*", true},
      {"noext", "*", true},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"report 240131-120000-CS.doc", "report \?\?\?\?\?\?-\?\?\?\?\?\?-CS.doc", true},
      {"report 240131-1200-CS.doc", "report \?\?\?\?\?\?-\?\?\?\?\?\?-CS.doc", false},
      {"axbxc", "a*b*c", true},
      {"axbxd", "a*b*c", false},
      {"Ärger.lang", "ä*.LANG", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesFileMask(Q(c.Name), Q(c.Mask)), c.Matches) << c.Name << " ~ " << c.Mask;
}
