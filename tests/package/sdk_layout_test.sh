#!/usr/bin/env bash
# The installed SDK as a user receives it: installs the x86 and the x64 tree into a temporary
# prefix, checks the layout and each binary's architecture, builds a C++ client for both
# architectures against the prefix's include/ alone, and checks that the CPack ZIP holds the
# same files.
# Usage: sdk_layout_test.sh SOURCE_DIR X86_TREE X64_TREE CLIENT_DIR WORK_DIR
# CLIENT_DIR is the client's source relative to the installed prefix ("samples/cpp_client").
set -euo pipefail
shopt -s nullglob
source_dir=$1 x86_tree=$2 x64_tree=$3 client=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
prefix=$work/sdk
failures=0
check() {
  if "$@"; then :; else echo "FAILED: $*"; failures=$((failures + 1)); fi
}
exists() { [ -f "$prefix/$1" ]; }
# objdump's file format of a PE file: pei-i386 or pei-x86-64.
format() { x86_64-w64-mingw32-objdump -f "$1" | sed -n 's/.*file format //p'; }
is_format() { [ "$(format "$2")" = "$1" ]; }
# The SYSKIND in a type library's header (MSFT format, low bits of the word at offset 20):
# 1 SYS_WIN32, 3 SYS_WIN64.
syskind() { od -An -tu1 -j20 -N1 "$1" | tr -d ' '; }
has_syskind() { [ "$(( $(syskind "$2") & 15 ))" = "$1" ]; }

cmake --install "$x86_tree" --prefix "$prefix" >/dev/null
cmake --install "$x64_tree" --prefix "$prefix" >/dev/null
echo "Installed SDK:"
(cd "$prefix" && find . -mindepth 1 | sort)

for file in include/QuimbelKovaLib.h include/QuimbelKovaLib_i.c include/kova_client.h tools/KovaApp.exe \
            docs/registration.md; do
  check exists "$file"
done
check exists CHANGELOG.md
check exists docs/reference.md
check exists "$client/CMakeLists.txt"
for arch in x86 x64; do
  check exists "bin/$arch/QuimbelKovaExtensions.dll"
  check exists "lib/$arch/QuimbelKovaLib.tlb"
done
check is_format pei-i386 "$prefix/bin/x86/QuimbelKovaExtensions.dll"
check is_format pei-x86-64 "$prefix/bin/x64/QuimbelKovaExtensions.dll"
check is_format pei-i386 "$prefix/tools/KovaApp.exe"
for program in "$prefix"/bin/x86/*.exe "$prefix"/bin/x86/*.dll; do check is_format pei-i386 "$program"; done
for program in "$prefix"/bin/x64/*.exe "$prefix"/bin/x64/*.dll; do check is_format pei-x86-64 "$program"; done
# Whatever one tree installs for its architecture, the other installs for its own.
check diff <(ls "$prefix/bin/x86") <(ls "$prefix/bin/x64")
check diff <(ls "$prefix/lib/x86") <(ls "$prefix/lib/x64")
for library in "$prefix"/lib/x86/*.tlb; do check has_syskind 1 "$library"; done
for library in "$prefix"/lib/x64/*.tlb; do check has_syskind 3 "$library"; done
# No import library and no internal header: clients reach the component through COM.
check [ -z "$(cd "$prefix" && find . -name '*.a' -o -name '*.lib')" ]
check [ -z "$(cd "$prefix/include" && find . -mindepth 1 -type d)" ]
check [ ! -e "$prefix/samples/CMakeLists.txt" ]

# The client from the installed SDK alone, for each architecture.
client_src=$prefix/$client
for arch in i686 x86_64; do
  out=$work/client-$arch
  if cmake -S "$client_src" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw.cmake" \
       -DKOVA_TARGET_ARCH=$arch -DKOVA_SDK_DIR="$prefix" \
       -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/client-$arch.log" 2>&1 &&
     cmake --build "$out" >>"$work/client-$arch.log" 2>&1; then
    programs=$(find "$out" -maxdepth 2 -name '*.exe')
    check [ -n "$programs" ]
    want=pei-i386; [ $arch = x86_64 ] && want=pei-x86-64
    for program in $programs; do check is_format $want "$program"; done
    # Compiled against the prefix's headers alone.
    check [ -z "$(grep -o -e '-I *[^ ]*' -e '-isystem *[^ ]*' "$out/compile_commands.json" | grep -v -- "$prefix/include")" ]
  else
    cat "$work/client-$arch.log"
    echo "FAILED: the client does not build for $arch"
    failures=$((failures + 1))
  fi
done

# The ZIP over both trees holds the installed files, under one top folder.
(cd "$work" && cpack --config "$x64_tree/CPackConfig.cmake" -B "$work/package" >/dev/null)
zip=$(find "$work/package" -maxdepth 1 -name 'QuimbelKovaSDK-*.zip')
check [ -n "$zip" ]
if [ -n "$zip" ]; then
  mkdir -p "$work/unzipped"
  (cd "$work/unzipped" && cmake -E tar xf "$zip")
  top=$(basename "$zip" .zip)
  check [ -d "$work/unzipped/$top" ]
  check diff <(cd "$prefix" && find . -mindepth 1 | sort) <(cd "$work/unzipped/$top" && find . -mindepth 1 | sort)
  echo "Package: $(basename "$zip")"
fi

if [ $failures -eq 0 ]; then
  echo "SDK layout and client build: all checks passed"
  rm -rf "$work"
fi
exit $failures
