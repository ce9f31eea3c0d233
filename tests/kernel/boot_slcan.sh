# Kernel lane, second boot: slcan, the kernel's serial-line CAN driver, on a pseudo-terminal
# whose other side is our fake adapter (slcan_adapter.py), bridged to vcan0 where the module
# runs. The one way here to get a real bus-off, error states, a carrier lost and a real unplug.
# Runs inside the VM as root.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

adapter_pid=""
adapter_log=$work/adapter.log
IF=""

# A new adapter on a new pty; IF is the interface the kernel made for it.
plug_adapter() {
  rm -f "$work/adapter.name" "$work/adapter.ctl"
  mkfifo "$work/adapter.ctl"
  /usr/bin/python3 "$LANE/slcan_adapter.py" --bridge vcan0 --control "$work/adapter.ctl" \
    --log "$adapter_log" --name-file "$work/adapter.name" &
  adapter_pid=$!
  expect 30 "the fake adapter's interface" test -s "$work/adapter.name" || return 1
  IF=$(cat "$work/adapter.name")
}
adapter() { echo "$*" >"$work/adapter.ctl"; }
# Messages of a kind the kernel sent to the adapter: "^O$" (open), "^t100" (TIME frames).
sent_to_adapter() { grep -c -- "$1" "$adapter_log" 2>/dev/null || true; }
more_sent_to_adapter() { (($(sent_to_adapter "$1") > $2)); }
# The program's frames reach the adapter: a new TIME frame (the program sends one every 5 s)
# within SECONDS.
time_frames_reach_adapter() {  # time_frames_reach_adapter SECONDS
  local before
  before=$(sent_to_adapter '^t100')
  expect "$1" "a new TIME frame of the program (t100...) at the adapter" \
    more_sent_to_adapter '^t100' "$before"
}
# The adapter goes bus-off; WHO (the library, the helper) takes the interface down and up, after
# which the program's frames reach the adapter and the weights flow again.
bus_off_ended_by_down_up() {  # bus_off_ended_by_down_up WHO TRACE
  local opened
  opened=$(sent_to_adapter '^O$')
  adapter state b
  expect 10 "$1 taking $IF down and up (a new O at the adapter)" \
    more_sent_to_adapter '^O$' "$opened" || return 1
  expect 5 "$IF with carrier again" has_carrier "$IF" || return 1
  time_frames_reach_adapter 15 || return 1
  weights_flow "$2" 15
}
link_state() { ip -d link show "$IF" | grep -q "can state $1 "; }
no_restart_advice() {  # no_restart_advice FILE: no advice that a driver without restart refuses
  if grep -qE 'type can restart|RestartSec' "$1"; then
    fail "advice that $IF's driver refuses (restart or RestartSec=): $(cat "$1")"
    return 1
  fi
}

install_link_helper || exit 1
ip link add vcan0 type vcan && ip link set vcan0 up
: >"$adapter_log"
# Each scenario after the first starts from an adapter on the bus and an interface that is up
# with carrier, whatever the one before left.
start_module_for_boot() {
  if [ -n "$IF" ] && [ -e "/sys/class/net/$IF" ]; then
    adapter state a
    ip link set "$IF" down && ip link set "$IF" up
  fi
  start_module socketcan://vcan0 "$work/module.log"
}

# As root: the fresh adapter (no bit rate, down) is set up by the library, the module answers
# through it, warning and passive leave it usable, and a bus-off is ended by the library with
# down/up (the driver cannot restart).
slcan_as_root() {
  plug_adapter || return 1
  start_module socketcan://vcan0 "$work/module.log" || return 1
  start_program "socketcan://$IF" "$work/trace.log"
  weights_flow "$work/trace.log" 60 || return 1
  link_has "$IF" "bitrate 500000" || { fail "expected $IF at 500000 bit/s: $(link "$IF")"; return 1; }
  time_frames_reach_adapter 15 || return 1

  adapter state w
  expect 5 "$IF error warning" link_state ERROR-WARNING || return 1
  adapter state p
  expect 5 "$IF error passive" link_state ERROR-PASSIVE || return 1
  time_frames_reach_adapter 15 || return 1
  weights_flow "$work/trace.log" 10 || return 1
  adapter state a

  # A bus-off: the program, as root, ends it by taking the interface down and up.
  bus_off_ended_by_down_up "the library" "$work/trace.log"
}

# Without privilege: a bus-off is reported as 0x1013 with the down/up advice. After "active"
# again the kernel shows ERROR-ACTIVE without carrier and drops every frame. The library must not take that as usable: no frame traced as
# sent, cotool fails with the cause and the down/up advice. Fixed by hand, the weights come back.
slcan_unprivileged_carrier() {
  start_module_for_boot || return 1
  start_program "socketcan://$IF" "$work/trace-user.log" unprivileged
  weights_flow "$work/trace-user.log" 60 || return 1
  # cotool listen reports the bus-off as the library sees it (no process here may end it).
  spawn unprivileged "$BIN/cotool" --channel "socketcan://$IF" listen >"$work/listen.txt" 2>&1
  expect 20 "cotool listening" grep -q 'cotool: listening' "$work/listen.txt" || return 1
  adapter state b
  expect 5 "$IF bus-off" link_state BUS-OFF || return 1
  expect 10 "the bus-off reported as 0x1013" grep -q 'bus-off.*(code 0x1013)' "$work/listen.txt" ||
    return 1
  grep -q "sudo ip link set $IF down; sudo ip link set $IF up" "$work/listen.txt" &&
    grep -q "join the group dialout" "$work/listen.txt" ||
    { fail "expected the down/up advice in: $(cat "$work/listen.txt")"; return 1; }
  no_restart_advice "$work/listen.txt" || return 1
  adapter state a
  expect 5 "$IF error active again" link_state ERROR-ACTIVE || return 1
  has_carrier "$IF" && { fail "expected $IF without carrier: $(link "$IF")"; return 1; }
  sleep 1  # the last frames the program sent before the state reached it
  local traced
  traced=$(count "$work/trace-user.log" 100)
  sleep 6  # longer than the TIME period: the program tried to send at least once
  (($(count "$work/trace-user.log" 100) == traced)) ||
    { fail "TIME frames traced as sent on $IF without carrier"; return 1; }
  if unprivileged "$BIN/cotool" --channel "socketcan://$IF" nmt 1 start >"$work/nmt.txt" 2>&1; then
    fail "cotool nmt succeeded on $IF without carrier: $(cat "$work/nmt.txt")"
    return 1
  fi
  grep -q "carrier" "$work/nmt.txt" || { fail "expected the cause (no carrier) in: $(cat "$work/nmt.txt")"; return 1; }
  grep -q "sudo ip link set $IF down; sudo ip link set $IF up" "$work/nmt.txt" ||
    { fail "expected the down/up advice in: $(cat "$work/nmt.txt")"; return 1; }
  no_restart_advice "$work/nmt.txt" || return 1

  ip link set "$IF" down && ip link set "$IF" up
  time_frames_reach_adapter 15 || return 1
  weights_flow "$work/trace-user.log" 15
}

# An operator (group dialout): a bus-off on a driver that cannot restart is ended through the
# link helper (down and up), and the weights flow again.
slcan_operator() {
  start_module_for_boot || return 1
  start_program "socketcan://$IF" "$work/trace-operator.log" operator
  weights_flow "$work/trace-operator.log" 60 || return 1
  bus_off_ended_by_down_up "the helper" "$work/trace-operator.log"
}

# Garbage, over-long lines and error messages from the adapter: the kernel copes, the program
# goes on, nothing hangs.
slcan_garbage() {
  start_module_for_boot || return 1
  start_program "socketcan://$IF" "$work/trace-garbage.log"
  weights_flow "$work/trace-garbage.log" 60 || return 1
  adapter garbage
  adapter error
  adapter garbage
  sleep 1
  kill -0 "${pids[-1]}" 2>/dev/null || { fail "the program ended: $(tail -n 5 "$work/trace-garbage.log.out")"; return 1; }
  has_carrier "$IF" || { fail "$IF lost its carrier: $(link "$IF")"; return 1; }
  time_frames_reach_adapter 15 || return 1
  weights_flow "$work/trace-garbage.log" 10
}

# Unplugged (the pty closed: the kernel removes the interface) and plugged in again: the
# library finds the new interface, sets it up as root, and the weights come back.
slcan_replugged() {
  start_module_for_boot || return 1
  start_program "socketcan://$IF" "$work/trace-plug.log"
  weights_flow "$work/trace-plug.log" 60 || return 1
  local old=$IF index
  index=$(cat "/sys/class/net/$IF/ifindex")
  adapter unplug
  wait "$adapter_pid"
  expect 5 "$old removed" test ! -e "/sys/class/net/$old" || return 1
  plug_adapter || return 1
  [ "$IF" = "$old" ] || { fail "the new adapter came as $IF, not $old"; return 1; }
  [ "$(cat "/sys/class/net/$IF/ifindex")" != "$index" ] || { fail "same ifindex after re-plugging"; return 1; }
  weights_flow "$work/trace-plug.log" 20 || return 1
  time_frames_reach_adapter 15
}

scenario "slcan as root: set up, warning and passive, bus-off ended by down/up" slcan_as_root
scenario "slcan unprivileged: bus-off reported; no carrier after it is not usable; fixed by hand" slcan_unprivileged_carrier
scenario "slcan operator: bus-off ended through the link helper" slcan_operator
scenario "slcan: garbage and over-long lines from the adapter" slcan_garbage
scenario "slcan: unplugged and plugged in again" slcan_replugged
kill "$adapter_pid" 2>/dev/null
finish
