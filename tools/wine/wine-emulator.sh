#!/bin/sh
# Runs a Windows program under Wine in the project's own prefix (never ~/.wine).
# Usage: wine-emulator.sh PREFIX PROGRAM.exe [ARGS...]
# The wineserver of the prefix is started beforehand by prefix.sh, so this only execs wine.
prefix=$(realpath -m "$1")  # Wine wants an absolute path
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${KOVA_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
