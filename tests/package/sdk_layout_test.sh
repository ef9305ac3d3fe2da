#!/usr/bin/env bash
# The installed SDK as a user receives it: installs the x86 and the x64 tree into a temporary
# prefix and checks
#  - the layout, each binary's architecture, the front page, licence and changelog;
#  - that no shipped text names a path that exists only in the source repository;
#  - the CMake package: a consumer project that knows only the package's name, configured with the
#    SDK's toolchain file, builds for x86 and x64 and runs under Wine with the DLLs that the
#    package chose for its bitness; a configure for the host system stops at once;
#  - the C++ sample, built from its folder in the SDK with nothing but the toolchain file;
#  - that the CPack ZIP holds the same files.
#  - the runtime's MSI packages and their registry includes in redist/.
# Usage: sdk_layout_test.sh SOURCE_DIR X86_TREE X64_TREE WINEPREFIX WORK_DIR SDK_VERSION
set -euo pipefail
shopt -s nullglob
source_dir=$1 x86_tree=$2 x64_tree=$3 wineprefix=$4 work=$5 version=$6
rm -rf "$work"
mkdir -p "$work"
prefix=$work/sdk
failures=0
check() {
  if "$@"; then :; else echo "FAILED: $*"; failures=$((failures + 1)); fi
}
exists() { [ -f "$prefix/$1" ]; }
has() { grep -Eq -- "$2" "$prefix/$1"; }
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

# --- Layout --------------------------------------------------------------------------------
for file in README.md LICENSE CHANGELOG.md tools/KovaApp.exe docs/reference.md docs/registration.md docs/security.md \
            include/QuimbelKovaLib.h include/QuimbelKovaLib_i.c include/kova_client.h \
            include/QuimbelKovaScriptLib.h include/QuimbelKovaScriptLib_i.c \
            lib/cmake/QuimbelKova/QuimbelKovaConfig.cmake lib/cmake/QuimbelKova/QuimbelKovaConfigVersion.cmake \
            lib/cmake/QuimbelKova/mingw-w64.cmake samples/cpp_client/CMakeLists.txt \
            samples/gui_client/CMakeLists.txt samples/gui_client/README.md docs/images/gui-sample.png; do
  check exists "$file"
done
# The front page says how to begin; the changelog dates its releases and names what is missing.
check has README.md 'KovaApp\.exe /Install'
check has README.md 'find_package\(QuimbelKova'
check has README.md 'docs/security\.md'
check has CHANGELOG.md '^## [0-9]+\.[0-9]+\.[0-9]+ \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$'
check has CHANGELOG.md '^### Known limitations$'
for arch in x86 x64; do
  for file in QuimbelKovaExtensions.dll QuimbelKovaScript.dll kova.exe; do check exists "bin/$arch/$file"; done
  check exists "lib/$arch/QuimbelKovaLib.tlb"
  # The runtime's package for a program's own installer, and the registry includes for a vendor's.
  check exists "redist/QuimbelKovaRuntime-$version-$arch.msi"
  for dll in QuimbelKovaExtensions QuimbelKovaScript; do
    for part in own shared; do check exists "redist/wix/$dll-$arch-$part.wxi"; done
  done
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
# Both trees install include/: what they generate must be the same for both architectures.
for generated in interface/QuimbelKovaLib.h interface/QuimbelKovaLib_i.c script/QuimbelKovaScriptLib.h \
                 script/QuimbelKovaScriptLib_i.c; do
  check cmp -s "$x86_tree/$generated" "$x64_tree/$generated"
done
# No import library and no internal header: clients reach the component through COM.
check [ -z "$(cd "$prefix" && find . -name '*.a' -o -name '*.lib')" ]
check [ -z "$(cd "$prefix/include" && find . -mindepth 1 -type d)" ]
check [ ! -e "$prefix/samples/CMakeLists.txt" ]

# --- No repository-only path in what ships ---------------------------------------------------
# The repository's folders that the SDK does not have (interface/, automation/, tests/, ...), the
# files and folders of its tools/ that the SDK's tools\ does not hold (the scripts, wine/), and
# the build trees' own folders. A name counts where it starts a path or follows another folder.
repo_only=()
for entry in "$source_dir"/*/ "$source_dir"/.ci/; do
  name=$(basename "$entry")
  [ -e "$prefix/$name" ] || repo_only+=("$name[/\\\\]")
done
for entry in "$source_dir"/tools/*; do
  name=$(basename "$entry")
  [ -e "$prefix/tools/$name" ] || repo_only+=("tools[/\\\\]$name")
done
repo_only+=('build(-x64)?[/\\](bin|kova_app|wineprefix|interface|script)' 'build-x64' 'KOVA_BUILD_DIR')
pattern="(^|[^A-Za-z0-9_.-])($(IFS='|'; echo "${repo_only[*]}"))"
named=""
while IFS= read -r file; do
  # lib/cmake/ is the SDK's own; the repository's cmake/ counts only elsewhere.
  found=$(sed -E 's#lib([/\\])cmake[/\\]#lib\1CMAKE-PACKAGES/#g' "$prefix/$file" | grep -nE "$pattern" || true)
  [ -n "$found" ] && named+=$(printf '%s\n' "$found" | sed "s#^#$file:#")$'\n'
done < <(cd "$prefix" && find . -type f \( -name '*.md' -o -name LICENSE -o -name '*.txt' -o -name '*.cmake' -o -name '*.cpp' \
  -o -name '*.h' -o -name '*.c' -o -name '*.vbs' -o -name '*.js' \) | sort)
if [ -n "$named" ]; then
  echo "$named"
  echo "FAILED: the shipped files above name paths that only the source repository has"
  failures=$((failures + 1))
fi

# --- The CMake package -----------------------------------------------------------------------
toolchain=$prefix/lib/cmake/QuimbelKova/mingw-w64.cmake
consumer=$(dirname "${BASH_SOURCE[0]}")/consumer
wine_run() { "$source_dir/tools/wine/wine-emulator.sh" "$wineprefix" "$@"; }
for arch in i686 x86_64; do
  out=$work/consumer-$arch
  if cmake -S "$consumer" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKOVA_TARGET_ARCH=$arch \
       -DCMAKE_PREFIX_PATH="$prefix" >"$out.log" 2>&1 && cmake --build "$out" >>"$out.log" 2>&1; then
    want=pei-i386 bits=4
    [ $arch = x86_64 ] && want=pei-x86-64 bits=8
    for program in kova_consumer.exe QuimbelKovaExtensions.dll QuimbelKovaScript.dll; do
      check is_format $want "$out/$program"
    done
    status=0
    wine_run "$out/kova_consumer.exe" </dev/null 2>&1 | tr -d '\r' >"$out.txt" || status=$?
    cat "$out.txt"
    check [ $status -eq 0 ]
    check grep -qx "pointer size: $bits" "$out.txt"
    check grep -qx 'GetAPIVersion: S_SUCCESS "1.0"' "$out.txt"
    check grep -qx 'ScriptSession PendingEvents: S_SUCCESS 0' "$out.txt"
  else
    cat "$out.log"
    echo "FAILED: the consumer does not build for $arch"
    failures=$((failures + 1))
  fi
done
# Configured for the build machine itself (not Windows): refused at once, with what to do.
if cmake -S "$consumer" -B "$work/consumer-host" -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-host.log" 2>&1; then
  echo "FAILED: a configure for the host system was not refused"
  failures=$((failures + 1))
fi
check grep -q 'serves Windows programs' "$work/consumer-host.log"
check grep -q 'mingw-w64.cmake' "$work/consumer-host.log"

# --- The sample, from its folder in the SDK ----------------------------------------------------
sample=$work/sample
if cmake -S "$prefix/samples/cpp_client" -B "$sample" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
     -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$sample.log" 2>&1 && cmake --build "$sample" >>"$sample.log" 2>&1; then
  check is_format pei-i386 "$sample/kova_cpp_client.exe"
  check grep -qx "QuimbelKova_DIR:PATH=$prefix/lib/cmake/QuimbelKova" "$sample/CMakeCache.txt"
  # Compiled against the SDK's headers alone.
  check [ -z "$(grep -o -e '-I *[^ ]*' -e '-isystem *[^ ]*' "$sample/compile_commands.json" | grep -v -- "$prefix/include")" ]
else
  cat "$sample.log"
  echo "FAILED: the sample does not build in the SDK"
  failures=$((failures + 1))
fi

# --- The GUI sample, from its folder in the SDK, for both bitnesses ----------------------------
for arch in i686 x86_64; do
  gui=$work/gui-$arch
  if cmake -S "$prefix/samples/gui_client" -B "$gui" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
       -DKOVA_TARGET_ARCH=$arch >"$gui.log" 2>&1 && cmake --build "$gui" >>"$gui.log" 2>&1; then
    format=pei-i386
    [ $arch = x86_64 ] && format=pei-x86-64
    check is_format $format "$gui/kova_gui_client.exe"
    # A desktop program, with its manifest: common controls 6, per-monitor DPI awareness v2.
    check grep -q 'Windows GUI' <(objdump -p "$gui/kova_gui_client.exe")
    check grep -qa 'Microsoft.Windows.Common-Controls' "$gui/kova_gui_client.exe"
    check grep -qa 'PerMonitorV2' "$gui/kova_gui_client.exe"
  else
    cat "$gui.log"
    echo "FAILED: the GUI sample does not build in the SDK for $arch"
    failures=$((failures + 1))
  fi
done

# --- The ZIP over both trees holds the installed files, under one top folder -----------------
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
  echo "SDK layout, docs, CMake package and sample: all checks passed"
  rm -rf "$work"
fi
exit $failures
