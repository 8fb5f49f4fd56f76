#!/usr/bin/env bash
# Installs what the build needs (when run as root or through sudo), configures the sanitizer
# build, builds everything, runs the static checks on the files a change touches (tools/tidy.sh)
# and all tests. Extra arguments go to ctest (for example -L unit).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZT_BUILD_DIR:-$top/build-asan}

echo "Building everything with the sanitizers in $build and running all tests" \
  "(the first build takes several minutes)."
"$top/tools/install-deps.sh"

jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Line tables only (-g1): sanitizer reports keep file and line, and the build is much cheaper
# than with full debug information.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DZT_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

# Static checks on the files this change touches (tools/tidy.sh --all checks the whole tree); a
# finding fails the command, after the tests have run.
tidy_rc=0
ZT_BUILD_DIR="$build" ZT_JOBS="$jobs" "$top/tools/tidy.sh" || tidy_rc=$?

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# The sanitizer build at all cores, beside whatever else the machine runs, takes several times as
# long as on an idle machine: the tests' bounds on their waits and ctest's time limits scale by
# this factor (docs/conventions.md, "Tests").
export ZT_TEST_TIME_FACTOR=${ZT_TEST_TIME_FACTOR:-3}
cd "$build"
test_rc=0
# On a terminal, progress is one line that is rewritten; failures still show their whole output.
ctest --output-on-failure --progress -j "$jobs" "$@" || test_rc=$?
if [ "$test_rc" -eq 0 ] && [ "$tidy_rc" -ne 0 ]; then
  echo "Static checks failed: see the tools/tidy.sh output before the tests." >&2
  test_rc=$tidy_rc
fi
exit "$test_rc"
