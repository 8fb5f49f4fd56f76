// Archives whose files were read and deflated ahead on worker threads against those the walk
// compressed alone: the same entries (names, order, data, times, attributes, comments,
// encryption), the same lines and counts, and a stop in the middle that leaves the old archive
// byte-identical.

#include "engine/copy/ZipFeedAhead.h"
#include "engine/copy/CopyTask.h"
#include "platform/Process.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

// The digest of every encrypted entry's data as libzip reads it with _password and, for AES,
// whether it fails to read with a wrong one (Python's zipfile reads no AES). A classic entry is
// not asked: its one check byte lets one wrong password in 256 through, and an empty entry then
// reads cleanly, so the answer would differ from archive to archive by chance.
QString AesDigests(const QString& _archive, const QString& _password) {
  QString digests;
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(_archive).constData(), ZIP_RDONLY, &error);
  if (archive == nullptr)
    return QStringLiteral("cannot open");
  const auto read = [&](zip_uint64_t _index, const QByteArray& _with) -> QByteArray {
    zip_file_t* file = zip_fopen_index_encrypted(archive, _index, 0, _with.constData());
    if (file == nullptr)
      return "fails";
    QCryptographicHash hash(QCryptographicHash::Sha1);
    char buffer[65536];
    zip_int64_t got = 0;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
      hash.addData(QByteArrayView(buffer, static_cast<qsizetype>(got)));
    zip_fclose(file);
    return got < 0 ? "fails" : hash.result().toHex();
  };
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(archive, index, 0, &st) != 0 || st.encryption_method == ZIP_EM_NONE)
      continue;
    digests += QString::fromUtf8(st.name) + u' ' + QString::number(st.encryption_method) + u' ' +
               QString::fromLatin1(read(index, _password.toUtf8())) + u' ' +
               QString::fromLatin1(st.encryption_method == ZIP_EM_TRAD_PKWARE
                                       ? QByteArray("-")
                                       : read(index, _password.toUtf8() + "x")) +
               u'\n';
  }
  zip_discard(archive);
  return digests;
}

// Every entry of the archives, one line each, as Python's zipfile reads them: the data's digest
// (read with _password when the entry is encrypted the classic way; AES through libzip) and
// every field of the directory and of the local header but the compressed size, which blocks
// may change a little.
QString Listing(const QStringList& _archives, const QString& _password) {
  TCapturedRun run;
  EXPECT_TRUE(RunProcessCaptured(
      QStringList{
          QStringLiteral("python3"), QStringLiteral("-c"),
          QStringLiteral("import sys, zipfile, hashlib\n"
                         "pwd = sys.argv[1].encode() or None\n"
                         "for path in sys.argv[2:]:\n"
                         "  z = zipfile.ZipFile(path)\n"
                         "  print(path.rsplit('/', 1)[-1], z.comment.hex())\n"
                         "  for i in z.infolist():\n"
                         "    aes = i.compress_type == 99\n"
                         "    data = 'aes' if aes else hashlib.sha1(z.read(i, pwd)).hexdigest()\n"
                         "    z.fp.seek(i.header_offset)\n"
                         "    h = z.fp.read(30)\n"
                         "    n, e = int.from_bytes(h[26:28], 'little'), "
                         "int.from_bytes(h[28:30], 'little')\n"
                         "    local = h[4:18].hex() + h[22:26].hex() + z.fp.read(n + e)[n:].hex()\n"
                         "    print(i.filename, i.CRC, i.file_size, i.date_time, i.external_attr,\n"
                         "          i.extra.hex(), i.comment.hex(), i.compress_type, i.flag_bits,\n"
                         "          i.create_system, local, data)\n"),
          _password} +
          _archives,
      run));
  EXPECT_EQ(run.ExitCode, 0u) << run.StdErr.toStdString();
  QString listing = QString::fromUtf8(run.StdOut);
  if (!_password.isEmpty()) {
    for (const QString& archive : _archives)
      listing += AesDigests(archive, _password);
  }
  return listing;
}

// The archive that a read-only file of that name keeps from being written.
constexpr char cBlocked[] = "d1/f5.dat.zip";

class FeedAhead : public TCopyScene {
protected:
  void SetUp() override {
    TCopyScene::SetUp();
    Source().SetLogFileNames(true);
    // Small files of text and of random bytes, a file of several blocks, an empty file and one
    // of a type stored as it is.
    std::mt19937 random(7);
    TTree tree;
    for (int i = 0; i < 40; ++i) {
      QByteArray data(static_cast<int>(random() % 20000), '\0');
      for (char& c : data)
        c = i % 2 == 0 ? "backup night copy \n"[random() % 19] : static_cast<char>(random());
      tree.Entries.push_back(
          File("d" + QByteArray::number(i % 4) + "/f" + QByteArray::number(i) + ".dat", data)
              .MTime(cOld));
    }
    QByteArray big(2 * int{TZipFeedAhead::cBlockSize} + 12345, '\0');
    for (int i = 0; i < big.size(); ++i)
      big[i] = (i / 65536) % 2 == 0 ? "zip archive "[i % 12] : static_cast<char>(random());
    tree.Entries.push_back(File("big.bin", big).MTime(cOld));
    tree.Entries.push_back(File("empty.txt", "").MTime(cOld));
    tree.Entries.push_back(File("photo.jpg", "not really a picture").MTime(cOld));
    Write(FSource, tree);
  }

  // A first run into a new destination with _threads workers: the archives' listing, the
  // lines and the counts.
  struct TResult {
    TTaskExecuteResult Result = resUndefined;
    QString Listing;
    QStringList Lines;
    QString Counts;
  };
  // _blocked: one file's archive is there read-only, so that file fails. _versions: a plain copy
  // whose every file was copied before and changed since, so that each is zipped as a version;
  // the listing is that of the versions.
  TResult RunWith(int _threads, const QString& _password, bool _blocked = false,
                  bool _versions = false) {
    QDir(FDest).removeRecursively();
    QDir().mkpath(FDest);
    if (_blocked) {
      Source().SetOverwriteReadOnlyFiles(false);
      Write(FDest, TTree{{File(cBlocked, "not replaced").Mode(0444).MTime(cOld.addDays(-1))}});
    }
    std::optional<TZipFeedAhead::TThreadsScope> threads;
    threads.emplace(_threads);
    if (_versions) {
      SetSourceTimes(cOld);
      EXPECT_EQ(Run(), resSuccess) << Log();
      SetSourceTimes(cNow);
    }
    TResult result;
    result.Result = Run();
    QStringList archives;
    if (_versions) {
      for (const QString& path : ArchivesBelow(FDest))
        // The picture's version is moved, not zipped, under a name that ends in ".zip" too.
        if (path.contains(QLatin1String("-CS")) && !path.contains(QLatin1String(".jpg")))
          archives.append(path);
    } else if (Dest().DestinationType() == bdtSeparateZips) {
      for (const QString& path : ArchivesBelow(FDest))
        if (!_blocked || !path.endsWith(QLatin1String(cBlocked)))
          archives.append(path);
      if (_blocked) {
        EXPECT_EQ(TestEnv::ReadFile(FDest + u'/' + QLatin1String(cBlocked)), "not replaced");
      }
    } else {
      archives.append(Dest().DestinationVar());
    }
    result.Listing = Listing(archives, _password);
    // A version's creation time is that of the destination file, which each run made anew. Its
    // local header is left out: the walk alone has libzip deflate it, which knows the sizes
    // before that header, while a worker hands it deflated (a Zip64 field there, as in every
    // archive of the feed).
    if (_versions) {
      result.Listing.replace(
          QRegularExpression(QStringLiteral("(0a0020000000000001001800[0-9a-f]{32})[0-9a-f]{16}")),
          QStringLiteral("\\1(created)"));
      QStringList lines = result.Listing.split(u'\n');
      for (QString& line : lines) {
        QStringList fields = line.split(u' ');
        if (fields.size() > 3) {
          fields.removeAt(fields.size() - 2);
          line = fields.join(u' ');
        }
      }
      result.Listing = lines.join(u'\n');
    }
    for (const TRecordingLogWriter::TLine& line : FHarness.Lines())
      result.Lines.append(QString::number(line.Type) + u' ' + line.Text);
    TCopyStatistics s;
    FHarness.Task().GetCopyStatistics(s);
    result.Counts = QStringLiteral("%1 of %2, %3 new, %4 updated, %5 failed")
                        .arg(s.FilesSuccessfullyProcessed)
                        .arg(s.FilesToProcess)
                        .arg(s.FilesNew)
                        .arg(s.FilesUpdated)
                        .arg(s.FilesFailed);
    return result;
  }

  void SetSourceTimes(const QDateTime& _time) {
    for (const QString& path : ArchivesBelow(FSource)) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(_time, QFileDevice::FileModificationTime));
    }
  }

  void ChangeEverySource() {
    for (const QString& path : ArchivesBelow(FSource)) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::Append));
      file.write("changed");
      file.close();
    }
  }

  static QStringList ArchivesBelow(const QString& _folder) {
    QStringList found;
    for (const QString& name : QDir(_folder).entryList(QDir::Files, QDir::Name))
      found.append(_folder + u'/' + name);
    for (const QString& name :
         QDir(_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
      found += ArchivesBelow(_folder + u'/' + name);
    return found;
  }
};

struct TEqualCase {
  const char* Name;
  TCopyDestinationType Type;
  const char* Password;
  TZipEncryptionMethod Encryption;
  bool Blocked = false; // one file fails in the middle of the run
};

void PrintTo(const TEqualCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class FeedAheadEqual : public FeedAhead, public ::testing::WithParamInterface<TEqualCase> {};

TEST_P(FeedAheadEqual, ArchivesOfSeveralWorkersEqualThoseOfTheWalkAlone) {
  const TEqualCase& c = GetParam();
  Dest().SetDestinationType(c.Type);
  Dest().SetDestinationVar(c.Type == bdtSeparateZips ? FDest : FDest + QStringLiteral("/all.zip"));
  Dest().SetZipEncryptionPassword(QString::fromLatin1(c.Password));
  Source().SetZipEncryptionMethod(c.Encryption);
  const TResult alone = RunWith(0, QString::fromLatin1(c.Password), c.Blocked);
  if (!c.Blocked) {
    ASSERT_EQ(alone.Result, resSuccess) << alone.Lines.join(u'\n').toStdString();
  }
  EXPECT_EQ(alone.Counts, c.Blocked ? "42 of 43, 42 new, 0 updated, 1 failed"
                                    : "43 of 43, 43 new, 0 updated, 0 failed");
  if (c.Encryption == zemWinZipAES && *c.Password != '\0') {
    // Every entry reads back with the password and fails with another.
    EXPECT_EQ(alone.Listing.count(QRegularExpression(QStringLiteral(" [0-9a-f]{40} fails\n"))), 43)
        << alone.Listing.toStdString();
  }
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " workers");
    const TResult ahead = RunWith(threads, QString::fromLatin1(c.Password), c.Blocked);
    EXPECT_EQ(ahead.Result, alone.Result);
    EXPECT_EQ(ahead.Listing, alone.Listing);
    EXPECT_EQ(ahead.Lines, alone.Lines);
    EXPECT_EQ(ahead.Counts, alone.Counts);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, FeedAheadEqual,
    ::testing::Values(TEqualCase{"Combined", bdtCombinedZip, "", zemWinZipAES},
                      TEqualCase{"CombinedAes", bdtCombinedZip, "s3cret", zemWinZipAES},
                      TEqualCase{"CombinedClassic", bdtCombinedZip, "s3cret", zemCompatible},
                      TEqualCase{"Separate", bdtSeparateZips, "", zemWinZipAES},
                      TEqualCase{"SeparateAes", bdtSeparateZips, "s3cret", zemWinZipAES},
                      TEqualCase{"SeparateOneFails", bdtSeparateZips, "", zemWinZipAES, true}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// Zipped versions of the destination files, made ahead by workers, against those the walk made
// alone: the same names, entries, data and times, the same lines and counts.
TEST_F(FeedAhead, ZippedVersionsOfSeveralWorkersEqualThoseOfTheWalkAlone) {
  Dest().SetDestinationType(bdtDirectory);
  Dest().SetDestinationVar(FDest);
  Source().SetVersionZip(true);
  Source().SetVersionCount(2);
  const TResult alone = RunWith(0, QString(), false, true);
  ASSERT_EQ(alone.Result, resSuccess) << alone.Lines.join(u'\n').toStdString();
  EXPECT_EQ(alone.Counts, "43 of 43, 0 new, 43 updated, 0 failed");
  // Every file but the picture has its zipped version.
  EXPECT_EQ(alone.Listing.count(QLatin1String("-CS")), 42) << alone.Listing.toStdString();
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " workers");
    const TResult ahead = RunWith(threads, QString(), false, true);
    EXPECT_EQ(ahead.Result, alone.Result);
    EXPECT_EQ(ahead.Listing, alone.Listing);
    EXPECT_EQ(ahead.Lines, alone.Lines);
    EXPECT_EQ(ahead.Counts, alone.Counts);
  }
}

// A stop while workers compress ahead counts nothing it did not store and leaves the old archive
// as it was, with no temporary file beside it.
TEST_F(FeedAhead, TerminateDuringTheParallelPhaseKeepsTheOldArchiveByteIdentical) {
  Dest().SetDestinationType(bdtCombinedZip);
  const QString archive = FDest + QStringLiteral("/all.zip");
  Dest().SetDestinationVar(archive);
  const TZipFeedAhead::TThreadsScope threads(4);
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QByteArray before = TestEnv::ReadFile(archive);
  ChangeEverySource();
  EXPECT_EQ(RunAndTerminateWhenCopying(), resTerminatedByUser) << Log();
  EXPECT_EQ(TestEnv::ReadFile(archive), before);
  EXPECT_EQ(QDir(FDest).entryList(QDir::Files | QDir::Hidden), QStringList{"all.zip"});
  TCopyStatistics s;
  FHarness.Task().GetCopyStatistics(s);
  EXPECT_EQ(s.FilesNew + s.FilesUpdated, 0) << Log();
}

// A stop while workers prepare separate archives: an archive is replaced only with its line, and
// no temporary is left beside any.
TEST_F(FeedAhead, TerminateWhileArchivesArePreparedCommitsNoneWithoutItsLine) {
  Dest().SetDestinationType(bdtSeparateZips);
  Dest().SetDestinationVar(FDest);
  const TZipFeedAhead::TThreadsScope threads(4);
  ASSERT_EQ(Run(), resSuccess) << Log();
  QHash<QString, QByteArray> before;
  for (const QString& path : ArchivesBelow(FDest))
    before.insert(path, TestEnv::ReadFile(path));
  ChangeEverySource();
  EXPECT_EQ(RunAndTerminateWhenCopying(), resTerminatedByUser) << Log();
  const QString updated = LoadString(S_ITEM_UPDATED) + QStringLiteral(" - ");
  int replaced = 0;
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    if (TestEnv::ReadFile(it.key()) == it.value())
      continue;
    ++replaced;
    QString source = it.key().mid(FDest.size());
    source = FSource + source.left(source.size() - 4);
    const auto& lines = FHarness.Lines();
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(),
                    [&](const auto& _line) { return _line.AsText.contains(updated + source); }))
        << it.key().toStdString() << " replaced without its line\n"
        << Log();
  }
  TCopyStatistics s;
  FHarness.Task().GetCopyStatistics(s);
  EXPECT_EQ(s.FilesUpdated, replaced) << Log();
  EXPECT_LT(replaced, before.size()) << "the stop came too late to show anything";
  QDirIterator hidden(FDest, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (hidden.hasNext()) {
    const QString name = hidden.next();
    EXPECT_FALSE(QFileInfo(name).fileName().startsWith(u'.')) << name.toStdString();
  }
}

// The descriptors opened through the file-operations seam and open now, and the most there were;
// apart, those of the tree's files ("f<n>") opened for reading.
struct TOpenDescriptors {
  std::mutex Lock;
  std::set<int> All;
  std::set<int> Files;
  size_t AllPeak = 0;
  size_t FilesPeak = 0;
};
TOpenDescriptors gDescriptors;

int CountingOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  const int fd = FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
  if (fd < 0)
    return fd;
  const char* slash = std::strrchr(_path, '/');
  const bool file = (slash != nullptr ? slash[1] : _path[0]) == 'f' &&
                    (_flags & (O_DIRECTORY | O_WRONLY | O_RDWR | O_CREAT)) == 0;
  const std::lock_guard lock(gDescriptors.Lock);
  gDescriptors.All.insert(fd);
  gDescriptors.AllPeak = std::max(gDescriptors.AllPeak, gDescriptors.All.size());
  if (file) {
    gDescriptors.Files.insert(fd);
    gDescriptors.FilesPeak = std::max(gDescriptors.FilesPeak, gDescriptors.Files.size());
  }
  return fd;
}

void Forget(int _fd) {
  // Before the close: the number cannot be given to another open meanwhile.
  const std::lock_guard lock(gDescriptors.Lock);
  gDescriptors.All.erase(_fd);
  gDescriptors.Files.erase(_fd);
}

int CountingClose(int _fd) {
  Forget(_fd);
  return FileOps::SystemTable().Close(_fd);
}

int CountingClosedir(DIR* _dir) {
  Forget(::dirfd(_dir));
  return FileOps::SystemTable().Closedir(_dir);
}

struct TManyFilesCase {
  const char* Name;
  TCopyDestinationType Type;
  bool Versions; // a plain copy whose every file was copied before: each is zipped as a version
  int Files;
};

void PrintTo(const TManyFilesCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class FeedAheadManyFiles : public TCopyScene,
                           public ::testing::WithParamInterface<TManyFilesCase> {};

// Thousands of tiny files are read ahead far faster than the walk stores them: what the workers
// hold must stay bounded by count, not by bytes alone, or the process runs out of descriptors. A
// worker holds a file open only while it reads it, and all the descriptors of the run stay well
// below the limit.
TEST_P(FeedAheadManyFiles, WorkersStoreEveryFileUnderALowDescriptorLimit) {
  const TManyFilesCase& c = GetParam();
  TTree tree;
  for (int i = 0; i < c.Files; ++i)
    tree.Entries.push_back(File("d" + QByteArray::number(i % 20) + "/f" + QByteArray::number(i),
                                "tiny " + QByteArray::number(i))
                               .MTime(cOld));
  Write(FSource, tree);
  const QString archive = FDest + QStringLiteral("/all.zip");
  Dest().SetDestinationType(c.Type);
  Dest().SetDestinationVar(c.Type == bdtCombinedZip ? archive : FDest);
  if (c.Versions) {
    Source().SetVersionZip(true);
    Source().SetVersionCount(1);
    ASSERT_EQ(Run(), resSuccess) << Log();
    for (const TEntry& entry : tree.Entries)
      Write(FSource, {File(entry.Path, *entry.Content + " changed").MTime(cNow)});
  }
  constexpr int cWorkers = 4;
  constexpr rlim_t cLimit = 256;
  const TZipFeedAhead::TThreadsScope threads(cWorkers);
  const TestEnv::TDescriptorLimitScope limit(cLimit);
  FileOps::TTable table = FileOps::SystemTable();
  table.Openat = &CountingOpenat;
  table.Close = &CountingClose;
  table.Closedir = &CountingClosedir;
  {
    const FileOps::TTableScope counting(table);
    EXPECT_EQ(Run(), resSuccess) << Log();
  }
  // The files open at once: those the workers read, and those the walk reads itself (a source it
  // copies, and a destination file it zips as a version).
  EXPECT_LE(gDescriptors.FilesPeak, size_t{cWorkers} + 2);
  EXPECT_LE(gDescriptors.AllPeak, cLimit / 4);
  if (c.Versions) {
    EXPECT_TRUE(Counted(c.Files, c.Files, 0, c.Files, 0, 0));
  } else {
    EXPECT_TRUE(Counted(c.Files, c.Files, c.Files, 0, 0, 0));
  }
  // Every entry reads back whole, one per file.
  TCapturedRun run;
  ASSERT_TRUE(RunProcessCaptured(
      {QStringLiteral("python3"), QStringLiteral("-c"),
       QStringLiteral("import sys, zipfile, pathlib\n"
                      "n = 0\n"
                      "for p in sorted(pathlib.Path(sys.argv[1]).rglob('*.zip')):\n"
                      "  z = zipfile.ZipFile(p)\n"
                      "  assert z.testzip() is None, p\n"
                      "  n += len(z.namelist())\n"
                      "print(n)\n"),
       FDest},
      run));
  EXPECT_EQ(run.ExitCode, 0u) << run.StdErr.toStdString();
  EXPECT_EQ(run.StdOut.trimmed(), QByteArray::number(c.Files));
}

INSTANTIATE_TEST_SUITE_P(Types, FeedAheadManyFiles,
                         ::testing::Values(TManyFilesCase{"Combined", bdtCombinedZip, false, 2000},
                                           TManyFilesCase{"Separate", bdtSeparateZips, false, 300},
                                           TManyFilesCase{"ZippedVersions", bdtDirectory, true,
                                                          400}),
                         [](const auto& _info) { return std::string(_info.param.Name); });

} // namespace
