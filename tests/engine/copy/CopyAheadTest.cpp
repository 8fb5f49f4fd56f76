// The ahead copy: small files prepared on worker threads into unnamed files, committed by the
// walk in queue order. A run with it gives the tree, log and counters of the one-file-at-a-time
// copy, and nothing it prepared outlives a terminate.

#include "engine/copy/CopyAhead.h"
#include "engine/copy/CopyTask.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "platform/FileOps.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileTree;
using namespace std::chrono_literals;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

int OpenDescriptors() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                              .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)
                              .size());
}

// Open descriptors of unnamed files (O_TMPFILE), as the system names them.
int UnnamedFiles() {
  int count = 0;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
    count += QFile::symLinkTarget(fds.filePath(fd)).contains(QStringLiteral("/#"));
  return count;
}

template <typename TPredicate> bool WaitFor(TPredicate _done) {
  for (int i = 0; i < 5000 * TestEnv::TimeFactor(); ++i) {
    if (_done())
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return _done();
}

QByteArray Content(int _fd) {
  const QByteArray path = "/proc/self/fd/" + QByteArray::number(_fd);
  const FileOps::TFd reader(::open(path.constData(), O_RDONLY | O_CLOEXEC));
  QByteArray data(1 << 16, '\0');
  const ssize_t n = ::pread(reader.Get(), data.data(), static_cast<size_t>(data.size()), 0);
  data.resize(n < 0 ? 0 : static_cast<int>(n));
  return data;
}

// The identity the finder lists for _name in _dir (nothing for a name that is not there).
TListedFileId Listed(const TCopyAhead::TFolderFd& _dir, const QByteArray& _name) {
  struct statx st {};
  if (::statx(_dir->Get(), _name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0)
    return {};
  return {ListedDevice(st), st.stx_ino};
}

TEST(CopyAhead, PreparesRegularSmallFilesAndLeavesTheRestToTheWalk) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  const QDateTime when(QDate(2023, 7, 1), QTime(8, 30), Qt::UTC);
  Write(source, {File("ok", "data").Mode(0640).MTime(when), File("empty", ""),
                 File("big").Size(TCopyAhead::cMaxFileSize + 1), Link("link", "ok"), Folder("dir"),
                 File("swapped", "listed")});
  const auto folder = [](const QString& _path) {
    return std::make_shared<const FileOps::TFd>(
        ::open(QFile::encodeName(_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  const TCopyAhead::TFolderFd sourceDir = folder(source);
  const TCopyAhead::TFolderFd destDir = folder(dest);
  const std::vector<QByteArray> names{"ok", "empty", "big", "link", "dir", "missing", "swapped"};
  std::vector<TListedFileId> listed;
  listed.reserve(names.size());
  for (const QByteArray& name : names)
    listed.push_back(Listed(sourceDir, name));
  // Another file takes the name after the listing.
  TestEnv::WriteFile(source + QStringLiteral("/swapped.new"), "another");
  ASSERT_EQ(::rename(QFile::encodeName(source + QStringLiteral("/swapped.new")).constData(),
                     QFile::encodeName(source + QStringLiteral("/swapped")).constData()),
            0);
  TCopyAhead ahead(2);
  for (size_t i = 0; i < names.size(); ++i)
    ahead.Add(static_cast<int>(i), sourceDir, names[i], listed[i], false, destDir, true);
  ahead.Submit();
  // A job no worker has started is the walk's to copy: wait until the two files are prepared.
  ASSERT_TRUE(WaitFor([] { return UnnamedFiles() == 2; }));

  std::optional<TCopyAhead::TPrepared> ok = ahead.Take(0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Content(ok->Target.Get()), QByteArray("data"));
  struct stat st {};
  ASSERT_EQ(::fstat(ok->Target.Get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, when.toSecsSinceEpoch());
  EXPECT_EQ(ok->SourceStat.stx_size, 4u);
  std::optional<TCopyAhead::TPrepared> empty = ahead.Take(1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(Content(empty->Target.Get()), QByteArray());
  // Too large by now, a link in the file's place, a folder, a file gone, another file than the
  // one listed: the walk's own copy gives their lines.
  for (int index = 2; index < 7; ++index)
    EXPECT_FALSE(ahead.Take(index)) << names[static_cast<size_t>(index)].constData();
  // Nothing was named in the destination.
  EXPECT_TRUE(Matches({}, Read(dest)));
}

TEST(CopyAhead, DroppingOutstandingWorkClosesEveryFile) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  TTree tree;
  for (int i = 0; i < 40; ++i)
    tree.Entries.push_back(File("f" + QByteArray::number(i)).Size(1000 + i));
  Write(source, tree);
  const int before = OpenDescriptors();
  {
    const auto sourceDir = std::make_shared<const FileOps::TFd>(
        ::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto destDir = std::make_shared<const FileOps::TFd>(
        ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TCopyAhead ahead(3);
    for (int i = 0; i < 40; ++i) {
      const QByteArray name = "f" + QByteArray::number(i);
      ahead.Add(i, sourceDir, name, Listed(sourceDir, name), false, destDir, true);
    }
    ahead.Submit();
    // A later index drops the files before it, taken or not.
    ahead.Take(5);
    ahead.CloseLater(FileOps::TFd(::dup(1)));
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(Matches({}, Read(dest)));
}

// Called by the data copies of the test below, on the workers.
std::function<void(int _sourceFd)> gAheadBeforeData;

ssize_t AheadHookCopyFileRange(int _in, off_t* _inOffset, int _out, off_t* _outOffset,
                               size_t _count, unsigned _flags) {
  if (gAheadBeforeData)
    gAheadBeforeData(_in);
  return FileOps::SystemTable().CopyFileRange(_in, _inOffset, _out, _outOffset, _count, _flags);
}

TEST(CopyAhead, AFileThatChangesWhileItIsReadIsNotPrepared) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  Write(source, {File("steady").Size(5000), File("growing").Size(300000)});
  const QByteArray growing = QFile::encodeName(source + QStringLiteral("/growing"));
  const auto folder = [](const QString& _path) {
    return std::make_shared<const FileOps::TFd>(
        ::open(QFile::encodeName(_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  const TCopyAhead::TFolderFd sourceDir = folder(source);
  const TCopyAhead::TFolderFd destDir = folder(dest);
  FileOps::TTable table = FileOps::SystemTable();
  table.CopyFileRange = AheadHookCopyFileRange;
  table.Ficlone = [](int, int) {
    errno = EOPNOTSUPP; // the data is read, whatever the file system offers
    return -1;
  };
  const FileOps::TTableScope scope(table);
  std::atomic<bool> grown{false};
  gAheadBeforeData = [&](int _sourceFd) {
    struct stat read {};
    struct stat file {};
    if (::fstat(_sourceFd, &read) == 0 && ::stat(growing.constData(), &file) == 0 &&
        read.st_ino == file.st_ino && !grown.exchange(true)) {
      EXPECT_EQ(::truncate(growing.constData(), file.st_size + 1), 0);
    }
  };
  const auto reset = qScopeGuard([] { gAheadBeforeData = nullptr; });
  {
    TCopyAhead ahead(2);
    ahead.Add(0, sourceDir, "steady", Listed(sourceDir, "steady"), false, destDir, true);
    ahead.Add(1, sourceDir, "growing", Listed(sourceDir, "growing"), false, destDir, true);
    ahead.Submit();
    ASSERT_TRUE(WaitFor([&] { return grown.load(); }));
    EXPECT_TRUE(ahead.Take(0));
    EXPECT_FALSE(ahead.Take(1)); // waited for: the walk copies it itself
  }
  EXPECT_EQ(UnnamedFiles(), 0);
}

// ---- Whole runs, with and without the ahead copy ----

class AheadAndSequential : public TCopyScene,
                           public ::testing::WithParamInterface<TCopyDestinationType> {
protected:
  void SetUp() override {
    TCopyScene::SetUp();
    Dest().SetDestinationVar(FDest);
    Dest().SetDestinationType(GetParam());
  }

  struct TOutcome {
    TTaskExecuteResult Result;
    QStringList Lines;
    TCopyStatistics Counters;
    TTree Dest;
  };

  // One run from _dest as it stood; temporary names are random, so they read as one.
  TOutcome RunFrom(const TTree& _dest) {
    QDir(FDest).removeRecursively();
    QDir().mkpath(FDest);
    Write(FDest, _dest);
    TOutcome outcome;
    outcome.Result = Run();
    static const QRegularExpression temporary(QStringLiteral("\\.zt-[^/ ]*\\.tmp"));
    for (QString line : FHarness.AllTexts())
      outcome.Lines.append(line.replace(temporary, QStringLiteral(".zt-#.tmp")));
    FHarness.Task().GetCopyStatistics(outcome.Counters);
    outcome.Dest = Read(FDest);
    for (TEntry& entry : outcome.Dest.Entries)
      entry.Path =
          QString::fromUtf8(entry.Path).replace(temporary, QStringLiteral(".zt-#.tmp")).toUtf8();
    return outcome;
  }
};

TEST_P(AheadAndSequential, GiveTheSameTreeLogAndCounters) {
  Source().SetOverwriteReadOnlyFiles(false);
  TTree source;
  TTree dest{File("gone.txt", "g").MTime(cOld),
             File("d1/clash/inner", "a folder where a file goes").MTime(cOld),
             File("d2/locked", "old").Mode(0444).MTime(cOld)};
  for (int folder = 0; folder < 4; ++folder) {
    const QByteArray dir = "d" + QByteArray::number(folder) + (folder == 3 ? "/deep/" : "/");
    for (int i = 0; i < 30; ++i) {
      const QByteArray name = dir + "f" + QByteArray::number(i);
      source.Entries.push_back(File(name, name + QByteArray(i * 37, 'x')).MTime(cNow));
      if (i % 7 == 0) // older copies to update
        dest.Entries.push_back(File(name, "old").MTime(cOld));
    }
  }
  source.Entries.push_back(File("d1/empty", "").MTime(cNow));
  source.Entries.push_back(File("d1/clash", "file").MTime(cNow));
  source.Entries.push_back(File("d2/locked", "new").MTime(cNow));
  source.Entries.push_back(File("d2/large").Size(TCopyAhead::cMaxFileSize + 4096).MTime(cNow));
  Write(FSource, source);

  ASSERT_TRUE(TCopyAhead::Available());
  const TOutcome ahead = RunFrom(dest);
  TOutcome sequential;
  {
    // The file-operations seam runs the copy one file at a time.
    FileOps::TFaultScope oneAtATime;
    ASSERT_FALSE(TCopyAhead::Available());
    sequential = RunFrom(dest);
  }
  // The read-only file fails alone, when its prepared data is to be named.
  EXPECT_EQ(ahead.Result, resError) << ahead.Lines.join(u'\n').toStdString();
  EXPECT_EQ(ahead.Result, sequential.Result);
  EXPECT_EQ(ahead.Lines, sequential.Lines);
  EXPECT_TRUE(Matches(sequential.Dest, ahead.Dest));
  EXPECT_TRUE(Matches(ahead.Dest, sequential.Dest));
  const TCopyStatistics& a = ahead.Counters;
  const TCopyStatistics& s = sequential.Counters;
  EXPECT_EQ(a.FilesSuccessfullyProcessed, s.FilesSuccessfullyProcessed);
  EXPECT_EQ(a.FilesNew, s.FilesNew);
  EXPECT_EQ(a.FilesUpdated, s.FilesUpdated);
  EXPECT_EQ(a.FilesDeleted, s.FilesDeleted);
  EXPECT_EQ(a.FilesFailed, 1);
  EXPECT_EQ(a.FilesFailed, s.FilesFailed);
  EXPECT_EQ(a.BytesProcessedSuccessfully, s.BytesProcessedSuccessfully);
  // Every copied file is whole.
  for (const TEntry& entry : Read(FSource).Entries)
    if (entry.Kind == TKind::File && entry.Path != "d1/clash" && entry.Path != "d2/locked") {
      const TEntry* copied = ahead.Dest.Find(entry.Path);
      ASSERT_NE(copied, nullptr) << entry.Path.constData();
      EXPECT_EQ(copied->Content, entry.Content) << entry.Path.constData();
    }
}

TEST_P(AheadAndSequential, TerminateLeavesOnlyWholeFilesAndNothingOpen) {
  TTree source;
  for (int folder = 0; folder < 4; ++folder)
    for (int i = 0; i < 100; ++i)
      source.Entries.push_back(
          File("d" + QByteArray::number(folder) + "/f" + QByteArray::number(i)).Size(512 + i));
  Write(FSource, source);
  const int before = OpenDescriptors();
  // Once the first file is on the disk (its line logged), the pause holds the walk at its next
  // file while the workers have files prepared.
  Source().SetLogFileNames(true);
  EXPECT_EQ(RunAndTerminateWhenCopying(LoadString(S_ITEM_NEW) + QStringLiteral(" - ")),
            resTerminatedByUser)
      << Log();
  EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
  const TTree copied = Read(FDest);
  const TTree original = Read(FSource);
  size_t files = 0;
  for (const TEntry& entry : copied.Entries) {
    if (entry.Kind != TKind::File)
      continue;
    ++files;
    const TEntry* from = original.Find(entry.Path);
    ASSERT_NE(from, nullptr) << Printable(entry.Path);
    EXPECT_EQ(entry.Content, from->Content) << Printable(entry.Path);
  }
  EXPECT_GE(files, 1u) << Log();
  EXPECT_LT(files, source.Entries.size()) << "the run ended before the terminate";
  // The summary counts exactly the files that reached the disk.
  EXPECT_TRUE(Counted(static_cast<int>(files), static_cast<int>(source.Entries.size()),
                      static_cast<int>(files), 0, 0, 0));
  // The prepared files were closed: none is left to be named.
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(DestinationTypes, AheadAndSequential,
                         ::testing::Values(bdtDirectory, bdtMirror), [](const auto& _info) {
                           return std::string(_info.param == bdtMirror ? "Mirror" : "Copy");
                         });

} // namespace
