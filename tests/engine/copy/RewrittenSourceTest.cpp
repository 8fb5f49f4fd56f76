// A small file rewritten in place while a copy reads it, in every destination type: what is
// stored is always one state of the file, never bytes of two, and a file that keeps changing is
// a failure with its line.
//
// The deterministic cases run under a file system of the seam on which a write stamps the file's
// times when it starts and its data lands a moment later, as on every Linux file system: a write
// begins as the copy opens the file and lands its second half only after a few milliseconds, or
// at the latest between the read and the check after it. A copy that reads at once gets half of
// each generation and a status that did not move. The stress cases rewrite the file from a thread
// of their own, with the copy's workers running.

#include "engine/copy/CopyTask.h"
#include "engine/copy/ZipFeedAhead.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zip.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

constexpr int cRewrittenSize = 5000;

// Generation _generation of the rewritten file: every byte its letter.
QByteArray Generation(int _generation) {
  return QByteArray(cRewrittenSize, static_cast<char>('A' + _generation % 26));
}

// Whether _content is one generation's bytes.
bool OneGeneration(const QByteArray& _content) {
  return _content.size() == cRewrittenSize && _content.count(_content.front()) == cRewrittenSize;
}

statx_timestamp CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return {now.tv_sec, static_cast<uint32_t>(now.tv_nsec), 0};
}

// The file system of the deterministic cases, for one file. Each read open of the file starts a
// write of its next generation: the stamp and the first half at once, the second half later, at
// the latest at the first status query of the file after a read. With TLanding::AfterAMoment the
// second half lands at the first call on the file once cLandsAfter has passed. With
// TLanding::WhenTheLockIsTaken the write stalled half-way, cStalledForNs before the open, and
// lands when a SEEK_DATA or SEEK_HOLE query takes the file's lock, which waits for a write in
// flight on the file systems that lock a file for a write. With _keepsChanging every read of the
// file also writes a whole generation first, which moves the stamp. Calls come from the walk and
// from the zip feed's workers.
enum class TLanding { AfterAMoment, WhenTheLockIsTaken };

class TInFlightWrites {
public:
  static constexpr auto cLandsAfter = std::chrono::milliseconds(5);
  static constexpr int64_t cStalledForNs = 50 * 1000 * 1000;

  TInFlightWrites(const QString& _path, TLanding _landing, bool _keepsChanging)
      : FWriter(::open(QFile::encodeName(_path).constData(), O_WRONLY | O_CLOEXEC)),
        FLanding(_landing), FKeepsChanging(_keepsChanging) {
    struct stat st {};
    EXPECT_EQ(::fstat(FWriter.Get(), &st), 0) << _path.toStdString();
    FDevice = st.st_dev;
    FInode = st.st_ino;
    // The generations go on from the one the file holds.
    FGeneration = TestEnv::ReadFile(_path).front() - 'A';
    gInstance = this;
  }
  ~TInFlightWrites() { gInstance = nullptr; }
  TInFlightWrites(const TInFlightWrites&) = delete;
  TInFlightWrites& operator=(const TInFlightWrites&) = delete;

  // The generations begun.
  int Writes() const {
    const std::lock_guard lock(FLock);
    return FWrites;
  }

  FileOps::TTable Table() const {
    FileOps::TTable table = FileOps::SystemTable();
    table.Openat = &HookedOpenat;
    table.Read = &HookedRead;
    table.Pread = &HookedPread;
    table.CopyFileRange = &HookedCopyFileRange;
    table.Ficlone = &NoClone;
    table.Statx = &HookedStatx;
    table.Lseek = &HookedLseek;
    return table;
  }

private:
  bool IsTheFile(int _fd) const {
    struct stat st {};
    return ::fstat(_fd, &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode;
  }

  // A generation whose first half lands now; the stamp is that of its start.
  void Begin(bool _stalled = false) {
    ++FGeneration;
    ++FWrites;
    FStamp = CoarseNow();
    if (_stalled) {
      const int64_t stamp = FStamp.tv_sec * 1000000000LL + FStamp.tv_nsec - cStalledForNs;
      FStamp.tv_sec = stamp / 1000000000LL;
      FStamp.tv_nsec = static_cast<uint32_t>(stamp % 1000000000LL);
    }
    FStamped = true;
    FPending = Generation(FGeneration);
    FBegun = std::chrono::steady_clock::now();
    FReadSinceBegun = false;
    Put(0, cRewrittenSize / 2);
  }
  void Land() {
    if (!FPending.isEmpty())
      Put(cRewrittenSize / 2, cRewrittenSize);
    FPending.clear();
  }
  void LandWhenDue() {
    if (FLanding == TLanding::AfterAMoment &&
        std::chrono::steady_clock::now() - FBegun >= cLandsAfter)
      Land();
  }
  void Put(int _from, int _to) {
    const QByteArray data = FPending.isEmpty() ? Generation(FGeneration) : FPending;
    EXPECT_EQ(
        ::pwrite(FWriter.Get(), data.constData() + _from, static_cast<size_t>(_to - _from), _from),
        _to - _from);
  }

  void Opened(int _fd) {
    if (_fd < 0 || !IsTheFile(_fd))
      return;
    const std::lock_guard lock(FLock);
    Land();
    Begin(FLanding == TLanding::WhenTheLockIsTaken);
  }
  void LockTaken(int _fd) {
    if (!IsTheFile(_fd))
      return;
    const std::lock_guard lock(FLock);
    Land();
  }
  void Reading(int _fd) {
    if (!IsTheFile(_fd))
      return;
    const std::lock_guard lock(FLock);
    LandWhenDue();
    if (FKeepsChanging) {
      Land();
      Begin();
      Land();
    }
    FReadSinceBegun = true;
  }
  void Queried(struct statx& _st) {
    if (makedev(_st.stx_dev_major, _st.stx_dev_minor) != FDevice || _st.stx_ino != FInode)
      return;
    const std::lock_guard lock(FLock);
    if (FReadSinceBegun)
      Land();
    else
      LandWhenDue();
    if (FStamped)
      _st.stx_mtime = _st.stx_ctime = FStamp;
  }

  static int HookedOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
    const int fd = FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
    if ((_flags & (O_DIRECTORY | O_PATH | O_CREAT | O_WRONLY | O_RDWR)) == 0)
      gInstance->Opened(fd);
    return fd;
  }
  static ssize_t HookedRead(int _fd, void* _buffer, size_t _count) {
    gInstance->Reading(_fd);
    return FileOps::SystemTable().Read(_fd, _buffer, _count);
  }
  static ssize_t HookedPread(int _fd, void* _buffer, size_t _count, off_t _offset) {
    gInstance->Reading(_fd);
    return FileOps::SystemTable().Pread(_fd, _buffer, _count, _offset);
  }
  static ssize_t HookedCopyFileRange(int _in, off_t* _inOffset, int _out, off_t* _outOffset,
                                     size_t _count, unsigned _flags) {
    gInstance->Reading(_in);
    return FileOps::SystemTable().CopyFileRange(_in, _inOffset, _out, _outOffset, _count, _flags);
  }
  static int NoClone(int, int) {
    errno = EOPNOTSUPP; // the data is read, whatever the file system offers
    return -1;
  }
  static off_t HookedLseek(int _fd, off_t _offset, int _whence) {
    if (_whence == SEEK_HOLE || _whence == SEEK_DATA)
      gInstance->LockTaken(_fd);
    return FileOps::SystemTable().Lseek(_fd, _offset, _whence);
  }
  static int HookedStatx(int _dirFd, const char* _path, int _flags, unsigned _mask,
                         struct statx* _result) {
    const int result = FileOps::SystemTable().Statx(_dirFd, _path, _flags, _mask, _result);
    if (result == 0)
      gInstance->Queried(*_result);
    return result;
  }

  static inline TInFlightWrites* gInstance = nullptr;

  const FileOps::TFd FWriter;
  const TLanding FLanding;
  const bool FKeepsChanging;
  dev_t FDevice = 0;
  ino_t FInode = 0;
  mutable std::mutex FLock;
  int FGeneration = 0;          // guarded by FLock
  int FWrites = 0;              // guarded by FLock
  statx_timestamp FStamp{};     // guarded by FLock
  bool FStamped = false;        // guarded by FLock
  QByteArray FPending;          // guarded by FLock, the generation whose second half is to land
  bool FReadSinceBegun = false; // guarded by FLock
  std::chrono::steady_clock::time_point FBegun; // guarded by FLock
};

// The entry _name of the archive _archive as libzip reads it (with _password), or nothing.
std::optional<QByteArray> EntryOf(const QString& _archive, const char* _name,
                                  const QString& _password) {
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(_archive).constData(), ZIP_RDONLY, &error);
  if (archive == nullptr)
    return std::nullopt;
  std::optional<QByteArray> content;
  const QByteArray password = _password.toUtf8();
  zip_file_t* file =
      zip_fopen_encrypted(archive, _name, 0, password.isEmpty() ? nullptr : password.constData());
  if (file != nullptr) {
    QByteArray data(cRewrittenSize * 2, '\0');
    const zip_int64_t got = zip_fread(file, data.data(), static_cast<zip_uint64_t>(data.size()));
    if (got >= 0)
      content = data.left(got);
    zip_fclose(file);
  }
  zip_discard(archive);
  return content;
}

enum class TTarget { Source, ZippedVersion };

struct TRewriteCase {
  const char* Name;
  TCopyDestinationType Type;
  bool SafeCopy = true;
  const char* Password = ""; // AES
  TTarget Target = TTarget::Source;
  int Threads = 0; // zip feed workers
};

void PrintTo(const TRewriteCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class RewrittenSource : public TCopyScene {
protected:
  void SetUpCase(const TRewriteCase& _case) {
    FCase = _case;
    Dest().SetDestinationType(_case.Type);
    const bool combined = _case.Type == bdtCombinedZip;
    Dest().SetDestinationVar(combined ? FDest + QStringLiteral("/all.zip") : FDest);
    Dest().SetZipEncryptionPassword(QString::fromLatin1(_case.Password));
    Source().SetZipEncryptionMethod(zemWinZipAES);
    Source().SetUseSafeCopy(_case.SafeCopy);
    if (_case.Target == TTarget::ZippedVersion) {
      Source().SetVersionDirVar(QStringLiteral("."));
      Source().SetVersionCount(2);
      Source().SetVersionZip(true);
    }
  }

  // Writes the source; for a zipped version, copies it once and changes it, so that the next run
  // zips the destination file. The path of the file that will be rewritten.
  QString Prepare(const TTree& _others) {
    TTree tree = _others;
    tree.Entries.push_back(File("a.txt", Generation(0)).MTime(cOld));
    Write(FSource, tree);
    if (FCase.Target == TTarget::Source)
      return FSource + QStringLiteral("/a.txt");
    EXPECT_EQ(Run(), resSuccess) << Log();
    Write(FSource, {File("a.txt", "the new source").MTime(cNow)});
    return FDest + QStringLiteral("/a.txt");
  }

  TTaskExecuteResult RunRewritten(const FileOps::TTable* _table) {
    std::optional<TZipFeedAhead::TThreadsScope> threads;
    if (FCase.Threads > 0)
      threads.emplace(FCase.Threads);
    std::optional<FileOps::TTableScope> hooks;
    if (_table != nullptr)
      hooks.emplace(*_table);
    return Run();
  }

  // What the run stored of the rewritten file under its name, or nothing.
  std::optional<QByteArray> Stored() const {
    const QString password = QString::fromLatin1(FCase.Password);
    if (FCase.Target == TTarget::ZippedVersion) {
      const QStringList versions =
          QDir(FDest).entryList({QStringLiteral("a *-CS.txt.zip")}, QDir::Files);
      if (versions.size() != 1)
        return std::nullopt;
      return EntryOf(FDest + u'/' + versions.front(), "a.txt", password);
    }
    switch (FCase.Type) {
    case bdtCombinedZip:
      return EntryOf(FDest + QStringLiteral("/all.zip"), "a.txt", password);
    case bdtSeparateZips:
      return EntryOf(FDest + QStringLiteral("/a.txt.zip"), "a.txt", password);
    default:
      if (!QFile::exists(FDest + QStringLiteral("/a.txt")))
        return std::nullopt;
      return TestEnv::ReadFile(FDest + QStringLiteral("/a.txt"));
    }
  }

  TRewriteCase FCase;
};

class RewrittenSourceTypes : public RewrittenSource,
                             public ::testing::WithParamInterface<TRewriteCase> {
protected:
  void SetUp() override {
    RewrittenSource::SetUp();
    SetUpCase(GetParam());
  }
};

// A write in flight as the copy opens the file, just begun or stalled half-way since a while: the
// copy reads only once it has landed, and stores that generation whole.
TEST_P(RewrittenSourceTypes, AWriteInFlightAtTheOpenIsNeverStoredTorn) {
  const QString path = Prepare({File("b.txt", "beta").MTime(cOld)});
  for (const TLanding landing : {TLanding::AfterAMoment, TLanding::WhenTheLockIsTaken}) {
    SCOPED_TRACE(landing == TLanding::AfterAMoment ? "lands after a moment" : "stalled");
    // Each run writes anew what it stores.
    QFile::remove(FDest + QStringLiteral("/a.txt.zip"));
    QFile::remove(FDest + QStringLiteral("/all.zip"));
    for (const QString& version :
         QDir(FDest).entryList({QStringLiteral("a *-CS.txt.zip")}, QDir::Files))
      QFile::remove(FDest + u'/' + version);
    if (FCase.Target == TTarget::ZippedVersion)
      Write(FDest, {File("a.txt", Generation(0)).MTime(cOld)});
    else
      QFile::remove(FDest + QStringLiteral("/a.txt"));
    TInFlightWrites writes(path, landing, false);
    const FileOps::TTable table = writes.Table();
    EXPECT_EQ(RunRewritten(&table), resSuccess) << Log();
    EXPECT_GE(writes.Writes(), 1);
    const std::optional<QByteArray> stored = Stored();
    ASSERT_TRUE(stored.has_value()) << Log();
    EXPECT_TRUE(OneGeneration(*stored)) << stored->toStdString();
    EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
  }
}

class RewrittenSourceKeepsChanging : public RewrittenSourceTypes {};

// A file written at every read changes under each attempt: it fails with the change line, and
// nothing of it is stored under its name.
TEST_P(RewrittenSourceKeepsChanging, AFileThatKeepsChangingFailsWithTheChangeLine) {
  const QString path = Prepare({File("b.txt", "beta").MTime(cOld)});
  TInFlightWrites writes(path, TLanding::AfterAMoment, true);
  const FileOps::TTable table = writes.Table();
  EXPECT_EQ(RunRewritten(&table), resError) << Log();
  EXPECT_TRUE(FHarness.HasLine(SysErrorMessage(cErrorFileChanged), ltError)) << Log();
  EXPECT_TRUE(FHarness.HasLine(path, ltError)) << Log();
  EXPECT_TRUE(Counted(1, 2, 1, 0, 0, 1));
  EXPECT_FALSE(Stored().has_value());
}

const TRewriteCase cSourceCases[] = {
    {"Copy", bdtDirectory},
    {"CopyInPlace", bdtDirectory, false},
    {"Mirror", bdtMirror},
    {"Combined", bdtCombinedZip},
    {"CombinedAhead", bdtCombinedZip, true, "", TTarget::Source, 4},
    {"CombinedAes", bdtCombinedZip, true, "s3cret"},
    {"CombinedAesAhead", bdtCombinedZip, true, "s3cret", TTarget::Source, 4},
    {"Separate", bdtSeparateZips},
    {"SeparateAhead", bdtSeparateZips, true, "", TTarget::Source, 4},
    {"SeparateAes", bdtSeparateZips, true, "s3cret"},
};
// The destination file that a zipped version reads.
const TRewriteCase cVersionCases[] = {
    {"ZippedVersion", bdtDirectory, true, "", TTarget::ZippedVersion},
    {"ZippedVersionAhead", bdtDirectory, true, "", TTarget::ZippedVersion, 4},
};

std::string RewriteCaseName(const ::testing::TestParamInfo<TRewriteCase>& _info) {
  return _info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Types, RewrittenSourceTypes, ::testing::ValuesIn(cSourceCases),
                         RewriteCaseName);
INSTANTIATE_TEST_SUITE_P(Versions, RewrittenSourceTypes, ::testing::ValuesIn(cVersionCases),
                         RewriteCaseName);
// A version that cannot be made is the versions' own outcome, not the file's.
INSTANTIATE_TEST_SUITE_P(Types, RewrittenSourceKeepsChanging, ::testing::ValuesIn(cSourceCases),
                         RewriteCaseName);

// A thread rewrites the file in place, one whole generation per write, as fast as it can, while
// copies run with their workers: every copy stores one generation or fails with the change line.
class RewrittenSourceStress : public RewrittenSource,
                              public ::testing::WithParamInterface<TRewriteCase> {};

TEST_P(RewrittenSourceStress, NoCopyIsTornWhileAThreadRewritesTheFile) {
  SetUpCase(GetParam());
  // Files before it, so that the workers take it.
  TTree others;
  for (int i = 0; i < 8; ++i)
    others.Entries.push_back(File("b" + QByteArray::number(i) + ".txt", "beta").MTime(cOld));
  const QString path = Prepare(others);
  std::atomic<bool> stop{false};
  std::atomic<int> generations{0};
  std::thread writer([&] {
    const FileOps::TFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
    for (int generation = 1; !stop; ++generation) {
      const QByteArray data = Generation(generation);
      if (::pwrite(fd.Get(), data.constData(), cRewrittenSize, 0) != cRewrittenSize)
        break;
      generations = generation;
    }
  });
  constexpr int cRuns = 4;
  int failed = 0;
  for (int run = 0; run < cRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Every run writes anew what it stores.
    QDir(FDest).removeRecursively();
    QDir().mkpath(FDest);
    const TTaskExecuteResult result = RunRewritten(nullptr);
    const std::optional<QByteArray> stored = Stored();
    if (stored.has_value()) {
      EXPECT_TRUE(OneGeneration(*stored)) << stored->left(100).toStdString() << "...";
    } else {
      ++failed;
      EXPECT_EQ(result, resError) << Log();
      EXPECT_TRUE(FHarness.HasLine(SysErrorMessage(cErrorFileChanged), ltError)) << Log();
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(generations.load(), cRuns);
  RecordProperty("failed runs", failed);
}

INSTANTIATE_TEST_SUITE_P(
    Types, RewrittenSourceStress,
    ::testing::Values(TRewriteCase{"Copy", bdtDirectory},
                      TRewriteCase{"Combined", bdtCombinedZip, true, "", TTarget::Source, 4},
                      TRewriteCase{"CombinedAes", bdtCombinedZip, true, "s3cret", TTarget::Source,
                                   4},
                      TRewriteCase{"Separate", bdtSeparateZips, true, "", TTarget::Source, 4}),
    RewriteCaseName);

} // namespace
