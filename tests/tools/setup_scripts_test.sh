#!/usr/bin/env bash
# The set-up scripts (tools/check, tools/demo, tools/lint, tools/install-deps)
# on machines that lack things: each run gets a PATH of links to the real
# commands minus the ones taken away, plus stand-ins that only log their
# arguments. Copies of the scripts run in a scratch tree, so nothing is
# installed for real. Then tools/check and .ci/run build a small project of
# their own with the real cmake and ctest (never this suite): what a build
# folder's cache holds, an empty suite, skipped tests and a warning.
set -euo pipefail
source_dir=${1:?usage: setup_scripts_test.sh SOURCE-DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/out "$tmp"/err "$tmp"/calls; do [ -s "$f" ] && { echo "--- ${f##*/}" >&2; cat "$f" >&2; }; done
  failures=$((failures + 1))
}

mkdir -p "$tmp/tree/tools"
cp "$source_dir"/tools/{check,demo,install-deps,lint} "$tmp/tree/tools/"
# A developer's or CI's own setting must not reach the copies.
unset RINGSMITH_WERROR

# Links to every command on the real PATH, the first of each name, made once
# with one ln: making them one by one for each case was most of the run.
all_commands() {
  local entry cmd name
  local -a entries targets=()
  local -A seen=()
  mkdir -p "$tmp/all"
  IFS=: read -r -a entries <<<"$PATH"
  for entry in "${entries[@]}"; do
    [ -d "$entry" ] || continue
    for cmd in "$entry"/*; do
      name=${cmd##*/}
      if [ -n "${seen[$name]:-}" ] || [ ! -x "$cmd" ] || [ -d "$cmd" ]; then continue; fi
      seen[$name]=1
      targets+=("$cmd")
    done
  done
  ln -s "${targets[@]}" "$tmp/all/"
}
all_commands

# make_path DIR [without NAME...] [fake NAME...]: DIR holds a link to every
# command on the real PATH except the ones after "without"; those after
# "fake" log their arguments to $tmp/calls and succeed (sudo, as for a user
# it lets in without a password, then runs its command after its options:
# "sudo -n true" and "sudo -v" succeed as they would).
make_path() {
  local dir=$1 mode='' name
  local -a without=() fakes=()
  shift
  for name in "$@"; do
    case $name in
      without | fake) mode=$name ;;
      *) if [ "$mode" = without ]; then without+=("$name"); else fakes+=("$name"); fi ;;
    esac
  done
  rm -rf "$dir"
  cp -a "$tmp/all" "$dir"
  # the fakes too: never write through a link to the real command
  for name in "${without[@]}" "${fakes[@]}"; do rm -f "$dir/$name"; done
  for name in "${fakes[@]}"; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$name" "$tmp/calls" >"$dir/$name"
    [ "$name" != sudo ] ||
      printf '%s\n' 'while [ $# -gt 0 ]; do case $1 in -*) shift ;; *) break ;; esac; done' \
        '[ $# -eq 0 ] || exec "$@"' >>"$dir/$name"
    chmod +x "$dir/$name"
  done
}

# stand_in DIR NAME BODY: DIR/NAME becomes a shell script that logs its
# arguments to $tmp/calls and then runs BODY.
stand_in() {
  rm -f "$1/$2"
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$2" "$tmp/calls" "$3" >"$1/$2"
  chmod +x "$1/$2"
}

# run PATH-DIR SCRIPT [ARG...]: runs the copy of SCRIPT with only that PATH,
# with no terminal; sets $status.
run() {
  local path=$1 script=$2
  shift 2
  rm -f "$tmp/calls" "$tmp/out" "$tmp/err"
  touch "$tmp/calls"
  status=0
  PATH=$path timeout 120 "$tmp/tree/tools/$script" "$@" </dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
}

expect_named() { # expect_named WHAT TEXT...: each TEXT is in the error output
  local what=$1 text
  shift
  for text in "$@"; do grep -qF -- "$text" "$tmp/err" || fail "$what: \"$text\" not named"; done
}

# --- no apt-get, no cmake: named with the packages of each system, no install tried
sudo="sudo " # in the commands shown, unless root runs them
[ "$(id -u)" -ne 0 ] || sudo=
make_path "$tmp/bin" without apt-get cmake
for script in check demo; do
  run "$tmp/bin" "$script"
  [ "$status" -eq 1 ] || fail "$script without apt-get and cmake: status $status, not 1"
  grep -q "command not found\|No such file" "$tmp/err" && fail "$script ran a command that is not there"
  expect_named "$script without apt-get and cmake" "the command cmake" \
    "Debian/Ubuntu:  $sudo""apt-get install cmake" "Fedora:         $sudo""dnf install cmake" \
    "Arch:           $sudo""pacman -S --needed cmake"
  [ -e "$tmp/tree/build" ] || [ -e "$tmp/tree/build-demo" ] && fail "$script built although cmake is missing"
done
# The demo builds only the program: test tools are none of its business.
make_path "$tmp/bin" without apt-get cmake tmux
run "$tmp/bin" demo
grep -q tmux "$tmp/err" && fail "the demo asks for tmux, which it only uses when it is there"
run "$tmp/bin" check
expect_named "check without tmux" "the command tmux"

# --- no apt-get, everything there: the build goes ahead, in tools/check's
# own folder with the options it relies on given every time
make_path "$tmp/bin" without apt-get fake cmake ctest
run "$tmp/bin" check
[ "$status" -eq 0 ] || fail "check with all it needs and no apt-get: status $status"
grep -q '^cmake -S \. -B build-check -G Ninja .*-DRINGSMITH_TESTS=ON .*-DRINGSMITH_WERROR=OFF ' "$tmp/calls" ||
  fail "check did not configure build-check with the tests on and warnings not errors"
grep -q '^ctest --test-dir build-check .*--no-tests=error' "$tmp/calls" ||
  fail "check did not run the tests, or lets an empty suite pass"
RINGSMITH_WERROR=ON run "$tmp/bin" check
grep -q '^cmake .*-DRINGSMITH_WERROR=ON ' "$tmp/calls" || fail "check ignored RINGSMITH_WERROR=ON"
RINGSMITH_WERROR=yes run "$tmp/bin" check
[ "$status" -eq 2 ] || fail "check took RINGSMITH_WERROR=yes: status $status"
grep -q '^cmake' "$tmp/calls" && fail "check configured with a RINGSMITH_WERROR it does not know"
run "$tmp/bin" demo # the stand-in cmake builds no modem, so the demo ends there
grep -q '^cmake .*-DRINGSMITH_TESTS=OFF' "$tmp/calls" || fail "demo did not configure its build"

# --- apt-get there, cmake and tmux not: each script installs only what its
# own job lacks (the stand-in apt-get installs nothing, so it is still missing)
make_path "$tmp/bin" without cmake tmux fake apt-get sudo
run "$tmp/bin" demo
grep -q '^apt-get install .* cmake$' "$tmp/calls" || fail "demo did not install cmake alone"
[ "$status" -eq 1 ] || fail "demo with cmake still missing after the install: status $status"
expect_named "demo after a failed install" "still missing after apt-get install" "the command cmake"
run "$tmp/bin" check
grep -q '^apt-get install .* cmake tmux$' "$tmp/calls" || fail "check did not install cmake and tmux"
if [ "$(id -u)" -eq 0 ]; then
  grep -q '^sudo' "$tmp/calls" && fail "sudo used by root"
else
  grep -q '^sudo apt-get update' "$tmp/calls" || fail "apt-get not run through sudo by a user"
fi

# The first apt-get a run made, through sudo or not (a user's sudo is first
# asked whether it lets the user in: "sudo -n true").
first_apt_get() { grep -m1 'apt-get' "$tmp/calls"; }

# --- no clang, clang-tidy, include-what-you-use or sanitizer runtime:
# tools/check's run needs none of them and installs none; tools/lint installs
# clang, clang-tidy and include-what-you-use, the sanitizer job clang and its
# runtime, both after reading the package lists (a fresh system has none).
# The runtime is the unversioned package, which every Debian release names.
make_path "$tmp/bin" without clang++ clang clang-tidy include-what-you-use fake apt-get sudo cmake ctest
run "$tmp/bin" check
[ "$status" -eq 0 ] || fail "check without clang: status $status"
grep -q 'apt-get' "$tmp/calls" && fail "check installs what its run does not use"
run "$tmp/bin" lint
first_apt_get | grep -q 'apt-get update' || fail "lint chose packages before apt-get update"
grep -q '^apt-get install .* clang clang-tidy iwyu$' "$tmp/calls" ||
  fail "lint did not install clang, clang-tidy and iwyu"
[ "$status" -eq 1 ] || fail "lint with clang-tidy still missing: status $status"
run "$tmp/bin" install-deps sanitizer
first_apt_get | grep -q 'apt-get update' || fail "the sanitizer job chose packages before apt-get update"
grep -q '^apt-get install .* clang libclang-rt-dev$' "$tmp/calls" ||
  fail "the sanitizer job did not install clang and libclang-rt-dev"

# --- not root, and sudo missing or refusing: no install is tried; the exact
# command for an administrator is given, and the run stops
make_path "$tmp/nosudo" without cmake sudo fake apt-get
stand_in "$tmp/nosudo" id 'case $1 in -u) echo 1000 ;; -un) echo alice ;; *) exit 1 ;; esac'
cp -a "$tmp/nosudo" "$tmp/refusing"
stand_in "$tmp/refusing" sudo 'echo "sudo: a password is required" >&2; exit 1'
for bin in nosudo refusing; do
  run "$tmp/$bin" check
  [ "$status" -eq 1 ] || fail "check as a user ($bin): status $status, not 1"
  grep -q '^apt-get' "$tmp/calls" && fail "check as a user ($bin) ran apt-get"
  grep -q '^cmake' "$tmp/calls" && fail "check as a user ($bin) went on to build"
  expect_named "check as a user ($bin)" "Ask an administrator" "  apt-get update && apt-get install cmake"
done

# --- the demo on a fresh system without tmux: one line says what tmux would
# show, and the demo runs (the stand-in build makes a program and a modem
# that do nothing)
make_path "$tmp/bin" without apt-get tmux
stand_in "$tmp/bin" cmake 'if [ "$1" = --build ]; then
  mkdir -p "$2/tools"
  printf "#!/bin/sh\nexit 0\n" >"$2/ringsmith"
  printf "#!/bin/sh\nwhile [ \$# -gt 0 ]; do case \$1 in --link) ln -s /dev/null \"\$2\" ;; --log) : >\"\$2\" ;; esac; shift 2; done\nexec sleep 60\n" >"$2/tools/vmodem"
  chmod +x "$2/ringsmith" "$2/tools/vmodem"
fi'
run "$tmp/bin" demo
[ "$status" -eq 0 ] || fail "the demo with a stand-in build: status $status"
[ "$(grep -c tmux "$tmp/out")" -eq 1 ] || fail "the demo without tmux does not say in one line what tmux would show"
grep -q "beside the dialer" "$tmp/out" || fail "the demo's line on tmux does not say what it would show"
run "$tmp/bin" demo --no-tmux
grep -q tmux "$tmp/out" && fail "the demo speaks of tmux when told not to use it"

# --- tools/check and .ci/run on a small project of their own, with the real
# cmake, ninja and ctest: its tests are the file tests.cmake, and prog.cpp
# may hold a warning. What the suite needs is taken as there.
mini=$tmp/mini
mkdir -p "$mini/tools" "$mini/.ci"
cp "$source_dir/tools/check" "$mini/tools/"
cp "$source_dir/.ci/run" "$mini/.ci/"
printf '#!/bin/sh\nexit 0\n' >"$mini/tools/install-deps"
chmod +x "$mini/tools/install-deps"
cat >"$mini/CMakeLists.txt" <<'EOF2'
cmake_minimum_required(VERSION 3.16)
project(mini CXX)
# Test names as GoogleTest's discovery gives parameterized tests, blanks
# and "#" in them (CMake 3.19 on).
cmake_policy(SET CMP0110 NEW)
option(RINGSMITH_TESTS "" ON)
option(RINGSMITH_WERROR "" OFF)
option(RINGSMITH_SANITIZE "" OFF)
option(RINGSMITH_FUZZ "" OFF)
option(RINGSMITH_BENCH "" OFF)
set(RINGSMITH_COM1_DEVICE ./com1 CACHE STRING "")
set(RINGSMITH_COM2_DEVICE ./com2 CACHE STRING "")
add_compile_options(-Wall)
if(RINGSMITH_WERROR)
  add_compile_options(-Werror)
endif()
add_executable(prog prog.cpp)
if(RINGSMITH_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests.cmake)
endif()
EOF2
passing='add_test(NAME passes COMMAND true)
add_test(NAME passes_too COMMAND true)'
skipping='add_test(NAME skipped_by_gtest COMMAND printf "a_test.cpp:1: Skipped\\nuser nobody cannot run here\\n[  SKIPPED ] A.B (0 ms)\\n")
set_tests_properties(skipped_by_gtest PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME skipped_by_status COMMAND sh -c "echo starting; echo no frobnicator here; exit 77")
set_tests_properties(skipped_by_status PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME "Cases/A.C/0  # GetParam() = 8-byte object <71-10 43-8A 00-00 00-00>"
         COMMAND printf "a_test.cpp:2: Skipped\\nneeds root here\\n\\n[  SKIPPED ] Cases/A.C/0, where GetParam() = 8-byte object <71-10 43-8A 00-00 00-00> (0 ms)\\n")
set_tests_properties("Cases/A.C/0  # GetParam() = 8-byte object <71-10 43-8A 00-00 00-00>"
                     PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")'
clean='int main() { return 0; }'
warning='int main() {
  int unused = 0;
  return 0;
}'

# mini_run [VAR=VALUE...] COMMAND...: runs in the project; sets $status.
mini_run() {
  status=0
  (cd "$mini" && env "$@") </dev/null >"$tmp/out" 2>&1 || status=$?
  cp "$tmp/out" "$tmp/err"
}
mini_tree() { # mini_tree TESTS SOURCE: the project's tests and program
  printf '%s\n' "$1" >"$mini/tests.cmake"
  printf '%s\n' "$2" >"$mini/prog.cpp"
}

# The README's install build in build/, tests off; then tools/check runs
# every test, lists the skipped ones with their reasons, and leaves build/
# as it was.
mini_tree "$passing"$'\n'"$skipping" "$clean"
mini_run sh -c 'cmake -S . -B build -G Ninja -DRINGSMITH_TESTS=OFF >/dev/null && cmake --build build >/dev/null'
[ "$status" -eq 0 ] || fail "the install build of the small project: status $status"
mini_run tools/check
[ "$status" -eq 0 ] || fail "check after an install build: status $status"
grep -q 'out of 5$' "$tmp/out" || fail "check after an install build did not run every test"
expect_named "check's list of skipped tests" "3 test(s) skipped" "  skipped_by_gtest: user nobody cannot run here" \
  "  skipped_by_status: no frobnicator here"
# One line per test, its name and reason: no parameter dump, nothing after the reason.
grep -qx '  Cases/A.C/0: needs root here' "$tmp/out" ||
  fail "check's list shows a parameterized test other than as its name and reason"
grep -q '^tools/check: 2 tests ran and passed$' "$tmp/out" || fail "check's last line does not count the tests that ran"
grep -qx 'RINGSMITH_TESTS:BOOL=OFF' "$mini/build/CMakeCache.txt" || fail "check changed the install build's settings"

# build-check left by a developer with the tests off and warnings as errors,
# and a warning in the program: check still runs every test, shows the
# warning and passes; asked for, and in CI, the warning is an error.
mini_tree "$passing" "$warning"
mini_run sh -c 'cmake -S . -B build-check -G Ninja -DRINGSMITH_TESTS=OFF -DRINGSMITH_WERROR=ON \
  -DRINGSMITH_COM1_DEVICE=./usb-modem >/dev/null'
mini_run tools/check
[ "$status" -eq 0 ] || fail "check with a warning: status $status"
grep -q 'out of 2$' "$tmp/out" || fail "check kept the tests off from the cache"
grep -qx 'RINGSMITH_COM1_DEVICE:STRING=./com1' "$mini/build-check/CMakeCache.txt" ||
  fail "check kept another COM1 device from the cache"
expect_named "check with a warning" "warning: unused variable" "compiler warning(s)"
mini_run RINGSMITH_WERROR=ON tools/check
[ "$status" -ne 0 ] || fail "RINGSMITH_WERROR=ON tools/check passed with a warning"
mini_run .ci/run
[ "$status" -ne 0 ] || fail ".ci/run passed with a warning"
grep -q 'error: unused variable' "$tmp/out" || fail ".ci/run's build did not stop at the warning"
grep -q '== build and tests (clang' "$tmp/out" && fail ".ci/run went on past the build that warned"

# A folder made with another generator is made anew.
mini_tree "$passing" "$clean"
rm -rf "$mini/build-check"
mini_run sh -c 'cmake -S . -B build-check -G "Unix Makefiles" -DRINGSMITH_TESTS=OFF >/dev/null'
mini_run tools/check
[ "$status" -eq 0 ] && grep -q 'out of 2$' "$tmp/out" ||
  fail "check in a folder made with make: status $status, or not every test ran"

# An empty suite, and one whose every test skips, test nothing: both fail.
mini_tree "" "$clean"
mini_run tools/check
[ "$status" -ne 0 ] || fail "check passed with no test at all"
expect_named "check with no test" "no test was found"
mini_tree "$skipping" "$clean"
mini_run tools/check
[ "$status" -ne 0 ] || fail "check passed with every test skipped"
expect_named "check with every test skipped" "none of the 3 tests ran"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "setup scripts: all cases passed"
