/*
 * Tests the zip compressor end to end. Each test builds a TCompressor through NewCompressor and
 * attaches a TFakeFeeder, which answers the engine's callback events by handing over files and
 * feeding their data in kChunk pieces. The test then runs Compress and checks the result with
 * separate readers (Info-ZIP's unzip and zip, Python's zipfile, libzip) and with the library's own
 * TZipFileDirectory. The feeder must be made after the compressor and before Compress, because its
 * constructor installs the callback. FileOps fault scopes make renames, copies and fsyncs fail, to
 * check that a failed update leaves the old archive byte-identical and no temporaries beside it.
 */
#include "engine/zip/Compressor.h"
#include "engine/zip/ZipArchiveFile.h"
#include "engine/zip/ZipEntryFields.h"
#include "engine/zip/ZipLibrary.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes per read of the feeder's reader. Tests size content in multiples of it so the count of
// data events is predictable: 3 * kChunk + 17 bytes gives four events, the last holding 17 bytes.
constexpr int kChunk = 65536;

// A file the fake callback hands to the engine.
struct TFakeFile {
  // An empty password leaves the entry unencrypted, as the third file in the password test shows.
  TFakeFile(QString _path, QString _entry, QString _password = {})
      : Path(std::move(_path)), Entry(std::move(_entry)), Password(std::move(_password)) {}

  // Path is the file on disk the reader opens; Entry is the name handed to the engine. The two may
  // differ, as when a source named b2.txt replaces the entry b.txt.
  QString Path;
  QString Entry;
  QString Password;
  int64_t Modified = 0; // file time; 0: 2024-05-06 07:08:09 UTC
  // Feed counts chunks from 1, so the default 0 never matches and disables both FailAtChunk and
  // AbortAtChunk.
  int FailAtChunk = 0;  // this data event gives nothing: the file cannot be read
  int AbortAtChunk = 0; // this data event aborts the engine
};

// Code holds the warning code for zeWarning and the skip reason for other events. The version test
// fills it with bytes processed instead.
struct TRecordedEvent {
  int Event;
  QString FileName;
  int Code;
};

// Plays the copy task's part: hands files one after another, feeds their data through a
// TCompressorSourceFileReader, and records every event.
class TFakeFeeder {
public:
  // The callback captures this, so the feeder must stay alive and in place until Compress returns.
  explicit TFakeFeeder(TCompressor& _compressor) : FCompressor(_compressor) {
    _compressor.SetCallbackProc([this](int _event, TZipEvent& _record) { On(_event, _record); });
  }

  std::vector<TFakeFile> Files;
  std::vector<TRecordedEvent> Events;
  QString Comment;

  // Counts recorded events of one kind. The data-event count is what proves how the feeder split
  // each file.
  int Count(int _event) const {
    return static_cast<int>(
        std::count_if(Events.begin(), Events.end(),
                      [&](const TRecordedEvent& _e) { return _e.Event == _event; }));
  }

  // Dereferences the first match, so at least one event of the kind must have been recorded; tests
  // assert the count before calling it.
  const TRecordedEvent& First(int _event) const {
    return *std::find_if(Events.begin(), Events.end(),
                         [&](const TRecordedEvent& _e) { return _e.Event == _event; });
  }

private:
  // Records each event before acting on it, so the stored FileName is what the engine sent rather
  // than what the feeder writes back.
  void On(int _event, TZipEvent& _record) {
    // Picks the field that matters for this kind of event, so one int serves both warnings and
    // skips.
    const int code = _event == zeWarning ? _record.WarningCode : _record.SkipReason;
    Events.push_back({_event, _record.FileName, code});
    // Only a non-null Comment is written, so the default QString() leaves the record's comment as
    // the engine gave it.
    if (_event == zeZipComment && !Comment.isNull())
      _record.Comment = Comment;
    // Once every file has been handed, the record is left unchanged. The test of a new archive
    // expects this fifth query after four files, which ends the list.
    if (_event == zeQueryFile && FNext < Files.size()) {
      const TFakeFile& file = Files[FNext];
      _record.FileName = file.Entry;
      // The index into Files rides along in UserValue so that Feed can find the same file again on
      // each later data event.
      _record.UserValue = static_cast<int64_t>(FNext);
      _record.Password = file.Password;
      _record.Attributes = 0x20;
      // A zero Modified falls back to the fixed default time described on the field.
      _record.LastModified =
          file.Modified != 0 ? file.Modified : FileTimeFromUnixSeconds(1714979289);
      // The size on disk is handed up front; the data itself only comes later through data events.
      _record.Size = QFileInfo(file.Path).size();
      ++FNext;
    }
    if (_event == zeFileData)
      Feed(_record);
  }

  // Serves one data event. It switches the reader when a new file starts, counts the chunk, then
  // either aborts, gives nothing or hands the next chunk. For a file of exactly kChunk bytes, the
  // first event hands kChunk bytes and the second hands an empty final chunk, so such a file takes
  // two events.
  void Feed(TZipEvent& _record) {
    const TFakeFile& file = Files[static_cast<size_t>(_record.UserValue)];
    // FOpen starts at -1, so the first data event always opens a file. Each later change of
    // UserValue reopens the reader and restarts the chunk count.
    if (FOpen != _record.UserValue) {
      FReader.SetFileName(file.Path);
      FOpen = _record.UserValue;
      FChunkNo = 0;
    }
    // The count rises before the checks, so the first event of a file is chunk 1.
    ++FChunkNo;
    // Aborting leaves Buffer unset and returns at once; the engine then stops on its own abort
    // flag.
    if (FChunkNo == file.AbortAtChunk) {
      FCompressor.Abort();
      return;
    }
    // A planned failure or a failed read returns without a buffer, which the engine treats as an
    // unreadable file. Chunks already handed do not stay in the archive.
    if (FChunkNo == file.FailAtChunk || !FReader.Read())
      return;
    _record.Buffer = FReader.Data();
    _record.BufferSize = FReader.DataSize();
    // EndOfData follows the reader's end-of-file state, which is what closes the entry.
    _record.EndOfData = FReader.Eof();
  }

  TCompressor& FCompressor;
  // The reader's chunk size matches kChunk, so chunk arithmetic in the tests and the feeder agree.
  TCompressorSourceFileReader FReader{kChunk};
  size_t FNext = 0;
  int64_t FOpen = -1;
  int FChunkNo = 0;
};

QByteArray Text(int _size, char _seed) {
  QByteArray bytes;
  bytes.reserve(_size);
  for (int i = 0; bytes.size() < _size; ++i)
    bytes.append("line " + QByteArray::number(i) + ' ' + _seed + '\n');
  bytes.truncate(_size);
  return bytes;
}

// Exit stays -1 when the program crashed, so a crash never passes as exit code 0.
struct TRun {
  int Exit = -1;
  QByteArray Out;
};

TRun RunProgram(const QString& _program, const QStringList& _arguments) {
  QProcess process;
  // Merging stderr into the output lets failure messages show the tool's diagnostics. It also
  // means error text lands in any output a caller compares.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(_program, _arguments);
  // Waits at most TestEnv::ScaledMs(60000) milliseconds before the exit status is read.
  process.waitForFinished(TestEnv::ScaledMs(60000));
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAll()};
}

// Debian's interpreter: quicker to start than a wrapper found earlier in the path.
QString Python() {
  // Uses the fixed path when it exists and otherwise leaves the lookup to the search path.
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

// Python's zipfile as a second reader: one line per entry "name|method|flags|date|crc".
QStringList PythonList(const QString& _archive) {
  // Fields are separated by '|': 0 is the name, 1 the compression method, 2 the flag bits, 3 the
  // DOS date and time joined by '-' without zero padding, and 4 the CRC. Tests pick them with
  // QString::section.
  const TRun run = RunProgram(
      Python(), {QStringLiteral("-c"),
                 QStringLiteral("import sys,zipfile\n"
                                "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                "  print('%s|%d|%d|%s|%d' % (i.filename, i.compress_type, "
                                "i.flag_bits, '-'.join(map(str, i.date_time)), i.CRC))"),
                 _archive});
  // A non-fatal check, so callers still get whatever lines were printed and their own checks
  // report too.
  EXPECT_EQ(run.Exit, 0) << run.Out.constData();
  return QString::fromUtf8(run.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ExpectUnzipTestPasses(const QString& _archive, const QStringList& _extra = {}) {
  // unzip -t checks every entry's CRC. Options in _extra, such as -P pw for encrypted entries,
  // must come before the archive name.
  const TRun run = RunProgram(QStringLiteral("unzip"),
                              QStringList{QStringLiteral("-t")} + _extra + QStringList{_archive});
  EXPECT_EQ(run.Exit, 0) << run.Out.constData();
}

QByteArray UnzipFile(const QString& _archive, const QString& _entry,
                     const QString& _password = {}) {
  QStringList arguments{QStringLiteral("-p")};
  // -P is only passed for a non-empty password, so an unencrypted entry is read without one.
  if (!_password.isEmpty())
    arguments << QStringLiteral("-P") << _password;
  // Returns the merged output, so a failed extraction shows up as a mismatch holding unzip's error
  // text rather than as an empty result.
  return RunProgram(QStringLiteral("unzip"), arguments << _archive << _entry).Out;
}

QStringList FolderEntries(const QString& _folder) {
  // Includes hidden names so that dot-prefixed temporaries beside the archive are seen. Tests
  // compare with just "a.zip" to prove none was left behind.
  return QDir(_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class CompressorTest : public ::testing::Test {
protected:
  // Each test gets fresh source and destination folders, and the archive is always a.zip in the
  // destination.
  void SetUp() override {
    FSource = TestEnv::MakeTempDir(QStringLiteral("src"));
    FDest = TestEnv::MakeTempDir(QStringLiteral("dest"));
    FArchive = FDest + QStringLiteral("/a.zip");
  }

  // Writes the content under the source folder and returns its full path, ready for a TFakeFile.
  QString Source(const QString& _name, const QByteArray& _content) {
    QString path = FSource + QLatin1Char('/') + _name;
    TestEnv::WriteFile(path, _content);
    return path;
  }

  // A compressor set up as the zip processors set theirs up: events narrowed, the new archive
  // built beside the old one.
  std::unique_ptr<TCompressor> NewCompressor() {
    auto compressor = std::make_unique<TCompressor>();
    compressor->SetFileName(FArchive);
    // With the temporary folder set to the destination, the new archive is built beside the old
    // one, and FolderEntries can check that it is gone afterwards.
    compressor->SetTempFolder(FDest);
    // kZipProcessorEvents decides which callback events fire, so the event counts the tests expect
    // depend on this filter.
    compressor->Handle()->SetEventsToTrigger(kZipProcessorEvents);
    return compressor;
  }

  // Writes the archive from (entry, content) pairs.
  void MakeArchive(const std::vector<std::pair<QString, QByteArray>>& _files) {
    // Builds the starting archive through the same engine and feeder as the tests, with default
    // settings.
    auto compressor = NewCompressor();
    TFakeFeeder feeder(*compressor);
    for (const auto& [entry, content] : _files)
      feeder.Files.emplace_back(
          Source(QStringLiteral("seed-") + QString(entry).replace('/', '_'), content), entry);
    // A fatal check inside a void helper only leaves the helper, so a failed seed still lets the
    // caller run on.
    ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();
  }

  std::vector<TZipFileDirectoryEntry> List() {
    // Reads the archive with the library's own directory reader, as opposed to the external tools.
    TZipFileDirectory directory;
    directory.SetZipFileName(FArchive);
    EXPECT_TRUE(directory.ReadDirectory(nullptr)) << directory.ErrorMessage().toStdString();
    std::vector<TZipFileDirectoryEntry> entries;
    // Looks entries up in the order unzip lists them, so the vector follows archive order. Names
    // the reader cannot find are dropped, and the callers' size checks catch that.
    for (const QString& name : ZipNames()) {
      const TZipFileDirectoryEntry* entry = nullptr;
      EXPECT_TRUE(directory.FindFile(name, entry)) << name.toStdString();
      if (entry != nullptr)
        entries.push_back(*entry);
    }
    return entries;
  }

  // The names as Info-ZIP lists them, in archive order.
  QStringList ZipNames() {
    // unzip -Z1 prints one bare name per line in central-directory order.
    const TRun run = RunProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), FArchive});
    EXPECT_EQ(run.Exit, 0) << run.Out.constData();
    return QString::fromUtf8(run.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QString FSource;
  QString FDest;
  QString FArchive;
};

TEST_F(CompressorTest, NewArchiveHoldsTheHandedFilesWithTheirEvents) {
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  feeder.Comment = QStringLiteral("nightly");
  // 3 * kChunk + 17 bytes makes the big file take four data events, the last one partial.
  const QByteArray big = Text(3 * kChunk + 17, 'b');
  // The four files cover a small file, a multi-chunk file in a subfolder, an empty file and one
  // ending exactly on a chunk border.
  feeder.Files = {{Source("one.txt", Text(1000, 'o')), "one.txt"},
                  {Source("big.txt", big), "sub/big.txt"},
                  {Source("empty.txt", {}), "empty.txt"},
                  {Source("exact.txt", Text(kChunk, 'x')), "exact.txt"}};

  ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();
  EXPECT_EQ(compressor->ErrorCode(), 0);
  EXPECT_TRUE(compressor->ErrorMessage().isEmpty());

  EXPECT_EQ(feeder.Count(zeZipComment), 1);
  EXPECT_EQ(feeder.Count(zeQueryFile), 5); // four files, then none
  // A data event per chunk, plus the empty end of the files that end on a chunk border.
  EXPECT_EQ(feeder.Count(zeFileData), 1 + 4 + 1 + 2);
  EXPECT_EQ(feeder.Count(zeWarning), 0);

  ExpectUnzipTestPasses(FArchive);
  EXPECT_EQ(UnzipFile(FArchive, "sub/big.txt"), big);
  EXPECT_EQ(ZipNames(), (QStringList{"one.txt", "sub/big.txt", "empty.txt", "exact.txt"}));
  // Python reads the archive comment back, to check that the comment set in the zeZipComment
  // callback was stored.
  const TRun comment = RunProgram(Python(), {"-c",
                                             "import sys,zipfile; "
                                             "print(zipfile.ZipFile(sys.argv[1]).comment.decode())",
                                             FArchive});
  EXPECT_EQ(comment.Out.trimmed(), "nightly");

  const auto entries = List();
  ASSERT_EQ(entries.size(), 4u);
  // Index 1 is sub/big.txt because List follows archive order, which the ZipNames check confirmed.
  EXPECT_EQ(entries[1].Size, big.size());
  // The compression ratio check relies on Text's repetitive lines compressing well.
  EXPECT_EQ(entries[1].CompressionMethod, 8u);
  EXPECT_GT(entries[1].CompressionRatio, 50);
  EXPECT_LT(entries[1].CompressedSize, big.size());
  // The CRC from the library's reader must equal field 4 of Python's listing, so both readers
  // agree on the stored checksum.
  EXPECT_EQ(static_cast<uint32_t>(entries[1].CRC),
            PythonList(FArchive)[1].section('|', 4, 4).toUInt());
  EXPECT_FALSE(entries[1].Encrypted);
  EXPECT_EQ(entries[1].Attributes, 0x20u); // the archive bit handed over
  // Unix tools see a Unix mode beside the DOS bits.
  const TRun info = RunProgram(QStringLiteral("unzip"), {QStringLiteral("-Z"), FArchive});
  EXPECT_TRUE(info.Out.contains("-rw-r--r--") && info.Out.contains(" unx "))
      << info.Out.constData();
  // Only the archive remains in the destination folder, so the temporary built beside it was
  // renamed into place.
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

TEST_F(CompressorTest, UpdateReplacesOneEntryAddsOneAndKeepsTheRest) {
  MakeArchive({{"a.txt", "old a"}, {"b.txt", "old b"}, {"c/c.txt", "old c"}});
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  feeder.Files = {{Source("b.txt", "new b"), "b.txt"}, {Source("d.txt", "new d"), "d.txt"}};

  ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();
  ExpectUnzipTestPasses(FArchive);
  // Sorted because an update may move replaced entries; another test shows that b.txt then follows
  // the kept entries.
  QStringList names = ZipNames();
  names.sort();
  EXPECT_EQ(names, (QStringList{"a.txt", "b.txt", "c/c.txt", "d.txt"}));
  EXPECT_EQ(UnzipFile(FArchive, "a.txt"), "old a");
  EXPECT_EQ(UnzipFile(FArchive, "b.txt"), "new b");
  EXPECT_EQ(UnzipFile(FArchive, "c/c.txt"), "old c");
  EXPECT_EQ(UnzipFile(FArchive, "d.txt"), "new d");
  const TRun listing = RunProgram("unzip", {"-l", FArchive});
  // The "4 files" total in unzip's summary proves the replaced b.txt was not kept as a duplicate.
  EXPECT_TRUE(listing.Out.contains("4 files")) << listing.Out.constData();
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

struct TMethodCase {
  TCompressionLevel Level;
  TCompressionMethod Method;
  // StoredMethod is field 1 of Python's listing; Result is the ErrorCode the compressor must
  // report.
  int StoredMethod; // in the archive
  int Result;
};

class CompressorMethods : public CompressorTest,
                          public ::testing::WithParamInterface<TMethodCase> {};

TEST_P(CompressorMethods, LevelAndMethodGiveTheStoredMethod) {
  const TMethodCase& param = GetParam();
  auto compressor = NewCompressor();
  compressor->SetCompressionLevel(param.Level);
  compressor->SetCompressionMethod(param.Method);
  TFakeFeeder feeder(*compressor);
  // 200000 bytes span four chunks, so compression runs over several data events.
  const QByteArray content = Text(200000, 'm');
  feeder.Files = {{Source("m.txt", content), "m.txt"}};

  ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();
  EXPECT_EQ(compressor->ErrorCode(), param.Result);
  const QStringList list = PythonList(FArchive);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].section('|', 1, 1).toInt(), param.StoredMethod);
  EXPECT_EQ(UnzipFile(FArchive, "m.txt"), content);
  // Only the Deflate64 row expects warnings. Its single warning is turned into text to check what
  // the caller would be shown.
  if (param.Result == zrWarnings) {
    ASSERT_EQ(feeder.Count(zeWarning), 1);
    const TRecordedEvent& warning = feeder.First(zeWarning);
    EXPECT_EQ(warning.FileName, "m.txt");
    QString text;
    // ZipResultText is called without an engine and with the warning kind, as the result-text test
    // also does.
    ZipResultText(nullptr, zkWarning, warning.Code, text);
    EXPECT_EQ(text, "Deflate64 compression is not available; the file was compressed with Deflate");
  }
}

// Level cclNone stores the data whatever method is asked for, including BZip2. Store gives method
// 0 at any level. Deflate64 is written as Deflate with a warning.
INSTANTIATE_TEST_SUITE_P(Table, CompressorMethods,
                         ::testing::Values(TMethodCase{cclNone, ccmDeflate, 0, 0},
                                           TMethodCase{cclLow, ccmDeflate, 8, 0},
                                           TMethodCase{cclHigh, ccmDeflate, 8, 0},
                                           TMethodCase{cclMedium, ccmStore, 0, 0},
                                           TMethodCase{cclMedium, ccmBZip2, 12, 0},
                                           TMethodCase{cclNone, ccmBZip2, 0, 0},
                                           TMethodCase{cclMedium, ccmDeflate64, 8, zrWarnings}));

// Reads an encrypted entry back with libzip.
QByteArray ReadEncrypted(const QString& _archive, const char* _name, const char* _password) {
  // Returns a marker string instead of content on any failure, so comparing with the plaintext
  // fails whether the archive, the entry or the data cannot be read.
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(_archive).constData(), ZIP_RDONLY, &error);
  if (archive == nullptr)
    return "cannot open";
  QByteArray content;
  // libzip decrypts with the given password for this one entry.
  zip_file_t* file = zip_fopen_encrypted(archive, _name, 0, _password);
  if (file == nullptr) {
    content = "cannot read";
  } else {
    char buffer[4096];
    zip_int64_t got = 0;
    // Reads 4096 bytes at a time until zip_fread returns 0 at the end or a negative value on
    // error.
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
      content.append(buffer, static_cast<qsizetype>(got));
    if (got < 0)
      content = "bad data";
    zip_fclose(file);
  }
  // The archive was opened read-only, so discarding it just closes it.
  zip_discard(archive);
  return content;
}

TEST_F(CompressorTest, PerFilePasswordsForBothEncryptionMethods) {
  // A 101-character password tests that long passwords are used whole by both encryption methods.
  const QString longPassword = QString(100, QLatin1Char('p')) + QStringLiteral("!");
  for (const TEncryptionMethod method : {cemWinZipAES, cemCompatible}) {
    // Removing the archive makes each method build a fresh archive instead of updating the
    // previous run's.
    QFile::remove(FArchive);
    auto compressor = NewCompressor();
    compressor->SetEncryptionMethod(method);
    TFakeFeeder feeder(*compressor);
    feeder.Files = {{Source("1.txt", "first secret"), "1.txt", "one"},
                    {Source("2.txt", "second secret"), "2.txt", longPassword},
                    {Source("3.txt", "open"), "3.txt"}};
    ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();

    const auto entries = List();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].Encrypted);
    EXPECT_TRUE(entries[1].Encrypted);
    EXPECT_FALSE(entries[2].Encrypted);
    EXPECT_EQ(ReadEncrypted(FArchive, "1.txt", "one"), "first secret");
    EXPECT_EQ(ReadEncrypted(FArchive, "2.txt", longPassword.toUtf8().constData()), "second secret");
    // A wrong password must not give back the plaintext, whatever form ReadEncrypted's failure
    // takes.
    EXPECT_NE(ReadEncrypted(FArchive, "2.txt", "one"), "second secret");
    if (method == cemCompatible) {
      // Info-ZIP reads traditional encryption; a long password is used whole, never cut.
      EXPECT_EQ(UnzipFile(FArchive, "1.txt", "one"), "first secret");
      EXPECT_EQ(UnzipFile(FArchive, "2.txt", longPassword), "second secret");
      // Cutting the password to 79 characters must fail to decrypt, which proves every character
      // takes part.
      EXPECT_NE(UnzipFile(FArchive, "2.txt", longPassword.left(79)), "second secret");
      EXPECT_EQ(UnzipFile(FArchive, "3.txt"), "open");
    }
  }
}

TEST_F(CompressorTest, AbortInsideAFileLeavesTheOldArchiveByteIdentical) {
  MakeArchive({{"keep.txt", "kept"}, {"big.txt", "old big"}});
  const QByteArray before = TestEnv::ReadFile(FArchive);
  auto compressor = NewCompressor();
  // The password is set so the test can check that it does not leak into the error message.
  compressor->SetEncryptionPassword(QStringLiteral("hunter2"));
  TFakeFeeder feeder(*compressor);
  // 5 * kChunk bytes give enough data events that the abort comes in the middle of the file.
  TFakeFile big{Source("big.txt", Text(5 * kChunk, 'x')), "big.txt"};
  // Aborts on the third data event of big.txt, after two chunks were handed and after new.txt was
  // fully compressed.
  big.AbortAtChunk = 3;
  feeder.Files = {{Source("new.txt", "new"), "new.txt"}, big};

  EXPECT_FALSE(compressor->Compress());
  EXPECT_EQ(compressor->ErrorCode(), zrAborted);
  EXPECT_EQ(compressor->ErrorMessage(),
            "The abort property was set to True, and the current operation was successfully "
            "aborted");
  EXPECT_FALSE(compressor->ErrorMessage().contains("hunter2"));
  // Both the finished new.txt and the half-written big.txt are thrown away, and the archive on
  // disk is unchanged.
  EXPECT_EQ(TestEnv::ReadFile(FArchive), before);
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

TEST_F(CompressorTest, UnreadableFileIsSkippedTheRestStoredAndTheOldEntryKept) {
  // The old archive also holds an encrypted entry, which the clean-up pass must copy intact.
  {
    auto compressor = NewCompressor();
    compressor->SetEncryptionMethod(cemCompatible);
    TFakeFeeder feeder(*compressor);
    feeder.Files = {{Source("a.txt", "old a"), "a.txt"},
                    {Source("b.txt", Text(3 * kChunk, 'o')), "b.txt"},
                    {Source("s.txt", "secret"), "s.txt", "pw"}};
    ASSERT_TRUE(compressor->Compress());
  }
  // Keeps the old b.txt content to show later that the failed replacement left it in place.
  const QByteArray oldB = UnzipFile(FArchive, "b.txt");
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  TFakeFile b{Source("b2.txt", Text(3 * kChunk, 'n')), "b.txt"};
  // Failing at the second chunk means one chunk of the new b.txt was already taken. The partial
  // entry must be dropped and the old one kept.
  b.FailAtChunk = 2;
  TFakeFile d{Source("d.txt", "never"), "d.txt"};
  // d.txt fails on its first chunk and is not in the old archive, so it must not appear at all.
  d.FailAtChunk = 1;
  // The a.txt replacement comes after both failures, which shows that processing goes on past
  // skipped files.
  feeder.Files = {b, {Source("c.txt", "new c"), "c.txt"}, d, {Source("a2.txt", "new a"), "a.txt"}};

  EXPECT_FALSE(compressor->Compress());
  EXPECT_EQ(compressor->ErrorCode(), zrSkippedFiles);
  EXPECT_EQ(compressor->ErrorMessage(), "Some of the files to process were skipped (not "
                                        "processed) during the operation because of errors");
  // -P is needed because the kept s.txt is encrypted.
  ExpectUnzipTestPasses(FArchive, {"-P", "pw"});
  QStringList names = ZipNames();
  names.sort();
  EXPECT_EQ(names, (QStringList{"a.txt", "b.txt", "c.txt", "s.txt"}));
  EXPECT_EQ(UnzipFile(FArchive, "a.txt"), "new a");
  EXPECT_EQ(UnzipFile(FArchive, "b.txt"), oldB);
  EXPECT_EQ(UnzipFile(FArchive, "c.txt"), "new c");
  EXPECT_EQ(UnzipFile(FArchive, "s.txt", "pw"), "secret");
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

// When nothing could be stored and no archive existed, no archive is created at all.
TEST_F(CompressorTest, OnlyFileUnreadableLeavesNoArchive) {
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  TFakeFile only{Source("x.txt", "x"), "x.txt"};
  only.FailAtChunk = 1;
  feeder.Files = {only};
  EXPECT_FALSE(compressor->Compress());
  EXPECT_EQ(compressor->ErrorCode(), zrSkippedFiles);
  // The destination is empty: neither an archive nor a temporary was left.
  EXPECT_TRUE(FolderEntries(FDest).isEmpty());
}

class ScopedTimeZone {
public:
  // Sets TZ and calls tzset so the C library's local-time conversions use the zone for the test's
  // lifetime.
  explicit ScopedTimeZone(const char* _zone) {
    if (const char* old = std::getenv("TZ"))
      FOld = old;
    setenv("TZ", _zone, 1);
    tzset();
  }
  // Restores the former TZ, or removes it when there was none, then calls tzset again so later
  // tests see the usual zone.
  ~ScopedTimeZone() {
    if (FOld.isEmpty())
      unsetenv("TZ");
    else
      setenv("TZ", FOld.constData(), 1);
    tzset();
  }

private:
  QByteArray FOld;
};

// Converts a UTC ISO string to the engine's file time. _extraTicks is added raw to the result,
// which gives times that are not a whole second.
int64_t FileTime(const char* _isoUtc, int _extraTicks = 0) {
  const QDateTime time = QDateTime::fromString(QString::fromLatin1(_isoUtc), Qt::ISODate);
  return FileTimeFromUnixSeconds(time.toSecsSinceEpoch()) + _extraTicks;
}

TEST_F(CompressorTest, TimesAreListedExactly) {
  // A zone with daylight-saving changes makes the DOS local-time fields differ from UTC and gives
  // two instants with the same wall time.
  const ScopedTimeZone zone("Europe/Berlin");
  const std::vector<std::pair<QString, int64_t>> times = {
      {"odd-second.txt", FileTime("2023-07-01T10:20:31Z")},
      {"sub-second.txt", FileTime("2023-07-01T10:20:30Z", 1234567)},
      {"pre-1980.txt", FileTime("1975-06-01T12:00:01Z", 5)},
      {"dst-start.txt", FileTime("2021-03-28T01:30:00Z")},      // 03:30 CEST, just after the change
      {"dst-end-first.txt", FileTime("2021-10-31T00:30:00Z")},  // 02:30 CEST
      {"dst-end-second.txt", FileTime("2021-10-31T01:30:00Z")}, // 02:30 CET, the same wall time
      {"after-2038.txt", FileTime("2040-01-01T00:00:01Z")},
  };
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  // Each file's content is its own name, and its modification time comes from the table.
  for (const auto& [name, time] : times) {
    TFakeFile file{Source(name, name.toUtf8()), name};
    file.Modified = time;
    feeder.Files.push_back(file);
  }
  ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();

  const auto entries = List();
  ASSERT_EQ(entries.size(), times.size());
  // LastModified must come back exactly as handed, including sub-second ticks and times the DOS
  // fields cannot hold.
  for (size_t i = 0; i < times.size(); ++i)
    EXPECT_EQ(entries[i].LastModified, times[i].second) << times[i].first.toStdString();
  // Other tools see the DOS time: local, rounded up to even seconds, never before 1980.
  const QStringList list = PythonList(FArchive);
  // The first entry's odd second shows both the local-time shift and the rounding up to an even
  // second.
  EXPECT_EQ(list[0].section('|', 3, 3), "2023-7-1-12-20-32");
  // The pre-1980 time is clamped to the earliest DOS date, as the comment above says.
  EXPECT_EQ(list[2].section('|', 3, 3), "1980-1-1-0-0-0");
  ExpectUnzipTestPasses(FArchive);
}

TEST_F(CompressorTest, NamesOutsideCodePage437FallBackToUtf8WithAWarning) {
  auto compressor = NewCompressor();
  // With Unicode off, names are written in code page 437 where they fit, and the engine falls back
  // to UTF-8 only for names that don't.
  compressor->SetUnicode(false);
  TFakeFeeder feeder(*compressor);
  // The first name fits code page 437, the second does not, and the third is plain ASCII, so only
  // the second should warn.
  feeder.Files = {{Source("1", "1"), QStringLiteral("café.txt")},
                  {Source("2", "2"), QStringLiteral("日本.txt")},
                  {Source("3", "3"), QStringLiteral("plain.txt")}};
  ASSERT_TRUE(compressor->Compress());
  EXPECT_EQ(compressor->ErrorCode(), zrWarnings);
  ASSERT_EQ(feeder.Count(zeWarning), 1);
  EXPECT_EQ(feeder.First(zeWarning).FileName, QStringLiteral("日本.txt"));
  // The warning names the entry and carries the replaced-encoding code, so a caller can tell which
  // name was stored differently.
  EXPECT_EQ(feeder.First(zeWarning).Code, zwNameEncodingReplaced);

  const QStringList list = PythonList(FArchive);
  ASSERT_EQ(list.size(), 3);
  // Python decodes names without the Unicode flag (0x800) as code page 437.
  EXPECT_EQ(list[0].section('|', 0, 0), QStringLiteral("café.txt"));
  // Field 2 is the flag bits. A name that fits code page 437 is written without the Unicode flag.
  EXPECT_EQ(list[0].section('|', 2, 2).toInt() & 0x800, 0);
  EXPECT_EQ(list[1].section('|', 0, 0), QStringLiteral("日本.txt"));
  EXPECT_NE(list[1].section('|', 2, 2).toInt() & 0x800, 0);
  EXPECT_EQ(list[2].section('|', 2, 2).toInt() & 0x800, 0);

  TZipFileDirectory directory;
  directory.SetZipFileName(FArchive);
  ASSERT_TRUE(directory.ReadDirectory(nullptr));
  const TZipFileDirectoryEntry* entry = nullptr;
  // The library's reader finds both names in their original spelling, whichever encoding each was
  // stored in.
  EXPECT_TRUE(directory.FindFile(QStringLiteral("café.txt"), entry));
  EXPECT_TRUE(directory.FindFile(QStringLiteral("日本.txt"), entry));
  // Names are compared case-sensitively.
  EXPECT_FALSE(directory.FindFile(QStringLiteral("PLAIN.TXT"), entry));
  // A failed lookup also clears entry, which the previous successful lookup had set.
  EXPECT_EQ(entry, nullptr);
}

TEST_F(CompressorTest, DirectoryOfArchivesThatCannotBeListed) {
  // Checks the failing code, the start of the message, and that lookups still fail after a
  // directory that could not be read.
  const auto expectCode = [&](int _code, const QString& _text) {
    TZipFileDirectory directory;
    directory.SetZipFileName(FArchive);
    const TZipFileDirectoryEntry* entry = nullptr;
    EXPECT_FALSE(directory.ReadDirectory(nullptr));
    EXPECT_EQ(directory.ErrorCode(), _code);
    EXPECT_TRUE(directory.ErrorMessage().startsWith(_text))
        << directory.ErrorMessage().toStdString();
    EXPECT_FALSE(directory.FindFile(QStringLiteral("x"), entry));
  };
  // At this point the archive does not exist yet, which gives the same code as a file that is not
  // an archive.
  expectCode(503, QStringLiteral("The zip file could not be opened or found"));
  TestEnv::WriteFile(FArchive, "this is a text file, not an archive\n");
  expectCode(503, QStringLiteral("The zip file could not be opened or found"));
  // An archive without entries: the 22-byte end record alone.
  TestEnv::WriteFile(FArchive, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  expectCode(500, QStringLiteral("The zip file is empty"));

  // Compressing into a file that is no archive fails and leaves it alone.
  TestEnv::WriteFile(FArchive, "text");
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  feeder.Files = {{Source("x", "x"), "x"}};
  EXPECT_FALSE(compressor->Compress());
  EXPECT_EQ(compressor->ErrorCode(), 503);
  EXPECT_EQ(TestEnv::ReadFile(FArchive), "text");
}

TEST_F(CompressorTest, LocalBuildIsCopiedBackAndAFailedCopyBackKeepsTheOldArchive) {
  MakeArchive({{"a.txt", "old a"}});
  const QByteArray before = TestEnv::ReadFile(FArchive);
  const auto update = [&](const QByteArray& _content) {
    auto compressor = NewCompressor();
    // An empty temporary folder makes the engine build in a private local folder and move or copy
    // the result back.
    compressor->SetTempFolder(QString()); // build in a private local folder
    TFakeFeeder feeder(*compressor);
    feeder.Files = {{Source("a2.txt", _content), "a.txt"}};
    const bool ok = compressor->Compress();
    return std::make_pair(ok, compressor->ErrorCode());
  };
  // The local folder is taken for another file system, so the archive is copied back.
  {
    FileOps::TFaultScope scope;
    // The first rule fails the rename out of the private folder with EXDEV, which forces a copy
    // back. The second fails the rename of that copy into place with EIO.
    scope.Fail({FileOps::TOp::Rename, "/zt-zip-", 1, EXDEV, 0});
    scope.Fail({FileOps::TOp::Rename, (FDest + "/.a.zip.").toStdString(), 1, EIO, 0});
    EXPECT_EQ(update("new a"), std::make_pair(false, zrMoveTempError));
  }
  // A failed copy back leaves the old archive unchanged.
  EXPECT_EQ(TestEnv::ReadFile(FArchive), before);
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
  // The private build folder is removed even after the failure.
  EXPECT_TRUE(QDir(TestEnv::Root() + "/tmp").entryList({"zt-zip-*"}, QDir::Dirs).isEmpty());
  {
    // With only the EXDEV rule, the copy back succeeds and the update is reported as a success.
    auto scope = FileOps::InjectFailure({FileOps::TOp::Rename, "/zt-zip-", 1, EXDEV, 0});
    EXPECT_EQ(update("new a"), std::make_pair(true, 0));
  }
  EXPECT_EQ(UnzipFile(FArchive, "a.txt"), "new a");
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

// A new-only archive never takes what already has its name: not at the start, and not what
// took the name while it was built (here an archive a local build would copy back over).
TEST_F(CompressorTest, NewArchiveOnlyLeavesAnExistingNameAlone) {
  MakeArchive({{"a.txt", "old a"}});
  const QByteArray before = TestEnv::ReadFile(FArchive);
  int handed = 0;
  const auto compress = [&] {
    auto compressor = NewCompressor();
    compressor->SetNewArchiveOnly(true);
    compressor->SetTempFolder(QString());
    TFakeFeeder feeder(*compressor);
    feeder.Files = {{Source("a2.txt", "new a"), "a.txt"}};
    // The result is read from ErrorCode, so Compress's return value is not needed here.
    compressor->Compress();
    handed = feeder.Count(zeQueryFile);
    return compressor->ErrorCode();
  };
  // With a.zip present, the new-only compressor refuses at once, and handed stays 0 because no
  // file was asked for.
  EXPECT_EQ(compress(), zrCannotOpenZip);
  EXPECT_EQ(handed, 0);

  // Moving the archive aside frees the name before the next start.
  ASSERT_TRUE(QFile::rename(FArchive, FDest + QStringLiteral("/kept.zip")));
  {
    // The name is free when the operation starts and taken when the archive is put in place.
    FileOps::TTable table = FileOps::SystemTable();
    // Creates the target name just before the real rename, so the name is taken between the start
    // of the operation and placing the archive.
    table.Renameat2 = [](int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                         unsigned _flags) {
      const FileOps::TFd claim(::openat(_newDirFd, _newPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      return FileOps::SystemTable().Renameat2(_oldDirFd, _oldPath, _newDirFd, _newPath, _flags);
    };
    const FileOps::TTableScope scope(table);
    // The engine must see that the name was taken and refuse instead of replacing it.
    EXPECT_EQ(compress(), zrMoveTempError);
  }
  // The empty file created in the rename wrapper stays as it is, and the moved-aside archive is
  // intact.
  EXPECT_EQ(TestEnv::ReadFile(FArchive), QByteArray());
  EXPECT_EQ(TestEnv::ReadFile(FDest + QStringLiteral("/kept.zip")), before);
  EXPECT_EQ(FolderEntries(FDest), (QStringList{"a.zip", "kept.zip"}));
  QFile::remove(FArchive);
  // Once the name is really free, the same new-only build succeeds.
  EXPECT_EQ(compress(), zrSuccess);
  EXPECT_EQ(UnzipFile(FArchive, "a.txt"), "new a");
  EXPECT_EQ(FolderEntries(FDest), (QStringList{"a.zip", "kept.zip"}));
}

// What killed runs left of the temporaries of any archive (or of a file written beside one) is
// removed, each named to the caller, once per folder and run; a live writer's (locked), a
// younger one's, a copy's own and names the system cannot prove it made stay.
TEST_F(CompressorTest, LeftoversOfKilledRunsAreRemovedButNotThoseOfALiveOne) {
  // now is the reference time handed to RemoveLeftovers. past is an hour older and so counts as
  // left over; an hour ahead counts as younger.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QDateTime past = now.addSecs(-3600);
  const QByteArray locked = NewTemporaryName("a.zip");
  // Each row names a file, its modification time and whether it must survive the clean-up.
  const struct {
    QByteArray Name;
    QDateTime Modified;
    bool Stays;
  } files[] = {
      {NewTemporaryName("a.zip"), past, false},
      {NewTemporaryName("report 240506-070809-CS.docx.zip"), past, false},
      {NewTemporaryName("list.txt"), past, false},
      {locked, past, true},
      {NewTemporaryName("b.zip"), now.addSecs(3600), true},
      {NewTemporaryName(), past, true},
      {".a.zip.zt-AbC123", past, true}, // an earlier release's
      {".a.zip.zt-2024v1", past, true}, // the user's
      {".photo.jpg.zt-Draft1", past, true},
  };
  QStringList expected;
  for (const auto& f : files) {
    const QString path = FDest + u'/' + QString::fromUtf8(f.Name);
    TestEnv::WriteFile(path, "partial");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(f.Modified, QFileDevice::FileModificationTime));
    // Only rows marked as not staying are expected back through the callback.
    if (!f.Stays)
      expected.append(QString::fromUtf8(f.Name));
  }
  const int liveFd =
      ::open(QFile::encodeName(FDest + u'/' + QString::fromUtf8(locked)).constData(), O_RDONLY);
  // An exclusive flock on this temporary stands for a live writer, so RemoveLeftovers must skip
  // it.
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

  QStringList removed;
  const auto remove = [&] {
    // The callback collects each removed name so the test can compare it with the expected list.
    TZipArchiveFile::RemoveLeftovers(FDest, FileTimeFromQDateTime(now),
                                     [&](const QString& _name) { removed.append(_name); });
  };
  remove();
  ::close(liveFd);
  // Every file must exist exactly when its row says it stays.
  for (const auto& f : files)
    EXPECT_EQ(QFile::exists(FDest + u'/' + QString::fromUtf8(f.Name)), f.Stays) << f.Name.data();
  removed.sort();
  expected.sort();
  EXPECT_EQ(removed, expected);

  // By now the lock is released, yet the file stays, which shows a folder is searched only once
  // per run.
  remove(); // the same run: the folder was searched
  EXPECT_TRUE(QFile::exists(FDest + u'/' + QString::fromUtf8(locked)));
}

TEST_F(CompressorTest, ListedFilesAreReadByTheEngineForVersions) {
  // As a zipped version is made: the engine reads one named file itself.
  const QString folder = TestEnv::MakeTempDir(QString(120, QLatin1Char('v')));
  const QString deep = folder + QLatin1Char('/') + QString(120, QLatin1Char('w'));
  ASSERT_TRUE(QDir().mkpath(deep));
  const QString version = deep + "/report 240506-070809-CS.docx.zip"; // over 259 characters
  const QByteArray content = Text(2 * kChunk + 5, 'v');
  const QString d = Source("report.docx", content);
  TCompressor compressor;
  compressor.SetFileName(version);
  compressor.SetTempFolder(FSource);
  // With paths not preserved, the entry is stored as report.docx without its folders.
  compressor.SetPreservePaths(false);
  // Naming the file here makes the engine read it itself instead of asking the callback for files
  // and data.
  compressor.SetFilesToCompress(d);
  std::vector<TRecordedEvent> events;
  compressor.SetCallbackProc([&](int _event, TZipEvent& _record) {
    // Code holds the bytes processed so far, so progress events can be checked in order.
    events.push_back({_event, _record.FileName, static_cast<int>(_record.BytesProcessed)});
  });
  ASSERT_TRUE(compressor.Compress()) << compressor.ErrorMessage().toStdString();
  EXPECT_GT(version.size(), 259);
  EXPECT_EQ(UnzipFile(version, "report.docx"), content);
  std::vector<int> progress;
  for (const TRecordedEvent& event : events) {
    if (event.Event == zeFileStatus)
      progress.push_back(event.Code);
  }
  // Progress rises by kChunk per read until the last 5 bytes, so the engine reads in kChunk pieces
  // too.
  EXPECT_EQ(progress, (std::vector<int>{kChunk, 2 * kChunk, 2 * kChunk + 5}));
  // The temporary folder was the source folder, and only the source file is left there.
  EXPECT_EQ(FolderEntries(FSource), QStringList{"report.docx"});

  // A listed file that is not there: a warning, and nothing to do.
  QFile::remove(version);
  // A listed file that is missing gives one warning and zrNothingToDo, and no archive is created.
  compressor.SetFilesToCompress(FSource + "/missing.docx");
  events.clear();
  EXPECT_FALSE(compressor.Compress());
  EXPECT_EQ(compressor.ErrorCode(), zrNothingToDo);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const TRecordedEvent& _e) { return _e.Event == zeWarning; }),
            1);
  EXPECT_FALSE(QFile::exists(version));
}

TEST(ZipLibraryTest, MissingLibraryIsAnErrorWhenTheFirstEngineIsMade) {
  {
    // While this scope is active the library is looked up under a name that does not exist, so
    // making an engine must fail.
    const ZipLibraryTesting::TZipLibraryNameScope missing("libzt-missing-zip.so.4");
    try {
      // Constructing the compressor must throw. Reaching FAIL means no exception was raised.
      TCompressor compressor;
      FAIL() << "a compressor without its library";
    } catch (const ECompressor& e) {
      const QString& message = e.Message();
      // The message starts with the engine-creation failure text and names the library that could
      // not be loaded.
      EXPECT_TRUE(message.startsWith(LoadString(S_ZIP_ENGINE_CREATE_FAILED)))
          << message.toStdString();
      EXPECT_TRUE(message.contains(QStringLiteral("Cannot load libzt-missing-zip.so.4: ")))
          << message.toStdString();
    }
  }
  // Outside the scope the usual name applies again, and a new compressor gets a handle.
  TCompressor compressor; // the library itself loads once the name is back
  EXPECT_NE(compressor.Handle(), nullptr);
}

TEST(ZipResultTextTest, TellingRowsAndUnknownCodes) {
  struct TRow {
    int Kind;
    int Code;
    const char* Text;
  };
  // Code 0 and warning 321 map to empty text, and codes without an entry give "Unknown zip engine
  // result" followed by the code.
  const TRow rows[] = {
      {zkResult, 0, ""},
      {zkResult, 509, "No files ended up being processed"},
      {zkResult, 516, "The current instance of the library is already running another operation"},
      {zkResult, 526, "There were warnings during the operation"},
      {zkResult, 999, "An unexpected error occurred in the library"},
      {zkResult, 777, "Unknown zip engine result 777"},
      {zkWarning, 321, ""},
      {zkWarning, 323,
       "An entry in the FilesToProcess property did not match any file(s) or "
       "folder(s)"},
      {zkWarning, 327, "Unknown zip engine result 327"},
      {zkSkipReason, 15,
       "Could not update or replace a file in the zip file without using a temp "
       "file"},
      {zkSkipReason, 106,
       "The file was encrypted and the library was unable to decrypt the file "
       "with the password provided"},
      {zkSkipReason, 115, "Unknown zip engine result 115"},
  };
  for (const TRow& row : rows) {
    // Filled beforehand so that an empty expected text proves ZipResultText overwrites the string
    // rather than leaving it alone.
    QString text = QStringLiteral("left over");
    ZipResultText(nullptr, row.Kind, row.Code, text);
    EXPECT_EQ(text, QString::fromLatin1(row.Text)) << row.Kind << "/" << row.Code;
  }
}

// ---- Updates that keep untouched entries as they are ----

// Each entry's stored bytes (local header, data and data descriptor, up to the next entry) as
// Python's zipfile finds them: name → SHA-1.
std::map<std::string, std::string> StoredEntries(const QString& _archive) {
  // Python sorts entries by header offset. Each entry's span ends at the next header, or at the
  // central directory for the last one, and those bytes are hashed.
  const TRun run = RunProgram(
      Python(),
      {QStringLiteral("-c"),
       QStringLiteral("import sys,zipfile,hashlib\n"
                      "z=zipfile.ZipFile(sys.argv[1]); d=open(sys.argv[1],'rb').read()\n"
                      "i=sorted(z.infolist(), key=lambda e: e.header_offset)\n"
                      "ends=[e.header_offset for e in i[1:]]+[z.start_dir]\n"
                      "for e,end in zip(i,ends):\n"
                      "  print(e.filename, hashlib.sha1(d[e.header_offset:end]).hexdigest())"),
       _archive});
  EXPECT_EQ(run.Exit, 0) << run.Out.constData();
  std::map<std::string, std::string> entries;
  for (const QByteArray& line : run.Out.split('\n')) {
    // Splits each line at its first space into name and digest; lines without a space are ignored.
    const qsizetype space = line.indexOf(' ');
    if (space > 0)
      entries[line.left(space).toStdString()] = line.mid(space + 1).toStdString();
  }
  return entries;
}

TEST_F(CompressorTest, UpdateKeepsUntouchedEntriesByteForByteAndTheArchiveMode) {
  // Info-ZIP's encrypted entries carry data descriptors: a rewrite must leave them as they are.
  const QString a = Source("a.txt", "secret a");
  const QString b = Source("b.txt", "secret b");
  const QString c = Source("c.txt", Text(5000, 'c'));
  // Info-ZIP writes a.txt and b.txt encrypted with the password pw, and c.txt is added unencrypted
  // in a second run.
  ASSERT_EQ(RunProgram("zip", {"-q", "-j", "-e", "-P", "pw", FArchive, a, b}).Exit, 0);
  ASSERT_EQ(RunProgram("zip", {"-q", "-j", FArchive, c}).Exit, 0);
  // A mode other than the default shows whether an update keeps the archive's permissions.
  ASSERT_EQ(::chmod(QFile::encodeName(FArchive).constData(), 0640), 0);
  const auto before = StoredEntries(FArchive);
  ASSERT_EQ(before.size(), 3u);

  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  feeder.Files = {{Source("b2.txt", "new b"), "b.txt"}, {Source("d.txt", "new d"), "d.txt"}};
  ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();

  auto after = StoredEntries(FArchive);
  // Kept entries must hash the same, so they were copied byte for byte and not recompressed or
  // re-encrypted.
  EXPECT_EQ(after["a.txt"], before.at("a.txt"));
  EXPECT_EQ(after["c.txt"], before.at("c.txt"));
  EXPECT_NE(after["b.txt"], before.at("b.txt"));
  // The replaced b.txt moves after the kept entries, and the new d.txt comes last.
  EXPECT_EQ(ZipNames(), (QStringList{"a.txt", "c.txt", "b.txt", "d.txt"}));
  ExpectUnzipTestPasses(FArchive, {"-P", "pw"});
  EXPECT_EQ(UnzipFile(FArchive, "a.txt", "pw"), "secret a");
  EXPECT_EQ(UnzipFile(FArchive, "b.txt"), "new b");
  EXPECT_EQ(UnzipFile(FArchive, "d.txt"), "new d");
  // These flags match mode 0640: read and write for the owner, read for the group.
  EXPECT_EQ(QFileInfo(FArchive).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadUser | QFile::WriteUser |
                                                   QFile::ReadGroup);
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

TEST_F(CompressorTest, UpdateWithOnlyFailedFilesLeavesTheArchiveUntouched) {
  MakeArchive({{"a.txt", "old a"}});
  const QByteArray before = TestEnv::ReadFile(FArchive);
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  TFakeFile a{Source("a2.txt", "new a"), "a.txt"};
  // Fails on the first chunk, so no new data reaches the archive at all.
  a.FailAtChunk = 1;
  feeder.Files = {a};
  EXPECT_FALSE(compressor->Compress());
  EXPECT_EQ(compressor->ErrorCode(), zrSkippedFiles);
  // With every handed file failed, the archive must stay byte-identical, and no temporary is left.
  EXPECT_EQ(TestEnv::ReadFile(FArchive), before);
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

// An archive with data before its first entry is not spliced: libzip writes it anew.
TEST_F(CompressorTest, ArchiveWithLeadingDataIsRewrittenWhole) {
  MakeArchive({{"a.txt", "old a"}, {"b.txt", "old b"}});
  // Prepends a small shell script so the archive starts with data that is not an entry.
  TestEnv::WriteFile(FArchive, "#!/bin/sh\nexit 0\n" + TestEnv::ReadFile(FArchive));
  // zip -A adjusts the offsets for the leading data so the archive is valid again before the
  // update.
  ASSERT_EQ(RunProgram("zip", {"-q", "-A", FArchive}).Exit, 0);
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  feeder.Files = {{Source("b2.txt", "new b"), "b.txt"}, {Source("c.txt", "new c"), "c.txt"}};
  ASSERT_TRUE(compressor->Compress()) << compressor->ErrorMessage().toStdString();
  ExpectUnzipTestPasses(FArchive);
  EXPECT_EQ(UnzipFile(FArchive, "a.txt"), "old a");
  EXPECT_EQ(UnzipFile(FArchive, "b.txt"), "new b");
  EXPECT_EQ(UnzipFile(FArchive, "c.txt"), "new c");
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

// End records only, with a directory offset that wraps round to the start of the file: refused as
// damaged before anything the records claim is allocated, and left as it was.
TEST_F(CompressorTest, UpdateOfAnArchiveWithWrappingEndRecordsIsRefusedUntouched) {
  // Writes the low _bytes bytes of _value, least significant first; le(0x0102, 2) gives 0x02 then
  // 0x01.
  const auto le = [](uint64_t _value, int _bytes) {
    QByteArray out;
    for (int i = 0; i < _bytes; ++i)
      out.append(static_cast<char>(_value >> (8 * i)));
    return out;
  };
  // 0 - size wraps in unsigned arithmetic, which gives the offset the comment above describes.
  const uint64_t size = uint64_t{1} << 31;
  const QByteArray damaged = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 8) +
                             le(1, 8) + le(1, 8) + le(size, 8) + le(0 - size, 8) +
                             le(0x07064b50, 4) + le(0, 4) + le(0, 8) + le(1, 4) +
                             le(0x06054b50, 4) + le(0, 4) + le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) +
                             le(0xFFFFFFFF, 4) + le(0, 2);
  // Checks that the records together come to the expected 98 bytes before the file is written.
  ASSERT_EQ(damaged.size(), 98);
  TestEnv::WriteFile(FArchive, damaged);
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  feeder.Files = {{Source("a.txt", "a"), "a.txt"}};
  // The refusal must come well within the scaled time limit, which shows that the sizes the
  // records claim were not allocated or read.
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(compressor->Compress());
  EXPECT_EQ(compressor->ErrorCode(), zrCorruptedZip)
      << compressor->Handle()->ErrorDetail().toStdString();
  EXPECT_LT(timer.elapsed(), TestEnv::ScaledMs(5000));
  EXPECT_EQ(TestEnv::ReadFile(FArchive), damaged);
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

// Name labels the test instance, and Nth is the first matching call that fails.
struct TSpliceFault {
  const char* Name;
  FileOps::TOp Op;
  int Nth;
  int Errno;
  bool Succeeds; // the update still succeeds
  int Times;     // calls that fail (0: every one from the Nth on)
};

class CompressorSpliceFaults : public CompressorTest,
                               public ::testing::WithParamInterface<TSpliceFault> {};

TEST_P(CompressorSpliceFaults, LeaveTheOldArchiveByteIdenticalOrFinishTheUpdate) {
  const TSpliceFault& param = GetParam();
  // Three entries, so the update keeps some entries around the one it replaces.
  MakeArchive({{"keep.txt", Text(3000, 'k')}, {"old.txt", "old"}, {"last.txt", "last"}});
  const QByteArray before = TestEnv::ReadFile(FArchive);
  auto compressor = NewCompressor();
  TFakeFeeder feeder(*compressor);
  feeder.Files = {{Source("new.txt", "new"), "old.txt"}, {Source("add.txt", "add"), "add.txt"}};
  bool compressed = false;
  {
    // Faults only hit calls on paths containing "/.a.zip.", which are the temporaries built beside
    // the archive, and end with this scope.
    auto faults =
        FileOps::InjectFailure({param.Op, "/.a.zip.", param.Nth, param.Errno, param.Times});
    compressed = compressor->Compress();
  }
  EXPECT_EQ(compressed, param.Succeeds) << compressor->ErrorMessage().toStdString();
  // Either the update finished with the full expected contents, or the old archive is unchanged;
  // the folder must be clean in both cases.
  if (param.Succeeds) {
    ExpectUnzipTestPasses(FArchive);
    EXPECT_EQ(UnzipFile(FArchive, "keep.txt"), Text(3000, 'k'));
    EXPECT_EQ(UnzipFile(FArchive, "old.txt"), "new");
    EXPECT_EQ(UnzipFile(FArchive, "add.txt"), "add");
  } else {
    EXPECT_EQ(TestEnv::ReadFile(FArchive), before);
  }
  EXPECT_EQ(FolderEntries(FDest), QStringList{"a.zip"});
}

// Copy failures on kept or new entries, a failed final fsync and a failed rename all abort the
// update. Refused write-back requests and a copy_file_range refused every time with EXDEV still
// let it finish. The last argument names each instance by its Name.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressorSpliceFaults,
    ::testing::Values(
        TSpliceFault{"CopyOfKeptEntries", FileOps::TOp::CopyFileRange, 1, ENOSPC, false, 1},
        TSpliceFault{"CopyOfNewEntries", FileOps::TOp::CopyFileRange, 3, EIO, false, 1},
        // Each of the three copied runs asks for its write-back first (no failure when refused).
        TSpliceFault{"WriteBack", FileOps::TOp::Fsync, 1, EIO, true, 3},
        TSpliceFault{"Flush", FileOps::TOp::Fsync, 4, EIO, false, 1},
        TSpliceFault{"Rename", FileOps::TOp::Rename, 1, EACCES, false, 1},
        TSpliceFault{"NoKernelCopy", FileOps::TOp::CopyFileRange, 1, EXDEV, true, 0}),
    [](const auto& _info) { return std::string(_info.param.Name); });

} // namespace
