#!/usr/bin/env bash
# Builds every program in Release (in its own build folder, installing missing build packages
# first), installs them to a prefix and registers the script file type.
#   tools/install.sh [PREFIX]      default: ~/.local for a user, /usr/local for root
# The programs go to PREFIX/bin, their data to PREFIX/share/zentavo, the service module to
# PREFIX/lib/zentavo. Then "zentavo /FILEASSO" writes the MIME type of .zent files and the desktop
# entries that run and edit them: for a user below $XDG_DATA_HOME (~/.local/share); for root below
# the system data folder it uses (/usr/local/share, /usr/share for programs in /usr/bin) when that
# is PREFIX/share, and otherwise not at all: an install into a prefix such as /opt/zentavo writes
# nothing outside it, and says how to register for all users.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZT_INSTALL_BUILD_DIR:-$top/build-release}
root=false
[ "$(id -u)" -eq 0 ] && root=true
default_prefix=$HOME/.local
$root && default_prefix=/usr/local
prefix=${1:-$default_prefix}
case "$prefix" in
/*) ;;
*) prefix=$(pwd)/$prefix ;;
esac
while [ "$prefix" != / ] && [ "${prefix%/}" != "$prefix" ]; do prefix=${prefix%/}; done

"$top/tools/install-deps.sh" programs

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

# Where the launcher registers as root (launcher/FileAssociation.cpp): the system data folder
# of its own /usr, else the local one.
system_data=/usr/local/share
[ "$prefix" = /usr ] && system_data=/usr/share
if $root && [ "$prefix/share" != "$system_data" ]; then
  echo "Did not register .zent files: for all users that writes below $system_data, outside $prefix."
  echo "To register them (opening one runs the script; the editor is offered to open it), run:"
  echo "  $prefix/bin/zentavo /FILEASSO"
elif ! "$prefix/bin/zentavo" /FILEASSO; then
  echo "The programs are installed, but .zent files could not be registered (see above)." >&2
  exit 3
else
  echo "Registered .zent files: opening one runs the script; the editor is offered to open it with."
fi
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "Add $prefix/bin to PATH to start the programs by name." ;;
esac
