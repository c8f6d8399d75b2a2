#!/usr/bin/env bash
# Start-up of the real program under Xvfb beside a bare web-view program
# (bench_bare_webview: one window, one web view, one tiny page from a custom
# scheme, shown when its script runs), in turns, each run with a fresh home:
# the timeline from exec to the window shown, and the summed proportional
# memory (PSS) of each program and its WebKit processes 3 s after it was
# shown, with the ratios of the two. Aims: shown at most 1.2× and PSS at
# most 1.15× the bare program's. The stages between exec and shown come from
# the program's start-up marks, which test builds have (and builds made with
# -DNORVEL_STARTUP_MARKS=ON); without them only exec -> shown and the memory
# are measured. Other programs' WebKit processes share library pages and
# lower the memory figures, so measure on a quiet machine; the script says
# when it saw any.
#
#   bench/bench-startup.sh [--quick] [--runs N] [--all-marks]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
build=${NORVEL_BUILD_DIR:-$root/build}
export NORVEL_PROGRAM=${NORVEL_PROGRAM:-$build/src/main/norvel}
export NORVEL_BARE_PROGRAM=${NORVEL_BARE_PROGRAM:-$build/bench/bench_bare_webview}
export NORVEL_MAP_WATCH=${NORVEL_MAP_WATCH:-$build/bench/bench_map_watch}
for program in "$NORVEL_PROGRAM" "$NORVEL_BARE_PROGRAM" "$NORVEL_MAP_WATCH"; do
  if [ ! -x "$program" ]; then
    echo "No program at $program: build first (scripts/build.sh)." >&2
    exit 1
  fi
done

if [ -z "${NORVEL_BENCH_INSIDE:-}" ]; then
  export NORVEL_BENCH_INSIDE=1
  exec dbus-run-session -- "$0" "$@"
fi

source "$root/tests/e2e/lib/session.sh"
session_begin
start_display "$session/xvfb.log"

node "$here/startup.mjs" "$@"
