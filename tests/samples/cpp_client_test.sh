#!/usr/bin/env bash
# The C++ client sample: it includes nothing but the SDK's client files and runs a whole session
# against the stand-in Kova application, by ProgID (registered with regsvr32) and from the DLL's
# path (unregistered). Its build on its own, from an installed SDK, is sdk_layout_test's.
set -euo pipefail

while [ $# -gt 0 ]; do
  case $1 in
    --source) source_dir=$2 ;;
    --prefix) prefix=$2 ;;
    --client) client=$2 ;;
    --dll) dll=$2 ;;
    --app-dir) app_dir=$2 ;;
    --arch) arch=$2 ;;
    --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

# shellcheck source=../support/checks.sh
. "$source_dir/tests/support/checks.sh"
has_line() { grep -Fqx -- "$2" "$1"; }

wine_run() { "$source_dir/tools/wine/wine-emulator.sh" "$prefix" "$@"; }
# Wine's plain regsvr32 is the 32-bit one even in a 64-bit prefix: a 64-bit DLL needs the
# system32 one by its path.
regsvr32=regsvr32
[ "$arch" = x86_64 ] && regsvr32='C:\windows\system32\regsvr32.exe'

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
win_dll=$(windows_path "$dll")

# An Uninstall entry of this test's own; the prefix's registration is taken back at the end.
export KOVA_UNINSTALL_SUBKEY="QuimbelKovaSampleTest-$$"
cleanup() {
  wine_run "$regsvr32" /s /u "$win_dll" </dev/null >/dev/null 2>&1 || true
  bash "$source_dir/tools/install-kova-app.sh" --uninstall "$prefix" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# 1. Nothing internal: the only project headers are the SDK's two.
sample="$source_dir/samples/cpp_client/main.cpp"
internal=$(grep -E '^#include "' "$sample" | grep -vE '^#include "(QuimbelKovaLib\.h|kova_client\.h)"$' || true)
check "the sample includes only QuimbelKovaLib.h and kova_client.h" test -z "$internal"

rm -rf "$work"
mkdir -p "$work"
bash "$source_dir/tools/install-kova-app.sh" "$prefix" "$app_dir" >/dev/null

# regsvr32_ LABEL ARGS...: regsvr32 of the test's bitness, its exit code a check of its own.
regsvr32_() {
  local label=$1 status=0
  shift
  wine_run "$regsvr32" "$@" </dev/null || status=$?
  check "$label: regsvr32 $* exit code 0 (was $status)" test $status -eq 0
}

# 2. By ProgID through the registration.
regsvr32_ "registered" /s "$win_dll"
status=0
wine_run "$client" </dev/null >"$work/progid.out" 2>&1 || status=$?
tr -d '\r' <"$work/progid.out" >"$work/progid.txt"
cat "$work/progid.txt"
check "by ProgID: exit code 0" test $status -eq 0
for line in \
  'Created QuimbelKovaExtensions.KovaExtensions' \
  'GetAPIVersion: "1.0"' \
  'GetHostCapability KovaSupported: "Yes"' \
  'Initialize: S_SUCCESS (0x00000000)' \
  '  message WM_KOVA_INITIALIZED (0x9000), wParam RC_SUCCESS' \
  'GetHostStatus DefaultAdapterID: "KOVA7F3A000001"' \
  '  message WM_KOVA_ADAPTER_DISCOVERED (0x9002), wParam RC_SUCCESS, adapter "KOVA-7F3A-000001"' \
  '  message WM_KOVA_SCAN_COMPLETE (0x9003), wParam RC_SUCCESS, 3 adapter(s) found' \
  'GetAdapterList AllOnTheNetwork Audio: "KOVA-7F3A-000003"' \
  '  GetAdapterInformation Media: "AT_AUDIO_ONLY"' \
  '  message WM_KOVA_CONNECTED (0x9006), wParam RC_SUCCESS' \
  'GetHostStatus ConnectedAdapterID: "KOVA-7F3A-000001"' \
  '  message WM_KOVA_DISCONNECTED (0x9007), wParam RC_USER_DISCONNECTED, adapter "KOVA-7F3A-000001"' \
  'Shutdown: S_SUCCESS (0x00000000)' \
  'GetHostStatus AgentLoaded: "No"'; do
  check "$line" has_line "$work/progid.txt" "$line"
done
regsvr32_ "unregistered again" /s /u "$win_dll"

# 3. From the DLL's path, with nothing registered.
status=0
wine_run "$client" "$win_dll" </dev/null >"$work/dll.out" 2>&1 || status=$?
tr -d '\r' <"$work/dll.out" >"$work/dll.txt"
check "from the DLL's path: exit code 0" test $status -eq 0
check "created from the DLL's path" has_line "$work/dll.txt" "Created KovaExtensions from $win_dll"
check "from the DLL's path: disconnected on request" has_line "$work/dll.txt" '  message WM_KOVA_DISCONNECTED (0x9007), wParam RC_USER_DISCONNECTED, adapter "KOVA-7F3A-000001"'

# 4. Not registered and no path: a readable sentence and exit code 1.
status=0
wine_run "$client" </dev/null >"$work/unregistered.out" 2>&1 || status=$?
check "unregistered: exit code 1" test $status -eq 1
check "unregistered: says so" grep -q 'The component is not registered' "$work/unregistered.out"

# 5. No application installed: Initialize is refused with its name and meaning, exit code 1.
bash "$source_dir/tools/install-kova-app.sh" --uninstall "$prefix" >/dev/null
status=0
wine_run "$client" "$win_dll" </dev/null >"$work/not-installed.out" 2>&1 || status=$?
tr -d '\r' <"$work/not-installed.out" >"$work/not-installed.txt"
check "not installed: exit code 1" test $status -eq 1
check "not installed: KovaSupported is No" has_line "$work/not-installed.txt" 'GetHostCapability KovaSupported: "No"'
check "not installed: Initialize names E_INVALID_KOVAVERSION" \
  grep -q '^Initialize: E_INVALID_KOVAVERSION (0x8004900D): ' "$work/not-installed.txt"

end_checks
