#!/usr/bin/env bash
# Sync on loopback: 1,000 queued edits pushed and acknowledged, and 1,000
# changes pulled and applied, by the page's own sync engine against the test
# host (the real native side) and the test server; each time per operation is
# printed beside one round trip of the server alone, measured in the same run.
# Prints figures; never fails on a time. --quick runs a tenth of the work.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
build_dir=${NORVEL_BUILD_DIR:-$here/build}
host=${NORVEL_TEST_HOST:-$build_dir/src/main/norvel-test-host}
if [ ! -x "$host" ]; then
  echo "bench-sync: $host is missing; build with scripts/build.sh first" >&2
  exit 1
fi
if [ ! -f "$here/tests/server/server.mjs" ]; then
  echo "bench-sync: tests/server/server.mjs is missing; skipped"
  exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The engine is the page's TypeScript: bundle it for node first.
"$here/web/node_modules/.bin/esbuild" "$here/bench/sync.ts" --bundle --platform=node --format=esm \
  --log-level=warning --outfile="$out/sync.mjs"
exec node "$out/sync.mjs" "$host" "$here/tests/server/server.mjs" "$@"
