#!/usr/bin/env bash
# Zip benchmark: (a) a new archive of many small files (half text, half random bytes) and one large
# file, written with the zip engine alone (through bench/zip-driver, which hands the files to the
# engine on one thread) and with `zip -r -6`, deflate level 6 both; (b) an update of that archive
# that replaces 1% of the small files, against a full rebuild.
# (c) The copy task (the Release console runner) into one combined archive: a first run against
# `zip -r -6`, on the whole machine and with the runner limited to two cores (taskset); the same
# with AES encryption; a second run after 1% changed against `zip -r -u -6` (the entries it did
# not replace must keep their stored bytes). Every archive is read back whole: `unzip -t` and
# Python's zipfile, AES ones by libzip through the driver.
# (d) The copy task writing one archive per file, and zipped versions of every file of the tree.
# Prints the core count, the load average, times, sizes and the ratios (goals: the copy task's
# first run 0.3 or less of zip's time on the whole machine and 0.7 or less on two cores, at a
# size ratio of 1.01 or less; its second run 0.1 or less of its first and 1.0 or less of zip -u).
#
# Environment (defaults in brackets):
#   ZT_BENCH_FILES [10000]  ZT_BENCH_MEAN_BYTES [16384]  ZT_BENCH_BIG_BYTES [67108864]
#   ZT_BENCH_REPEAT [3]     best of this many runs of each tool
#   ZT_BENCH_CORES [0,1]    the cores of the limited runs (taskset -c)
#   ZT_BENCH_DIR            work folder [${TMPDIR:-/tmp}/zt-zip-bench]; the generated data set
#                           stays there for the next run unless ZT_BENCH_CLEAN=1
#   ZT_BENCH_BUILD_DIR      Release build of the driver and the runner [build-bench]
# A quick run:
#   ZT_BENCH_FILES=2000 ZT_BENCH_BIG_BYTES=16777216 ZT_BENCH_REPEAT=1 bench/zip-bench.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
files=${ZT_BENCH_FILES:-10000}
mean=${ZT_BENCH_MEAN_BYTES:-16384}
big_bytes=${ZT_BENCH_BIG_BYTES:-67108864}
repeat=${ZT_BENCH_REPEAT:-3}
cores=${ZT_BENCH_CORES:-0,1}
work=${ZT_BENCH_DIR:-${TMPDIR:-/tmp}/zt-zip-bench}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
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
task_src=$work/task-src
task_zip=$work/task.zip
# script FILE SOURCE DEST ACTION [KEY=VALUE...]: a copy script (UTF-16 with byte-order mark);
# the pairs go to the task's section.
script() {
  python3 - "$@" <<'EOF2'
import sys
path, source, dest, action, *extra = sys.argv[1:]
task = "".join(f"{pair}\n" for pair in extra)
text = ("[Zentavo]\nVersion=2.3.5\nScriptID=240305140709\nTasksCount=1\n\n"
        "[BackupSet]\nLog=0\n\n"
        f"[Task1]\nType=1\nAction={action}\nDestDir={dest}\n{task}SourcesCount=1\n\n"
        f"[Task1-Source1]\nType=8\nSourceDir={source}\n")
open(path, "wb").write(("\ufeff" + text.replace("\n", "\r\n")).encode("utf-16-le"))
EOF2
}
combined=$work/archive.zent
aes=$work/archive-aes.zent
script "$combined" "$task_src" "$task_zip" 1
script "$aes" "$task_src" "$task_zip" 1 ZipEncrypt=AES ZipPwd=bench-secret
timed() { # seconds of one command
  local t0
  sync
  t0=$(now)
  "$@" >/dev/null
  elapsed "$t0" "$(now)"
}
zip_new() { (cd "$task_src" && zip -q -r -6 "$theirs" .); }
zip_new_limited() { (cd "$task_src" && taskset -c "$cores" zip -q -r -6 "$theirs" .); }
zip_update() { (cd "$task_src" && zip -q -r -u -6 "$theirs" .); }
# Every entry of the archive reads back whole: unzip -t, Python's zipfile, and the count.
check_archive() { # ARCHIVE WHAT
  unzip -tq "$1" >/dev/null || { echo "$2 fails unzip -t" >&2; exit 1; }
  python3 -c 'import sys, zipfile
bad = zipfile.ZipFile(sys.argv[1]).testzip()
sys.exit(f"{sys.argv[1]}: {bad} fails Python zipfile" if bad else 0)' "$1" || exit 1
  [ "$(unzip -Z1 "$1" | wc -l)" = "$count" ] || { echo "$2 lost entries" >&2; exit 1; }
}
best_first="" best_second="" best_zip_first="" best_zip_second="" best_two="" best_zip_two=""
best_aes=""
for ((r = 0; r < repeat; r++)); do
  rm -rf "$task_src" "$task_zip" "$theirs"
  cp -a "$src" "$task_src"
  best_zip_two=$(min "$best_zip_two" "$(timed zip_new_limited)")
  rm -f "$theirs"
  best_two=$(min "$best_two" "$(timed taskset -c "$cores" "$runner" "$combined")")
  check_archive "$task_zip" "the copy task's archive on $cores"
  rm -f "$task_zip"
  best_aes=$(min "$best_aes" "$(timed "$runner" "$aes")")
  "$driver" test "$task_zip" bench-secret >/dev/null ||
    { echo "the copy task's AES archive does not read back" >&2; exit 1; }
  rm -f "$task_zip"
  best_first=$(min "$best_first" "$(timed "$runner" "$combined")")
  best_zip_first=$(min "$best_zip_first" "$(timed zip_new)")
  cp "$task_zip" "$work/task-first.zip"
  cp -a "$changed/." "$task_src/"
  best_second=$(min "$best_second" "$(timed "$runner" "$combined")")
  best_zip_second=$(min "$best_zip_second" "$(timed zip_update)")
done
check_archive "$work/task-first.zip" "the copy task's archive"
size_first=$(stat -c %s "$work/task-first.zip")
size_zip=$(stat -c %s "$theirs")
check_archive "$task_zip" "the copy task's updated archive"
# Every entry the second run did not replace keeps its stored bytes (header, data, descriptor).
python3 - "$work/task-first.zip" "$task_zip" "$changed_count" <<'EOF2' || exit 1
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
rm -f "$work/task-first.zip"
echo
echo "Copy task into one archive: $count files, then $changed_count changed, best of $repeat"
awk -v a="$best_first" -v b="$best_second" -v c="$best_zip_first" -v d="$best_zip_second" \
  -v t="$best_two" -v u="$best_zip_two" -v e="$best_aes" -v so="$size_first" -v sz="$size_zip" \
  -v k="$cores" 'BEGIN {
  printf "  %-26s %8.3f s   %-18s %8.3f s   ratio %.2f\n", "copy task, first run", a, "zip -r -6", c, a / c
  printf "  %-26s %8.3f s   %-18s %8.3f s   ratio %.2f\n", "  on cores " k, t, "zip -r -6", u, t / u
  printf "  %-26s %8.3f s   %-18s %8.3f s   ratio %.2f\n", "  with AES", e, "zip -r -6", c, e / c
  printf "  %-26s %8.3f s   %-18s %8.3f s   ratio %.2f\n", "copy task, 1% changed", b, "zip -r -u -6", d, b / d
  printf "  copy task, second run / first run: %.2f\n", b / a
  printf "  size: copy task %d bytes, zip %d bytes, ratio %.3f\n", so, sz, so / sz
}'
rm -rf "$task_zip" "$theirs"

# (d) One archive per file, and zipped versions of every file: each run of the copy task
# replaces every file once.
separate=$work/separate.zent
separate_dst=$work/separate
script "$separate" "$task_src" "$separate_dst" 3
versions=$work/versions.zent
versions_dst=$work/versions
script "$versions" "$task_src" "$versions_dst" 0 Versions=-1 VersionZip=1
best_separate="" best_versions=""
for ((r = 0; r < repeat; r++)); do
  rm -rf "$separate_dst" "$versions_dst"
  best_separate=$(min "$best_separate" "$(timed "$runner" "$separate")")
  "$runner" "$versions" >/dev/null
  find "$task_src" -type f -exec touch -d "+$((r + 1)) hours" {} +
  best_versions=$(min "$best_versions" "$(timed "$runner" "$versions")")
done
[ "$(find "$separate_dst" -name '*.zip' | wc -l)" = "$count" ] ||
  { echo "the separate archives are not one per file" >&2; exit 1; }
[ "$(find "$versions_dst" -name '*-CS*.zip' | wc -l)" = "$count" ] ||
  { echo "the zipped versions are not one per file" >&2; exit 1; }
echo
echo "Copy task, one archive per file and zipped versions: $count files, best of $repeat"
awk -v s="$best_separate" -v v="$best_versions" -v z="$best_zip_first" 'BEGIN {
  printf "  %-26s %8.3f s   (zip -r -6 of the tree: %.3f s)\n", "one archive per file", s, z
  printf "  %-26s %8.3f s   (a version zipped per file, each file copied)\n", "zipped versions", v
}'
rm -rf "$task_src" "$separate_dst" "$versions_dst"
if [ "${ZT_BENCH_CLEAN:-0}" = 1 ]; then
  rm -rf "$work"
fi
