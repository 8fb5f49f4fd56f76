/*
 * Every method holds the one mutex for its whole body, so the test may set or advance the clock
 * while a worker reads it.
 */
#include "tests/common/ManualClock.h"

#include <utility>

TManualClock::TManualClock(QDateTime _now, int64_t _tickMs)
    : FNow(std::move(_now)), FTickMs(_tickMs) {}

QDateTime TManualClock::Now() const {
  const std::lock_guard lock(FMutex);
  return FNow;
}

int64_t TManualClock::TickMs() const {
  const std::lock_guard lock(FMutex);
  return FTickMs;
}

void TManualClock::SetNow(const QDateTime& _now) {
  const std::lock_guard lock(FMutex);
  FNow = _now;
}

void TManualClock::SetTickMs(int64_t _tickMs) {
  const std::lock_guard lock(FMutex);
  FTickMs = _tickMs;
}

// Time and tick move under one lock, so a reader never sees one moved without the other; a
// negative _ms moves both back.
void TManualClock::AdvanceMs(int64_t _ms) {
  const std::lock_guard lock(FMutex);
  // An unset time stays unset: only the tick moves.
  if (FNow.isValid())
    FNow = FNow.addMSecs(_ms);
  FTickMs += _ms;
}
