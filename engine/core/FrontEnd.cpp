/*
 * Holds the installed front end in an atomic pointer that TFrontEndScope swaps through
 * ExchangeFrontEnd, and otherwise falls back to one lazily built console front end.
 */
#include "engine/core/FrontEnd.h"

#include "engine/core/ConsoleFrontEnd.h"
#include "foundation/LogWriter.h"

#include <atomic>

namespace {

std::atomic<TFrontEnd*> GFrontEnd{nullptr};

TFrontEnd& DefaultFrontEnd() {
  static TConsoleFrontEnd frontEnd;
  return frontEnd;
}

TFrontEnd* ExchangeFrontEnd(TFrontEnd* _frontEnd) {
  return GFrontEnd.exchange(_frontEnd, std::memory_order_acq_rel);
}

} // namespace

TFrontEndScope::TFrontEndScope(TFrontEnd& _frontEnd) : TSeamScope(&ExchangeFrontEnd, &_frontEnd) {}

TFrontEnd& FrontEnd() {
  TFrontEnd* frontEnd = GFrontEnd.load(std::memory_order_acquire);
  return frontEnd ? *frontEnd : DefaultFrontEnd();
}

std::unique_ptr<TGenericLogWriter> TFrontEnd::CreateLogWriter(TLogBuffer* _logBuffer) {
  // Without a log buffer, the program has no writer of its own for the run.
  if (!_logBuffer)
    return nullptr;
  return std::make_unique<TMemLogWriter>(_logBuffer);
}
