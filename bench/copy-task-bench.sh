#!/usr/bin/env bash
# Copy task benchmark: the Release console runner running a copy script, against cp -a and
# rsync -a on the same trees in the same run. Prints each time and the ratios.
#   B1  fresh copy of many small files (100,000 of mean 4 KiB in 1,000 folders)
#       goals: <= 1.0x cp -a, <= 0.7x rsync -a (cp -a and rsync -a are also timed with a sync
#       after them: the runner flushes the destination before it ends)
#   B2  four 1 GiB files: throughput against `cp -a; sync` (the runner flushes what it wrote;
#       cp -a alone only fills the page cache), in alternating pairs whose median and spread are
#       printed with the load average, since every tool varies by 15-25% from run to run on a
#       busy machine; goal >= 1.0x at the median
#   B3  a second run with nothing changed, goals <= 1.2x find + stat over both trees and
#       <= 0.8x rsync -a's run with nothing changed; then a mirror with versions after 1% of the
#       files changed and 1% deleted (with rsync -a --delete beside it)
#   Mem peak RSS of the 100,000-file run minus that of a 10,000-file run, per extra file
#       (goal <= 300 bytes)
#
# Environment (defaults in brackets):
#   ZT_BENCH_FILES [100000]  ZT_BENCH_FOLDERS [1000]  ZT_BENCH_MEAN_BYTES [4096]
#   ZT_BENCH_BIG_FILES [4]   ZT_BENCH_BIG_BYTES [1073741824]
#   ZT_BENCH_REPEAT [3]      best of this many runs of each tool
#   ZT_BENCH_PAIRS [5]       B2's pairs of runs (at least 5)
#   ZT_BENCH_DIR             work folder [${TMPDIR:-/tmp}/zt-copy-task-bench]; the generated
#                            trees stay there for the next run unless ZT_BENCH_CLEAN=1
#   ZT_BENCH_BUILD_DIR       Release build [build-bench]
# A quick run:
#   ZT_BENCH_FILES=5000 ZT_BENCH_FOLDERS=50 ZT_BENCH_BIG_BYTES=67108864 bench/copy-task-bench.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
files=${ZT_BENCH_FILES:-100000}
folders=${ZT_BENCH_FOLDERS:-1000}
mean=${ZT_BENCH_MEAN_BYTES:-4096}
big_count=${ZT_BENCH_BIG_FILES:-4}
big_bytes=${ZT_BENCH_BIG_BYTES:-1073741824}
repeat=${ZT_BENCH_REPEAT:-3}
pairs=${ZT_BENCH_PAIRS:-5}
((pairs >= 5)) || { echo "ZT_BENCH_PAIRS must be 5 or more" >&2; exit 2; }
work=${ZT_BENCH_DIR:-${TMPDIR:-/tmp}/zt-copy-task-bench}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

if ! command -v rsync >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing rsync for the comparison"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq rsync >/dev/null
  else
    echo "rsync is needed for the comparison: apt-get install rsync" >&2
    exit 2
  fi
fi

. "$top/bench/release-build.sh"
release_build zentavo-con copy-driver
runner=$build/bin/zentavo-con
driver=$build/bin/copy-driver
echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The runner keeps its settings in a private folder, never the user's.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export ZENTAVO_USER_REGISTRY=$home/user.db ZENTAVO_MACHINE_REGISTRY=$home/machine.db
export ZENTAVO_POWER_COMMAND=/bin/true

mkdir -p "$work"
small=$work/src-small
ten=$work/src-tenth
big=$work/src-big
dst=$work/dst
params="$files $folders $mean $big_count $big_bytes"
if [ "$(cat "$work/.params" 2>/dev/null)" != "$params" ]; then
  echo "Generating the trees in $work"
  rm -rf "$small" "$ten" "$big" "$dst" "$work/.params"
  "$driver" gen-tree "$small" "$files" "$folders" "$mean"
  "$driver" gen-tree "$ten" "$((files / 10))" "$((folders / 10 > 0 ? folders / 10 : 1))" "$mean"
  "$driver" gen-big "$big" "$big_count" "$big_bytes"
  echo "$params" >"$work/.params"
fi

# script FILE SOURCE DEST ACTION VERSIONS: a copy script (UTF-16 with byte-order mark).
script() {
  python3 - "$@" <<'EOF'
import sys
path, source, dest, action, versions = sys.argv[1:]
text = ("[Zentavo]\nVersion=2.3.5\nScriptID=240305140709\nTasksCount=1\n\n"
        "[BackupSet]\nLog=0\n\n"
        f"[Task1]\nType=1\nAction={action}\nDestDir={dest}\nVersions={versions}\n"
        "SourcesCount=1\n\n"
        f"[Task1-Source1]\nType=8\nSourceDir={source}\n")
open(path, "wb").write(("\ufeff" + text.replace("\n", "\r\n")).encode("utf-16-le"))
EOF
}

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# Seconds of one command.
timed() {
  local t0 t1
  sync
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  seconds "$t0" "$t1"
}

ours() { "$runner" "$1"; }
cp_sync() { cp -a "$1" "$2" && sync; }
rsync_sync() { rsync -a "$1" "$2" && sync; }

# fresh_copies SCRIPT SOURCE: best times of a fresh copy into $dst by the runner, by cp -a and
# by rsync -a (each alone, and followed by sync: the runner flushes the destination before it
# ends), alternating the tools.
fresh_copies() {
  best_ours="" best_cp="" best_cp_sync="" best_rsync="" best_rsync_sync=""
  for ((r = 0; r < repeat; r++)); do
    rm -rf "$dst"
    best_ours=$(min "$best_ours" "$(timed ours "$1")")
    rm -rf "$dst"
    best_cp=$(min "$best_cp" "$(timed cp -a "$2" "$dst")")
    rm -rf "$dst"
    best_cp_sync=$(min "$best_cp_sync" "$(timed cp_sync "$2" "$dst")")
    rm -rf "$dst"
    best_rsync=$(min "$best_rsync" "$(timed rsync -a "$2/" "$dst/")")
    rm -rf "$dst"
    best_rsync_sync=$(min "$best_rsync_sync" "$(timed rsync_sync "$2/" "$dst/")")
  done
  rm -rf "$dst"
}
find_stat() { find "$1" "$2" -printf '%s %T@\n'; }

report() { # NAME OURS OTHER_NAME OTHER
  awk -v n="$1" -v o="$2" -v m="$3" -v t="$4" \
    'BEGIN { printf "  %-30s %8.3f s   %-22s %8.3f s   ratio %.2f\n", n, o, m, t, o / t }'
}

copy_script=$work/copy.zent
script "$copy_script" "$small" "$dst" 0 0

echo
echo "B1: fresh copy of $files files (mean $mean bytes) in $folders folders, best of $repeat"
fresh_copies "$copy_script" "$small"
report "copy task" "$best_ours" "cp -a" "$best_cp"
report "copy task" "$best_ours" "cp -a; sync" "$best_cp_sync"
report "copy task" "$best_ours" "rsync -a" "$best_rsync"
report "copy task" "$best_ours" "rsync -a; sync" "$best_rsync_sync"

echo
echo "B3: second run with nothing changed, best of $repeat"
rm -rf "$dst"
ours "$copy_script" >/dev/null
rsync_dst=$work/dst-rsync
rm -rf "$rsync_dst"
rsync -a "$small/" "$rsync_dst/"
n_ours="" n_find="" n_rsync=""
for ((r = 0; r < repeat; r++)); do
  n_ours=$(min "$n_ours" "$(timed ours "$copy_script")")
  n_find=$(min "$n_find" "$(timed find_stat "$small" "$dst")")
  n_rsync=$(min "$n_rsync" "$(timed rsync -a "$small/" "$rsync_dst/")")
done
report "copy task, no change" "$n_ours" "find + stat, both" "$n_find"
report "copy task, no change" "$n_ours" "rsync -a, no change" "$n_rsync"

echo "    mirror with versions after 1% changed and 1% deleted (one run)"
mirror_src=$work/src-mirror
rm -rf "$mirror_src"
cp -a "$small" "$mirror_src"
mirror_script=$work/mirror.zent
script "$mirror_script" "$mirror_src" "$dst" 5 3
ours "$mirror_script" >/dev/null
rm -rf "$rsync_dst"
rsync -a "$mirror_src/" "$rsync_dst/"
mapfile -t picked < <(find "$mirror_src" -type f | sort | awk 'NR % 50 == 1')
for ((i = 0; i < ${#picked[@]}; i++)); do
  if ((i % 2 == 0)); then
    echo "changed $i" >>"${picked[$i]}"
  else
    rm -f "${picked[$i]}"
  fi
done
m_ours=$(timed ours "$mirror_script")
m_rsync=$(timed rsync -a --delete "$mirror_src/" "$rsync_dst/")
report "mirror, versions" "$m_ours" "rsync -a --delete" "$m_rsync"
rm -rf "$mirror_src" "$rsync_dst"

echo
echo "B2: $big_count files of $big_bytes bytes, $pairs alternating pairs against cp -a; sync"
echo "    load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
big_script=$work/big.zent
script "$big_script" "$big" "$dst" 0 0
total=$((big_count * big_bytes))
ratios=()
for ((p = 0; p < pairs; p++)); do
  # Each tool goes first in every other pair, so neither always meets the other's writeback.
  rm -rf "$dst"
  if ((p % 2 == 0)); then
    t_ours=$(timed ours "$big_script")
    rm -rf "$dst"
    t_cp=$(timed cp_sync "$big" "$dst")
  else
    t_cp=$(timed cp_sync "$big" "$dst")
    rm -rf "$dst"
    t_ours=$(timed ours "$big_script")
  fi
  ratio=$(awk -v o="$t_ours" -v c="$t_cp" 'BEGIN { printf "%.3f", c / o }')
  ratios+=("$ratio")
  awk -v p="$((p + 1))" -v o="$t_ours" -v c="$t_cp" -v b="$total" -v r="$ratio" 'BEGIN {
    printf "  pair %d: copy task %7.3f s %7.1f MB/s, cp -a; sync %7.3f s %7.1f MB/s, ratio %.2f\n",
           p, o, b / 1e6 / o, c, b / 1e6 / c, r
  }'
done
rm -rf "$dst"
printf '%s\n' "${ratios[@]}" | sort -n | awk -v l="$(cut -d' ' -f1-3 /proc/loadavg)" '
{ r[NR] = $1 }
END {
  m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
  printf "  throughput ratio (copy task / cp -a; sync): median %.2f, spread %.2f-%.2f\n", m, r[1], r[NR]
  printf "    load average after: %s\n", l
}'

echo
echo "Memory: peak resident size of the runner"
peak() { # SCRIPT: kilobytes
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$runner" "$1"
}
ten_script=$work/ten.zent
script "$ten_script" "$ten" "$dst-ten" 0 0
rm -rf "$dst" "$dst-ten"
kb_big=$(peak "$copy_script")
kb_ten=$(peak "$ten_script")
rm -rf "$dst" "$dst-ten"
awk -v a="$kb_big" -v b="$kb_ten" -v n="$files" 'BEGIN {
  extra = n - int(n / 10)
  printf "  %d files %d KiB, %d files %d KiB: %.0f bytes per extra file\n", n, a, int(n / 10), b,
         (a - b) * 1024 / extra
}'

if [ "${ZT_BENCH_CLEAN:-0}" = 1 ]; then
  rm -rf "$work"
fi
