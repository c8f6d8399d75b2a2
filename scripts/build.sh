#!/usr/bin/env bash
# Configures and builds the native side (and, through CMake, the front end
# it embeds) into build/. Extra arguments go to the CMake configure step.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh" && norvel_use_node
build_dir=${NORVEL_BUILD_DIR:-$here/build}

cmake -S "$here" -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" -j "$(nproc)"
