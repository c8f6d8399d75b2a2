#!/usr/bin/env bash
# The account token commands against a real Secret Service: gnome-keyring on a
# private session bus. Every command runs in a process of its own, as separate
# starts of the program would: save in one, load in the next, delete in a
# third. Afterwards no file in the home folder (the program's data folder and
# the keyring's own file included) may hold the token's bytes.
#
#   tests/keyring/token-store.sh path/to/norvel-test-host
set -euo pipefail
host=${1:?usage: $0 path/to/norvel-test-host}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${NORVEL_KEYRING_INSIDE:-}" ]; then
  export NORVEL_KEYRING_INSIDE=1
  exec timeout 120 dbus-run-session -- "$0" "$@"
fi

source "$root/tests/e2e/lib/session.sh"
session_begin
start_keyring "$session/keyring.log"
export HOME="$session/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" \
  XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_DATA_HOME"

failures=0
# call NAME ARGS-JSON: one request in a fresh host; prints its reply line.
call() { printf '{"id":1,"cmd":"%s","args":%s}\n' "$1" "$2" | timeout 30 "$host"; }
expect() {
  if [ "$1" = "$2" ]; then
    echo "ok: $3"
  else
    echo "FAILED: $3"$'\n'"  got:    $1"$'\n'"  wanted: $2"
    failures=$((failures + 1))
  fi
}
null='{"id":1,"ok":true,"value":null}'
first=$(head -c 48 /dev/urandom | base64 -w0 | tr '+/' '-_' | tr -d '=')
second=$(head -c 96 /dev/urandom | base64 -w0 | tr '+/' '-_' | tr -d '=')

expect "$(call load_account_token '{}')" "$null" "load with nothing stored"
expect "$(call save_account_token "{\"token\":\"$first\"}")" "$null" "save"
expect "$(call load_account_token '{}')" "{\"id\":1,\"ok\":true,\"value\":\"$first\"}" \
  "load in another process"
expect "$(call save_account_token "{\"token\":\"$second\"}")" "$null" "save again"
expect "$(call load_account_token '{}')" "{\"id\":1,\"ok\":true,\"value\":\"$second\"}" \
  "the second save replaced the first"
expect "$(call save_account_token '{"token":"has=sign"}')" \
  '{"id":1,"ok":false,"error":"登录凭据格式无效"}' "a token outside the rules is refused"
expect "$(call load_account_token '{}')" "{\"id\":1,\"ok\":true,\"value\":\"$second\"}" \
  "the refused token left the stored one"

found=$(grep -rlaF -e "$first" -e "$second" "$HOME" "$session/keyring" 2>/dev/null || true)
expect "$found" "" "no file holds the token's bytes"

expect "$(call delete_account_token '{}')" "$null" "delete"
expect "$(call load_account_token '{}')" "$null" "load after delete"
expect "$(call delete_account_token '{}')" "$null" "delete when nothing is stored"

# Without a session bus the store fails at once instead of waiting on D-Bus.
started=$(date +%s)
reply=$(printf '{"id":1,"cmd":"load_account_token","args":{}}\n' |
  env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$session" timeout 20 "$host")
case "$reply" in
  '{"id":1,"ok":false,"error":"无法读取登录凭据：'*) expect ok ok "no session bus: load fails" ;;
  *) expect "$reply" '{"id":1,"ok":false,"error":"无法读取登录凭据：…"}' "no session bus: load fails" ;;
esac
elapsed=$(( $(date +%s) - started ))
expect "$([ "$elapsed" -lt 5 ] && echo fast || echo "${elapsed} s")" fast "no session bus: fails at once"

[ "$failures" -eq 0 ]
