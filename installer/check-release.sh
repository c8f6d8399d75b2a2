#!/bin/sh
# Checks that an installer package holds a release build, as publish.sh
# requires: its header names no test build, and its program carries none of
# the test builds' switches (the WebDriver switch "--automation", the
# NORVEL_TEST_* variables that choose the update feed, key and running
# version, the end-to-end fixture pages) and no development server address.
# Its program must also be one that can be updated and signed in with: it
# holds an update key (the base64 of a minisign public key file) and a real
# server, not the placeholder https://norvel.invalid of a build configured
# without one.
#   check-release.sh PACKAGE
set -eu
[ $# -eq 1 ] || { echo "usage: check-release.sh PACKAGE" >&2; exit 2; }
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
found=$(strings -a "$work/bin/norvel" | grep -E -o -e 'http://localhost:[0-9]+' |
  sort -u | tr '\n' ' ')
[ -z "$found" ] || fail "the program in $package holds development addresses: $found"

# update_key TEXT: TEXT is the base64 of a minisign public key file, whose
# second line is the base64 of "Ed", the key id and the key (42 bytes).
update_key() {
  key_line=$(printf '%s' "$1" | base64 -d 2> /dev/null | sed -n 2p)
  [ "$(printf '%s' "$key_line" | base64 -d 2> /dev/null | head -c 2)" = Ed ] &&
    [ "$(printf '%s' "$key_line" | base64 -d 2> /dev/null | wc -c)" -eq 42 ]
}
has_key=0
for text in $(strings -a -n 80 "$work/bin/norvel" | grep -E -x '[A-Za-z0-9+/]+={0,2}'); do
  if update_key "$text"; then
    has_key=1
    break
  fi
done
[ "$has_key" -eq 1 ] || fail "the program in $package holds no update key, so no update could ever be \
installed; build it with -DNORVEL_UPDATE_PUBKEY=\$(base64 -w0 key.pub) (see README, Publishing an update)"
! strings -a "$work/bin/norvel" | grep -q -x -F 'https://norvel.invalid' ||
  fail "the program in $package talks to the placeholder server https://norvel.invalid; build it \
with -DNORVEL_SERVER_BASE_URL=https://… (see README, Publishing an update)"
printf 'check-release: %s is a release build\n' "$package"
