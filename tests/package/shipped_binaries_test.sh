#!/usr/bin/env bash
# Every program and DLL that the SDK ships:
# - imports only DLLs that Windows loads from its own folder whatever the search order (the known
#   DLLs): a DLL of any other name, imported, is looked for beside the program first, where anyone
#   who can write the folder (an SDK unpacked in Downloads) can put one. A DLL that is not a known
#   one is loaded at run time from the system folder instead (base/system_library.h). The one
#   exception is comctl32.dll of a program whose manifest names Common-Controls 6, which Windows
#   takes from the side-by-side store;
# - is built for ASLR and DEP (DYNAMIC_BASE and NX_COMPAT, and HIGH_ENTROPY_VA for x64).
#   shipped_binaries_test.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11 (the API
# sets and ntdll are resolved by the loader itself).
known=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll imagehlp.dll
imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll
sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll ntdll.dll "
known=$(echo "$known" | tr '\n' ' ')

failures=0
for file in "$@"; do
  if [[ ! -f $file ]]; then
    echo "MISSING $file"
    failures=$((failures + 1))
    continue
  fi
  headers=$("$objdump" -p "$file")
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
  flags=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers" | tr -s ' \t' ' ')
  wanted="DYNAMIC_BASE NX_COMPAT"
  grep -q 'pei-x86-64' <<<"$headers" && wanted+=" HIGH_ENTROPY_VA"
  for flag in $wanted; do
    if [[ $flags != *"$flag"* ]]; then
      echo "NOT BUILT WITH $flag: $file"
      failures=$((failures + 1))
    fi
  done
  if [[ -z $imports ]]; then
    echo "NO IMPORTS READ $file"
    failures=$((failures + 1))
    continue
  fi
  for dll in $imports; do
    # The common controls come from the side-by-side store, before any folder is searched, when
    # the program's manifest asks for version 6 of them.
    if [[ $dll == comctl32.dll ]] && grep -aq 'Microsoft.Windows.Common-Controls' "$file"; then
      continue
    fi
    if [[ $known != *" $dll "* && $dll != api-ms-win-* ]]; then
      echo "NOT A KNOWN DLL $dll imported by $file"
      failures=$((failures + 1))
    fi
  done
  echo "ok $(basename "$file"): $(echo $imports); $wanted"
done
if ((failures > 0)); then
  echo "FAILED: $failures"
  exit 1
fi
echo "PASSED"
