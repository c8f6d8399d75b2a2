#!/usr/bin/env bash
# Installs the Debian and npm packages that building and testing Norvel need,
# skipping whatever is already present. Runs as root or through sudo.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debian_packages=(
  # build
  build-essential cmake pkg-config ninja-build git
  libsqlite3-dev nlohmann-json3-dev libssl-dev libsodium-dev libbrotli-dev brotli
  libcurl4-openssl-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  libsecret-1-dev
  libgtest-dev libgmock-dev googletest clang-format
  # runtime and tests
  sqlite3 xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring
  openbox xdotool wmctrl x11-utils x11-xserver-utils xcompmgr imagemagick libglib2.0-bin
  fonts-noto-cjk curl ca-certificates procps minisign
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end and end-to-end test packages, pinned by their lock files.
for dir in web tests/e2e; do
  if [ -f "$here/$dir/package.json" ]; then
    if [ ! -d "$here/$dir/node_modules" ] || [ "$here/$dir/package-lock.json" -nt "$here/$dir/node_modules/.package-lock.json" ]; then
      (cd "$here/$dir" && npm ci --no-audit --no-fund)
    fi
  fi
done
