#!/usr/bin/env bash
# Builds what the SDK ships (the kova_sdk target: the DLLs, kova.exe, the stand-in, the headers
# and type libraries; no test and no fuzzer) in the x86 and the x64 tree (tools/build-trees.sh)
# and makes the SDK's ZIP over both: build-x64/package/QuimbelKovaSDK-<version>.zip. Prints the
# ZIP's path.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
build64=${KOVA_BUILD_X64_DIR:-$root/build-x64}
jobs=${KOVA_JOBS:-$(nproc)}

KOVA_BUILD_DIR="$build" KOVA_BUILD_X64_DIR="$build64" KOVA_JOBS="$jobs" bash "$root/tools/build-trees.sh" kova_sdk
(cd "$build64" && cpack --config CPackConfig.cmake >/dev/null)
ls "$build64"/package/QuimbelKovaSDK-*.zip
