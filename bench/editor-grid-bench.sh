#!/usr/bin/env bash
# Option grid benchmark (Release, offscreen): shows a copy task's options with every group open,
# selects every row from top to bottom and back, and repaints; a QTreeWidget with the same rows
# is the peer. Prints the median time to fill the grid for a newly selected task, the time per
# selected row, the time of a full repaint of the view, the heap allocations per painted row of a
# repaint in the steady state (beyond those of repainting the grid without rows, which are the
# toolkit's cost of rendering a widget and are printed apart), and the ratios to the peer.
#
# Environment (defaults in brackets):
#   ZT_BENCH_ROUNDS [50]               rounds of each measurement
#   ZT_BENCH_BUILD_DIR  Release build of the driver [build-bench]
# Goals: fill 5 ms or less, repaint 4 ms or less, no allocation per painted row of our own.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ZT_BENCH_ROUNDS:-50}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
release_build grid-driver
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"

read -r fill select repaint per_row peer_fill peer_repaint rows painted empty < <(
  env HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime" ZENTAVO_USER_REGISTRY="$work/user.db" \
    ZENTAVO_MACHINE_REGISTRY="$work/machine.db" QT_QPA_PLATFORM=offscreen \
    "$build/bin/grid-driver" "$rounds")

awk -v f="$fill" -v s="$select" -v r="$repaint" -v a="$per_row" -v pf="$peer_fill" \
  -v pr="$peer_repaint" -v rows="$rows" -v painted="$painted" -v e="$empty" 'BEGIN {
  printf "rows %d, painted per repaint %d\n", rows, painted
  printf "%-28s %10s %10s %8s %6s\n", "", "grid (ms)", "peer (ms)", "ratio", "goal"
  printf "%-28s %10.3f %10.3f %8.2f %6s\n", "fill for a selected task", f, pf, f / pf, "5"
  printf "%-28s %10.3f %10.3f %8.2f %6s\n", "full repaint", r, pr, r / pr, "4"
  printf "%-28s %10.4f %10s %8s %6s\n", "select one row", s, "-", "-", "-"
  printf "allocations per painted row in a steady repaint: %.2f\n", a
  printf "allocations of a repaint without rows: %d\n", e
}'
