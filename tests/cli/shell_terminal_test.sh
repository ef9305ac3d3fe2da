#!/usr/bin/env bash
# `kova shell` typed at a terminal: kova runs under Wine in a tmux pane of a tmux server of the
# test's own, so that Wine's console draws on a real terminal, the keys arrive one line at a time
# as a person types them, and the screen is read back whole. Each step's output must stand below
# its line and the next prompt below the output, and a message that arrives while the prompt
# waits (the connection dropping) must go above it, as in cmd.
# Usage: shell_terminal_test.sh PREFIX KOVA.exe DLL APPDIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=$(realpath -m "$1") kova=$2 dll=$3 appdir=$4
command -v tmux >/dev/null || { echo "tmux is missing (tools/setup/install-deps.sh installs it)"; exit 1; }

# shellcheck source=../support/wine_programs.sh
. "$root/tests/support/wine_programs.sh"
work=$(mktemp -d)
socket=kova-shell-test-$$
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  "$root/tools/install-kova-app.sh" --uninstall "$prefix" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/tools/install-kova-app.sh" "$prefix" "$appdir" >/dev/null
cat >"$work/drop.scenario" <<'EOF'
adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42
adapter=KOVA-7F3A-000002|Meeting Room Display|3.1.0|Available|AT_AUDIO_VIDEO|-61
adapter=KOVA-7F3A-000003|Kitchen Speaker|2.0.4|Available|AT_AUDIO_ONLY|-70
default_adapter=KOVA-7F3A-000001
connect_drop_ms=1500
EOF
cat >"$work/run.sh" <<EOF
export KOVA_APP_SCENARIO='$(winpath "$work/drop.scenario")'
'$root/tools/wine/wine-emulator.sh' '$prefix' '$kova' --dll '$(winpath "$dll")' shell
echo "[exit \$?]"
exec sleep 600
EOF
tmux -L "$socket" -f /dev/null new-session -d -x 160 -y 50 "bash $work/run.sh"

screen() { tmux -L "$socket" capture-pane -p | sed -e 's/[[:space:]]*$//'; }
# Waits until the screen holds `text` `count` times (default once).
wait_for() {
  local text=$1 count=${2:-1}
  for _ in $(seq 1 300); do
    if [ "$(screen | grep -cF -- "$text")" -ge "$count" ]; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for \"$text\" ($count times); the screen:"
  screen
  exit 1
}
type_line() { tmux -L "$socket" send-keys -l -- "$1"; tmux -L "$socket" send-keys Enter; }

prompts=1
wait_for "kova>" $prompts
for step in status scan list "info KOVA-7F3A-000002" connect; do
  type_line "$step"
  prompts=$((prompts + 1))
  wait_for "kova>" $prompts
done
# The drop comes while the prompt waits for a key.
wait_for "RC_CONNECTION_DROPPED"
for step in stauts quit; do
  type_line "$step"
  prompts=$((prompts + 1))
done
wait_for "[exit "

expected=$(cat <<'EOF'
kova> status
AgentLoaded: Yes
KovaConnectionInUse: No
ConnectedAdapterID:
DefaultAdapterID: KOVA7F3A000001
kova> scan
KOVA-7F3A-000001  Living Room TV  AT_AUDIO_VIDEO  -42
KOVA-7F3A-000002  Meeting Room Display  AT_AUDIO_VIDEO  -61
KOVA-7F3A-000003  Kitchen Speaker  AT_AUDIO_ONLY  -70
3 adapter(s) found
kova> list
KOVA-7F3A-000001
KOVA-7F3A-000002
KOVA-7F3A-000003
kova> info KOVA-7F3A-000002
Name: Meeting Room Display
Version: 3.1.0
State: Available
Media: AT_AUDIO_VIDEO
Signal: -61
kova> connect
WM_KOVA_CONNECTED: RC_SUCCESS (0): the operation succeeded
Connected to KOVA-7F3A-000001
WM_KOVA_DISCONNECTED: RC_CONNECTION_DROPPED (5): the connection was lost (dropped by the adapter or the Kova application ended); adapter KOVA-7F3A-000001
kova> stauts
kova: "stauts" is not a step; did you mean status?
kova> quit
[exit 1]
EOF
)
actual=$(screen | sed -e '/^$/d')
if [ "$actual" = "$expected" ]; then
  echo "the shell's screen in a terminal: every line where it belongs"
else
  diff -u <(echo "$expected") <(echo "$actual") || true
  echo "the shell's screen differs from the expected one (above)"
  exit 1
fi
