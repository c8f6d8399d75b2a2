#!/usr/bin/env bash
# Builds the release configuration (no tests, no test switches, https only)
# into build-release/ and checks the package it makes: check-release.sh
# finds no test switch in its program, and refuses the same build made with
# the placeholder server or without an update key; publish.sh refuses the
# test build's package and a version that is not the package's own, and
# signs this one; the program installed from it refuses to be driven by
# WebDriver and ignores the test builds' update variables.
#
#   scripts/release-check.sh
#
# NORVEL_BUILD_DIR          the test build, whose package publish.sh must refuse (default: build/)
# NORVEL_RELEASE_BUILD_DIR  where the release is built (default: build-release/)
# NORVEL_RELEASE_ORIGIN     the release's server origin (default: https on the test build's loopback port)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/node-tools.sh" && norvel_use_node && norvel_require_node
test_build=${NORVEL_BUILD_DIR:-$here/build}
release=${NORVEL_RELEASE_BUILD_DIR:-$here/build-release}
# The test build's package is what publish.sh must refuse, and its server the
# release's default origin: without it the check cannot start.
ls "$test_build"/installer/norvel-*-linux-x86_64.run > /dev/null 2>&1 || {
  echo "release-check: no test build in $test_build (no installer package there): run \
scripts/build.sh -DNORVEL_BUILD_TESTS=ON, or name yours with NORVEL_BUILD_DIR" >&2
  exit 1
}
if [ -z "${NORVEL_RELEASE_ORIGIN:-}" ]; then
  # A loopback origin lets the check see where the program's update check goes.
  NORVEL_RELEASE_ORIGIN=$(sed 's|^http://|https://|' "$test_build/server-base-url.txt")
fi
export NORVEL_RELEASE_ORIGIN
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

fail() { echo "release-check: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The release's update key, kept with the build so that the next run does not
# rebuild for a new one.
key=$release/update-key
if [ ! -f "$key/key.pub" ] || [ ! -f "$key/key.sec" ]; then
  mkdir -p "$key"
  minisign -G -f -W -p "$key/key.pub" -s "$key/key.sec" > /dev/null
fi

# release_package SERVER KEY OUT: builds the release configured with the
# server and the update key (base64, or empty) and copies its package to OUT.
# Only what the package needs: the program and the page it embeds.
release_package() {
  cmake -S "$here" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVEL_BUILD_TESTS=OFF \
    -DNORVEL_SERVER_BASE_URL="$1" -DNORVEL_UPDATE_PUBKEY="$2" > /dev/null
  cmake --build "$release" --target installer
  cp "$(ls "$release"/installer/norvel-*-linux-x86_64.run)" "$3"
}

# A package nobody could update, or sign in with, is no release: check-release.sh
# refuses the placeholder server and a program without an update key.
release_package https://norvel.invalid "$(base64 -w0 "$key/key.pub")" "$work/placeholder.run"
release_package "$NORVEL_RELEASE_ORIGIN" "" "$work/keyless.run"
while IFS='|' read -r case_package expected; do
  if sh "$here/installer/check-release.sh" "$work/$case_package" 2> "$work/refusal"; then
    fail "check-release.sh passed $case_package"
  fi
  grep -qF "$expected" "$work/refusal" || fail "check-release.sh failed otherwise: $(cat "$work/refusal")"
done << CASES
placeholder.run|talks to the placeholder server https://norvel.invalid
keyless.run|holds no update key
CASES
echo "release-check: check-release.sh refuses the placeholder server and a program without an update key"

release_package "$NORVEL_RELEASE_ORIGIN" "$(base64 -w0 "$key/key.pub")" "$work/release.run"
package=$(ls "$release"/installer/norvel-*-linux-x86_64.run)
test_package=$(ls "$test_build"/installer/norvel-*-linux-x86_64.run)
version=$(basename "$package" | sed 's/^norvel-\(.*\)-linux-x86_64\.run$/\1/')

sh "$here/installer/check-release.sh" "$package"
! grep -rqF http://localhost "$release/web-dist" || fail "the release's page holds a development address"

# publish.sh refuses the test build's package and a version that is not the
# package's own, and signs the release.
while IFS='|' read -r case_package case_version expected; do
  if sh "$here/installer/publish.sh" "$case_package" "$case_version" "$key/key.sec" https://updates.invalid \
    "$work/refused-feed" 2> "$work/refusal"; then
    fail "publish.sh published $case_package as $case_version"
  fi
  grep -qF "$expected" "$work/refusal" || fail "publish.sh failed otherwise: $(cat "$work/refusal")"
  [ ! -e "$work/refused-feed" ] || fail "publish.sh wrote a feed for $case_package as $case_version"
done << CASES
$test_package|$version|is not a release build
$package|9.9.9|holds version $version, not 9.9.9
CASES
sh "$here/installer/publish.sh" "$package" "$version" "$key/key.sec" https://updates.invalid "$work/feed"
minisign -V -q -p "$key/key.pub" -m "$work/feed/$(basename "$package")" ||
  fail "the published package does not verify"
grep -q "\"version\": \"$version\"" "$work/feed/updates/linux-x86_64/latest.json" ||
  fail "the feed names another version"
echo "release-check: publish.sh refuses the test build and another version, and signs the release"

# The packed program, installed from the package as a user would.
HOME="$work/home" XDG_DATA_HOME="$work/home/data" sh "$package" --passive > /dev/null
NORVEL_PROGRAM="$work/home/.local/opt/norvel/bin/norvel" \
  NORVEL_E2E_ARTIFACTS="$release/release-artifacts" \
  "$here/tests/e2e/run.sh" "$here/tests/e2e/release/package.test.mjs"
