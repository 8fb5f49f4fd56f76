#!/usr/bin/env bash
# Versions benchmark: the clean-up of many files of one name in one versions folder. A tree of
# folders that each hold the same file names is copied; every file is then changed and copied
# again twice with Versions=1, so that the timed last run makes a version of each file and
# deletes its older one. Once with a versions folder in each destination folder (the default
# "__Versions"), once with one flat versions folder for all, where every name has as many
# versions as folders. Prints the timed run's wall and CPU time (user + system; medians of
# ZT_BENCH_REPEAT runs, the runners in turns) for each layout and the flat layout's CPU over the
# per-folder one's: the clean-up's work should follow the folder's size, so that ratio should not
# grow with the count. With earlier runners, also this one's wall and CPU time over each of theirs.
#
# Environment (defaults in brackets):
#   ZT_BENCH_SIZES [2000 8000]   numbers of files changed in the timed run
#   ZT_BENCH_NAMES [1]           file names in each folder (files / names folders)
#   ZT_BENCH_REPEAT [3]          timed runs of each runner and layout
#   ZT_BENCH_NO_XATTR [0]        1 (root): the destination on a ramfs, which keeps no extended
#                                attributes, so the versions' records go to the record file
#   ZT_BENCH_ACTION [0]          the destination type: 0 a copy, 5 a mirror
#   ZT_BENCH_BEFORE              folders with the Release runner (zentavo-con) of earlier
#                                versions, separated by blanks, each as LABEL=FOLDER or FOLDER
#                                ("before", "before2", ...), timed in turns with this one
#   ZT_BENCH_DIR                 work folder [${TMPDIR:-/tmp}/zt-versions-bench]
#   ZT_BENCH_BUILD_DIR           Release build [build-bench]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
sizes=${ZT_BENCH_SIZES:-2000 8000}
names=${ZT_BENCH_NAMES:-1}
repeat=${ZT_BENCH_REPEAT:-3}
action=${ZT_BENCH_ACTION:-0}
no_xattr=${ZT_BENCH_NO_XATTR:-0}
work=${ZT_BENCH_DIR:-${TMPDIR:-/tmp}/zt-versions-bench}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is needed: apt-get install time" >&2; exit 2; }
. "$top/bench/release-build.sh"
. "$top/bench/copy-script.sh"
release_build zentavo-con
runners=()
count=0
for entry in ${ZT_BENCH_BEFORE:-}; do
  count=$((count + 1))
  label=before$([ "$count" = 1 ] || echo "$count")
  [ "${entry#*=}" = "$entry" ] || { label=${entry%%=*}; entry=${entry#*=}; }
  before=$(cd "$entry" && pwd)/zentavo-con
  [ -x "$before" ] || { echo "No zentavo-con in $entry" >&2; exit 2; }
  runners+=("$label:$before")
done
runners+=("after:$build/bin/zentavo-con")
echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The runner keeps its settings in a private folder, never the user's.
home=$(mktemp -d)
mounted=
cleanup() {
  [ -z "$mounted" ] || umount "$mounted"
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export ZENTAVO_USER_REGISTRY=$home/user.db ZENTAVO_MACHINE_REGISTRY=$home/machine.db
export ZENTAVO_POWER_COMMAND=/bin/true

mkdir -p "$work"
dest_root=$work
if [ "$no_xattr" = 1 ]; then
  mkdir -p "$work/ramfs"
  mount -t ramfs zt-versions-bench "$work/ramfs"
  mounted=$work/ramfs
  dest_root=$work/ramfs
fi

# tree DIR FILES: FILES / names folders, each with the same names.
tree() {
  python3 - "$1" "$2" "$names" <<'EOF'
import os, sys
root, files, names = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for folder in range(files // names):
    path = os.path.join(root, f"d{folder:05d}")
    os.makedirs(path, exist_ok=True)
    for name in range(names):
        with open(os.path.join(path, f"file{name}.txt"), "w") as f:
            f.write(f"{folder} {name}\n")
EOF
}
# change DIR STEP: every file gets another modification time.
change() {
  find "$1" -type f -exec touch -d "@$((1700000000 + $2 * 100))" {} +
}

# "WALL USER SYSTEM" seconds of one run of RUNNER SCRIPT.
measured() {
  local out
  out=$(mktemp)
  sync
  /usr/bin/time -o "$out" -f "%e %U %S" "$1" "$2" >/dev/null
  cat "$out"
  rm -f "$out"
}

for files in $sizes; do
  src=$work/src-$files
  if [ ! -d "$src" ]; then
    tree "$src" "$files"
  fi
  printf '\n%s files changed (%s names a folder, %s folders), medians of %s alternating runs\n' \
    "$files" "$names" "$((files / names))" "$repeat"
  declare -A times=()
  for layout in per-folder flat; do
    versions=__Versions
    [ "$layout" = flat ] && versions=$dest_root/versions
    script "$work/task.zent" "$src" "$dest_root/dst" "$action" Versions=1 VersionDir="$versions"
    for ((i = 0; i < repeat; i++)); do
      for entry in "${runners[@]}"; do
        runner=${entry#*:}
        rm -rf "$dest_root/dst" "$dest_root/versions"
        for step in 1 2; do
          change "$src" "$step"
          "$runner" "$work/task.zent" >/dev/null
        done
        change "$src" 3
        times[${entry%%:*} $layout]+="$(measured "$runner" "$work/task.zent")"$'\n'
        count=$(find "$dest_root/dst" "$dest_root/versions" -name '*-CS.txt' 2>/dev/null |
          wc -l || true)
        [ "$count" = "$files" ] || echo "  ${entry%%:*} $layout kept $count versions" >&2
      done
    done
  done
  summary=()
  for entry in "${runners[@]}"; do
    summary+=("${entry%%:*}" "${times[${entry%%:*} per-folder]}" "${times[${entry%%:*} flat]}")
  done
  python3 - "${summary[@]}" <<'EOF'
import statistics, sys
medians = {}
args = sys.argv[1:]
for i in range(0, len(args), 3):
    label = args[i]
    cpu = {}
    for layout, text in (("per-folder", args[i + 1]), ("flat", args[i + 2])):
        rows = [list(map(float, line.split())) for line in text.splitlines() if line.strip()]
        wall, user, system = (statistics.median(column) for column in zip(*rows))
        medians[label, layout] = (wall, user + system)
        cpu[layout] = user + system
        print(f"  {label:7} {layout:10} wall {wall:7.3f} s  CPU {user + system:7.3f} s"
              f" (user {user:6.3f}, system {system:6.3f})")
    print(f"  {label:7} flat / per-folder: CPU {cpu['flat'] / cpu['per-folder']:.2f}")
# The newest against each earlier runner.
for i in range(0, len(args) - 3, 3):
    label = args[i]
    for layout in ("per-folder", "flat"):
        wall, cpu = medians["after", layout]
        wall0, cpu0 = medians[label, layout]
        print(f"  after / {label:7} {layout:10} wall {wall / wall0:.2f}  CPU {cpu / cpu0:.2f}")
EOF
  unset times
done
