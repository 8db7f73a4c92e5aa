#!/usr/bin/env bash
# The set-up scripts (tools/check, tools/demo) on machines that lack things:
# each run gets a PATH of links to the real commands minus the ones taken
# away, plus stand-ins that only log their arguments. Copies of the scripts
# run in a scratch tree, so nothing is built or installed for real.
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
cp "$source_dir"/tools/{check,demo,install-deps} "$tmp/tree/tools/"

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
# "fake" log their arguments to $tmp/calls and succeed (sudo then runs its
# command).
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
    [ "$name" != sudo ] || echo 'exec "$@"' >>"$dir/$name"
    chmod +x "$dir/$name"
  done
}

# run PATH-DIR SCRIPT: runs the copy of SCRIPT with only that PATH, with no
# terminal; sets $status.
run() {
  rm -f "$tmp/calls" "$tmp/out" "$tmp/err"
  touch "$tmp/calls"
  status=0
  PATH=$1 timeout 120 "$tmp/tree/tools/$2" </dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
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

# --- no apt-get, everything there: the build goes ahead
make_path "$tmp/bin" without apt-get fake cmake ctest
run "$tmp/bin" check
[ "$status" -eq 0 ] || fail "check with all it needs and no apt-get: status $status"
grep -q '^cmake -S \. -B build -G Ninja' "$tmp/calls" || fail "check did not configure the build"
grep -q '^ctest --test-dir build' "$tmp/calls" || fail "check did not run the tests"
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

# --- no clang: the package lists are read before any package is chosen (a
# fresh system has none), and the sanitizer runtime is the unversioned
# package, which every Debian release names
make_path "$tmp/bin" without clang++ clang fake apt-get sudo
run "$tmp/bin" check
grep -q 'apt-get update' <(head -1 "$tmp/calls") || fail "check chose packages before apt-get update"
grep -q '^apt-get install .* clang .*libclang-rt-dev\b' "$tmp/calls" ||
  fail "check did not install clang and libclang-rt-dev"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "setup scripts: all cases passed"
