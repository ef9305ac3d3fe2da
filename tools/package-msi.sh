#!/usr/bin/env bash
# Builds the x86 and the x64 tree (tools/build-trees.sh), which make the runtime's Windows
# Installer packages, and prints their paths:
#   build/package/QuimbelKovaRuntime-<version>-x86.msi       for 32-bit Windows
#   build-x64/package/QuimbelKovaRuntime-<version>-x64.msi   for 64-bit Windows (both bitnesses)
# See docs/registration.md, "Installing with the MSI".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
build64=${KOVA_BUILD_X64_DIR:-$root/build-x64}
jobs=${KOVA_JOBS:-$(nproc)}

KOVA_BUILD_DIR="$build" KOVA_BUILD_X64_DIR="$build64" KOVA_JOBS="$jobs" bash "$root/tools/build-trees.sh"
ls "$build"/package/QuimbelKovaRuntime-*-x86.msi "$build64"/package/QuimbelKovaRuntime-*-x64.msi
