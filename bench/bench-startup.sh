#!/usr/bin/env bash
# Start-up of the real program under Xvfb: the median time from exec to the
# window "main" being shown, and the summed proportional memory (PSS) of the
# program and its web processes once it has started, over several runs with
# a fresh home each, also per process (the program, WebKit's network and web
# processes). Aims: under 1 s and under 300 MB. Other programs' WebKit
# processes share library pages and lower the figure, so measure on a quiet
# machine; the script says when it saw any.
#
#   bench/bench-startup.sh [--quick] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
export NORVEL_PROGRAM=${NORVEL_PROGRAM:-${NORVEL_BUILD_DIR:-$root/build}/src/main/norvel}
if [ ! -x "$NORVEL_PROGRAM" ]; then
  echo "No program at $NORVEL_PROGRAM: build first (scripts/build.sh)." >&2
  exit 1
fi

if [ -z "${NORVEL_BENCH_INSIDE:-}" ]; then
  export NORVEL_BENCH_INSIDE=1
  exec dbus-run-session -- "$0" "$@"
fi

session=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT
exec 3> "$session/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset > "$session/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$session/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$session/display")"
unset WAYLAND_DISPLAY XAUTHORITY

node "$here/startup.mjs" "$@"
