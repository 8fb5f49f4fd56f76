/*
 * Tests the in-memory INI class: byte-exact output in UTF-16 LE with a BOM and CRLF line ends,
 * line parsing, where remarks and kept lines go, encoding detection and choice, integer and
 * boolean conversion, section and key edits, file loading and the failure paths of writing back to
 * disk. Most tests build the object with FromBytes and compare GetStrings or ToBytes, so no file
 * is touched. The file-based tests work in a fresh folder from TestEnv::MakeTempDir. The update
 * tests inject a write failure through FileOps and check the old file, the folder listing, the
 * file mode and symlinks afterwards.
 */
#include "foundation/runtime/IniFile.h"
#include "foundation/runtime/Exception.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// UTF-16 LE of ASCII text, built by hand so the expectation does not lean on the encoder.
QByteArray Le(const char* _ascii) {
  QByteArray out;
  // Each ASCII byte is followed by a zero byte, so "[S]" becomes '[',0,'S',0,']',0. The result is
  // only right for 7-bit input.
  for (const char* p = _ascii; *p; ++p) {
    out.append(*p);
    out.append('\0');
  }
  return out;
}

mode_t ModeOf(const QString& _path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(_path).constData(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so a regular file with mode 0640 compares equal to 0640u. A failed stat is
  // reported as a test failure, and the zeroed struct then yields 0.
  return st.st_mode & 07777;
}

QStringList FolderEntries(const QString& _dir) {
  // Hidden entries are listed too, so a leftover temporary whose name starts with a dot would show
  // up in the folder comparisons of the update tests.
  return QDir(_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Writes three keys, rewrites one of them under differently cased section and key names, and
// compares the file with a UTF-16 LE image built by hand.
TEST(TMemIniFile, WritesGoldenUtf16LeBytes) {
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/script.zts");
  TMemIniFile ini(path);
  ini.WriteInteger(QStringLiteral("Zentavo"), QStringLiteral("Version"), 2);
  ini.WriteBool(QStringLiteral("Zentavo"), QStringLiteral("Elevate"), false);
  ini.WriteString(QStringLiteral("BackupSet"), QStringLiteral("LogFile"), QStringLiteral("a=b"));
  // Case-insensitive: replaces the key in place and takes the writer's spelling.
  ini.WriteBool(QStringLiteral("ZENTAVO"), QStringLiteral("elevate"), true);
  ini.UpdateFile();

  // Layout: the FF FE mark, CRLF after each line and an empty line after each section. The
  // rewritten key keeps its place after Version but takes the spelling "elevate", while the
  // section header keeps its first spelling. Only the first '=' splits, so "a=b" stays whole as
  // the value.
  const QByteArray expected =
      QByteArray("\xFF\xFE", 2) + Le("[Zentavo]\r\nVersion=2\r\nelevate=1\r\n\r\n"
                                     "[BackupSet]\r\nLogFile=a=b\r\n\r\n");
  EXPECT_EQ(TestEnv::ReadFile(path), expected);
  // An empty INI still writes the two-byte mark, with no lines after it.
  EXPECT_EQ(TMemIniFile::CreateEmpty(path).ToBytes(), QByteArray("\xFF\xFE", 2));

  // A fresh object reads the file back, and the lookups use case-mixed section and key names.
  const TMemIniFile back(path);
  EXPECT_EQ(back.ReadString(QStringLiteral("backupset"), QStringLiteral("LOGFILE"), {}),
            QStringLiteral("a=b"));
  EXPECT_TRUE(back.ReadBool(QStringLiteral("Zentavo"), QStringLiteral("Elevate"), false));
}

TEST(TMemIniFile, ParsesLinesAsTheClassicReader) {
  // Mixes CR, LF and CRLF line ends. Also included: a key before any header, a remark holding '=',
  // padding with tabs, a quoted value, a duplicate that differs only in case, a line without '=',
  // an empty value, a second header of the same section and a header line with trailing text.
  const TMemIniFile ini = TMemIniFile::FromBytes("orphan=before any section\r\n"
                                                 "[ First ]\r\n"
                                                 "; comment=not a key\r"
                                                 "\t  Key  =   value with = inside  \t\n"
                                                 "\n"
                                                 "Quoted=\"  kept  \"\r\n"
                                                 "key=second copy\r\n"
                                                 "just a note\r\n"
                                                 "Empty=\r\n"
                                                 "[Second]\r\n"
                                                 "a=1\r\n"
                                                 "[first]\r\n"
                                                 "Later=merged\r\n"
                                                 "[x] ; not a header\r\n");

  // "[ First ]" is trimmed to "First". The later "[first]" merges into it rather than adding a
  // section, and "[x] ; not a header" is not a header, so only two names come back.
  EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
  const QString first = QStringLiteral("FIRST");
  // Key and value are both trimmed of spaces and tabs. The first of the duplicates wins over
  // "key=second copy".
  EXPECT_EQ(ini.ReadString(first, QStringLiteral("key"), {}),
            QStringLiteral("value with = inside"));
  // Quotes are not stripped, and the spaces inside them stay.
  EXPECT_EQ(ini.ReadString(first, QStringLiteral("Quoted"), {}), QStringLiteral("\"  kept  \""));
  // An empty value still counts as present, so the default "dflt" is not returned.
  EXPECT_EQ(ini.ReadString(first, QStringLiteral("Empty"), QStringLiteral("dflt")), QString());
  // A line starting with ';' is a remark even when it holds '=', so no key named "; comment"
  // exists.
  EXPECT_EQ(ini.ReadString(first, QStringLiteral("; comment"), QStringLiteral("dflt")),
            QStringLiteral("dflt"));
  EXPECT_EQ(ini.ReadString(first, QStringLiteral("Later"), {}), QStringLiteral("merged"));
  // Every key line comes back in file order with its own spelling, including the shadowed "key"
  // and "Later" from the merged block.
  EXPECT_EQ(ini.ReadSection(first),
            (QStringList{QStringLiteral("Key"), QStringLiteral("Quoted"), QStringLiteral("key"),
                         QStringLiteral("Empty"), QStringLiteral("Later")}));
  EXPECT_FALSE(ini.ValueExists(first, QStringLiteral("just a note")));
  // Lines without "=" and remarks survive a rewrite; blanks and orphans do not.
  EXPECT_EQ(ini.GetStrings(),
            (QStringList{QStringLiteral("[First]"), QStringLiteral("; comment=not a key"),
                         QStringLiteral("Key=value with = inside"),
                         QStringLiteral("Quoted=\"  kept  \""), QStringLiteral("key=second copy"),
                         QStringLiteral("just a note"), QStringLiteral("Empty="),
                         QStringLiteral("Later=merged"), QStringLiteral("[x] ; not a header"),
                         QString(), QStringLiteral("[Second]"), QStringLiteral("a=1"), QString()}));
}

TEST(TMemIniFile, KeepsRemarksWithTheSectionTheyStandIn) {
  // The first remark is split from "; above A" by an empty line, yet both end up before [A]. A
  // remark after a section's last key stays at that section's end.
  TMemIniFile ini = TMemIniFile::FromBytes("; file remark\n"
                                           "\n"
                                           "; above A\n"
                                           "[A]\n"
                                           "; above x\n"
                                           "x=1\n"
                                           "; end of A\n"
                                           "\n"
                                           "; above B, first line\n"
                                           "; above B, second line\n"
                                           "[B]\n"
                                           "y=2\n"
                                           "; above the repeated A\n"
                                           "[a]\n"
                                           "z=3\n"
                                           "; last\n");
  // The second [a] block merges into A together with the remark above it, so "; above the repeated
  // A" and "z=3" follow "; end of A". "; last" stays with that block, and B moves after A together
  // with its two remarks.
  const QStringList expected{"; file remark",
                             "; above A",
                             "[A]",
                             "; above x",
                             "x=1",
                             "; end of A",
                             "; above the repeated A",
                             "z=3",
                             "; last",
                             "",
                             "; above B, first line",
                             "; above B, second line",
                             "[B]",
                             "y=2",
                             ""};
  EXPECT_EQ(ini.GetStrings(), expected);
  EXPECT_EQ(ini.ReadSection(QStringLiteral("A")), (QStringList{"x", "z"}));
  // Writing and parsing again gives the same lines, so this layout is stable across a round trip.
  EXPECT_EQ(TMemIniFile::FromBytes(ini.ToBytes()).GetStrings(), expected);

  // Deleting a key leaves the remark above it in its place; erasing a section takes its remarks.
  ini.DeleteKey(QStringLiteral("A"), QStringLiteral("x"));
  ini.EraseSection(QStringLiteral("B"));
  // After the delete, "; above x" sits right before "; end of A". After the erase, only A's lines
  // and its closing empty string remain.
  EXPECT_EQ(ini.GetStrings(),
            (QStringList{"; file remark", "; above A", "[A]", "; above x", "; end of A",
                         "; above the repeated A", "z=3", "; last", ""}));
}

TEST(TMemIniFile, KeptLinesGoBackBeforeTheKeysTheyPreceded) {
  const QString s = QStringLiteral("S");
  const TMemIniFile read = TMemIniFile::FromBytes("; head\n"
                                                  "[S]\n"
                                                  "; about a\n"
                                                  "a=1\n"
                                                  "unknown=u\n"
                                                  "; about b\n"
                                                  "B=2\n"
                                                  "b=shadowed\n"
                                                  "a note\n"
                                                  "later=3\n"
                                                  "c=4\n"
                                                  "; tail\n"
                                                  "\n"
                                                  "[Plain]\n"
                                                  "k=v\n");
  // Keys read here do not come back from KeptLines below, while "unknown", never read, does.
  // Reading "b" covers both "B=2" and "b=shadowed".
  for (const char* key : {"a", "b", "c", "later"})
    static_cast<void>(read.ReadString(s, QString::fromLatin1(key), {}));
  static_cast<void>(read.ReadString(QStringLiteral("Plain"), QStringLiteral("k"), {}));
  // Plain has no remarks and no unread keys, so nothing is kept for it. An unknown section also
  // gives an empty set.
  EXPECT_TRUE(read.KeptLines(QStringLiteral("Plain")).Empty());
  EXPECT_TRUE(read.KeptLines(QStringLiteral("Missing")).Empty());

  // Written afresh in another order, with "b" gone (its remark goes on to the next key) and
  // "unknown" now the writer's own.
  TMemIniFile written = TMemIniFile::FromBytes({});
  written.WriteString(s, QStringLiteral("c"), QStringLiteral("40"));
  written.WriteString(s, QStringLiteral("Unknown"), QStringLiteral("w"));
  written.WriteString(s, QStringLiteral("a"), QStringLiteral("10"));
  written.WriteString(s, QStringLiteral("later"), QStringLiteral("30"));
  written.WriteKeptLines(s, read.KeptLines(s));
  // "; head" goes back before the header and "; about a" before a=10. With no b, "; about b" and
  // "a note" move on to later=30, and "; tail" closes the section. "unknown=u" is dropped because
  // "Unknown" is now written.
  EXPECT_EQ(written.GetStrings(),
            (QStringList{"; head", "[S]", "c=40", "Unknown=w", "; about a", "a=10", "; about b",
                         "a note", "later=30", "; tail", ""}));

  // Nothing written: the section is made to hold them, the unknown key among them.
  TMemIniFile empty = TMemIniFile::FromBytes({});
  empty.WriteKeptLines(s, read.KeptLines(s));
  // With no keys written, the kept lines keep their read order, and "unknown=u" becomes a real key
  // again that a case-insensitive read finds.
  EXPECT_EQ(empty.GetStrings(), (QStringList{"; head", "[S]", "; about a", "unknown=u", "; about b",
                                             "a note", "; tail", ""}));
  EXPECT_EQ(empty.ReadString(s, QStringLiteral("UNKNOWN"), {}), QStringLiteral("u"));
}

TEST(TMemIniFile, DetectsTheEncodingOfEveryFileKind) {
  const struct {
    const char* Name;
    QByteArray Bytes;
    QString Value;
  } cases[] = {
      {"UTF-16 LE with BOM", QByteArray("\xFF\xFE", 2) + Le("[S]\r\nk=") + QByteArray("\xE4\0", 2),
       QStringLiteral("ä")},
      {"UTF-16 BE with BOM", QByteArray("\xFE\xFF\0[\0S\0]\0\n\0k\0=\x20\xAC", 16),
       QStringLiteral("€")},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[S]\nk=\xC3\xA4\xE2\x82\xAC", QStringLiteral("ä€")},
      {"UTF-8 without BOM", "[S]\nk=\xC3\xA4\xE2\x82\xAC", QStringLiteral("ä€")},
      {"Windows-1252", "[S]\r\nk=\x80\xE4\x9F\x81", QStringLiteral("€äŸ\u0081")},
      {"cut UTF-8 sequence is Windows-1252", "[S]\nk=a\xC3", QStringLiteral("aÃ")},
  };
  for (const auto& c : cases) {
    const TMemIniFile ini = TMemIniFile::FromBytes(c.Bytes);
    // "s" and "K" differ in case from the data, so each case also checks case-insensitive lookup.
    EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("K"), {}), c.Value) << c.Name;
  }

  // Through a file, and Unicode-aware case folding of names.
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/legacy.ini");
  // The names hold non-ASCII Windows-1252 bytes, and the lookup below spells them in the other
  // case, so folding has to go beyond ASCII.
  TestEnv::WriteFile(path, "[\xC4RGER]\nK\xF6ln=\xE4");
  const TMemIniFile ini(path);
  EXPECT_EQ(ini.ReadString(QStringLiteral("ärger"), QStringLiteral("KÖLN"), {}),
            QStringLiteral("ä"));
}

// Half a character at the end is damage, in a buffer as in a file: taken as it is, the odd byte
// would put every key written afterwards one byte off.
TEST(TMemIniFile, RefusesUtf16TextThatEndsInHalfACharacter) {
  const QByteArray le = QByteArray("\xFF\xFE", 2) + Le("[S]\r\nk=v");
  const QByteArray be("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0v", 16);
  // Appending one byte makes the length odd, which must throw. The intact buffer must then take a
  // new key as a whole line after k=v.
  for (const QByteArray& whole : {le, be}) {
    SCOPED_TRACE(whole.toHex().toStdString());
    EXPECT_THROW(TMemIniFile::FromBytes(whole + 'x'), Exception);
    TMemIniFile ini = TMemIniFile::FromBytes(whole);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("new"), QStringLiteral("w"));
    EXPECT_EQ(ini.GetStrings(), (QStringList{"[S]", "k=v", "new=w", ""}));
  }
}

TEST(TMemIniFile, WritesTheChosenEncoding) {
  // Read as UTF-8 without a BOM. SetEncoding changes only what ToBytes writes; the lines stay the
  // same.
  TMemIniFile ini = TMemIniFile::FromBytes("[S]\nk=\xE2\x82\xAC");
  ini.SetEncoding(ieUtf8);
  // UTF-8 output gets the EF BB BF mark, and lines end in CRLF although the input used LF.
  EXPECT_EQ(ini.ToBytes(), QByteArray("\xEF\xBB\xBF[S]\r\nk=\xE2\x82\xAC\r\n\r\n"));
  ini.SetEncoding(ieUtf16BE);
  // 26 bytes: 2 for the mark plus 12 characters at 2 bytes each.
  EXPECT_EQ(ini.ToBytes(),
            QByteArray("\xFE\xFF\0[\0S\0]\0\r\0\n\0k\0=\x20\xAC\0\r\0\n\0\r\0\n", 26));
  EXPECT_EQ(TMemIniFile::FromBytes(ini.ToBytes()).GetStrings(), ini.GetStrings());
}

TEST(TMemIniFile, ConvertsIntegersAndBooleansLikeTheClassicClass) {
  TMemIniFile ini = TMemIniFile::FromBytes({});
  const QString s = QStringLiteral("S");
  // 42 is the default, so each row expecting 42 is a text the reader rejects: out of 32-bit range,
  // trailing space, decimal point, empty, a lone sign or a lone '$'. Leading spaces and '+' are
  // accepted, and '$' or "0x" mark hex. "$FFFFFFFF" fits 32 bits and reads as -1, while
  // "$100000000" does not.
  const struct {
    const char* Text;
    int Expected;
  } cases[] = {{"-2147483648", INT_MIN},
               {"2147483647", INT_MAX},
               {"2147483648", 42},
               {"-2147483649", 42},
               {"+7", 7},
               {"  12", 12},
               {"12 ", 42},
               {"$FF", 255},
               {"0x10", 16},
               {"-$10", -16},
               {"$FFFFFFFF", -1},
               {"$100000000", 42},
               {"1.5", 42},
               {"abc", 42},
               {"", 42},
               {"-", 42},
               {"$", 42}};
  for (const auto& c : cases) {
    // Every case overwrites the same key, so each read sees only the latest text.
    ini.WriteString(s, QStringLiteral("k"), QString::fromLatin1(c.Text));
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("k"), 42), c.Expected) << c.Text;
  }
  EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("missing"), 42), 42);

  ini.WriteInteger(s, QStringLiteral("k"), INT_MIN);
  // INT_MIN is stored as its full decimal text.
  EXPECT_EQ(ini.ReadString(s, QStringLiteral("k"), {}), QStringLiteral("-2147483648"));
  ini.WriteString(s, QStringLiteral("b"), QStringLiteral("-1"));
  // A stored "-1" reads as true.
  EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("b"), false));
  ini.WriteString(s, QStringLiteral("b"), QStringLiteral("yes")); // not a number: the default
  EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("b"), false));
  EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("b"), true));
  ini.WriteBool(s, QStringLiteral("b"), false);
  // false is stored as the text "0".
  EXPECT_EQ(ini.ReadString(s, QStringLiteral("b"), {}), QStringLiteral("0"));
}

TEST(TMemIniFile, EditsSectionsAndKeys) {
  // "x" and "X" are one key under case-insensitive lookup, the later one shadowed. [Empty] has a
  // header but no keys.
  TMemIniFile ini = TMemIniFile::FromBytes("[A]\nx=1\ny=2\nX=3\n[Empty]\n[B]\nz=4\n");
  const QString a = QStringLiteral("a");
  // ReadSectionValues returns the raw name=value lines, the shadowed duplicate included.
  EXPECT_EQ(ini.ReadSectionValues(a),
            (QStringList{QStringLiteral("x=1"), QStringLiteral("y=2"), QStringLiteral("X=3")}));
  EXPECT_FALSE(ini.SectionExists(QStringLiteral("empty"))); // a header alone holds nothing
  EXPECT_TRUE(ini.SectionExists(QStringLiteral("b")));
  EXPECT_FALSE(ini.SectionExists(QStringLiteral("C")));

  // The shadowed duplicate must not reappear once the key is deleted.
  ini.DeleteKey(a, QStringLiteral("X"));
  // Deleting "X" removed both spellings, so neither ValueExists nor a read with a default finds x.
  EXPECT_FALSE(ini.ValueExists(a, QStringLiteral("x")));
  EXPECT_EQ(ini.ReadString(a, QStringLiteral("x"), QStringLiteral("gone")), QStringLiteral("gone"));
  // A missing section makes DeleteKey do nothing, with no exception.
  ini.DeleteKey(QStringLiteral("nowhere"), QStringLiteral("x"));

  ini.EraseSection(QStringLiteral("A"));
  EXPECT_FALSE(ini.ValueExists(a, QStringLiteral("y")));
  ini.WriteString(a, QStringLiteral("new"), QStringLiteral("v"));
  // Writing to "a" after the erase creates a new section at the end with the writer's spelling.
  // [Empty] is still listed, although SectionExists said false for it.
  EXPECT_EQ(ini.ReadSections(),
            (QStringList{QStringLiteral("Empty"), QStringLiteral("B"), QStringLiteral("a")}));
  ini.Clear();
  EXPECT_TRUE(ini.ReadSections().isEmpty());
}

TEST(TMemIniFile, ReadsWholeFileOnlyWhenAsked) {
  const QString dir = TestEnv::MakeTempDir();
  const QString path = dir + QStringLiteral("/opts.ini");
  // A missing file loads as an empty INI.
  EXPECT_TRUE(TMemIniFile(path).ReadSections().isEmpty()); // missing file: empty INI
  TestEnv::WriteFile(path, "[General]\nk=v\n");

  EXPECT_TRUE(TMemIniFile(path).ValueExists(QStringLiteral("General"), QStringLiteral("k")));
  // CreateEmpty ignores what the existing file holds.
  TMemIniFile fresh = TMemIniFile::CreateEmpty(path);
  EXPECT_TRUE(fresh.ReadSections().isEmpty());
  // With false, Rename only changes the name; FileName shows it, and the content stays in memory.
  fresh.Rename(dir + QStringLiteral("/other.ini"), false);
  EXPECT_EQ(fresh.FileName(), dir + QStringLiteral("/other.ini"));
  fresh.WriteString(QStringLiteral("X"), QStringLiteral("a"), QStringLiteral("b"));
  // With true, the file at the new name is loaded, so the unsaved section X goes and only General
  // remains.
  fresh.Rename(path, true);
  EXPECT_EQ(fresh.ReadSections(), QStringList{QStringLiteral("General")});

  // A name that exists but cannot be read is an error, not an empty INI that would overwrite it.
  try {
    TMemIniFile unreadable(dir);
    FAIL() << "reading a folder succeeded";
  } catch (const Exception& e) {
    // Loading a folder throws, and the message names the path.
    EXPECT_TRUE(e.Message().contains(dir)) << e.Message().toStdString();
  }
  if (::geteuid() != 0) { // root reads every file
    // Mode 0 takes away read permission, so loading throws instead of giving an empty INI.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    EXPECT_THROW(TMemIniFile{path}, Exception);
  }
}

TEST(TMemIniFile, FailedUpdateLeavesTheOldFileAndNoTemporaryFile) {
  const QString dir = TestEnv::MakeTempDir();
  const QString path = dir + QStringLiteral("/script.zts");
  TestEnv::WriteFile(path, "[Old]\nk=v\n");
  TMemIniFile ini(path);
  ini.WriteString(QStringLiteral("New"), QStringLiteral("k"), QStringLiteral("v"));

  try {
    // Injects ENOSPC into a write on script.zts. The guard lives only until the end of the try
    // block.
    const auto diskFull = FileOps::InjectFailure({FileOps::TOp::Write, "script.zts", 1, ENOSPC, 0});
    ini.UpdateFile();
    FAIL() << "update succeeded";
  } catch (const Exception& e) {
    // The message names the target path and carries the text for a full disk.
    EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(QStringLiteral("not enough space")))
        << e.Message().toStdString();
  }
  // The old content is intact and the folder holds only the target, so no partial temporary was
  // left behind.
  EXPECT_EQ(TestEnv::ReadFile(path), QByteArray("[Old]\nk=v\n"));
  EXPECT_EQ(FolderEntries(dir), QStringList{QStringLiteral("script.zts")});

  // A folder in the target's place makes the rename itself fail.
  const QString folder = dir + QStringLiteral("/taken");
  TestEnv::WriteFile(folder + QStringLiteral("/inside"), "data");
  ini.Rename(folder, false);
  // A folder at the target name makes UpdateFile throw. The folder's content and the listing stay
  // as they were.
  EXPECT_THROW(ini.UpdateFile(), Exception);
  EXPECT_EQ(TestEnv::ReadFile(folder + QStringLiteral("/inside")), QByteArray("data"));
  EXPECT_EQ(FolderEntries(dir),
            (QStringList{QStringLiteral("script.zts"), QStringLiteral("taken")}));

  // A missing parent folder fails too, and so does an INI made from bytes.
  ini.Rename(dir + QStringLiteral("/missing/x.ini"), false);
  EXPECT_THROW(ini.UpdateFile(), Exception);
  EXPECT_THROW(TMemIniFile::FromBytes("[A]\nb=c\n").UpdateFile(), Exception);

  // The next update works again: the injected fault was used up.
  ini.Rename(path, false);
  // After renaming back, the update succeeds and the new section is on disk, with still no extra
  // entries in the folder.
  ini.UpdateFile();
  EXPECT_TRUE(TMemIniFile(path).SectionExists(QStringLiteral("new")));
  EXPECT_EQ(FolderEntries(dir),
            (QStringList{QStringLiteral("script.zts"), QStringLiteral("taken")}));
}

TEST(TMemIniFile, UpdateKeepsModeAndLinks) {
  const QString dir = TestEnv::MakeTempDir();
  const QString path = dir + QStringLiteral("/kept.ini");
  TestEnv::WriteFile(path, "[A]\n");
  // A nondefault mode set before loading must survive the rewrite.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  TMemIniFile ini(path);
  ini.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
  ini.UpdateFile();
  EXPECT_EQ(ModeOf(path), 0640u);

  // Under umask 027 a new file comes out 0640. The old mask is put back right after, so later
  // tests see the usual one.
  const mode_t oldMask = ::umask(027);
  TMemIniFile fresh = TMemIniFile::CreateEmpty(dir + QStringLiteral("/new.ini"));
  fresh.UpdateFile();
  ::umask(oldMask);
  EXPECT_EQ(ModeOf(fresh.FileName()), 0640u);

  // SetFileMode overrides the mode that a rewrite would otherwise keep.
  ini.SetFileMode(0600); // a file holding secrets
  ini.UpdateFile();
  EXPECT_EQ(ModeOf(path), 0600u);

  const QString link = dir + QStringLiteral("/link.ini");
  ASSERT_TRUE(QFile::link(path, link));
  TMemIniFile viaLink(link);
  viaLink.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("through link"));
  viaLink.UpdateFile();
  // Updating through a symlink leaves the link in place and changes the file it points to.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(TMemIniFile(path).ReadString(QStringLiteral("A"), QStringLiteral("k"), {}),
            QStringLiteral("through link"));
}
