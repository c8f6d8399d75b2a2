#!/usr/bin/env bash
# Installs what is missing, then configures and builds the native side (and,
# through CMake, the front end it embeds) into build/. Extra arguments go to
# the CMake configure step. CMAKE_BUILD_PARALLEL_LEVEL limits the build's
# jobs (default: one per processor).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh"
build_dir=${NORVEL_BUILD_DIR:-$here/build}

"$here/scripts/install-deps.sh"
norvel_use_node
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S "$here" -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir"
