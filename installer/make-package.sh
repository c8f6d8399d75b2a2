#!/bin/sh
# Builds the self-extracting installer: the configured header followed by a
# gzip'd tar of the program folder (bin/norvel, share/norvel.png, uninstall,
# VERSION).
#   make-package.sh HEADER PROGRAM ICON UNINSTALL VERSION OUTPUT
set -eu
header=$1 program=$2 icon=$3 uninstall=$4 version=$5 output=$6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/bin" "$work/root/share"
strip --strip-debug -o "$work/root/bin/norvel" "$program"
chmod 755 "$work/root/bin/norvel"
cp "$icon" "$work/root/share/norvel.png"
cp "$uninstall" "$work/root/uninstall"
chmod 755 "$work/root/uninstall"
printf '%s\n' "$version" > "$work/root/VERSION"
(cd "$work/root" && tar --owner=0 --group=0 --numeric-owner -czf ../payload.tar.gz .)
cat "$header" "$work/payload.tar.gz" > "$output.tmp"
chmod 755 "$output.tmp"
mv "$output.tmp" "$output"
