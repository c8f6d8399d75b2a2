#!/usr/bin/env bash
# Runs every benchmark script of this folder, passing on its arguments
# (--quick for the short runs CI makes). Benchmarks print figures; they never
# fail on a time.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
shopt -s nullglob
for script in "$here"/bench-*.sh; do
  echo "== $(basename "$script")"
  "$script" "$@"
done
