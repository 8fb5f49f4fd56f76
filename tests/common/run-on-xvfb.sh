#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. The server chooses a free display itself
# (-displayfd) and says which once it accepts connections, so runs started at the same moment
# never pick the same display, as xvfb-run -a does, nor start before the server is up. The server
# does not reset when its last client goes (-noreset): a test program connects once per suite,
# and a connection made while the server resets fails.
set -euo pipefail
dir=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
if ! read -r display <"$dir/display" || [ -z "$display" ]; then
  echo "the virtual X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
