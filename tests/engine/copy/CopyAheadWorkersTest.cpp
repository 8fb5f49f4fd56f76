// The rule that picks the ahead copy's workers from measured stretches of the walk, and the bound
// of the files it keeps in flight.

#include "engine/copy/CopyAheadWorkers.h"
#include "engine/copy/CopyAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using TMeasure = TCopyAheadWorkers::TMeasure;
// What a stretch of 1000 files costs with a given number of workers.
using TCostModel = std::function<TMeasure(int _workers)>;

TMeasure Stretch(double _wallSeconds, double _cpuSeconds) {
  return {1000, _wallSeconds, _cpuSeconds};
}

// The counts the rule runs _stretches stretches with, the first one included.
std::vector<int> CountsOver(int _max, const TCostModel& _cost, int _stretches) {
  TCopyAheadWorkers rule(_max);
  std::vector<int> counts;
  for (int i = 0; i < _stretches; ++i) {
    counts.push_back(rule.Workers());
    rule.Record(_cost(rule.Workers()));
  }
  return counts;
}

TEST(CopyAheadWorkers, MoreWorkersPayOnlyForClearlyLessWallTimeAtLittleMoreCpu) {
  struct TCase {
    const char* Name;
    TMeasure Fewer;
    TMeasure More;
    bool Pays;
  };
  const TCase cases[] = {
      {"twice as fast at the same CPU", Stretch(1.0, 0.8), Stretch(0.5, 0.8), true},
      {"faster, CPU added below the time saved", Stretch(1.0, 0.8), Stretch(0.6, 1.1), true},
      {"faster, CPU added as the time saved", Stretch(1.0, 0.8), Stretch(0.6, 1.2), true},
      {"faster, CPU added above the time saved", Stretch(1.0, 0.8), Stretch(0.6, 1.3), false},
      {"kernel time without a gain", Stretch(1.0, 0.8), Stretch(0.95, 3.0), false},
      {"faster by less than the noise", Stretch(1.0, 0.8), Stretch(0.92, 0.8), false},
      {"slower", Stretch(1.0, 0.8), Stretch(1.2, 0.8), false},
      {"per file, not per stretch", {500, 0.5, 0.4}, {2000, 1.0, 1.6}, true},
      {"nothing measured", {0, 0, 0}, Stretch(0.5, 0.8), false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TCopyAheadWorkers::Pays(c.Fewer, c.More), c.Pays) << c.Name;
}

TEST(CopyAheadWorkers, MoreWorkersWasteOnlyClearlyMoreCpuThanTheWallTimeTheySave) {
  struct TCase {
    const char* Name;
    TMeasure Fewer;
    TMeasure More;
    bool Wastes;
  };
  const TCase cases[] = {
      {"kernel time without a gain", Stretch(1.0, 0.8), Stretch(0.95, 3.0), true},
      {"a third more CPU, no gain", Stretch(1.0, 0.75), Stretch(1.0, 1.0), true},
      {"less than a quarter more CPU", Stretch(1.0, 0.8), Stretch(1.0, 0.95), false},
      {"much more CPU, bought by as much wall time", Stretch(1.0, 0.8), Stretch(0.4, 1.4), false},
      {"twice as fast at the same CPU", Stretch(1.0, 0.8), Stretch(0.5, 0.8), false},
      {"per file, not per stretch", {500, 0.5, 0.4}, {2000, 2.0, 3.2}, true},
      {"nothing measured", {0, 0, 0}, Stretch(1.0, 3.0), false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TCopyAheadWorkers::Wastes(c.Fewer, c.More), c.Wastes) << c.Name;
}

TEST(CopyAheadWorkers, SettlesWhereTheTreeAndFileSystemRewardIt) {
  // The files' work spread on n workers beside the walk's own quarter of it.
  const auto parallel = [](int _workers) {
    return Stretch(_workers == 0 ? 1.0 : std::max(0.25, 0.75 / _workers), 0.9);
  };
  // Each worker adds a second of kernel time (an allocator stepping over just-deleted inodes)
  // and the wall time hardly moves.
  const auto contended = [](int _workers) { return Stretch(0.9, 0.8 + _workers); };
  // Two workers keep the walk busy; four only add CPU (two fifths more).
  const auto walkBound = [](int _workers) {
    return _workers == 0   ? Stretch(1.0, 0.8)
           : _workers == 1 ? Stretch(0.6, 0.9)
                           : Stretch(0.45, 0.6 + _workers * 0.2);
  };
  // More workers neither gain nor cost clearly: the measures do not tell.
  const auto flat = [](int _workers) { return Stretch(1.0, 0.8 + _workers * 0.02); };
  struct TCase {
    const char* Name;
    int Max;
    TCostModel Cost;
    std::vector<int> Counts;
  };
  const TCase cases[] = {
      // Four pay over two: back to four, held four stretches, then two tried again and refused
      // (held eight stretches now).
      {"parallel", 4, parallel, {4, 2, 4, 4, 4, 4, 2, 4, 4, 4, 4, 4, 4, 4, 4}},
      // Down the ladder to none; it tries one after each hold (none has no rung below) and comes
      // back.
      {"contended", 4, contended, {4, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      // Four do not pay over two, two pay over one: two, then four tried and refused, then one.
      {"walk-bound", 4, walkBound, {4, 2, 1, 2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2}},
      // All workers stay; the rung below is tried after each hold.
      {"flat", 4, flat, {4, 2, 4, 4, 4, 4, 2, 4, 4}},
      // Three cores: the ladder is none, 1, 2, 3.
      {"contended, three at most", 3, contended, {3, 2, 1, 0, 0, 0, 0, 0, 1, 0}},
      {"one at most", 1, contended, {1, 0, 0, 0, 0, 0, 1, 0}},
      {"none at most", 0, parallel, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CountsOver(c.Max, c.Cost, static_cast<int>(c.Counts.size())), c.Counts) << c.Name;
}

TEST(CopyAheadWorkers, FollowsAChangeOfWhatPays) {
  // The tree's first half is contended, its second half rewards parallel workers again.
  TCopyAheadWorkers rule(4);
  int stretch = 0;
  const auto cost = [&](int _workers) {
    return stretch < 20 ? Stretch(0.9, 0.8 + _workers)
                        : Stretch(_workers == 0 ? 1.0 : std::max(0.25, 0.75 / _workers), 0.9);
  };
  for (; stretch < 20; ++stretch)
    rule.Record(cost(rule.Workers()));
  EXPECT_EQ(rule.Workers(), 0);
  // Held at none, the rule only tries more: within two holds it climbs the whole ladder.
  for (; stretch < 60; ++stretch)
    rule.Record(cost(rule.Workers()));
  EXPECT_EQ(rule.Workers(), 4);
}

TEST(CopyAhead, FilesInFlightStayWithinAQuarterOfTheOpenFilesLimit) {
  struct TCase {
    int Threads;
    uint64_t OpenFiles;
    int Window;
  };
  const TCase cases[] = {
      {4, 1024 * 1024, 64},             // sixteen files a worker
      {4, 1024, 64},                    // (256 - 4 - 2) / 2 = 125 leave room for them
      {4, 256, 29},                     // (64 - 4 - 2) / 2
      {2, 256, 30},         {4, 64, 0}, // (16 - 6) / 2 = 5: fewer than two files a worker
      {0, 1024, 0},
  };
  for (const TCase& c : cases) {
    const int window = TCopyAhead::WindowFor(c.Threads, c.OpenFiles);
    EXPECT_EQ(window, c.Window) << c.Threads << " workers, " << c.OpenFiles << " files";
    // Prepared files and files waiting to be closed, the workers' sources and two folders.
    EXPECT_LE(2 * window + c.Threads + 2, static_cast<int>(c.OpenFiles / 4));
  }
}

} // namespace
