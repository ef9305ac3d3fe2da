#!/usr/bin/env bash
# Runs the package test program in a Wine prefix of its own, created fresh for the run inside the
# build tree, beside a copy of the SDK's binaries laid out as its ZIP holds them
# (QuimbelKovaSDK/bin/x86, bin/x64). Both go again when the test passes.
# Usage: msi_test.sh WORK_DIR WINEARCH TEST.exe STAGE_DIR...   (STAGE_DIR: .../stage/<x86|x64>)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$1 arch=$2 test=$3
shift 3
rm -rf "$work"
mkdir -p "$work/QuimbelKovaSDK/bin"
for stage in "$@"; do cp -r "$stage" "$work/QuimbelKovaSDK/bin/$(basename "$stage")"; done
prefix=$work/wineprefix
"$root/tools/wine/prefix.sh" ensure "$prefix" "$arch"
status=0
"$root/tools/wine/wine-emulator.sh" "$prefix" "$test" || status=$?
"$root/tools/wine/prefix.sh" stop "$prefix"
if [ $status -eq 0 ]; then rm -rf "$work"; fi
exit $status
