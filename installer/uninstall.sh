#!/bin/sh
# Removes Norvel as its installer put it into this user's folders. The
# user's tasks (the data folder) stay where they are.
set -eu
data_home=${XDG_DATA_HOME:-}
[ -n "$data_home" ] && [ "${data_home#/}" != "$data_home" ] || data_home=$HOME/.local/share
prefix=$HOME/.local/opt/norvel

rm -f "$data_home/applications/norvel.desktop" "$data_home/icons/hicolor/256x256/apps/norvel.png"
command -v update-desktop-database >/dev/null 2>&1 &&
  update-desktop-database -q "$data_home/applications" 2>/dev/null || true
rm -rf "$prefix"
printf 'Norvel was removed. Your tasks are still in %s\n' "$data_home/@NORVEL_IDENTIFIER@"
