#!/bin/sh
# Signs an installer package and lays out an update feed for it:
#   FEED/updates/linux-x86_64/latest.json and FEED/<package file name>
#   publish.sh PACKAGE VERSION SECRET_KEY BASE_URL FEED
# Only a release build is published: check-release.sh refuses a package of a
# build with the tests, whose program obeys test switches, and one that could
# never be updated or signed in with. VERSION must be the package's own; the
# trusted comment carries "version:VERSION", which the updater requires, so a
# package cannot be offered again under another version. The secret key is a
# minisign key; minisign asks for its password when it has one.
set -eu
[ $# -eq 5 ] || { echo "usage: publish.sh PACKAGE VERSION SECRET_KEY BASE_URL FEED" >&2; exit 2; }
package=$1 version=$2 secret_key=$3 base_url=$4 feed=$5

sh "$(dirname "$0")/check-release.sh" "$package"
payload_line=$(awk '/^__NORVEL_PAYLOAD_BELOW__$/ { print NR + 1; exit }' < "$package")
own_version=$(tail -n +"$payload_line" < "$package" | tar -xzOf - ./VERSION) || {
  printf 'publish: %s is damaged\n' "$package" >&2
  exit 1
}
if [ "$own_version" != "$version" ]; then
  printf 'publish: %s holds version %s, not %s\n' "$package" "$own_version" "$version" >&2
  exit 1
fi
case "$base_url" in
  https://*) ;;
  *) printf "publish: the feed's base URL must be https, got %s\n" "$base_url" >&2; exit 1 ;;
esac

name=$(basename "$package")
mkdir -p "$feed/updates/linux-x86_64"
cp "$package" "$feed/$name"
minisign -S -s "$secret_key" -m "$feed/$name" -x "$feed/$name.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")" >/dev/null
signature=$(base64 -w0 "$feed/$name.minisig")
date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
cat > "$feed/updates/linux-x86_64/latest.json" <<JSON
{
  "version": "$version",
  "pub_date": "$date",
  "platforms": {
    "linux-x86_64-run": { "url": "$base_url/$name", "signature": "$signature" }
  }
}
JSON
