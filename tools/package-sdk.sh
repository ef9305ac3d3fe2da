#!/usr/bin/env bash
# Builds the x86 and the x64 tree (as tools/run-tests.sh configures them) and makes the SDK's
# ZIP over both: build-x64/package/QuimbelKovaSDK-<version>.zip. Prints the ZIP's path.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
build64=${KOVA_BUILD_X64_DIR:-$root/build-x64}
jobs=${KOVA_JOBS:-$(nproc)}

bash "$root/tools/setup/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake -S "$root" -B "$build64" -G Ninja -DKOVA_TARGET_ARCH=x86_64 -DKOVA_WITH_FUZZER=OFF \
  -DKOVA_X86_BUILD_DIR="$build" >/dev/null
cmake --build "$build" -j "$jobs"
cmake --build "$build64" -j "$jobs"
(cd "$build64" && cpack --config CPackConfig.cmake >/dev/null)
ls "$build64"/package/QuimbelKovaSDK-*.zip
