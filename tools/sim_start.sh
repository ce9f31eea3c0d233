# shellcheck shell=bash
# Sourced by bash scripts that need the simulated module on a virtual bus (./run,
# tools/canmonitor/screenshot.sh, tests/package/installed_package_test.sh).

# Processes the script started in the background; stop_background (the script's EXIT trap, or
# part of it) ends them and waits for them.
pids=()
stop_background() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# Qt wants XDG_RUNTIME_DIR, a directory of the user's own with mode 0700, and warns at every
# start of a program without one (root and minimal machines have none): the scripts give the
# programs they start a private one at DIR, unless the session has its own.
private_runtime_dir() {  # private_runtime_dir DIR
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ] && return 0
  mkdir -p "$1"
  chmod 700 "$1"
  export XDG_RUNTIME_DIR=$1
}

# Makes a scratch directory, `work`, with the programs' runtime directory in it, and sets the
# EXIT trap that ends the background processes and removes it.
make_work_dir() {
  work=$(mktemp -d)
  trap 'stop_background; rm -rf "$work"' EXIT
  private_runtime_dir "$work/runtime"
}

#   sim_start BIN_DIR LOG_DIR LOAD_KG WARMUP_MS [COMMANDS]
#
# Starts BIN_DIR/canhub on a free port of 127.0.0.1 and BIN_DIR/rq730sim (node 1) on its bus
# sim0, both in the background with their output in LOG_DIR/canhub.log and LOG_DIR/rq730sim.log,
# and waits until the module is ready. Appends both process ids to the caller's array `pids`
# (for its clean-up) and sets `sim_url` (socketcand://127.0.0.1:PORT/sim0) and `sim_port`.
# Returns 1, with the log of the program that failed on stderr, when either does not come up
# within 10 s. COMMANDS (default /dev/null) is what rq730sim reads its commands from, e.g. a
# FIFO the caller keeps open for writing.
sim_start() {
  local bin=$1 logs=$2 load=$3 warmup=$4 commands=${5:-/dev/null}
  "$bin/canhub" --listen 127.0.0.1:0 >"$logs/canhub.log" 2>&1 &
  pids+=($!)
  sim_port=""
  for _ in $(seq 200); do
    sim_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$logs/canhub.log")
    [ -n "$sim_port" ] && break
    sleep 0.05
  done
  if [ -z "$sim_port" ]; then
    cat "$logs/canhub.log" >&2
    echo "canhub did not start" >&2
    return 1
  fi
  sim_url="socketcand://127.0.0.1:$sim_port/sim0"
  "$bin/rq730sim" --channel "$sim_url" --load "$load" --warmup-ms "$warmup" \
    <"$commands" >"$logs/rq730sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q '^ready$' "$logs/rq730sim.log" && return 0
    sleep 0.05
  done
  cat "$logs/rq730sim.log" >&2
  echo "rq730sim did not get ready" >&2
  return 1
}
