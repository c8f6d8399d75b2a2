#!/usr/bin/env bash
# Builds the release configuration (no tests, no test switches, https only)
# into build-release/ and checks the package it makes: check-release.sh
# finds no test switch in its program; publish.sh refuses the test build's
# package and signs this one; the program installed from it refuses to be
# driven by WebDriver and ignores the test builds' update variables.
#
#   scripts/release-check.sh
#
# NORVEL_BUILD_DIR          the test build, whose package publish.sh must refuse (default: build/)
# NORVEL_RELEASE_BUILD_DIR  where the release is built (default: build-release/)
# NORVEL_RELEASE_ORIGIN     the release's server origin (default: https on the test build's loopback port)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh" && norvel_use_node
test_build=${NORVEL_BUILD_DIR:-$here/build}
release=${NORVEL_RELEASE_BUILD_DIR:-$here/build-release}
if [ -z "${NORVEL_RELEASE_ORIGIN:-}" ]; then
  # A loopback origin lets the check see where the program's update check goes.
  NORVEL_RELEASE_ORIGIN=$(sed 's|^http://|https://|' "$test_build/server-base-url.txt")
fi
export NORVEL_RELEASE_ORIGIN

fail() { echo "release-check: $*" >&2; exit 1; }

# Only what the package needs: the program and the page it embeds.
cmake -S "$here" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVEL_BUILD_TESTS=OFF \
  -DNORVEL_SERVER_BASE_URL="$NORVEL_RELEASE_ORIGIN" > /dev/null
cmake --build "$release" --target installer -j "$(nproc)"
package=$(ls "$release"/installer/norvel-*-linux-x86_64.run)
test_package=$(ls "$test_build"/installer/norvel-*-linux-x86_64.run)
version=$(basename "$package" | sed 's/^norvel-\(.*\)-linux-x86_64\.run$/\1/')

sh "$here/installer/check-release.sh" "$package"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" > /dev/null
if sh "$here/installer/publish.sh" "$test_package" "$version" "$work/key.sec" https://updates.invalid \
  "$work/test-feed" 2> "$work/refusal"; then
  fail "publish.sh published the test build's package"
fi
grep -q "is not a release build" "$work/refusal" || fail "publish.sh failed otherwise: $(cat "$work/refusal")"
sh "$here/installer/publish.sh" "$package" "$version" "$work/key.sec" https://updates.invalid "$work/feed"
minisign -V -q -p "$work/key.pub" -m "$work/feed/$(basename "$package")" ||
  fail "the published package does not verify"
echo "release-check: publish.sh refuses the test build and signs the release"

# The packed program, installed from the package as a user would.
HOME="$work/home" XDG_DATA_HOME="$work/home/data" sh "$package" --passive > /dev/null
NORVEL_PROGRAM="$work/home/.local/opt/norvel/bin/norvel" \
  NORVEL_E2E_ARTIFACTS="$release/release-artifacts" \
  "$here/tests/e2e/run.sh" "$here/tests/e2e/release/package.test.mjs"
