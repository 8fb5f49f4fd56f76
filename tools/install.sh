#!/usr/bin/env bash
# Builds every program in Release (in its own build folder, installing missing packages first),
# installs them to a prefix and registers the script file type for the user who runs it.
#   tools/install.sh [PREFIX]      default: ~/.local for a user, /usr/local for root
# The programs go to PREFIX/bin, their data to PREFIX/share/zentavo, the service module to
# PREFIX/lib/zentavo. Then "zentavo /FILEASSO" writes the MIME type of .zent files and the desktop
# entries that run and edit them: below $XDG_DATA_HOME (~/.local/share) for a user, below
# /usr/local/share for all users as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZT_INSTALL_BUILD_DIR:-$top/build-release}
default_prefix=$HOME/.local
[ "$(id -u)" -eq 0 ] && default_prefix=/usr/local
prefix=${1:-$default_prefix}
case "$prefix" in
/*) ;;
*) prefix=$(pwd)/$prefix ;;
esac

"$top/tools/install-deps.sh"

jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_SANITIZE=OFF \
  -DZT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" "${launcher[@]}" >/dev/null
echo "Building the programs in $build (the first build takes several minutes)"
cmake --build "$build" -j "$jobs" --target zentavo zentavo-gui zentavo-con zentavo-editor \
  zentavo-systemd
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "Installed zentavo, zentavo-gui, zentavo-con and zentavo-editor in $prefix/bin"

if ! "$prefix/bin/zentavo" /FILEASSO; then
  echo "The programs are installed, but .zent files could not be registered (see above)." >&2
  exit 3
fi
echo "Registered .zent files: opening one runs the script; the editor is offered to open it with."
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "Add $prefix/bin to PATH to start the programs by name." ;;
esac
