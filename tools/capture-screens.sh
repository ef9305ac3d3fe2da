#!/usr/bin/env bash
# Makes the pictures that the docs show, from the programs themselves: the GUI client sample,
# started under Xvfb in a Wine prefix of its own against the stand-in application, driven into
# each state that a picture shows (kova_gui_screens.exe: scan, connect), and taken with
# ImageMagick's import. Builds what it needs in the x86 tree first.
# Usage: capture-screens.sh [OUTPUT_DIR]      (default: docs/images of this tree)
# Writes OUTPUT_DIR/gui-sample.png.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KOVA_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$root/docs/images}")
mkdir -p "$out"

bash "$root/tools/build-trees.sh" kova_gui_client kova_gui_screens QuimbelKovaExtensions KovaApp kova_window_owner >/dev/null
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# shellcheck source=wine/xvfb-session.sh
. "$root/tools/wine/xvfb-session.sh"
trap xvfb_session_stop EXIT
prefix=$build/wineprefix-screens
xvfb_session_start "$prefix" win32 "$build/bin/kova_window_owner.exe" 1024x768
# Windows with their frames, as on a PC: Wine's own desktop window, in which Wine draws them.
if ! wine reg query 'HKCU\Software\Wine\Explorer\Desktops' /v Default </dev/null >/dev/null 2>&1; then
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f </dev/null >/dev/null 2>&1
  xvfb_session_stop
  xvfb_session_start "$prefix" win32 "$build/bin/kova_window_owner.exe" 1024x768
fi
bash "$root/tools/install-kova-app.sh" "$prefix" "$build/kova_app" >/dev/null

# The driver names each picture when its state is on the screen, and waits for a line.
coproc driver { wine "$build/bin/kova_gui_screens.exe" "$(windows_path "$build/bin/kova_gui_client.exe")" \
                  "$(windows_path "$build/bin/QuimbelKovaExtensions.dll")" 2>&1; }
driver_pid=$driver_PID
made=0
while IFS= read -r line <&"${driver[0]}"; do
  line=${line%$'\r'}
  case $line in
  "picture "*)
    name=${line#picture }
    window=$(xwininfo -root -tree | awk '/"Kova GUI client": \("kova_gui_client.exe"/ {print $1; exit}')
    # The picture without its time of making, so that the same screen gives the same file.
    import -window "$window" -strip -define png:exclude-chunks=date,time "$out/$name.png"
    echo "Wrote $out/$name.png"
    made=$((made + 1))
    echo taken >&"${driver[1]}"
    ;;
  done) ;;
  *) echo "$line" >&2 ;;
  esac
done
wait "$driver_pid" || { echo "capture-screens.sh: the sample did not reach every state" >&2; exit 1; }
[ $made -gt 0 ]
