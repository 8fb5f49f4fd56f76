#!/usr/bin/env bash
# Saves pictures of the GUI runner's windows into <folder>/100 and <folder>/200 (normal and double
# scale): the task selection dialog, the progress window running, paused, finished and stopped with
# its log shown, and a message dialog; the launcher's boxes (its start question and its error); the
# language editor (embedded with a translation open, stand-alone with a project); and the editor's
# option grid over a copy task's options, on a light and a dark palette, and its dialogs (language
# selection, variables, size and age editors, About box); and the editor's main window (a new
# script, a script with every task type with its copy task and then its source selected, the Add
# menu and the Run drop-down open, the tooltip of a task whose title holds a long path, the
# question Save asks about a script file another program changed, the Open dialog among long
# names and large sizes, the boxes of the manual and update commands). Builds what it
# needs (without sanitizers, in its own build folder, installing missing packages first)
# and runs it on a virtual X display, with settings of its own, so the user's settings and desktop
# are left alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: tools/screenshots.sh <output folder>}
build=${ZT_SCREENSHOT_BUILD_DIR:-$top/build-screenshots}

"$top/tools/install-deps.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if ! { cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE=OFF \
  -DZT_BUILD_TESTS=OFF "${launcher[@]}" &&
  cmake --build "$build" -j "$jobs" --target zentavo zentavo-gui zentavo-con zt-gui-screenshots \
    zt-launcher-screenshots zt-translex-screenshots zt-grid-screenshots zt-editor-screenshots \
    zt-editor-window-screenshots; } \
    >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
status=0
for scale in 1 2; do
  for tool in zt-gui-screenshots zt-launcher-screenshots zt-translex-screenshots \
    zt-grid-screenshots zt-editor-screenshots zt-editor-window-screenshots; do
    home="$work/home-$scale-$tool"
    mkdir -p "$home/.config" "$home/.cache" "$home/runtime" "$home/tmp"
    chmod 700 "$home/runtime"
    cp "$top/examples/quick-start.zent" "$home/quick-start.zent"
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
      XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
      ZENTAVO_USER_REGISTRY="$home/user.db" ZENTAVO_MACHINE_REGISTRY="$home/machine.db" \
      ZENTAVO_POWER_COMMAND=/bin/true DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
      QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
      xvfb-run -a -s "-screen 0 2560x1600x24" \
      "$build/bin/$tool" "$out/$((scale * 100))" "$home/quick-start.zent" || status=$?
  done
done
exit "$status"
