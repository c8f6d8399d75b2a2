#!/usr/bin/env bash
# Installs the Debian and npm packages that building and testing Norvel need,
# skipping whatever is already present, and brings the pinned Node.js that
# every script and the build run into the project's tools folder (see
# node-tools.sh). Runs as root or through sudo.
#
#   scripts/install-deps.sh          everything the build and the tests need
#   scripts/install-deps.sh --run    only what building and running the program need
set -euo pipefail
trap 'echo "install-deps: failed (exit $?): $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh"

for_tests=1
case "${1:-}" in
  --run) for_tests=0 ;;
  '') ;;
  *) echo "usage: scripts/install-deps.sh [--run]" >&2; exit 2 ;;
esac

debian_packages=(
  # build
  build-essential cmake pkg-config ninja-build git
  libsqlite3-dev nlohmann-json3-dev libssl-dev libsodium-dev libbrotli-dev
  libcurl4-openssl-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  libsecret-1-dev
  # running
  dbus gnome-keyring fonts-noto-cjk ca-certificates
)
if [ "$for_tests" -eq 1 ]; then
  debian_packages+=(
    libgtest-dev libgmock-dev googletest clang-format brotli
    sqlite3 xvfb xauth webkit2gtk-driver dbus-x11
    openbox xdotool wmctrl x11-utils x11-xserver-utils xcompmgr imagemagick libglib2.0-bin
    curl procps minisign desktop-file-utils
  )
fi

missing=()
# One query for all of them: each one is slow on a busy machine. dpkg-query
# fails for a package it has never heard of, as every package is on a fresh
# machine; what it printed of the others still counts.
installed=" $({ dpkg-query -W -f='${db:Status-Abbrev}|${Package}\n' "${debian_packages[@]}" 2> /dev/null || true; } |
  awk -F '|' '$1 ~ /^ii/ { printf "%s ", $2 }') "
for p in "${debian_packages[@]}"; do
  case "$installed" in *" $p "*) ;; *) missing+=("$p") ;; esac
done
# The pinned Node.js is fetched with npm pack: Debian's npm where the
# machine has none.
norvel_use_node
if ! norvel_node_pinned && ! command -v npm > /dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null 2>&1; then
      trap - ERR
      echo "install-deps: installing ${missing[*]} needs root, and there is no sudo: run su -c '$here/scripts/install-deps.sh' first, or install sudo" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! norvel_node_pinned; then
  if [ -e "$norvel_node_dir" ]; then
    echo "Replacing the Node.js in $norvel_node_dir with the pinned $norvel_node_version"
  else
    echo "Bringing Node.js $norvel_node_version, which the build and the tests run, into $norvel_node_dir"
  fi
  norvel_fetch_node || exit 1
  norvel_use_node
fi

# Front-end and end-to-end test packages, pinned by their lock files.
npm_dirs=(web)
[ "$for_tests" -eq 0 ] || npm_dirs+=(tests/e2e)
for dir in "${npm_dirs[@]}"; do
  if [ ! -d "$here/$dir/node_modules" ] || [ "$here/$dir/package-lock.json" -nt "$here/$dir/node_modules/.package-lock.json" ]; then
    (cd "$here/$dir" && npm ci --no-audit --no-fund)
  fi
done
