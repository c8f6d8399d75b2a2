#!/usr/bin/env bash
# The import of a large local space against a plain copy of its rows. Accepts --quick.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${NORVEL_BUILD_DIR:-$here/build}
program="$build_dir/bench/bench_local_import"
if [ ! -x "$program" ]; then
  echo "build first: $program is missing" >&2
  exit 1
fi
exec "$program" "$@"
