#pragma once

#include "foundation/LogEvent.h"

#include <memory>
#include <mutex>
#include <vector>

// The events of a run, oldest first, for the GUI runner's log view. Task threads add events
// (through the memory writer) while the main thread reads and draws; every access takes the
// buffer's lock. An event in the buffer is never changed again, and a reader's reference keeps
// it alive even across a Clear.
class TLogBuffer {
public:
  TLogBuffer() = default;
  TLogBuffer(const TLogBuffer&) = delete;
  TLogBuffer& operator=(const TLogBuffer&) = delete;

  // Appends an event; duplicates are accepted.
  void Add(std::shared_ptr<const TLogEvent> _event);
  void Clear();
  int Count() const;
  // nullptr for an index below 0 or at or beyond Count.
  std::shared_ptr<const TLogEvent> GetEvent(int _index) const;
  // Index of the first warning or error at or after _start, wrapping once to the beginning;
  // -1 when there is none. A start outside the buffer counts as 0.
  int FindNextWarningOrError(int _start) const;

private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<const TLogEvent>> FEvents;
};
