#include "foundation/RacyTimestamp.h"

#include "platform/FileOps.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <thread>

namespace {

constexpr int64_t cNsPerMs = 1000 * 1000;
constexpr int64_t cNsPerSecond = 1000 * cNsPerMs;
// Whole seconds: the coarsest common stamps, FAT's, go by two.
constexpr int64_t cWholeSecondsGranularity = 2 * cNsPerSecond;
// A write's data lands this long after its stamp at most: the call's own work and a little
// scheduling, and the copy into the page cache of a write as large as the file, within a second
// (a stop waits for it; where the file system locks a file for a write, the lock tells).
constexpr int64_t cLandingNs = 10 * cNsPerMs;
constexpr int64_t cLandingNsPerMiB = cNsPerMs;
constexpr int64_t cLandingMostNs = cNsPerSecond;
// No interval is longer: a file changed before this needs no look at its stamp's digits.
constexpr int64_t cLongestIntervalNs = cWholeSecondsGranularity + cLandingMostNs;
// An offset beyond the end of every file.
constexpr off_t cBeyondAnyFile = std::numeric_limits<off_t>::max();

// The kernel stamps files from its coarse clock, which moves once a tick.
int64_t ClockTickNs() {
  static const int64_t tick = [] {
    timespec resolution{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0)
      return 10 * cNsPerMs; // the longest tick a kernel is built with (100 Hz)
    return std::clamp<int64_t>(resolution.tv_sec * cNsPerSecond + resolution.tv_nsec, 1,
                               cWholeSecondsGranularity);
  }();
  return tick;
}

// The granularity a stamp shows: the largest power of ten its nanoseconds are a multiple of.
int64_t ShownGranularityNs(uint32_t _nsec) {
  if (_nsec == 0)
    return cWholeSecondsGranularity;
  int64_t granularity = 1;
  while (granularity < cNsPerSecond / 10 && _nsec % (granularity * 10) == 0)
    granularity *= 10;
  return granularity;
}

int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * cNsPerSecond + now.tv_nsec;
}

// The kernel stamps a write by its coarse clock. A busy machine (a virtual one whose ticks come
// late) can hold that clock back for longer than the interval, and a write that starts while it
// still shows the change time would leave the stamp as it was: wait until it has moved past.
void AwaitStampClockPast(int64_t _changed, int64_t _granularity) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(cLongestIntervalNs);
  for (;;) {
    timespec now{};
    if (FileOps::StampClock(&now) != 0 ||
        now.tv_sec * cNsPerSecond + now.tv_nsec >= _changed + _granularity ||
        std::chrono::steady_clock::now() >= deadline)
      return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(ClockTickNs()));
  }
}

} // namespace

int64_t RacyIntervalNs(const struct statx_timestamp& _ctime, uint64_t _size) {
  const auto mib = static_cast<int64_t>(std::min<uint64_t>(_size >> 20, uint64_t{1} << 20));
  return std::max(ShownGranularityNs(_ctime.tv_nsec), ClockTickNs()) +
         std::min(cLandingNs + mib * cLandingNsPerMiB, cLandingMostNs);
}

void AwaitSettledState(int _fd, const struct statx& _st) {
  const int64_t changed = _st.stx_ctime.tv_sec * cNsPerSecond + _st.stx_ctime.tv_nsec;
  const int64_t age = NowNs() - changed;
  if (age >= std::max(cLongestIntervalNs, cRecentNs))
    return; // the files of nearly every run: one clock read
  const int64_t interval = RacyIntervalNs(_st.stx_ctime, _st.stx_size);
  if (age >= std::max(interval, cRecentNs))
    return;
  if (age >= -interval) {
    if (age < interval)
      std::this_thread::sleep_for(std::chrono::nanoseconds(interval - age));
    AwaitStampClockPast(changed, ShownGranularityNs(_st.stx_ctime.tv_nsec));
  }
  // Where the file system locks a file for a write, this waits for a write in flight: the
  // question takes the lock before it compares the offset with the file's size. No file reaches
  // the offset, so the answer is "no data" at once, with no walk of the file's blocks and the
  // file's offset left where it was. Where there is no such lock it is a cheap question.
  if (FileOps::Lseek(_fd, cBeyondAnyFile, SEEK_DATA) >= 0)
    FileOps::Lseek(_fd, 0, SEEK_SET); // a file system that found data there moved the offset
}
