#!/bin/sh
# Tests of the per-user installer package in throwaway home folders: install,
# reinstall, links planted where it writes, awkward home paths, menu entries
# that Debian's desktop-file-validate accepts, updates that wait for the
# running program's lock or give up on it, a package run by hand, and
# uninstall.   installer_test.sh PACKAGE
set -u
package=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
# The installer restarts the program after an update; without a display it
# ends at once.
unset XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
prefix=$HOME/.local/opt/norvel
share=$HOME/.local/share
data=$share/local.tavlo.prototype
lock_dir=$XDG_RUNTIME_DIR/local.tavlo.prototype
passed=0 failed=0
# Every menu entry the installer writes must pass Debian's own validator.
command -v desktop-file-validate > /dev/null || {
  echo "FAILED: desktop-file-validate is missing: install Debian's desktop-file-utils"
  exit 1
}

check() {  # check DESCRIPTION COMMAND...
  description=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAILED: %s\n' "$description"; fi
}
# valid_entry HOME: the menu entry under HOME passes the validator, which
# says why when it does not.
valid_entry() {
  desktop-file-validate "$1/.local/share/applications/norvel.desktop" > "$work/validation" 2>&1 ||
    { cat "$work/validation"; return 1; }
}
leftovers() { ls -d "$prefix".new.* "$prefix".old.* 2>/dev/null | grep -q .; }
# eventually COMMAND...: true once the command succeeds, false if it never
# does within a generous minute.
eventually() {
  tries=1200
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}
# A copy of the package where the updater puts one: alone in a private
# folder "norvel-update-XXXXXX" of the runtime folder.
private_copy() {
  private=$(mktemp -d "$XDG_RUNTIME_DIR/norvel-update-XXXXXX")
  cp "$package" "$private/norvel-setup.run"
  chmod 700 "$private/norvel-setup.run"
}
# The program's lock, held in the background until release_lock.
hold_lock() {
  mkdir -p "$lock_dir"
  chmod 700 "$lock_dir"
  rm -f "$work/held" "$work/release"
  mkfifo "$work/release"
  flock "$lock_dir/instance.lock" \
    sh -c ": > '$work/held'; read line < '$work/release'; echo released >> '$work/order'" &
  holder=$!
  eventually [ -e "$work/held" ]
}
release_lock() {
  echo > "$work/release"
  wait "$holder"
}

# A first install, through links planted where it writes: a menu entry
# linked to another file, the icon linked to a folder, the centring marker
# linked to another file. Each link is replaced; nothing behind it changes.
# A link where an older installer put its temporary entry is left alone.
mkdir -p "$share/applications" "$share/icons/hicolor/256x256/apps" "$data" "$work/victims/folder"
echo victim > "$work/victims/entry"
echo victim > "$work/victims/marker"
ln -s "$work/victims/entry" "$share/applications/norvel.desktop"
ln -s "$work/victims/entry" "$share/applications/norvel.desktop.tmp"
ln -s "$work/victims/folder" "$share/icons/hicolor/256x256/apps/norvel.png"
ln -s "$work/victims/marker" "$data/window-center-after-install"
sh "$package" --passive > "$work/out" 2>&1
check "install exits 0" [ $? -eq 0 ]
check "the program is installed" [ -x "$prefix/bin/norvel" ]
check "the version is recorded" grep -qx '[0-9]*\.[0-9]*\.[0-9]*' "$prefix/VERSION"
check "the menu entry starts the installed program" \
  grep -qx "Exec=\"$prefix/bin/norvel\"" "$share/applications/norvel.desktop"
check "the menu entry is valid" valid_entry "$HOME"
check "the icon is installed" [ -s "$share/icons/hicolor/256x256/apps/norvel.png" ]
check "a first install asks for a centred window" [ -f "$data/window-center-after-install" ]
check "the request is the user's alone" [ "$(stat -c %a "$data/window-center-after-install")" = 600 ]
check "the uninstaller is installed" [ -x "$prefix/uninstall" ]
for link in "$share/applications/norvel.desktop" "$share/icons/hicolor/256x256/apps/norvel.png" \
  "$data/window-center-after-install"; do
  check "a link at $link is replaced by a file" sh -c '[ -f "$1" ] && [ ! -L "$1" ]' _ "$link"
done
check "the file behind the menu entry's link is unchanged" grep -qx victim "$work/victims/entry"
check "the file behind the marker's link is unchanged" grep -qx victim "$work/victims/marker"
check "the folder behind the icon's link stays empty" [ -z "$(ls -A "$work/victims/folder")" ]
check "no temporary file is left beside the entry" [ -z "$(ls -A "$share/applications" | grep '^\.norvel')" ]
rm "$share/applications/norvel.desktop.tmp"

# The user's data, and a reinstall over the first one.
rm "$data/window-center-after-install"
echo tasks > "$data/notes.db"
echo stray > "$prefix/stray-file"
sh "$package" --passive > "$work/out" 2>&1
check "reinstall exits 0" [ $? -eq 0 ]
check "reinstall replaces the program folder whole" [ ! -e "$prefix/stray-file" ]
check "reinstall writes a valid menu entry" valid_entry "$HOME"
check "reinstall keeps the data" grep -qx tasks "$data/notes.db"
check "reinstall asks for no centring" [ ! -e "$data/window-center-after-install" ]
if leftovers; then staging_left=1; else staging_left=0; fi
check "reinstall leaves no staging folders" [ "$staging_left" -eq 0 ]

# A home path with backslashes (a doubled one, "\t" and "\x" as typed), a
# tab, a double quote, a dollar sign and blanks: the package unpacks there,
# and the menu entry, read by GLib's own parser, starts the installed program.
tab=$(printf '\t')
odd_home=$work/'odd "home" $HOME \\ \t \x'"${tab}tab"
mkdir -p "$odd_home"
HOME=$odd_home sh "$package" --passive > "$work/out" 2>&1
check "install into the odd home exits 0" [ $? -eq 0 ]
check "and names it exactly" [ "$(tail -n 1 "$work/out")" = \
  "Norvel $(cat "$odd_home/.local/opt/norvel/VERSION") is installed. Remove it with $odd_home/.local/opt/norvel/uninstall" ]
odd_program=$odd_home/.local/opt/norvel/bin/norvel
check "the program is installed under the odd home" [ -x "$odd_program" ]
check "the odd home's menu entry is valid" valid_entry "$odd_home"
# Stands in for the installed program: records what it was started as.
mv "$odd_program" "$odd_program.real"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" > "%s/launched.tmp"\nmv "%s/launched.tmp" "%s/launched"\n' \
  "$work" "$work" "$work" > "$odd_program"
chmod 755 "$odd_program"
gio launch "$odd_home/.local/share/applications/norvel.desktop" > "$work/out" 2>&1
check "the odd home's menu entry launches" [ $? -eq 0 ]
check "it starts the program under the odd home" eventually [ -e "$work/launched" ]
check "by its full path" [ "$(cat "$work/launched" 2>/dev/null)" = "$odd_program" ]
HOME=$odd_home "$odd_home/.local/opt/norvel/uninstall" > "$work/out" 2>&1
check "the odd home's uninstall removes the program" [ ! -e "$odd_home/.local/opt/norvel" ]
check "and names the odd home exactly" [ "$(cat "$work/out")" = \
  "Norvel was removed. Your tasks are still in $odd_home/.local/share/local.tavlo.prototype" ]

# A failed install says why, in the installer's own words. A menu entry can
# name no control character but a tab and a carriage return.
cut_home=$work/cut-home
mkdir -p "$cut_home"
head -c "$(($(wc -c < "$package") - 4096))" "$package" > "$work/cut.run"
blocked_home=$work/blocked-home
mkdir -p "$blocked_home/.local"
: > "$blocked_home/.local/opt"
control_home=$work/control$(printf '\001')home
mkdir -p "$control_home"
while IFS='|' read -r case_home case_package expected; do
  HOME=$case_home sh "$case_package" --passive > "$work/out" 2>&1
  check "$case_package in $case_home fails" [ $? -ne 0 ]
  check "$case_package in $case_home says: $expected" grep -qF "$expected" "$work/out"
done << CASES
$cut_home|$work/cut.run|the package is damaged
$blocked_home|$package|cannot create the folders to install into
$control_home|$package|which a menu entry cannot name
CASES

# Wrong arguments are answered with the usage and exit 2, and a word that
# holds backslashes is repeated as it was given.
installer=$(cd "$(dirname "$0")/.." && pwd)
while IFS='|' read -r script arguments expected; do
  [ "$script" = package ] && script=$package || script=$installer/$script
  eval "set -- $arguments"
  sh "$script" "$@" > "$work/out" 2>&1
  check "$(basename "$script") $arguments exits 2" [ $? -eq 2 ]
  check "$(basename "$script") $arguments says: $expected" grep -qxF "$expected" "$work/out"
done << 'CASES'
publish.sh||usage: publish.sh PACKAGE VERSION SECRET_KEY BASE_URL FEED
publish.sh|p.run 1.0 key.sec https://feed.invalid|usage: publish.sh PACKAGE VERSION SECRET_KEY BASE_URL FEED
check-release.sh||usage: check-release.sh PACKAGE
package|'--home=\\x\t'|Unknown option: --home=\\x\t (try --help)
CASES

# An update waits for the running program's single-instance lock.
private_copy
echo stray > "$prefix/stray-file"
hold_lock
"$private/norvel-setup.run" --passive --update --restart --args > "$work/out" 2>&1 &
installer=$!
eventually grep -q "Waiting for Norvel to close" "$work/out"
release_lock
wait "$installer"
status=$?
echo installed >> "$work/order"
check "the update exits 0" [ "$status" -eq 0 ]
check "the update waited for the lock" [ "$(cat "$work/order")" = "$(printf 'released\ninstalled')" ]
check "the update replaced the program" [ ! -e "$prefix/stray-file" ]
check "the update writes a valid menu entry" valid_entry "$HOME"
check "the update removed its package" [ ! -e "$private" ]
check "the update keeps the data" grep -qx tasks "$data/notes.db"

# An update that gives up on the lock changes nothing, starts the program
# that was running again with its arguments, leaves the reason for it to
# show and removes its package.
old="$work/old version"
mkdir -p "$old"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/args.tmp"\nmv "%s/args.tmp" "%s/args"\n' \
  "$old" "$old" "$old" > "$old/norvel"
chmod 755 "$old/norvel"
private_copy
echo stray > "$prefix/stray-file"
hold_lock
NORVEL_INSTALLER_WAIT=1 "$private/norvel-setup.run" --passive --update --restart \
  --previous "$old/norvel" --args "two words" '$(echo x)' "" > "$work/out" 2>&1
status=$?
release_lock
check "a held lock fails the update" [ "$status" -ne 0 ]
check "a failed update leaves the installed program" [ -e "$prefix/stray-file" ]
check "a failed update starts the previous program again" eventually [ -e "$old/args" ]
check "with its arguments" [ "$(cat "$old/args" 2>/dev/null)" = "$(printf 'two words\n$(echo x)\n')" ]
check "all three of them" [ "$(cat "$old/args" 2>/dev/null | wc -l)" -eq 3 ]
check "a failed update leaves its reason for the program" grep -q "still running" "$data/update-failed"
check "the reason is the user's alone" [ "$(stat -c %a "$data/update-failed")" = 600 ]
check "under the cause's name" [ "$(head -n 1 "$data/update-failed")" = still-running ]
check "a failed update removes its package" [ ! -e "$private" ]
rm -f "$data/update-failed"

# The lock folder must be this user's alone, as the program requires: in one
# that others may enter the update neither waits nor installs.
chmod 777 "$lock_dir"
private_copy
NORVEL_INSTALLER_WAIT=60 "$private/norvel-setup.run" --passive --update > "$work/out" 2>&1
status=$?
chmod 700 "$lock_dir"
check "a lock folder others may enter fails the update" [ "$status" -ne 0 ]
check "and says why" grep -q "not a private folder" "$work/out"
check "and the installed program stays" [ -e "$prefix/stray-file" ]
check "and leaves its cause" [ "$(head -n 1 "$data/update-failed")" = lock-folder ]
rm -f "$data/update-failed"

# A damaged package, and folders that cannot be made, each in a home of its
# own: the update fails and leaves the cause for the program to name.
head -c -4096 "$package" > "$work/damaged.run"
mkdir -p "$work/blocked/.local"
: > "$work/blocked/.local/opt"
for case in "damaged $work/damaged.run" "write $package"; do
  cause=${case%% *} run=${case#* }
  home=$work/home-$cause
  mkdir -p "$home"
  [ "$cause" != write ] || cp -r "$work/blocked/.local" "$home/"
  HOME=$home sh "$run" --passive --update > "$work/out" 2>&1
  status=$?
  check "the $cause case fails the update" [ "$status" -ne 0 ]
  check "and leaves the cause $cause" \
    [ "$(head -n 1 "$home/.local/share/local.tavlo.prototype/update-failed" 2>/dev/null)" = "$cause" ]
done

# Run by hand with --update, the package removes neither itself nor its
# folder, even one that looks like the updater's but lies elsewhere.
mkdir -p "$work/Downloads" "$work/norvel-update-abcdef"
cp "$package" "$work/Downloads/norvel.run"
cp "$package" "$work/norvel-update-abcdef/norvel-setup.run"
chmod 700 "$work/norvel-update-abcdef"
(cd "$work/Downloads" && sh ./norvel.run --passive --update > "$work/out" 2>&1)
check "an update run by hand exits 0" [ $? -eq 0 ]
check "it writes a valid menu entry" valid_entry "$HOME"
check "it keeps the package it was run from" [ -f "$work/Downloads/norvel.run" ]
sh "$work/norvel-update-abcdef/norvel-setup.run" --passive --update > "$work/out" 2>&1
check "it keeps a look-alike folder outside the runtime folder" \
  [ -f "$work/norvel-update-abcdef/norvel-setup.run" ]

# Uninstall.
"$prefix/uninstall" > "$work/out" 2>&1
check "uninstall exits 0" [ $? -eq 0 ]
check "uninstall removes the program" [ ! -e "$prefix" ]
check "uninstall removes the menu entry" [ ! -e "$share/applications/norvel.desktop" ]
check "uninstall removes the icon" [ ! -e "$share/icons/hicolor/256x256/apps/norvel.png" ]
check "uninstall keeps the data" grep -qx tasks "$data/notes.db"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
