/*
 * Exercises two text writers against real files in a fresh temporary folder and compares the exact
 * bytes they leave. TextFileWriter::TTextFileWriter takes path, append, encoding and
 * byte-order-mark flag; in replace mode the file keeps its old content until Close, and no other
 * file is left in the folder. KestFileWriter::TTextFileWriter is set up by setters, writes
 * UTF-16LE with FF FE and CRLF line ends unless told otherwise, and caches text until it passes
 * 100 KiB. Failures are forced through FileOps::InjectFailure, so each error path and what it
 * leaves on disk can be checked.
 */
#include "foundation/TextFileWriters.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// ü and ß need two UTF-8 bytes and € needs three. The emoji lies outside the BMP, so QString
// stores it as a surrogate pair. Together they cover every width in UTF-8, UTF-16 and ASCII
// replacement.
const QString cText = QStringLiteral("Gr\u00FC\u00DFe \u20AC \U0001F600");

// Writes each UTF-16 unit low byte first, so € (U+20AC) becomes AC 20 and the emoji's pair becomes
// four bytes.
QByteArray Utf16Bytes(const QString& _text) {
  QByteArray bytes;
  for (const QChar c : _text) {
    bytes.append(static_cast<char>(c.unicode() & 0xFF));
    bytes.append(static_cast<char>(c.unicode() >> 8));
  }
  return bytes;
}

// ---- TextFileWriter::TTextFileWriter ----

struct TEncodingCase {
  const char* Name;
  TEncoding Encoding;
  bool Preamble;
  QByteArray Expected; // of WriteLine(cText)
};

// Lets gtest print the case by name instead of dumping the struct's bytes.
void PrintTo(const TEncodingCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class StreamWriterEncodings : public ::testing::TestWithParam<TEncodingCase> {};

TEST_P(StreamWriterEncodings, BytesAreExact) {
  const TEncodingCase& param = GetParam();
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/list.txt");
  {
    TextFileWriter::TTextFileWriter writer(path, false, param.Encoding, param.Preamble);
    writer.WriteLine(cText);
    writer.Close();
  }
  EXPECT_EQ(TestEnv::ReadFile(path), param.Expected);
}

// The generator names each case, e.g. All/StreamWriterEncodings.BytesAreExact/Utf16LE. The ASCII
// case asks for a mark but expects none, and every case ends in a bare "\n".
INSTANTIATE_TEST_SUITE_P(
    All, StreamWriterEncodings,
    ::testing::Values(TEncodingCase{"Utf8Bom", TEncoding::Utf8, true,
                                    "\xEF\xBB\xBF" + cText.toUtf8() + "\n"},
                      TEncodingCase{"Utf8", TEncoding::Utf8, false, cText.toUtf8() + "\n"},
                      TEncodingCase{"Utf16LEBom", TEncoding::Utf16LE, true,
                                    "\xFF\xFE" + Utf16Bytes(cText + "\n")},
                      TEncodingCase{"Utf16LE", TEncoding::Utf16LE, false, Utf16Bytes(cText + "\n")},
                      // One "?" for every character beyond 7 bits, the pair of the emoji included.
                      TEncodingCase{"Ascii", TEncoding::Ascii, true, QByteArray("Gr??e ? ?\n")}),
    [](const auto& _info) { return std::string(_info.param.Name); });

TEST(StreamWriter, AppendAndTruncate) {
  const QString dir = TestEnv::MakeTempDir();
  const QString full = dir + QStringLiteral("/full.txt");
  const QString empty = dir + QStringLiteral("/empty.txt");
  TestEnv::WriteFile(full, "old\n");
  TestEnv::WriteFile(empty, "");

  // Appending to a non-empty file never adds a byte-order mark, to an empty one when asked.
  TextFileWriter::TTextFileWriter(full, true, TEncoding::Utf8, true).WriteLine("new");
  // The temporary had no Close, yet its line is in the file: an appending writer writes into the
  // file itself.
  EXPECT_EQ(TestEnv::ReadFile(full), "old\nnew\n");
  TextFileWriter::TTextFileWriter(empty, true, TEncoding::Utf8, true).WriteLine("x");
  EXPECT_EQ(TestEnv::ReadFile(empty), "\xEF\xBB\xBFx\n");
  // Append to a missing file creates it.
  const QString created = dir + QStringLiteral("/created.txt");
  // Write adds no line break, and with no mark the file holds just "y".
  TextFileWriter::TTextFileWriter(created, true, TEncoding::Ascii, false).Write("y");
  EXPECT_EQ(TestEnv::ReadFile(created), "y");
  // Without append an existing file starts over.
  TextFileWriter::TTextFileWriter writer(full, false, TEncoding::Utf8, false);
  writer.WriteLine("only");
  writer.Close();
  EXPECT_EQ(TestEnv::ReadFile(full), "only\n");
}

TEST(StreamWriter, NewContentReplacesTheFileOnlyWhenClosed) {
  const QString dir = TestEnv::MakeTempDir();
  const QString path = dir + QStringLiteral("/list.txt");
  TestEnv::WriteFile(path, "old\n");
  {
    TextFileWriter::TTextFileWriter dropped(path, false, TEncoding::Utf8, false);
    dropped.WriteLine("never saved");
    dropped.Flush();
    // Two replacing writers hold the same path at once, and neither Flush changes the file.
    TextFileWriter::TTextFileWriter writer(path, false, TEncoding::Utf8, false);
    writer.WriteLine("new");
    writer.Flush();
    EXPECT_EQ(TestEnv::ReadFile(path), "old\n");
    writer.Close();
    EXPECT_EQ(TestEnv::ReadFile(path), "new\n");
  } // the first writer goes without Close: its content is dropped
  EXPECT_EQ(TestEnv::ReadFile(path), "new\n");
  // Hidden is listed so that any leftover temporary dot-file would show up and fail.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"list.txt"});
}

TEST(StreamWriter, OpenFailures) {
  const QString dir = TestEnv::MakeTempDir();
  const QString inMissingFolder = dir + QStringLiteral("/nope/list.txt");
  try {
    TextFileWriter::TTextFileWriter writer(inMissingFolder, false, TEncoding::Utf8, false);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_TRUE(e.Message().contains(inMissingFolder)) << e.what();
  }

  // Nothing but a regular file is written: a link is not followed, nor replaced, and a FIFO
  // neither blocks the writer nor takes the text, whether the file is replaced or appended to.
  const QString target = dir + QStringLiteral("/target.txt");
  TestEnv::WriteFile(target, "target");
  const QString link = dir + QStringLiteral("/link.txt");
  ASSERT_TRUE(QFile::link(target, link));
  const QString fifo = dir + QStringLiteral("/fifo.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir + QStringLiteral("/folder.txt");
  ASSERT_TRUE(QDir().mkdir(folder));
  // Each of the three, in both modes, must throw EStreamError. Only the link and the FIFO are
  // checked for the S_FILE_NOT_REGULAR text.
  for (const QString& name : {link, fifo, folder}) {
    for (const bool append : {false, true}) {
      try {
        TextFileWriter::TTextFileWriter writer(name, append, TEncoding::Utf8, false);
        ADD_FAILURE() << name.toStdString() << " opened";
      } catch (const EStreamError& e) {
        EXPECT_TRUE(e.Message().contains(name)) << e.what();
        if (name != folder) {
          EXPECT_TRUE(e.Message().contains(LoadString(S_FILE_NOT_REGULAR))) << e.what();
        }
      }
    }
  }
  EXPECT_EQ(TestEnv::ReadFile(target), "target");
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  // System is included so the FIFO and any stray link are listed. Exactly the four entries made
  // here must remain.
  EXPECT_EQ(
      QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
      (QStringList{"fifo.txt", "folder.txt", "link.txt", "target.txt"}));

  // An appending writer holds the file: a second one is refused.
  const QString path = dir + QStringLiteral("/list.txt");
  TextFileWriter::TTextFileWriter first(path, true, TEncoding::Utf8, false);
  first.Write("kept");
  first.Flush();
  // While the first appending writer is open, a second one on the same path throws EFOpenError.
  // The flushed "kept" is untouched.
  EXPECT_THROW(TextFileWriter::TTextFileWriter(path, true, TEncoding::Utf8, false), EFOpenError);
  EXPECT_EQ(TestEnv::ReadFile(path), "kept");
}

TEST(StreamWriter, WriteFailureIsReportedByCloseNotTheDestructorAndKeepsTheOldFile) {
  const QString dir = TestEnv::MakeTempDir();
  const QString path = dir + QStringLiteral("/list.txt");
  TestEnv::WriteFile(path, "old\n");
  {
    // Fails a write to list.txt with ENOSPC while the fault object lives.
    auto fault = FileOps::InjectFailure({FileOps::TOp::Write, "list.txt", 1, ENOSPC, 0});
    TextFileWriter::TTextFileWriter writer(path, false, TEncoding::Utf8, false);
    writer.WriteLine("line");
    // Close reports the failure, leaves the writer closed, and any later Write throws too.
    EXPECT_THROW(writer.Close(), EWriteError);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_THROW(writer.Write("late"), EWriteError);
  }
  {
    auto fault = FileOps::InjectFailure({FileOps::TOp::Write, "list.txt", 1, ENOSPC, 0});
    TextFileWriter::TTextFileWriter writer(path, false, TEncoding::Utf8, false);
    writer.WriteLine("line"); // the destructor must swallow the failure
  }
  // Neither failed writer replaced the old file or left a file beside it.
  EXPECT_EQ(TestEnv::ReadFile(path), "old\n");
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"list.txt"});
}

// ---- KestFileWriter::TTextFileWriter ----

TEST(HandleWriter, ByteOrderMarkAndEncoding) {
  const QString dir = TestEnv::MakeTempDir();
  const QString path = dir + QStringLiteral("/export.reg");
  TestEnv::WriteFile(path, "previous content");

  KestFileWriter::TTextFileWriter writer;
  // Replaces "previous content"; line ends are CRLF.
  writer.SetOutputFile(path); // truncates and starts with FF FE
  writer.WriteLine(cText);
  writer.CloseOutputFile();
  EXPECT_EQ(TestEnv::ReadFile(path), "\xFF\xFE" + Utf16Bytes(cText + "\r\n"));
  // Closing clears the file name.
  EXPECT_TRUE(writer.FileName().isEmpty());

  // Appending to a non-empty file adds no mark.
  writer.SetAppendToExistingFile(true);
  writer.SetOutputFile(path);
  writer.Write("+");
  writer.CloseOutputFile();
  EXPECT_EQ(TestEnv::ReadFile(path), "\xFF\xFE" + Utf16Bytes(cText + "\r\n+"));

  // The text is written in the writer's encoding, with that encoding's mark.
  const QString utf8 = dir + QStringLiteral("/utf8.txt");
  KestFileWriter::TTextFileWriter utf8Writer;
  // The encoding is set before the file is opened, and the mark follows it: EF BB BF for UTF-8.
  utf8Writer.SetEncoding(TEncoding::Utf8);
  utf8Writer.SetOutputFile(utf8);
  utf8Writer.WriteLine(cText);
  utf8Writer.CloseOutputFile();
  EXPECT_EQ(TestEnv::ReadFile(utf8), "\xEF\xBB\xBF" + cText.toUtf8() + "\r\n");
}

TEST(HandleWriter, CacheIsWrittenBeyondCacheSize) {
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/export.reg");
  TestEnv::WriteFile(path, "ab");
  KestFileWriter::TTextFileWriter writer;
  writer.SetAppendToExistingFile(true);
  writer.SetOutputFile(path);
  // 51,200 UTF-16 units make 102,400 bytes, exactly 100 KiB, so the cache holds them and the file
  // stays at 2 bytes.
  writer.Write(QString(51200, QLatin1Char('x'))); // 102,400 bytes: not more than 100 KiB
  EXPECT_EQ(QFileInfo(path).size(), 2);
  writer.Write(QStringLiteral("y"));
  // One more unit passes the limit and the whole cache is written: 2 + 102,402 = 102,404 bytes.
  EXPECT_EQ(QFileInfo(path).size(), 2 + 2 * 51201);
  writer.CloseOutputFile();
  EXPECT_EQ(QFileInfo(path).size(), 2 + 2 * 51201);
}

TEST(HandleWriter, Failures) {
  const QString dir = TestEnv::MakeTempDir();
  const QString missing = dir + QStringLiteral("/nope/export.reg");
  KestFileWriter::TTextFileWriter writer;
  try {
    writer.SetOutputFile(missing);
    FAIL() << "no exception";
  } catch (const ETextFileWriter& e) {
    // The message names the path in quotes, and the writer stays closed.
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Failed to create/open file '") + missing +
                                       QStringLiteral("'. ")))
        << e.what();
  }
  EXPECT_FALSE(writer.IsOpen());

  // A failed final write keeps the file open and the text cached; the next close writes it once.
  const QString path = dir + QStringLiteral("/export.reg");
  writer.SetOutputFile(path);
  writer.WriteLine("line");
  {
    // The injected ENOSPC makes the final write in CloseOutputFile throw.
    auto fault = FileOps::InjectFailure({FileOps::TOp::Write, "", 1, ENOSPC, 1});
    try {
      writer.CloseOutputFile();
      FAIL() << "no exception";
    } catch (const ETextFileWriter& e) {
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Write to file '") + path)) << e.what();
    }
  }
  EXPECT_TRUE(writer.IsOpen());
  EXPECT_EQ(writer.FileName(), path);
  // The second close writes the cached line once; the file holds one mark and "line\r\n".
  writer.CloseOutputFile();
  EXPECT_EQ(TestEnv::ReadFile(path), "\xFF\xFE" + Utf16Bytes("line\r\n"));

  // The destructor gives up quietly when the file cannot take the text.
  {
    auto fault = FileOps::InjectFailure({FileOps::TOp::Write, "gone.reg", 1, EIO, 0});
    KestFileWriter::TTextFileWriter doomed;
    doomed.SetOutputFile(dir + QStringLiteral("/gone.reg"));
    doomed.WriteLine("lost");
  }
  // The file was created at SetOutputFile. The EIO in the destructor's write is swallowed and
  // leaves it empty.
  EXPECT_EQ(TestEnv::ReadFile(dir + QStringLiteral("/gone.reg")), "");
}

} // namespace
