#!/usr/bin/env bash
# Installs what is missing, builds the component and its tests for x86 (build/) and x64
# (build-x64/), and runs the whole suite of each under Wine in the tree's own prefix (win32 and
# win64). The two CTest runs go side by side (tools/run-suites.sh); the host-side fuzzer runs
# once, in the x86 tree. Each test runs once: a failure fails the run, and its output stays in
# the log. Works as root and as an ordinary user (sudo for packages).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KOVA_BUILD_DIR=${KOVA_BUILD_DIR:-$root/build}
export KOVA_BUILD_X64_DIR=${KOVA_BUILD_X64_DIR:-$root/build-x64}
export KOVA_JOBS=${KOVA_JOBS:-$(nproc)}

bash "$root/tools/build-trees.sh"
bash "$root/tools/run-suites.sh"
