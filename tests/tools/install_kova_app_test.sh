#!/usr/bin/env bash
# The installer script writes the application's Uninstall entry into a Wine prefix and removes it
# again. It works on an entry name of its own, so the prefix's real entry is left alone.
# Usage: install_kova_app_test.sh SCRIPT PREFIX APPDIR
set -euo pipefail
script=$1 prefix=$2 appdir=$3
export KOVA_UNINSTALL_SUBKEY="QuimbelKovaTest-$$"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\'"$KOVA_UNINSTALL_SUBKEY"
failures=0

check() {
  if "$@"; then echo "ok: ${*: -1}"; else echo "FAILED: $*"; failures=$((failures + 1)); fi
}
query() { wine reg query "$key" </dev/null 2>/dev/null | tr -d '\r'; }
has() { grep -Fqx -- "$2" <<<"$1"; }
fails() { ! "$@" >/dev/null 2>&1; }

"$script" "$prefix" "$appdir" >/dev/null
entry=$(query)
windir="Z:${appdir//\//\\}\\"
check has "$entry" "    DisplayName    REG_SZ    Quimbel(R) Kova"
check has "$entry" "    VersionMajor    REG_DWORD    0x2"
check has "$entry" "    VersionMinor    REG_DWORD    0x1"
check has "$entry" "    InstallLocation    REG_SZ    $windir"

"$script" --uninstall "$prefix"
check fails wine reg query "$key"

empty=$(mktemp -d)
check fails "$script" "$prefix" "$empty"
check fails "$script" "$empty/no-prefix" "$appdir"
check fails "$script"
rmdir "$empty"

[ $failures -eq 0 ] && echo "all checks passed"
exit $failures
