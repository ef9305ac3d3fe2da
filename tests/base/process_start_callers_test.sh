#!/usr/bin/env bash
# Every process that the sources start, the component's, the tools' and the tests', is started
# through StartProcess (base/process_start.h), which carries the workaround for Wine's failed
# starts: no source but base/process_start.cpp calls CreateProcess itself.
# Usage: process_start_callers_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
cd "$root"

# The sources: those git knows of (new files too), else every file outside the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files --cached --others --exclude-standard; }
else
  list() { find . -path './build*' -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'; }
fi

# Calls only: string and character literals and line comments are blanked first, so that a
# cause text such as "CreateProcessW(%ls) failed" is no call.
calls() {
  sed -E "s/'([^'\\\\]|\\\\.)'/''/g; s/\"([^\"\\\\]|\\\\.)*\"/\"\"/g; s|//.*$||" "$1" |
    grep -nE '(^|[^A-Za-z0-9_])CreateProcess(W|A|AsUserW|AsUserA|WithLogonW|WithTokenW)?[[:space:]]*\(' || true
}

found=0
helper=0
# The files that name it at all, and then only their calls.
while IFS= read -r file; do
  hits=$(calls "$file")
  [ -n "$hits" ] || continue
  if [ "$file" = base/process_start.cpp ]; then
    helper=1
    continue
  fi
  echo "$hits" | sed "s|^|$file:|"
  found=1
done < <(list | grep -E '\.(c|cc|cpp|cxx|h|hpp|inl)$' | xargs -r -d '\n' grep -ls 'CreateProcess' --)

# The helper's own call must be seen, or this check looks at nothing.
if [ "$helper" -ne 1 ]; then
  echo "the call in base/process_start.cpp was not found: the check does not see the sources"
  exit 1
fi
if [ "$found" -ne 0 ]; then
  echo "these start a process without StartProcess (base/process_start.h; tests/support/process_start.h for tests)"
  exit 1
fi
echo "every process start goes through StartProcess"
