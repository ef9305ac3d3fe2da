#!/usr/bin/env bash
# Every shell command that the docs give for Wine (each ```sh block of docs/*.md) runs as written,
# in bash, from the folder of an SDK installed from both trees as its ZIP holds it, with a HOME of
# its own (the blocks make their Wine prefixes under $HOME) and no display: it must end with exit
# code 0, and when a ```text output block follows it, print those lines last.
# Usage: wine_commands_test.sh X86_TREE X64_TREE WORK
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
x86_tree=$1 x64_tree=$2 work=$3
rm -rf "$work"
mkdir -p "$work/blocks"
sdk=$work/QuimbelKovaSDK
cmake --install "$x86_tree" --prefix "$sdk" >/dev/null
cmake --install "$x64_tree" --prefix "$sdk" >/dev/null

# The prefixes a block made, and their servers, go when it is done.
stop_prefixes() {
  local home=$1 registry
  while IFS= read -r registry; do
    WINEPREFIX=$(dirname "$registry") wineserver -k >/dev/null 2>&1 || true
  done < <(find "$home" -maxdepth 3 -name system.reg 2>/dev/null)
}
trim() { tr -d '\r' | sed -e 's/[[:space:]]*$//'; }

failures=0 ran=0
while IFS=$'\t' read -r file where language marks; do
  ran=$((ran + 1))
  home=$work/home-$ran
  mkdir -p "$home"
  status=0
  (cd "$sdk" && env -u DISPLAY -u WAYLAND_DISPLAY -u WINEPREFIX -u WINEARCH HOME="$home" \
     bash -euo pipefail "$file") </dev/null >"$file.out" 2>&1 || status=$?
  stop_prefixes "$home"
  rm -rf "$home"
  expected=${file%.block}.output
  if [ $status -ne 0 ]; then
    echo "FAILED: $where ends with exit code $status; it printed:"
    tail -n 20 "$file.out" | sed -e 's/^/    /'
    failures=$((failures + 1))
  elif [ -f "$expected" ] && [ "$(trim <"$file.out" | tail -n "$(wc -l <"$expected")")" != "$(trim <"$expected")" ]; then
    echo "FAILED: $where does not end with the lines that the page shows:"
    diff <(trim <"$expected") <(trim <"$file.out" | tail -n "$(wc -l <"$expected")") | sed -e 's/^/    /' || true
    failures=$((failures + 1))
  else
    echo "$where: runs as written"
  fi
done < <(awk -v langs="sh" -v out="$work/blocks" -f "$root/tests/docs/extract_blocks.awk" "$root"/docs/*.md)
echo "$ran shell block(s) for Wine"
if [ $ran -eq 0 ]; then
  echo "FAILED: no shell block was found in docs/"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ] && rm -rf "$work"
exit $failures
