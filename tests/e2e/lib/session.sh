# Shared by the end-to-end runner and the benchmarks of the real window:
# a private X display and, where window behaviour matters, a window manager.
# Source it from bash; every process it starts ends with the calling script.
#
#   session_begin              makes $session (a temporary folder) and the
#                              exit trap that stops what was started
#   start_display LOG          Xvfb on a display number it picks itself;
#                              exports DISPLAY
#   start_window_manager LOG   openbox, waited for until it manages the screen

session_pids=()

session_begin() {
  session=$(mktemp -d)
  trap session_end EXIT
}

session_end() {
  for pid in "${session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$session"
}

start_display() {
  exec 3> "$session/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset > "$1" 2>&1 &
  session_pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$session/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$session/display")"
  unset WAYLAND_DISPLAY XAUTHORITY
}

start_window_manager() {
  HOME="$session" openbox --sm-disable > "$1" 2>&1 &
  session_pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}

# start_keyring LOG: gnome-keyring's Secret Service on the current session bus,
# its login keyring created (or opened) and unlocked with a throwaway password
# read from standard input, so that nothing asks for a password on screen. The
# keyring file lives in the session folder, apart from every test's own home.
start_keyring() {
  local keyring_home="$session/keyring"
  mkdir -p "$keyring_home/data" "$keyring_home/run"
  chmod 700 "$keyring_home/run"
  printf %s norvel-keyring-password |
    HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run" \
      gnome-keyring-daemon --foreground --unlock --components=secrets > "$1" 2>&1 &
  session_pids+=($!)
  for _ in $(seq 200); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -q true && return 0
    sleep 0.05
  done
  echo "gnome-keyring did not come up on the session bus (see $1)" >&2
  return 1
}
