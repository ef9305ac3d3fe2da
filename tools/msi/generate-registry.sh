#!/usr/bin/env bash
# Runs the registry generator (kova_msi_registry.exe) under Wine for each job, then stops the
# prefix's Wine server again, so that a build leaves nothing running.
# Usage: generate-registry.sh PREFIX WINEARCH GENERATOR.exe ARGS... [-- ARGS...]...
# Each group of ARGS is one run; an argument that is an absolute Unix path is given to the
# generator as Wine sees it (drive Z:).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=$1 arch=$2 generator=$3
shift 3
"$root/tools/wine/prefix.sh" ensure "$prefix" "$arch"
trap '"$root/tools/wine/prefix.sh" stop "$prefix"' EXIT

run() {
  local args=() arg
  for arg in "$@"; do
    case "$arg" in
    /*) args+=("Z:${arg//\//\\}") ;;
    *) args+=("$arg") ;;
    esac
  done
  "$root/tools/wine/wine-emulator.sh" "$prefix" "$generator" "${args[@]}" </dev/null
}

job=()
for arg in "$@"; do
  if [ "$arg" = -- ]; then
    run "${job[@]}"
    job=()
  else
    job+=("$arg")
  fi
done
[ ${#job[@]} -eq 0 ] || run "${job[@]}"
