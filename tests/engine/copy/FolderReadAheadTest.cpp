// The scan reads source folders ahead on a worker thread. Whatever the worker meets, the run must
// be the plain walk's: the same lines in the same order and the same destination. A fault scope
// (even one without rules) turns the worker off, which gives the plain walk to compare with.

#include "engine/copy/FolderReadAhead.h"
#include "engine/copy/CopyTask.h"
#include "engine/core/TaskSharedSection.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "platform/FileOps.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

using namespace FileTree;
using namespace std::chrono_literals;

namespace {

// The hooks of a scene, called from whichever thread makes the call. An open hook returns the
// errno the open fails with, or 0.
std::function<int(std::string_view _path, int _flags)> gOpenHook;
std::function<void()> gStatxHook;

int HookedOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  if (gOpenHook) {
    if (const int error = gOpenHook(TestEnv::CalledPath(_dirFd, _path), _flags); error != 0) {
      errno = error;
      return -1;
    }
  }
  return FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
}

int HookedStatx(int _dirFd, const char* _path, int _flags, unsigned _mask, struct statx* _result) {
  if (gStatxHook)
    gStatxHook();
  return FileOps::SystemTable().Statx(_dirFd, _path, _flags, _mask, _result);
}

FileOps::TTable HookedTable() {
  FileOps::TTable table = FileOps::SystemTable();
  table.Openat = HookedOpenat;
  table.Statx = HookedStatx;
  return table;
}

// Several levels, several folders a level, filters that log, entries that are reported.
const TTree cSource{
    File("top.txt", "t"),
    File("skip.tmp", "x"),
    File("a/one.txt", "1"),
    File("a/two.txt", "2"),
    File("a/a1/deep.txt", "d"),
    File("a/a1/a11/deeper.txt", "dd"),
    File("a/a2/x.tmp", "x"),
    File("a/a2/y.txt", "y"),
    Folder("a/a3"),
    File("b/b1/c.txt", "c"),
    File("b/bad\xff.txt", "bad"),
    Fifo("b/pipe"),
    Link("b/to-a2", "../a/a2"),
    Link("b/to-top", "../top.txt"),
    Link("c/c1/up", ".."),
    File("cache/c.txt", "c"),
    File("c/c1/c11/c111/leaf.txt", "l"),
    File("c/c2/z.txt", "z"),
    File("c/locked/inside.txt", "i"),
    File("c/gone/g.txt", "g"),
};
const TTree cDest{
    File("a/one.txt", "old"),    File("a/stale.txt", "s"),       File("a/a2/stale/s.txt", "s"),
    File("b/b1/extra.txt", "e"), File("c/locked/keep.txt", "k"), File("c/c2/old.txt", "o"),
    File("olddir/f.txt", "f"),
};

class FolderReadAhead : public TCopyScene {
public:
  void SetUp() override { SetUpScene(false); }

protected:
  void SetUpScene(bool _followLinks) {
    TCopyScene::SetUp();
    Source().SetIncludeSymbolicLinks(_followLinks);
    Dest().SetDestinationVar(FDest);
    Dest().SetDestinationType(bdtMirror);
    Source().SetExcludeFilesMask(QStringLiteral("*.tmp"));
    Source().SetExcludeDirsMask(QStringLiteral("cache"));
    Source().SetLogExcludedItems(true);
    Source().SetLogFileNames(true); // the queue's files in their order
  }

  struct TOutcome {
    TTaskExecuteResult Result;
    QStringList Lines;
    TTree Dest;
  };

  // The scene run on fresh trees, with the worker or without it.
  TOutcome RunOnce(bool _readAhead) {
    // Removed by their bytes: Qt's own file names cannot reach a name that is not UTF-8.
    DeleteDirectoryTree(FSource);
    DeleteDirectoryTree(FDest);
    Write(FSource, cSource);
    Write(FDest, cDest);
    const FileOps::TTableScope hooks(FTable);
    std::optional<FileOps::TFaultScope> plainWalk;
    if (!_readAhead)
      plainWalk.emplace();
    TOutcome outcome{Run(), FHarness.AllTexts(), Read(FDest, aContent | aMode)};
    return outcome;
  }

  // Both runs end alike; the outcome of the one with the worker.
  TOutcome RunBothWays() {
    const TOutcome plain = RunOnce(false);
    TOutcome ahead = RunOnce(true);
    EXPECT_EQ(ahead.Result, plain.Result);
    EXPECT_EQ(ahead.Lines, plain.Lines);
    EXPECT_TRUE(Matches(plain.Dest, ahead.Dest));
    return ahead;
  }

  QString Path(const char* _relative) const { return FSource + u'/' + QLatin1String(_relative); }

  FileOps::TTable FTable = HookedTable();
};

// Links followed or not: a followed link is queried through the folder the worker opened.
class FolderReadAheadLinks : public FolderReadAhead, public ::testing::WithParamInterface<bool> {
public:
  void SetUp() override { SetUpScene(GetParam()); }
};

TEST_P(FolderReadAheadLinks, GivesThePlainWalksRunOnSeveralLevels) {
  const TOutcome outcome = RunBothWays();
  EXPECT_EQ(outcome.Result, resSuccess) << outcome.Lines.join(u'\n').toStdString();
  const TTree copied{File("top.txt", "t"),
                     File("b/bad\xff.txt", "bad"), // a name that is not UTF-8 is a file too
                     File("a/one.txt", "1"),
                     File("a/two.txt", "2"),
                     File("a/a1/deep.txt", "d"),
                     File("a/a1/a11/deeper.txt", "dd"),
                     File("a/a2/y.txt", "y"),
                     File("b/b1/c.txt", "c"),
                     File("c/c1/c11/c111/leaf.txt", "l"),
                     File("c/c2/z.txt", "z"),
                     File("c/locked/inside.txt", "i"),
                     File("c/gone/g.txt", "g")};
  if (!GetParam()) {
    EXPECT_TRUE(Matches(copied, outcome.Dest));
    return;
  }
  TTree followed = copied;
  followed.Entries.push_back(File("b/to-a2/y.txt", "y"));
  followed.Entries.push_back(File("b/to-top", "t"));
  EXPECT_TRUE(Matches(followed, outcome.Dest));
}

INSTANTIATE_TEST_SUITE_P(Links, FolderReadAheadLinks, ::testing::Bool(), [](const auto& _info) {
  return std::string(_info.param ? "Followed" : "NotFollowed");
});

// A source folder that cannot be listed is an error line and loses nothing in the destination;
// so is one that disappears before its turn. A destination folder that cannot be listed is asked
// name by name.
TEST_F(FolderReadAhead, FoldersThatCannotBeListedOrVanishAreReportedAlike) {
  const std::string locked = QFile::encodeName(Path("c/locked/")).toStdString();
  const std::string gone = QFile::encodeName(Path("c/gone/")).toStdString();
  const std::string destLocked = QFile::encodeName(FDest + QStringLiteral("/b/b1/")).toStdString();
  gOpenHook = [&](std::string_view _path, int _flags) {
    if (_path == gone)
      QDir(QFile::decodeName(gone.c_str())).removeRecursively();
    const bool listing = (_flags & O_PATH) == 0;
    return listing && (_path == locked || _path == destLocked) ? EACCES : 0;
  };
  const TOutcome outcome = RunBothWays();
  gOpenHook = nullptr;
  const QString lines = outcome.Lines.join(u'\n');
  for (const char* folder : {"c/locked", "c/gone"})
    EXPECT_TRUE(lines.contains(LangStringFmt(S_COPY_LIST_DIR_FAILED, Path(folder), QString())))
        << folder << "\n"
        << lines.toStdString();
  // Nothing is deleted where a folder could not be listed.
  EXPECT_NE(outcome.Dest.Find("c/locked/keep.txt"), nullptr);
  EXPECT_NE(outcome.Dest.Find("b/b1/extra.txt"), nullptr);
}

// A terminate during the scan ends the walk where it is: the worker reads only what was planned,
// and nothing is copied.
TEST_F(FolderReadAhead, TerminateEndsTheWalkPromptly) {
  QDir(FSource).removeRecursively();
  constexpr int cWidth = 20;
  TTree wide;
  for (int i = 0; i < cWidth; ++i)
    for (int j = 0; j < cWidth; ++j)
      wide.Entries.push_back(
          File("d" + QByteArray::number(i) + "/e" + QByteArray::number(j) + "/f"));
  Write(FSource, wide);
  TCopyTask& task = FHarness.Task();
  std::atomic<int> queries{0};
  std::atomic<bool> asked{false};
  // The terminate comes from another thread, as a runner's does; the walk holds at the 30th
  // query until it is asked for.
  gStatxHook = [&] {
    if (++queries != 30)
      return;
    asked = true;
    const auto deadline = std::chrono::steady_clock::now() + TestEnv::Scaled(10s);
    while (!TaskSharedSection().Terminated() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  };
  std::thread controller([&] {
    while (!asked)
      std::this_thread::sleep_for(1ms);
    task.Terminate();
  });
  const FileOps::TTableScope hooks(FTable);
  const TTaskExecuteResult result = Run();
  controller.join();
  gStatxHook = nullptr;
  EXPECT_EQ(result, resTerminatedByUser);
  // The whole walk queries every folder and file once.
  EXPECT_LT(queries.load(), cWidth + 2 * cWidth * cWidth);
  EXPECT_TRUE(Matches({}, Read(FDest)));
}

// The reader alone, walked as the finder walks: whatever its bounds, it hands over every entry
// of every folder in the order a plain walk meets them, also when the walk leaves its plan.
TEST(FolderReadAheadBounds, EveryEntryInOrder) {
  const QString root = TestEnv::MakeTempDir(QStringLiteral("tree"));
  TTree tree{Folder("empty"), File("one/f"), File("deep/a/b/c/f")};
  for (int i = 0; i < 300; ++i)
    tree.Entries.push_back(File("wide/f" + QByteArray::number(i)));
  for (int i = 0; i < 20; ++i)
    tree.Entries.push_back(File("many/d" + QByteArray::number(i) + "/f"));
  Write(root, tree);
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const auto walk = [&](bool _threaded, TFolderReadAhead::TBounds _bounds, bool _skipSome) {
    TFolderReadAhead reader(AT_SYMLINK_NOFOLLOW, STATX_TYPE, _threaded, _bounds);
    QByteArrayList seen;
    std::function<void(const QByteArray&)> visit = [&](const QByteArray& _path) {
      TFolderReadAhead::TListing listing = reader.Take(_path, flags);
      QByteArrayList subfolders;
      while (const TFolderReadAhead::TEntry* entry = listing.Next()) {
        seen.append(_path + entry->Name.c_str() + (entry->Error != 0 ? " error" : ""));
        if (entry->Error == 0 && S_ISDIR(entry->Stat.stx_mode))
          subfolders.append(_path + entry->Name.c_str() + '/');
      }
      EXPECT_EQ(listing.Error(), 0);
      std::vector<TFolderReadAhead::TRequest> plan;
      for (const QByteArray& folder : subfolders)
        plan.push_back({folder, flags});
      reader.PlanNext(std::move(plan));
      std::this_thread::sleep_for(100us); // time for the worker to run into its bounds
      for (qsizetype i = 0; i < subfolders.size(); ++i)
        if (!_skipSome || i % 3 != 1)
          visit(subfolders[i]);
    };
    visit(QFile::encodeName(root) + '/');
    return seen;
  };
  for (const bool skipSome : {false, true}) {
    const QByteArrayList plain = walk(false, {}, skipSome);
    ASSERT_GT(plain.size(), 300);
    for (const TFolderReadAhead::TBounds bounds :
         {TFolderReadAhead::TBounds{1, 1, 1}, TFolderReadAhead::TBounds{16, 40, 2},
          TFolderReadAhead::TBounds{}})
      EXPECT_EQ(walk(true, bounds, skipSome), plain)
          << bounds.BatchEntries << " " << bounds.EntriesAhead << " " << bounds.FoldersAhead;
  }
}

// A folder the worker could not open for want of descriptors says nothing about the folder: the
// finder opens it itself when it takes it.
TEST(FolderReadAheadBounds, AFolderTheWorkerCouldNotOpenForWantOfDescriptorsIsTheFinders) {
  const QString root = TestEnv::MakeTempDir(QStringLiteral("tree"));
  Write(root, {File("a/f1"), File("b/f2"), File("c/f3")});
  const QByteArray top = QFile::encodeName(root) + '/';
  const std::thread::id finder = std::this_thread::get_id();
  std::mutex lock;
  std::condition_variable refused;
  int refusals = 0; // guarded by lock
  gOpenHook = [&](std::string_view, int _flags) {
    if (std::this_thread::get_id() == finder || (_flags & O_DIRECTORY) == 0)
      return 0;
    const std::lock_guard guard(lock);
    ++refusals;
    refused.notify_all();
    return EMFILE;
  };
  const FileOps::TTable table = HookedTable();
  const FileOps::TTableScope hooks(table);
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  TFolderReadAhead reader(AT_SYMLINK_NOFOLLOW, STATX_TYPE, true);
  reader.PlanNext({{top + "a/", flags}, {top + "b/", flags}, {top + "c/", flags}});
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(refused.wait_for(guard, 10s, [&] { return refusals == 3; })) << refusals;
  }
  for (const char* folder : {"a/", "b/", "c/"}) {
    TFolderReadAhead::TListing listing = reader.Take(top + folder, flags);
    EXPECT_TRUE(listing.Valid()) << folder;
    const TFolderReadAhead::TEntry* entry = listing.Next();
    EXPECT_NE(entry, nullptr) << folder;
    EXPECT_EQ(listing.Error(), 0) << folder;
  }
  gOpenHook = nullptr;
}

class FolderReadAheadLimit : public TCopyScene {};

// Under a low soft limit of open descriptors the worker holds only its share of them: an archive
// of two thousand one-file folders stores every file, without a line. (The worker of a sanitizer
// build holds some 16 folders at most, that of a release build up to 64, its former bound: the
// limit is low enough that either would run out.)
TEST_F(FolderReadAheadLimit, ReadsEveryFolderUnderALowDescriptorLimit) {
  constexpr int cFolders = 2000;
  TTree tree;
  for (int i = 0; i < cFolders; ++i)
    tree.Entries.push_back(File("d" + QByteArray::number(i) + "/f", QByteArray::number(i)));
  Write(FSource, tree);
  Dest().SetDestinationType(bdtCombinedZip);
  Dest().SetDestinationVar(FDest + QStringLiteral("/all.zip"));
  {
    const TestEnv::TDescriptorLimitScope limit(16);
    EXPECT_EQ(Run(), resSuccess) << Log();
  }
  EXPECT_TRUE(Counted(cFolders, cFolders, cFolders, 0, 0, 0));
  EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
}

} // namespace
