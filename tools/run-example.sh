#!/usr/bin/env bash
# Builds the console runner (without sanitizers, in its own build folder, installing missing build
# packages first) and runs a bundled example script with it. The first argument names the example
# in examples/ (default: backup, which backs up examples/backup-sample to a new temporary folder
# and shows what it holds afterwards); further arguments go to the runner after the script (such
# as EmailPort=2600). The exit code is the runner's (0 clean, 1 warnings, 2 errors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZT_EXAMPLE_BUILD_DIR:-$top/build-example}
name=${1:-backup}
[ "$#" -gt 0 ] && shift
script="$top/examples/$name.zent"
if [ ! -f "$script" ]; then
  echo "No example named '$name' in $top/examples" >&2
  exit 2
fi

"$top/tools/install-deps.sh" programs

jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE=OFF \
  -DZT_BUILD_TESTS=OFF >/dev/null
echo "Building the console runner in $build (the first build takes a few minutes)"
cmake --build "$build" -j "$jobs" --target zentavo-con

# The log goes to the build folder rather than next to the script in the source tree; the
# setting after the file name changes the script's own options for this run only.
log="$build/$name.log"
# Examples that copy files write below this folder (the scripts name it as %ZT_EXAMPLE_DEST%).
export ZT_EXAMPLE_DEST
ZT_EXAMPLE_DEST=$(mktemp -d "${TMPDIR:-/tmp}/zentavo-example.XXXXXX")
rc=0
"$build/bin/zentavo-con" "$script" "LogFile=$log" "$@" || rc=$?
echo "Log file: $log"
if [ -n "$(ls -A "$ZT_EXAMPLE_DEST")" ]; then
  echo "Destination $ZT_EXAMPLE_DEST now holds:"
  (cd "$ZT_EXAMPLE_DEST" && find . -mindepth 1 | sort | sed 's|^\./|  |')
else
  rmdir "$ZT_EXAMPLE_DEST"
fi
exit "$rc"
