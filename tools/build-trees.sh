#!/usr/bin/env bash
# Installs what is missing, then configures and builds the x86 tree and the x64 tree the one way
# that the tests and the SDK package both rely on. The trees: KOVA_BUILD_DIR (default build/) and
# KOVA_BUILD_X64_DIR (default build-x64/); KOVA_JOBS parallel jobs (default: every core).
# Usage: build-trees.sh [TARGET...]   (default: everything; tools/package-sdk.sh builds kova_sdk)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
build64=${KOVA_BUILD_X64_DIR:-$root/build-x64}
jobs=${KOVA_JOBS:-$(nproc)}

bash "$root/tools/setup/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
# The x64 tree's side-by-side tests use the x86 tree's DLL and client.
cmake -S "$root" -B "$build64" -G Ninja -DKOVA_TARGET_ARCH=x86_64 -DKOVA_WITH_FUZZER=OFF \
  -DKOVA_X86_BUILD_DIR="$build" >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$build" -j "$jobs" "${targets[@]}"
cmake --build "$build64" -j "$jobs" "${targets[@]}"
