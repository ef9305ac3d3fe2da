#!/usr/bin/env bash
# Every complete C++ example of the docs (a ```cpp block of docs/*.md that is not marked
# `fragment`) is compiled as a client compiles it (the SDK's headers, QuimbelKovaLib_i.c, ole32,
# oleaut32, uuid, user32), warnings as errors, then run under Wine with the component registered
# and the stand-in installed as the application: it must end with exit code 0.
# Usage: cpp_examples_test.sh PREFIX CXX CC GENERATED_DIR INTERFACE_DIR DLL APPDIR WORK
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=$(realpath -m "$1") cxx=$2 cc=$3 generated=$4 interface=$5 dll=$6 appdir=$7 work=$8
# shellcheck source=../support/wine_programs.sh
. "$root/tests/support/wine_programs.sh"

rm -rf "$work"
mkdir -p "$work"
cleanup() {
  quiet system regsvr32.exe /s /u "$(winpath "$dll")" || true
  quiet "$root/tools/install-kova-app.sh" --uninstall "$prefix" || true
}
trap cleanup EXIT

"$cc" -c -I "$generated" "$generated/QuimbelKovaLib_i.c" -o "$work/guids.o"
failures=0 complete=0 fragments=0
programs=()
while IFS=$'\t' read -r file where language marks; do
  if [[ " $marks " == *" fragment "* ]]; then
    fragments=$((fragments + 1))
    continue
  fi
  complete=$((complete + 1))
  source_file=${file%.block}.cpp
  cp "$file" "$source_file"
  if "$cxx" -std=c++17 -Wall -Wextra -Werror -static -I "$generated" -I "$interface" "$source_file" "$work/guids.o" \
       -lole32 -loleaut32 -luuid -luser32 -o "${file%.block}.exe" >"${file%.block}.log" 2>&1; then
    programs+=("${file%.block}.exe	$where")
  else
    echo "FAILED: $where does not compile:"
    sed -e 's/^/    /' "${file%.block}.log"
    failures=$((failures + 1))
  fi
done < <(awk -v langs="cpp" -v out="$work" -f "$root/tests/docs/extract_blocks.awk" "$root"/docs/*.md)

system regsvr32.exe /s "$(winpath "$dll")" </dev/null
quiet "$root/tools/install-kova-app.sh" "$prefix" "$appdir"
for entry in "${programs[@]}"; do
  program=${entry%%	*} where=${entry#*	}
  status=0
  timeout 120 "$root/tools/wine/wine-emulator.sh" "$prefix" "$program" </dev/null >"$program.out" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    echo "$where: compiles and runs ($(tr -d '\r' <"$program.out" | tr '\n' ';'))"
  else
    echo "FAILED: $where ends with exit code $status:"
    tr -d '\r' <"$program.out" | sed -e 's/^/    /'
    failures=$((failures + 1))
  fi
done
echo "$complete complete C++ example(s), $fragments fragment(s)"
if [ $complete -eq 0 ]; then
  echo "FAILED: no complete C++ example was found in docs/"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ] && rm -rf "$work"
exit $failures
