#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz as libFuzzer programs (clang, its own build folder) and
# runs each for a given time, starting from its seed corpus. New inputs the fuzzer finds go to a
# working corpus in the build folder, never into the source tree; an input that fails is written
# to the build folder's artifacts/<target>/ and ends that target's run with its report.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]      e.g. tools/fuzz.sh 600 inifile format
#
# SECONDS defaults to 60 per target; TARGET names (lower case) default to every target.
# Environment: ZT_FUZZ_BUILD_DIR [build-fuzz], ZT_JOBS (build jobs), ZT_FUZZ_PARALLEL [1] (how
# many targets run at once), ZT_FUZZ_ARGS (more libFuzzer options).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZT_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${1:-60}
shift || true
jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}
parallel=${ZT_FUZZ_PARALLEL:-1}

"$top/tools/install-deps.sh" fuzz

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_FUZZ=ON \
  -DZT_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$top"/tests/fuzz/*Fuzz.cpp; do
    name=$(basename "$src" Fuzz.cpp)
    targets+=("${name,,}")
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz-}"

# The seed corpus folder of a target: its name as the source file spells it.
seed_corpus() {
  local src
  for src in "$top"/tests/fuzz/*Fuzz.cpp; do
    local name
    name=$(basename "$src" Fuzz.cpp)
    if [ "${name,,}" = "$1" ]; then
      echo "$top/tests/fuzz/corpus/$name"
      return
    fi
  done
}

run_target() {
  local target=$1 work=$build/corpus/$1 artifacts=$build/artifacts/$1/
  mkdir -p "$work" "$artifacts"
  echo "== fuzz-$target for ${seconds}s"
  # shellcheck disable=SC2086
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    "$build/bin/fuzz-$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" ${ZT_FUZZ_ARGS:-} \
    "$work" "$(seed_corpus "$target")" >"$build/fuzz-$target.log" 2>&1 &&
    echo "fuzz-$target: ran clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/fuzz-$target.log" | grep -o '[0-9]*$') inputs)" ||
    { echo "fuzz-$target: FAILED, see $build/fuzz-$target.log and $artifacts"; return 1; }
}

status=0
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
