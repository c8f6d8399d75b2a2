#!/usr/bin/env bash
# The account token commands against a real Secret Service: gnome-keyring on a
# private session bus. Every command runs in a process of its own, as separate
# starts of the program would: save in one, load in the next, delete in a
# third. Afterwards no file in the home folder (the program's data folder and
# the keyring's own file included) may hold the token's bytes.
#
# Then the commands against a Secret Service that never answers, each on a
# private bus of its own: a process that holds the name and drops every call,
# and a service that can be started but never takes its name. Each command
# must fail with its own text within the bound (a few seconds), not after
# D-Bus's time-outs.
#
# Last, against a Secret Service whose collection is locked and whose unlock
# prompt answers 8 s after it is shown, as a person typing the keyring's
# password might: each command waits for the prompt and succeeds. When the
# person dismisses the prompt instead, each command fails with its text.
#
#   tests/keyring/token-store.sh path/to/norvel-test-host path/to/silent-secret-service \
#     path/to/locked-secret-service
set -euo pipefail
usage="usage: $0 path/to/norvel-test-host path/to/silent-secret-service path/to/locked-secret-service"
host=${1:?$usage}
stub=${2:?$usage}
locked=${3:?$usage}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

failures=0
# call NAME ARGS-JSON: one request in a fresh host; prints its reply line.
call() { printf '{"id":1,"cmd":"%s","args":%s}\n' "$1" "$2" | timeout 60 "$host"; }
expect() {
  if [ "$1" = "$2" ]; then
    echo "ok: $3"
  else
    echo "FAILED: $3"$'\n'"  got:    $1"$'\n'"  wanted: $2"
    failures=$((failures + 1))
  fi
}

# silent_checks KIND COMMAND...: each command, against the silent service on
# the current bus, fails with its own text and within the bound.
silent_checks() {
  local kind=$1 command args prefix reply started elapsed
  shift
  for command in "$@"; do
    case $command in
      load_account_token) args='{}' prefix='无法读取登录凭据：' ;;
      save_account_token) args='{"token":"abc"}' prefix='无法保存登录凭据：' ;;
      delete_account_token) args='{}' prefix='无法清除登录凭据：' ;;
    esac
    started=$(date +%s%N)
    reply=$(call "$command" "$args")
    elapsed=$((($(date +%s%N) - started) / 1000000))
    echo "$kind: $command answered after $elapsed ms"
    case "$reply" in
      "{\"id\":1,\"ok\":false,\"error\":\"${prefix}the Secret Service did not answer within 5 s\"}")
        expect ok ok "$kind: $command fails with its text" ;;
      *) expect "$reply" "…\"error\":\"${prefix}the Secret Service did not answer within 5 s\"}" \
        "$kind: $command fails with its text" ;;
    esac
    # The bound is 5 s, and 1 s more to let go; D-Bus alone waits 25 s a message.
    expect "$([ "$elapsed" -lt 20000 ] && echo bounded || echo "${elapsed} ms")" bounded \
      "$kind: $command answers within the bound"
  done
}

case "${NORVEL_KEYRING_INSIDE:-}" in
  "")
    export NORVEL_KEYRING_INSIDE=keyring
    exec timeout 300 dbus-run-session -- "$0" "$@"
    ;;
  name-held)
    # This bus is private to this part: the stub holds the name.
    out=$(mktemp)
    "$stub" > "$out" &
    for _ in $(seq 400); do grep -q ready "$out" && break; sleep 0.05; done
    expect "$(cat "$out")" ready "the silent service holds the name"
    rm -f "$out"
    silent_checks "name held, no answer" load_account_token save_account_token \
      delete_account_token
    exit "$failures"
    ;;
  activatable)
    silent_checks "activatable, never registers" load_account_token
    exit "$failures"
    ;;
  locked)
    # This bus is private to this part: the stub holds the name.
    log=$(mktemp)
    "$locked" 8 > "$log" &
    for _ in $(seq 400); do grep -q ready "$log" && break; sleep 0.05; done
    expect "$(head -n 1 "$log")" ready "the locked service holds the name"
    lock() {
      gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" \
        > /dev/null
    }
    # Each command meets a locked collection and a prompt that is answered
    # only after the bound has passed.
    null='{"id":1,"ok":true,"value":null}'
    while IFS='|' read -r command args reply; do
      lock
      shown=$(grep -c '^prompt shown$' "$log" || true)
      expect "$(call "$command" "$args")" "$reply" "locked: $command waits for the prompt"
      expect "$(grep -c '^prompt completed$' "$log" || true)" $((shown + 1)) \
        "locked: $command went through one prompt"
    done <<CASES
save_account_token|{"token":"abc"}|$null
load_account_token|{}|{"id":1,"ok":true,"value":"abc"}
delete_account_token|{}|$null
CASES
    lock
    expect "$(call load_account_token '{}')" "$null" "locked: the token is gone"
    [ "$failures" -eq 0 ] || sed 's/^/  service: /' "$log"
    rm -f "$log"
    exit "$failures"
    ;;
  dismissed)
    log=$(mktemp)
    "$locked" 1 dismiss > "$log" &
    for _ in $(seq 400); do grep -q ready "$log" && break; sleep 0.05; done
    expect "$(head -n 1 "$log")" ready "the dismissing service holds the name"
    null='{"id":1,"ok":true,"value":null}'
    expect "$(call save_account_token '{"token":"abc"}')" "$null" "dismissed: save while unlocked"
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" \
      > /dev/null
    dismissed="the keyring's password prompt was dismissed"
    while IFS='|' read -r command args error; do
      expect "$(call "$command" "$args")" "{\"id\":1,\"ok\":false,\"error\":\"$error\"}" \
        "dismissed: $command fails with its text"
    done <<CASES
save_account_token|{"token":"xyz"}|无法保存登录凭据：$dismissed
load_account_token|{}|无法读取登录凭据：$dismissed
delete_account_token|{}|无法清除登录凭据：the keyring stayed locked
CASES
    expect "$(grep -c '^prompt dismissed$' "$log" || true)" 3 "dismissed: each met a prompt"
    [ "$failures" -eq 0 ] || sed 's/^/  service: /' "$log"
    rm -f "$log"
    exit "$failures"
    ;;
esac

source "$root/tests/e2e/lib/session.sh"
session_begin
start_keyring "$session/keyring.log"
export HOME="$session/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" \
  XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_DATA_HOME"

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

# The silent services, each on a private bus of its own.
NORVEL_KEYRING_INSIDE=name-held dbus-run-session -- "$0" "$@" || failures=$((failures + $?))
mkdir -p "$session/services"
printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s --idle\n' "$stub" \
  > "$session/services/org.freedesktop.secrets.service"
cat > "$session/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$session</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$session/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
NORVEL_KEYRING_INSIDE=activatable dbus-run-session --config-file="$session/bus.conf" -- "$0" "$@" ||
  failures=$((failures + $?))
NORVEL_KEYRING_INSIDE=locked dbus-run-session -- "$0" "$@" || failures=$((failures + $?))
NORVEL_KEYRING_INSIDE=dismissed dbus-run-session -- "$0" "$@" || failures=$((failures + $?))

[ "$failures" -eq 0 ]
