#!/usr/bin/env bash
# Runs the virtual modem for real: a stale link is replaced, a plain file is
# left alone, a dial line on the link shows up in the log with its answer,
# the hang-up ends the modem with --exit-after-hangup, and SIGTERM ends it
# too; every way out removes the links. Every wait is bounded.
set -euo pipefail
vmodem=${1:?usage: vmodem_smoke.sh PATH-TO-VMODEM}
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS.
wait_for() {
  local tries=$(($1 * 20))
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
is_pty_link() { [ -L "$1" ] && [[ $(readlink "$1") == /dev/pts/* ]]; }
has_exited() { ! kill -0 "$1" 2>/dev/null; }

# A path that is not a symbolic link is never replaced.
echo keep >"$tmp/plain"
if timeout 10 "$vmodem" --link "$tmp/plain" --log "$tmp/refused.log" 2>"$tmp/refused.err"; then
  fail "vmodem took over a plain file"
fi
[ ! -L "$tmp/plain" ] && [ "$(cat "$tmp/plain")" = keep ] || fail "plain file changed"
echo "ok: a plain file is left alone"

# A dial on a link that was left stale by an earlier modem.
ln -s "$tmp/gone" "$tmp/com1"
"$vmodem" --link "$tmp/com1" --log "$tmp/dial.log" --exit-after-hangup &
pid=$!
wait_for 10 is_pty_link "$tmp/com1" || fail "no link to a pseudo-terminal"
printf 'ATDT123\r' >"$tmp/com1"
wait_for 10 grep -q -- '-> OK' "$tmp/dial.log" || fail "no answer logged"
grep -Eq '^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] <- ATDT123$' "$tmp/dial.log" || fail "dial line not logged"
echo "ok: the dial line and its answer are logged"

printf '+++ATH\r' >"$tmp/com1"
wait_for 10 has_exited "$pid" || fail "still running after the hang-up"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after the hang-up"
grep -q -- '<- +++ATH' "$tmp/dial.log" || fail "hang-up line not logged"
[ ! -e "$tmp/com1" ] && [ ! -L "$tmp/com1" ] || fail "link left behind after the hang-up"
echo "ok: the hang-up ends the modem and removes its link"

# SIGTERM ends a modem with two ports and removes both links.
"$vmodem" --link "$tmp/com1" --link "$tmp/com2" --log "$tmp/term.log" &
pid=$!
wait_for 10 is_pty_link "$tmp/com1" && wait_for 10 is_pty_link "$tmp/com2" || fail "links missing"
kill -TERM "$pid"
wait_for 10 has_exited "$pid" || fail "still running after SIGTERM"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ ! -L "$tmp/com1" ] && [ ! -L "$tmp/com2" ] || fail "links left behind after SIGTERM"
echo "ok: SIGTERM ends the modem and removes its links"
