#!/usr/bin/env bash
# The board in the real window with a large notes.db (2,000 tasks with 8,000
# subtasks, all on today's list, the heaviest first drawing): the time from
# the page's start to the board drawn, and the time of one drag-reorder from
# the release of the pointer until its writes are done and the board is drawn
# again. Each is printed beside the same measurement on an empty or small
# board in the same run. Aims: under 500 ms and under 50 ms.
#
#   bench/bench-board.sh [--quick] [--runs N]
#
# --quick measures a tenth of the data once, to prove the script still works.
# Needs a build with tests on (the program's automation switch) and prints
# figures only: it never fails on a time.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
export NORVEL_PROGRAM=${NORVEL_PROGRAM:-${NORVEL_BUILD_DIR:-$root/build}/src/main/norvel}
if [ ! -x "$NORVEL_PROGRAM" ]; then
  echo "No program at $NORVEL_PROGRAM: build first (scripts/build.sh)." >&2
  exit 1
fi
if [ ! -d "$root/tests/e2e/node_modules" ]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
fi

if [ -z "${NORVEL_BENCH_INSIDE:-}" ]; then
  export NORVEL_BENCH_INSIDE=1
  exec dbus-run-session -- "$0" "$@"
fi

source "$root/tests/e2e/lib/session.sh"
session_begin
start_display "$session/xvfb.log"
start_window_manager "$session/openbox.log"

# The launcher's driver logs go to the session folder, not the test artefacts.
export NORVEL_E2E_ARTIFACTS="$session"
node "$here/board.mjs" "$@"
