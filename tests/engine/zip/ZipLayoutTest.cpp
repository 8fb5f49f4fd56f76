// The archive layout the splicing update reads and writes: which archives qualify, Zip64 end
// records, directory records moved to offsets beyond 4 GiB, damaged end records that must cost no
// more than the file holds, and listings read without libzip that must equal libzip's.

#include "engine/zip/ZipLayout.h"

#include "engine/zip/ZipEngine.h"

#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <random>

namespace {

uint16_t Get16(const char* _p) {
  const auto* p = reinterpret_cast<const uint8_t*>(_p);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const char* _p) {
  return Get16(_p) | static_cast<uint32_t>(Get16(_p + 2)) << 16;
}
uint64_t Get64(const char* _p) {
  return Get32(_p) | static_cast<uint64_t>(Get32(_p + 4)) << 32;
}
QByteArray Le(uint64_t _value, int _bytes) {
  QByteArray out;
  for (int i = 0; i < _bytes; ++i)
    out.append(static_cast<char>(_value >> (8 * i)));
  return out;
}

// A central directory record named "n.txt" with the given sizes, offset and extra fields.
QByteArray Record(uint32_t _size, uint32_t _packed, uint32_t _offset, const QByteArray& _extra) {
  QByteArray r = Le(0x02014b50, 4) + Le(0x031e, 2) + Le(20, 2) + Le(0, 2) + Le(8, 2) + Le(0, 4) +
                 Le(0x12345678, 4) + Le(_packed, 4) + Le(_size, 4) + Le(5, 2) +
                 Le(static_cast<uint64_t>(_extra.size()), 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) +
                 Le(0, 4) + Le(_offset, 4);
  return r + "n.txt" + _extra;
}

QByteArray Zip64Extra(const QByteArray& _values) {
  return Le(1, 2) + Le(static_cast<uint64_t>(_values.size()), 2) + _values;
}

struct TRelocation {
  const char* Name;
  QByteArray Record;
  uint64_t Offset;
  QByteArray ExpectedExtra; // the extra fields afterwards
  uint32_t ExpectedField;   // the 32-bit offset field afterwards
};

class ZipRelocation : public ::testing::TestWithParam<TRelocation> {};

TEST_P(ZipRelocation, PutsTheOffsetWhereReadersLookForIt) {
  const TRelocation& param = GetParam();
  QByteArray out("prefix");
  ASSERT_TRUE(AppendRelocatedRecord(param.Record, param.Offset, out));
  const QByteArray record = out.mid(6);
  EXPECT_EQ(Get32(record.constData() + 42), param.ExpectedField);
  EXPECT_EQ(Get16(record.constData() + 30), param.ExpectedExtra.size());
  EXPECT_EQ(record.mid(46, 5), "n.txt");
  EXPECT_EQ(record.mid(51).toHex(), param.ExpectedExtra.toHex());
  EXPECT_EQ(record.size(), 51 + param.ExpectedExtra.size());
  if (param.ExpectedField == 0xFFFFFFFF && Get32(param.Record.constData() + 42) != 0xFFFFFFFF) {
    EXPECT_GE(Get16(record.constData() + 6), 45); // version needed to extract: Zip64
  }
}

const uint64_t cFar = 0x123456789ull; // beyond 4 GiB

INSTANTIATE_TEST_SUITE_P(
    Table, ZipRelocation,
    ::testing::Values(
        TRelocation{"Near", Record(10, 8, 100, {}), 5000, {}, 5000},
        TRelocation{"FarWithoutZip64", Record(10, 8, 100, Le(0x5455, 2) + Le(1, 2) + "x"), cFar,
                    Le(0x5455, 2) + Le(1, 2) + "x" + Zip64Extra(Le(cFar, 8)), 0xFFFFFFFF},
        TRelocation{"FarAfterZip64Sizes",
                    Record(0xFFFFFFFF, 0xFFFFFFFF, 100, Zip64Extra(Le(7, 8) + Le(6, 8))), cFar,
                    Zip64Extra(Le(7, 8) + Le(6, 8) + Le(cFar, 8)), 0xFFFFFFFF},
        TRelocation{"AlreadyInZip64",
                    Record(0xFFFFFFFF, 10, 0xFFFFFFFF, Zip64Extra(Le(7, 8) + Le(1ull << 33, 8))),
                    42, Zip64Extra(Le(7, 8) + Le(42, 8)), 0xFFFFFFFF}),
    [](const auto& _info) { return std::string(_info.param.Name); });

TEST(ZipLayoutTest, RecordWithoutRoomForAZip64OffsetIsRefused) {
  QByteArray out;
  const QByteArray full = Le(0x9999, 2) + Le(65525, 2) + QByteArray(65525, 'x');
  EXPECT_FALSE(AppendRelocatedRecord(Record(1, 1, 0, full), cFar, out));
}

TEST(ZipLayoutTest, EndRecordsUseZip64OnlyWhereNeeded) {
  const QByteArray plain = ZipEndRecords(3, 1000, 150, "note");
  ASSERT_EQ(plain.size(), 22 + 4);
  EXPECT_EQ(Get32(plain.constData()), 0x06054b50u);
  EXPECT_EQ(Get16(plain.constData() + 10), 3);
  EXPECT_EQ(Get32(plain.constData() + 12), 150u);
  EXPECT_EQ(Get32(plain.constData() + 16), 1000u);
  EXPECT_EQ(plain.mid(22), "note");

  const QByteArray big = ZipEndRecords(70000, cFar, 5000000, {});
  ASSERT_EQ(big.size(), 56 + 20 + 22);
  EXPECT_EQ(Get32(big.constData()), 0x06064b50u);
  EXPECT_EQ(Get64(big.constData() + 32), 70000u);
  EXPECT_EQ(Get64(big.constData() + 40), 5000000u);
  EXPECT_EQ(Get64(big.constData() + 48), cFar);
  EXPECT_EQ(Get32(big.constData() + 56), 0x07064b50u);
  EXPECT_EQ(Get64(big.constData() + 64), cFar + 5000000); // where the Zip64 end record lies
  EXPECT_EQ(Get16(big.constData() + 76 + 10), 0xFFFF);
  EXPECT_EQ(Get32(big.constData() + 76 + 16), 0xFFFFFFFFu);
}

// Python's zipfile writes the archives; Zip64 end records can be forced on a small one.
QString PythonArchive(const QString& _folder, const char* _setup) {
  QString path = _folder + QStringLiteral("/p.zip");
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys,zipfile\n%1\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                               "z.writestr('a.txt','alpha'*50); z.writestr('b.txt','beta')\n"
                               "z.comment=b'kept'; z.close()")
                    .arg(QLatin1String(_setup)),
                path});
  EXPECT_TRUE(python.waitForFinished(TestEnv::ScaledMs(30000)));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
  return path;
}

bool ReadLayout(const QString& _path, TZipLayout& _layout) {
  FileOps::TFd fd(FileOps::Open(QFile::encodeName(_path).constData(), O_RDONLY | O_CLOEXEC));
  return fd.Valid() && ReadZipLayout(fd.Get(), _layout);
}

TEST(ZipLayoutTest, ReadsPlainAndZip64ArchivesAndRefusesOthers) {
  const QString folder = TestEnv::MakeTempDir();
  for (const char* setup : {"", "zipfile.ZIP_FILECOUNT_LIMIT=1"}) {
    const QString path = PythonArchive(folder, setup);
    TZipLayout layout;
    ASSERT_TRUE(ReadLayout(path, layout)) << setup;
    ASSERT_EQ(layout.Records.size(), 2u);
    EXPECT_EQ(layout.Name(layout.Records[0]), "a.txt");
    EXPECT_EQ(layout.Name(layout.Records[1]), "b.txt");
    EXPECT_EQ(layout.Records[0].LocalOffset, 0u);
    EXPECT_EQ(layout.Records[0].LocalEnd, layout.Records[1].LocalOffset);
    EXPECT_EQ(layout.Records[1].LocalEnd, layout.DirectoryOffset);
    EXPECT_EQ(layout.Comment, "kept");
  }

  const QByteArray good = TestEnv::ReadFile(PythonArchive(folder, ""));
  const QString changed = folder + QStringLiteral("/changed.zip");
  for (const QByteArray& bytes :
       {QByteArray("stub") + good, good + "junk", good.left(30), QByteArray()}) {
    TestEnv::WriteFile(changed, bytes);
    TZipLayout layout;
    EXPECT_FALSE(ReadLayout(changed, layout)) << bytes.size();
  }
}

// The largest read the layout reader asked of the file, and how far it reached.
uint64_t gLargestRead = 0;
uint64_t gFarthestRead = 0;
ssize_t RecordingPread(int _fd, void* _buffer, size_t _count, off_t _offset) {
  gLargestRead = std::max<uint64_t>(gLargestRead, _count);
  gFarthestRead = std::max<uint64_t>(gFarthestRead, static_cast<uint64_t>(_offset) + _count);
  return FileOps::SystemTable().Pread(_fd, _buffer, _count, _offset);
}

// End records only: a Zip64 end record and its locator at the start of the file, then the end
// record that points to them, with a directory of _size bytes at _offset.
QByteArray Zip64EndRecordsOnly(uint64_t _entries, uint64_t _size, uint64_t _offset) {
  return Le(0x06064b50, 4) + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) + Le(0, 4) +
         Le(_entries, 8) + Le(_entries, 8) + Le(_size, 8) + Le(_offset, 8) + Le(0x07064b50, 4) +
         Le(0, 4) + Le(0, 8) + Le(1, 4) + Le(0x06054b50, 4) + Le(0, 2) + Le(0, 2) + Le(0xFFFF, 2) +
         Le(0xFFFF, 2) + Le(0xFFFFFFFF, 4) + Le(0xFFFFFFFF, 4) + Le(0, 2);
}

TEST(ZipLayoutTest, DamagedEndRecordsAreRefusedWithoutReadingBeyondTheFile) {
  const QString folder = TestEnv::MakeTempDir();
  const QString path = folder + QStringLiteral("/damaged.zip");
  const struct {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      // The directory "ends" at the Zip64 record (offset 0): its offset wraps round to 0.
      {"offset wraps", Zip64EndRecordsOnly(1, 1u << 30, ~uint64_t{0} - (1u << 30) + 1)},
      {"size beyond the file", Zip64EndRecordsOnly(1, 1u << 29, 0)},
      {"entries beyond the directory", Zip64EndRecordsOnly(~uint64_t{0}, 0, 0)},
      {"locator points past the file",
       [] {
         QByteArray bytes = Zip64EndRecordsOnly(1, 0, 0);
         bytes.replace(64, 8, Le(~uint64_t{0} - 10, 8));
         return bytes;
       }()},
  };
  FileOps::TTable table = FileOps::SystemTable();
  table.Pread = &RecordingPread;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(c.Bytes.size(), 98);
    TestEnv::WriteFile(path, c.Bytes);
    gLargestRead = 0;
    gFarthestRead = 0;
    TZipLayout layout;
    {
      const FileOps::TTableScope scope(table);
      EXPECT_FALSE(ReadLayout(path, layout));
    }
    EXPECT_LE(gLargestRead, 98u);
    EXPECT_LE(gFarthestRead, 98u);
    EXPECT_LE(layout.Directory.capacity(), 98);
  }
}

// An entry of a hand-made archive: five bytes stored, with the given directory fields.
struct TMadeEntry {
  QByteArray Name{};
  uint16_t Flags = 0;
  uint16_t Method = 0;
  QByteArray Extra{};
  QByteArray Comment{};
  uint32_t Size = 5; // the size fields of the record (0xFFFFFFFF: in Zip64)
  uint16_t MadeBy = 0x031e;
};

QByteArray MadeArchive(const std::vector<TMadeEntry>& _entries, const QByteArray& _comment) {
  QByteArray data;
  QByteArray directory;
  for (const TMadeEntry& e : _entries) {
    const QByteArray common = Le(e.Flags, 2) + Le(e.Method, 2) + Le(0x6000, 2) + Le(0x5a21, 2) +
                              Le(0x3610a686, 4) + Le(e.Size, 4) + Le(e.Size, 4) +
                              Le(static_cast<uint64_t>(e.Name.size()), 2);
    const auto offset = static_cast<uint64_t>(data.size());
    data += Le(0x04034b50, 4) + Le(20, 2) + common + Le(0, 2) + e.Name + "data!";
    directory += Le(0x02014b50, 4) + Le(e.MadeBy, 2) + Le(20, 2) + common +
                 Le(static_cast<uint64_t>(e.Extra.size()), 2) +
                 Le(static_cast<uint64_t>(e.Comment.size()), 2) + Le(0, 4) + Le(0x81a40000, 4) +
                 Le(offset, 4) + e.Name + e.Extra + e.Comment;
  }
  return data + directory +
         ZipEndRecords(_entries.size(), static_cast<uint64_t>(data.size()),
                       static_cast<uint64_t>(directory.size()), _comment);
}

QByteArray Field(uint16_t _id, const QByteArray& _data) {
  return Le(_id, 2) + Le(static_cast<uint64_t>(_data.size()), 2) + _data;
}

// What a listing holds, for comparing two of them.
QString Described(int _result, const std::vector<TZipItem>& _items) {
  QString text = QString::number(_result);
  for (const TZipItem& i : _items)
    text += QStringLiteral("\n%1|%2|%3|%4/%5/%6|%7|%8|%9|%10|%11/%12/%13")
                .arg(i.FileName, i.ByteName, i.Comment)
                .arg(i.Size)
                .arg(i.CompressedSize)
                .arg(i.CompressionRatio)
                .arg(i.CompressionMethod)
                .arg(i.Encrypted)
                .arg(i.Attributes)
                .arg(i.Crc)
                .arg(i.LastModified)
                .arg(i.LastAccessed)
                .arg(i.Created);
  return text;
}

// The engine lists plainly laid out archives itself: every listing must be libzip's, whether
// the archive is well-formed, holds what the engine's reading leaves to libzip, or is damaged.
TEST(ZipLayoutTest, ListsArchivesAsLibzipDoes) {
  const QByteArray ntfs =
      Field(0x000a, Le(0, 4) + Le(1, 2) + Le(24, 2) + Le(131000000000000000, 8) +
                        Le(131000000010000000, 8) + Le(130000000000000000, 8));
  const QByteArray unix = Field(0x5455, Le(1, 1) + Le(1500000000, 4));
  const QByteArray aes = Field(0x9901, Le(2, 2) + "AE" + Le(3, 1) + Le(8, 2));
  const QByteArray zip64 = Field(0x0001, Le(5, 8) + Le(5, 8));
  const std::vector<TMadeEntry> listed = {
      {.Name = "plain.txt"},
      {.Name = "times.txt", .Method = 8, .Extra = ntfs + unix, .Comment = "a comment"},
      {.Name = "unix.txt", .Extra = unix},
      {.Name = "empty-ntfs.txt", .Extra = Field(0x000a, {}) + unix},
      {.Name = "gr\xC3\xBC\xC3\x9F"
               "e.txt",
       .Flags = 0x800},
      {.Name = "na\xC3\xAFve.txt"},
      {.Name = "\x81"
               "ber\xE9.txt",
       .Comment = "\x84"},
      {.Name = "secret.txt", .Flags = 1, .Method = 99, .Extra = aes},
      {.Name = "big.txt", .Extra = zip64, .Size = 0xFFFFFFFF},
      {.Name = "dos.txt", .MadeBy = 0x0014},
      {.Name = "plain.txt", .Extra = unix},
  };
  // What the engine's own reading leaves to libzip.
  const std::vector<TMadeEntry> leftToLibzip = {
      {.Name = "\x01x.txt"},
      {.Name = "unicode.txt", .Extra = Field(0x7075, Le(1, 1) + Le(0, 4) + "u.txt")},
      {.Name = "padded.txt", .Extra = unix + Le(0, 2)},
  };
  const QString folder = TestEnv::MakeTempDir();
  const QString path = folder + QStringLiteral("/listed.zip");
  TZipHandle engine = nullptr;
  QString error;
  ASSERT_TRUE(CreateZipEngine(engine, error)) << error.toStdString();
  engine->SetZipFilename(path);
  const std::atomic<bool> noAbort{false};
  const auto same = [&](const QByteArray& _bytes) {
    TestEnv::WriteFile(path, _bytes);
    std::vector<TZipItem> ours;
    std::vector<TZipItem> libzips;
    QString detail;
    const QString a = Described(engine->GetZipContents(ours), ours);
    const QString b =
        Described(ReadZipContentsWithLibrary(path, noAbort, libzips, detail), libzips);
    return std::make_pair(a, b);
  };
  const auto listedDirectly = [&] {
    TZipLayout layout;
    std::vector<TZipListedEntry> entries;
    QByteArray comment;
    return ReadLayout(path, layout) && ListZipLayout(layout, entries, comment);
  };

  const QByteArray archive = MadeArchive(listed, "archive comment");
  {
    const auto [ours, libzips] = same(archive);
    EXPECT_TRUE(listedDirectly());
    EXPECT_EQ(ours.toStdString(), libzips.toStdString());
    EXPECT_EQ(ours.count(QLatin1Char('\n')), static_cast<qsizetype>(listed.size()));
  }
  for (const TMadeEntry& entry : leftToLibzip) {
    const auto [ours, libzips] = same(MadeArchive({{.Name = "ok.txt"}, entry}, {}));
    EXPECT_FALSE(listedDirectly()) << entry.Name.toStdString();
    EXPECT_EQ(ours.toStdString(), libzips.toStdString());
  }
  {
    const auto [ours, libzips] = same(MadeArchive({{.Name = "ok.txt"}}, "\x84\x94"));
    EXPECT_TRUE(listedDirectly());
    EXPECT_EQ(ours.toStdString(), libzips.toStdString());
  }

  // Damaged directories and end records: a few of their bytes replaced at a time.
  std::mt19937 random(20240305);
  const qsizetype directory = archive.indexOf(Le(0x02014b50, 4));
  int direct = 0;
  for (int round = 0; round < 300; ++round) {
    QByteArray damaged = archive;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int c = 0; c < changes; ++c) {
      const auto at = directory + static_cast<qsizetype>(
                                      random() % static_cast<uint32_t>(archive.size() - directory));
      const uint32_t kind = random() % 4;
      damaged[at] = static_cast<char>(kind == 0 ? 0 : kind == 1 ? 0xFF : random());
    }
    const auto [ours, libzips] = same(damaged);
    ASSERT_EQ(ours.toStdString(), libzips.toStdString()) << "round " << round;
    direct += listedDirectly() ? 1 : 0;
  }
  EXPECT_GT(direct, 40); // the engine's own reading took part
  DestroyZipEngine(engine);
}

} // namespace
