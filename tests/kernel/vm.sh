#!/usr/bin/env bash
# Boots the kernel lane's VM once and runs one scenario script in it (as root, in this
# machine's root filesystem shared read-only), with CAN from qemu's model: one virtual CAN bus
# with two Kvaser PCI cards (SJA1000), so can0 and can1 see each other's frames; and a second
# 16550 UART (ttyS1) whose host end line_reader.py reads at 400 bytes/s.
#   vm.sh IMAGE_DIR SCRIPT OUT_DIR [STALL_SECONDS]
# OUT_DIR is the VM's writable directory (the script's first argument); the scenario's output
# ends in OUT_DIR/scenario.log, the console in OUT_DIR/console.log. The exit code is the
# script's, or 124 when the VM had to be ended from outside.
set -euo pipefail
image=$1 script=$2 out=$3 stall=${4:-300} backstop=3600
script=$(cd "$(dirname "$script")" && pwd)/$(basename "$script")
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/rc" "$out/scenario.log" "$out/progress" "$out/line.sock" "$out/line-reader.txt"

# KVM only where it really runs a stock guest: a nested PVM host (kvm_pvm) has /dev/kvm, but a
# stock kernel never gets past its first instructions there.
accel=(-accel tcg -cpu max)
if [ -w /dev/kvm ] && [ ! -d /sys/module/kvm_pvm ] && [ -z "${RQ_KERNEL_TCG:-}" ]; then
  accel=(-accel kvm -cpu host)
fi

# The VM runs as long as its scenario makes progress: it is ended from outside only when neither
# the scenario's output, its progress file (each expectation met) nor the console changed for
# STALL seconds, so a slow or shared machine gives a slower run, not a failure, and a hung step
# still ends. The limit inside the VM is only a backstop for a VM left without this watchdog.
qemu-system-x86_64 "${accel[@]}" -m 1024 -smp 1 \
  -nodefaults -no-user-config -display none -no-reboot \
  -serial "file:$out/console.log" \
  -chardev "socket,id=line,path=$out/line.sock,server=on,wait=off" -serial chardev:line \
  -kernel "$image/vmlinux" -initrd "$image/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 rq.script=$script rq.out=$out rq.limit=$backstop" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$out,mount_tag=results,security_model=none" \
  -object can-bus,id=canbus0 \
  -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0 &
qemu=$!
# The host end of the VM's second UART (ttyS1), a line read at 400 bytes/s.
"$(dirname "$0")/line_reader.py" "$out/line.sock" "$out/line-reader.txt" &
reader=$!
trap 'kill -9 "$qemu" "$reader" 2>/dev/null || true' EXIT
seen="" quiet=0
while kill -0 "$qemu" 2>/dev/null; do
  sleep 1
  now=$(stat -c '%s %Y' "$out/scenario.log" "$out/progress" "$out/console.log" 2>/dev/null |
    tr '\n' ' ' || true)
  if [ "$now" != "$seen" ]; then
    seen=$now quiet=0
  elif ((++quiet >= stall)); then
    echo "vm.sh: no progress for $stall s; ending the VM" >&2
    kill "$qemu" 2>/dev/null || true
    sleep 5
    kill -9 "$qemu" 2>/dev/null || true
    break
  fi
done
status=0
wait "$qemu" || status=$?
if [ ! -f "$out/rc" ]; then
  echo "vm.sh: the scenario did not finish (qemu exit $status); console:" >&2
  tail -n 30 "$out/console.log" >&2
  [ -f "$out/scenario.log" ] && tail -n 30 "$out/scenario.log" >&2
  exit 124
fi
exit "$(cat "$out/rc")"
