#!/usr/bin/env bash
# Installs what is missing, builds Norvel and starts it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DNORVEL_BUILD_TESTS=OFF
program="$here/build/src/main/norvel"
if [ ! -x "$program" ]; then
  echo "The windowed program is not part of this build yet; everything that exists was built." >&2
  exit 0
fi
exec "$program" "$@"
