#!/usr/bin/env bash
# Writes the object's table of transitions, as the code's rows print it, into docs/reference.md
# between its two markers (the reference test checks that the two agree).
# Usage: update-transition-table.sh   (uses the x86 tree, KOVA_BUILD_DIR, default build/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
cmake --build "$build" --target kova_print_transitions >/dev/null
bash "$root/tools/wine/prefix.sh" ensure "$build/wineprefix" >/dev/null
table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$root/tools/wine/wine-emulator.sh" "$build/wineprefix" "$build/bin/kova_print_transitions.exe" | tr -d '\r' >"$table"
reference="$root/docs/reference.md"
awk -v table="$table" '
  /^<!-- The table below is printed from the component/ { print; while ((getline line < table) > 0) print line; skipping = 1; next }
  /^<!-- End of the printed table\. -->/ { skipping = 0 }
  !skipping { print }
' "$reference" >"$reference.new"
mv "$reference.new" "$reference"
grep -q '^<!-- End of the printed table. -->' "$reference" || { echo "docs/reference.md has no table markers" >&2; exit 1; }
