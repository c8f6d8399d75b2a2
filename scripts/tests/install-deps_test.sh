#!/usr/bin/env bash
# install-deps.sh on a machine that has never heard of some of its Debian
# packages, as every fresh machine is: in a private mount namespace over a
# copy of the whole dpkg database (dpkg renames files inside it, so the
# status file alone cannot stand in) from which two of them are taken out,
# the real dpkg-query knows nothing of them and the real apt-get installs
# them into the copy. The machine's own database is not touched; the files
# the packages unpack are the ones already installed. Needs root and
# Debian's package archive.
#   scripts/tests/install-deps_test.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps_test: skipped, it needs root (a private mount namespace)"
  exit 0
fi
# Two leaves of the list that only the tests need.
unknown=(wmctrl minisign)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -a /var/lib/dpkg "$scratch/dpkg"
mkdir -p "$scratch/archives/partial"
for p in "${unknown[@]}"; do
  rm -f "$scratch/dpkg/info/$p".* "$scratch/dpkg/info/$p":*.*
done
# Paragraphs of the status file, without those of the packages taken out.
awk -v drop=" ${unknown[*]} " 'BEGIN { RS = ""; ORS = "\n\n" }
  { name = $0; sub(/^Package: /, "", name); sub(/\n.*/, "", name) }
  index(drop, " " name " ") == 0' /var/lib/dpkg/status > "$scratch/dpkg/status"

cat > "$scratch/inside.sh" << 'INSIDE'
set -uo pipefail
mount --bind "$SCRATCH/dpkg" /var/lib/dpkg
mount --bind "$SCRATCH/archives" /var/cache/apt/archives
for p in $UNKNOWN; do
  if dpkg-query -W "$p" > /dev/null 2>&1; then
    echo "install-deps_test: dpkg-query still knows $p" >&2
    exit 3
  fi
done
"$ROOT/scripts/install-deps.sh" > "$SCRATCH/out" 2>&1
echo $? > "$SCRATCH/status"
dpkg-query -W -f='${db:Status-Abbrev}|${Package}\n' $UNKNOWN > "$SCRATCH/after" 2>&1 || true
INSIDE
SCRATCH=$scratch UNKNOWN="${unknown[*]}" ROOT=$here unshare -m bash "$scratch/inside.sh"

failed=0
fail() { echo "FAILED: $*"; failed=1; }
[ "$(cat "$scratch/status")" = 0 ] || fail "install-deps.sh ended with $(cat "$scratch/status")"
grep -q "^Installing Debian packages: ${unknown[*]}\$" "$scratch/out" ||
  fail "install-deps.sh did not say it installs ${unknown[*]}"
for p in "${unknown[@]}"; do
  grep -q "^ii *|$p\$" "$scratch/after" || fail "$p is not installed afterwards"
done
if [ "$failed" -ne 0 ]; then
  sed 's/^/  | /' "$scratch/out"
  exit 1
fi
echo "install-deps_test: a machine without ${unknown[*]} gets them installed, and install-deps goes on"
