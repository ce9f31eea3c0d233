#!/usr/bin/python3
"""A serial-line CAN adapter (the Lawicel ASCII protocol) on a pseudo-terminal, for the kernel
lane: the kernel's slcan driver sits on the pty's other side (line discipline N_SLCAN), so the
interface it makes is a real slcan interface. The adapter bridges its "bus" to a CAN interface of
the VM (a vcan where the simulated module runs), and takes commands that make it behave as a
real adapter on a bad bus would.

  slcan_adapter.py --bridge vcan0 --control FIFO --log FILE --name-file FILE

Commands, one per line on the control FIFO:
  state w|p|b|a    report error warning, passive, bus-off, active again (sw/sp/sb/sa + counters);
                   from bus-off until active again the adapter is off the bus: it neither
                   sends nor forwards frames (opening the channel again, "O" from the
                   host, also ends it, as a real adapter's controller starts anew)
  error            report an error message (e...)
  garbage          send bytes that are no message, and over-long lines
  unplug           close the pty: the kernel removes the interface
The log gets one line per message the kernel sent ("C", "S6", "O", "t1230", ...), flushed at
once, so that a scenario can wait for it.
"""

import argparse
import fcntl
import os
import select
import socket
import struct
import sys
import termios

N_SLCAN = 17
SIOCGIFNAME = 0x8910
CAN_FRAME = struct.Struct("<IB3x8s")
CAN_EFF_FLAG = 0x80000000
CAN_RTR_FLAG = 0x40000000
CAN_ERR_FLAG = 0x20000000

STATES = {"w": "sw096000", "p": "sp000128", "b": "sb256256", "a": "sa000000"}


def encode(can_id, data, remote):
    """A frame as the adapter sends it to the host."""
    if can_id & CAN_EFF_FLAG:
        head = ("R" if remote else "T") + "%08X" % (can_id & 0x1FFFFFFF)
    else:
        head = ("r" if remote else "t") + "%03X" % (can_id & 0x7FF)
    return head + "%d" % len(data) + ("" if remote else data.hex().upper())


def decode(line):
    """A frame message from the host ("t1232DEAD"), or None."""
    if not line or line[0] not in "tTrR":
        return None
    extended = line[0] in "TR"
    width = 8 if extended else 3
    try:
        can_id = int(line[1:1 + width], 16)
        length = int(line[1 + width], 16)
        payload = b"" if line[0] in "rR" else bytes.fromhex(line[2 + width:2 + width + 2 * length])
    except (ValueError, IndexError):
        return None
    if extended:
        can_id |= CAN_EFF_FLAG
    if line[0] in "rR":
        can_id |= CAN_RTR_FLAG
    return can_id, payload, line[0] in "rR", length


class Adapter:
    def __init__(self, bridge, log):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[3] = 0  # raw: no echo, no line editing
        attrs[1] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        fcntl.ioctl(self.slave, termios.TIOCSETD, struct.pack("i", N_SLCAN))
        name = fcntl.ioctl(self.slave, SIOCGIFNAME, bytes(16))
        self.interface = name.split(b"\0", 1)[0].decode()
        self.bus = socket.socket(socket.AF_CAN, socket.SOCK_RAW, socket.CAN_RAW)
        self.bus.bind((bridge,))
        self.log = log
        self.on_bus = True
        self.pending = b""

    def send(self, text):
        os.write(self.master, text.encode() + b"\r")

    def from_host(self, data):
        self.pending += data
        while True:
            end = min((i for i in (self.pending.find(b"\r"), self.pending.find(b"\a")) if i >= 0),
                      default=-1)
            if end < 0:
                self.pending = self.pending[-64:]
                return
            line = self.pending[:end].decode("ascii", "replace")
            self.pending = self.pending[end + 1:]
            self.log.write(line + "\n")
            self.log.flush()
            if line == "O":  # opening the channel starts the controller anew, error active
                self.on_bus = True
            frame = decode(line)
            if frame and self.on_bus:
                can_id, payload, _, length = frame
                self.bus.send(CAN_FRAME.pack(can_id, length, payload.ljust(8, b"\0")))

    def from_bus(self):
        can_id, length, payload = CAN_FRAME.unpack(self.bus.recv(16))
        if self.on_bus and not can_id & CAN_ERR_FLAG:
            self.send(encode(can_id, payload[:length], bool(can_id & CAN_RTR_FLAG)))

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "state" and len(words) == 2 and words[1] in STATES:
            self.send(STATES[words[1]])
            if words[1] == "b":
                self.on_bus = False
            elif words[1] == "a":
                self.on_bus = True
        elif words[0] == "error":
            self.send("e1a")  # one error: an ACK error on transmission
        elif words[0] == "garbage":
            os.write(self.master, b"\x00\xff\x1bxyz\rt12\rt1239\rT1\rsq000000\rsb25x256\r")
            os.write(self.master, b"t123" + b"8" + b"A" * 200 + b"\r")
            os.write(self.master, bytes(range(256)) + b"\r")
        elif words[0] == "unplug":
            return False
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--name-file", required=True)
    args = parser.parse_args()
    log = open(args.log, "a", encoding="utf-8")
    adapter = Adapter(args.bridge, log)
    control = os.open(args.control, os.O_RDONLY | os.O_NONBLOCK)
    keep = os.open(args.control, os.O_WRONLY)  # the FIFO never reads as ended
    with open(args.name_file + ".new", "w", encoding="utf-8") as out:
        out.write(adapter.interface + "\n")
    os.rename(args.name_file + ".new", args.name_file)
    commands = b""
    while True:
        ready, _, _ = select.select([adapter.master, adapter.bus, control], [], [])
        if adapter.master in ready:
            adapter.from_host(os.read(adapter.master, 4096))
        if adapter.bus in ready:
            adapter.from_bus()
        if control in ready:
            commands += os.read(control, 4096)
            while b"\n" in commands:
                line, commands = commands.split(b"\n", 1)
                if not adapter.command(line.decode()):
                    os.close(adapter.slave)
                    os.close(adapter.master)
                    os.close(keep)
                    return 0


if __name__ == "__main__":
    sys.exit(main())
