#!/usr/bin/env bash
# Lists the arrows between the native rooms (a file of src/A including a
# header of src/B is an arrow A → B) and fails when two rooms include each
# other or when an arrow does not go down to a lower floor. Tests count:
# a test that reaches up ties its room to the floor above just the same.
#
#   scripts/room-arrows.sh [--quiet]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The floors, top first; a room uses only rooms on the floors below it.
floors=(
  "main"
  "sync_storage updater"
  "account_space shell"
  "local_space sql_bridge config"
  "db core"
)

quiet=false
[ "${1:-}" = "--quiet" ] && quiet=true

declare -A floor_of
for i in "${!floors[@]}"; do
  for room in ${floors[$i]}; do floor_of[$room]=$i; done
done

arrows=$(
  cd "$here/src"
  for dir in */; do
    room=${dir%/}
    # Only quoted includes name our rooms; a system header never does.
    grep -rhoE --include='*.h' --include='*.cpp' --include='*.in' \
      '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$room" |
      sed -E 's/.*"([a-z_]+)\/$/\1/' |
      awk -v from="$room" '$0 != from { print from " " $0 }'
  done | sort | uniq -c | awk '{ print $2, $3, $1 }'
)

failed=0
while read -r from to count; do
  [ -n "$from" ] || continue
  $quiet || printf '%-14s → %-14s %3d\n' "$from" "$to" "$count"
  if [ -z "${floor_of[$from]:-}" ] || [ -z "${floor_of[$to]:-}" ]; then
    echo "room-arrows: $from → $to: a room on no floor; name its floor in $0" >&2
    failed=1
  elif grep -qx "$to $from [0-9]*" <<< "$arrows"; then
    [[ "$from" < "$to" ]] || continue
    echo "room-arrows: $from and $to include each other" >&2
    failed=1
  elif [ "${floor_of[$to]}" -le "${floor_of[$from]}" ]; then
    echo "room-arrows: $from → $to does not go down a floor" >&2
    failed=1
  fi
done <<< "$arrows"

if [ "$failed" -ne 0 ]; then
  exit 1
fi
$quiet || echo "room-arrows: every arrow goes down, none both ways"
