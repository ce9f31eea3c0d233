#!/bin/bash
# canmonitor --signals-csv against rq730sim on canhub, all three as the programs they are: with
# no display and no platform chosen it records headless, named by the module's EDS; a load that
# steps between two weights gives rows of just those two; --duration ends it with status 0, as
# SIGTERM does without it (the file flushed); a file that cannot be written gives status 1, a
# link at the name is refused (its target untouched), the file is close-on-exec, and a full disk
# ends the recording with the last whole row and says why.
#   signals_csv_test.sh BIN_DIR
set -u
bin=$1
# shellcheck source=tools/sim_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/sim_start.sh"
make_work_dir
fail() { echo "FAIL: $*"; exit 1; }

"$bin/rq730sim" --write-eds "$work/rq730.eds" || fail "rq730sim --write-eds"
# The module's commands come through a FIFO that stays open.
mkfifo "$work/commands"
exec 3<>"$work/commands"
sim_start "$bin" "$work" 250 0 "$work/commands" || fail "canhub and rq730sim did not start"
url=$sim_url
echo "steps 100 200 300" >&3

monitor=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM CANOPEN32_CHANNELS="9=$url"
  "$bin/canmonitor" --hardware tovald --reset --eds "$work/rq730.eds" --signals 1 --start 1)

# Three seconds: the weight's PDO (sent on every change) carries both steps several times.
"${monitor[@]}" --signals-csv "$work/steps.csv" --duration 3 2>"$work/err"
code=$?
[ "$code" -eq 0 ] || fail "--duration: exit status $code: $(cat "$work/err")"
[ "$(head -n 1 "$work/steps.csv")" = "time,node,name,value" ] || fail "no header"
# As numbers: the text of a REAL32 is the CSV writer's concern.
weights=$(grep ',1,Unrounded net weight,' "$work/steps.csv" | cut -d, -f4 |
  awk '{ printf "%g\n", $1 }' | sort -u | tr '\n' ' ')
[ "$weights" = "100 200 " ] || fail "the weights recorded are '$weights', not '100 200 '"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}Z,1,Legal weight,(100|200)$' \
  "$work/steps.csv" || fail "no row of the legal weight: $(head -n 5 "$work/steps.csv")"

# Without --duration it records until SIGTERM, and flushes what it has.
# exec: the process id is canmonitor's own, not a subshell's.
(exec "${monitor[@]}" --signals-csv "$work/term.csv") 2>"$work/err" &
recorder=$!
pids+=("$recorder")
for _ in $(seq 100); do
  grep -q 'Signals of node 1: PDO 1, 2, 3' "$work/err" && break
  sleep 0.05
done
sleep 1
# Close-on-exec (O_CLOEXEC, 02000000 in fdinfo's octal flags): the link helper the library
# starts does not inherit the file.
cloexec=
for fd in /proc/"$recorder"/fd/*; do
  [ "$(readlink "$fd")" = "$work/term.csv" ] || continue
  flags=$(awk '/^flags:/ { print $2 }' "/proc/$recorder/fdinfo/${fd##*/}")
  cloexec=$(((8#$flags & 8#2000000) != 0))
done
[ "$cloexec" = 1 ] || fail "the CSV is not close-on-exec (or not open): '$cloexec'"
kill -TERM "$recorder"
wait "$recorder"
code=$?
[ "$code" -eq 0 ] || fail "SIGTERM: exit status $code: $(cat "$work/err")"
grep -q ',1,Unrounded net weight,' "$work/term.csv" || fail "SIGTERM: no weight recorded"

"${monitor[@]}" --signals-csv "$work/no/such/dir.csv" --duration 1 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "unwritable file: exit status $code"
grep -q "^canmonitor: cannot write $work/no/such/dir.csv" "$work/err" ||
  fail "unwritable file: $(cat "$work/err")"
# A link planted at the name: refused, the file it points to untouched.
echo keep >"$work/victim"
ln -s "$work/victim" "$work/link.csv"
"${monitor[@]}" --signals-csv "$work/link.csv" --duration 1 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "link: exit status $code"
grep -qF "canmonitor: cannot write $work/link.csv: it is a symbolic link; name the file itself" \
  "$work/err" || fail "link: $(cat "$work/err")"
[ "$(cat "$work/victim")" = keep ] || fail "link: the file it points to changed"

# A full disk: a tmpfs of two pages, one of them taken, in a mount namespace of its own (as
# root, or as a user where user namespaces are allowed). Without --duration the recording ends
# by itself when the disk is full: status 1, the reason said, whole rows only.
mkdir "$work/small"
if unshare -rm true 2>/dev/null; then
  timeout 60 unshare -rm bash -c '
    small=$1
    shift
    mount -t tmpfs -o size=8k tmpfs "$small" || exit 99
    head -c 4096 /dev/zero >"$small/fill"
    "$@" --signals-csv "$small/full.csv"
    code=$?
    cp "$small/full.csv" "$small.csv"
    exit $code' _ "$work/small" "${monitor[@]}" 2>"$work/err"
  code=$?
  [ "$code" -eq 1 ] || fail "full disk: exit status $code: $(cat "$work/err")"
  grep -qF "canmonitor: writing $work/small/full.csv failed: No space left on device; the file ends with the last whole row" \
    "$work/err" || fail "full disk: $(cat "$work/err")"
  [ "$(head -n 1 "$work/small.csv")" = "time,node,name,value" ] || fail "full disk: no header"
  [ "$(tail -c 1 "$work/small.csv" | od -An -c | tr -d ' ')" = '\n' ] ||
    fail "full disk: the file ends mid-row: $(tail -c 80 "$work/small.csv")"
  bad=$(tail -n +2 "$work/small.csv" | grep -cvE '^[0-9-]{10}T[0-9:.]{12}Z,1,[^,]+,-?[0-9.e+-]+$')
  [ "$bad" -eq 0 ] || fail "full disk: $bad rows are not whole"
else
  echo "full disk: skipped (no user namespaces here)"
fi
echo PASS
