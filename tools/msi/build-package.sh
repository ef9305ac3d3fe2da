#!/usr/bin/env bash
# Makes one runtime package from its WiX source with wixl, then adds what wixl cannot write: a
# key that a registry script marks ForceRemove is deleted with all it holds before it is written
# (so an installation ends as regsvr32's registration does, whatever an earlier one left there).
# The generated registry includes give such a key a "-" row (deleted on removal); each of those
# rows gets a RemoveRegistry row (deleted on installation) for the same component. A package in
# which two components of one registry view write one value differently is refused. Last, the
# tables of tables/ARCH beside the WiX source that wixl cannot write go in (tables/README.md):
# each <Table>.idt whole, each <Table>.rows appended to the table that wixl wrote.
# Usage: build-package.sh ARCH WXS OUT [wixl options: -D NAME=VALUE, -I DIR]...
# wixl finds the files to install only by paths relative to its working folder: a definition
# Stage...=/absolute/folder becomes a link of that name in the work folder.
set -euo pipefail
arch=$1 wxs=$2 out=$3
shift 3
work=$out.parts
rm -rf "$work" "$out"
mkdir -p "$work"
options=()
while [ $# -gt 0 ]; do
  if [ "$1" = -D ] && [[ "$2" == Stage*=/* ]]; then
    ln -s "${2#*=}" "$work/${2%%=*}"
    options+=(-D "${2%%=*}=${2%%=*}")
  else
    options+=("$1" "$2")
  fi
  shift 2
done
(cd "$work" && wixl -a "$arch" -o package.msi "${options[@]}" "$wxs")

# msiinfo export writes a table in the installer's text form: three header lines (names, types,
# key), then one tab-separated row a line; Registry: Registry, Root, Key, Name, Value, Component_.

# Two components of one registry view must not write one value with different data: which one
# the installer writes last is not defined. (Component attribute 256: a 64-bit component.)
msiinfo export "$work/package.msi" Component | tr -d '\r' >"$work/Component.idt"
msiinfo export "$work/package.msi" Registry | tr -d '\r' >"$work/Registry.idt"
awk -F'\t' '
  FNR <= 3 { next }
  FILENAME ~ /Component/ { view[$1] = (int($4 / 256) % 2) ? "64-bit" : "32-bit"; next }
  $4 != "+" && $4 != "-" && $4 != "*" {
    value = view[$6] " " $2 " " toupper($3) " [" toupper($4) "]"
    if (value in data && data[value] != $5) { printf "conflicting registry rows: %s: %s / %s\n", value, data[value], $5; bad = 1 }
    data[value] = $5
  }
  END { exit bad }' "$work/Component.idt" "$work/Registry.idt" >&2

{
  printf 'RemoveRegistry\tRoot\tKey\tName\tComponent_\n'
  printf 's72\ti2\tl255\tL255\ts72\n'
  printf 'RemoveRegistry\tRemoveRegistry\n'
  msiinfo export "$work/package.msi" Registry | tr -d '\r' |
    awk -F'\t' 'NR > 3 && $4 == "-" && $5 == "" { printf "Force%s\t%s\t%s\t-\t%s\n", $1, $2, $3, $6 }'
} >"$work/RemoveRegistry.idt"
if [ "$(wc -l <"$work/RemoveRegistry.idt")" -gt 3 ]; then
  (cd "$work" && msibuild package.msi -i RemoveRegistry.idt)
fi

tables=$(dirname "$wxs")/tables/$arch
imports=()
for idt in "$tables"/*.idt; do
  [ -e "$idt" ] || continue
  cp "$idt" "$work/"
  imports+=("$(basename "$idt")")
done
for rows in "$tables"/*.rows; do
  [ -e "$rows" ] || continue
  table=$(basename "$rows" .rows)
  msiinfo export "$work/package.msi" "$table" | tr -d '\r' >"$work/$table.idt"
  cat "$rows" >>"$work/$table.idt"
  imports+=("$table.idt")
done
if [ ${#imports[@]} -gt 0 ]; then
  (cd "$work" && msibuild package.msi -i "${imports[@]}")
fi
mv "$work/package.msi" "$out"
rm -rf "$work"
