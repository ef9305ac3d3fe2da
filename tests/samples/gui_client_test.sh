#!/usr/bin/env bash
# The GUI client sample on an X display (Xvfb) in a Wine prefix of its own, against the stand-in
# installed there: gui_client_test.exe drives it through its controls, and checks Wine's window
# list for console windows at each step; beside it, the X server's own window list is sampled
# (xwininfo) for a console window at any moment of the run.
set -euo pipefail

while [ $# -gt 0 ]; do
  case $1 in
    --source) source_dir=$2 ;;
    --prefix) prefix=$2 ;;
    --arch) arch=$2 ;;
    --test) test_program=$2 ;;
    --owner) owner=$2 ;;
    --app-dir) app_dir=$2 ;;
    --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

# shellcheck source=../support/checks.sh
. "$source_dir/tests/support/checks.sh"

# shellcheck source=../../tools/wine/xvfb-session.sh
. "$source_dir/tools/wine/xvfb-session.sh"
trap xvfb_session_stop EXIT
rm -rf "$work"
mkdir -p "$work"
xvfb_session_start "$prefix" "$arch" "$owner"
bash "$source_dir/tools/install-kova-app.sh" "$prefix" "$app_dir" >/dev/null

status=0
wine "$test_program" </dev/null >"$work/test.log" 2>&1 &
test_pid=$!
: >"$work/windows.txt"
while kill -0 "$test_pid" 2>/dev/null; do
  xwininfo -root -tree >>"$work/windows.txt" 2>&1 || true
  sleep 0.25
done
wait "$test_pid" || status=$?
tr -d '\r' <"$work/test.log"
check "the driven session passed" test $status -eq 0
check "the sample's window was on the display" grep -q '"Kova GUI client": ("kova_gui_client.exe"' "$work/windows.txt"
consoles=$(grep -i 'conhost' "$work/windows.txt" | sort -u || true)
[ -z "$consoles" ] || echo "console windows on the display:"$'\n'"$consoles"
check "no console window on the display at any time" test -z "$consoles"

end_checks
