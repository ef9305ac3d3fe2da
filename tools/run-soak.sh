#!/usr/bin/env bash
# The long form of the reliability programs (tests/reliability/): hostile, threads, release and
# leaks one after another for a share of the given minutes each, under Wine's heap checking,
# then a summary of their figures. Builds nothing: run tools/run-tests.sh (or cmake --build) first.
# Usage: tools/run-soak.sh [--minutes N] [--seed N]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
minutes=10
seed=0
while [ $# -gt 0 ]; do
  case "$1" in
  --minutes) minutes=$2; shift 2 ;;
  --seed) seed=$2; shift 2 ;;
  *) echo "usage: $0 [--minutes N] [--seed N]" >&2; exit 2 ;;
  esac
done
case "$minutes$seed" in *[!0-9]*) echo "usage: $0 [--minutes N] [--seed N] (whole numbers)" >&2; exit 2 ;; esac
[ "$minutes" -gt 0 ] || { echo "$0: --minutes must be at least 1" >&2; exit 2; }

for program in hostile threads release leaks; do
  [ -f "$build/bin/reliability_$program.exe" ] || { echo "$0: build first ($build/bin/reliability_$program.exe is missing)" >&2; exit 2; }
done
prefix=$(sed -n 's/^KOVA_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
arch=$(sed -n 's/^KOVA_WINEARCH:STRING=//p' "$build/CMakeCache.txt")
"$root/tools/wine/prefix.sh" ensure "${prefix:-$build/wineprefix}" "${arch:-win32}"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
total=$((minutes * 60))
status=0
started=$(date +%s)
# Shares of the time, in percent.
for entry in hostile:40 threads:25 release:20 leaks:15; do
  program=${entry%%:*}
  seconds=$((total * ${entry##*:} / 100))
  [ "$seconds" -ge 10 ] || seconds=10
  echo "== $program for $seconds s"
  if ! "$root/tests/reliability/heap_checked.sh" "$root/tools/wine/wine-emulator.sh" "${prefix:-$build/wineprefix}" \
      "$build/bin/reliability_$program.exe" --seconds "$seconds" --seed "$seed" | tee "$logs/$program.log"; then
    status=1
  fi
done

# The figures lines: "FIGURES program=<p> key=value ...".
sum() {
  local total=0 value
  for program in hostile threads release leaks; do
    value=$(grep -ao "^FIGURES program=$program .*" "$logs/$program.log" | grep -o " $1=[0-9]*" | cut -d= -f2 | head -1)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}
echo
echo "== soak summary: $minutes minutes asked, $(( ($(date +%s) - started) / 60 )) minutes run, seed ${seed/#0/per program}"
printf '%-10s %10s %10s %10s %9s\n' program calls exchanges sessions failures
for program in hostile threads release leaks; do
  line=$(grep -a "^FIGURES program=$program " "$logs/$program.log" | head -1)
  if [ -z "$line" ]; then
    printf '%-10s %s\n' "$program" "no figures: the program did not finish"
    status=1
    continue
  fi
  get() { echo "$line" | grep -o " $1=[^ ]*" | cut -d= -f2; }
  printf '%-10s %10s %10s %10s %9s   seed %s\n' "$program" "$(get calls)" "$(get exchanges)" "$(get sessions)" \
    "$(get failures)" "$(get seed)"
done
printf '%-10s %10s %10s %10s %9s\n' all "$(sum calls)" "$(sum exchanges)" "$(sum sessions)" "$(sum failures)"
echo "chaos actions:"
cat "$logs"/*.log | grep -a '^FIGURES' | grep -o ' chaos\.[a-z_]*=[0-9]*' | sed 's/^ chaos\.//' |
  awk -F= '{n[$1] += $2} END {for (k in n) printf "  %-17s %d\n", k, n[k]}' | sort
echo "leak figures, start and end (leaks: its start is taken after a warm-up):"
for program in hostile threads release leaks; do
  line=$(grep -a "^FIGURES program=$program " "$logs/$program.log" | head -1)
  [ -n "$line" ] || continue
  get() { echo "$line" | grep -o " $1=[^ ]*" | cut -d= -f2; }
  printf '  %-8s handles %s -> %s, threads %s -> %s, private KiB %s -> %s, heap blocks %s -> %s, stand-ins left %s\n' \
    "$program" "$(get handles.start)" "$(get handles.end)" "$(get threads.start)" "$(get threads.end)" \
    "$(get private_kib.start)" "$(get private_kib.end)" "$(get heap_blocks.start)" "$(get heap_blocks.end)" \
    "$(get strays)"
done
grep -ah '^FAILED\|^HEAP' "$logs"/*.log | head -40 || true
echo "invariant failures: $(sum failures); verdict: $([ "$status" -eq 0 ] && echo passed || echo FAILED)"
exit "$status"
