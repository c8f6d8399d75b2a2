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
