#include "foundation/RacyTimestamp.h"

#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr int64_t cMs = 1000 * 1000;
constexpr int64_t cSecond = 1000 * cMs;

int64_t RealNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * cSecond + now.tv_nsec;
}

statx_timestamp Stamp(int64_t _ns) {
  return {_ns / cSecond, static_cast<uint32_t>(_ns % cSecond), 0};
}

int64_t ClockTick() {
  timespec resolution{};
  ::clock_getres(CLOCK_REALTIME_COARSE, &resolution);
  return resolution.tv_sec * cSecond + resolution.tv_nsec;
}

// The interval follows the granularity the change time shows, never below the kernel's tick, and
// leaves a large file more time to land.
TEST(RacyIntervalNs, FollowsTheGranularityTheStampShows) {
  const int64_t tick = ClockTick();
  const struct {
    const char* Name;
    uint32_t Nanoseconds;
    uint64_t Size;
    int64_t Expected;
  } cases[] = {
      {"nanoseconds", 123456789, 5000, tick + 10 * cMs},
      {"whole seconds (FAT)", 0, 5000, 2 * cSecond + 10 * cMs},
      {"hundredths (exFAT)", 370000000, 5000, std::max(10 * cMs, tick) + 10 * cMs},
      {"a tenth", 300000000, 5000, std::max(100 * cMs, tick) + 10 * cMs},
      {"100 MiB", 123456789, uint64_t{100} << 20, tick + 110 * cMs},
      {"100 GiB", 123456789, uint64_t{100} << 30, tick + cSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RacyIntervalNs({1700000000, c.Nanoseconds, 0}, c.Size), c.Expected);
  }
}

class RacyTimestamp : public ::testing::Test {
protected:
  void SetUp() override {
    const QString path = TestEnv::MakeTempDir() + QStringLiteral("/f");
    TestEnv::WriteFile(path, "contents");
    FFd.Reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(FFd.Valid());
    ASSERT_EQ(::statx(FFd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &FStat), 0);
  }

  FileOps::TFd FFd;
  struct statx FStat {};
};

// A file just written is read only once its change time lies the interval in the past, and after
// the question that waits for a write in flight: one call, which leaves the file's offset alone.
TEST_F(RacyTimestamp, AFileJustChangedIsReadOnlyPastTheInterval) {
  const FileOps::TFaultScope calls;
  AwaitSettledState(FFd.Get(), FStat);
  const int64_t changed = FStat.stx_ctime.tv_sec * cSecond + FStat.stx_ctime.tv_nsec;
  EXPECT_GE(RealNowNs(), changed + RacyIntervalNs(FStat.stx_ctime, FStat.stx_size));
  EXPECT_EQ(calls.Calls(FileOps::TOp::Seek), 1);
  EXPECT_EQ(::lseek(FFd.Get(), 0, SEEK_CUR), 0);
}

// A file last changed long ago costs nothing: no wait and no call. One changed past the interval,
// but recently, is still asked about a write in flight, without a wait. A stamp far ahead of the
// clock (another machine's) is not waited for. The file is said to be large, so that its
// interval (about a second) tells a wait from none on a busy machine.
TEST_F(RacyTimestamp, OlderAndForeignStampsAreNotWaitedFor) {
  const struct {
    const char* Name;
    int64_t Age; // of the stamp, before the present
    int SeekCalls;
  } cases[] = {
      {"an hour old", 3600 * cSecond, 0},
      {"past the interval", cRecentNs - 200 * cMs, 1},
      {"an hour ahead", -3600 * cSecond, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    struct statx st = FStat;
    st.stx_size = uint64_t{1} << 30;
    st.stx_ctime = Stamp(RealNowNs() - c.Age);
    ASSERT_LT(RacyIntervalNs(st.stx_ctime, st.stx_size), cRecentNs - 200 * cMs);
    const int64_t before = RealNowNs();
    const FileOps::TFaultScope calls;
    AwaitSettledState(FFd.Get(), st);
    EXPECT_LT(RealNowNs() - before, RacyIntervalNs(st.stx_ctime, st.stx_size));
    EXPECT_EQ(calls.Calls(FileOps::TOp::Seek), c.SeekCalls);
  }
}

// The clock the kernel stamps by can lag on a busy machine: until it has moved past the change
// time, a write would leave the stamp as it is, so the read waits for it, beyond the interval.
std::atomic<int> gStampClockReads{0};
std::atomic<int64_t> gStampClockHeldAt{0};
constexpr int cStampClockHeldFor = 5;

int LaggingStampClock(struct timespec* _now) {
  const int64_t held = gStampClockHeldAt.load();
  const int64_t now = ++gStampClockReads <= cStampClockHeldFor ? held : held + 1;
  *_now = {static_cast<time_t>(now / cSecond), static_cast<long>(now % cSecond)};
  return 0;
}

TEST_F(RacyTimestamp, AFileIsReadOnlyOnceTheStampClockHasMovedPastItsChange) {
  FileOps::TTable table = FileOps::SystemTable();
  table.StampClock = &LaggingStampClock;
  const FileOps::TTableScope scope(table);
  struct statx st = FStat;
  st.stx_ctime = Stamp((RealNowNs() - cMs) | 1); // an odd nanosecond: the finest granularity
  gStampClockHeldAt = st.stx_ctime.tv_sec * cSecond + st.stx_ctime.tv_nsec;
  gStampClockReads = 0;
  AwaitSettledState(FFd.Get(), st);
  EXPECT_GT(gStampClockReads.load(), cStampClockHeldFor);
}

// A write that stalled half-way, in the kernel, holding the file's lock: its source buffer's second
// page is missing, and the fault that fetches it waits for this test (userfaultfd). On the file
// systems that lock a file for a write, the file is read only once that write has landed.
TEST_F(RacyTimestamp, AWriteStalledHalfWayIsWaitedFor) {
  struct statfs fs {};
  ASSERT_EQ(::fstatfs(FFd.Get(), &fs), 0);
  if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != BTRFS_SUPER_MAGIC && fs.f_type != TMPFS_MAGIC)
    GTEST_SKIP() << "the test folder's file system locks no file for a write";
  const FileOps::TFd faults(static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK)));
  if (!faults.Valid())
    GTEST_SKIP() << "no userfaultfd here: " << std::strerror(errno);
  uffdio_api api{UFFD_API, 0, 0};
  ASSERT_EQ(::ioctl(faults.Get(), UFFDIO_API, &api), 0);
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* const memory =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* const buffer = static_cast<char*>(memory);
  const auto unmap = qScopeGuard([&] { ::munmap(memory, 2 * page); });
  std::fill_n(buffer, page, 'x'); // the first page is there, the second is not
  uffdio_register missing{
      {reinterpret_cast<uintptr_t>(buffer + page), page}, UFFDIO_REGISTER_MODE_MISSING, 0};
  ASSERT_EQ(::ioctl(faults.Get(), UFFDIO_REGISTER, &missing), 0);

  const QByteArray path = QFile::encodeName(TestEnv::MakeTempDir() + QStringLiteral("/written"));
  const FileOps::TFd writer(::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(writer.Valid());
  std::thread writing(
      [&] { EXPECT_EQ(::write(writer.Get(), buffer, 2 * page), static_cast<ssize_t>(2 * page)); });
  // Lets the write go on by bringing its missing page; on every way out of the test.
  std::atomic<bool> released{false};
  const auto release = [&] {
    if (released.exchange(true))
      return;
    std::vector<char> data(page, 'y');
    uffdio_copy copy{reinterpret_cast<uintptr_t>(buffer + page),
                     reinterpret_cast<uintptr_t>(data.data()), page, 0, 0};
    EXPECT_EQ(::ioctl(faults.Get(), UFFDIO_COPY, &copy), 0);
  };
  struct TJoin {
    std::function<void()> Release;
    std::thread& Thread;
    ~TJoin() {
      Release();
      Thread.join();
    }
  } join{release, writing};

  // The write has begun, stamped the file and taken its lock, and waits for its second page.
  pollfd event{faults.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&event, 1, TestEnv::ScaledMs(10000)), 1);
  uffd_msg message{};
  ASSERT_EQ(::read(faults.Get(), &message, sizeof message), static_cast<ssize_t>(sizeof message));
  ASSERT_EQ(message.event, UFFD_EVENT_PAGEFAULT);

  const FileOps::TFd reader(::open(path.constData(), O_RDONLY | O_CLOEXEC));
  struct statx st {};
  ASSERT_EQ(::statx(reader.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st), 0);
  // The size the file has once it is safe to read: the whole write's, as it ends only then.
  std::future<uint64_t> settled = std::async(std::launch::async, [&] {
    AwaitSettledState(reader.Get(), st);
    struct statx now {};
    ::statx(reader.Get(), "", AT_EMPTY_PATH, STATX_SIZE, &now);
    return static_cast<uint64_t>(now.stx_size);
  });
  // Not settled while the write is stalled: past the racy interval, and a good while more.
  const auto wait = std::chrono::nanoseconds(RacyIntervalNs(st.stx_ctime, st.stx_size)) +
                    std::chrono::milliseconds(200);
  EXPECT_EQ(settled.wait_for(wait), std::future_status::timeout) << "read before the write landed";
  release();
  EXPECT_EQ(settled.get(), 2 * page);
  EXPECT_EQ(::lseek(reader.Get(), 0, SEEK_CUR), 0);
}

} // namespace
