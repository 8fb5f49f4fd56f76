#!/usr/bin/env bash
# Checks that tools/install.sh, run as root with a prefix of its own, writes nothing outside the
# prefix but its build folder and the compiler cache: it installs into a new temporary prefix,
# with HOME and the XDG folders in a temporary folder too, then lists the files and folders of the
# machine's file systems changed since it began, outside those places, that the install could have
# written: those whose path names the program ("zentavo", any letter case) and those of the
# places where file types, menus and icons are registered (share/mime, share/applications,
# share/icons, the mimeapps.list files), outside temporary and build folders. So other work on
# the machine at the same time (builds, tests, logs) is not listed. Ends with 1 when it found
# any, 2 when it cannot check (not root, the install failed).
#   tools/check-install.sh [--all] [FOLDER...]
# --all lists every change instead, for an idle machine. The FOLDERs are not looked in. Missing
# Debian packages are installed before the check begins (tools/install-deps.sh programs): those
# are the package manager's writes. The first run builds the programs in Release (several
# minutes; ZT_INSTALL_BUILD_DIR and ZT_JOBS as for install.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "Run it as root: it checks root's install into a prefix." >&2
  exit 2
fi
all=false
if [ "${1:-}" = --all ]; then
  all=true
  shift
fi
build=${ZT_INSTALL_BUILD_DIR:-$top/build-release}
"$top/tools/install-deps.sh" programs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/opt/zentavo
home=$work/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/.local/state" "$work/tmp"
# The compiler cache stays where it is (a new one would build everything from scratch).
cache=
if command -v ccache >/dev/null; then
  cache=$(ccache -k cache_dir 2>/dev/null || true)
fi

mkdir -p "$build" # made before the mark: its own entry is no write outside it
touch "$work/stamp"
if ! env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" TMPDIR="$work/tmp" \
  ${cache:+CCACHE_DIR="$cache"} "$top/tools/install.sh" "$prefix"; then
  echo "check-install: the install failed" >&2
  exit 2
fi
if [ ! -x "$prefix/bin/zentavo" ]; then
  echo "check-install: nothing was installed in $prefix" >&2
  exit 2
fi

skipped=(/proc /sys /dev /run "$work" "$build")
[ -n "$cache" ] && skipped+=("$cache")
skipped+=("$@")
prune=()
for folder in "${skipped[@]}"; do
  prune+=(-path "${folder%/}" -prune -o)
done
changed=()
for mount in $(findmnt -rn -t ext2,ext3,ext4,xfs,btrfs,f2fs,overlay -o TARGET | sort -u); do
  mapfile -t -O "${#changed[@]}" changed < <(find "$mount" -xdev "${prune[@]}" \
    -newer "$work/stamp" -print 2>/dev/null)
done
# What an install could have written: a path that names the program, or a registration place;
# not in a temporary folder (the install's own is below the check's folder) nor in a build folder
# (one with a CMakeCache.txt): there the machine's other work, builds and test runs of the
# programs among it, writes files that name them.
written_by_install() {
  case "${1,,}" in
  /tmp/* | /var/tmp/*) return 1 ;;
  *zentavo* | */share/mime | */share/mime/* | */share/applications | */share/applications/* | \
    */share/icons | */share/icons/* | */mimeapps.list) ;;
  *) return 1 ;;
  esac
  local folder=$1
  while [ "$folder" != / ] && [ -n "$folder" ]; do
    [ -f "$folder/CMakeCache.txt" ] && return 1
    folder=$(dirname "$folder")
  done
  return 0
}
if ! $all; then
  listed=()
  for path in ${changed[@]+"${changed[@]}"}; do
    written_by_install "$path" && listed+=("$path")
  done
  changed=(${listed[@]+"${listed[@]}"})
fi
if [ ${#changed[@]} -gt 0 ]; then
  echo "check-install: changed outside $prefix, its build folder and the compiler cache:"
  printf '  %s\n' "${changed[@]}"
  exit 1
fi
echo "check-install: nothing outside $prefix, its build folder and the compiler cache changed."
