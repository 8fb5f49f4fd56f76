#pragma once

// What this process may use of the machine, for the work that runs ahead on helper threads: it
// sizes itself by these, never by what the machine has in all.

#include <cstdint>

// The processors this process may run on (taskset and cgroup cpusets narrow them); at least 1.
int UsableProcessorCount();

// The soft limit of open descriptors (RLIMIT_NOFILE) as it is now; 1024, the usual soft limit,
// when it cannot be read, and a large number when there is none.
uint64_t SoftOpenFilesLimit();
