#!/usr/bin/env bash
# Script-opening benchmark: writes scripts of several sizes in each mix of tasks, opens each with
# TBackupSet::OpenFile (bench/open-driver: the first open in a fresh process, whose heap still
# grows, and the best of a few opens) and, as the peer, reads the same file with Python's
# configparser (decode and parse only, no objects made). Prints per script the times, the ratios of
# our first and best open to the peer's best, the time per task (flat when opening is linear) and
# the peak memory per task above that of opening an empty script.
#
# Mixes (bench/open-driver gen): cheap (wait tasks and if/else/end-if statements), real (mostly
# copy tasks with 1-3 sources and 2-8 options, among waits and messages) and copy (copy tasks with 2
# sources and 8 options each).
#
# Environment (defaults in brackets):
#   ZT_BENCH_MIXES ["cheap real copy"]                       mixes of tasks
#   ZT_BENCH_TASKS ["1000 8000 10000 16000 32000 64000"]     script sizes in tasks
#   ZT_BENCH_REPEAT [3]                                      best of this many opens
#   ZT_BENCH_DIR      folder of the scripts [the build folder's open-bench-scripts]
#   ZT_BENCH_BUILD_DIR  Release build of the driver [build-bench]
# Goals: cheap 10,000 tasks in 0.15 s or less, 64,000 tasks in 1 s or less; copy 10,000 tasks in
# 0.5 s or less (first open) and 0.5x configparser or less, 8 KiB or less per task.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mixes=${ZT_BENCH_MIXES:-"cheap real copy"}
sizes=${ZT_BENCH_TASKS:-"1000 8000 10000 16000 32000 64000"}
repeat=${ZT_BENCH_REPEAT:-3}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}
# The scripts are kept for the next run, where this build keeps its files, and made again by a
# newer driver: a run always opens what the driver it measures writes.
work=${ZT_BENCH_DIR:-$build/open-bench-scripts}

. "$top/bench/release-build.sh"
release_build open-driver
driver=$build/bin/open-driver
mkdir -p "$work"

peer() {
  python3 - "$1" "$repeat" <<'PY'
import configparser, sys, time
best = None
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    with open(sys.argv[1], encoding="utf-16") as f:
        parser.read_file(f)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print("%.4f %d" % (best, len(parser.sections())))
PY
}

empty=$work/empty.zent
[ "$empty" -nt "$driver" ] || "$driver" gen "$empty" 0
read -r _ _ _ empty_kib _ < <("$driver" open "$empty" 1)

echo "machine: $(uptime)"
printf "%-6s %7s %8s %10s %9s %9s %9s %13s %10s %10s\n" mix tasks "MB" "first (s)" \
  "best (s)" "us/task" "KiB/task" "configparser" "first/peer" "best/peer"
for mix in $mixes; do
  for n in $sizes; do
    file=$work/$mix-$n.zent
    [ "$file" -nt "$driver" ] || "$driver" gen "$file" "$n" "$mix"
    read -r first ours tasks kib _ < <("$driver" open "$file" "$repeat")
    if [ "$tasks" != "$n" ]; then
      echo "opened $tasks tasks of $n" >&2
      exit 1
    fi
    read -r theirs _ < <(peer "$file")
    bytes=$(stat -c %s "$file")
    awk -v m="$mix" -v n="$n" -v s="$bytes" -v f="$first" -v a="$ours" -v b="$theirs" \
      -v k="$kib" -v e="$empty_kib" 'BEGIN {
      printf "%-6s %7d %8.2f %10.4f %9.4f %9.2f %9.2f %13.4f %10.2f %10.2f\n", m, n, s / 1e6, f,
        a, a / n * 1e6, (k - e) / n, b, f / b, a / b }'
  done
done
