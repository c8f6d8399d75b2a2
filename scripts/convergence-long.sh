#!/usr/bin/env bash
# The long convergence run: random two-device scenarios against the test
# server until 10,000 operations, then 200 crash trials of the test host, and
# the figures (operations, conflicts, faults injected, kills, convergence
# rounds, failures). Each failure is printed with its seed and step.
#   scripts/convergence-long.sh [--operations N] [--crash-trials N] [--steps N] [--seed S] [--no-edits-during-runs]
# Edits made during a run, between its push and its pull, are on by default.
# One failed scenario again, from the seed and flags its failure names:
#   scripts/convergence-long.sh --seed S --mode overlap|disjoint [--legacy] [--no-dedup] [--edits-during-runs] [--takes-back] [--steps N]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
build_dir=${NORVEL_BUILD_DIR:-$here/build}
host=${NORVEL_TEST_HOST:-$build_dir/src/main/norvel-test-host}
if [ ! -x "$host" ]; then
  echo "convergence-long: $host is missing; build with scripts/build.sh -DNORVEL_BUILD_TESTS=ON first" >&2
  exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The harness is the page's TypeScript: bundle it for node first.
"$here/web/node_modules/.bin/esbuild" "$here/web/src/test/convergence/long.ts" --bundle --platform=node --format=esm \
  --log-level=warning --outfile="$out/long.mjs"
NORVEL_TEST_HOST=$host NORVEL_TEST_SERVER_MODULE=$here/tests/server/server.mjs TZ=UTC node "$out/long.mjs" "$@"
