// How the archive destinations read the files the finder listed: a FIFO or a link put in a listed
// file's place between the scan and the read, and a file that changes while it is read. The swap
// and the change land between two calls, through the file-operations seam; each case also runs
// with workers reading ahead, which must end in the same lines and counts.

#include "engine/copy/CopyTask.h"
#include "engine/copy/FileVersions.h"
#include "engine/copy/ZipFeedAhead.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

// ---- The seam's hooks ----

enum class TSwap { None, Fifo, Link };
enum class TChange { None, Once, Always };

// What the hooks do to the file whose reading open they meet: its name in its folder, or its full
// path (for a file opened by path).
std::string gName;
std::string gPath;
TSwap gSwap = TSwap::None;
std::string gLinkTarget;
TChange gChange = TChange::None;
std::atomic<int> gOpens{0};
std::atomic<int> gChangedFd{-1}; // workers read ahead on threads of their own

bool IsTheFile(int _dirFd, const char* _path) {
  if (_dirFd == AT_FDCWD)
    return !gPath.empty() && gPath == TestEnv::CalledPath(_dirFd, _path);
  return !gName.empty() && gName == _path;
}

int HookedOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  const bool reads = (_flags & (O_DIRECTORY | O_PATH | O_CREAT | O_WRONLY | O_RDWR)) == 0;
  if (!reads || !IsTheFile(_dirFd, _path))
    return FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
  ++gOpens;
  if (gSwap != TSwap::None) {
    ::unlinkat(_dirFd, _path, 0);
    if (gSwap == TSwap::Fifo)
      ::mkfifoat(_dirFd, _path, 0644);
    else
      ::symlinkat(gLinkTarget.c_str(), _dirFd, _path);
    gSwap = TSwap::None;
  }
  const int fd = FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
  if (gChange == TChange::Always || (gChange == TChange::Once && gOpens == 1))
    gChangedFd = fd;
  return fd;
}

// The file shrinks to half its size once its first chunk was read.
void ShrinkAfterRead(int _fd, ssize_t _read) {
  struct stat st {};
  int fd = _fd;
  if (_read > 0 && gChangedFd.compare_exchange_strong(fd, -1) && ::fstat(_fd, &st) == 0 &&
      ::truncate(gPath.c_str(), st.st_size / 2) != 0)
    ADD_FAILURE() << "cannot shrink the file";
}

ssize_t HookedRead(int _fd, void* _buffer, size_t _count) {
  const ssize_t n = FileOps::SystemTable().Read(_fd, _buffer, _count);
  ShrinkAfterRead(_fd, n);
  return n;
}

ssize_t HookedPread(int _fd, void* _buffer, size_t _count, off_t _offset) {
  const ssize_t n = FileOps::SystemTable().Pread(_fd, _buffer, _count, _offset);
  ShrinkAfterRead(_fd, n);
  return n;
}

class ArchiveReads : public TCopyScene {
protected:
  void SetUp() override {
    TCopyScene::SetUp();
    FArchive = FDest + QStringLiteral("/all.zip");
    gName.clear();
    gPath.clear();
    gSwap = TSwap::None;
    gChange = TChange::None;
    gOpens = 0;
    gChangedFd = -1;
    FTable.Openat = &HookedOpenat;
    FTable.Read = &HookedRead;
    FTable.Pread = &HookedPread;
  }

  void UseType(TCopyDestinationType _type) {
    Dest().SetDestinationType(_type);
    Dest().SetDestinationVar(_type == bdtSeparateZips ? FDest : FArchive);
  }

  // A run under the hooks. A reader blocked on a FIFO is set free after ten seconds (scaled),
  // so that a fault shows as a failed expectation (FReaderFreed) rather than a hang.
  TTaskExecuteResult RunHooked(const QString& _fifo = QString()) {
    std::atomic<bool> done{false};
    FReaderFreed = false;
    std::thread watchdog([&] {
      for (int i = 0; i < 1000 * TestEnv::TimeFactor() && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done && !_fifo.isEmpty()) {
        const int fd = ::open(QFile::encodeName(_fifo).constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
          ::close(fd);
        FReaderFreed = true;
      }
    });
    TTaskExecuteResult result = resUndefined;
    {
      std::optional<TZipFeedAhead::TThreadsScope> threads;
      if (FThreads >= 0)
        threads.emplace(FThreads);
      const FileOps::TTableScope hooks(FTable);
      result = Run();
    }
    done = true;
    watchdog.join();
    return result;
  }

  // The entries of the combined archive, or the separate archives in the destination.
  QStringList Stored(TCopyDestinationType _type) const {
    if (_type == bdtSeparateZips)
      return QDir(FDest).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    TCapturedRun run;
    EXPECT_TRUE(
        RunProcessCaptured({QStringLiteral("unzip"), QStringLiteral("-Z1"), FArchive}, run));
    QStringList names = QString::fromUtf8(run.StdOut).split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
  }

  bool HasReadError(const QString& _path, uint32_t _error) const {
    return FHarness.HasLine(
        LangStringFmt(S_READ_SOURCE_FILE_FAILED, _path, SysErrorMessage(_error)), ltError);
  }

  FileOps::TTable FTable = FileOps::SystemTable();
  QString FArchive; // the combined archive
  std::atomic<bool> FReaderFreed{false};
  int FThreads = -1; // workers reading ahead of the walk; -1: as the run chooses
};

// Each case once with the walk alone and once with workers reading ahead.
template <typename TCase> std::vector<TCase> AloneAndAhead(std::initializer_list<TCase> _cases) {
  std::vector<TCase> all;
  for (const int threads : {0, 4}) {
    for (TCase c : _cases) {
      c.Threads = threads;
      all.push_back(c);
    }
  }
  return all;
}

template <typename TCase> std::string CaseName(const TCase& _case) {
  return std::string(_case.Name) + (_case.Threads > 0 ? "Ahead" : "");
}

// ---- A FIFO or a link in a listed file's place ----

struct TSwapCase {
  const char* Name;
  TCopyDestinationType Type;
  TSwap Swap;
  uint32_t Error; // the reason the line gives
  QStringList Stored;
  int Threads = 0;
};

void PrintTo(const TSwapCase& _case, std::ostream* _os) {
  *_os << CaseName(_case);
}

class SwappedSource : public ArchiveReads, public ::testing::WithParamInterface<TSwapCase> {};

// The file is never read: no run blocks on a FIFO, no archive holds what a link points to; the
// line a plain copy gives the file (a link in its place is a file gone since the scan, logged as
// information by default), and the other file stored.
TEST_P(SwappedSource, IsRefusedWithItsLineAndNothingStored) {
  const TSwapCase& c = GetParam();
  UseType(c.Type);
  FThreads = c.Threads;
  const QString secret = TestEnv::MakeTempDir(QStringLiteral("private")) + "/secret.txt";
  TestEnv::WriteFile(secret, "only root may read this");
  Write(FSource, {File("a.txt", "alpha").MTime(cOld), File("b.txt", "beta").MTime(cOld)});
  const QString path = FSource + QStringLiteral("/a.txt");
  gName = "a.txt";
  gPath = QFile::encodeName(path).toStdString();
  gSwap = c.Swap;
  gLinkTarget = secret.toStdString();
  const bool gone = c.Error == ERROR_FILE_NOT_FOUND;
  EXPECT_EQ(RunHooked(path), gone ? resSuccess : resError);
  EXPECT_FALSE(FReaderFreed) << "a reader blocked on the FIFO";
  // A worker that met the swap (unless the walk came first) leaves the file to the walk, which
  // meets it again.
  EXPECT_TRUE(gOpens == 1 || (c.Threads > 0 && gOpens == 2)) << gOpens;
  const TLogEventType type = gone ? ltInfo : ltError;
  EXPECT_TRUE(
      FHarness.Texts(type).contains(LangStringFmt(S_COPY_FILE_FAILED, SysErrorMessage(c.Error))))
      << Log();
  EXPECT_TRUE(FHarness.HasLine(path, type)) << Log();
  EXPECT_TRUE(Counted(1, 2, 1, 0, 0, 1));
  EXPECT_EQ(Stored(c.Type), c.Stored);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SwappedSource,
    ::testing::ValuesIn(AloneAndAhead<TSwapCase>({
        TSwapCase{"CombinedFifo", bdtCombinedZip, TSwap::Fifo, ERROR_NOT_SUPPORTED, {"b.txt"}},
        TSwapCase{"CombinedLink", bdtCombinedZip, TSwap::Link, ERROR_FILE_NOT_FOUND, {"b.txt"}},
        TSwapCase{"SeparateFifo", bdtSeparateZips, TSwap::Fifo, ERROR_NOT_SUPPORTED, {"b.txt.zip"}},
        TSwapCase{
            "SeparateLink", bdtSeparateZips, TSwap::Link, ERROR_FILE_NOT_FOUND, {"b.txt.zip"}},
    })),
    [](const auto& _info) { return CaseName(_info.param); });

// A zipped version reads the destination file it keeps: a FIFO in its place ends the version with
// its line, without blocking the run.
TEST_F(ArchiveReads, ZippedVersionOfAFifoIsRefusedWithoutBlocking) {
  Dest().SetDestinationVar(FDest);
  Source().SetVersionDirVar(QStringLiteral("."));
  Source().SetVersionCount(2);
  Source().SetVersionZip(true);
  Write(FSource, {File("a.txt", "one").MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  Write(FSource, {File("a.txt", "two").MTime(cNow)});
  const QString dest = FDest + QStringLiteral("/a.txt");
  gPath = QFile::encodeName(dest).toStdString();
  gSwap = TSwap::Fifo;
  EXPECT_EQ(RunHooked(dest), resError);
  EXPECT_FALSE(FReaderFreed) << "a reader blocked on the FIFO";
  // One line, naming the destination file (not a "source") and why.
  const QString version =
      FDest + QStringLiteral("/a ") + VersionStamp(FNow) + QStringLiteral("-CS.txt.zip");
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_VERSION_ZIP_FAILED, dest, version, LoadString(S_VERSION_NOT_REGULAR)),
      ltError))
      << Log();
  EXPECT_FALSE(HasReadError(dest, ERROR_NOT_SUPPORTED)) << Log();
  EXPECT_EQ(QDir(FDest).entryList({QStringLiteral("a *-CS.txt.zip")}, QDir::Files), QStringList());
}

// ---- A file that changes while it is read ----

struct TChangeCase {
  const char* Name;
  TCopyDestinationType Type;
  TChange Change;
  int Threads = 0;
};

void PrintTo(const TChangeCase& _case, std::ostream* _os) {
  *_os << CaseName(_case);
}

class ChangingSource : public ArchiveReads, public ::testing::WithParamInterface<TChangeCase> {};

// A file that shrinks while its first chunk is read is compressed again and stored as it is then;
// one that changes at every read fails with its line, and the entry stored before stays.
TEST_P(ChangingSource, IsStoredWholeOrFailsAndKeepsTheOldEntry) {
  const TChangeCase& c = GetParam();
  UseType(c.Type);
  FThreads = c.Threads;
  Write(FSource, {File("a.txt", "old content").MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QString archive = c.Type == bdtSeparateZips ? FDest + "/a.txt.zip" : FArchive;
  const QByteArray before = TestEnv::ReadFile(archive);
  QByteArray content(100000, 'x'); // its half stays below what a captured run keeps
  for (int i = 0; i < content.size(); i += 100)
    content[i] = static_cast<char>('a' + i % 26);
  Write(FSource, {File("a.txt", content).MTime(cNow)});
  gName = "a.txt";
  gPath = QFile::encodeName(FSource + "/a.txt").toStdString();
  gChange = c.Change;
  const TTaskExecuteResult result = RunHooked();
  TCapturedRun unzip;
  ASSERT_TRUE(RunProcessCaptured(
      {QStringLiteral("unzip"), QStringLiteral("-p"), archive, QStringLiteral("a.txt")}, unzip));
  if (c.Change == TChange::Once) {
    EXPECT_EQ(result, resSuccess) << Log();
    EXPECT_EQ(gOpens, 2);
    EXPECT_TRUE(Counted(1, 1, 0, 1, 0, 0));
    EXPECT_EQ(unzip.StdOut, content.left(content.size() / 2));
  } else {
    EXPECT_EQ(result, resError);
    // A worker's torn read (unless the walk came first) leaves the file to the walk, which reads
    // it twice as it always does.
    EXPECT_TRUE(gOpens == 2 || (c.Threads > 0 && gOpens == 3)) << gOpens;
    EXPECT_TRUE(Counted(0, 1, 0, 0, 0, 1));
    EXPECT_TRUE(HasReadError(FSource + "/a.txt", cErrorFileChanged)) << Log();
    EXPECT_EQ(TestEnv::ReadFile(archive), before);
  }
  EXPECT_EQ(QDir(FDest).entryList(QDir::Files | QDir::Hidden),
            QStringList{QFileInfo(archive).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Types, ChangingSource,
                         ::testing::ValuesIn(AloneAndAhead<TChangeCase>({
                             TChangeCase{"CombinedOnce", bdtCombinedZip, TChange::Once},
                             TChangeCase{"CombinedAlways", bdtCombinedZip, TChange::Always},
                             TChangeCase{"SeparateOnce", bdtSeparateZips, TChange::Once},
                             TChangeCase{"SeparateAlways", bdtSeparateZips, TChange::Always},
                         })),
                         [](const auto& _info) { return CaseName(_info.param); });

} // namespace
