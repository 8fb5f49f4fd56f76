#pragma once

#include "foundation/runtime/DateTime.h"

#include <QDateTime>

#include <cstdint>
#include <utility>

// A clock that stands still: for texts and figures that depend on the time.
class TFixedClock : public IClock {
public:
  explicit TFixedClock(QDateTime _now, int64_t _tick = 0) : FNow(std::move(_now)), FTick(_tick) {}
  QDateTime Now() const override { return FNow; }
  int64_t TickMs() const override { return FTick; }

private:
  QDateTime FNow;
  int64_t FTick;
};
