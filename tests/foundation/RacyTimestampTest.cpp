#include "foundation/RacyTimestamp.h"

#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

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
// the question that waits for a write in flight; the file's offset is back at its start.
TEST_F(RacyTimestamp, AFileJustChangedIsReadOnlyPastTheInterval) {
  ASSERT_EQ(::lseek(FFd.Get(), 3, SEEK_SET), 3);
  const FileOps::TFaultScope calls;
  AwaitSettledState(FFd.Get(), FStat);
  const int64_t changed = FStat.stx_ctime.tv_sec * cSecond + FStat.stx_ctime.tv_nsec;
  EXPECT_GE(RealNowNs(), changed + RacyIntervalNs(FStat.stx_ctime, FStat.stx_size));
  EXPECT_EQ(calls.Calls(FileOps::TOp::Seek), 2);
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
      {"past the interval", cRecentNs - 200 * cMs, 2},
      {"an hour ahead", -3600 * cSecond, 2},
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

} // namespace
