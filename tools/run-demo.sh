#!/usr/bin/env bash
# Builds the component, registers it in the build's own Wine prefix with regsvr32, installs the
# stand-in Kova application there, and runs the C++ client sample against them. Registration and the
# application's entry are taken back at the end, so the prefix is left as the tests expect it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
prefix="$build/wineprefix"
run() { "$root/tools/wine/wine-emulator.sh" "$prefix" "$@"; }
# Wine's drive Z: is the Unix root.
dll="Z:${build//\//\\}\\bin\\QuimbelKovaExtensions.dll"

bash "$root/tools/setup/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
# Quiet when the build succeeds; its output is shown when it fails.
if ! cmake --build "$build" -j "$(nproc)" >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log" >&2
  exit 1
fi
"$root/tools/wine/prefix.sh" ensure "$prefix"

cleanup() {
  run regsvr32 /s /u "$dll" </dev/null >/dev/null 2>&1 || true
  bash "$root/tools/install-kova-app.sh" --uninstall "$prefix" >/dev/null 2>&1 || true
  "$root/tools/wine/prefix.sh" stop "$prefix"
}
trap cleanup EXIT

run regsvr32 /s "$dll" </dev/null
echo "Registered $dll"
bash "$root/tools/install-kova-app.sh" "$prefix" "$build/kova_app"
run "$build/bin/kova_cpp_client.exe" "$@"
