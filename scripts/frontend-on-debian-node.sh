#!/usr/bin/env bash
# Builds the front end and runs its tests the way a stock Debian 12 machine
# does, whose only Node.js is Debian's own 18: that node is unpacked from
# Debian's packages into a scratch folder and, inside a private mount
# namespace, stands in for the system's (Debian's node reads its built-in
# modules from /usr/share/nodejs). install-deps.sh then finds it too old and
# brings the pinned Node.js into a scratch tools folder, and the type check,
# the page's build and the Vitest suites run with what it brought.
# Needs root (unshare, mount) and Debian's package archive.
#
#   scripts/frontend-on-debian-node.sh [vitest files...]
#
# NORVEL_TEST_HOST  the test host the suites against the native side start
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() { echo "frontend-on-debian-node: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root, for a private mount namespace"

scratch=$(mktemp -d)
made_share=0
cleanup() {
  rm -rf "$scratch"
  [ "$made_share" -eq 0 ] || rmdir /usr/share/nodejs 2> /dev/null || true
}
trap cleanup EXIT

# Debian 12's own nodejs and what it needs beyond a stock system.
bookworm_nodejs() {
  apt-cache madison nodejs | awk -F '|' '$2 ~ /deb12/ { gsub(/ /, "", $2); print $2; exit }'
}
version=$(bookworm_nodejs)
if [ -z "$version" ]; then
  apt-get update -q > /dev/null
  version=$(bookworm_nodejs)
fi
[ -n "$version" ] || fail "Debian 12's nodejs is not in the package lists"
mkdir "$scratch/debs" "$scratch/root" "$scratch/bin"
(cd "$scratch/debs" &&
  apt-get download -q "nodejs=$version" libnode108 node-acorn node-cjs-module-lexer node-undici \
    > /dev/null 2> "$scratch/download.log") ||
  fail "cannot download Debian's nodejs: $(tail -n 3 "$scratch/download.log")"
for deb in "$scratch"/debs/*.deb; do
  dpkg -x "$deb" "$scratch/root"
done
cat > "$scratch/bin/node" << NODE
#!/bin/sh
LD_LIBRARY_PATH='$scratch/root/usr/lib/x86_64-linux-gnu' exec '$scratch/root/usr/bin/node' "\$@"
NODE
chmod 755 "$scratch/bin/node"

if [ ! -e /usr/share/nodejs ]; then
  mkdir /usr/share/nodejs
  made_share=1
fi

cat > "$scratch/inside.sh" << 'INSIDE'
set -euo pipefail
mount --bind "$NORVEL_SCRATCH/root/usr/share/nodejs" /usr/share/nodejs
export PATH=$NORVEL_SCRATCH/bin:$PATH NORVEL_TOOLS_DIR=$NORVEL_SCRATCH/tools
found=$(node --version)
case "$found" in
  v18.*) echo "frontend-on-debian-node: the system's node is Debian's $found" ;;
  *) echo "frontend-on-debian-node: Debian's node did not start (got '$found')" >&2; exit 1 ;;
esac
"$NORVEL_ROOT/scripts/install-deps.sh"
source "$NORVEL_ROOT/scripts/node-tools.sh"
norvel_use_node
echo "frontend-on-debian-node: building and testing with node $(node --version)"
cd "$NORVEL_ROOT/web"
npm run --silent build -- --outDir "$NORVEL_SCRATCH/dist" --emptyOutDir --logLevel warn
npx vitest run "$@"
INSIDE
NORVEL_SCRATCH=$scratch NORVEL_ROOT=$here unshare -m bash "$scratch/inside.sh" "$@"
