# What the kernel lane's scenarios share; sourced by each boot's script inside the VM.
# Each scenario is a function run by `scenario NAME FUNCTION`: it passes when the function
# returns 0, fails with the message of the first expectation that was not met. Waits are for
# conditions, with limits generous enough for an emulated CPU on a loaded machine.
set -uo pipefail
out=$1
# shellcheck source=/dev/null
source "$out/lane.env"  # BIN (the installed programs), LANE (tests/kernel), HELPER (canlink),
# TESTBIN (the build's own programs, for what no installed program does)
work=$TMPDIR/lane
mkdir -p "$work"
chmod 1777 "$work"

# The installed programs run from a copy on a tmpfs of the VM's own (/mnt/lane, root's, mode
# 755 all the way up), not from the build tree: the library runs the link helper only from a
# place no other user can change, and a tree cloned under /tmp is no such place.
if [ "${BIN#/mnt/lane/}" = "$BIN" ]; then
  lane_root=${BIN%/bin}
  mount -t tmpfs -o mode=755 tmpfs /mnt && cp -a "$lane_root" /mnt/lane ||
    { echo "lane: cannot copy the installed programs to /mnt/lane" >&2; exit 1; }
  HELPER=/mnt/lane/${HELPER#"$lane_root"/}
  BIN=/mnt/lane/bin
fi
failures=0
pids=()

log() { printf '  %s\n' "$*"; }

# fail MESSAGE: ends the running scenario (its function returns 1 through `|| return`).
fail() {
  printf '  FAIL: %s\n' "$*"
  return 1
}

# How much slower than on an idle machine this VM runs now (emulation on a shared or loaded
# host), in percent: a fixed amount of shell work timed at the start of each scenario against
# what it takes in this VM when the host is idle (0.26 s under TCG on the 2-core machine the
# lane is run on). Every wait's limit is stretched by it (from 100 to 400 %), so that a slow
# machine gives a slower run, not a failure.
idle_work_us=${RQ_LANE_IDLE_WORK_US:-260000}
slowness=100
measure_slowness() {
  local start=${EPOCHREALTIME//[^0-9]/} i took
  for ((i = 0; i < 10000; i++)); do :; done
  took=$((${EPOCHREALTIME//[^0-9]/} - start))
  slowness=$((took * 100 / idle_work_us))
  ((slowness >= 100)) || slowness=100
  ((slowness <= 400)) || slowness=400
}
measure_slowness
# A limit of SECONDS as stretched by the slowness.
stretched() { echo $((($1 * slowness + 99) / 100)); }

# within SECONDS CMD...: true once CMD succeeds, polled every 0.1 s; false when time is up
# (SECONDS stretched by the slowness). Each condition met is noted in OUT/progress, which the
# watchdog outside the VM reads as progress.
within() {
  local limit=$1
  shift
  local end=$((SECONDS + $(stretched "$limit")))
  while :; do
    if "$@" >/dev/null 2>&1; then
      echo "$*" >>"$out/progress"
      return 0
    fi
    ((SECONDS >= end)) && return 1
    sleep 0.1
  done
}

# expect SECONDS WHAT CMD...: fails with "expected WHAT" and what CMD printed last.
expect() {
  local limit=$1 what=$2
  shift 2
  within "$limit" "$@" && return 0
  local got
  got=$("$@" 2>&1 | tail -n 5)
  # A check that prints nothing (grep -q) shows the file it looked at instead.
  [ -z "$got" ] && [ -f "${!#}" ] && got="$(tail -n 5 "${!#}")"
  fail "expected $what within $(stretched "$limit") s; got: $got"
}

# Starts a program in the background, remembered for the end of the scenario.
spawn() {
  "$@" &
  pids+=($!)
}

# Ends what the scenario started. A function started in the background (unprivileged,
# operator) is a subshell with the program as its child: the children are ended too, or the
# program would run on into the later scenarios, on their bus and on the VM's one CPU.
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    pkill -P "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
}

scenario() {  # scenario NAME FUNCTION
  local name=$1 started=$SECONDS
  measure_slowness
  printf '== %s (waits at %d %%)\n' "$name" "$slowness"
  if "$2"; then
    printf 'PASS %s (%d s)\n' "$name" "$((SECONDS - started))"
  else
    printf 'FAIL %s (%d s)\n' "$name" "$((SECONDS - started))"
    failures=$((failures + 1))
  fi
  stop_all
  # None of the installed programs outlives its scenario.
  local left
  left=$(pgrep -a -f "^$BIN/" || true)
  if [ -n "$left" ]; then
    printf 'FAIL %s: left running after it: %s\n' "$name" "$(tr '\n' ' ' <<<"$left")"
    failures=$((failures + 1))
    pkill -9 -f "^$BIN/"
  fi
}

finish() {
  printf '%d scenario(s) failed\n' "$failures"
  ((failures == 0))
}

# As the unprivileged user nobody: no capabilities, no supplementary groups.
unprivileged() {
  setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    env HOME="$work" "$@"
}
# As nobody in the group dialout: an operator, who may run the link helper.
operator() {
  setpriv --reuid=65534 --regid=65534 --groups="$(getent group dialout | cut -d: -f3)" \
    --inh-caps=-all env HOME="$work" "$@"
}

# The link helper as the package leaves it: root:dialout 0750 with CAP_NET_ADMIN. The VM's root
# is read-only, so the installed helper is covered by a copy on a tmpfs of its own (this VM's
# mounts are its own).
install_link_helper() {
  local dir
  dir=$(dirname "$HELPER")
  cp "$HELPER" "$TMPDIR/canlink"
  mount -t tmpfs -o mode=755 tmpfs "$dir"
  cp "$TMPDIR/canlink" "$HELPER"
  chown root:dialout "$HELPER"
  chmod 0750 "$HELPER"
  setcap cap_net_admin+ep "$HELPER"
  getcap "$HELPER" | grep -q cap_net_admin || { echo "lane: the helper has no capability" >&2; return 1; }
}

# The interface's details as `ip -d link show` prints them.
link() { ip -d link show "$1"; }
link_has() { ip -d link show "$1" | grep -q -- "$2"; }
is_up() { ip link show "$1" | grep -q ',UP'; }
has_carrier() { ip link show "$1" | grep -q 'LOWER_UP'; }

# Lines of a candump log (or trace) with this CAN-ID, e.g. count FILE 181.
count() { grep -c " $2#" "$1" 2>/dev/null || true; }
# more FILE ID N: the file has more than N frames with this CAN-ID.
more() { (($(count "$1" "$2") > $3)); }

# The module: rq730sim on a channel, ready when it says so.
start_module() {  # start_module URL LOG [OPTIONS...]
  local url=$1 logfile=$2
  shift 2
  spawn "$BIN/rq730sim" --channel "$url" --load 250 --warmup-ms 0 "$@" </dev/null >"$logfile" 2>&1
  expect 60 "rq730sim on $url ready" grep -q '^ready$' "$logfile"
}

# The program, headless, on one interface (code 9), its frames traced; as root, or as
# `unprivileged` or `operator`.
start_program() {  # start_program URL TRACE [unprivileged|operator]
  local url=$1 trace=$2 as=()
  [ -n "${3:-}" ] && as=("$3")
  : >"$trace"
  chmod 666 "$trace"
  local runtime=$work/runtime-${3:-root}
  mkdir -p -m 700 "$runtime"
  [ -n "${3:-}" ] && chown 65534:65534 "$runtime"
  spawn "${as[@]}" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" CANOPEN32_CHANNELS="9=$url" \
    CANOPEN32_TRACE="$trace" "$BIN/RQ730Calib" >"$trace.out" 2>&1
}

# candump of an interface into a file, in log format.
start_candump() {  # start_candump IF FILE
  : >"$2"
  spawn stdbuf -oL candump -L "$1" >"$2"
  sleep 0.3
}

pdos() { grep -cE ' [1-4]81#' "$1"; }
at_least_pdos() { (($(pdos "$1") >= $2)); }
# Weights flow: the trace gains received PDOs of node 1 (0x181..0x481) within SECONDS.
weights_flow() {  # weights_flow TRACE SECONDS
  local before
  before=$(pdos "$1")
  within "$2" at_least_pdos "$1" $((before + 5)) && return 0
  fail "expected weights (PDOs of node 1) in $1 within $(stretched "$2") s; it has $(grep -cE ' [1-4]81#' "$1") \
(before: $before); last lines: $(tail -n 3 "$1" | tr '\n' ' ') program: $(tail -n 3 "$1.out" | tr '\n' ' ')"
}
