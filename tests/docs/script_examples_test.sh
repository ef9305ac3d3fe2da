#!/usr/bin/env bash
# Every VBScript and JScript example of the docs (```vbscript, ```js blocks of docs/*.md; a block
# marked `windows-only` needs what Wine's script host lacks, COM events) runs under the prefix's
# cscript with both DLLs registered and the stand-in installed as the application. Wine's cscript
# hides script errors and exits 0, so each example gets a last line that prints a mark, and the
# mark must be the last thing it printed.
# Usage: script_examples_test.sh PREFIX BINDIR APPDIR WORK
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=$(realpath -m "$1") bindir=$2 appdir=$3 work=$4
# shellcheck source=../support/wine_programs.sh
. "$root/tests/support/wine_programs.sh"
dlls=("$(winpath "$bindir/QuimbelKovaExtensions.dll")" "$(winpath "$bindir/QuimbelKovaScript.dll")")
mark="--- the example ran to its end"

rm -rf "$work"
mkdir -p "$work"
cleanup() {
  for dll in "${dlls[@]}"; do quiet system regsvr32.exe /s /u "$dll" || true; done
  quiet "$root/tools/install-kova-app.sh" --uninstall "$prefix" || true
}
trap cleanup EXIT
for dll in "${dlls[@]}"; do system regsvr32.exe /s "$dll" </dev/null; done
quiet "$root/tools/install-kova-app.sh" "$prefix" "$appdir"

failures=0 ran=0 skipped=0
while IFS=$'\t' read -r file where language marks; do
  if [[ " $marks " == *" windows-only "* ]]; then
    echo "$where: not run (windows-only)"
    skipped=$((skipped + 1))
    continue
  fi
  ran=$((ran + 1))
  case $language in
  vbscript) script=${file%.block}.vbs; cp "$file" "$script"; printf '\r\nWScript.Echo "%s"\r\n' "$mark" >>"$script" ;;
  *) script=${file%.block}.js; cp "$file" "$script"; printf '\r\nWScript.Echo("%s");\r\n' "$mark" >>"$script" ;;
  esac
  system cscript.exe //nologo "$(winpath "$script")" </dev/null 2>&1 | tr -d '\r' >"$script.out" || true
  if [ "$(tail -n 1 "$script.out")" = "$mark" ]; then
    echo "$where: runs to its end ($(head -n -1 "$script.out" | tr '\n' ';'))"
  else
    echo "FAILED: $where did not run to its end; it printed:"
    sed -e 's/^/    /' "$script.out"
    failures=$((failures + 1))
  fi
done < <(awk -v langs="vbscript js jscript" -v out="$work" -f "$root/tests/docs/extract_blocks.awk" "$root"/docs/*.md)
echo "$ran script example(s) ran, $skipped left to Windows"
if [ $ran -eq 0 ]; then
  echo "FAILED: no VBScript or JScript example was found in docs/"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ] && rm -rf "$work"
exit $failures
