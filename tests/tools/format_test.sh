#!/usr/bin/env bash
# tools/format in a copy of the tree that is no git work tree (a tarball, a
# chroot without git): --check passes on formatted files, fails on one bad
# line and names its file, and tools/format fixes it.
set -euo pipefail
source_dir=${1:?usage: format_test.sh SOURCE-DIR}
if ! command -v clang-format >/dev/null; then
  echo "no clang-format: tools/format is not tried"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  [ ! -s "$tmp/err" ] || { echo "--- stderr" >&2; cat "$tmp/err" >&2; }
  failures=$((failures + 1))
}

tree=$tmp/tree
mkdir -p "$tree/tools" "$tree/src/app" "$tree/tests/app"
cp "$source_dir/tools/format" "$tree/tools/"
cp "$source_dir/.clang-format" "$tree/"
printf '#include <string>\n\nint Twice(int n) { return 2 * n; }\n' >"$tree/src/app/twice.cpp"
printf '#pragma once\n\nint Twice(int n);\n' >"$tree/src/app/twice.h"
printf 'int Thrice(int n) { return 3 * n; }\n' >"$tree/tests/app/thrice_test.cpp"
(cd "$tmp" && ! git -C "$tree" rev-parse 2>/dev/null) || fail "the scratch tree is inside a git work tree"

check() { # check: runs tools/format --check in the copy; sets $status
  status=0
  "$tree/tools/format" --check >"$tmp/out" 2>"$tmp/err" || status=$?
}

check
[ "$status" -eq 0 ] || fail "--check on formatted files: status $status"
grep -q '^format: 3 files clean$' "$tmp/out" || fail "--check did not count the 3 files: $(cat "$tmp/out")"

printf 'int Thrice(int n){return 3*n;}\n' >"$tree/tests/app/thrice_test.cpp"
check
[ "$status" -eq 1 ] || fail "--check on a bad line: status $status, not 1"
grep -q 'tests/app/thrice_test.cpp' "$tmp/err" || fail "--check did not name the unformatted file"
grep -q 'twice' "$tmp/err" && fail "--check named a formatted file"

"$tree/tools/format" >"$tmp/out" 2>"$tmp/err" || fail "tools/format failed"
check
[ "$status" -eq 0 ] || fail "--check after tools/format: status $status"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "format outside git: as expected"
