#!/bin/bash
# Screenshot of canmonitor on the simulated module, headless: starts canhub, rq730sim (node 1)
# and Xvfb, runs the monitor and saves the screen after a few seconds.
#   tools/canmonitor/screenshot.sh BIN_DIR OUT.png [SECONDS] [tables|signals]
# tables (default): the network reset, heartbeat and three transmit PDOs of node 1 received and
# the node started. signals: node 1's PDOs as signals named by the module's EDS, its weight
# ramping up to 1234.5 kg and then held with a little noise, plotted with its statistics.
# BIN_DIR holds canhub, rq730sim, canmonitor, xshot and libcanopen32.so (e.g. build/default/bin).
set -euo pipefail
bin=${1:?usage: screenshot.sh BIN_DIR OUT.png [SECONDS] [tables|signals]}
shot=${2:?usage: screenshot.sh BIN_DIR OUT.png [SECONDS] [tables|signals]}
mode=${4:-tables}
case $mode in
  tables) seconds=${3:-4} ;;
  signals) seconds=${3:-12} ;;
  *) echo "screenshot.sh: unknown mode '$mode' (tables or signals)" >&2; exit 2 ;;
esac
# shellcheck source=tools/sim_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../sim_start.sh"
make_work_dir

if [ "$mode" = signals ]; then
  mkfifo "$work/commands"
  exec 3<>"$work/commands"
  sim_start "$bin" "$work" 0 0 "$work/commands"
  "$bin/rq730sim" --write-eds "$work/rq730.eds"
else
  sim_start "$bin" "$work" 1234.5 500
fi
url=$sim_url

if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

if [ "$mode" = signals ]; then
  CANOPEN32_CHANNELS="9=$url" "$bin/canmonitor" --hardware tovald --reset \
    --eds "$work/rq730.eds" --signals 1 --start 1 &
  pids+=($!)
  sleep 1
  echo "ramp 0 1234.5 $((seconds / 2))" >&3
  sleep "$((seconds / 2))"
  echo "noise 0.2" >&3
  sleep "$((seconds - seconds / 2))"
else
  CANOPEN32_CHANNELS="9=$url" "$bin/canmonitor" --hardware tovald --reset --heartbeat 1:500 \
    --receive 1:1 --receive 1:2 --receive 1:3 --start 1 &
  pids+=($!)
  sleep "$seconds"
fi
mkdir -p "$(dirname "$shot")"
"$bin/xshot" "$shot"
echo "screenshot of canmonitor: $shot"
