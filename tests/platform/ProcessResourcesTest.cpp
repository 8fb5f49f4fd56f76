#include "platform/ProcessResources.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <sched.h>
#include <sys/sysinfo.h>

namespace {

// The kernel's answer to sched_getaffinity on a machine of _processors processors where the
// process may run on _usable: a set smaller than the kernel's is refused with EINVAL.
struct TFakeKernel {
  int Processors;
  std::vector<int> Usable;
  int Error = 0; // every call fails with this, when not 0
  std::vector<size_t> Asked{};

  int operator()(size_t _size, cpu_set_t* _set) {
    Asked.push_back(_size);
    if (Error != 0 || _size * 8 < static_cast<size_t>(Processors)) {
      errno = Error != 0 ? Error : EINVAL;
      return -1;
    }
    std::memset(_set, 0, _size);
    for (const int cpu : Usable)
      CPU_SET_S(cpu, _size, _set);
    return 0;
  }
};

TEST(UsableProcessorCount, CountsTheAffinityMaskWhateverTheMachinesSize) {
  const struct {
    const char* Name;
    TFakeKernel Kernel;
    int Expected;
  } cases[] = {
      {"a small machine", {8, {0, 3, 7}}, 3},
      {"a set of 1,024 processors exactly", {1024, {0, 1023}}, 2},
      {"2,048 processors", {2048, {5, 1500, 2000}}, 3},
      {"above what Qt asks for", {8192, {0, 4096, 8000, 8191}}, 4},
      {"a hundred thousand", {100000, {99999}}, 1},
      {"no mask to be had", {8, {}, EPERM}, get_nprocs()},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(UsableProcessorCount(std::ref(c.Kernel)), c.Expected);
    // Each size is asked for once, and only as long as the kernel refuses the smaller ones.
    EXPECT_LE(c.Kernel.Asked.size(), 8U);
  }
}

TEST(UsableProcessorCount, FollowsThisProcesssAffinity) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(UsableProcessorCount(), CPU_COUNT(&saved));
  int first = 0;
  while (!CPU_ISSET(first, &saved))
    ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(UsableProcessorCount(), 1);
  ::sched_setaffinity(0, sizeof saved, &saved);
}

} // namespace
