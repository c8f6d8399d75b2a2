#!/bin/sh
# Checks that an installer package holds a release build, as publish.sh
# requires: its header names no test build, and its program carries none of
# the test builds' switches (the WebDriver switch "--automation", the
# NORVEL_TEST_* variables that choose the update feed, key and running
# version, the end-to-end fixture pages).
#   check-release.sh PACKAGE
set -eu
package=$1

fail() { printf 'check-release: %s\n' "$*" >&2; exit 1; }

[ -f "$package" ] || fail "no package at $package"
header=$(sed -n '1,/^__NORVEL_PAYLOAD_BELOW__$/p' "$package")
printf '%s\n' "$header" | grep -qx "build_kind='release'" ||
  fail "$package is not a release build; build one without the tests (see README, Publishing an update)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload_line=$(printf '%s\n' "$header" | wc -l)
tail -n +"$((payload_line + 1))" "$package" | (cd "$work" && tar -xzf - ./bin/norvel) ||
  fail "$package is damaged"
found=$(strings -a "$work/bin/norvel" | grep -E -o -e '--automation|NORVEL_TEST_[A-Z_]*|/e2e/[^ ]*' |
  sort -u | tr '\n' ' ')
[ -z "$found" ] || fail "the program in $package carries test switches: $found"
echo "check-release: $package is a release build"
