#!/usr/bin/env bash
# Installs what is missing, builds the component and its tests for x86 (build/) and x64
# (build-x64/), and runs the whole suite of each under Wine in the tree's own prefix (win32 and
# win64). The two CTest runs go side by side; the host-side fuzzer runs once, in the x86 tree.
# Works as root and as an ordinary user (sudo for packages).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
build64=${KOVA_BUILD_X64_DIR:-$root/build-x64}
jobs=${KOVA_JOBS:-$(nproc)}

KOVA_BUILD_DIR="$build" KOVA_BUILD_X64_DIR="$build64" KOVA_JOBS="$jobs" bash "$root/tools/build-trees.sh"

# Each run gets half the jobs (at least one); the x64 run's output is shown after the x86 run's,
# so both summaries stand at the end.
half=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
log64="$build64/ctest.log"
# Each test runs once: a failure fails the run, and its output stays in the log.
ctest --test-dir "$build64" -j "$half" --output-on-failure >"$log64" 2>&1 &
pid64=$!
status=0
echo "== x86 ($build)"
ctest --test-dir "$build" -j "$half" --output-on-failure || status=$?
status64=0
wait "$pid64" || status64=$?
echo "== x64 ($build64)"
cat "$log64"
[ "$status" -eq 0 ] && [ "$status64" -eq 0 ]
