#!/usr/bin/env bash
# Start-up benchmark of the console runner (Release build): runs a script of one statement (an If
# that is evaluated and ends the run at once) many times and, as peers, /bin/true and
# "python3 -c pass". Prints minimum and median wall time of each, the ratios, and the shared
# libraries the runner loads. Settings and the registry go to a private temporary folder.
#
# Environment (defaults in brackets):
#   ZT_BENCH_RUNS [50]       runs of each program
#   ZT_BENCH_BUILD_DIR       Release build of the runner [build-bench]
# Goal: 25 ms or less for the runner.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZT_BENCH_RUNS:-50}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
release_build zentavo-con
runner=$build/bin/zentavo-con

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
mkdir -m 700 "$private/runtime"
export HOME=$private XDG_CONFIG_HOME=$private/config XDG_CACHE_HOME=$private/cache \
  XDG_RUNTIME_DIR=$private/runtime ZENTAVO_USER_REGISTRY=$private/user.db \
  ZENTAVO_MACHINE_REGISTRY=$private/machine.db ZENTAVO_POWER_COMMAND=/bin/true
script=(Log=N /IF Var=a Value=a /ENDIF)

loaded=$(LD_DEBUG=files "$runner" "${script[@]}" 2>&1 >/dev/null | grep -c 'calling init:' || true)
echo "Shared objects initialised by the runner: $loaded"

python3 - "$runs" "$runner" "${script[@]}" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1])
runner = sys.argv[2:]
def measure(command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)
results = [("zentavo-con", measure(runner)), ("/bin/true", measure(["/bin/true"])),
           ("python3 -c pass", measure(["python3", "-c", "pass"]))]
ours = results[0][1]
print("%-18s %10s %10s %14s" % ("program", "min (ms)", "median (ms)", "runner / this"))
for name, (low, median) in results:
    print("%-18s %10.1f %10.1f %14.2f" % (name, low * 1e3, median * 1e3, ours[0] / low))
PY
