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
# Then the variables dialog, where a text longer than the grid's field is edited whole, with a
# message text of each length in two shapes (lines of about 70 characters joined by <nl>, and one
# line): the time to open and show it, of Ctrl+End, of the first character typed in its middle
# and of each one typed there (the median), and of selecting from there to the start (Shift+Ctrl+Home), each with the dialog painted; of reading
# the value back at OK and whether it is the text with the typed characters; the CPU it uses in
# 2 s with nothing happening; and its peak memory above what the process held before, also as a
# multiple of the text (2 bytes a character). With ZT_BENCH_BEFORE an earlier version's dialog is
# measured in the same run, each of its runs stopped after ZT_BENCH_VARS_LIMIT seconds ("-"
# for what it did not reach by then).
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
#   ZT_BENCH_LONG [20000000]    characters of the long message; 0 leaves that part out
#   ZT_BENCH_VARS ["4000000 20000000"]  characters of the variables dialog's texts
#   ZT_BENCH_VARS_LIMIT [120]   seconds one dialog run may take
#   ZT_BENCH_BEFORE             an earlier version for the variables dialog: a folder with its
#                               Release editor-driver built with this bench/editor-driver.cpp, or
#                               a git revision (e.g. main), whose tree with this driver is built
#                               in <build dir>-before
#   ZT_BENCH_BUILD_DIR  Release build of the drivers [build-bench]
# Goals: empty window 0.15 s or less; open and show 0.5 s or less for the cheap mix, 0.7 s for
# the others; select 5 ms or less; save 0.5 s or less; memory 2x the console runner's or less;
# the long message: open and show 1 s or less, select 50 ms or less, memory above the empty editor
# 4x the file's size or less; the variables dialog: open and show 1 s or less, Ctrl+End, a typed
# character and the selection 50 ms or less up to 4 million characters (100 ms above), no CPU
# while idle, memory 4x the text or less, the value back as it was with the typed characters.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
tasks=${ZT_BENCH_TASKS:-10000}
mixes=${ZT_BENCH_MIXES:-"cheap real copy"}
count=${ZT_BENCH_SELECT:-1000}
rounds=${ZT_BENCH_ROUNDS:-5}
long_chars=${ZT_BENCH_LONG:-20000000}
vars_chars=${ZT_BENCH_VARS:-"4000000 20000000"}
vars_limit=${ZT_BENCH_VARS_LIMIT:-120}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
release_build editor-driver open-driver zentavo-con
before_driver=
if [ -n "${ZT_BENCH_BEFORE:-}" ]; then
  if [ -d "$ZT_BENCH_BEFORE" ]; then
    before_driver=$(cd "$ZT_BENCH_BEFORE" && pwd)/editor-driver
  else
    # A revision: its tree with this driver, built beside ours.
    before_tree=$build-before/source
    rm -rf "$before_tree"
    mkdir -p "$before_tree"
    git -C "$top" archive "$ZT_BENCH_BEFORE" | tar -x -C "$before_tree"
    cp "$top/bench/editor-driver.cpp" "$before_tree/bench/"
    (top=$before_tree build=$build-before/build && release_build editor-driver)
    before_driver=$build-before/build/bin/editor-driver
  fi
  [ -x "$before_driver" ] || { echo "No editor-driver for $ZT_BENCH_BEFORE" >&2; exit 2; }
fi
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
if [ "$long_chars" -gt 0 ]; then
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
fi

# The variables dialog: one run of the driver for each text (and of the earlier one).
vars_run() { timeout "$vars_limit" "$1" vars "$2" "$3" 2>/dev/null || true; }
for chars in $vars_chars; do
  for shape in lines line; do
    after=$(vars_run "$build/bin/editor-driver" "$chars" "$shape")
    before=
    [ -z "$before_driver" ] || before=$(vars_run "$before_driver" "$chars" "$shape")
    if ! grep -qx 'equal 1.000' <<<"$after"; then
      echo "the variables dialog did not give the text back ($chars characters, $shape)" >&2
      exit 1
    fi
    awk -v c="$chars" -v s="$shape" -v b="$before_driver" -v l="$vars_limit" -v a="$after" \
      -v p="$before" 'function load(text, into,   n, i, f) {
        n = split(text, lines, "\n")
        for (i = 1; i <= n; ++i) { split(lines[i], f, " "); if (f[1] != "") into[f[1]] = f[2] }
      }
      function shown(into, name, format) {
        if (!(name in into)) return "-"
        if (name == "equal") return into[name] == 1 ? "yes" : "NO"
        if (name == "times") return sprintf("%.2f", into["memory"] * 1024 / (2 * c))
        return sprintf(format, into[name])
      }
      function row(label, name, format, goal) {
        printf "%-40s %12s %12s %8s\n", label, shown(after, name, format),
          b == "" ? "" : shown(before, name, format), goal
      }
      BEGIN {
        load(a, after)
        load(p, before)
        if ("memory" in after) after["times"] = 1
        if ("memory" in before) before["times"] = 1
        fast = c > 4000000 ? 100 : 50
        printf "\nvariables dialog, message text of %d characters, %s\n", c,
          s == "lines" ? "lines of about 70 joined by <nl>" : "one line"
        printf "%-40s %12s %12s %8s\n", "", "after", b == "" ? "" : "before", "goal"
        row("open and show (ms)", "open", "%.1f", 1000)
        row("Ctrl+End from the start (ms)", "end", "%.2f", fast)
        row("the first character typed (ms)", "first", "%.2f", fast)
        row("a character typed (ms)", "key", "%.2f", fast)
        row("Shift+Ctrl+Home, half the text (ms)", "select", "%.2f", fast)
        row("OK: the value read back (ms)", "ok", "%.1f", "-")
        row("value back, with the typed characters", "equal", "", "yes")
        row("CPU while idle (% of a core)", "idle", "%.2f", "0")
        row("peak memory above before (KiB)", "memory", "%d", "-")
        row("  as a multiple of the text", "times", "", "4")
        if (b != "" && !("idle" in before))
          printf "(before: stopped after %d s)\n", l
      }'
  done
done
