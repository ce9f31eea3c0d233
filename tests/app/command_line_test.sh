#!/bin/bash
# RQ730Calib's command line without a display: --help and --version answer, Qt's own options
# pass, any other argument prints the usage on stderr naming it and exits 2 (no window opens).
#   command_line_test.sh RQ730CALIB
set -u
program="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "$@" \
          >"$dir/out" 2>"$dir/err"; }

run --help; [ $? -eq 0 ] || fail "--help: exit code"
grep -q '^usage: RQ730Calib' "$dir/out" || fail "--help: no usage on stdout"
run --version; [ $? -eq 0 ] || fail "--version: exit code"
grep -qx 'RQ730Calib [0-9.]*' "$dir/out" || fail "--version: $(cat "$dir/out")"

# ARGUMENTS|the argument named. Qt's options (one dash or two, a value apart or after '=') are
# passed over: the first argument that is neither Qt's nor ours is named.
while IFS='|' read -r arguments named; do
  read -ra args <<<"$arguments"
  run "${args[@]}"
  code=$?
  [ "$code" -eq 2 ] || fail "$arguments: exit code $code, not 2: $(cat "$dir/err")"
  [ ! -s "$dir/out" ] || fail "$arguments: printed on stdout"
  head -n 1 "$dir/err" | grep -qxF "RQ730Calib: unknown argument '$named'" ||
    fail "$arguments: $(head -n 1 "$dir/err")"
  grep -q '^usage: RQ730Calib' "$dir/err" || fail "$arguments: no usage on stderr"
done <<'CASES'
--bogus|--bogus
stray|stray
-platform offscreen --platform offscreen -style=Fusion --reverse -qwindowtitle x --bogus|--bogus
-visual 0x21 -display :0 -name rq -nograb --dograb -title x -qmljsdebugger port:1 --bogus|--bogus
-platform|-platform
CASES
echo PASS
