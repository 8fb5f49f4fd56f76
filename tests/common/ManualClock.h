#pragma once

#include "foundation/runtime/DateTime.h"

#include <QDateTime>

#include <cstdint>
#include <mutex>

// A clock that moves only when the test moves it. Now() and TickMs() stay where they were set;
// the Advance calls move both by the same amount. A run's worker may read it while the test
// moves it. Install it with TClockScope.
class TManualClock final : public IClock {
public:
  explicit TManualClock(QDateTime _now = {}, int64_t _tickMs = 0);

  QDateTime Now() const override;
  int64_t TickMs() const override;

  void SetNow(const QDateTime& _now);
  void SetTickMs(int64_t _tickMs);
  void AdvanceMs(int64_t _ms);
  void AdvanceSeconds(int64_t _seconds) { AdvanceMs(_seconds * 1000); }
  void AdvanceDays(int64_t _days) { AdvanceMs(_days * 86400000); }

private:
  mutable std::mutex FMutex;
  QDateTime FNow;
  int64_t FTickMs;
};
