#!/usr/bin/env bash
# Runs the README's two commands where a new user runs them: on a stock
# Debian 12 bootstrapped from nothing (`debootstrap bookworm`), as root,
# from a fresh clone of this checkout's HEAD. First `scripts/run.sh`, until
# the program's window is up on an X server of its own (Xvfb, installed
# for the check together with xwininfo to see the window; a user has a
# display); then `scripts/test.sh` until it says "All tests passed". It
# prints how long each took.
#
# The new system gets only the machine's network settings: its apt sources
# and apt's Acquire settings, its local CA certificates, resolv.conf and
# hosts, and the proxy and CA variables of this environment. Everything
# runs in private mount and process namespaces, so nothing started inside
# outlives the check. Needs root and the Debian archive.
#
#   scripts/stock-debian.sh [--keep] [FOLDER]
#
# FOLDER  where the system is bootstrapped (default: a new folder under
#         /var/tmp, removed afterwards unless --keep)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() { echo "stock-debian: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, namespaces)"

keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi
if [ -n "${1:-}" ]; then
  target=$(realpath -m "$1")
  [ ! -e "$target" ] || [ -z "$(ls -A "$target")" ] || fail "$target is not empty"
  mkdir -p "$target"
else
  target=$(mktemp -d /var/tmp/norvel-stock.XXXXXX)
fi
# It becomes the new system's root, which a stock system has open to every
# user (mktemp makes it 0700): a test that drops root could enter nothing.
chmod 0755 "$target"
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf --one-file-system "$target"' EXIT
fi

command -v debootstrap > /dev/null 2>&1 || {
  echo "stock-debian: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap > /dev/null
}

# The machine's Debian archive for bookworm, from its own apt sources.
mirror=$(
  {
    cat /etc/apt/sources.list.d/*.sources 2> /dev/null
    echo
  } | awk 'BEGIN { RS = "" } /(^|\n)Suites:[^\n]*[ ]bookworm([ \n]|$)/ && /(^|\n)URIs:/ {
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] ~ /^URIs:/) { split(lines[i], w, " "); print w[2]; exit }
    }'
)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null || true)
fi
[ -n "$mirror" ] || fail "the machine's apt sources name no archive for bookworm"

elapsed() { # elapsed START
  local s=$(($(date +%s) - $1))
  printf '%d min %d s' $((s / 60)) $((s % 60))
}

echo "stock-debian: bootstrapping Debian 12 into $target from $mirror"
start=$(date +%s)
debootstrap bookworm "$target" "$mirror" > "$target.debootstrap.log" 2>&1 ||
  fail "debootstrap failed: $(tail -n 3 "$target.debootstrap.log")"
rm -f "$target.debootstrap.log"
echo "stock-debian: bootstrapped in $(elapsed "$start")"

# The machine's network settings, and nothing else of it.
rm -f "$target/etc/apt/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ ! -f "$list" ] || install -D -m 644 "$list" "$target$list"
done
for conf in /etc/apt/apt.conf.d/*; do
  if grep -q 'Acquire' "$conf"; then cp "$conf" "$target/etc/apt/apt.conf.d/"; fi
done
for keyring in $(grep -ho 'Signed-By: *[^ ]*' /etc/apt/sources.list.d/*.sources 2> /dev/null | awk '{ print $2 }'); do
  [ -e "$target$keyring" ] || install -D -m 644 "$keyring" "$target$keyring"
done
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$target/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$target/usr/local/share/ca-certificates/"
fi
cp -L /etc/resolv.conf "$target/etc/resolv.conf"
cp /etc/hosts "$target/etc/hosts"

# A fresh clone of what is committed here, with shared/ beside it as CI has
# it when the checkout has one.
git clone -q --no-local "$here" "$target/root/norvel"
if [ -d "$here/../shared" ]; then
  cp -a "$here/../shared" "$target/root/shared"
fi

# What the commands see: root's login environment, with the proxy and CA
# variables of this one.
passed=()
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
  NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE; do
  if [ -n "${!name:-}" ]; then passed+=("$name=${!name}"); fi
done

cat > "$target/root/stock-check.sh" << 'CHECK'
set -euo pipefail
elapsed() {
  local s=$(($(date +%s) - $1))
  printf '%d min %d s' $((s / 60)) $((s % 60))
}
cd /root/norvel

# The display: a user has one; this system gets Xvfb and xwininfo for it.
echo "stock-debian: installing Xvfb for the display"
apt-get update -q > /dev/null
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb xauth x11-utils > /dev/null
Xvfb :42 -screen 0 1280x800x24 -nolisten tcp > /root/xvfb.log 2>&1 &
export DISPLAY=:42
until xwininfo -root > /dev/null 2>&1; do sleep 0.2; done

echo "stock-debian: scripts/run.sh"
start=$(date +%s)
scripts/run.sh > /root/run.log 2>&1 &
run=$!
# The program's own window shown, by its title, or the script's end.
# (GTK names its hidden leader window after the program too.)
shown() {
  local id
  for id in $(xwininfo -root -tree 2> /dev/null | awk '/ "Norvel": \(/ { print $1 }'); do
    if xwininfo -id "$id" 2> /dev/null | grep -q 'Map State: IsViewable'; then
      window=$id
      return 0
    fi
  done
  return 1
}
while ! shown; do
  if ! kill -0 "$run" 2> /dev/null; then
    wait "$run" || true
    echo "stock-debian: scripts/run.sh ended before a window showed:" >&2
    tail -n 30 /root/run.log >&2
    exit 1
  fi
  sleep 1
done
echo "stock-debian: scripts/run.sh showed the program's window in $(elapsed "$start")"
xwininfo -id "$window" | grep -E 'Window id|Width|Height|Map State'
kill "$run"
wait "$run" 2> /dev/null || true

echo "stock-debian: scripts/test.sh"
start=$(date +%s)
unset DISPLAY
if ! scripts/test.sh > /root/test.log 2>&1; then
  echo "stock-debian: scripts/test.sh failed after $(elapsed "$start"):" >&2
  tail -n 40 /root/test.log >&2
  exit 1
fi
tail -n 1 /root/test.log
grep -qx '=== All tests passed' /root/test.log
echo "stock-debian: scripts/test.sh passed in $(elapsed "$start")"
CHECK

passed_words=
[ "${#passed[@]}" -eq 0 ] || passed_words=$(printf '%q ' "${passed[@]}")
cat > "$target.inside.sh" << INSIDE
set -euo pipefail
# unshare -m inside the chroot needs its root to be a mount point.
mount --bind '$target' '$target'
mount -t proc proc '$target/proc'
mount --rbind /sys '$target/sys'
mount --rbind /dev '$target/dev'
mount -t tmpfs -o mode=755 tmpfs '$target/run'
exec chroot '$target' /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin $passed_words \
  bash /root/stock-check.sh
INSIDE
status=0
unshare --mount --propagation private --pid --fork --kill-child bash "$target.inside.sh" || status=$?
rm -f "$target.inside.sh"
if [ "$keep" -eq 1 ]; then
  echo "stock-debian: the system stays in $target (logs in $target/root)"
fi
[ "$status" -eq 0 ] || fail "the check failed (exit $status)"
echo "stock-debian: both commands work on a stock Debian 12 ($(elapsed "$start") in all since the bootstrap)"
