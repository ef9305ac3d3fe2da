#!/usr/bin/env bash
# The Wine runner starts the program of the bitness that its path names, as Windows does: in a
# 64-bit prefix C:\windows\system32\cscript.exe is the 64-bit script host and syswow64's the
# 32-bit one; in a 32-bit prefix system32 holds the 32-bit one.
# Usage: wine_emulator_bitness_test.sh RUNNER PREFIX SCRIPT
set -euo pipefail
runner=$1 prefix=$2 script=$3
win_script="Z:${script//\//\\}"
failures=0
expect() {
  local want=$1 program=$2 got
  got=$("$runner" "$prefix" "$program" //nologo "$win_script" </dev/null 2>/dev/null | tr -d '\r')
  if [ "$got" = "$want" ]; then echo "ok: $program is $want"; else echo "FAILED: $program gave '$got', not $want"; failures=$((failures + 1)); fi
}
if [ -d "$prefix/drive_c/windows/syswow64" ]; then
  expect AMD64 'C:\windows\system32\cscript.exe'
  expect x86 'C:\windows\syswow64\cscript.exe'
else
  expect x86 'C:\windows\system32\cscript.exe'
fi
exit $failures
