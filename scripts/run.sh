#!/usr/bin/env bash
# Installs what is missing, builds Norvel without the tests and starts it.
# It builds in a folder of its own (build-run/, or $NORVEL_RUN_BUILD_DIR):
# the tests' build in build/ talks plain http to a loopback test server,
# which a build without the tests refuses. Only the program and what it
# needs are built, and a folder already configured this way is not
# configured again (the build itself notices changed CMake files).
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs (default: one per
# processor).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh"
build_dir=${NORVEL_RUN_BUILD_DIR:-$here/build-run}

"$here/scripts/install-deps.sh" --run
norvel_use_node

configure=(-G Ninja -DNORVEL_BUILD_TESTS=OFF)
stamp=$build_dir/run-configure.txt
if [ ! -f "$build_dir/CMakeCache.txt" ] || [ ! -f "$build_dir/build.ninja" ] ||
  [ "$(cat "$stamp" 2> /dev/null)" != "${configure[*]}" ]; then
  rm -f "$stamp"
  cmake -S "$here" -B "$build_dir" "${configure[@]}"
  printf '%s\n' "${configure[*]}" > "$stamp"
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --build "$build_dir" --target norvel
exec "$build_dir/src/main/norvel" "$@"
