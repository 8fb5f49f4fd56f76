#!/usr/bin/env bash
# Copy task benchmark: the Release console runner running a copy script, against cp -a and
# rsync -a on the same trees in the same run. Prints each time and the ratios.
#   B1  fresh copy of many small files (100,000 of mean 4 KiB in 1,000 folders)
#       goals: <= 1.0x cp -a, <= 0.7x rsync -a (cp -a and rsync -a are also timed with a sync
#       after them: the runner flushes the destination before it ends); CPU time (user + system,
#       of the command and its children) beside each wall time
#   B4  fresh copy into a destination whose previous copy was just deleted, as a nightly job that
#       rotates its destinations makes it, against `rsync -a; sync -f`, in alternating pairs of
#       which medians are printed: goals CPU <= 1.5x rsync's, wall <= 0.6x, for each size of
#       ZT_BENCH_DELETED_FILES (100 files a folder); with ZT_BENCH_FRESH_FS=1 (root) also into a
#       newly made ext4 file system (a loop-mounted image) each time, goal: no loss against B4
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
#   ZT_BENCH_PAIRS [5]       B2's and B4's pairs of runs (at least 5)
#   ZT_BENCH_DELETED_FILES [50000]  B4's tree sizes, e.g. "50000 100000" (the larger takes
#                            minutes); 0 skips B4
#   ZT_BENCH_FRESH_FS [0]    1: B4 also on a newly made file system
#   ZT_BENCH_BEFORE          a folder with the Release runner (zentavo-con) of an earlier version:
#                            B1's, B3's and B4's copy-task runs are made with it too, in turns,
#                            as "before"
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

deleted_sizes=${ZT_BENCH_DELETED_FILES:-50000}
fresh_fs=${ZT_BENCH_FRESH_FS:-0}
before_runner=
if [ -n "${ZT_BENCH_BEFORE:-}" ]; then
  before_runner=$(cd "$ZT_BENCH_BEFORE" && pwd)/zentavo-con
  [ -x "$before_runner" ] || { echo "No zentavo-con in $ZT_BENCH_BEFORE" >&2; exit 2; }
fi

# need COMMAND PACKAGE: installs what the comparison needs.
need() {
  command -v "$1" >/dev/null && return
  if [ "$(id -u)" = 0 ]; then
    echo "Installing $2 for the comparison"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "$2" >/dev/null
  else
    echo "$2 is needed for the comparison: apt-get install $2" >&2
    exit 2
  fi
}
need rsync rsync
need /usr/bin/time time

. "$top/bench/release-build.sh"
. "$top/bench/copy-script.sh"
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

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
# The one of two "WALL CPU" pairs with the lower wall time.
best() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ")
  print (a == "" || y[1] < x[1]) ? b : a }'; }

# "WALL CPU" seconds of one command: CPU is user + system time of it and its children.
measured() {
  local out
  out=$(mktemp)
  # Through bash, which runs the functions below as well as programs.
  /usr/bin/time -o "$out" -f "%e %U %S" bash -c '"$@"' measured "$@" >/dev/null
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$out"
  rm -f "$out"
}
# Wall seconds of one command, after a sync.
timed() {
  sync
  measured "$@" | cut -d' ' -f1
}
# "WALL CPU" of one command, after a sync.
timed_cpu() {
  sync
  measured "$@"
}

ours() { "$runner" "$1"; }
before() { "$before_runner" "$1"; }
cp_sync() { cp -a "$1" "$2" && sync; }
rsync_sync() { rsync -a "$1" "$2" && sync; }
rsync_sync_fs() { rsync -a "$1" "$2" && sync -f "$2"; }
find_stat() { find "$1" "$2" -printf '%s %T@\n'; }
export runner before_runner
export -f ours before cp_sync rsync_sync rsync_sync_fs find_stat

# fresh_copies SCRIPT SOURCE: best times of a fresh copy into $dst by the runner, by cp -a and
# by rsync -a (each alone, and followed by sync: the runner flushes the destination before it
# ends), alternating the tools.
fresh_copies() {
  best_ours="" best_before="" best_cp="" best_cp_sync="" best_rsync="" best_rsync_sync=""
  for ((r = 0; r < repeat; r++)); do
    rm -rf "$dst"
    best_ours=$(best "$best_ours" "$(timed_cpu ours "$1")")
    if [ -n "$before_runner" ]; then
      rm -rf "$dst"
      best_before=$(best "$best_before" "$(timed_cpu before "$1")")
    fi
    rm -rf "$dst"
    best_cp=$(best "$best_cp" "$(timed_cpu cp -a "$2" "$dst")")
    rm -rf "$dst"
    best_cp_sync=$(best "$best_cp_sync" "$(timed_cpu cp_sync "$2" "$dst")")
    rm -rf "$dst"
    best_rsync=$(best "$best_rsync" "$(timed_cpu rsync -a "$2/" "$dst/")")
    rm -rf "$dst"
    best_rsync_sync=$(best "$best_rsync_sync" "$(timed_cpu rsync_sync "$2/" "$dst/")")
  done
  rm -rf "$dst"
}

report() { # NAME OURS OTHER_NAME OTHER
  awk -v n="$1" -v o="$2" -v m="$3" -v t="$4" \
    'BEGIN { printf "  %-30s %8.3f s   %-22s %8.3f s   ratio %.2f\n", n, o, m, t, o / t }'
}

copy_script=$work/copy.zent
script "$copy_script" "$small" "$dst" 0 Versions=0

echo
echo "B1: fresh copy of $files files (mean $mean bytes) in $folders folders, best of $repeat"
fresh_copies "$copy_script" "$small"
report_cpu() { # NAME "OURS_WALL OURS_CPU" OTHER_NAME "OTHER_WALL OTHER_CPU"
  awk -v n="$1" -v o="$2" -v m="$3" -v t="$4" 'BEGIN { split(o, a, " "); split(t, b, " ")
    printf "  %-10s %7.3f s (CPU %7.3f s)   %-16s %7.3f s (CPU %7.3f s)   ratio %.2f, CPU %.2f\n",
           n, a[1], a[2], m, b[1], b[2], a[1] / b[1], a[2] / b[2] }'
}
report_cpu "copy task" "$best_ours" "cp -a" "$best_cp"
report_cpu "copy task" "$best_ours" "cp -a; sync" "$best_cp_sync"
report_cpu "copy task" "$best_ours" "rsync -a" "$best_rsync"
report_cpu "copy task" "$best_ours" "rsync -a; sync" "$best_rsync_sync"
if [ -n "$before_runner" ]; then
  report_cpu "before" "$best_before" "rsync -a; sync" "$best_rsync_sync"
  report_cpu "copy task" "$best_ours" "before" "$best_before"
fi

echo
echo "B3: second run with nothing changed, best of $repeat"
rm -rf "$dst"
ours "$copy_script" >/dev/null
rsync_dst=$work/dst-rsync
rm -rf "$rsync_dst"
rsync -a "$small/" "$rsync_dst/"
n_ours="" n_before="" n_find="" n_rsync=""
for ((r = 0; r < repeat; r++)); do
  n_ours=$(min "$n_ours" "$(timed ours "$copy_script")")
  if [ -n "$before_runner" ]; then
    n_before=$(min "$n_before" "$(timed before "$copy_script")")
  fi
  n_find=$(min "$n_find" "$(timed find_stat "$small" "$dst")")
  n_rsync=$(min "$n_rsync" "$(timed rsync -a "$small/" "$rsync_dst/")")
done
report "copy task, no change" "$n_ours" "find + stat, both" "$n_find"
report "copy task, no change" "$n_ours" "rsync -a, no change" "$n_rsync"
if [ -n "$before_runner" ]; then
  report "before, no change" "$n_before" "rsync -a, no change" "$n_rsync"
fi

echo "    mirror with versions after 1% changed and 1% deleted (one run)"
mirror_src=$work/src-mirror
rm -rf "$mirror_src"
cp -a "$small" "$mirror_src"
mirror_script=$work/mirror.zent
script "$mirror_script" "$mirror_src" "$dst" 5 Versions=3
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
script "$big_script" "$big" "$dst" 0 Versions=0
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

# ratio_of FIELD "WALL CPU" "WALL CPU": the first pair's field over the second's.
ratio_of() {
  awk -v f="$1" -v a="$2" -v b="$3" 'BEGIN { split(a, x, " "); split(b, y, " ")
    printf "%.3f", x[f] / y[f] }'
}
# after_deletion SCRIPT SOURCE TARGET [MAKE_FS]: B4's alternating pairs of fresh copies into
# TARGET, each after the previous copy was deleted (or, with MAKE_FS, into a file system made
# anew); prints each pair and the medians.
after_deletion() {
  local script=$1 source=$2 target=$3 make_fs=${4:-} p a b c
  local walls=() cpus=() before_walls=() before_cpus=()
  fresh_target() {
    if [ -n "$make_fs" ]; then
      "$make_fs"
    elif [ ! -d "$target" ]; then
      rsync -a "$source/" "$target/" # a previous copy to delete
    fi
    rm -rf "$target"
    sync -f "$(dirname "$target")"
  }
  for ((p = 0; p < pairs; p++)); do
    # Each tool goes first in every other pair.
    if ((p % 2 == 0)); then
      fresh_target
      a=$(measured ours "$script")
      fresh_target
      b=$(measured rsync_sync_fs "$source/" "$target/")
    else
      fresh_target
      b=$(measured rsync_sync_fs "$source/" "$target/")
      fresh_target
      a=$(measured ours "$script")
    fi
    report_cpu "pair $((p + 1))" "$a" "rsync; sync -f" "$b"
    walls+=("$(ratio_of 1 "$a" "$b")")
    cpus+=("$(ratio_of 2 "$a" "$b")")
    if [ -n "$before_runner" ]; then
      fresh_target
      c=$(measured before "$script")
      report_cpu "  before" "$c" "rsync; sync -f" "$b"
      before_walls+=("$(ratio_of 1 "$c" "$b")")
      before_cpus+=("$(ratio_of 2 "$c" "$b")")
    fi
  done
  rm -rf "$target"
  median() { printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 }
    END { printf "%.2f", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'; }
  echo "  median ratios: wall $(median "${walls[@]}") (goal <= 0.6), CPU $(median "${cpus[@]}")" \
    "(goal <= 1.5); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ -n "$before_runner" ]; then
    echo "  before, median ratios: wall $(median "${before_walls[@]}"), CPU $(median "${before_cpus[@]}")"
  fi
}
fresh_mount=$work/fresh-fs
fresh_image=$work/fresh-fs.img
new_fs() { # a newly made ext4 file system at $fresh_mount, the size of three trees
  if mountpoint -q "$fresh_mount"; then umount "$fresh_mount"; fi
  rm -f "$fresh_image"
  truncate -s "$fs_bytes" "$fresh_image"
  mkfs.ext4 -q -F "$fresh_image"
  mkdir -p "$fresh_mount"
  mount -o loop "$fresh_image" "$fresh_mount"
}

for deleted_files in $deleted_sizes; do
  ((deleted_files > 0)) || continue
  deleted_src=$work/src-deleted-$deleted_files
  if [ ! -d "$deleted_src" ]; then
    "$driver" gen-tree "$deleted_src" "$deleted_files" "$(((deleted_files + 99) / 100))" "$mean"
  fi
  deleted_script=$work/deleted-$deleted_files.zent
  script "$deleted_script" "$deleted_src" "$dst" 0 Versions=0
  echo
  echo "B4: fresh copy of $deleted_files files into a just-deleted destination, $pairs alternating pairs"
  echo "    load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(df -T "$work" | awk 'NR == 2 { print $2 }') file system"
  after_deletion "$deleted_script" "$deleted_src" "$dst"
  if [ "$fresh_fs" = 1 ]; then
    fs_bytes=$(($(du -s --block-size=1 "$deleted_src" | cut -f1) * 3 + (1 << 30)))
    fresh_script=$work/fresh-$deleted_files.zent
    script "$fresh_script" "$deleted_src" "$fresh_mount/dst" 0 Versions=0
    echo "    the same into a newly made ext4 file system each time"
    after_deletion "$fresh_script" "$deleted_src" "$fresh_mount/dst" new_fs
    umount "$fresh_mount"
    rm -f "$fresh_image"
  fi
done

echo
echo "Memory: peak resident size of the runner"
peak() { # SCRIPT: kilobytes
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$runner" "$1"
}
ten_script=$work/ten.zent
script "$ten_script" "$ten" "$dst-ten" 0 Versions=0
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
