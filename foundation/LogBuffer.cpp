/*
 * Stores log events as shared pointers in a vector guarded by one mutex. Each method holds the
 * lock for its whole body. Handing events out as shared pointers lets a reader keep an event after
 * the buffer drops it.
 */
#include "foundation/LogBuffer.h"

namespace {

bool IsWarningOrError(const TLogEvent& _event) {
  return _event.EventType() == ltWarning || _event.EventType() == ltError;
}

} // namespace

void TLogBuffer::Add(std::shared_ptr<const TLogEvent> _event) {
  const std::lock_guard guard(FLock);
  FEvents.push_back(std::move(_event));
}

void TLogBuffer::Clear() {
  std::vector<std::shared_ptr<const TLogEvent>> released;
  {
    const std::lock_guard guard(FLock);
    // The swap leaves the buffer empty under the lock. The local vector is destroyed at return,
    // after the lock is released.
    released.swap(FEvents);
  }
  // The events are freed outside the lock; readers may still hold some of them.
}

int TLogBuffer::Count() const {
  const std::lock_guard guard(FLock);
  return static_cast<int>(FEvents.size());
}

std::shared_ptr<const TLogEvent> TLogBuffer::GetEvent(int _index) const {
  const std::lock_guard guard(FLock);
  if (_index < 0 || static_cast<size_t>(_index) >= FEvents.size())
    return nullptr;
  return FEvents[static_cast<size_t>(_index)];
}

int TLogBuffer::FindNextWarningOrError(int _start) const {
  const std::lock_guard guard(FLock);
  const int count = static_cast<int>(FEvents.size());
  if (count == 0)
    return -1;
  if (_start < 0 || _start >= count)
    _start = 0;
  const auto scan = [this](int _from, int _to) {
    for (int i = _from; i < _to; ++i)
      if (IsWarningOrError(*FEvents[static_cast<size_t>(i)]))
        return i;
    return -1;
  };
  // With 5 events, start 3 and a warning only at 1: the scan of 3..4 finds nothing, and the scan
  // of 0..2 returns 1.
  const int found = scan(_start, count);
  // Starting at 0, the first scan already covered everything, so a second scan is not needed.
  if (found >= 0 || _start == 0)
    return found;
  return scan(0, _start);
}
