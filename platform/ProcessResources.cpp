#include "platform/ProcessResources.h"

#include <algorithm>

#include <sched.h>
#include <sys/resource.h>

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return std::max(CPU_COUNT(&set), 1);
}

uint64_t SoftOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 1024;
  if (limit.rlim_cur == RLIM_INFINITY)
    return uint64_t{1} << 30;
  return limit.rlim_cur;
}
