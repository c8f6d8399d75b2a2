#!/usr/bin/env bash
# Runs the end-to-end tests of the real program: a private X server (Xvfb)
# with the openbox window manager, a private session bus with gnome-keyring's
# Secret Service unlocked on it, and every
# *.test.mjs file here under node's test runner, one file after the other.
# Each test launches the program through the shared launcher in
# lib/harness.mjs, with a temporary home and WebKitWebDriver.
#
#   tests/e2e/run.sh [test files...]
#
# NORVEL_BUILD_DIR    build folder holding src/main/norvel (default: build/)
# NORVEL_E2E_ARTIFACTS where screenshots and logs go (default: $NORVEL_BUILD_DIR/e2e-artifacts)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
export NORVEL_BUILD_DIR=${NORVEL_BUILD_DIR:-$root/build}
export NORVEL_E2E_ARTIFACTS=${NORVEL_E2E_ARTIFACTS:-$NORVEL_BUILD_DIR/e2e-artifacts}
export NORVEL_PROGRAM=${NORVEL_PROGRAM:-$NORVEL_BUILD_DIR/src/main/norvel}
export TZ=${TZ:-Asia/Shanghai}

if [ ! -x "$NORVEL_PROGRAM" ]; then
  echo "No program at $NORVEL_PROGRAM: build first (scripts/build.sh)." >&2
  exit 1
fi
if [ ! -d "$here/node_modules" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi

# Inside a private session bus: the program's bus traffic (tray, WebKit)
# stays in this run and everything on it ends with it.
if [ -z "${NORVEL_E2E_INSIDE:-}" ]; then
  export NORVEL_E2E_INSIDE=1
  exec dbus-run-session -- "$0" "$@"
fi

rm -rf "$NORVEL_E2E_ARTIFACTS"
mkdir -p "$NORVEL_E2E_ARTIFACTS"
source "$here/lib/session.sh"
session_begin
start_display "$NORVEL_E2E_ARTIFACTS/xvfb.log"
# Window behaviour (minimise, keep above, close requests, work areas) needs
# a window manager.
start_window_manager "$NORVEL_E2E_ARTIFACTS/openbox.log"
# The account token lives in the Secret Service: gnome-keyring on this bus.
start_keyring "$NORVEL_E2E_ARTIFACTS/keyring.log"

files=()
for f in "$@"; do files+=("$(realpath "$f")"); done
[ "${#files[@]}" -gt 0 ] || files=("$here"/*.test.mjs)
cd "$here"
node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
