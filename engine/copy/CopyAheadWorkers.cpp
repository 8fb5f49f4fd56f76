/*
 * Keeps a ladder of worker counts and walks it by what each stretch cost. Record moves between
 * settling down, holding, and trying the rung above or below. Pays and Wastes compare two
 * stretches per file. The caller runs each stretch with Workers() and then reports it here.
 */
#include "engine/copy/CopyAheadWorkers.h"

#include <algorithm>

// With _max 6 the ladder is 0, 1, 2, 4, 6; with 4 it is 0, 1, 2, 4; with 1 it is 0, 1; with 0 or
// less it is only 0. The first rung used is the top one.
TCopyAheadWorkers::TCopyAheadWorkers(int _max) {
  FLadder.push_back(0);
  for (int workers = 1; workers < _max; workers *= 2)
    FLadder.push_back(workers);
  if (_max > 0)
    FLadder.push_back(_max);
  FRung = static_cast<int>(FLadder.size()) - 1;
}

bool TCopyAheadWorkers::Pays(const TMeasure& _fewer, const TMeasure& _more) {
  if (_fewer.Files <= 0 || _more.Files <= 0)
    return false;
  const double wallFewer = _fewer.WallSeconds / _fewer.Files;
  const double wallMore = _more.WallSeconds / _more.Files;
  const double saved = wallFewer - wallMore;
  if (saved < cMinWallGain * wallFewer || saved <= 0)
    return false;
  // Example: 1.0 ms wall per file with fewer and 0.8 ms with more saves 0.2 ms, above the 0.1 ms
  // margin; 0.1 ms of CPU added per file is within 0.2 ms, so more pays.
  const double added = _more.CpuSeconds / _more.Files - _fewer.CpuSeconds / _fewer.Files;
  return added <= cMaxCpuPerWallSaved * saved;
}

bool TCopyAheadWorkers::Wastes(const TMeasure& _fewer, const TMeasure& _more) {
  if (_fewer.Files <= 0 || _more.Files <= 0)
    return false;
  const double cpuFewer = _fewer.CpuSeconds / _fewer.Files;
  const double added = _more.CpuSeconds / _more.Files - cpuFewer;
  const double saved = _fewer.WallSeconds / _fewer.Files - _more.WallSeconds / _more.Files;
  return added >= cMinCpuWaste * cpuFewer && added > cMaxCpuPerWallSaved * saved;
}

void TCopyAheadWorkers::HoldAt(int _rung, const TMeasure& _measure, bool _confirmed) {
  FRung = _rung;
  FHeld = _measure;
  FHaveHeld = true;
  FStep = TStep::Hold;
  // Confirmed holds double (4, 8, 16, 32, 64) and stay at 64; a hold at a newly reached count
  // starts again at 4.
  FHoldLength = _confirmed ? std::min(FHoldLength * 2, cLongestHold) : cFirstHold;
  FHoldLeft = FHoldLength;
}

// With nothing held yet, the first stretch breaks out of Settle into the step down, so the copy
// begins by measuring the rung just below all workers.
void TCopyAheadWorkers::Record(const TMeasure& _measure) {
  switch (FStep) {
  case TStep::Settle:
    // FHeld, when there is one, was measured a rung above this stretch.
    if (FHaveHeld && !Wastes(_measure, FHeld)) {
      HoldAt(FRung + 1, FHeld, false);
      return;
    }
    break;
  case TStep::Hold:
    FHeld = _measure;
    if (--FHoldLeft > 0)
      return;
    if ((FNextTryMore || FRung == 0) && FRung < Top()) {
      FStep = TStep::TryMore;
      ++FRung;
    } else if (FRung > 0) {
      FStep = TStep::TryFewer;
      --FRung;
    } else {
      FHoldLeft = FHoldLength; // no other count to try
    }
    FNextTryMore = !FNextTryMore;
    return;
  case TStep::TryMore:
    if (!Pays(FHeld, _measure)) {
      HoldAt(FRung - 1, FHeld, true);
      return;
    }
    if (FRung == Top()) {
      HoldAt(FRung, _measure, false);
      return;
    }
    FHeld = _measure; // and one more still
    ++FRung;
    return;
  case TStep::TryFewer:
    if (!Wastes(_measure, FHeld)) {
      HoldAt(FRung + 1, FHeld, true);
      return;
    }
    break;
  }
  // The rung above wastes over this one: step down further.
  if (FRung == 0) {
    HoldAt(0, _measure, false);
    return;
  }
  FStep = TStep::Settle;
  FHeld = _measure;
  FHaveHeld = true;
  --FRung;
}
