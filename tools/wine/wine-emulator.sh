#!/bin/sh
# Runs a Windows program under Wine in the project's own prefix (never ~/.wine).
# Usage: wine-emulator.sh PREFIX PROGRAM.exe [ARGS...]
# The wineserver of the prefix is started beforehand by prefix.sh, so this only execs wine.
prefix=$(realpath -m "$1")  # Wine wants an absolute path
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${KOVA_WINEDEBUG:--all}"
# A test may add overrides of its own (KOVA_WINEDLLOVERRIDES), for instance the Windows load
# order for one DLL: Wine takes them from the environment that the process starts with.
export WINEDLLOVERRIDES="mscoree,mshtml=${KOVA_WINEDLLOVERRIDES:+;$KOVA_WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

# Wine 8: `wine` starts a program as a 32-bit process would, so in a 64-bit prefix
# C:\windows\system32\<program> becomes the 32-bit one of syswow64. A program named by its
# system32 path there is the 64-bit one, as on Windows: it needs Wine's 64-bit loader.
loader=wine
if [ -d "$prefix/drive_c/windows/syswow64" ]; then
  case "$1" in
  [Cc]:[\\/][Ww][Ii][Nn][Dd][Oo][Ww][Ss][\\/][Ss][Yy][Ss][Tt][Ee][Mm]32[\\/]*)
    for candidate in wine64 /usr/lib/wine/wine64; do
      if command -v "$candidate" >/dev/null 2>&1; then loader=$candidate; break; fi
    done
    ;;
  esac
fi
exec "$loader" "$@"
