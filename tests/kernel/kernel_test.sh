#!/usr/bin/env bash
# The kernel lane: Debian's own 6.1 kernel booted in qemu, the build's programs run against its
# SocketCAN (emulated SJA1000 controllers, vcan, slcan on a pty driven by our fake adapter).
# The programs run as installed (cmake --install into WORK_DIR/root), so that the driver library
# finds the link helper where an installation has it. Each boot runs the scenarios of one
# script; their output is printed, and the lane fails when any scenario failed or a VM did not
# finish.
#   kernel_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$2
mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work/root"
cmake --install "$build" --prefix "$work/root" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
bin=$work/root/bin
helper=$(find "$work/root" -path '*/rq730calib/canlink' -type f)
[ -n "$helper" ] || { echo "kernel_test.sh: no link helper installed" >&2; exit 1; }
release=$("$here/image.sh" "$work/image")
echo "kernel $release ($(if [ -d /sys/module/kvm_pvm ] || [ ! -w /dev/kvm ]; then echo TCG; else echo KVM; fi))"
status=0
for boot in ${RQ_KERNEL_BOOTS:-controllers slcan}; do
  out="$work/$boot"
  rm -rf "$out"
  mkdir -p "$out"
  printf 'BIN=%q\nLANE=%q\nHELPER=%q\nTESTBIN=%q\n' "$bin" "$here" "$helper" "$build/bin" \
    >"$out/lane.env"
  echo "== boot: $boot"
  started=$SECONDS
  # A boot ends when its scenarios end; only a boot that makes no progress for this long (a hung
  # step, not a slow machine) is ended from outside.
  if "$here/vm.sh" "$work/image" "$here/boot_$boot.sh" "$out" "${RQ_KERNEL_STALL:-300}"; then
    sed 's/^/  /' "$out/scenario.log"
  else
    status=1
    [ -f "$out/scenario.log" ] && sed 's/^/  /' "$out/scenario.log"
    echo "  boot $boot failed (console: $out/console.log)"
  fi
  echo "  ($((SECONDS - started)) s)"
done
exit "$status"
