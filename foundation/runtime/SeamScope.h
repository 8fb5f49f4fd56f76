#pragma once

// A seam is a process-wide part that tests replace: the clock, the format settings, the front
// end, a probe, the file operations. It is replaced only through a scope object, which installs
// the replacement for its lifetime and then puts back whatever was installed before it, so
// scopes nest and a test that fails halfway leaves nothing behind. The seam itself offers one
// exchange function that installs a value and returns the one it replaced.

#include <utility>

template <typename TValue> class TSeamScope {
public:
  using TExchange = TValue (*)(TValue _value);

  TSeamScope(TExchange _exchange, TValue _value)
      : FExchange(_exchange), FPrevious(_exchange(std::move(_value))) {}
  ~TSeamScope() { FExchange(std::move(FPrevious)); }
  TSeamScope(const TSeamScope&) = delete;
  TSeamScope& operator=(const TSeamScope&) = delete;

private:
  TExchange FExchange;
  TValue FPrevious;
};
