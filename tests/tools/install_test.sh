#!/usr/bin/env bash
# What the build installs and packages: a plain `cmake --install` puts a
# stripped program, the manual page, the README and LICENSE in place, nothing
# else; `cpack -G DEB` packs the same under /usr with the manual page
# compressed, the copyright file in place of LICENSE, the Debian changelog
# and the shared-library dependencies, every file dated SOURCE_DATE_EPOCH, so
# that two packages of one build are the same bytes. Both go to a scratch
# directory; nothing is installed for real.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD-DIR SOURCE-DIR}
source_dir=${2:?usage: install_test.sh BUILD-DIR SOURCE-DIR}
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

# --- cpack -G DEB --------------------------------------------------------
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "no dpkg-deb or dpkg-shlibdeps (package dpkg-dev): the Debian package is not tried"
else
  # Twice, a second apart, with one SOURCE_DATE_EPOCH: the same bytes.
  export SOURCE_DATE_EPOCH=1767225600
  for run in package again; do
    [ "$run" = package ] || sleep 1
    (cd "$build" && cpack -G DEB -B "$tmp/$run") >"$tmp/cpack.log" 2>&1 || {
      cat "$tmp/cpack.log" >&2
      fail "cpack -G DEB failed"
    }
  done
  deb=$(find "$tmp/package" -maxdepth 1 -name 'ringsmith_*.deb')
  again=$(find "$tmp/again" -maxdepth 1 -name 'ringsmith_*.deb')
  [ -z "$deb" ] || cmp -s "$deb" "$again" || fail "two packages with one SOURCE_DATE_EPOCH differ"
  if [ -z "$deb" ]; then
    fail "cpack made no ringsmith_*.deb"
  else
    contents=$(TZ=UTC dpkg-deb --contents "$deb")
    files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
    expected="./usr/bin/ringsmith
./usr/share/doc/ringsmith/README.md
./usr/share/doc/ringsmith/changelog.Debian.gz
./usr/share/doc/ringsmith/copyright
./usr/share/man/man1/ringsmith.1.gz"
    [ "$files" = "$expected" ] || fail "package files: ${files//$'\n'/ }, not ${expected//$'\n'/ }"
    grep -v ' root/root ' <<<"$contents" && fail "files in the package not owned by root"
    grep -v ' 2026-01-01 00:00 ' <<<"$contents" && fail "files in the package not dated SOURCE_DATE_EPOCH"
    # Read whole first: a grep -q that stops early cuts tar off (SIGPIPE).
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/ringsmith/copyright)
    grep -qx 'License: Expat' <<<"$copyright" || fail "the packaged copyright file names no Expat licence"
    grep -E '^d' <<<"$contents" | grep -v '^drwxr-xr-x' && fail "directories in the package not 0755"
    grep -q '^-rwxr-xr-x .*/usr/bin/ringsmith$' <<<"$contents" || fail "the program is not 0755"
    depends=$(dpkg-deb --field "$deb" Depends)
    [[ "$depends" == *libc6* ]] || fail "Depends names no libc6: $depends"
    [ "$(dpkg-deb --field "$deb" Package)" = ringsmith ] || fail "the package is not named ringsmith"
    [ "$(dpkg-deb --field "$deb" Section)" = comm ] || fail "the package is not in section comm"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/ringsmith.1.gz | gzip -dc |
      cmp -s - "$source_dir/ringsmith.1" || fail "the packaged manual page is not ringsmith.1"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/ringsmith/changelog.Debian.gz | gzip -dc |
      head -1 | grep -q "^ringsmith ($(dpkg-deb --field "$deb" Version)) " ||
      fail "the changelog's top entry is not for the package's version"
  fi
fi

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install and package: as expected"
