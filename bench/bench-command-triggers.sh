#!/usr/bin/env bash
# Cost of the command triggers against plain inserts. Accepts --quick.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${NORVEL_BUILD_DIR:-$here/build}
program="$build_dir/bench/bench_command_triggers"
if [ ! -x "$program" ]; then
  echo "build first: $program is missing" >&2
  exit 1
fi
exec "$program" "$@"
