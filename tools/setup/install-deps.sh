#!/usr/bin/env bash
# Installs what building and testing the component needs on Debian 12, from Debian's packages:
# the MinGW-w64 cross compilers, widl, Wine (32-bit side through i386 multiarch), CMake,
# googletest sources and clang for the host-side fuzzer; x86 and x64 both; wixl and msitools for the
# runtime's Windows Installer packages; tmux for the terminal tests, and x11-utils and ImageMagick for
# the window tests under Xvfb and the docs' screenshots. Idempotent; quiet when all is there.
set -euo pipefail

packages=(
  wine wine32:i386 libwine-dev
  g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686
  cmake make ninja-build googletest
  nlohmann-json3-dev libcli11-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth
  wine64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wixl msitools
  tmux x11-utils imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
