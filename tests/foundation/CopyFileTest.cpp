#include "foundation/CopyFile.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using FileOps::TOp;

namespace {

QByteArray EncodedPath(const QString& _path) {
  return QFile::encodeName(_path);
}

QByteArray CopyPattern(qsizetype _size) {
  QByteArray bytes(_size, Qt::Uninitialized);
  uint32_t x = 2463534242u;
  for (qsizetype i = 0; i < _size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

struct stat StatOf(const QString& _path) {
  struct stat st {};
  EXPECT_EQ(::lstat(EncodedPath(_path).constData(), &st), 0) << _path.toStdString();
  return st;
}

bool PathExists(const QString& _path) {
  struct stat st {};
  return ::lstat(EncodedPath(_path).constData(), &st) == 0;
}

void SetTimes(const QString& _path, time_t _seconds, long _nanoseconds) {
  const struct timespec times[2] = {{_seconds - 100, 0}, {_seconds, _nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, EncodedPath(_path).constData(), times, 0), 0);
}

struct TProgressLog {
  std::vector<std::pair<int64_t, int64_t>> Calls;
  int CancelAt = -1; // call index that answers false
  TCopyProgressEvent Event() {
    return [this](int64_t _total, int64_t _done) {
      Calls.emplace_back(_total, _done);
      return static_cast<int>(Calls.size()) - 1 != CancelAt;
    };
  }
};

class CopyFile : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = TestEnv::MakeTempDir();
    FSource = FDir + QStringLiteral("/source.bin");
    FTarget = FDir + QStringLiteral("/target.bin");
  }
  QString FDir, FSource, FTarget;
};

} // namespace

TEST_F(CopyFile, CopiesInChunksAndKeepsTimesAndMode) {
  const QByteArray data = CopyPattern(17 * 1024 * 1024 + 5); // three range chunks
  TestEnv::WriteFile(FSource, data);
  ::chmod(EncodedPath(FSource).constData(), 0640);
  SetTimes(FSource, 1'500'000'000, 123'456'789);

  TProgressLog progress;
  ASSERT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, false, progress.Event()));
  EXPECT_EQ(TestEnv::ReadFile(FTarget), data);
  const struct stat st = StatOf(FTarget);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);

  ASSERT_FALSE(progress.Calls.empty());
  for (size_t i = 0; i < progress.Calls.size(); ++i) {
    EXPECT_EQ(progress.Calls[i].first, data.size());
    if (i > 0) {
      EXPECT_GT(progress.Calls[i].second, progress.Calls[i - 1].second);
    }
  }
  EXPECT_EQ(progress.Calls.back().second, data.size());
}

TEST_F(CopyFile, ReadWriteFallbackWhenNoRangeCopy) {
  const QByteArray data = CopyPattern(2 * 1024 * 1024 + 100);
  TestEnv::WriteFile(FSource, data);
  ::chmod(EncodedPath(FSource).constData(), 0444); // a read-only source gives a read-only copy
  FileOps::TFaultScope faults;
  faults.Fail({TOp::Ficlone, "", 1, EOPNOTSUPP, 0});
  faults.Fail({TOp::CopyFileRange, "", 1, EXDEV, 0});

  TProgressLog progress;
  ASSERT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, false, progress.Event()));
  EXPECT_EQ(TestEnv::ReadFile(FTarget), data);
  EXPECT_EQ(progress.Calls.size(), 3u); // 1 MiB chunks
  EXPECT_EQ(StatOf(FTarget).st_mode & 07777, 0444u);
  EXPECT_GT(faults.Calls(TOp::Read), 0);
}

TEST_F(CopyFile, HolesStayHolesOnEveryDataPath) {
  // Data runs between holes, the first at the start, the last hole at the end.
  constexpr off_t cMiB = 1024 * 1024;
  const QByteArray run = CopyPattern(70000);
  {
    const FileOps::TFd fd(::open(EncodedPath(FSource).constData(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::ftruncate(fd.Get(), 32 * cMiB), 0);
    for (const off_t at : {off_t{0}, 5 * cMiB, 20 * cMiB + 12345})
      ASSERT_EQ(::pwrite(fd.Get(), run.constData(), static_cast<size_t>(run.size()), at),
                run.size());
  }
  const QByteArray source = TestEnv::ReadFile(FSource);
  for (const bool rangeCopy : {true, false}) {
    SCOPED_TRACE(rangeCopy ? "copy_file_range" : "read and write");
    ::unlink(EncodedPath(FTarget).constData());
    FileOps::TFaultScope faults;
    faults.Fail({TOp::Ficlone, "", 1, EOPNOTSUPP, 0});
    if (!rangeCopy)
      faults.Fail({TOp::CopyFileRange, "", 1, EXDEV, 0});
    TProgressLog progress;
    ASSERT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, false, progress.Event()));
    EXPECT_EQ(TestEnv::ReadFile(FTarget), source);
    EXPECT_LT(StatOf(FTarget).st_blocks * 512, 2 * cMiB);
    ASSERT_FALSE(progress.Calls.empty());
    EXPECT_EQ(progress.Calls.back(), std::make_pair(int64_t{32 * cMiB}, int64_t{32 * cMiB}));
  }
}

TEST_F(CopyFile, ReflinkWhereTheFileSystemOffersIt) {
  TestEnv::WriteFile(FSource, CopyPattern(256 * 1024));
  {
    const int in = ::open(EncodedPath(FSource).constData(), O_RDONLY);
    const int out = ::open(EncodedPath(FTarget).constData(), O_WRONLY | O_CREAT, 0600);
    const bool cloned = ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    ::close(out);
    ::unlink(EncodedPath(FTarget).constData());
    if (!cloned)
      GTEST_SKIP() << "the temporary folder's file system has no reflinks";
  }
  FileOps::TFaultScope faults;
  TProgressLog progress;
  ASSERT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, false, progress.Event()));
  EXPECT_EQ(TestEnv::ReadFile(FTarget), TestEnv::ReadFile(FSource));
  EXPECT_EQ(faults.Calls(TOp::CopyFileRange), 0);
  ASSERT_EQ(progress.Calls.size(), 1u);
  EXPECT_EQ(progress.Calls[0].second, 256 * 1024);
}

TEST_F(CopyFile, CancelRemovesTheTarget) {
  TestEnv::WriteFile(FSource, CopyPattern(20 * 1024 * 1024));
  for (const bool existed : {false, true}) {
    if (existed)
      TestEnv::WriteFile(FTarget, "old contents");
    TProgressLog progress;
    progress.CancelAt = 0; // a reflink reports once, a chunked copy after its first chunk
    EXPECT_FALSE(CopyFileWithProgress(FSource, FTarget, 0, true, progress.Event()));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(progress.Calls.size(), 1u); // nothing after the cancel, no retry
    EXPECT_FALSE(PathExists(FTarget)) << existed;
  }
}

TEST_F(CopyFile, ExistingTargets) {
  TestEnv::WriteFile(FSource, "new");
  TestEnv::WriteFile(FTarget, "old and longer");

  EXPECT_FALSE(CopyFileWithProgress(FSource, FTarget, COPY_FILE_FAIL_IF_EXISTS, true, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(TestEnv::ReadFile(FTarget), QByteArray("old and longer"));

  ::chmod(EncodedPath(FTarget).constData(), 0444);
  EXPECT_FALSE(CopyFileWithProgress(FSource, FTarget, 0, false, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TestEnv::ReadFile(FTarget), QByteArray("old and longer"));
  EXPECT_TRUE(
      CopyFileWithProgress(FSource, FTarget, COPY_FILE_ALLOW_DECRYPTED_DESTINATION, true, nullptr));
  EXPECT_EQ(TestEnv::ReadFile(FTarget), QByteArray("new"));

  // A link in the target's place is replaced; what it points at stays as it was.
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside")) + QStringLiteral("/o");
  TestEnv::WriteFile(outside, "outside");
  ::unlink(EncodedPath(FTarget).constData());
  ASSERT_EQ(::symlink(EncodedPath(outside).constData(), EncodedPath(FTarget).constData()), 0);
  EXPECT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, false, nullptr));
  EXPECT_TRUE(S_ISREG(StatOf(FTarget).st_mode));
  EXPECT_EQ(TestEnv::ReadFile(outside), QByteArray("outside"));
}

TEST_F(CopyFile, SameFileIsLeftAlone) {
  TestEnv::WriteFile(FSource, "precious");
  const QString hardLink = FDir + QStringLiteral("/hard");
  ASSERT_EQ(::link(EncodedPath(FSource).constData(), EncodedPath(hardLink).constData()), 0);
  // Read-only too: the retry that clears the target's read-only attribute must not reach it.
  ::chmod(EncodedPath(FSource).constData(), 0444);
  for (const QString& target : {FSource, hardLink}) {
    EXPECT_FALSE(CopyFileWithProgress(FSource, target, 0, true, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(TestEnv::ReadFile(FSource), QByteArray("precious"));
    EXPECT_EQ(StatOf(FSource).st_mode & 07777, 0444u);
  }
}

// A range copy that answers 0 before the size is reached (some file systems do for files they
// cannot range-copy) is not the end: the rest comes by read/write.
TEST_F(CopyFile, RangeCopyEndingEarlyIsCheckedByReading) {
  const QByteArray data = CopyPattern(3 * 1024 * 1024 + 7);
  TestEnv::WriteFile(FSource, data);
  FileOps::TTable table = FileOps::SystemTable();
  table.Ficlone = [](int, int) {
    errno = EOPNOTSUPP;
    return -1;
  };
  table.CopyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return 0; };
  const FileOps::TTableScope scope(table);
  ASSERT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, false, nullptr));
  EXPECT_EQ(TestEnv::ReadFile(FTarget), data);
}

TEST_F(CopyFile, EmptyFileAndSpecialFiles) {
  TestEnv::WriteFile(FSource, {});
  SetTimes(FSource, 1'000'000'000, 0);
  ASSERT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, false, nullptr));
  EXPECT_EQ(StatOf(FTarget).st_size, 0);
  EXPECT_EQ(StatOf(FTarget).st_mtim.tv_sec, 1'000'000'000);

  EXPECT_FALSE(CopyFileWithProgress(FDir, FDir + QStringLiteral("/t2"), 0, false, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const QString fifo = FDir + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(EncodedPath(fifo).constData(), 0600), 0);
  EXPECT_FALSE(
      CopyFileWithProgress(fifo, FDir + QStringLiteral("/t3"), 0, false, nullptr)); // no hang
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(CopyFileWithProgress(FSource, fifo, 0, false, nullptr)); // no writer waiting either
  EXPECT_FALSE(PathExists(FDir + QStringLiteral("/t3")));
  EXPECT_FALSE(CopyFileWithProgress(FDir + QStringLiteral("/missing"), FTarget, 0, false, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(
      CopyFileWithProgress(FSource, FDir + QStringLiteral("/no/such/dir/t"), 0, false, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(CopyFile, InjectedFailuresGiveTheSystemCodes) {
  TestEnv::WriteFile(FSource, CopyPattern(3 * 1024 * 1024));
  const struct {
    TOp Op;
    const char* Path;
    int Errno;
    uint32_t Code;
  } cases[] = {
      {TOp::Open, "source.bin", EACCES, ERROR_ACCESS_DENIED},
      {TOp::Open, "source.bin", ENOENT, ERROR_FILE_NOT_FOUND},
      {TOp::Open, "target.bin", EBUSY, ERROR_SHARING_VIOLATION},
      {TOp::CopyFileRange, "", ENOSPC, ERROR_DISK_FULL},
      {TOp::CopyFileRange, "", EIO, ERROR_IO_DEVICE},
      {TOp::Write, "target.bin", ENOSPC, ERROR_DISK_FULL}, // on the read/write path
      {TOp::Read, "source.bin", EIO, ERROR_IO_DEVICE},
  };
  for (const auto& c : cases) {
    FileOps::TFaultScope faults;
    faults.Fail({TOp::Ficlone, "", 1, EOPNOTSUPP, 0});
    if (c.Op == TOp::Write || c.Op == TOp::Read)
      faults.Fail({TOp::CopyFileRange, "", 1, EINVAL, 0});
    faults.Fail({c.Op, c.Path, 1, c.Errno, 0});
    EXPECT_FALSE(CopyFileWithProgress(FSource, FTarget, 0, false, nullptr))
        << FileOps::OpName(c.Op) << " " << c.Errno;
    EXPECT_EQ(GetLastError(), c.Code) << FileOps::OpName(c.Op) << " " << c.Errno;
    EXPECT_FALSE(PathExists(FTarget)) << "partial target left after " << FileOps::OpName(c.Op);
  }
}

TEST_F(CopyFile, AccessDeniedIsRetriedOnceWithTheFlag) {
  TestEnv::WriteFile(FSource, "data");
  {
    FileOps::TFaultScope faults = FileOps::InjectFailure({TOp::Open, "target.bin", 1, EACCES, 1});
    EXPECT_TRUE(CopyFileWithProgress(FSource, FTarget, 0, true, nullptr));
    EXPECT_EQ(faults.Calls(TOp::Open, "target.bin"), 2);
  }
  EXPECT_EQ(TestEnv::ReadFile(FTarget), QByteArray("data"));
  ::unlink(EncodedPath(FTarget).constData());
  {
    FileOps::TFaultScope faults = FileOps::InjectFailure({TOp::Open, "target.bin", 1, EACCES, 0});
    EXPECT_FALSE(CopyFileWithProgress(FSource, FTarget, 0, true, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(faults.Calls(TOp::Open, "target.bin"), 2); // once more, not again and again
  }
}
