#!/usr/bin/env bash
# The board in the real window with 200, 2,000 and 20,000 tasks (4 subtasks
# each; 50 for today, 50 for tomorrow, the rest in the pool): the board drawn
# after the start, a drag-reorder in today's list, the quadrants, the pool
# after the click and a drag-reorder there, each with its ratio to the
# 200-task board of the same run. Aims for 2,000 tasks: the pool under 300 ms
# and a drag in it under 50 ms.
#
#   bench/bench-board.sh [--quick] [--runs N]
#
# --quick measures the 200- and 2,000-task boards once, to prove the script
# still works.
# Needs a build with tests on (the program's automation switch) and prints
# figures only: it never fails on a time.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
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
