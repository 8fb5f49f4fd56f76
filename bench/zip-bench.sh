#!/usr/bin/env bash
# Zip benchmark: (a) a new archive of many small files (half text, half random bytes) and one large
# file, written with the zip engine alone (through bench/zip-driver, which hands the files to the
# engine on one thread) and with `zip -r -6`, deflate level 6 both; (b) an update of that archive
# that replaces 1% of the small files, against a full rebuild.
# (c) The copy task (the Release console runner) into one combined archive: a first run against
# `zip -r -6` and the multi-core `7z a -tzip -mmt=<cores>` at -mx=3 (about our CPU per byte) and
# -mx=5, on the whole machine and with everything limited to two cores (taskset); the same with
# AES encryption; a second run after 1% changed against `zip -r -u -6` (the entries it did not
# replace must keep their stored bytes). Every archive is read back whole: `unzip -t` and
# Python's zipfile, AES ones by libzip through the driver.
# (d) The copy task writing one archive per file, and zipped versions of every file of the tree.
# (e) Open descriptors: trees of empty-ish files (0 to 16 bytes, 1,000 a folder) into one archive,
# and the benchmark tree with AES, each under `prlimit --nofile=256`: every file stored and read
# back, with the peak of open descriptors and memory, which must not grow with the file count.
# Every run of the copy task is measured from outside (bench/measure.py): wall time, CPU time
# (user + system), peak resident memory and peak open descriptors (sampled every millisecond).
# Prints the core count, the load average, times, sizes and the ratios (goals: the copy task's
# first run 0.3 or less of zip's time on the whole machine and 0.7 or less on two cores, at a
# size ratio of 1.01 or less; its second run 0.1 or less of its first and 1.0 or less of zip -u).
#
# Environment (defaults in brackets):
#   ZT_BENCH_FILES [10000]  ZT_BENCH_MEAN_BYTES [16384]  ZT_BENCH_BIG_BYTES [67108864]
#   ZT_BENCH_REPEAT [3]     best of this many runs of each tool
#   ZT_BENCH_CORES [0,1]    the cores of the limited runs (taskset -c)
#   ZT_BENCH_TINY ["10000 100000"]  the sizes of the trees of empty-ish files in (e)
#   ZT_BENCH_NOFILE [256]   the soft descriptor limit of the runs in (e)
#   ZT_BENCH_BEFORE         a folder with the Release runner (zentavo-con) of an earlier version:
#                           every copy-task run is made with it too, in turns, as "before"
#   ZT_BENCH_DIR            work folder [${TMPDIR:-/tmp}/zt-zip-bench]; the generated data set
#                           stays there for the next run unless ZT_BENCH_CLEAN=1
#   ZT_BENCH_BUILD_DIR      Release build of the driver and the runner [build-bench]
# p7zip-full (7z) is installed for the comparison when missing and run as root.
# A quick run:
#   ZT_BENCH_FILES=2000 ZT_BENCH_BIG_BYTES=16777216 ZT_BENCH_REPEAT=1 ZT_BENCH_TINY=20000 \
#     bench/zip-bench.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
files=${ZT_BENCH_FILES:-10000}
mean=${ZT_BENCH_MEAN_BYTES:-16384}
big_bytes=${ZT_BENCH_BIG_BYTES:-67108864}
repeat=${ZT_BENCH_REPEAT:-3}
cores=${ZT_BENCH_CORES:-0,1}
work=${ZT_BENCH_DIR:-${TMPDIR:-/tmp}/zt-zip-bench}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}
tiny_sizes=${ZT_BENCH_TINY:-10000 100000}
nofile=${ZT_BENCH_NOFILE:-256}
before_dir=${ZT_BENCH_BEFORE:-}

if ! command -v 7z >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing p7zip-full for the comparison"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq p7zip-full \
      >/dev/null
  else
    echo "7z is needed for the comparison: apt-get install p7zip-full" >&2
    exit 2
  fi
fi

. "$top/bench/release-build.sh"
. "$top/bench/copy-script.sh"
release_build zip-driver zentavo-con
driver=$build/bin/zip-driver
runner=$build/bin/zentavo-con

echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$work"
src=$work/src
changed=$work/changed
params="$files $mean $big_bytes"
if [ "$(cat "$work/.params" 2>/dev/null)" != "$params" ]; then
  echo "Generating the data set in $work"
  rm -rf "$src" "$changed" "$work/.params"
  "$driver" gen "$src" "$files" "$mean" "$big_bytes"
  # 1% of the small files with new content, under the same names.
  (cd "$src" && find . -name 'f*.dat' | sort | awk 'NR % 100 == 0') | while read -r f; do
    mkdir -p "$changed/$(dirname "$f")"
    { cat "$src/$f"; echo "changed"; } >"$changed/$f"
  done
  echo "$params" >"$work/.params"
fi

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

ours=$work/ours.zip
theirs=$work/zip.zip
# Seconds of one run; the archive is removed first and the caches settled.
time_ours() {
  rm -f "$ours"
  sync
  local t0
  t0=$(now)
  "$driver" zip "$ours" "$src" >/dev/null
  elapsed "$t0" "$(now)"
}
time_zip() {
  rm -f "$theirs"
  sync
  local t0
  t0=$(now)
  (cd "$src" && zip -q -r -6 "$theirs" .)
  elapsed "$t0" "$(now)"
}

count=$(find "$src" -type f | wc -l)
bytes=$(du -sb --apparent-size "$src" | cut -f1)
echo
echo "New archive: $count files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }'), best of $repeat"
best_ours=""
best_zip=""
for ((r = 0; r < repeat; r++)); do
  # Alternate which tool goes first, so neither always meets the other's dirty pages.
  if ((r % 2 == 0)); then
    best_ours=$(min "$best_ours" "$(time_ours)")
    best_zip=$(min "$best_zip" "$(time_zip)")
  else
    best_zip=$(min "$best_zip" "$(time_zip)")
    best_ours=$(min "$best_ours" "$(time_ours)")
  fi
done
unzip -tq "$ours" >/dev/null || { echo "the zip engine's archive fails unzip -t" >&2; exit 1; }
size_ours=$(stat -c %s "$ours")
size_zip=$(stat -c %s "$theirs")
awk -v o="$best_ours" -v z="$best_zip" -v so="$size_ours" -v sz="$size_zip" -v b="$bytes" 'BEGIN {
  printf "  %-12s %8.3f s %9.1f MB/s %12d bytes\n", "zip engine", o, b / 1e6 / o, so
  printf "  %-12s %8.3f s %9.1f MB/s %12d bytes\n", "zip -r -6", z, b / 1e6 / z, sz
  printf "  time ratio (engine / zip): %.2f   size ratio: %.3f\n", o / z, so / sz
}'

updated=$work/updated.zip
changed_count=$(find "$changed" -type f | wc -l)
best_update=""
for ((r = 0; r < repeat; r++)); do
  cp "$ours" "$updated"
  sync
  t0=$(now)
  "$driver" zip "$updated" "$changed" >/dev/null
  best_update=$(min "$best_update" "$(elapsed "$t0" "$(now)")")
done
unzip -tq "$updated" >/dev/null || { echo "the updated archive fails unzip -t" >&2; exit 1; }
[ "$(unzip -Z1 "$updated" | wc -l)" = "$count" ] || { echo "the update lost entries" >&2; exit 1; }
echo
echo "Update replacing $changed_count of $count entries, best of $repeat"
awk -v u="$best_update" -v o="$best_ours" 'BEGIN {
  printf "  update %.3f s, full rebuild %.3f s, ratio %.2f\n", u, o, u / o
}'
rm -f "$ours" "$theirs" "$updated"



# (c) The copy task into one combined archive. The runner keeps its settings in a private
# folder, never the user's.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export ZENTAVO_USER_REGISTRY=$home/user.db ZENTAVO_MACHINE_REGISTRY=$home/machine.db
export ZENTAVO_POWER_COMMAND=/bin/true
measure=$top/bench/measure.py
# The runners measured: this build, and the earlier one when given ("before").
labels=(after)
runners=("$runner")
if [ -n "$before_dir" ]; then
  [ -x "$before_dir/zentavo-con" ] || { echo "no zentavo-con in $before_dir" >&2; exit 2; }
  labels=(before after)
  runners=("$before_dir/zentavo-con" "$runner")
fi
nrunners=${#runners[@]}
task_src=$work/task-src
# measured COMMAND...: "wall cpu rss_mib fds" of one run after the caches settled; a run that
# fails ends the benchmark.
measured() {
  local m
  sync
  m=$(python3 "$measure" "$@")
  [ "${m##* }" = 0 ] || { echo "$* failed with exit code ${m##* }" >&2; exit 1; }
  echo "${m% *}"
}
# keep BEST NEW: the wall and CPU time of the faster run, the larger memory and descriptor peaks.
keep() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "") { print b; exit }
    split(a, x, " "); split(b, y, " ")
    f = (y[1] < x[1]) ? 1 : 0
    printf "%s %s %s %s\n", f ? y[1] : x[1], f ? y[2] : x[2], (y[3] > x[3]) ? y[3] : x[3],
      (y[4] > x[4]) ? y[4] : x[4] }'
}
# row LABEL MEASURED [PEER_LABEL PEER_MEASURED...]: one measured run and its ratios to peers.
row() {
  local label=$1 m=$2
  shift 2
  awk -v l="$label" -v m="$m" 'BEGIN { split(m, x, " ")
    printf "  %-30s %8.3f s  cpu %8.3f s  %7.1f MiB  %6d fds\n", l, x[1], x[2], x[3], x[4] }'
  while (($# >= 2)); do
    awk -v l="$1" -v m="$m" -v p="$2" 'BEGIN { split(m, x, " "); split(p, y, " ")
      printf "  %-30s   time ratio %.2f, cpu ratio %.2f (%s: %.3f s, cpu %.3f s)\n", "",
        x[1] / y[1], x[2] / y[2], l, y[1], y[2] }'
    shift 2
  done
}
# take KEY COMMAND...: measures one run and keeps it in best[KEY].
declare -A best
take() {
  local key=$1 m
  shift
  m=$(measured "$@")
  best[$key]=$(keep "${best[$key]:-}" "$m")
}
task_zip=$work/task.zip
combined=$work/archive.zent
aes=$work/archive-aes.zent
script "$combined" "$task_src" "$task_zip" 1
script "$aes" "$task_src" "$task_zip" 1 ZipEncrypt=AES ZipPwd=bench-secret
ncores=$(nproc)
limited_cores=$(taskset -c "$cores" nproc)
export task_src theirs cores ncores limited_cores
zip_new() { cd "$task_src" && zip -q -r -6 "$theirs" .; }
zip_new_limited() { cd "$task_src" && taskset -c "$cores" zip -q -r -6 "$theirs" .; }
zip_update() { cd "$task_src" && zip -q -r -u -6 "$theirs" .; }
# sevenz LEVEL [THREADS]: 7z's multi-threaded zip of the tree into a new archive.
sevenz() {
  rm -f "$theirs"
  cd "$task_src" && 7z a -tzip -mmt="${2:-$ncores}" -mx="$1" "$theirs" . >/dev/null
}
sevenz_limited() { taskset -c "$cores" bash -c "sevenz $1 $limited_cores"; }
export -f zip_new zip_new_limited zip_update sevenz sevenz_limited
# Every entry of the archive reads back whole: unzip -t, Python's zipfile, and the count.
check_archive() { # ARCHIVE WHAT
  unzip -tq "$1" >/dev/null || { echo "$2 fails unzip -t" >&2; exit 1; }
  python3 -c 'import sys, zipfile
bad = zipfile.ZipFile(sys.argv[1]).testzip()
sys.exit(f"{sys.argv[1]}: {bad} fails Python zipfile" if bad else 0)' "$1" || exit 1
  [ "$(unzip -Z1 "$1" | wc -l)" = "$count" ] || { echo "$2 lost entries" >&2; exit 1; }
}
for ((r = 0; r < repeat; r++)); do
  rm -rf "$task_src" "$task_zip" "$theirs"
  cp -a "$src" "$task_src"
  take zip,two bash -c zip_new_limited
  take 7z3,two bash -c "sevenz_limited 3"
  take 7z5,two bash -c "sevenz_limited 5"
  rm -f "$theirs"
  take zip,first bash -c zip_new
  size_zip=$(stat -c %s "$theirs")
  take 7z3,first bash -c "sevenz 3"
  size_seven3=$(stat -c %s "$theirs")
  take 7z5,first bash -c "sevenz 5"
  size_seven5=$(stat -c %s "$theirs")
  # The runners in turns, each first in one round and second in the next.
  for ((i = 0; i < nrunners; i++)); do
    k=$(((i + r) % nrunners))
    label=${labels[$k]} run=${runners[$k]}
    rm -f "$task_zip"
    take "$label,two" taskset -c "$cores" "$run" "$combined"
    check_archive "$task_zip" "the copy task's ($label) archive on $cores"
    rm -f "$task_zip"
    take "$label,aes" "$run" "$aes"
    "$driver" test "$task_zip" bench-secret >/dev/null ||
      { echo "the copy task's ($label) AES archive does not read back" >&2; exit 1; }
    rm -f "$task_zip"
    take "$label,first" "$run" "$combined"
    check_archive "$task_zip" "the copy task's ($label) archive"
    mv "$task_zip" "$work/task-first-$label.zip"
  done
  # zip -u updates an archive of the tree as it was.
  rm -f "$theirs"
  bash -c zip_new
  cp -a "$changed/." "$task_src/"
  take zip,second bash -c zip_update
  for ((i = 0; i < nrunners; i++)); do
    k=$(((i + r) % nrunners))
    label=${labels[$k]} run=${runners[$k]}
    cp "$work/task-first-$label.zip" "$task_zip"
    take "$label,second" "$run" "$combined"
    check_archive "$task_zip" "the copy task's ($label) updated archive"
    # Every entry the second run did not replace keeps its stored bytes (header, data,
    # descriptor).
    python3 - "$work/task-first-$label.zip" "$task_zip" "$changed_count" <<'EOF2' || exit 1
import sys, zipfile, hashlib
def stored(path):
    z = zipfile.ZipFile(path); d = open(path, 'rb').read()
    i = sorted(z.infolist(), key=lambda e: e.header_offset)
    ends = [e.header_offset for e in i[1:]] + [z.start_dir]
    return {e.filename: hashlib.sha1(d[e.header_offset:end]).digest() for e, end in zip(i, ends)}
before, after = stored(sys.argv[1]), stored(sys.argv[2])
differ = [n for n in before if before[n] != after.get(n)]
if len(differ) != int(sys.argv[3]):
    sys.exit(f"{len(differ)} entries changed their stored bytes, {sys.argv[3]} expected")
EOF2
    size_first[$k]=$(stat -c %s "$work/task-first-$label.zip")
  done
done
echo
echo "Copy task into one archive: $count files, then $changed_count changed, best of $repeat;"
echo "the ratios are the copy task's time and CPU over the peer's"
for ((k = 0; k < nrunners; k++)); do
  label=${labels[$k]}
  [ "$nrunners" = 1 ] || echo " $label:"
  row "first run" "${best[$label,first]}" "zip -r -6" "${best[zip,first]}" \
    "7z -mmt=$ncores -mx=3" "${best[7z3,first]}" "7z -mmt=$ncores -mx=5" "${best[7z5,first]}"
  row "  on cores $cores" "${best[$label,two]}" "zip -r -6" "${best[zip,two]}" \
    "7z -mmt=$limited_cores -mx=3" "${best[7z3,two]}" \
    "7z -mmt=$limited_cores -mx=5" "${best[7z5,two]}"
  row "  with AES" "${best[$label,aes]}" "zip -r -6" "${best[zip,first]}"
  row "1% changed" "${best[$label,second]}" "zip -r -u -6" "${best[zip,second]}"
  awk -v a="${best[$label,first]}" -v b="${best[$label,second]}" -v so="${size_first[$k]}" \
    -v sz="$size_zip" -v s3="$size_seven3" -v s5="$size_seven5" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "  second run / first run: %.2f\n", y[1] / x[1]
    printf "  size: copy task %d bytes; ratio to zip -6 %.3f, to 7z -mx=3 %.3f, to 7z -mx=5 %.3f\n",
      so, so / sz, so / s3, so / s5 }'
done
rm -f "$task_zip" "$theirs" "$work"/task-first-*.zip

# (d) One archive per file, and zipped versions of every file: each run of the copy task
# replaces every file once.
separate=$work/separate.zent
separate_dst=$work/separate
script "$separate" "$task_src" "$separate_dst" 3
versions=$work/versions.zent
versions_dst=$work/versions
script "$versions" "$task_src" "$versions_dst" 0 Versions=-1 VersionZip=1
hours=0
for ((r = 0; r < repeat; r++)); do
  for ((i = 0; i < nrunners; i++)); do
    k=$(((i + r) % nrunners))
    label=${labels[$k]} run=${runners[$k]}
    rm -rf "$separate_dst" "$versions_dst"
    take "$label,separate" "$run" "$separate"
    [ "$(find "$separate_dst" -name '*.zip' | wc -l)" = "$count" ] ||
      { echo "the separate archives ($label) are not one per file" >&2; exit 1; }
    "$run" "$versions" >/dev/null
    hours=$((hours + 1))
    find "$task_src" -type f -exec touch -d "+$hours hours" {} +
    take "$label,versions" "$run" "$versions"
    [ "$(find "$versions_dst" -name '*-CS*.zip' | wc -l)" = "$count" ] ||
      { echo "the zipped versions ($label) are not one per file" >&2; exit 1; }
  done
done
echo
echo "Copy task, one archive per file and zipped versions: $count files, best of $repeat"
for ((k = 0; k < nrunners; k++)); do
  label=${labels[$k]}
  [ "$nrunners" = 1 ] || echo " $label:"
  row "one archive per file" "${best[$label,separate]}" "zip -r -6 of the tree" "${best[zip,first]}"
  row "zipped versions" "${best[$label,versions]}"
done
rm -rf "$task_src" "$separate_dst" "$versions_dst"

# (e) Descriptors and memory under a low descriptor limit. A run that fails is reported, not
# fatal: an earlier version may fail here.
limited() { # LABEL RUNNER SCRIPT ARCHIVE FILES [PASSWORD]: one run under the limit, and its check
  local m code stored status
  rm -f "$4"
  sync
  m=$(python3 "$measure" prlimit --nofile="$nofile" "$2" "$3")
  code=${m##* }
  if [ -n "${6:-}" ]; then
    stored=$("$driver" test "$4" "$6" 2>/dev/null | awk '/entries read back/ { print $1 - $5 }' ||
      true)
  else
    stored=$(unzip -Z1 "$4" 2>/dev/null | wc -l || true)
    unzip -tq "$4" >/dev/null 2>&1 || stored=0
  fi
  stored=${stored:-0}
  if [ "$code" = 0 ] && [ "$stored" = "$5" ]; then
    status="all $5 stored, read back whole"
  else
    status="FAILED: exit code $code, $stored of $5 stored and read back"
  fi
  row "$1" "${m% *}"
  echo "  $(printf '%-30s' '')   $status"
}
echo
echo "Descriptors and memory under prlimit --nofile=$nofile (one run each)"
for tiny in $tiny_sizes; do
  tiny_src=$work/tiny-$tiny
  if [ ! -d "$tiny_src" ]; then
    "$driver" gen "$tiny_src" "$tiny" 8 0
  fi
  tiny_count=$(find "$tiny_src" -type f | wc -l)
  tiny_script=$work/tiny.zent
  script "$tiny_script" "$tiny_src" "$work/tiny.zip" 1
  for ((k = 0; k < nrunners; k++)); do
    limited "${labels[$k]}: $tiny_count files of 0-16 bytes" "${runners[$k]}" "$tiny_script" \
      "$work/tiny.zip" "$tiny_count"
  done
done
cp -a "$src" "$task_src"
for ((k = 0; k < nrunners; k++)); do
  limited "${labels[$k]}: the tree above with AES" "${runners[$k]}" "$aes" "$task_zip" "$count" \
    bench-secret
done
rm -rf "$task_src" "$task_zip" "$work/tiny.zip"
if [ "${ZT_BENCH_CLEAN:-0}" = 1 ]; then
  rm -rf "$work"
fi
