#!/bin/bash
# Screenshot of canmonitor on the simulated module, headless: starts canhub, rq730sim (node 1)
# and Xvfb, runs the monitor with the network reset, heartbeat and three transmit PDOs of node 1
# received and the node started, and saves the screen after a few seconds.
#   tools/canmonitor/screenshot.sh BIN_DIR OUT.png [SECONDS]
# BIN_DIR holds canhub, rq730sim, canmonitor, xshot and libcanopen32.so (e.g. build/default/bin).
set -euo pipefail
bin=${1:?usage: screenshot.sh BIN_DIR OUT.png [SECONDS]}
shot=${2:?usage: screenshot.sh BIN_DIR OUT.png [SECONDS]}
seconds=${3:-4}
# shellcheck source=tools/sim_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../sim_start.sh"
make_work_dir

sim_start "$bin" "$work" 1234.5 500
url=$sim_url

if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

CANOPEN32_CHANNELS="9=$url" "$bin/canmonitor" --hardware tovald --reset --heartbeat 1:500 \
  --receive 1:1 --receive 1:2 --receive 1:3 --start 1 &
pids+=($!)
sleep "$seconds"
mkdir -p "$(dirname "$shot")"
"$bin/xshot" "$shot"
echo "screenshot of canmonitor: $shot"
