#!/usr/bin/env bash
# Creates the project's Wine prefix when missing and keeps one wineserver running for it.
# Usage: prefix.sh ensure PREFIX [win32|win64]   |   prefix.sh stop PREFIX
# Wine's server and service processes are started with every stream detached, so that they do
# not hold a caller's output open (CTest would wait for them).
set -euo pipefail
action=$1
prefix=$(realpath -m "$2")
arch=${3:-win32}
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
  ) 9>"$prefix.lock"
  ;;
stop)
  [ -d "$prefix" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: $0 ensure|stop PREFIX [win32|win64]" >&2
  exit 2
  ;;
esac
