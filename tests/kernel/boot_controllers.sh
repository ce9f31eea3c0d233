# Kernel lane, first boot: the two emulated SJA1000 controllers (kvaser_pci, can0 and can1 on
# one virtual bus) and vcan. Runs inside the VM as root.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

# cotool as the unprivileged user on can0; its output in $work/cotool.txt.
cotool_unprivileged() {
  unprivileged "$BIN/cotool" --channel socketcan://can0 nmt 0 start >"$work/cotool.txt" 2>&1
}
# mentions FILE TEXT...: the file holds every text.
mentions() {
  local file=$1 text
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$file" || fail "expected \"$text\" in: $(cat "$file")" || return 1
  done
}
refused() {  # refused CODE TEXT...: cotool failed with this code and these texts
  local code=$1
  shift
  if cotool_unprivileged; then fail "cotool succeeded without privilege: $(cat "$work/cotool.txt")"; return 1; fi
  mentions "$work/cotool.txt" "(code $code)" "$@"
}

# A user outside the group dialout (who may not run the link helper): the texts say what to do.
unprivileged_texts() {
  # A fresh controller: no bit rate yet, down.
  refused 0x1007 "can0 has no bit rate yet" "sudo ip link set can0 type can bitrate 500000" \
    "sudo ip link set can0 up" "join the group dialout" || return 1
  ip link set can0 type can bitrate 250000
  refused 0x1008 "can0 runs at 250000 bit/s, but 500000 bit/s is needed" \
    "sudo ip link set can0 down; sudo ip link set can0 type can bitrate 500000" || return 1
  ip link set can0 type can bitrate 500000
  refused 0x1007 "can0 is down" "Fix: sudo ip link set can0 up." || return 1
  if grep -q 'type can restart' "$work/cotool.txt"; then
    fail "a text for a down interface proposes a restart: $(cat "$work/cotool.txt")"
    return 1
  fi
  is_up can0 && { fail "can0 came up without privilege"; return 1; }
  return 0
}

# The module on can0 (at 250000 and down: the library, as root, fixes it), the program as root
# on can1 (fresh: no bit rate, down): both fixed and up, the module set up, weights flowing,
# the program's TIME frames on the module's side.
program_as_root() {
  ip link set can0 type can bitrate 250000
  start_module socketcan://can0 "$work/module.log" || return 1
  expect 5 "can0 at 500000 bit/s with restart-ms 100, up" \
    sh -c 'ip -d link show can0 | grep -q "restart-ms 100" && ip -d link show can0 | grep -q "bitrate 500000" && ip link show can0 | grep -q ",UP"' || return 1
  start_candump can0 "$work/can0.log"
  start_program socketcan://can1 "$work/trace.log"
  expect 60 "the program's NMT start on the module's side (000#01..)" grep -q ' 000#01' "$work/can0.log" || return 1
  expect 5 "can1 at 500000 bit/s with restart-ms 100, up" \
    sh -c 'ip -d link show can1 | grep -q "restart-ms 100" && ip -d link show can1 | grep -q "bitrate 500000"' || return 1
  grep -qE ' 6[0-9A-F]{2}#| 601#' "$work/can0.log" || { fail "no SDO request of the set-up reached can0"; return 1; }
  weights_flow "$work/trace.log" 30 || return 1
  expect 10 "TIME frames (100#) of the program on can0" more "$work/can0.log" 100 0 || return 1

  # Taken down under the running program: the library brings it back, the weights come back.
  ip link set can1 down
  expect 10 "can1 brought up again by the library" is_up can1 || return 1
  weights_flow "$work/trace.log" 15 || return 1
}

# The program without privilege: it uses the interface as it is; taken down, it stays down
# (the library may not bring it up) until it is brought up by hand, then the weights come back.
program_unprivileged() {
  start_module socketcan://can0 "$work/module.log" || return 1
  start_program socketcan://can1 "$work/trace-user.log" unprivileged
  weights_flow "$work/trace-user.log" 60 || return 1
  ip link set can1 down
  sleep 2
  is_up can1 && { fail "can1 was brought up by a program without privilege"; return 1; }
  ip link set can1 up
  weights_flow "$work/trace-user.log" 15
}

# An operator (group dialout) without any capability of their own: the link helper sets the
# rate of an interface at 250000 and brings it back up when it was taken down.
program_as_operator() {
  start_module socketcan://can0 "$work/module.log" || return 1
  ip link set can1 down && ip link set can1 type can bitrate 250000 restart-ms 0
  start_program socketcan://can1 "$work/trace-operator.log" operator
  weights_flow "$work/trace-operator.log" 60 || return 1
  link_has can1 "bitrate 500000" && link_has can1 "restart-ms 100" ||
    { fail "expected can1 at 500000 bit/s with restart-ms 100: $(link can1)"; return 1; }
  ip link set can1 down
  expect 10 "can1 brought up again through the helper" is_up can1 || return 1
  weights_flow "$work/trace-operator.log" 15
}

cotool_against_module() {
  start_module socketcan://can0 "$work/module.log" || return 1
  local c=("$BIN/cotool" --channel socketcan://can1)
  "${c[@]}" scan 3 >"$work/scan.txt" 2>&1 || { fail "scan failed: $(cat "$work/scan.txt")"; return 1; }
  mentions "$work/scan.txt" "node 1: " || return 1
  "${c[@]}" read 1 0x1008 0 text >"$work/read.txt" 2>&1 || { fail "read failed: $(cat "$work/read.txt")"; return 1; }
  [ -s "$work/read.txt" ] || { fail "read printed nothing"; return 1; }
  "${c[@]}" write 1 0x1017 0 u16 700 >"$work/write.txt" 2>&1 || { fail "write failed: $(cat "$work/write.txt")"; return 1; }
  "${c[@]}" read 1 0x1017 0 u16 >"$work/read.txt" 2>&1
  mentions "$work/read.txt" "700 (0x02BC)"
}

# cotool with the installed EDS of the module, over the controllers: an object read by its name,
# and the dump of every entry the EDS lists, all read.
cotool_by_name() {
  start_module socketcan://can0 "$work/module-eds.log" || return 1
  local c=("$BIN/cotool" --channel socketcan://can1 --eds "$BIN/../share/rq730calib/rq730.eds")
  "${c[@]}" read 1 "Unrounded net weight" >"$work/by-name.txt" 2>&1 ||
    { fail "read by name failed: $(cat "$work/by-name.txt")"; return 1; }
  mentions "$work/by-name.txt" "Unrounded net weight (0x3004sub0, REAL32): 250 kg" || return 1
  "${c[@]}" dump 1 >"$work/dump.txt" 2>&1 || { fail "dump failed: $(cat "$work/dump.txt")"; return 1; }
  mentions "$work/dump.txt" "0x1018  0x04" "0x3004" || return 1
  if grep -q 'error:' "$work/dump.txt"; then fail "dump: $(grep 'error:' "$work/dump.txt")"; return 1; fi
}

# vcan deleted and added again under the running program and module (an unplug and re-plug):
# the weights come back on the new interface.
vcan_replugged() {
  ip link add vcan0 type vcan && ip link set vcan0 up
  start_module socketcan://vcan0 "$work/module-vcan.log" || return 1
  start_program socketcan://vcan0 "$work/trace-vcan.log"
  weights_flow "$work/trace-vcan.log" 60 || return 1
  ip link del vcan0
  sleep 1
  ip link add vcan0 type vcan && ip link set vcan0 up
  weights_flow "$work/trace-vcan.log" 20
}

# The channel's own message about a wrong bit rate carries the fix already: kcoInit adds no
# second one (the channel says so in a field of its error, not in words the library looks for).
fix_said_once() {
  ip link set can0 down
  ip link set can0 type can bitrate 250000
  refused 0x1008 "can0 runs at 250000 bit/s, but 500000 bit/s is needed" || return 1
  local fixes
  fixes=$(grep -o 'type can bitrate 500000' "$work/cotool.txt" | wc -l)
  [ "$fixes" -eq 1 ] || { fail "the fix is said $fixes times: $(cat "$work/cotool.txt")"; return 1; }
  ip link set can0 type can bitrate 500000
}

# As root, a bit rate the controller cannot make (1000 bit/s: the SJA1000 at its 8 MHz clock
# reaches down to 5000) on the fresh can1: the kernel refuses it, and the channel's message about
# an interface without bit rate names the refusal and the fix, which kcoInit does not say again.
# can1 keeps having no bit rate.
unreachable_rate_fix_said_once() {
  if "$BIN/cotool" --channel socketcan://can1 --bitrate 1000 nmt 0 start >"$work/cotool.txt" 2>&1; then
    fail "cotool succeeded at 1000 bit/s: $(cat "$work/cotool.txt")"
    return 1
  fi
  mentions "$work/cotool.txt" "(code 0x1008)" "can1 has no bit rate yet" "setting 1000 bit/s: it failed" ||
    return 1
  local fixes
  fixes=$(grep -oE 'type can bitrate 1000([^0-9]|$)' "$work/cotool.txt" | wc -l)
  [ "$fixes" -eq 1 ] || { fail "the fix is said $fixes times: $(cat "$work/cotool.txt")"; return 1; }
  link_has can1 "bitrate [0-9]" && { fail "can1 got a bit rate: $(link can1)"; return 1; }
  return 0
}

# A build tree in a world-writable directory (as `cmake -B /tmp/X`): the library looks for the
# helper two directories above itself, here in $work itself (mode 1777), where another user
# (uid 4242) has put a "helper" of their own. The operator's cotool from that tree does not run
# it: can1 keeps its rate and is not brought up, and the refusal says which helper was not used
# and why.
helper_from_a_writable_tree() {
  local tree=$work/victim-build planted=$work/libexec/rq730calib/canlink
  rm -rf "$tree" "$work/libexec" "$work/planted-ran"
  mkdir -p "$tree/bin"
  cp -a "$TESTBIN/cotool" "$TESTBIN"/libcanopen32.so* "$tree/bin/"
  chown -R 65534:65534 "$tree"
  setpriv --reuid=4242 --regid=4242 --clear-groups --inh-caps=-all \
    sh -c "mkdir -p '$work/libexec/rq730calib' && printf '#!/bin/sh\ntouch $work/planted-ran\necho done\n' >'$planted' && chmod 755 '$planted'" ||
    { fail "the other user could not plant a helper"; return 1; }
  ip link set can1 down && ip link set can1 type can bitrate 250000
  if operator "$tree/bin/cotool" --channel socketcan://can1 nmt 0 start >"$work/cotool.txt" 2>&1; then
    fail "cotool succeeded: $(cat "$work/cotool.txt")"
    return 1
  fi
  [ -e "$work/planted-ran" ] && { fail "the library ran the other user's helper $planted"; return 1; }
  mentions "$work/cotool.txt" "the link helper $tree/bin/../../libexec/rq730calib/canlink is not used: " \
    "is writable by others (mode 1777)" || return 1
  # The operator is in the group dialout already: the fix text does not tell them to join it.
  if grep -q "join the group dialout\|log in again" "$work/cotool.txt"; then
    fail "an operator in the group dialout is told to join it: $(cat "$work/cotool.txt")"
    return 1
  fi
  link_has can1 "bitrate 250000" || { fail "can1's rate changed: $(link can1)"; return 1; }
  is_up can1 && { fail "can1 was brought up"; return 1; }
  rm -rf "$tree" "$work/libexec"
}

# refused_by_kernel ANSWER IF ACTION...: canlink as an operator exits 1 and answers ANSWER.
refused_by_kernel() {
  local expected=$1 answer status=0
  shift
  answer=$(operator "$HELPER" "$@" 2>"$work/canlink.err") || status=$?
  log "canlink $*: exit $status, \"$answer\", $(cat "$work/canlink.err")"
  [ "$status" -eq 1 ] || { fail "canlink $* exited $status, not 1 (refused)"; return 1; }
  [ "$answer" = "$expected" ] || { fail "canlink $* answered \"$answer\", not \"$expected\""; return 1; }
}
# canlink itself, as an operator runs it, where the kernel refuses the action: its exit status,
# its one-line answer, and the interface up again after a refused bit rate.
#   a bit rate on vcan: no CAN bit timing there (EOPNOTSUPP, 95)
#   a restart of an error-active controller, restart-ms 0: nothing to restart (EBUSY, 16)
#   a restart of a controller the kernel restarts itself, restart-ms 100 (EINVAL, 22)
canlink_refused() {
  ip link add vcan7 type vcan && ip link set vcan7 up
  refused_by_kernel "refused 95" vcan7 bitrate 500000 || return 1
  is_up vcan7 || { fail "vcan7 left down after the refused bit rate"; return 1; }
  ip link del vcan7
  ip link set can0 down && ip link set can0 type can bitrate 500000 restart-ms 0 && ip link set can0 up
  refused_by_kernel "refused 16" can0 restart || return 1
  ip link set can0 down && ip link set can0 type can restart-ms 100 && ip link set can0 up
  refused_by_kernel "refused 22" can0 restart || return 1
  is_up can0 || { fail "can0 left down"; return 1; }
}

install_link_helper || exit 1
# Weight telegrams through the port component on the emulated UART ttyS1, whose host end reads
# 400 bytes/s, what 4800 bit/s carries (line_reader.py): at 50 and at 200 weights/s the port
# keeps to the line, so at most about one telegram waits on it, and each telegram carries a
# number at least that of the one before.
telegrams_keep_to_the_line() {
  local period result=$out/line-reader.txt count waiting order written
  for period in 20 5; do
    rm -f "$result"
    written=0
    "$TESTBIN/serial_telegram_writer" /dev/ttyS1 5 "$period" >"$work/writer.txt" 2>&1 || written=$?
    expect 15 "the host end's account of the telegrams" test -s "$result" || return 1
    read -r _ count _ waiting _ order <"$result"
    log "every $period ms a new weight: $(cat "$work/writer.txt"); the host end: $(cat "$result")"
    ((waiting <= 51)) || { fail "$waiting bytes waited on the line (3 telegrams may)"; return 1; }
    ((count >= 50)) || { fail "only $count telegrams reached the host end"; return 1; }
    [ "$order" = ok ] || { fail "the telegrams came out of order"; return 1; }
    ((written == 0)) || { fail "the writer: $(cat "$work/writer.txt")"; return 1; }
  done
}

scenario "outside the group: codes and fix texts for no bit rate, wrong rate, down" unprivileged_texts
scenario "outside the group: a wrong bit rate's fix said once, by the channel" fix_said_once
scenario "as root: a rate the controller cannot make, on an interface without one: fix said once" unreachable_rate_fix_said_once
scenario "as root: interfaces without bit rate, at 250000 and down fixed; taken down and back" program_as_root
scenario "unprivileged program: interface taken down, brought up by hand, weights back" program_unprivileged
scenario "operator: an interface at 250000 fixed and one taken down brought up through the helper" program_as_operator
scenario "operator, a build tree in a world-writable directory: another user's helper not run, the refusal says why, no advice to join dialout" helper_from_a_writable_tree
scenario "canlink as an operator: exit 1 and \"refused ERRNO\" where the kernel refuses, the interface up again" canlink_refused
scenario "cotool scan, read, write on can1 against the module on can0" cotool_against_module
scenario "cotool with the module's EDS: a read by name and a dump, all read, over the controllers" cotool_by_name
scenario "vcan deleted and re-added under the running program" vcan_replugged
scenario "weight telegrams on a 16550 UART read at 400 bytes/s: nothing waits on the line" telegrams_keep_to_the_line
finish
