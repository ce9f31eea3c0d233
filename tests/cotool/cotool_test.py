#!/usr/bin/env python3
"""cotool against the simulated module on the virtual bus: canhub, rq730sim and cotool as
separate programs, the way a user runs them. Usage: cotool_test.py CANHUB RQ730SIM COTOOL"""
import os
import signal
import queue
import re
import socket
import subprocess
import sys
import tempfile
import threading

canhub, rq730sim, cotool = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


class RogueNode:
    """Node 5 on its own bus of the hub, played through a raw socketcand connection: it answers
    SDO uploads with texts no proper module sends."""

    def __init__(self, port, bus):
        self.sock = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        self.buffer = ""
        for say, answer in [(None, "< hi >"), (f"< open {bus} >", "< ok >"),
                            ("< rawmode >", "< ok >")]:
            if say:
                self.sock.sendall(say.encode())
            self.receive(re.escape(answer))

    def receive(self, pattern):
        # Blocks until the pattern has arrived (the socket's time-out ends a silent wait).
        while True:
            found = re.search(pattern, self.buffer)
            if found:
                self.buffer = self.buffer[found.end():]
                return found
            self.buffer += self.sock.recv(4096).decode("ascii")

    def answer_upload(self, four_bytes):
        # The request of the upload of 0x1008 sub 0, answered expedited with four bytes.
        self.receive(r"< frame 605 \S+ 4008100000000000 >")
        data = " ".join(f"{b:02X}" for b in b"\x43\x08\x10\x00" + four_bytes)
        self.sock.sendall(f"< send 585 8 {data} >".encode())


def expect_line(process, start, what):
    # Blocks until the program prints the line; the programs end (EOF) when they fail.
    for line in process.stdout:
        if line.startswith(start):
            return line
    raise SystemExit(f"{what}: never printed '{start}'")


hub = subprocess.Popen([canhub, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
sim = None
try:
    port = expect_line(hub, "listening on", "canhub").strip().rsplit(":", 1)[1]
    url = f"socketcand://127.0.0.1:{port}/bench"
    sim = subprocess.Popen([rq730sim, "--channel", url], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    expect_line(sim, "ready", "rq730sim")

    def run(*args, timeout=30):
        return subprocess.run([cotool, "--channel", url, *args], capture_output=True, text=True,
                              timeout=timeout)

    name = run("read", "1", "0x1008", "0", "text")
    check(name.returncode == 0 and "RQ 730" in name.stdout and len(name.stdout.strip()) > 4,
          f"device name: {name}")
    serial = run("read", "1", "0x1018", "4", "u32")
    check(serial.returncode == 0 and serial.stdout.startswith("73012345 "), f"serial: {serial}")
    missing = run("read", "1", "0x1234", "0", "u32")
    check(missing.returncode == 1 and
          "SDO abort 0x06020000: object does not exist in the object dictionary" in missing.stderr,
          f"missing object: {missing}")
    write = run("write", "1", "0x1017", "0", "u16", "250")
    back = run("read", "1", "0x1017", "0", "u16")
    check(write.returncode == 0 and back.stdout.startswith("250 "), f"write/read back: {write} {back}")
    nmt = run("nmt", "1", "start")
    check(nmt.returncode == 0, f"nmt: {nmt}")
    scan = run("scan", "1")
    check(scan.returncode == 0 and scan.stdout.startswith("node 1: RQ 730"), f"scan: {scan}")

    # With the module's EDS: objects by name or number, values with name, type and unit.
    workdir = tempfile.TemporaryDirectory()  # removed when the test ends
    work = workdir.name
    eds = os.path.join(work, "rq730.eds")
    subprocess.run([rq730sim, "--write-eds", eds], check=True, timeout=30)

    def named(*args):
        return run("--eds", eds, *args) if args[0] != "--eds" else run(*args)

    for args, printed in [
            (["read", "1", "0x3104"], "Weight unit (0x3104sub0, UNSIGNED8): 1 (0x01)\n"),
            (["read", "1", "serial NUMBER"],
             "Serial number (0x1018sub4, UNSIGNED32): 73012345 (0x045A1479)\n"),
            (["read", "1", "0x1018", "4"],
             "Serial number (0x1018sub4, UNSIGNED32): 73012345 (0x045A1479)\n"),
            (["read", "1", "0x1018sub4", "u16"], None),  # the type given wins: wrong length
            (["read", "1", "Capacity"], "Capacity (0x3106sub0, UNSIGNED16): 3000 kg (0x0BB8)\n"),
            (["read", "1", "Device type"],
             "Device type (0x1000sub0, UNSIGNED32): 0 (0x00000000)\n"),
            (["read", "1", "0x1008"],
             "Manufacturer device name (0x1008sub0, VISIBLE_STRING): RQ 730 weighing module\n")]:
        result = named(*args)
        if printed is None:
            check(result.returncode == 1 and "number of bytes" in result.stderr,
                  f"{args}: {result}")
        else:
            check(result.returncode == 0 and result.stdout == printed, f"{args}: {result}")
    write = named("write", "1", "Producer heartbeat time", "300")
    back = named("read", "1", "producer heartbeat time")
    check(write.returncode == 0 and back.stdout ==
          "Producer heartbeat time (0x1017sub0, UNSIGNED16): 300 ms (0x012C)\n",
          f"write by name: {write} {back}")
    write_only = named("read", "1", "Zero command")
    check(write_only.returncode == 1 and "0x06010001" in write_only.stderr,
          f"read of the write-only zero command: {write_only}")
    bad = os.path.join(work, "bad.eds")
    with open(bad, "w") as text:
        text.write("[FileInfo]\nFileName=bad.eds\nthis is no key\n")
    for args, says in [(["read", "1", "COB-ID used by TPDO"], "0x1800sub1 0x1801sub1"),
                       (["read", "1", "weight"], "similar: Legal weight"),
                       (["read", "1", "Identity object"], "has sub-indexes"),
                       (["read", "1", "0x1018sub4", "0"], "names its sub-index already"),
                       (["write", "1", "Zero command", "256"], "does not fit the type u8"),
                       (["--eds", bad, "read", "1", "0x1000"], f"{bad}:3: neither [Section]"),
                       (["--eds", os.path.join(work, "none.eds"), "dump", "1"],
                        "none.eds: No such"),
                       (["dump", "1", "2"], "dump takes NODE")]:
        result = named(*args)
        check(result.returncode == 2 and says in result.stderr, f"{args}: {result}")
    no_eds = run("dump", "1")
    check(no_eds.returncode == 2 and "dump needs --eds FILE" in no_eds.stderr, f"dump: {no_eds}")

    def under_fault(fault, *args):
        """cotool run while the module has the fault switched on."""
        sim.stdin.write(f"fault {fault}\n")
        sim.stdin.flush()
        expect_line(sim, f"fault {fault}", "rq730sim")
        try:
            return named(*args)
        finally:
            sim.stdin.write("fault clear\n")
            sim.stdin.flush()
            expect_line(sim, "faults cleared", "rq730sim")

    # dump: a row per entry; a read that aborts shows its text and the dump goes on.
    dump = under_fault("missing-object 0x2100", "dump", "1")
    rows = dump.stdout.splitlines()
    check(dump.returncode == 1 and rows[0].split() == ["INDEX", "SUB", "NAME", "TYPE", "VALUE"],
          f"dump: exit {dump.returncode}, {rows[:1]}")
    value_at = rows[0].index("VALUE")
    by_index = {row[:6] + row[8:12]: row for row in rows[1:]}
    check(len(rows) == 1 + 134, f"dump: {len(rows)} lines")
    for key, value in [("0x21000x00", "error: SDO abort 0x06020000: object does not exist"),
                       ("0x31060x00", "3000 kg (0x0BB8)"), ("0x20030x00", "(write-only)"),
                       ("0x10080x00", "RQ 730 weighing module")]:
        check(by_index.get(key, "")[value_at:].startswith(value),
              f"dump {key}: {by_index.get(key)}")
    silent = under_fault("silent-sdo", "dump", "1")
    check(silent.returncode == 1 and len(silent.stdout.splitlines()) == 2 and
          "dump stopped: node 1 does not answer" in silent.stderr, f"silent node: {silent}")

    # Ctrl-C or SIGTERM while a transfer waits on a silent node (a minute's time-out): the dump
    # ends at once with 128 + the signal, the rows read so far printed.
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        sim.stdin.write("fault silent-sdo\n")
        sim.stdin.flush()
        expect_line(sim, "fault silent-sdo", "rq730sim")
        waiting = subprocess.Popen([cotool, "--channel", url, "--eds", eds, "dump", "1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, CANOPEN32_SDO_TIMEOUT_MS="60000"))
        try:
            header = waiting.stdout.readline()
            waiting.send_signal(signal_number)
            out, err = waiting.communicate(timeout=20)
        finally:
            waiting.kill()
            sim.stdin.write("fault clear\n")
            sim.stdin.flush()
            expect_line(sim, "faults cleared", "rq730sim")
        check(waiting.returncode == 128 + signal_number and header.startswith("INDEX") and
              out == "" and f"dump stopped by signal {int(signal_number)} after 0 of 134 entries"
              in err, f"dump stopped by {signal_number!r}: {waiting.returncode} {out!r} {err!r}")

    # A name as long as an EDS may have (241 characters): its row is cut, not every row padded;
    # a longer one is refused with its line.
    with open(eds) as text:
        module_eds = text.read()
    long_name = os.path.join(work, "long-name.eds")
    for length in (241, 100000):
        with open(long_name, "w") as text:
            text.write(module_eds.replace("ParameterName=Manufacturer device name",
                                          "ParameterName=" + "N" * length, 1))
        wide = run("--eds", long_name, "dump", "1")
        if length > 241:
            check(wide.returncode == 2 and "long-name.eds:113: a value of 100000 characters" in
                  wide.stderr,
                  f"dump with a name of {length}: {wide.returncode} {wide.stderr[:200]}")
            continue
        widths = [len(row) for row in wide.stdout.splitlines()]
        check(wide.returncode == 0 and max(widths) < 160 and
              any(row.split()[2] == "N" * 45 + "..." for row in wide.stdout.splitlines()[1:]),
              f"dump with a long name: {wide.returncode}, widest row {max(widths, default=0)}")

    # Texts from the bus reach the terminal escaped: ESC [ 2 J would clear it, bytes outside
    # printable ASCII come out as \xHH and a backslash doubled, so that nothing is ambiguous.
    rogue = RogueNode(port, "rogue")
    rogue_url = f"socketcand://127.0.0.1:{port}/rogue"
    for sent, shown in [(b"\x1b[2J", "\\x1b[2J"), (b"\xc3\xbc\x7f\\", "\\xc3\\xbc\\x7f\\\\")]:
        reader = subprocess.Popen([cotool, "--channel", rogue_url, "read", "5", "0x1008", "0",
                                   "text"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        rogue.answer_upload(sent)
        out, err = reader.communicate(timeout=30)
        check(reader.returncode == 0 and out == shown.encode() + b"\n",
              f"device name {sent!r}: exit {reader.returncode}, printed {out!r} {err!r}")
    rogue.sock.close()

    # listen: an emergency and a reboot of the module show up as lines.
    listen = subprocess.Popen([cotool, "--channel", url, "listen", "20"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    listen.stderr.readline()  # "cotool: listening": the library is on the bus
    sim.stdin.write("emcy 0x8110 0x11\nreboot\n")
    sim.stdin.flush()
    emcy = expect_line(listen, "EMCY", "cotool listen")
    boot = expect_line(listen, "boot-up", "cotool listen")
    # The boot-up is a heartbeat with state 0 as well; it is named, not "unknown state".
    boot_beat = listen.stdout.readline()
    listen.terminate()
    listen.wait(timeout=10)
    check(emcy.strip() == "EMCY node 1: error register 0x11", f"emcy line: {emcy!r}")
    check(boot.strip() == "boot-up node 1", f"boot line: {boot!r}")
    check(boot_beat.strip() == "heartbeat node 1: boot-up", f"boot heartbeat: {boot_beat!r}")

    # The hub goes away and comes back on the same port: a running cotool (the library in it)
    # reopens the channel by itself and hears the module again. Frames sent before the library
    # is back are lost on the bus, so the module reboots until its boot-up is heard.
    listen = subprocess.Popen([cotool, "--channel", url, "listen", "60"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    listen.stderr.readline()
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in listen.stdout],
                     daemon=True).start()
    sim.terminate()
    sim.wait(timeout=10)
    sim = None
    hub.terminate()
    hub.wait(timeout=10)
    hub = subprocess.Popen([canhub, "--listen", f"127.0.0.1:{port}"], stdout=subprocess.PIPE,
                           text=True)
    expect_line(hub, "listening on", "restarted canhub")
    sim = subprocess.Popen([rq730sim, "--channel", url], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    expect_line(sim, "ready", "restarted rq730sim")
    heard = False
    printed = []
    for attempt in range(100):
        sim.stdin.write("reboot\n")
        sim.stdin.flush()
        try:
            while not heard:
                printed.append(lines.get(timeout=0.2).strip())
                heard = printed[-1] == "boot-up node 1"
        except queue.Empty:
            pass
        if heard:
            break
    listen.terminate()
    listen.wait(timeout=10)
    check(heard, "no boot-up heard after the hub restart")
    # The channel's loss was reported as it happened, with the library's text and code.
    check(any(line.startswith("CAN: CAN channel not available: ") and
              line.endswith("(code 0x1011)") for line in printed),
          f"the lost channel not reported: {printed}")

    for args, code in [([], 2), (["read", "1", "0x1018", "4", "u64"], 2),
                       (["write", "1", "0x1017", "0", "u8", "256"], 2), (["nmt", "1", "go"], 2),
                       (["frobnicate"], 2)]:
        result = subprocess.run([cotool, *(["--channel", url] if args else []), *args],
                                capture_output=True, text=True, timeout=30)
        check(result.returncode == code, f"{args}: exit {result.returncode}, wanted {code}")
    unreachable = subprocess.run([cotool, "--channel", "socketcand://127.0.0.1:1/x", "nmt", "0",
                                  "start"], capture_output=True, text=True, timeout=30)
    check(unreachable.returncode == 1 and "127.0.0.1:1" in unreachable.stderr,
          f"unreachable hub: {unreachable}")
finally:
    if sim:
        sim.terminate()
        sim.wait(timeout=10)
    hub.terminate()
    hub.wait(timeout=10)

sys.exit(1 if failures else 0)
