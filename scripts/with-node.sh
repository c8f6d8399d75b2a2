#!/usr/bin/env bash
# Runs a command with the project's pinned Node.js first on PATH, which
# install-deps.sh brings into the tools folder; without it, or in a package
# folder whose packages are not installed, it stops with one line naming
# install-deps.sh. The build runs the front end's build through it, so that
# `cmake --build` alone runs the same node.
#   scripts/with-node.sh COMMAND [ARGUMENTS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/node-tools.sh"
norvel_use_node
norvel_require_node
if [ -f package.json ] && [ ! -d node_modules ]; then
  echo "The packages of $PWD are not installed. Run scripts/install-deps.sh, which installs them." >&2
  exit 1
fi
exec "$@"
