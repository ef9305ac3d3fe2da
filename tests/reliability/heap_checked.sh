#!/usr/bin/env bash
# Runs a reliability program under Wine with its heap checking on (WINEDEBUG=warn+heap): first
# as a baseline that does everything but call the component, then for real. A kind of heap
# warning that the real run shows and the baseline does not fails the run, whatever the
# program's own verdict.
# Usage: heap_checked.sh EMULATOR PREFIX PROGRAM.exe [ARGS...]
set -uo pipefail
emulator=$1
prefix=$2
program=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per kind of warning: thread ids and addresses left out.
kinds() {
  grep -aE '(warn|err):heap' "$1" | sed -E 's/^[0-9a-f]{4}://; s/0x[0-9a-fA-F]+/#/g; s/\b[0-9a-fA-F]{6,}\b/#/g' | sort -u
}

KOVA_WINEDEBUG=warn+heap "$emulator" "$prefix" "$program" --baseline >"$work/baseline.out" 2>"$work/baseline.err"
KOVA_WINEDEBUG=warn+heap "$emulator" "$prefix" "$program" "$@" 2>"$work/run.err"
status=$?

kinds "$work/baseline.err" >"$work/baseline.kinds"
kinds "$work/run.err" >"$work/run.kinds"
new=$(comm -13 "$work/baseline.kinds" "$work/run.kinds")
if [ -n "$new" ]; then
  echo "HEAP: warnings that the baseline run does not show:"
  echo "$new" | head -20
  grep -aE '(warn|err):heap' "$work/run.err" | head -20
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "--- the last lines the run wrote to stderr:"
  grep -avE 'fixme:' "$work/run.err" | tail -20
fi
echo "heap check: $(wc -l <"$work/baseline.kinds") kinds of heap warning in the baseline, $(wc -l <"$work/run.kinds") in the run"
exit "$status"
