#!/usr/bin/env bash
# Installs the Debian packages that are missing, when we may (as root, or through sudo without a
# password).
#   tools/install-deps.sh            what building the programs and running the tests needs
#   tools/install-deps.sh programs   what building the programs needs (tools/install.sh,
#                                    tools/run-example.sh); the packages with which the installed
#                                    programs show windows, register their file type and open the
#                                    log file and the help pages are installed too when we may,
#                                    and only named when we may not
#   tools/install-deps.sh fuzz       the first set and clang with its libFuzzer run-time
# A missing package that is needed and cannot be installed ends it with 1, naming the packages.
set -euo pipefail
# What the programs' build needs.
build=(build-essential cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev libicu-dev
  libzip-dev libssl-dev libcurl4-openssl-dev)
# What the installed programs use: the X platform of the window toolkit, the tools with which
# the launcher's /FILEASSO updates the MIME and desktop caches, and xdg-open, with which the GUI
# runner opens the log file and the programs open the help pages.
run=(qt6-qpa-plugins desktop-file-utils shared-mime-info xdg-utils)
# What the tests and the checks need. clang-tidy: the static checks; openssl: the certificate of
# the STARTTLS mail test; dbus-daemon: the private bus of the service tests; xvfb, openbox and
# xdotool: the desktop on which tests answer the programs' windows; p7zip-full: the extractor that
# opens the AES archives (unzip and Python's zipfile read none).
tests=(libgtest-dev libgmock-dev python3 python3-aiosmtpd xvfb xauth openbox xdotool clang-tidy
  openssl dbus-daemon libglib2.0-bin zip unzip lld btrfs-progs p7zip-full)

case "${1:-}" in
programs)
  needed=("${build[@]}")
  wanted=("${run[@]}")
  ;;
fuzz)
  needed=("${build[@]}" "${run[@]}" "${tests[@]}" clang libclang-rt-dev)
  wanted=()
  ;;
*)
  needed=("${build[@]}" "${run[@]}" "${tests[@]}")
  wanted=()
  ;;
esac

missing_of() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing_needed < <(missing_of "${needed[@]}")
mapfile -t missing_wanted < <(missing_of ${wanted[@]+"${wanted[@]}"})
missing=(${missing_needed[@]+"${missing_needed[@]}"} ${missing_wanted[@]+"${missing_wanted[@]}"})
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo)
else
  if [ ${#missing_needed[@]} -gt 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Not installed (the programs build without them): ${missing_wanted[*]}" >&2
  echo "Without them the programs show no windows, cannot register .zent files or cannot open" \
    "the log file and the help pages; install them with: sudo apt-get install" \
    "${missing_wanted[*]}" >&2
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
