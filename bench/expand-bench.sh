#!/usr/bin/env bash
# Variable-expansion benchmark (Release): a message text of 20 million characters in lines joined
# by <nl> (200,000 lines by default) against the same text in one line without a reference, and in
# two lines with one. For each: the best time of expanding it as a show-message task does
# (bench/expand-driver), and the time and exit code of the console runner showing it (a script of
# that one task, no log file). The peers are the texts with no and with one reference; the ratios
# are the text with lines over each. A text without a reference comes back as it is, while one with
# a reference is made anew: the ratio to one reference is the cost of the references themselves.
# With ZT_BENCH_BEFORE an earlier version is measured in the same run beside this one.
#
# Environment (defaults in brackets):
#   ZT_BENCH_CHARS [20000000]   characters of the text
#   ZT_BENCH_LINES [200000]     lines of the text with references
#   ZT_BENCH_REPEAT [5]         best of this many expansions
#   ZT_BENCH_BEFORE             an earlier version: a folder with its Release expand-driver and
#                               zentavo-con built with this bench/expand-driver.cpp, or a git
#                               revision (e.g. main), whose tree with this driver is built in
#                               <build dir>-before
#   ZT_BENCH_BUILD_DIR  Release build of the driver [build-bench]
# Goals: the text with lines expands in at most a few times the time of the text with one
# reference, and the console runner shows it with exit code 0 in at most a few times the time of
# the text without a reference.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
chars=${ZT_BENCH_CHARS:-20000000}
lines=${ZT_BENCH_LINES:-200000}
repeat=${ZT_BENCH_REPEAT:-5}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
release_build expand-driver zentavo-con
versions=("after:$build/bin")
if [ -n "${ZT_BENCH_BEFORE:-}" ]; then
  if [ -d "$ZT_BENCH_BEFORE" ]; then
    before_bin=$(cd "$ZT_BENCH_BEFORE" && pwd)
  else
    # A revision: its tree with this driver, built beside ours.
    before_tree=$build-before/source
    rm -rf "$before_tree"
    mkdir -p "$before_tree"
    git -C "$top" archive "$ZT_BENCH_BEFORE" | tar -x -C "$before_tree"
    cp "$top/bench/expand-driver.cpp" "$before_tree/bench/"
    grep -q expand-driver "$before_tree/bench/CMakeLists.txt" ||
      printf '%s\n' 'add_executable(expand-driver expand-driver.cpp)' \
        'target_link_libraries(expand-driver PRIVATE zt_engine)' >>"$before_tree/bench/CMakeLists.txt"
    (top=$before_tree build=$build-before/build && release_build expand-driver zentavo-con)
    before_bin=$build-before/build/bin
  fi
  [ -x "$before_bin/expand-driver" ] && [ -x "$before_bin/zentavo-con" ] ||
    { echo "No expand-driver or zentavo-con for $ZT_BENCH_BEFORE" >&2; exit 2; }
  versions=("before:$before_bin" "${versions[@]}")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" ZENTAVO_USER_REGISTRY="$work/user.db" \
  ZENTAVO_MACHINE_REGISTRY="$work/machine.db" ZENTAVO_POWER_COMMAND=/bin/true

# The console runner's time and exit code for a script: "seconds code".
console_run() {
  local start end code=0
  start=$(date +%s%N)
  "$1/zentavo-con" "$2" Log=N </dev/null >/dev/null 2>&1 || code=$?
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" -v c="$code" 'BEGIN { printf "%.4f %d\n", (b - a) / 1e9, c }'
}

echo "machine: $(uptime)"
printf "%-7s %-16s %12s %12s %-8s %13s %5s\n" version text "expand (s)" "result" "" \
  "console (s)" exit
for version in "${versions[@]}"; do
  name=${version%%:*}
  bin=${version#*:}
  times=()
  for shape in 1 2 "$lines"; do
    case $shape in
    1) label="no reference" ;;
    2) label="one reference" ;;
    *) label="$shape lines" ;;
    esac
    "$bin/expand-driver" script "$work/message.zent" "$chars" "$shape"
    read -r took length status < <("$bin/expand-driver" expand "$chars" "$shape" "$repeat")
    read -r console code < <(console_run "$bin" "$work/message.zent")
    times+=("$took $console")
    [ "$status" = ok ] || status=failed
    printf "%-7s %-16s %12.4f %12d %-8s %13.4f %5d\n" "$name" "$label" "$took" "$length" \
      "$status" "$console" "$code"
  done
  awk -v none="${times[0]}" -v one="${times[1]}" -v many="${times[2]}" -v n="$name" 'BEGIN {
    split(none, a, " "); split(one, b, " "); split(many, c, " ")
    printf "%-7s %-16s %12.1f %12s %-8s %13.1f\n", n, "lines / none", ratio(c[1], a[1]), "", "",
      ratio(c[2], a[2])
    printf "%-7s %-16s %12.1f %12s %-8s %13.1f\n", n, "lines / one", ratio(c[1], b[1]), "", "",
      ratio(c[2], b[2]) }
  function ratio(x, y) { return y > 0 ? x / y : 0 }'
done
