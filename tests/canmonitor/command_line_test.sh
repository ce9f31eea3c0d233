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

# An EDS that is no EDS is refused with the line and what is wrong there, exit 2, without a
# display; what the message quotes from the file cannot drive the terminal (ESC [ 2 J).
printf '[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n[1000]\nParameterName=Device type\nObjectType=\033[2J\n' \
  >"$dir/hostile.eds"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --eds "$dir/hostile.eds" \
  >"$dir/out" 2>"$dir/err"
code=$?
[ "$code" -eq 2 ] || fail "hostile EDS: exit code $code, not 2: $(cat "$dir/err")"
grep -q $'\033' "$dir/err" && fail "hostile EDS: an escape byte reached stderr"
grep -qF 'hostile.eds:6:' "$dir/err" || fail "hostile EDS: no line in $(cat "$dir/err")"
grep -qF '\x1b[2J' "$dir/err" || fail "hostile EDS: the escape is not shown as \x1b: $(cat "$dir/err")"
echo PASS
