#!/usr/bin/env bash
# The mutation check of the convergence harness: each fault of
# web/src/test/convergence/mutants.ts is put into a scratch copy of the page's
# sources (never the working tree) and the harness runs against it; prints
# the table of fault, CI random scenarios and crash trials (step or trial of
# the failure) and long run. Fails when a fault not marked equivalent passes
# the CI scenarios and crash trials.
#   scripts/convergence-mutants.sh [--quick|--check] [--only NAME]... [--jobs N] [--long-operations N] [--seed S]
# --quick runs the CI column only; --check (run by scripts/test.sh) only
# checks that every fault still applies to the sources and builds.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
build_dir=${NORVEL_BUILD_DIR:-$here/build}
host=${NORVEL_TEST_HOST:-$build_dir/src/main/norvel-test-host}
if [ ! -x "$host" ]; then
  echo "convergence-mutants: $host is missing; build with scripts/build.sh -DNORVEL_BUILD_TESTS=ON first" >&2
  exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$here/web/node_modules/.bin/esbuild" "$here/web/src/test/convergence/mutants.ts" --bundle --platform=node --format=esm \
  --log-level=warning --outfile="$out/mutants.mjs"
NORVEL_TEST_HOST=$host NORVEL_TEST_SERVER_MODULE=$here/tests/server/server.mjs TZ=UTC \
  node "$out/mutants.mjs" --web "$here/web" "$@"
