#!/bin/bash
# canmonitor's command line without a display: a wrong argument prints what is wrong and the
# usage on stderr and exits 2, before Qt (which aborts without a display) is started; Qt's own
# options are passed over.
#   command_line_test.sh CANMONITOR
set -u
program="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# ARGUMENTS|the first line on stderr
while IFS='|' read -r arguments said; do
  read -ra args <<<"$arguments"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "${args[@]}" \
    >"$dir/out" 2>"$dir/err"
  code=$?
  [ "$code" -eq 2 ] || fail "$arguments: exit code $code, not 2: $(cat "$dir/err")"
  head -n 1 "$dir/err" | grep -qxF "canmonitor: $said" || fail "$arguments: $(head -n 1 "$dir/err")"
  grep -q '^usage: canmonitor' "$dir/err" || fail "$arguments: no usage on stderr"
done <<'CASES'
--bogus|unknown argument '--bogus'
--hardware nosuch|unknown interface kind 'nosuch'
-platform offscreen --style Fusion --bitrate 7|unsupported bit rate '7'
-style|unknown argument '-style'
--signals 0|--signals needs a node 1..127, not '0'
--duration 5|--duration needs --signals-csv
--signals-csv out.csv --duration 0|--duration needs seconds, more than 0 and at most 1e6, not '0'
--eds|--eds needs a value
CASES
echo PASS
