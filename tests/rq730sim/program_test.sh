#!/bin/bash
# The rq730sim program: usage, argument errors, commands on standard input, ending on SIGTERM.
set -u
sim="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$sim" --help > "$dir/help" || fail "--help exits non-zero"
grep -q '^usage: rq730sim --channel URL' "$dir/help" || fail "usage text missing"

"$sim" --node-id 0 --channel loopback://t 2> "$dir/err"; [ $? -eq 2 ] || fail "bad node id: exit code"
grep -q 'invalid value for --node-id: 0' "$dir/err" || fail "bad node id: message"

"$sim" --channel nosuch://x < /dev/null > "$dir/out" 2> "$dir/err"; [ $? -eq 1 ] || fail "bad URL: exit code"
[ -s "$dir/err" ] || fail "bad URL: no message"
grep -q ready "$dir/out" && fail "bad URL: said ready"

# --write-eds: the EDS to a file or standard output, no channel; a device is never removed.
"$sim" --write-eds - > "$dir/stdout.eds" || fail "--write-eds -: exit code"
grep -qx '\[1018sub4\]' "$dir/stdout.eds" || fail "--write-eds -: no [1018sub4]"
"$sim" --write-eds "$dir/rq730.eds" > "$dir/out" || fail "--write-eds FILE: exit code"
[ ! -s "$dir/out" ] && cmp -s "$dir/stdout.eds" "$dir/rq730.eds" ||
  fail "--write-eds FILE printed something or wrote another file than to standard output"
if [ -w /dev/full ]; then
  "$sim" --write-eds /dev/full 2> "$dir/err"; [ $? -eq 1 ] || fail "--write-eds /dev/full: exit code"
  grep -q 'cannot write /dev/full: ' "$dir/err" || fail "/dev/full: $(cat "$dir/err")"
  [ -c /dev/full ] || fail "--write-eds removed /dev/full"
fi
# A link planted at the name is not followed: the file it points to stays as it was.
echo precious > "$dir/target"
ln -s "$dir/target" "$dir/link.eds"
"$sim" --write-eds "$dir/link.eds" 2> "$dir/err"; [ $? -eq 1 ] || fail "--write-eds LINK: exit code"
[ "$(cat "$dir/target")" = precious ] || fail "--write-eds wrote through a link"
grep -q "cannot write $dir/link.eds: " "$dir/err" || fail "--write-eds LINK: $(cat "$dir/err")"

printf 'status\nbogus 1\nload 5\nquit\n' | "$sim" --channel loopback://t --warmup-ms 0 \
  > "$dir/out" 2> "$dir/err" || fail "quit: exit code"
[ "$(head -n 1 "$dir/out")" = ready ] || fail "first line is not ready"
grep -q '^node 1 pre-operational, gross 0 kg' "$dir/out" || fail "status line: $(cat "$dir/out")"
grep -q '^load 5 kg' "$dir/out" || fail "load confirmation"
grep -q 'unknown command: bogus' "$dir/err" || fail "unknown command not reported"

# With standard input at its end the module keeps running until SIGTERM.
"$sim" --channel loopback://t < /dev/null > "$dir/out" 2> "$dir/err" &
pid=$!
# Up to 30 s: a loaded machine may be slow to start it; a program that ended says why.
for _ in $(seq 600); do
  grep -q ready "$dir/out" && break
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.05
done
grep -q ready "$dir/out" ||
  { kill "$pid" 2> /dev/null; fail "never ready; stderr: $(cat "$dir/err")"; }
kill -0 "$pid" 2> /dev/null || fail "ended at the end of standard input"
kill -TERM "$pid"
wait "$pid" || fail "SIGTERM: exit code $?"
echo PASS
