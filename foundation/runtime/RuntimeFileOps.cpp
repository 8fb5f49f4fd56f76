/*
 * Keeps one process-wide pointer to a table of file calls, where null stands for the system's own
 * table. A scope swaps its table in through the exchange function and restores the previous
 * pointer when it ends, so nested scopes unwind in order.
 */
#include "foundation/runtime/RuntimeFileOps.h"

#include <atomic>
#include <sys/file.h>
#include <unistd.h>

namespace {

// openat takes its mode through a variadic parameter, so this fixed four-argument wrapper is what
// lets the table hold a plain function pointer.
int SystemOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  return ::openat(_dirFd, _path, _flags, _mode);
}

// Null: the system calls. Constant-initialised, so a write made during another unit's static
// initialisation finds it ready.
std::atomic<const TRuntimeFileOps*> gRuntimeOps{nullptr};

const TRuntimeFileOps* ExchangeRuntimeOps(const TRuntimeFileOps* _ops) {
  return gRuntimeOps.exchange(_ops);
}

} // namespace

const TRuntimeFileOps& SystemRuntimeFileOps() {
  static constexpr TRuntimeFileOps cOps{
      .Openat = SystemOpenat,
      .Read = ::read,
      .Write = ::write,
      .Fchmod = ::fchmod,
      .Fchown = ::fchown,
      .Fsync = ::fsync,
      .Close = ::close,
      .Renameat = ::renameat,
      .Linkat = ::linkat,
      .Unlinkat = ::unlinkat,
      .Statx = ::statx,
      .Flock = ::flock,
      .Fdopendir = ::fdopendir,
      .Readdir = ::readdir,
      .Closedir = ::closedir,
  };
  return cOps;
}

const TRuntimeFileOps& CurrentRuntimeFileOps() {
  // The pointer is loaded on each call, so a scope entered or left meanwhile is seen by the next
  // caller.
  const TRuntimeFileOps* ops = gRuntimeOps.load();
  return ops != nullptr ? *ops : SystemRuntimeFileOps();
}

TRuntimeFileOpsScope::TRuntimeFileOpsScope(const TRuntimeFileOps& _ops)
    : TSeamScope(&ExchangeRuntimeOps, &_ops) {}
