#!/bin/sh
# Norvel @NORVEL_VERSION@ for Linux (x86_64): a self-extracting installer for
# one user. It installs into ~/.local/opt/norvel and adds a menu entry and the
# icon to the user's own folders; nothing outside the home folder changes.
#
#   sh norvel-@NORVEL_VERSION@-linux-x86_64.run             install (asks first on a terminal)
#   sh norvel-@NORVEL_VERSION@-linux-x86_64.run --passive   install without questions
#   ~/.local/opt/norvel/uninstall                       remove it again
#
# The updater starts it as: --passive --update --restart --args <the program's arguments>
# --update waits until the running program has ended, and removes this file
# afterwards; --restart starts the installed program with the arguments after --args.
set -eu

version='@NORVEL_VERSION@'
identifier='@NORVEL_IDENTIFIER@'

passive=0
quiet=0
update=0
restart=0
while [ $# -gt 0 ]; do
  case "$1" in
    --passive) passive=1 ;;
    --quiet) quiet=1; passive=1 ;;
    --update) update=1 ;;
    --restart) restart=1 ;;
    --args) shift; break ;;
    --help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) echo "Unknown option: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
# What remains are the program's own arguments for the restart.

say() { [ "$quiet" -eq 1 ] || printf '%s\n' "$*"; }
fail() { printf 'Norvel installer: %s\n' "$*" >&2; exit 1; }

[ -n "${HOME:-}" ] && [ "${HOME#/}" != "$HOME" ] || fail "HOME is not an absolute path"
data_home=${XDG_DATA_HOME:-}
[ -n "$data_home" ] && [ "${data_home#/}" != "$data_home" ] || data_home=$HOME/.local/share
prefix=$HOME/.local/opt/norvel
applications=$data_home/applications
icon_dir=$data_home/icons/hicolor/256x256/apps
data_dir=$data_home/$identifier

if [ "$passive" -eq 0 ] && [ -t 0 ]; then
  printf 'Install Norvel %s into %s? [Y/n] ' "$version" "$prefix"
  read -r answer || answer=n
  case "$answer" in ''|y|Y|yes|Yes) ;; *) say "Nothing was installed."; exit 0 ;; esac
fi

# An update replaces the program only once the running one has let go of its
# single-instance lock: a restarted program that still found it held would
# take itself for a second launch and end at once.
if [ "$update" -eq 1 ]; then
  runtime=${XDG_RUNTIME_DIR:-}
  if [ -n "$runtime" ] && [ "${runtime#/}" != "$runtime" ]; then
    lock=$runtime/$identifier/instance.lock
  else
    lock=/tmp/$identifier-$(id -u)/instance.lock
  fi
  if [ -f "$lock" ]; then
    say "Waiting for Norvel to close…"
    flock -w "${NORVEL_INSTALLER_WAIT:-60}" "$lock" true ||
      fail "Norvel is still running; the update was not installed"
  fi
fi

say "Installing Norvel $version into $prefix…"
mkdir -p "$(dirname "$prefix")" "$applications" "$icon_dir"
first_install=1
[ -d "$prefix" ] && first_install=0
staging=$(mktemp -d "$prefix.new.XXXXXX")
trap 'rm -rf "$staging"' EXIT
payload_line=$(awk '/^__NORVEL_PAYLOAD_BELOW__$/ { print NR + 1; exit }' "$0")
tail -n +"$payload_line" "$0" | tar -xzf - -C "$staging" ||
  fail "the package is damaged"
chmod 755 "$staging"

# Swap the folders, so the old version stays whole until the new one is in place.
if [ -d "$prefix" ]; then
  old=$(mktemp -d "$prefix.old.XXXXXX")
  mv "$prefix" "$old/norvel"
  mv "$staging" "$prefix"
  rm -rf "$old"
else
  mv "$staging" "$prefix"
fi
trap - EXIT

cp "$prefix/share/norvel.png" "$icon_dir/norvel.png"
desktop=$applications/norvel.desktop
cat > "$desktop.tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Version=1.5
Name=Norvel
Comment=Today, tomorrow and a pool of tasks
Exec="$prefix/bin/norvel"
Icon=norvel
Terminal=false
Categories=Office;ProjectManagement;
StartupWMClass=norvel
DESKTOP
mv "$desktop.tmp" "$desktop"
command -v update-desktop-database >/dev/null 2>&1 &&
  update-desktop-database -q "$applications" 2>/dev/null || true

# A first install asks the program to centre its window once.
if [ "$first_install" -eq 1 ]; then
  mkdir -p "$data_dir"
  : > "$data_dir/window-center-after-install"
fi

if [ "$update" -eq 1 ]; then
  # The updater's private copy of this package has done its work.
  rm -f "$0"
  rmdir "$(dirname "$0")" 2>/dev/null || true
fi

say "Norvel $version is installed. Remove it with $prefix/uninstall"
if [ "$restart" -eq 1 ]; then
  setsid "$prefix/bin/norvel" "$@" </dev/null >/dev/null 2>&1 &
fi
exit 0
__NORVEL_PAYLOAD_BELOW__
