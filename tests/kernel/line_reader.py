#!/usr/bin/env python3
"""The host end of the VM's second UART (ttyS1): reads it at 400 bytes/s, what 4800 bit/s with
8 data bits, even parity and 2 stop bits carries, as a PLC or printer on a real line would.
After each read it notes how many bytes still wait for it (sent by the guest, not yet carried):
a writer that keeps to the line leaves at most about one telegram waiting. Whenever the line has
been quiet for 2 s after telegrams, and when the VM ends, it writes RESULT:
  telegrams N waiting-max M order ok|broken
(order: each telegram's value at least that of the one before, as for a number that grows).
  line_reader.py SOCKET RESULT
"""
import fcntl
import os
import socket
import struct
import sys
import termios
import time

CHARACTER = 12 / 4800  # s
TELEGRAM = 17
HEAD = b"\x55\x55\x55\x55\x55\xaa\xaa\xd0"


def connect(path):
    while True:
        try:
            line = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            line.connect(path)
            return line
        except OSError:
            line.close()
            time.sleep(0.2)


def waiting(line):
    return struct.unpack("i", fcntl.ioctl(line.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


def report(result, count, waiting_max, order_ok):
    with open(result + ".new", "w") as out:
        out.write("telegrams %d waiting-max %d order %s\n"
                  % (count, waiting_max, "ok" if order_ok else "broken"))
    os.replace(result + ".new", result)


def main():
    path, result = sys.argv[1], sys.argv[2]
    line = connect(path)
    line.setblocking(False)
    start = time.monotonic()
    consumed = 0
    pending = b""
    count = waiting_max = 0
    last_value = None
    order_ok = True
    last_data = None
    reported = True
    while True:
        time.sleep(0.005)
        now = time.monotonic()
        allowed = int((now - start) / CHARACTER)
        data = b""
        if allowed > consumed:
            try:
                data = line.recv(allowed - consumed)
                if not data:  # the VM ended
                    if not reported:
                        report(result, count, waiting_max, order_ok)
                    return
            except BlockingIOError:
                data = b""
        # A reader that got less than it may read has not fallen behind: it never reads a burst
        # later to catch up, so what waits for it after a read is what the line has not carried.
        consumed = allowed
        if data:
            last_data = now
            reported = False
            waiting_max = max(waiting_max, waiting(line))
            pending += data
            while len(pending) >= TELEGRAM:
                if not pending.startswith(HEAD):
                    pending = pending[1:]
                    continue
                value = pending[9] | pending[10] << 8
                if last_value is not None and value < last_value:
                    order_ok = False
                last_value = value
                count += 1
                pending = pending[TELEGRAM:]
        else:
            if not reported and last_data is not None and now - last_data > 2:
                report(result, count, waiting_max, order_ok)
                reported = True
                count = waiting_max = 0
                last_value = None
                order_ok = True


if __name__ == "__main__":
    main()
