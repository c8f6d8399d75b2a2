#!/usr/bin/env bash
# Runs the end-to-end tests of the real program: a private X server (Xvfb)
# with the openbox window manager, a private session bus, and every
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
session=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT

# A display of our own, numbered by the server itself.
exec 3> "$session/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
  > "$NORVEL_E2E_ARTIFACTS/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$session/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$session/display")"
unset WAYLAND_DISPLAY XAUTHORITY

# Window behaviour (minimise, keep above, close requests, work areas) needs
# a window manager.
HOME="$session" openbox --sm-disable > "$NORVEL_E2E_ARTIFACTS/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

files=()
for f in "$@"; do files+=("$(realpath "$f")"); done
[ "${#files[@]}" -gt 0 ] || files=("$here"/*.test.mjs)
cd "$here"
node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
