#!/usr/bin/env bash
# Builds the component and runs the demo client under Wine in the build's own prefix.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
prefix="$build/wineprefix"

bash "$root/tools/setup/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
"$root/tools/wine/prefix.sh" ensure "$prefix"
trap '"$root/tools/wine/prefix.sh" stop "$prefix"' EXIT
"$root/tools/wine/wine-emulator.sh" "$prefix" "$build/bin/kova_demo.exe" "$@"
