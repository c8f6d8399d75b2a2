#!/usr/bin/env bash
# Installs what is missing, builds Norvel without the tests and starts it.
# It builds in a folder of its own (build-run/, or $NORVEL_RUN_BUILD_DIR):
# the tests' build in build/ talks plain http to a loopback test server,
# which a build without the tests refuses.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export NORVEL_BUILD_DIR=${NORVEL_RUN_BUILD_DIR:-$here/build-run}

"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DNORVEL_BUILD_TESTS=OFF
program="$NORVEL_BUILD_DIR/src/main/norvel"
if [ ! -x "$program" ]; then
  echo "The windowed program is not part of this build yet; everything that exists was built." >&2
  exit 0
fi
exec "$program" "$@"
