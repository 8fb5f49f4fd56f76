#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. The server chooses a free display itself
# (-displayfd) and says which once it accepts connections, so runs started at the same moment
# never pick the same display, as xvfb-run -a does, nor start before the server is up. The server
# does not reset when its last client goes (-noreset): a test program connects once per suite,
# and a connection made while the server resets fails.
# With --window-manager first, a window manager (openbox, where it is installed) manages the
# windows, as on a desktop; the command starts once the manager says it runs. The manager's
# settings and files stay in a folder of the run's own.
set -euo pipefail
manager=
if [ "${1:-}" = "--window-manager" ]; then
  shift
  manager=$(command -v openbox || true)
fi
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
pids+=($!)
if ! read -r display <"$dir/display" || [ -z "$display" ]; then
  echo "the virtual X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
export DISPLAY=":$display"
if [ -n "$manager" ]; then
  mkdir -p "$dir/home/.config" "$dir/home/.cache"
  mkfifo "$dir/manager"
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" \
    "$manager" --sm-disable --startup "sh -c 'echo up >\"$dir/manager\"'" \
    >"$dir/manager.log" 2>&1 &
  pids=("$!" "${pids[@]}") # stopped before the server
  if ! read -r _ <"$dir/manager"; then
    echo "the window manager did not start:" >&2
    cat "$dir/manager.log" >&2
    exit 1
  fi
fi
"$@"
