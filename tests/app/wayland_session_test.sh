#!/bin/bash
# The programs on a Wayland session (sway, headless, with XWayland), as a desktop user runs them:
#  - RQ730Calib, with no platform chosen, runs on X11 through XWayland (so that it can place the
#    legal display below its window) and its window class is the desktop entry's StartupWMClass;
#  - chosen by the user (-platform wayland), it runs on Wayland with the desktop entry's name as
#    its app id;
#  - canmonitor runs on Wayland with its own desktop entry's name as app id, and on X11 with its
#    entry's StartupWMClass.
#   wayland_session_test.sh RQ730CALIB CANMONITOR DESKTOP_ENTRY_DIR
# Exits 77 (skipped) where sway or XWayland is not installed.
set -u
app=$1 monitor=$2 entries=$3
for tool in sway swaymsg Xwayland python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# sway refuses to run as root: as root, the session (compositor and programs) belongs to nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 0755 "$dir"
fi
for program in "$app" "$monitor"; do
  "${as_user[@]}" test -x "$program" ||
    { echo "SKIP: nobody may not run $program (a build under a private directory)"; exit 77; }
done
mkdir -m 0700 "$dir/runtime" "$dir/home"
mkdir -m 0777 "$dir/shared"
[ "$(id -u)" -eq 0 ] && chown nobody "$dir/runtime" "$dir/home"
# A command in the session: a simple command, so that a program started with & has the pid $!.
session=("${as_user[@]}" env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime")
# The X display XWayland serves, told by the session itself.
cat >"$dir/config" <<CONFIG
xwayland enable
exec sh -c 'echo \$DISPLAY >$dir/shared/display.new && mv $dir/shared/display.new $dir/shared/display'
CONFIG
"${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 400); do [ -s "$dir/shared/display" ] && break; sleep 0.05; done
[ -s "$dir/shared/display" ] || { cat "$dir/sway.log"; fail "sway did not start"; }
display=$(cat "$dir/shared/display")
wayland=$(cd "$dir/runtime" && ls wayland-[0-9] | head -n 1)
ipc=$(ls "$dir"/runtime/sway-ipc.*.sock | head -n 1)
[ -n "$wayland" ] && [ -n "$ipc" ] || fail "no Wayland or IPC socket: $(ls "$dir/runtime")"
echo "sway: Wayland $wayland, XWayland $display"

entry_key() { sed -n "s/^$2=//p" "$entries/$1"; }

# Starts a program in the session (QT_QPA_PLATFORM unset) into $started.
start() {
  local log=$1; shift
  "${session[@]}" WAYLAND_DISPLAY="$wayland" XDG_SESSION_TYPE=wayland DISPLAY="$display" \
    CANOPEN32_CHANNELS=9=loopback://wayland-test "$@" >"$dir/$log" 2>&1 &
  started=$!
  pids+=("$started")
}
stop() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

# Waits until sway shows a window of the process; prints "SHELL APP_ID CLASS".
window_of() {
  local pid=$1 found=""
  for _ in $(seq 400); do
    found=$("${session[@]}" SWAYSOCK="$ipc" swaymsg -r -t get_tree 2>/dev/null | python3 -c '
import json, sys
def walk(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)
pid = int(sys.argv[1])
for node in walk(json.load(sys.stdin)):
    if node.get("pid") == pid and node.get("shell"):
        props = node.get("window_properties") or {}
        print(node["shell"], node.get("app_id") or "-", props.get("class") or "-")
        break
' "$pid")
    [ -n "$found" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$found"
}

expect_window() {
  local what=$1 log=$2 want=$3 pid=$4 got
  got=$(window_of "$pid")
  stop "$pid"
  [ "$got" = "$want" ] || { cat "$dir/$log"; fail "$what: window '$got', not '$want'"; }
  echo "PASS $what: $got"
}

app_class=$(entry_key rq730calib.desktop StartupWMClass)
monitor_class=$(entry_key rq730calib-canmonitor.desktop StartupWMClass)
[ -n "$app_class" ] && [ -n "$monitor_class" ] || fail "a desktop entry without StartupWMClass"

start app-default.log "$app"
expect_window "RQ730Calib, no platform chosen" app-default.log "xwayland - $app_class" "$started"
start app-wayland.log "$app" -platform wayland
expect_window "RQ730Calib, -platform wayland" app-wayland.log "xdg_shell rq730calib -" "$started"
start monitor-wayland.log "$monitor"
expect_window "canmonitor" monitor-wayland.log "xdg_shell rq730calib-canmonitor -" "$started"
start monitor-x11.log "$monitor" -platform xcb
expect_window "canmonitor, -platform xcb" monitor-x11.log "xwayland - $monitor_class" "$started"
echo "PASS"
