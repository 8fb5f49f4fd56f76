/*
 * Checks the binary translation file format: the exact bytes the writer produces, round trips
 * through save and load, rejection of damaged or foreign files, and the atomic save. The helpers
 * in the anonymous namespace build the expected bytes field by field. Texts are little-endian
 * UTF-16 and numbers are 32-bit little-endian, so the reader and writer are measured against bytes
 * they did not produce. TTranslatedStringList writes with SaveToFile and reads with LoadFromFile,
 * and a failed load raises ETranslationLoad. Save failures are forced with a file-size limit and
 * with FileOps fault injection, and each must leave the old target and no extra folder entry.
 */
#include "foundation/LangFile.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Load errors read as this prefix followed by one of the cause texts below; the header-only info
// check raises the cause without it.
const QString LoadPrefix = QStringLiteral("Error loading translation file. ");
const QString MsgLength = QStringLiteral("Returned data has unexpected length.");
const QString MsgSignature = QStringLiteral("File does not seem to be valid translation file.");
const QString MsgVersion = QStringLiteral("File version/format is unknown.");
const QString MsgOtherProgram = QStringLiteral(
    "This translation file is not designed for this program or program version. You can try to "
    "make older translation file compatible with this program version by opening it in built-in "
    "language editor and re-saving.");

// Emits each UTF-16 code unit low byte first, so a character outside the basic plane, such as the
// emoji in the round-trip test, becomes two surrogates and four bytes.
QByteArray Utf16(const QString& _text) {
  QByteArray bytes;
  for (const QChar c : _text) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  return bytes;
}

// Little-endian 32-bit encoding; signed counts and lengths arrive through a cast, so -1 becomes
// four 0xFF bytes.
QByteArray U32(uint32_t _value) {
  QByteArray bytes(4, '\0');
  qToLittleEndian(_value, bytes.data());
  return bytes;
}

// A header laid out field by field, independently of the writer.
QByteArray Header(const QString& _signature, uint8_t _version, const QString& _appID,
                  const QString& _credits, uint32_t _localeID, int32_t _count) {
  // The fixed fields add up to 16 + 1 + 1 + 6 + 60 + 4 + 4 = 92 bytes; leftJustified with
  // truncation pads short texts with zeros and cuts long ones, so the field holds 8 signature
  // characters, 3 application ID characters and 30 credit characters.
  QByteArray bytes = Utf16(_signature).leftJustified(16, '\0', true);
  bytes += char(_version);
  bytes += '\0';
  bytes += Utf16(_appID).leftJustified(6, '\0', true);
  bytes += Utf16(_credits).leftJustified(60, '\0', true);
  bytes += U32(_localeID);
  bytes += U32(uint32_t(_count));
  return bytes;
}

// An entry is its id, its length in characters, then the text; the length is written as given, so
// damaged entries can claim more characters than follow, or a negative number.
QByteArray Entry(uint32_t _id, int32_t _length, const QString& _text) {
  return U32(_id) + U32(uint32_t(_length)) + Utf16(_text);
}

// Two entries: id 7 with a 4-character text (8 bytes) and id 9 with an empty text; any other count
// makes the header disagree with the entries.
QByteArray ValidFile(int32_t _count = 2) {
  return Header(QStringLiteral("LANGFILE"), 1, QStringLiteral("ZT2"), QStringLiteral("Jana"), 1031,
                _count) +
         Entry(7, 4, QStringLiteral("Hund")) + Entry(9, 0, QString());
}

QString WriteTemp(const QByteArray& _bytes) {
  QString path = TestEnv::MakeTempDir() + QStringLiteral("/file.lang");
  TestEnv::WriteFile(path, _bytes);
  return path;
}

} // namespace

TEST(LangFile, WriterLaysOutTheHeaderAndEntriesExactly) {
  TTranslatedStringList list;
  list.SetAppID(QStringLiteral("ZT2"));
  list.SetCredits(QStringLiteral("Jana"));
  list.SetLocaleID(1031);
  list.NewTranslation(7, QStringLiteral("Hund"));
  list.NewTranslation(9, QString());
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/de.lang");
  list.SaveToFile(path);
  const QByteArray bytes = TestEnv::ReadFile(path);
  // Comparing the 92 header bytes as hex first shows a layout mismatch as a readable byte
  // difference before the whole-file comparison.
  EXPECT_EQ(bytes.left(92).toHex().toStdString(), ValidFile().left(92).toHex().toStdString());
  EXPECT_EQ(bytes, ValidFile());
}

TEST(LangFile, RoundTripKeepsEntriesAndCutsHeaderTexts) {
  TTranslatedStringList list;
  // Four characters for a field of three, so the last one is cut off when saved.
  list.SetAppID(QStringLiteral("ZT2X"));
  // 40 characters, more than the 30 slots of the 60-byte credits field.
  list.SetCredits(QString(40, QLatin1Char('c')));
  list.SetLocaleID(2057);
  const QString emoji = QString::fromUtf8("line 1\r\nline 2 \xF0\x9F\x98\x80 %s");
  list.NewTranslation(5, emoji);
  list.NewTranslation(0xFFFFFFFFu, QStringLiteral("max id"));
  list.NewTranslation(5, QStringLiteral("duplicate")); // kept: no duplicate check
  list.NewTranslation(12, QString());
  const QString dir = TestEnv::MakeTempDir();
  list.SaveToFile(dir + QStringLiteral("/a.lang"));

  TTranslatedStringList read;
  // Loading with the expected ID "ZT2" succeeds only because the saved ID was cut to three
  // characters.
  read.LoadFromFile(dir + QStringLiteral("/a.lang"), QStringLiteral("ZT2"));
  EXPECT_EQ(read.AppID(), QStringLiteral("ZT2"));
  // 29 of the 40 characters come back, one fewer than the field's 30 slots.
  EXPECT_EQ(read.Credits(), QString(29, QLatin1Char('c')));
  EXPECT_EQ(read.LocaleID(), 2057u);
  // Entries keep their order, so index 1 is the entry with the largest id.
  ASSERT_EQ(read.Count(), 4);
  EXPECT_EQ(read.GetItem(0).Text(), emoji);
  // The id comes back as a 64-bit value, so 0xFFFFFFFF stays positive and is not confused with the
  // -1 given for an index out of range.
  EXPECT_EQ(read.GetIDByIndex(1), int64_t(0xFFFFFFFFu));
  EXPECT_EQ(read.TranslationByID(5), emoji); // the first entry of an id wins
  // The empty text for id 12 survives the round trip as an empty entry.
  EXPECT_EQ(read.GetItem(3).Text(), QString());
  EXPECT_EQ(read.GetIDByIndex(4), -1);

  // Saving what was read must give the same bytes, so load and save agree on every field,
  // including the cut header texts.
  read.SaveToFile(dir + QStringLiteral("/b.lang"));
  EXPECT_EQ(TestEnv::ReadFile(dir + QStringLiteral("/b.lang")),
            TestEnv::ReadFile(dir + QStringLiteral("/a.lang")));
}

TEST(LangFile, ShortApplicationIdIsZeroTerminatedInItsField) {
  TTranslatedStringList list;
  // One character uses one of the field's three slots; the rest of its 6 bytes stay zero.
  list.SetAppID(QStringLiteral("Z"));
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/z.lang");
  list.SaveToFile(path);
  EXPECT_EQ(TestEnv::ReadFile(path),
            Header(QStringLiteral("LANGFILE"), 1, QStringLiteral("Z"), QString(), 0, 0));
  TTranslatedStringList read;
  // An empty expected ID skips the application check.
  read.LoadFromFile(path, QString());
  EXPECT_EQ(read.AppID(), QStringLiteral("Z"));
}

TEST(LangFile, DamagedFilesFailWithTheirMessageAndLeaveTheListEmpty) {
  const QByteArray valid = ValidFile();
  // A header with no credits and a chosen entry count, for the cases that append their own
  // entries.
  const auto withCount = [](int32_t _count) {
    return Header(QStringLiteral("LANGFILE"), 1, QStringLiteral("ZT2"), QString(), 1031, _count);
  };
  // Data that is short or inconsistent reports the length message. Only a complete header with the
  // wrong signature, version or application gets its own cause. The signature compare is
  // case-sensitive, and "count beyond the entries" claims 3 entries where ValidFile holds 2.
  const struct {
    const char* Name;
    QByteArray Bytes;
    QString Cause;
  } cases[] = {
      {"empty", QByteArray(), MsgLength},
      {"short header", valid.left(91), MsgLength},
      {"wrong signature",
       Header(QStringLiteral("LANGFILX"), 1, QStringLiteral("ZT2"), QString(), 0, 0), MsgSignature},
      {"lower-case signature",
       Header(QStringLiteral("langfile"), 1, QStringLiteral("ZT2"), QString(), 0, 0), MsgSignature},
      {"version 2", Header(QStringLiteral("LANGFILE"), 2, QStringLiteral("ZT2"), QString(), 0, 0),
       MsgVersion},
      {"other application",
       Header(QStringLiteral("LANGFILE"), 1, QStringLiteral("ZT1"), QString(), 0, 0),
       MsgOtherProgram},
      {"count beyond the entries", ValidFile(3), MsgLength},
      {"huge count", withCount(0x7FFFFFFF), MsgLength},
      {"negative count", withCount(-1), MsgLength},
      {"negative length", withCount(1) + Entry(1, -1, QString()), MsgLength},
      {"huge length", withCount(1) + Entry(1, 0x7FFFFFFF, QStringLiteral("abc")), MsgLength},
      {"text cut short", withCount(1) + Entry(1, 4, QStringLiteral("abc")), MsgLength},
      {"entry head cut short", withCount(1) + U32(1), MsgLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTranslatedStringList list;
    list.SetAppID(QStringLiteral("ZT2"));
    // The list starts with an entry, credits and an ID, so the checks after the load show that a
    // failed load clears the entries, credits and locale.
    list.NewTranslation(1, QStringLiteral("before"));
    list.SetCredits(QStringLiteral("before"));
    try {
      list.LoadFromFile(WriteTemp(c.Bytes), QStringLiteral("ZT2"));
      // ADD_FAILURE rather than FAIL, so the emptiness checks below still run for a file that
      // loaded.
      ADD_FAILURE() << "loaded";
    } catch (const ETranslationLoad& e) {
      EXPECT_EQ(e.Message(), LoadPrefix + c.Cause);
    }
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Credits(), QString());
    EXPECT_EQ(list.LocaleID(), 0u);
  }
}

TEST(LangFile, ApplicationIdIsCheckedOnlyWhenExpected) {
  const QString path = WriteTemp(
      Header(QStringLiteral("LANGFILE"), 1, QStringLiteral("XY9"), QStringLiteral("Ann"), 1036, 0));
  TTranslatedStringList list;
  // With no expected ID, a foreign application's file loads and its header fields are taken over.
  list.LoadFromFile(path, QString());
  EXPECT_EQ(list.AppID(), QStringLiteral("XY9"));
  EXPECT_EQ(list.Credits(), QStringLiteral("Ann"));
  // The same file is refused once an application ID is expected.
  EXPECT_THROW(list.LoadFromFile(path, QStringLiteral("ZT2")), ETranslationLoad);
}

TEST(LangFile, MissingOrSpecialFileNamesTheFile) {
  const QString dir = TestEnv::MakeTempDir();
  // A FIFO must not block the program's start, nor a device fill its memory.
  const QString fifo = dir + QStringLiteral("/fifo.lang");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // A missing file, a FIFO with no writer, an endless device and a folder must each be refused
  // with the path in the message.
  for (const QString& path :
       {dir + QStringLiteral("/missing.lang"), fifo, QStringLiteral("/dev/zero"), dir}) {
    SCOPED_TRACE(path.toStdString());
    TTranslatedStringList list;
    try {
      list.LoadFromFile(path, QString());
      // FAIL returns from the whole test at the first special path that loads.
      FAIL() << "loaded";
    } catch (const ETranslationLoad& e) {
      EXPECT_TRUE(e.Message().startsWith(LoadPrefix)) << e.what();
      EXPECT_TRUE(e.Message().contains(path)) << e.what();
    }
  }
}

TEST(LangFile, ReaderForgetsTheOldFileWhenALoadFails) {
  const QString good = WriteTemp(ValidFile());
  TTranslationFileReader reader;
  // Before any load, the reader answers every id with an empty text.
  EXPECT_EQ(reader.TranslationByID(7), QString());
  reader.LoadFromFile(good, QStringLiteral("ZT2"));
  EXPECT_TRUE(reader.FileLoaded());
  EXPECT_EQ(reader.TranslationByID(7), QStringLiteral("Hund"));
  EXPECT_EQ(reader.Credits(), QStringLiteral("Jana"));
  // A reload refused for its application ID drops the earlier file's texts instead of keeping
  // them.
  EXPECT_THROW(reader.LoadFromFile(good, QStringLiteral("ZT1")), ETranslationLoad);
  EXPECT_FALSE(reader.FileLoaded());
  EXPECT_EQ(reader.TranslationByID(7), QString());
}

// The write runs into the file-size limit: the kernel refuses it even for root.
TEST(LangFile, FailedSaveLeavesTargetUnchangedAndNoTemporaryFile) {
  const QString dir = TestEnv::MakeTempDir();
  const QString target = dir + QStringLiteral("/keep.lang");
  const QByteArray old = ValidFile();
  TestEnv::WriteFile(target, old);

  TTranslatedStringList list;
  list.SetAppID(QStringLiteral("ZT2"));
  // 200000 characters are 400000 bytes of UTF-16, far above the 4096-byte limit set below.
  list.NewTranslation(1, QString(200000, QLatin1Char('x')));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
  // process.
  const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  // Only the soft limit is lowered, so it can be raised back without privileges.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  QString message;
  try {
    list.SaveToFile(target);
  } catch (const ETranslationSave& e) {
    message = e.Message();
  }
  // The limit and the handler are restored right after the save, so the checks below and later
  // tests are not limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedHandler);

  EXPECT_TRUE(message.startsWith(QStringLiteral("Error saving translation file. ")))
      << message.toStdString();
  EXPECT_TRUE(message.endsWith(QLatin1Char('.'))) << message.toStdString();
  EXPECT_EQ(TestEnv::ReadFile(target), old);
  // Only the target remains; nothing from the failed write is left in the folder.
  EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("keep.lang")});
}

// The file is written through the file-operations seam: a failure at any step of the atomic
// write fails the save and leaves the target as it was.
TEST(LangFile, SaveFailingAtAnyStepLeavesTargetUnchanged) {
  const QString dir = TestEnv::MakeTempDir();
  const QString target = dir + QStringLiteral("/keep.lang");
  const QByteArray old = ValidFile();
  TestEnv::WriteFile(target, old);
  TTranslatedStringList list;
  list.SetAppID(QStringLiteral("ZT2"));
  list.NewTranslation(1, QStringLiteral("neu"));

  // Each pass makes a different step of the write fail with EIO, and the target's bytes and the
  // folder listing are checked after every pass.
  for (const FileOps::TOp op :
       {FileOps::TOp::Open, FileOps::TOp::Write, FileOps::TOp::Fsync, FileOps::TOp::Rename}) {
    SCOPED_TRACE(FileOps::OpName(op));
    const FileOps::TFaultScope faults = FileOps::InjectFailure({op, "keep.lang", 1, EIO, 0});
    EXPECT_THROW(list.SaveToFile(target), ETranslationSave);
    EXPECT_EQ(TestEnv::ReadFile(target), old);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("keep.lang")});
  }
}

TEST(LangFile, SaveIntoMissingFolderFailsWithoutCreatingAnything) {
  const QString dir = TestEnv::MakeTempDir();
  TTranslatedStringList list;
  // The missing subfolder is not created, and no file appears in the existing folder.
  EXPECT_THROW(list.SaveToFile(dir + QStringLiteral("/no/such.lang")), ETranslationSave);
  EXPECT_TRUE(QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(LangFile, FileInfoReadsTheHeaderOnly) {
  // Entries that could not be read do not matter for the header information.
  const QString path = WriteTemp(Header(QStringLiteral("LANGFILE"), 1, QStringLiteral("ZT2"),
                                        QStringLiteral("Jana"), 1031, 1000));
  TTranslationFileInfo info;
  info.AquireFromFile(path, QStringLiteral("ZT2"));
  EXPECT_EQ(info.AppID(), QStringLiteral("ZT2"));
  EXPECT_EQ(info.Credits(), QStringLiteral("Jana"));
  EXPECT_EQ(info.LocaleID(), 1031u);
  EXPECT_EQ(info.Version(), 1);
  // The names are derived from locale id 1031 in the header.
  EXPECT_EQ(info.LocaleName(), QStringLiteral("German (Germany) / Deutsch"));
  EXPECT_EQ(info.LocaleExt(), QStringLiteral("DEU"));

  // An unknown locale leaves the names empty; a failed check clears everything and raises the
  // plain message.
  info.AquireFromFile(
      WriteTemp(Header(QStringLiteral("LANGFILE"), 1, QStringLiteral("ZT2"), QString(), 5555, 0)),
      QString());
  EXPECT_EQ(info.LocaleID(), 5555u);
  EXPECT_EQ(info.LocaleName(), QString());
  EXPECT_EQ(info.LocaleExt(), QString());
  try {
    // A header that passed before, now checked against another application ID.
    info.AquireFromFile(path, QStringLiteral("ZT1"));
    FAIL() << "accepted";
  } catch (const ETranslationLoad& e) {
    // Unlike LoadFromFile, the info check raises the cause without the load prefix.
    EXPECT_EQ(e.Message(), MsgOtherProgram);
  }
  // The failed check resets the fields read earlier to zero and empty.
  EXPECT_EQ(info.LocaleID(), 0u);
  EXPECT_EQ(info.AppID(), QString());
}
