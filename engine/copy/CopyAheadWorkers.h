#pragma once

// The rule that picks how many of the ahead copy's workers run, from what each count was measured
// to cost on this tree and file system while the copy runs.
//
// More workers pay when the walk gets through files faster by a margin the noise of a busy
// machine cannot give (cMinWallGain) and the CPU time they add is no more than the wall time they
// save (cMaxCpuPerWallSaved). They waste when they add a clear share of CPU time per file
// (cMinCpuWaste) and more than the wall time they save. Where the kernel makes parallel file
// creation costly (a destination whose previous copy was just deleted, a contended journal), the
// extra workers spend system time on locks and allocator searches without making the copy faster,
// and the rule goes down to fewer, as far as none (the walk copies each file itself). Between the
// two, where the measures do not tell, the count stays as it is.
//
// The counts form a ladder that doubles: none, 1, 2, 4 ... up to the most (3 counts as a rung of
// its own), so that each step up must pay for as many workers as it adds at least. The copy
// starts with all workers (what a fresh file system rewards) and steps down a rung while the rung
// above wastes over the one below. Once settled it holds for a while, then tries the rung
// above and, the next time, the one below, so it follows a tree or a machine whose load changes;
// each try that confirms the count doubles the hold.
//
// Pure: the caller measures stretches of the walk and says what they cost.
#include <cstddef>
#include <cstdint>
#include <vector>

class TCopyAheadWorkers final {
public:
  // A stretch of the walk run at one worker count.
  struct TMeasure {
    int Files = 0;
    double WallSeconds = 0;
    double CpuSeconds = 0; // of the whole process: the walk's and the workers'
  };

  // The fraction of the wall time per file that more workers must save.
  static constexpr double cMinWallGain = 0.10;
  // The CPU seconds more workers may add for each wall second they save.
  static constexpr double cMaxCpuPerWallSaved = 1.0;
  // The fraction of the CPU time per file that more workers add at least when they waste.
  static constexpr double cMinCpuWaste = 0.25;
  // Stretches held at a settled count before the next try, at first and at most.
  static constexpr int cFirstHold = 4;
  static constexpr int cLongestHold = 64;

  explicit TCopyAheadWorkers(int _max);

  // The workers the next stretch runs with.
  int Workers() const { return FLadder[static_cast<size_t>(FRung)]; }

  // Takes the measure of the stretch just run with Workers() and picks the next count.
  void Record(const TMeasure& _measure);

  // Whether _more workers pay over _fewer, and whether they waste.
  static bool Pays(const TMeasure& _fewer, const TMeasure& _more);
  static bool Wastes(const TMeasure& _fewer, const TMeasure& _more);

private:
  enum class TStep : uint8_t { Settle, Hold, TryMore, TryFewer };

  void HoldAt(int _rung, const TMeasure& _measure, bool _confirmed);
  int Top() const { return static_cast<int>(FLadder.size()) - 1; }

  std::vector<int> FLadder; // the counts, from none up
  int FRung;                // of FLadder: the count the next stretch runs with
  TStep FStep = TStep::Settle;
  // The last measure at the count held, or, while settling, at the rung above.
  TMeasure FHeld;
  bool FHaveHeld = false;
  int FHoldLength = cFirstHold;
  int FHoldLeft = 0;
  bool FNextTryMore = true;
};
