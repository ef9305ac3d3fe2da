#!/usr/bin/env bash
# Runs both test suites N times, each test once per run (no second try), pinned to the given
# cores, and prints one line per run: its number, the x86 and the x64 result, and the tests that
# failed. Builds the trees first (tools/build-trees.sh, on the same cores). The logs of every run
# stay in build/flake-check/run-<n>/. Exit code 0 only when every run passed.
# Usage: run-flake-check.sh [--runs N] [--cores LIST]   (defaults: 5 runs, every core)
#   --cores takes taskset's list form: 0,1 or 2-5. The CTest parallelism follows the number of
#   cores, as in tools/run-tests.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
cores=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument $1 (usage: $0 [--runs N] [--cores LIST])" >&2; exit 2 ;;
  esac
done
case $runs in ''|*[!0-9]*|0) echo "--runs wants a positive number, not '$runs'" >&2; exit 2 ;; esac

pin=()
if [ -n "$cores" ]; then
  pin=(taskset -c "$cores")
  "${pin[@]}" true || { echo "cannot pin to cores '$cores'" >&2; exit 2; }
fi
# The number of cores the runs get, as nproc sees it inside the pinning.
export KOVA_JOBS=${KOVA_JOBS:-$("${pin[@]}" nproc)}
export KOVA_BUILD_DIR=${KOVA_BUILD_DIR:-$root/build}
export KOVA_BUILD_X64_DIR=${KOVA_BUILD_X64_DIR:-$root/build-x64}
logs=$KOVA_BUILD_DIR/flake-check

"${pin[@]}" bash "$root/tools/build-trees.sh"
rm -rf "$logs"
mkdir -p "$logs"

# The names of the tests a CTest log lists as failed ("  12 - name (Failed)").
failed_tests() {
  sed -n '/The following tests FAILED:/,$p' "$1" | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' | tr '\n' ' '
}
# The verdict of a suite from its log: its summary line, or why there is none.
verdict() {
  local line
  line=$(grep -E '^[0-9]+% tests passed' "$1" | tail -1 || true)
  if [ -z "$line" ]; then echo "no summary"; return; fi
  case $line in 100%*) echo "passed" ;; *) echo "$line" | sed 's/.*, \([0-9]*\) tests failed out of \([0-9]*\)/\1 of \2 failed/' ;; esac
}

table=$(printf '%-4s  %-16s  %-16s  %s' run x86 x64 "failing tests")
failed_runs=0
for run in $(seq 1 "$runs"); do
  dir=$logs/run-$run
  start=$(date +%s)
  status=0
  "${pin[@]}" bash "$root/tools/run-suites.sh" "$dir" >"$dir.out" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  failing="$(failed_tests "$dir/x86.log" | sed 's/[^ ][^ ]*/x86:&/g')$(failed_tests "$dir/x64.log" | sed 's/[^ ][^ ]*/x64:&/g')"
  [ "$status" -ne 0 ] && failed_runs=$((failed_runs + 1))
  row=$(printf '%-4s  %-16s  %-16s  %s' "$run" "$(verdict "$dir/x86.log")" "$(verdict "$dir/x64.log")" "${failing:-none} (${seconds} s)")
  echo "$row"
  table+=$'\n'"$row"
done

echo
echo "Flake check: $runs runs on cores ${cores:-(all)}, $KOVA_JOBS jobs; logs in $logs"
echo "$table"
echo "$failed_runs of $runs runs failed"
[ "$failed_runs" -eq 0 ]
