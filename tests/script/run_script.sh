#!/usr/bin/env bash
# Runs one script through the prefix's real cscript against the stand-in application, with both
# DLLs registered as an installation registers them and the stand-in installed as the Kova
# application, and compares everything the script printed with the expected lines. Wine's
# script host hides script errors and exits 0, so a script that dies shows as missing lines
# (each script ends with a summary line).
# Usage: run_script.sh PREFIX BINDIR APPDIR SCRIPT EXPECTED [SCENARIO]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=$(realpath -m "$1") bindir=$2 appdir=$3 script=$4 expected=$5 scenario=${6:-}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# shellcheck source=../support/wine_programs.sh
. "$root/tests/support/wine_programs.sh"
dlls=("$(winpath "$bindir/QuimbelKovaExtensions.dll")" "$(winpath "$bindir/QuimbelKovaScript.dll")")

cleanup() {
  for dll in "${dlls[@]}"; do quiet system regsvr32.exe /s /u "$dll" || true; done
  quiet "$root/tools/install-kova-app.sh" --uninstall "$prefix" || true
}
trap cleanup EXIT

for dll in "${dlls[@]}"; do system regsvr32.exe /s "$dll" </dev/null; done
quiet "$root/tools/install-kova-app.sh" "$prefix" "$appdir"
if [ -n "$scenario" ]; then
  export KOVA_APP_SCENARIO
  KOVA_APP_SCENARIO=$(winpath "$scenario")
fi

actual=$(mktemp)
system cscript.exe //nologo "$(winpath "$script")" </dev/null 2>&1 | tr -d '\r' >"$actual" || true
if diff -u "$expected" "$actual"; then
  echo "$(basename "$script"): every line as expected"
  rm -f "$actual"
else
  echo "$(basename "$script"): the output differs from $(basename "$expected") (above)"
  rm -f "$actual"
  exit 1
fi
