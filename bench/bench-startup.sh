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

source "$root/tests/e2e/lib/session.sh"
session_begin
start_display "$session/xvfb.log"

node "$here/startup.mjs" "$@"
