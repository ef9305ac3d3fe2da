#!/usr/bin/env bash
# Installs what is missing, builds the component and its tests, and runs the whole suite under
# Wine in the build's own prefix. Works as root and as an ordinary user (sudo for packages).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
jobs=${KOVA_JOBS:-$(nproc)}

bash "$root/tools/setup/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
