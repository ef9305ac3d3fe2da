#!/usr/bin/env bash
# Creates the project's Wine prefix when missing and keeps one wineserver running for it.
# Usage: prefix.sh ensure|stop PREFIX [win32|win64 [WINDOW_OWNER.exe]]
# Wine's server and service processes are started with every stream detached, so that they do
# not hold a caller's output open (CTest would wait for them). So is Wine's desktop process:
# the window owner (tools/wine/window_owner.cpp; by default bin/kova_window_owner.exe beside the
# prefix's folder, when it is built) brings it up and keeps it up until the prefix stops.
set -euo pipefail
action=$1
prefix=$(realpath -m "$2")
arch=${3:-win32}
owner=${4:-$(dirname "$prefix")/bin/kova_window_owner.exe}
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case "$action" in
ensure)
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      echo "Creating Wine prefix $prefix ($arch)" >&2
      wineboot -i </dev/null >"$prefix.log" 2>&1 9>&- || { cat "$prefix.log" >&2; exit 1; }
    fi
    # A persistent server: later wine runs attach to it at once.
    setsid wineserver -p </dev/null >/dev/null 2>&1 9>&- &
    # Bring up the service processes now, detached, instead of inside the first test.
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    # The desktop process likewise, through a window owner that stays until the prefix stops
    # (a second one leaves it to the first); then wait until its window exists.
    if [ -f "$owner" ]; then
      setsid wine "$owner" </dev/null >/dev/null 2>&1 9>&- &
      wine "$owner" /wait </dev/null >/dev/null 2>&1 9>&- || echo "prefix.sh: the window owner did not come up" >&2
    fi
  ) 9>"$prefix.lock"
  ;;
stop)
  unset WINEARCH  # the prefix's own
  if [ -d "$prefix" ]; then
    [ -f "$owner" ] && wine "$owner" /stop </dev/null >/dev/null 2>&1 || true
    wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
  ;;
*)
  echo "usage: $0 ensure|stop PREFIX [win32|win64]" >&2
  exit 2
  ;;
esac
