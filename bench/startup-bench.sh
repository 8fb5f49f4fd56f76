#!/usr/bin/env bash
# Start-up benchmark of the console runner (Release build): runs, many times, a real script file of
# one task (it sets a variable and ends with exit code 0), a script given on the command line only
# (an If that is evaluated at once; it ends with 2: the name of a script file is missing) and, as
# peers, /bin/true and "python3 -c pass", in turn. Prints the exit code, minimum and median wall
# time of each, the ratios, and the shared libraries the runner loads. Settings and the registry go
# to a private temporary folder.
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
script=$private/one-task.zent
printf '%s\n' '[Zentavo]' 'ScriptID=261214100099' 'TasksCount=1' '' '[BackupSet]' 'Log=0' '' \
  '[Task1]' 'Type=9' 'Var=Stamp' 'Value=<Year>-<Month>-<Day>' >"$script"
command_line=(Log=N /IF Var=a Value=a /ENDIF)

loaded=$(LD_DEBUG=files "$runner" "$script" 2>&1 >/dev/null | grep -c 'calling init:' || true)
echo "Shared objects initialised by the runner: $loaded"
echo "machine: $(uptime)"

python3 - "$runs" "$runner" "$script" "${command_line[@]}" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1])
runner, script, command_line = sys.argv[2], sys.argv[3], sys.argv[4:]
commands = [("zentavo-con script", [runner, script]),
            ("zentavo-con args", [runner] + command_line),
            ("/bin/true", ["/bin/true"]), ("python3 -c pass", ["python3", "-c", "pass"])]
times = {name: [] for name, _ in commands}
codes = {}
for _ in range(runs):
    for name, command in commands:  # in turn, so a change of the machine's load hits all alike
        start = time.perf_counter()
        codes[name] = subprocess.run(command, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL).returncode
        times[name].append(time.perf_counter() - start)
if codes["zentavo-con script"] != 0:
    sys.exit("the one-task script ended with %d, not 0" % codes["zentavo-con script"])
ours = min(times["zentavo-con script"])
print("%-20s %5s %10s %12s %14s" % ("program", "exit", "min (ms)", "median (ms)",
                                   "script / this"))
for name, _ in commands:
    low, median = min(times[name]), statistics.median(times[name])
    print("%-20s %5d %10.1f %12.1f %14.2f" % (name, codes[name], low * 1e3, median * 1e3,
                                             ours / low))
PY
