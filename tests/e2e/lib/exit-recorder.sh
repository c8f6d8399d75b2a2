#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: runs the program as a
# child and records its process id and exit code where the test can read
# them ($NORVEL_E2E_RECORD.pid and .exit).
"$@" &
child=$!
echo "$child" > "$NORVEL_E2E_RECORD.pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
while true; do
  wait "$child"
  code=$?
  # A trapped signal interrupts wait; wait again until the child is gone.
  kill -0 "$child" 2>/dev/null || break
done
echo "$code" > "$NORVEL_E2E_RECORD.exit"
exit "$code"
