#!/usr/bin/env bash
# tools/layers on a scratch copy of src/ and the README: the copy as it is
# passes, and each wrong include planted in it fails the check with a line
# that names the file, the include and the rule it breaks.
set -euo pipefail
source_dir=${1:?usage: layers_test.sh SOURCE-DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  [ ! -s "$tmp/err" ] || { echo "--- stderr" >&2; cat "$tmp/err" >&2; }
  failures=$((failures + 1))
}

fresh_copy() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree"
  cp -r "$source_dir/src" "$source_dir/README.md" "$tmp/tree/"
}
check() { # check: runs the check over the copy; sets $status
  status=0
  "$source_dir/tools/layers" "$tmp/tree/src" "$tmp/tree/README.md" >"$tmp/out" 2>"$tmp/err" || status=$?
}
plant() { # plant FILE LINE: puts LINE first in the copy's src/FILE
  sed -i "1i $2" "$tmp/tree/src/$1"
}

fresh_copy
check
[ "$status" -eq 0 ] || fail "the copy of src/ as it is: status $status"

# Each case: the file, the line planted in it, and what the finding says
# after the file's name and line.
while IFS='|' read -r file line expected; do
  [ -n "$file" ] || continue
  fresh_copy
  plant "$file" "$line"
  check
  if [ "$status" -ne 1 ]; then
    fail "$line in $file: status $status, not 1"
  elif ! grep -qF "$tmp/tree/src/$file:1: includes ${line#\#include }: $expected" "$tmp/err"; then
    fail "$line in $file: no finding saying: $expected"
  fi
done <<'EOF'
platform/clock.cpp|#include "ui/drawing.h"|platform includes only the layers below it (terminal), and ui lies above it
terminal/cp437.cpp|#include "platform/clock.h"|terminal includes only the layers below it (none), and platform lies above it
state/run_state.cpp|#include "app/program.h"|state includes only the layers below it (console, settings, runtime, platform, terminal), and app lies above it
ui/title.cpp|#include "modem/dialer.h"|ui and modem are one layer and include only the layers below it
settings/settings.h|#include "console/screen.h"|settings and console are one layer and include only the layers below it
platform/wakeup.cpp|#include "clock.h"|a project include names its folder, as "platform/clock.h"
runtime/numbers.cpp|#include <unistd.h>|only the platform layer includes the system's headers
console/screen.cpp|#include <sys/types.h>|only the platform layer includes the system's headers
app/program.cpp|#include "widgets/box.h"|widgets is in no row
EOF

# A C++ library header is everyone's; a system header is platform's own.
fresh_copy
plant terminal/cp437.cpp '#include <vector>'
plant platform/clock.cpp '#include <sys/types.h>'
check
[ "$status" -eq 0 ] || fail "<vector> in terminal and <sys/types.h> in platform: status $status"

# Two headers of one folder that include each other.
fresh_copy
plant terminal/cp437.h '#include "terminal/key_event.h"'
plant terminal/key_event.h '#include "terminal/cp437.h"'
check
[ "$status" -eq 1 ] || fail "headers in a circle: status $status, not 1"
grep -q 'headers include each other in a circle: .*terminal/cp437.h' "$tmp/err" ||
  fail "headers in a circle: not named"

# One name in one namespace declared by two folders' headers; the same name
# in a namespace of its own is another name.
fresh_copy
sed -i 's|^}  // namespace rs$|void PollKey();\n&|' "$tmp/tree/src/settings/settings.h"
check
[ "$status" -eq 1 ] || fail "rs::PollKey in settings and console: status $status, not 1"
grep -qE "^rs::PollKey is declared in one namespace by the headers of two folders, \
$tmp/tree/src/console/key_queue.h:[0-9]+ and $tmp/tree/src/settings/settings.h:[0-9]+" "$tmp/err" ||
  fail "rs::PollKey in settings and console: not named with both headers"
fresh_copy
sed -i 's|^}  // namespace rs$|namespace saved {\nvoid PollKey();\n}  // namespace saved\n&|' \
  "$tmp/tree/src/settings/settings.h"
check
[ "$status" -eq 0 ] || fail "rs::saved::PollKey beside rs::PollKey: status $status"

# A folder the table does not know, and a table that lost its row.
fresh_copy
mkdir "$tmp/tree/src/widgets"
echo '#include "terminal/cp437.h"' >"$tmp/tree/src/widgets/box.cpp"
check
if [ "$status" -ne 1 ] || ! grep -qF "$tmp/tree/src/widgets: the folder is in no row" "$tmp/err"; then
  fail "a folder in no row: status $status"
fi
fresh_copy
sed -i "/^| 2 | \`ui\`, \`modem\` |/d" "$tmp/tree/README.md"
check
if [ "$status" -ne 1 ] || ! grep -qF "$tmp/tree/src/ui: the folder is in no row" "$tmp/err"; then
  fail "a row taken from the table: status $status"
fi
fresh_copy
sed -i 's/^| Layer | Folders |/| Level | Folders |/' "$tmp/tree/README.md"
check
[ "$status" -eq 2 ] || fail "a README without the table: status $status, not 2"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "layers check: as expected"
