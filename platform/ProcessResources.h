#pragma once

// What this process may use of the machine, for the work that runs ahead on helper threads: it
// sizes itself by these, never by what the machine has in all.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <sched.h>

// The processors this process may run on (taskset and cgroup cpusets narrow them); at least 1.
// The affinity mask is asked for in a set as large as the kernel's, however many processors the
// machine has (QThread::idealThreadCount gives up above 4,096 and answers 1).
int UsableProcessorCount();
// The same, asking _getAffinity (sched_getaffinity of this process into a set of _size bytes)
// instead of the kernel: for tests of machines other than this one.
int UsableProcessorCount(const std::function<int(size_t _size, cpu_set_t* _set)>& _getAffinity);

// The soft limit of open descriptors (RLIMIT_NOFILE) as it is now; 1024, the usual soft limit,
// when it cannot be read, and a large number when there is none.
uint64_t SoftOpenFilesLimit();
