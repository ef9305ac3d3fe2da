#!/usr/bin/env bash
# Runs the CTest suites of both built trees side by side, each test once: x86 (KOVA_BUILD_DIR,
# default build/) and x64 (KOVA_BUILD_X64_DIR, default build-x64/). Builds nothing.
# Usage: run-suites.sh [LOG_DIR]
# Each suite's output goes to LOG_DIR/x86.log and LOG_DIR/x64.log (default: the trees' own
# ctest.log) and is shown afterwards, x86 first, so both summaries stand at the end. The exit
# code is 0 when both suites passed, else 1.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
build64=${KOVA_BUILD_X64_DIR:-$root/build-x64}
jobs=${KOVA_JOBS:-$(nproc)}
if [ $# -gt 0 ]; then
  mkdir -p "$1"
  log86=$1/x86.log log64=$1/x64.log
else
  log86=$build/ctest.log log64=$build64/ctest.log
fi

# Most tests wait on Wine, on pipes and on the stand-in rather than compute, so each suite runs
# more tests at a time than its half of the cores (4 each on 2 cores); CTest starts the
# fixed-length runs first (their COST) and keeps the tests that share a resource apart
# (RESOURCE_LOCK).
per_suite=$(( jobs / 2 + 3 ))
# Every run is scheduled as a fresh tree's is, by the tests' COST: CTest's own figures from an
# earlier run would put the short tests that share a lock last, and their chain after the rest.
rm -f "$build/Testing/Temporary/CTestCostData.txt" "$build64/Testing/Temporary/CTestCostData.txt"
status86=0 status64=0
ctest --test-dir "$build" -j "$per_suite" --output-on-failure >"$log86" 2>&1 &
pid86=$!
ctest --test-dir "$build64" -j "$per_suite" --output-on-failure >"$log64" 2>&1 || status64=$?
wait "$pid86" || status86=$?
echo "== x86 ($build)"
cat "$log86"
echo "== x64 ($build64)"
cat "$log64"
[ "$status86" -eq 0 ] && [ "$status64" -eq 0 ]
