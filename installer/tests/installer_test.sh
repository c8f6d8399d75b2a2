#!/bin/sh
# Tests of the per-user installer package in a throwaway home folder:
# install, reinstall, update while the program still holds its lock, and
# uninstall.   installer_test.sh PACKAGE
set -u
package=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset XDG_DATA_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
prefix=$HOME/.local/opt/norvel
share=$HOME/.local/share
data=$share/local.tavlo.prototype
passed=0 failed=0

check() {  # check DESCRIPTION COMMAND...
  description=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $description"; fi
}
leftovers() { ls -d "$prefix".new.* "$prefix".old.* 2>/dev/null | grep -q .; }

# A first install.
sh "$package" --passive > "$work/out" 2>&1
check "install exits 0" [ $? -eq 0 ]
check "the program is installed" [ -x "$prefix/bin/norvel" ]
check "the version is recorded" grep -qx '[0-9]*\.[0-9]*\.[0-9]*' "$prefix/VERSION"
check "the menu entry starts the installed program" \
  grep -qx "Exec=\"$prefix/bin/norvel\"" "$share/applications/norvel.desktop"
check "the icon is installed" [ -s "$share/icons/hicolor/256x256/apps/norvel.png" ]
check "a first install asks for a centred window" [ -f "$data/window-center-after-install" ]
check "the uninstaller is installed" [ -x "$prefix/uninstall" ]

# The user's data, and a reinstall over the first one.
rm "$data/window-center-after-install"
echo tasks > "$data/notes.db"
echo stray > "$prefix/stray-file"
sh "$package" --passive > "$work/out" 2>&1
check "reinstall exits 0" [ $? -eq 0 ]
check "reinstall replaces the program folder whole" [ ! -e "$prefix/stray-file" ]
check "reinstall keeps the data" grep -qx tasks "$data/notes.db"
check "reinstall asks for no centring" [ ! -e "$data/window-center-after-install" ]
if leftovers; then staging_left=1; else staging_left=0; fi
check "reinstall leaves no staging folders" [ "$staging_left" -eq 0 ]

# An update waits for the running program's single-instance lock.
lock_dir=$XDG_RUNTIME_DIR/local.tavlo.prototype
mkdir -p "$lock_dir"
chmod 700 "$lock_dir"
log=$work/order
private=$(mktemp -d "$work/update.XXXXXX")
cp "$package" "$private/norvel-setup.run"
echo stray > "$prefix/stray-file"
flock "$lock_dir/instance.lock" sh -c "sleep 2; echo released >> '$log'" &
holder=$!
sleep 0.3
"$private/norvel-setup.run" --passive --update --restart --args > "$work/out" 2>&1
status=$?
echo installed >> "$log"
wait "$holder"
check "the update exits 0" [ "$status" -eq 0 ]
check "the update waited for the lock" [ "$(cat "$log")" = "$(printf 'released\ninstalled')" ]
check "the update replaced the program" [ ! -e "$prefix/stray-file" ]
check "the update removed its package" [ ! -e "$private" ]
check "the update keeps the data" grep -qx tasks "$data/notes.db"

# An update gives up, changing nothing, when the program does not let go.
echo stray > "$prefix/stray-file"
flock "$lock_dir/instance.lock" sleep 2 &
holder=$!
sleep 0.3
NORVEL_INSTALLER_WAIT=1 sh "$package" --passive --update > "$work/out" 2>&1
status=$?
check "a held lock fails the update" [ "$status" -ne 0 ]
check "a failed update leaves the installed program" [ -e "$prefix/stray-file" ]
wait "$holder"

# Uninstall.
"$prefix/uninstall" > "$work/out" 2>&1
check "uninstall exits 0" [ $? -eq 0 ]
check "uninstall removes the program" [ ! -e "$prefix" ]
check "uninstall removes the menu entry" [ ! -e "$share/applications/norvel.desktop" ]
check "uninstall removes the icon" [ ! -e "$share/icons/hicolor/256x256/apps/norvel.png" ]
check "uninstall keeps the data" grep -qx tasks "$data/notes.db"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
