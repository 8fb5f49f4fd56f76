#include "platform/ProcessResources.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// The kernel refuses a set smaller than its own number of processors with EINVAL: the set grows
// until it fits, up to this many processors (a set of 512 KiB).
constexpr int cMostProcessors = 1 << 22;

struct TCpuSetFree {
  void operator()(cpu_set_t* _set) const { CPU_FREE(_set); }
};

} // namespace

int UsableProcessorCount(const std::function<int(size_t _size, cpu_set_t* _set)>& _getAffinity) {
  // The processors the system was configured for, when it says, is where the kernel's own set
  // usually ends.
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  for (int processors = static_cast<int>(std::clamp<long>(configured, 1024, cMostProcessors));
       processors <= cMostProcessors; processors *= 2) {
    const std::unique_ptr<cpu_set_t, TCpuSetFree> set(CPU_ALLOC(processors));
    if (!set)
      break;
    const size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set.get());
    if (_getAffinity(size, set.get()) == 0)
      return std::max(CPU_COUNT_S(size, set.get()), 1);
    if (errno != EINVAL)
      break;
  }
  // No mask to be had: the processors online, all of which the process may then use.
  return std::max(::get_nprocs(), 1);
}

int UsableProcessorCount() {
  return UsableProcessorCount(
      [](size_t _size, cpu_set_t* _set) { return ::sched_getaffinity(0, _size, _set); });
}

uint64_t SoftOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 1024;
  if (limit.rlim_cur == RLIM_INFINITY)
    return uint64_t{1} << 30;
  return limit.rlim_cur;
}
