# The checks of a shell test, sourced: `check LABEL COMMAND...` runs the command and says "ok" or
# "FAILED" with the label; `end_checks` ends the test, with the number of failed checks as its
# exit code.
failures=0
check() {
  local label=$1
  shift
  if "$@"; then echo "ok: $label"; else echo "FAILED: $label"; failures=$((failures + 1)); fi
}
end_checks() {
  [ $failures -eq 0 ] && echo "all checks passed"
  exit $failures
}
