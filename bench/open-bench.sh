#!/usr/bin/env bash
# Script-opening benchmark: writes scripts of several sizes, opens each with TBackupSet::OpenFile
# (bench/open-driver: the first open in a fresh process, whose heap still grows, and the best of a
# few opens) and, as the peer, reads the same file with Python's configparser (decode and parse
# only, no objects made). Prints the times, the ratio of our best to the peer's best, and the time
# per task (flat when opening is linear).
#
# Environment (defaults in brackets):
#   ZT_BENCH_TASKS ["1000 8000 10000 16000 32000 64000"]   script sizes in tasks
#   ZT_BENCH_REPEAT [3]                                      best of this many opens
#   ZT_BENCH_DIR      work folder [${TMPDIR:-/tmp}/zt-open-bench]
#   ZT_BENCH_BUILD_DIR  Release build of the driver [build-bench]
# Goals: 10,000 tasks in 0.15 s or less, 64,000 tasks in 1 s or less.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
sizes=${ZT_BENCH_TASKS:-"1000 8000 10000 16000 32000 64000"}
repeat=${ZT_BENCH_REPEAT:-3}
work=${ZT_BENCH_DIR:-${TMPDIR:-/tmp}/zt-open-bench}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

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

printf "%8s %11s %11s %14s %14s %8s\n" tasks "first (s)" "best (s)" "per task (us)" \
  "configparser" ratio
for n in $sizes; do
  file=$work/script-$n.zent
  [ -f "$file" ] || "$driver" gen "$file" "$n"
  read -r first ours tasks < <("$driver" open "$file" "$repeat")
  if [ "$tasks" != "$n" ]; then
    echo "opened $tasks tasks of $n" >&2
    exit 1
  fi
  read -r theirs _ < <(peer "$file")
  awk -v n="$n" -v f="$first" -v a="$ours" -v b="$theirs" 'BEGIN {
    printf "%8d %11.4f %11.4f %14.2f %14.4f %8.2f\n", n, f, a, a / n * 1e6, b, a / b }'
done
