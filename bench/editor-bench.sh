#!/usr/bin/env bash
# Script editor benchmark (Release, offscreen): the time from starting zentavo's editor window to
# a shown empty script, and, for a script of each mix of tasks opened from the command line, to its
# shown first rows; the median time of selecting 1,000 of its tasks in turn; the time from Save
# (Ctrl+S) after a change to the file renamed into place; the editor's peak memory with that script
# beside the console runner's for the same script (a run that skips almost every task). The peer
# is the console runner: its open time (bench/open-driver, the same call in a fresh process) is
# printed beside the editor's.
# Then a script of three tasks, one of them a message of 20 million characters (lines joined by
# <nl>): the time to open and show it, the median time of selecting the message task, and the
# editor's peak memory above the empty editor's, beside the script file's size.
#
# Mixes (bench/open-driver gen): cheap (wait tasks and if/else/end-if statements), real (mostly
# copy tasks with 1-3 sources and 2-8 options, among waits and messages) and copy (copy tasks with 2
# sources and 8 options each).
#
# Environment (defaults in brackets):
#   ZT_BENCH_MIXES ["cheap real copy"]   mixes of tasks
#   ZT_BENCH_TASKS [10000]      tasks of each script
#   ZT_BENCH_SELECT [1000]      tasks selected in turn
#   ZT_BENCH_ROUNDS [5]         starts measured (the median is printed)
#   ZT_BENCH_LONG [20000000]    characters of the long message
#   ZT_BENCH_BUILD_DIR  Release build of the drivers [build-bench]
# Goals: empty window 0.15 s or less; open and show 0.5 s or less for the cheap mix, 0.7 s for
# the others; select 5 ms or less; save 0.5 s or less; memory 2x the console runner's or less;
# the long message: open and show 1 s or less, select 50 ms or less, memory above the empty editor
# 4x the file's size or less.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
tasks=${ZT_BENCH_TASKS:-10000}
mixes=${ZT_BENCH_MIXES:-"cheap real copy"}
count=${ZT_BENCH_SELECT:-1000}
rounds=${ZT_BENCH_ROUNDS:-5}
long_chars=${ZT_BENCH_LONG:-20000000}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
release_build editor-driver open-driver zentavo-con
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" ZENTAVO_USER_REGISTRY="$work/user.db" \
  ZENTAVO_MACHINE_REGISTRY="$work/machine.db" ZENTAVO_POWER_COMMAND=/bin/true \
  QT_QPA_PLATFORM=offscreen

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds_since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'; }

empty_times=()
for _ in $(seq "$rounds"); do
  start=$(date +%s%N)
  read -r shown empty_memory < <("$build/bin/editor-driver" empty)
  empty_times+=("$(seconds_since "$start" "$shown")")
done
empty=$(printf '%s\n' "${empty_times[@]}" | median)
echo "machine: $(uptime)"
awk -v e="$empty" 'BEGIN { printf "%-34s %12.4f %14s %8s %8s\n", "start to empty window (s)", e, \
  "-", "-", "0.15" }'

for mix in $mixes; do
  script=$work/$mix.zent
  "$build/bin/open-driver" gen "$script" "$tasks" "$mix"
  open_times=() save_times=()
  for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    read -r shown _ opened select memory < <("$build/bin/editor-driver" open "$script" "$count")
    open_times+=("$(seconds_since "$start" "$shown")")
    cp "$script" "$work/edited.zent"
    read -r save peak < <("$build/bin/editor-driver" save "$work/edited.zent")
    save_times+=("$save")
  done
  if [ "$opened" != "$tasks" ]; then
    echo "the editor opened $opened tasks of $tasks" >&2
    exit 1
  fi
  open=$(printf '%s\n' "${open_times[@]}" | median)
  save=$(printf '%s\n' "${save_times[@]}" | median)
  read -r runner_open _ _ < <("$build/bin/open-driver" open "$script" 1)
  # The console runner's peak memory for the same script: a run whose if-statements skip all but
  # one one-second wait (cheap) or every task (real, copy).
  runner_memory=$(python3 - "$build/bin/zentavo-con" "$script" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1], sys.argv[2]], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
)
  bytes=$(stat -c %s "$script")
  goal=0.5
  [ "$mix" = cheap ] || goal=0.7
  awk -v o="$open" -v ro="$runner_open" -v s="$select" -v v="$save" -v m="$memory" -v p="$peak" \
    -v rm="$runner_memory" -v n="$tasks" -v c="$count" -v x="$mix" -v b="$bytes" -v g="$goal" '
  BEGIN {
    printf "\n%s mix: script of %d tasks (%.2f MB), %d selected in turn\n", x, n, b / 1e6, c
    printf "%-34s %12s %14s %8s %8s\n", "", "editor", "console runner", "ratio", "goal"
    printf "%-34s %12.4f %14.4f %8.2f %8s\n", "start to first rows / open (s)", o, ro, o / ro, g
    printf "%-34s %12.3f %14s %8s %8s\n", "select one task, median (ms)", s, "-", "-", "5"
    printf "%-34s %12.1f %14s %8s %8s\n", "save after a change (ms)", v, "-", "-", "500"
    printf "%-34s %12d %14d %8.2f %8s\n", "peak memory (KiB)", m, rm, m / rm, "2x"
    printf "%-34s %12d %14d %8.2f %8s\n", "peak memory after a save (KiB)", p, rm, p / rm, "-"
  }'
done

# The long message: its task is row 2, selected each time from row 1.
long_script=$work/long.zent
"$build/bin/editor-driver" long "$long_script" "$long_chars"
long_open_times=() long_select_times=() long_memory=0
for _ in $(seq "$rounds"); do
  start=$(date +%s%N)
  read -r shown _ _ long_select peak < <("$build/bin/editor-driver" open "$long_script" 9 2)
  long_open_times+=("$(seconds_since "$start" "$shown")")
  long_select_times+=("$long_select")
  if [ "$peak" -gt "$long_memory" ]; then long_memory=$peak; fi
done
long_open=$(printf '%s\n' "${long_open_times[@]}" | median)
long_select=$(printf '%s\n' "${long_select_times[@]}" | median)
long_size=$(($(stat -c %s "$long_script") / 1024))
read -r runner_long_open _ _ < <("$build/bin/open-driver" open "$long_script" 1)

awk -v c="$long_chars" -v f="$long_size" -v o="$long_open" -v ro="$runner_long_open" \
  -v s="$long_select" -v m="$long_memory" -v e="$empty_memory" 'BEGIN {
  printf "\nscript with a message of %d characters, file %d KiB\n", c, f
  printf "%-40s %12s %14s %8s %8s\n", "", "editor", "console runner", "ratio", "goal"
  printf "%-40s %12.4f %14.4f %8.2f %8s\n", "start to first rows / open (s)", o, ro, o / ro, "1"
  printf "%-40s %12.3f %14s %8s %8s\n", "select the message task, median (ms)", s, "-", "-",
    "50"
  printf "%-40s %12d %14s %8s %8s\n", "peak memory above the empty (KiB)", m - e, "-", "-", "-"
  printf "%-40s %12.2f %14s %8s %8s\n", "  as a multiple of the file size", (m - e) / f, "-",
    "-", "4x"
}'
