#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing and we may.
# With the argument "fuzz" also clang and its libFuzzer run-time (tools/fuzz.sh only).
set -euo pipefail
# clang-tidy: the static checks; openssl: the certificate of the STARTTLS mail test; dbus-daemon:
# the private bus of the service tests; openbox and xdotool: the desktop on which tests answer the
# programs' windows.
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev libicu-dev
  libzip-dev libssl-dev libcurl4-openssl-dev libgtest-dev libgmock-dev python3 python3-aiosmtpd
  xvfb xauth openbox xdotool qt6-qpa-plugins clang-tidy openssl dbus-daemon
  desktop-file-utils shared-mime-info libglib2.0-bin zip unzip lld btrfs-progs)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo)
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
