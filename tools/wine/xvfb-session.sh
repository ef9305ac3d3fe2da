# Sourced by scripts (bash): an X display of their own (Xvfb) and a Wine prefix of their own that
# runs on it, for programs with windows: the tests of the GUI sample and the docs' screenshots.
#
#   xvfb_session_start PREFIX ARCH WINDOW_OWNER.exe [WIDTHxHEIGHT]
#       starts Xvfb on a free display, exports DISPLAY, WINEPREFIX and Wine's settings, creates
#       the prefix when missing (ARCH win32 or win64) and brings up its wineserver and its
#       desktop process under that display (tools/wine/window_owner.cpp)
#   xvfb_session_stop
#       ends the window owner, the prefix's wineserver (and so its programs) and Xvfb
#
# Wine workaround: a prefix's wineserver and desktop process keep the display they started with
# (none, or an Xvfb that has gone), so this prefix is never the headless one of the tests, and its
# server is started anew each time.
xvfb_session_start() {
  local prefix owner size fifo
  prefix=$(realpath -m "$1")
  XVFB_SESSION_ARCH=$2
  owner=$3
  size=${4:-1280x800}
  XVFB_SESSION_OWNER=$owner
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # Xvfb picks a free display and writes its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
  XVFB_SESSION_PID=$!
  local display=""
  read -r -t 30 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ]; then
    echo "xvfb-session: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset WAYLAND_DISPLAY
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      echo "Creating Wine prefix $prefix ($XVFB_SESSION_ARCH)" >&2
      WINEARCH=$XVFB_SESSION_ARCH wineboot -i </dev/null >"$prefix.log" 2>&1 9>&- || { cat "$prefix.log" >&2; exit 1; }
    fi
    wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
    setsid wineserver -p </dev/null >/dev/null 2>&1 9>&- &
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    setsid wine "$owner" </dev/null >/dev/null 2>&1 9>&- &
    wine "$owner" /wait </dev/null >/dev/null 2>&1 9>&- || echo "xvfb-session: the window owner did not come up" >&2
  ) 9>"$prefix.lock"
}

xvfb_session_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    [ -n "${XVFB_SESSION_OWNER:-}" ] && wine "$XVFB_SESSION_OWNER" /stop </dev/null >/dev/null 2>&1 || true
    wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
  if [ -n "${XVFB_SESSION_PID:-}" ]; then
    kill "$XVFB_SESSION_PID" 2>/dev/null || true
    wait "$XVFB_SESSION_PID" 2>/dev/null || true
    XVFB_SESSION_PID=""
  fi
}
