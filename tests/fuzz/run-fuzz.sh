#!/bin/sh
# Runs the codec fuzzer for a bounded time over the committed seeds.
# Usage: run-fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS
# New inputs go to WORK_DIR (inside the build), never into the seed folder of the source tree.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$work/../" "$work" "$seeds"
