#!/bin/sh
# Norvel @NORVEL_VERSION@ for Linux (x86_64): a self-extracting installer for
# one user. It installs into ~/.local/opt/norvel and adds a menu entry and the
# icon to the user's own folders; nothing outside the home folder changes.
#
#   sh norvel-@NORVEL_VERSION@-linux-x86_64.run             install (asks first on a terminal)
#   sh norvel-@NORVEL_VERSION@-linux-x86_64.run --passive   install without questions
#   ~/.local/opt/norvel/uninstall                       remove it again
#
# The updater starts it as
#   --passive --update --restart --previous <program> --args <the program's arguments>
# --update waits until the running program has ended; --restart then starts
# the installed program with the arguments after --args. When the update
# fails, the installer starts the previous program again with them instead
# and leaves the reason for it to show. A package that the updater placed in
# its private folder is removed afterwards; no other file is.
set -eu

version='@NORVEL_VERSION@'
identifier='@NORVEL_IDENTIFIER@'
# "test" for a package of a build with the tests, which is never published.
build_kind='@NORVEL_PACKAGE_KIND@'

passive=0
quiet=0
update=0
restart=0
previous=''
while [ $# -gt 0 ]; do
  case "$1" in
    --passive) passive=1 ;;
    --quiet) quiet=1; passive=1 ;;
    --update) update=1 ;;
    --restart) restart=1 ;;
    --previous)
      [ $# -ge 2 ] || { echo "--previous needs the program's path" >&2; exit 2; }
      previous=$2
      shift ;;
    --args) shift; break ;;
    --help)
      sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) printf 'Unknown option: %s (try --help)\n' "$1" >&2; exit 2 ;;
  esac
  shift
done

# What remains are the program's own arguments for the restart, kept as
# quoted words that `eval set --` turns back into the list.
quote() {
  printf '%s\n' "$1" | sed "s/'/'\\\\''/g; 1s/^/'/; \$s/\$/'/"
}
program_args=''
for argument in "$@"; do
  program_args="$program_args $(quote "$argument")"
done

say() { [ "$quiet" -eq 1 ] || printf '%s\n' "$*"; }
reason=''
cause=''
# fail CAUSE REASON: CAUSE is the word for what went wrong that a failed
# update leaves for the program, which tells the user in its own words.
fail() {
  cause=$1
  shift
  reason=$*
  printf 'Norvel installer: %s\n' "$*" >&2
  exit 1
}

# place FILE MODE: standard input becomes FILE through a fresh file beside it
# that is renamed over it, so a link planted at FILE is replaced, never
# written through.
place() {
  placing=$(mktemp "$(dirname "$1")/.$(basename "$1").XXXXXX") || return 1
  if cat > "$placing" && chmod "$2" "$placing" && mv -fT "$placing" "$1"; then
    return 0
  fi
  rm -f "$placing"
  return 1
}

# A folder of this user that nobody else may enter, as the program requires
# of its lock folder.
private_folder() {
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  [ "$(stat -c %u "$1")" = "$(id -u)" ] || return 1
  [ $((0$(stat -c %a "$1") & 077)) -eq 0 ]
}

# start PROGRAM: runs it with the program's arguments, detached.
start() {
  eval "set -- $program_args"
  setsid "$program" "$@" < /dev/null > /dev/null 2>&1 &
}

[ -n "${HOME:-}" ] && [ "${HOME#/}" != "$HOME" ] || fail no-home "HOME is not an absolute path"
data_home=${XDG_DATA_HOME:-}
[ -n "$data_home" ] && [ "${data_home#/}" != "$data_home" ] || data_home=$HOME/.local/share
prefix=$HOME/.local/opt/norvel
applications=$data_home/applications
icon_dir=$data_home/icons/hicolor/256x256/apps
data_dir=$data_home/$identifier

# The updater's private copy of this package: norvel-setup.run alone in a
# private folder "norvel-update-XXXXXX" where the updater makes them (the
# runtime folder, else the temporary folder). Only such a copy is removed.
remove_private_copy() {
  case "$0" in */norvel-update-??????/norvel-setup.run) ;; *) return 0 ;; esac
  folder=$(cd "$(dirname "$0")" && pwd -P) || return 0
  parent=${XDG_RUNTIME_DIR:-}
  [ "${parent#/}" != "$parent" ] || parent=${TMPDIR:-/tmp}
  parent=$(cd "$parent" 2> /dev/null && pwd -P) || return 0
  [ "$(dirname "$folder")" = "$parent" ] && private_folder "$folder" || return 0
  rm -f "$folder/norvel-setup.run"
  rmdir "$folder" 2> /dev/null || true
}

# An update that fails leaves its cause and reason where the program finds
# them at its next start, and starts again the program that was running, so
# the user is never left without one.
finish() {
  status=$?
  trap - EXIT
  [ -z "${staging:-}" ] || rm -rf "$staging"
  if [ "$update" -eq 1 ] && [ "$status" -ne 0 ]; then
    if [ -z "$reason" ]; then
      case "$status" in
        129 | 130 | 143) cause=interrupted ;;
        *) cause=unknown ;;
      esac
      reason="the installer stopped with exit code $status"
    fi
    mkdir -p -m 700 "$data_dir" 2> /dev/null &&
      printf '%s\n%s\n' "$cause" "$reason" | place "$data_dir/update-failed" 600 ||
      printf 'Norvel installer: cannot keep the reason in %s\n' "$data_dir" >&2
    if [ "$restart" -eq 1 ]; then
      program=$previous
      [ -n "$program" ] && [ -f "$program" ] && [ -x "$program" ] || program=$prefix/bin/norvel
      [ ! -x "$program" ] || start
    fi
  fi
  [ "$update" -eq 0 ] || remove_private_copy
  exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$passive" -eq 0 ] && [ -t 0 ]; then
  printf 'Install Norvel %s into %s? [Y/n] ' "$version" "$prefix"
  read -r answer || answer=n
  case "$answer" in ''|y|Y|yes|Yes) ;; *) say "Nothing was installed."; exit 0 ;; esac
fi
[ "$build_kind" = release ] || say "This package is a test build."

# A menu entry names the program in a double-quoted argument of Exec: there
# ", `, $ and \ take a backslash, the value as a whole doubles every
# backslash, and % is written %%. A tab and a carriage return have escapes of
# their own; a line break or any other control character has none.
[ "$(printf '%s' "$prefix" | LC_ALL=C tr -dc '\001-\010\012-\014\016-\037\177' | wc -c)" -eq 0 ] ||
  fail home-path "the home folder's path holds a line break or another control character, \
which a menu entry cannot name"
exec_path=$(printf '%s' "$prefix/bin/norvel" |
  sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g' -e 's/\t/\\t/g' -e 's/\r/\\r/g')

# An update replaces the program only once the running one has let go of its
# single-instance lock: a restarted program that still found it held would
# take itself for a second launch and end at once. The lock lies where the
# program keeps it, in a folder that must be this user's alone.
if [ "$update" -eq 1 ]; then
  runtime=${XDG_RUNTIME_DIR:-}
  if [ "${runtime#/}" != "$runtime" ]; then
    lock_dir=$runtime/$identifier
  else
    lock_dir=/tmp/$identifier-$(id -u)
  fi
  if [ -e "$lock_dir" ] || [ -L "$lock_dir" ]; then
    private_folder "$lock_dir" ||
      fail lock-folder "$lock_dir is not a private folder of this user; the update was not installed"
    if [ -f "$lock_dir/instance.lock" ]; then
      say "Waiting for Norvel to close…"
      flock -w "${NORVEL_INSTALLER_WAIT:-60}" "$lock_dir/instance.lock" true ||
        fail still-running "Norvel is still running; the update was not installed"
    fi
  fi
fi

say "Installing Norvel $version into $prefix…"
made=$(mkdir -p "$(dirname "$prefix")" "$applications" "$icon_dir" 2>&1) ||
  fail write "cannot create the folders to install into: $made"
first_install=1
[ -d "$prefix" ] && first_install=0
staging=$(mktemp -d "$prefix.new.XXXXXX") || fail write "cannot create a folder beside $prefix"
payload_line=$(awk '/^__NORVEL_PAYLOAD_BELOW__$/ { print NR + 1; exit }' < "$0")
tail -n +"$payload_line" < "$0" | gzip -t 2> /dev/null || fail damaged "the package is damaged"
# tar reads its folder from the working directory: an argument naming it
# would be unquoted by tar, which mangles a path holding backslashes.
unpacked=$({ tail -n +"$payload_line" < "$0" | (cd "$staging" && tar -xzf -); } 2>&1) ||
  fail write "cannot unpack the program into $staging: $unpacked"
chmod 755 "$staging"

# Swap the folders, so the old version stays whole until the new one is in place.
if [ -d "$prefix" ]; then
  old=$(mktemp -d "$prefix.old.XXXXXX")
  mv -T "$prefix" "$old/norvel"
  mv -T "$staging" "$prefix"
  rm -rf "$old"
else
  mv -T "$staging" "$prefix"
fi
staging=''

place "$icon_dir/norvel.png" 644 < "$prefix/share/norvel.png" ||
  fail write "cannot add the icon to $icon_dir"
# Version names the newest format that Debian 12's desktop-file-validate knows
# (it refuses 1.5); the entry uses nothing newer.
place "$applications/norvel.desktop" 644 << DESKTOP || fail write "cannot add the menu entry to $applications"
[Desktop Entry]
Type=Application
Version=1.4
Name=Norvel
Comment=Today, tomorrow and a pool of tasks
Exec="$exec_path"
Icon=norvel
Terminal=false
Categories=Office;ProjectManagement;
StartupWMClass=norvel
DESKTOP
command -v update-desktop-database > /dev/null 2>&1 &&
  update-desktop-database -q "$applications" 2> /dev/null || true

# A first install asks the program to centre its window once.
if [ "$first_install" -eq 1 ]; then
  mkdir -p -m 700 "$data_dir"
  place "$data_dir/window-center-after-install" 600 < /dev/null
fi

say "Norvel $version is installed. Remove it with $prefix/uninstall"
if [ "$restart" -eq 1 ]; then
  program=$prefix/bin/norvel
  start
fi
exit 0
__NORVEL_PAYLOAD_BELOW__
