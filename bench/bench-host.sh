#!/usr/bin/env bash
# Round trips through the test host (the page's road to the data, without the
# window), each printed beside the same statement run by the sqlite3
# command-line tool on the same file in the same run:
#  - one command-row INSERT (a create_task with two subtasks), median and 95th
#    percentile over 2,000 calls;
#  - the board's two loading SELECTs over 2,000 tasks with 8,000 subtasks.
# Prints figures; never fails on a time. --quick runs a tenth of the work.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
build_dir=${NORVEL_BUILD_DIR:-$here/build}
host=${NORVEL_TEST_HOST:-$build_dir/src/main/norvel-test-host}
if [ ! -x "$host" ]; then
  echo "bench-host: $host is missing; build with scripts/build.sh first" >&2
  exit 1
fi
exec node "$here/bench/host-roundtrip.mjs" "$host" "$@"
