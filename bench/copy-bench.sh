#!/usr/bin/env bash
# Copy benchmark: (a) many small files in many folders and (b) a few large files, each copied with
# CopyFileWithProgress (through bench/copy-driver, which walks the tree itself) and with cp -a.
# Prints time and rate of both and the ratio (driver time / cp time; the goal is 1.1 or less).
#
# Environment (defaults in brackets):
#   ZT_BENCH_FILES [100000]  ZT_BENCH_FOLDERS [1000]  ZT_BENCH_MEAN_BYTES [4096]
#   ZT_BENCH_BIG_FILES [4]   ZT_BENCH_BIG_BYTES [1073741824]
#   ZT_BENCH_REPEAT [3]      best of this many runs of each tool
#   ZT_BENCH_DIR             work folder [${TMPDIR:-/tmp}/zt-copy-bench]; the generated data set
#                            stays there for the next run unless ZT_BENCH_CLEAN=1
#   ZT_BENCH_DROP_CACHES=1   drop the page cache before every run (root only): cold reads
#   ZT_BENCH_SYNC=1          count the final sync in each run's time: data on the disk
#   ZT_BENCH_VERIFY [1]      compare the driver's first copy with its source
#   ZT_BENCH_BUILD_DIR       Release build of the driver [build-bench]
#   ZT_BENCH_BEFORE          a folder with the copy-driver of an earlier version: instead of the
#                            above, the small files are copied by both drivers, each first in
#                            every other of ZT_BENCH_PAIRS [21] pairs, on a tree written anew in a
#                            new folder just before each pair, so that every file they read was
#                            written within the last two seconds, and then on the last tree left
#                            alone for three seconds; prints each pair's wall and CPU time (user +
#                            system) and the medians of CPU and of the ratio (this driver over the
#                            earlier one), and each driver's recent tree over its settled one. A
#                            pair that ends more than two seconds after its tree was written is
#                            said: fewer of its files were recent.
# A quick run:
#   ZT_BENCH_FILES=5000 ZT_BENCH_FOLDERS=50 ZT_BENCH_BIG_BYTES=67108864 bench/copy-bench.sh
# Before and after:
#   ZT_BENCH_BEFORE=../old/build-bench/bin ZT_BENCH_FILES=2000 ZT_BENCH_FOLDERS=20 bench/copy-bench.sh
set -euo pipefail
# A failed copy in $(...) ends the bench.
shopt -s inherit_errexit

top=$(cd "$(dirname "$0")/.." && pwd)
files=${ZT_BENCH_FILES:-100000}
folders=${ZT_BENCH_FOLDERS:-1000}
mean=${ZT_BENCH_MEAN_BYTES:-4096}
big_count=${ZT_BENCH_BIG_FILES:-4}
big_bytes=${ZT_BENCH_BIG_BYTES:-1073741824}
repeat=${ZT_BENCH_REPEAT:-3}
work=${ZT_BENCH_DIR:-${TMPDIR:-/tmp}/zt-copy-bench}
drop_caches=${ZT_BENCH_DROP_CACHES:-0}
sync_in_time=${ZT_BENCH_SYNC:-0}
verify=${ZT_BENCH_VERIFY:-1}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
release_build copy-driver
driver=$build/bin/copy-driver

mkdir -p "$work"
src_small=$work/src-small
src_big=$work/src-big
dst=$work/dst
params="$files $folders $mean $big_count $big_bytes"
if [ -n "${ZT_BENCH_BEFORE:-}" ]; then
  # Small files only, written anew below.
  rm -rf "$src_small" "$src_big" "$dst" "$work/.params"
elif [ "$(cat "$work/.params" 2>/dev/null)" != "$params" ]; then
  echo "Generating the data set in $work"
  rm -rf "$src_small" "$src_big" "$dst" "$work/.params"
  "$driver" gen-tree "$src_small" "$files" "$folders" "$mean"
  "$driver" gen-big "$src_big" "$big_count" "$big_bytes"
  echo "$params" >"$work/.params"
fi
df -h "$work" | tail -1 | awk '{print "Free space in the work folder: " $4}'

now() { date +%s.%N; }

# Seconds of one copy run, the destination removed first and the caches settled.
time_copy() {
  rm -rf "$dst"
  sync
  if [ "$drop_caches" = 1 ]; then
    echo 3 >/proc/sys/vm/drop_caches
  fi
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  if [ "$sync_in_time" = 1 ]; then
    sync
  fi
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

verify_copy() {
  local source=$1
  [ "$verify" = 1 ] || return 0
  if ! diff -rq "$source" "$dst" >/dev/null; then
    echo "copy-driver produced a copy that differs from $source" >&2
    exit 1
  fi
}

# bench NAME SOURCE: prints the best time of each tool, rates and the ratio.
bench() {
  local name=$1 source=$2 count bytes best_driver="" best_cp="" t r
  count=$(find "$source" -type f | wc -l)
  bytes=$(du -sb --apparent-size "$source" | cut -f1)
  echo
  echo "$name: $count files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }')"
  for ((r = 0; r < repeat; r++)); do
    # Alternate which tool goes first, so neither always meets the other's dirty pages.
    if ((r % 2 == 0)); then
      t=$(time_copy "$driver" copy "$source" "$dst")
      ((r == 0)) && verify_copy "$source"
      best_driver=$(min "$best_driver" "$t")
      t=$(time_copy cp -a "$source" "$dst")
      best_cp=$(min "$best_cp" "$t")
    else
      t=$(time_copy cp -a "$source" "$dst")
      best_cp=$(min "$best_cp" "$t")
      t=$(time_copy "$driver" copy "$source" "$dst")
      best_driver=$(min "$best_driver" "$t")
    fi
  done
  rm -rf "$dst"
  awk -v n="$count" -v b="$bytes" -v d="$best_driver" -v c="$best_cp" 'BEGIN {
    printf "  %-26s %8.3f s %10.0f files/s %9.1f MB/s\n", "CopyFileWithProgress", d, n / d, b / 1e6 / d
    printf "  %-26s %8.3f s %10.0f files/s %9.1f MB/s\n", "cp -a", c, n / c, b / 1e6 / c
    printf "  ratio (driver / cp -a): %.2f\n", d / c
  }'
}

# "WALL CPU" seconds (CPU: user + system, to the millisecond) of one copy of the small files by
# the driver $1 into the new folder $2.
driver_run() {
  local t
  t=$({
    TIMEFORMAT='%3R %3U %3S'
    time "$1" copy "$src_small" "$2" >/dev/null 2>&3
  } 3>&2 2>&1)
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f %.3f", f[1], f[2] + f[3] }'
}

median() { printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 }
  END { printf "%.3f", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'; }

# before_after recent|settled: pairs of copies of the small files by the earlier driver and this
# one, each going first in every other pair; recent writes the tree anew, in a new folder, just
# before each pair. Sets before_cpu and after_cpu to the medians.
before_after() {
  local kind=$1 p a b start note late=0 cpus_before=() cpus_after=() ratios=()
  for ((p = 0; p < pairs; p++)); do
    rm -rf "$dst-before" "$dst-after"
    if [ "$kind" = recent ]; then
      rm -rf "$src_small"
      start=$(now)
      "$driver" gen-tree "$src_small" "$files" "$folders" "$mean"
    fi
    if ((p % 2 == 0)); then
      b=$(driver_run "$before_driver" "$dst-before")
      a=$(driver_run "$driver" "$dst-after")
    else
      a=$(driver_run "$driver" "$dst-after")
      b=$(driver_run "$before_driver" "$dst-before")
    fi
    note=""
    if [ "$kind" = recent ] && awk -v s="$start" -v e="$(now)" 'BEGIN { exit !(e - s > 2) }'; then
      note=" (ended more than two seconds after the tree was written)"
      late=$((late + 1))
    fi
    if ((p == 0)) && [ "$verify" = 1 ] && ! diff -rq "$src_small" "$dst-after" >/dev/null; then
      echo "copy-driver produced a copy that differs from $src_small" >&2
      exit 1
    fi
    cpus_before+=("${b#* }")
    cpus_after+=("${a#* }")
    ratios+=("$(awk -v a="${a#* }" -v b="${b#* }" 'BEGIN { printf "%.4f", a / b }')")
    echo "  pair $((p + 1)): before $b, after $a (wall s, CPU s)$note"
  done
  rm -rf "$dst-before" "$dst-after"
  before_cpu=$(median "${cpus_before[@]}")
  after_cpu=$(median "${cpus_after[@]}")
  echo "  median CPU: before $before_cpu s, after $after_cpu s; median ratio after / before" \
    "$(median "${ratios[@]}")$([ "$late" = 0 ] || echo "; $late pairs ended late")"
}

if [ -n "${ZT_BENCH_BEFORE:-}" ]; then
  before_driver=$(cd "$ZT_BENCH_BEFORE" && pwd)/copy-driver
  [ -x "$before_driver" ] || { echo "No copy-driver in $ZT_BENCH_BEFORE" >&2; exit 2; }
  pairs=${ZT_BENCH_PAIRS:-21}
  echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "Small files ($files in $folders folders), written anew before each pair: $pairs pairs"
  before_after recent
  recent_before=$before_cpu recent_after=$after_cpu
  echo "The last tree left alone for three seconds: $pairs pairs"
  sleep 3
  before_after settled
  awk -v rb="$recent_before" -v ra="$recent_after" -v sb="$before_cpu" -v sa="$after_cpu" 'BEGIN {
    printf "CPU of the recent tree over the settled one: before %.3f, after %.3f\n", rb / sb, ra / sa
  }'
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo "Best of $repeat runs each$([ "$drop_caches" = 1 ] && echo ", page cache dropped before every run")$([ "$sync_in_time" = 1 ] && echo ", final sync timed")"
  bench "Small files ($folders folders)" "$src_small"
  bench "Large files" "$src_big"
fi

if [ "${ZT_BENCH_CLEAN:-0}" = 1 ]; then
  rm -rf "$work"
fi
