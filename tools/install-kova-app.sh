#!/usr/bin/env bash
# Installs the stand-in Kova application into a Wine prefix as its installer would: an entry
# under the Uninstall key that names it and points at its folder.
# Usage: install-kova-app.sh PREFIX [APPDIR]      install (APPDIR holds KovaApp.exe)
#        install-kova-app.sh --uninstall PREFIX   remove the entry again
# APPDIR defaults to $KOVA_BUILD_DIR/kova_app (build/kova_app of this tree). The entry's key name
# is $KOVA_UNINSTALL_SUBKEY, QuimbelKova unless set. In a 64-bit prefix the plain `wine reg` is
# the 32-bit one, so the entry lands in the 32-bit view, as a 32-bit installer's would: both
# builds of the component read that view.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: $0 PREFIX [APPDIR] | $0 --uninstall PREFIX" >&2
  exit 2
}

uninstall=0
if [ "${1:-}" = --uninstall ]; then
  uninstall=1
  shift
fi
[ $# -ge 1 ] || usage
prefix=$(realpath -m "$1")
# A prefix has its drive mappings from its creation on (its registry files are written later).
[ -d "$prefix/dosdevices" ] || { echo "$0: no Wine prefix at $prefix" >&2; exit 1; }

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\'"${KOVA_UNINSTALL_SUBKEY:-QuimbelKova}"

# Runs `wine reg` with its streams detached (a wineserver it starts must not hold the caller's
# output open) and shows its output only when it fails.
reg() {
  local out status=0
  out=$(mktemp)
  wine reg "$@" </dev/null >"$out" 2>&1 || status=$?
  [ $status -eq 0 ] || cat "$out" >&2
  rm -f "$out"
  return $status
}

if [ $uninstall -eq 1 ]; then
  [ $# -eq 1 ] || usage
  reg delete "$key" /f || true
  exit 0
fi

[ $# -le 2 ] || usage
appdir=$(realpath -m "${2:-${KOVA_BUILD_DIR:-$root/build}/kova_app}")
[ -f "$appdir/KovaApp.exe" ] || { echo "$0: no KovaApp.exe in $appdir" >&2; exit 1; }
# Wine's drive Z: is the Unix root.
location="Z:${appdir//\//\\}\\"

reg add "$key" /v DisplayName /t REG_SZ /d 'Quimbel(R) Kova' /f
reg add "$key" /v VersionMajor /t REG_DWORD /d 2 /f
reg add "$key" /v VersionMinor /t REG_DWORD /d 1 /f
reg add "$key" /v InstallLocation /t REG_SZ /d "$location" /f
echo "Installed $location into $prefix"
