#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# tests, the front-end tests (unit and against the real native side) and the
# end-to-end tests in the real window under Xvfb; then it builds the release
# configuration and checks its package. Every step runs the pinned Node.js
# that install-deps.sh brings, whatever node the machine has. Benchmarks run
# in their quick mode so that they keep working; they never fail on a time.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh"
export NORVEL_BUILD_DIR=${NORVEL_BUILD_DIR:-$here/build}
export TZ=${TZ:-Asia/Shanghai}

step() { printf '\n=== %s\n' "$*"; }

step "Installing missing packages"
"$here/scripts/install-deps.sh"
norvel_use_node && norvel_require_node

step "install-deps.sh where dpkg has never heard of some of its packages"
"$here/scripts/tests/install-deps_test.sh"

step "Building"
"$here/scripts/build.sh" -DNORVEL_BUILD_TESTS=ON

step "Native tests"
ctest --test-dir "$NORVEL_BUILD_DIR" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"

step "Test server self-tests"
node --test "$here"/tests/server/*.test.mjs

step "Front-end lint and format"
(cd "$here/web" && npx eslint . && npx prettier --check .)

step "The pinned Node.js (install-deps.sh's step, with fake nodes and npms)"
"$here/scripts/tests/node-tools_test.sh"

export NORVEL_TEST_HOST="$NORVEL_BUILD_DIR/src/main/norvel-test-host"
step "Front-end tests"
(cd "$here/web" && npx vue-tsc --noEmit && npx vitest run)

step "Convergence mutation list"
"$here/scripts/convergence-mutants.sh" --check

if [ -x "$here/tests/e2e/run.sh" ]; then
  step "End-to-end tests"
  "$here/tests/e2e/run.sh"
fi

step "Release package"
"$here/scripts/release-check.sh"

if [ -x "$here/bench/run.sh" ]; then
  step "Benchmarks (quick mode)"
  "$here/bench/run.sh" --quick
fi

step "All tests passed"
