#!/usr/bin/env bash
# What the build installs: a plain `cmake --install` puts a stripped
# program, the manual page, the README and LICENSE in place, nothing else,
# into a scratch directory; nothing is installed for real. And the Debian
# package's version is the program's. (The package itself is built and
# tested by tools/package, with dpkg-buildpackage, lintian and autopkgtest.)
set -euo pipefail
usage="usage: install_test.sh BUILD-DIR SOURCE-DIR VERSION"
build=${1:?$usage}
source_dir=${2:?$usage}
version=${3:?$usage}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# ELF sections of a program, from readelf or objdump, whichever is there.
sections() {
  if command -v readelf >/dev/null; then readelf -S -W "$1"; else objdump -h "$1"; fi
}

# --- cmake --install -----------------------------------------------------
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || fail "cmake --install failed"
expected="bin/ringsmith
share/doc/ringsmith/LICENSE
share/doc/ringsmith/README.md
share/man/man1/ringsmith.1"
installed=$(cd "$tmp/prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed files: ${installed//$'\n'/ }, not ${expected//$'\n'/ }"
program=$tmp/prefix/bin/ringsmith
[ -x "$program" ] || fail "the installed program is not executable"
if [ -f "$program" ]; then
  sections "$program" >"$tmp/sections"
  grep -qE '\.symtab|\.debug_' "$tmp/sections" && fail "the installed program keeps its symbols or debug information"
  cmp -s "$program" "$build/ringsmith" && fail "the installed program is the build's copy, not stripped"
fi
cmp -s "$tmp/prefix/share/man/man1/ringsmith.1" "$source_dir/ringsmith.1" ||
  fail "the installed manual page differs from ringsmith.1"
cmp -s "$tmp/prefix/share/doc/ringsmith/LICENSE" "$source_dir/LICENSE" ||
  fail "the installed LICENSE differs from the source's"

# --- debian/ ---------------------------------------------------------------
# The package (dpkg-buildpackage, tools/package) takes its version from the
# changelog's top entry: it must be the program's own, with no Debian
# revision, as a native package has it.
top=$(head -n 1 "$source_dir/debian/changelog")
[[ "$top" == "ringsmith ($version) "* ]] ||
  fail "debian/changelog: the top entry is not for version $version: $top"
[ "$(cat "$source_dir/debian/source/format")" = "3.0 (native)" ] || fail "debian/source/format is not 3.0 (native)"
# The system's map the package installs is an example only: every line a
# comment or blank, so the build's defaults hold until someone writes one.
grep -qv '^\(#.*\)\?$' "$source_dir/debian/ports" && fail "debian/ports names a device: $(grep -v '^#' "$source_dir/debian/ports")"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install and package: as expected"
