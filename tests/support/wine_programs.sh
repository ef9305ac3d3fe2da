# Windows programs in the test's prefix, for the shell tests, sourced once `root` (the source
# tree) and `prefix` are set.
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
quiet() { "$@" </dev/null >/dev/null 2>&1; }
# The system folder's programs, through the emulator: in a 64-bit prefix those are the 64-bit
# regsvr32 and script host, which load the x64 build's DLLs (in a 32-bit prefix, the 32-bit ones).
system() {
  local program=$1
  shift
  "$root/tools/wine/wine-emulator.sh" "$prefix" "C:\\windows\\system32\\$program" "$@"
}
