#!/usr/bin/env bash
# ringsmith --list-ports on this machine's own /sys and /dev opens no tty:
# every open the program makes is traced. In case one did, it runs in a
# mount namespace where each 8250 port node is covered by /dev/null (on
# these machines the first of them is the console). Skipped (77) where strace, or a
# mount namespace, is not to be had.
#
#   list_ports_strace_test.sh PROGRAM
set -euo pipefail
program=$1

if [ "${RINGSMITH_TEST_GUARDED:-}" != yes ]; then
  command -v strace >/dev/null || { echo "skipped: no strace"; exit 77; }
  command -v unshare >/dev/null || { echo "skipped: no unshare"; exit 77; }
  if [ "$(id -u)" -eq 0 ]; then
    namespace=(unshare --mount --propagation private)
  else
    namespace=(unshare --user --map-root-user --mount --propagation private)
  fi
  "${namespace[@]}" true 2>/dev/null || { echo "skipped: no mount namespace here"; exit 77; }
  RINGSMITH_TEST_GUARDED=yes exec "${namespace[@]}" -- "$0" "$@"
fi

for device in /dev/ttyS*; do
  [ -e "$device" ] || continue
  mount --bind /dev/null "$device" || { echo "skipped: $device cannot be covered"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
# A sanitizer build's leak checker cannot work under strace's ptrace.
ASAN_OPTIONS=detect_leaks=0 HOME=$work XDG_CONFIG_HOME=$work/.config strace -f -qq -o "$work/trace" \
  -e trace=open,openat,openat2,creat "$program" --list-ports >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: status $status: $(cat "$work/err")"; exit 1; }
# The folders of /dev/serial are read; nothing in them is opened.
if opened=$(grep -E '"/dev/(tty|serial/|pts|ptmx|console)' "$work/trace" | grep -v O_DIRECTORY); then
  echo "FAIL: --list-ports opened a terminal device:"
  echo "$opened"
  exit 1
fi
grep -q '^COM1: ' "$work/out" || { echo "FAIL: no COM1 line in: $(cat "$work/out")"; exit 1; }
echo "no tty opened; $(grep -c . "$work/trace") opens traced"
