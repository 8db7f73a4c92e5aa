#!/usr/bin/env bash
# tools/mutate on a small project of its own: a mutant its test catches, one
# it does not, one whose text is no longer in the file (reported, and the
# run goes on), and a list that is not one.
set -euo pipefail
source_dir=${1:?usage: mutate_test.sh SOURCE-DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  [ -s "$tmp/out" ] && { echo "--- out" >&2; cat "$tmp/out" >&2; }
  failures=$((failures + 1))
}

mini=$tmp/mini
mkdir -p "$mini/tools" "$mini/src/rules"
cp "$source_dir/tools/mutate" "$mini/tools/"
printf '#!/bin/sh\nexit 0\n' >"$mini/tools/install-deps"
chmod +x "$mini/tools/install-deps"
# The "suite": one test that the rule still says 1.
cat >"$mini/CMakeLists.txt" <<'EOF2'
cmake_minimum_required(VERSION 3.16)
project(mini NONE)
option(RINGSMITH_TESTS "" ON)
enable_testing()
add_test(NAME rule_holds COMMAND grep -q "limit = 1;" ${PROJECT_SOURCE_DIR}/src/rules/rule.h)
EOF2
printf 'int limit = 1;\nint other = 2;\n' >"$mini/src/rules/rule.h"
cat >"$mini/src/rules/mutants.list" <<'EOF2'
# the rules' mutants
== the limit made 5
file: rule.h
- int limit = 1;
+ int limit = 5;

== the other value made 3
file: rule.h
tests: rule
- int other = 2;
+ int other = 3;

== a rule since rewritten
file: rule.h
- int gone = 7;
+ int gone = 8;
EOF2

run() { # run ARG...: tools/mutate in the small project; sets $status
  status=0
  (cd "$mini" && tools/mutate "$@") </dev/null >"$tmp/out" 2>&1 || status=$?
}

run --list
[ "$status" -eq 0 ] || fail "--list: status $status"
grep -qx 'the limit made 5 (applies)' "$tmp/out" || fail "--list does not say the limit's mutant applies"
grep -q '^a rule since rewritten (does not apply' "$tmp/out" || fail "--list does not say the rewritten rule's mutant does not apply"

run
[ "$status" -eq 1 ] || fail "a run with a survivor: status $status, not 1"
grep -q '^caught: the limit made 5, by 1 test(s):' "$tmp/out" || fail "the caught mutant is not reported"
grep -q '^    rule_holds$' "$tmp/out" || fail "the test that caught it is not named"
grep -q '^SURVIVED: the other value made 3$' "$tmp/out" || fail "the survivor is not reported"
grep -q '^does not apply: a rule since rewritten' "$tmp/out" || fail "the mutant that no longer applies is not reported"
grep -q '1 caught, 1 survived, 1 do not apply, 0 do not build' "$tmp/out" || fail "the summary does not count them"
grep -qx 'int limit = 1;' "$mini/src/rules/rule.h" || fail "the tree itself was changed"

run "limit"
[ "$status" -eq 0 ] || fail "a run of the caught mutant alone: status $status"

printf '== no file and no lines\n' >"$mini/src/rules/mutants.list"
run --list
[ "$status" -eq 2 ] || fail "a mutant without a file or lines: status $status, not 2"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "tools/mutate: all cases passed"
