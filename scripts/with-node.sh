#!/usr/bin/env bash
# Runs a command with the Node.js the front end's tools need first on PATH:
# the tools folder's when install-deps.sh brought one there, else the
# system's, which must be new enough. The build runs the front end's build
# through it, so that `cmake --build` alone finds the same node.
#   scripts/with-node.sh COMMAND [ARGUMENTS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/node-tools.sh"
norvel_use_node
norvel_require_node
exec "$@"
