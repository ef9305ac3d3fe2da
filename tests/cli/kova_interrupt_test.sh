#!/usr/bin/env bash
# Ctrl+C typed in a terminal while kova holds a session: the terminal's interrupt reaches kova's
# process group, and only kova's. kova ends the wait, disconnects and shuts the object down; the
# application that the component started, in a group of its own, is still there to take both
# requests. kova runs in a tmux pane of a tmux server of this test's own, against the stand-in
# with its built-in scenario, on the fixed pipe name (hence the lock).
# Usage: kova_interrupt_test.sh SOURCE_DIR PREFIX KOVA_EXE DLL APP_DIR WORK_DIR
set -euo pipefail
source_dir=$1 prefix=$2 kova=$3 dll=$4 app_dir=$5 work=$6

# shellcheck source=../support/checks.sh
. "$source_dir/tests/support/checks.sh"
has() { grep -Fq -- "$2" "$1"; }
lacks() { ! grep -Fq -- "$2" "$1"; }

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
socket="kova-interrupt-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }

export KOVA_UNINSTALL_SUBKEY="QuimbelKovaInterruptTest-$$"
cleanup() {
  tmux_ kill-server >/dev/null 2>&1 || true
  exec 3>&- 2>/dev/null || true
  bash "$source_dir/tools/install-kova-app.sh" --uninstall "$prefix" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
bash "$source_dir/tools/install-kova-app.sh" "$prefix" "$app_dir" >/dev/null

# run_interrupted NAME READY_TEXT KOVA_ARGUMENTS...: starts kova in a fresh pane, types Ctrl+C
# once READY_TEXT is on the screen, and waits for kova's end. The pane's output, read here up to
# the line "EXIT=<code>" that follows kova's end (so nothing kova wrote can still be on its way),
# is in $work/NAME.screen; the stand-in's requests are in $work/NAME.log.
run_interrupted() {
  local name=$1 ready=$2
  shift 2
  local screen="$work/$name.screen" log="$work/$name.log" fifo="$work/$name.fifo"
  : >"$screen"
  rm -f "$fifo" "$log"
  mkfifo "$fifo"
  exec 3<>"$fifo"
  local command
  command=$(printf '%q ' env "KOVA_APP_LOG=$(windows_path "$log")" \
    "$source_dir/tools/wine/wine-emulator.sh" "$prefix" "$kova" --dll "$(windows_path "$dll")" "$@")
  # The pane waits for the go, so that the copy of its output misses nothing.
  # The pane runs bash whatever the user's shell: a shell such as dash ends itself on the
  # terminal's interrupt once its child has ended, before it could say the child's exit code.
  local pane="$work/$name.pane.sh"
  printf 'tmux -L %q wait-for %q\n%s\necho EXIT=$?\nsleep 60\n' "$socket" "go-$name" "$command" >"$pane"
  tmux_ new-session -d -s "$name" -x 200 -y 50 "bash $(printf %q "$pane")"
  tmux_ pipe-pane -t "$name" "cat >'$fifo'"
  tmux_ wait-for -S "go-$name"
  local line seen=0 ended=0
  while IFS= read -r -t 60 line <&3; do
    printf '%s\n' "$line" >>"$screen"
    if [[ $line == *"$ready"* ]]; then seen=1; break; fi
  done
  check "$name: \"$ready\" shown" test $seen -eq 1
  tmux_ send-keys -t "$name" C-c
  while IFS= read -r -t 60 line <&3; do
    printf '%s\n' "$line" >>"$screen"
    if [[ $line == *EXIT=* ]]; then ended=1; break; fi
  done
  [ $ended -eq 1 ] || echo "kova did not end within 60 s"
  exec 3>&-
  tmux_ kill-session -t "$name" >/dev/null 2>&1 || true
  tr -d '\r' <"$screen" >"$screen.txt"
  echo "--- $name: the terminal"
  cat "$screen.txt"
  echo "--- $name: the stand-in's requests"
  cat "$log" 2>/dev/null || true
}

run_interrupted connect "Staying connected for 30 s." connect KOVA-7F3A-000001 --for 30
check "connect: disconnected on request" has "$work/connect.screen.txt" \
  "WM_KOVA_DISCONNECTED: RC_USER_DISCONNECTED (4): the connection was ended on request; adapter KOVA-7F3A-000001"
check "connect: no dropped connection" lacks "$work/connect.screen.txt" "RC_CONNECTION_DROPPED"
check "connect: no Shutdown error" lacks "$work/connect.screen.txt" "Shutdown:"
check "connect: exit code 5 (interrupted)" has "$work/connect.screen.txt" "EXIT=5"
check "connect: the stand-in received DISCONNECT" grep -q '^DISCONNECT:' "$work/connect.log"
check "connect: the stand-in received SHUTDOWN" grep -q '^SHUTDOWN:' "$work/connect.log"

run_interrupted watch "Watching for 30 s." watch --for 30
check "watch: the application did not end" lacks "$work/watch.screen.txt" "ended during the watch"
check "watch: no Shutdown error" lacks "$work/watch.screen.txt" "Shutdown:"
check "watch: exit code 5 (interrupted)" has "$work/watch.screen.txt" "EXIT=5"
check "watch: the stand-in received SHUTDOWN" grep -q '^SHUTDOWN:' "$work/watch.log"

end_checks
