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
# A quick run:
#   ZT_BENCH_FILES=5000 ZT_BENCH_FOLDERS=50 ZT_BENCH_BIG_BYTES=67108864 bench/copy-bench.sh
set -euo pipefail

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
if [ "$(cat "$work/.params" 2>/dev/null)" != "$params" ]; then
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

echo "Best of $repeat runs each$([ "$drop_caches" = 1 ] && echo ", page cache dropped before every run")$([ "$sync_in_time" = 1 ] && echo ", final sync timed")"
bench "Small files ($folders folders)" "$src_small"
bench "Large files" "$src_big"

if [ "${ZT_BENCH_CLEAN:-0}" = 1 ]; then
  rm -rf "$work"
fi
