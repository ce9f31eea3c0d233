#!/usr/bin/env python3
"""The EDS rq730sim writes, checked against the running simulator by an independent master.

usage: eds_master_test.py CANHUB RQ730SIM COTOOL

The file is read twice: by Python's configparser (an INI reader that knows nothing of ours) and
by our reader (cotool --eds FILE dump); both must list the same entries. Then a master of this
test's own - python-can's socketcand client and a minimal SDO upload written here from CiA 301,
no code of ours - reads every entry the EDS lists from rq730sim on canhub: a readable entry
answers with exactly the size its data type has (a VISIBLE_STRING with any length), and a
read-write or constant one with its DefaultValue; a write-only one aborts with 0x06010001;
objects the EDS does not list answer "object does not exist". The same for a module with fewer
transmit PDOs and a missing object, whose EDS leaves those out.
Exits 77 (skipped) only when python-can or its socketcand interface cannot be imported.
"""
import configparser
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from python_can_or_skip import can  # noqa: E402

canhub, rq730sim, cotool = sys.argv[1:4]
failures = []
NODE = 1
SIZES = {0x1: 1, 0x2: 1, 0x3: 2, 0x4: 4, 0x5: 1, 0x6: 2, 0x7: 4, 0x8: 4}  # CiA 301 basic types
VISIBLE_STRING = 0x9
WRITE_ONLY, NO_OBJECT = 0x06010001, 0x06020000


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def entries_of(path):
    """(index, sub) -> (name, data type, access, default) as configparser reads the file."""
    eds = configparser.ConfigParser(interpolation=None, strict=True)
    eds.optionxform = str
    with open(path, encoding="ascii") as text:
        eds.read_file(text)
    result = {}
    for listing in ("MandatoryObjects", "OptionalObjects", "ManufacturerObjects"):
        for position in range(1, int(eds[listing]["SupportedObjects"], 0) + 1):
            index = int(eds[listing][str(position)], 0)
            section = eds[f"{index:X}"]
            if int(section.get("ObjectType", "0x7"), 0) == 0x7:
                subs = {0: section}
            else:
                subs = {int(name.split("sub")[1], 16): eds[name] for name in eds.sections()
                        if re.fullmatch(f"{index:X}sub[0-9A-F]+", name)}
                check(len(subs) == int(section["SubNumber"], 0), f"SubNumber of {index:04X}")
            for sub, keys in subs.items():
                result[(index, sub)] = (keys["ParameterName"], int(keys["DataType"], 0),
                                        keys["AccessType"], keys.get("DefaultValue"))
    return result


def dumped(path, url):
    """(index, sub) -> (name, type name) as our reader, through cotool dump, lists them."""
    run = subprocess.run([cotool, "--eds", path, "--channel", url, "dump", str(NODE)],
                         capture_output=True, text=True, timeout=120)
    check(run.returncode == 0, f"cotool dump exit {run.returncode}: {run.stderr}")
    lines = run.stdout.splitlines()
    header = lines[0]
    name_at, type_at, value_at = (header.index(word) for word in ("NAME", "TYPE", "VALUE"))
    rows = {}
    for line in lines[1:]:
        index, sub = int(line[:6], 16), int(line[8:12], 16)
        rows[(index, sub)] = (line[name_at:type_at].strip(), line[type_at:value_at].strip())
    return rows


class Master:
    """SDO uploads as CiA 301 describes them, over python-can's socketcand client."""

    def __init__(self, port, bus):
        self.bus = can.Bus(interface="socketcand", host="127.0.0.1", port=int(port), channel=bus)

    def exchange(self, request):
        self.bus.send(can.Message(arbitration_id=0x600 + NODE, is_extended_id=False,
                                  data=request))
        while True:
            reply = self.bus.recv(5.0)
            if reply is None:
                raise RuntimeError(f"no SDO answer to {bytes(request).hex()}")
            if reply.arbitration_id == 0x580 + NODE:
                return bytes(reply.data)

    def upload(self, index, sub):
        """The bytes of the value, or the abort code (an int)."""
        head = [index & 0xFF, index >> 8, sub]
        reply = self.exchange([0x40, *head, 0, 0, 0, 0])
        if reply[0] == 0x80:
            return int.from_bytes(reply[4:8], "little")
        if reply[0] & 0xE0 != 0x40 or list(reply[1:4]) != head:
            raise RuntimeError(f"not an upload answer: {reply.hex()}")
        if reply[0] & 0x02:  # expedited
            size = 4 - ((reply[0] >> 2) & 3) if reply[0] & 0x01 else 4
            return reply[4:4 + size]
        data, toggle = b"", 0
        while True:
            segment = self.exchange([0x60 | toggle << 4, 0, 0, 0, 0, 0, 0, 0])
            if segment[0] == 0x80:
                return int.from_bytes(segment[4:8], "little")
            data += segment[1:8 - ((segment[0] >> 1) & 7)]
            if segment[0] & 0x01:
                return data
            toggle ^= 1


def expected_default(text):
    if text is None:
        return None
    if text.startswith("$NODEID+"):
        return NODE + int(text[len("$NODEID+"):], 0)
    return int(text, 0)


def check_module(master, path, absent):
    listed = entries_of(path)
    check(len(listed) > 0, f"{path}: no entries")
    for (index, sub), (name, datatype, access, default) in sorted(listed.items()):
        where = f"{os.path.basename(path)} {index:04X}sub{sub} ({name})"
        answer = master.upload(index, sub)
        if access == "wo":
            check(answer == WRITE_ONLY, f"{where}: write-only answers {answer!r}")
            continue
        if isinstance(answer, int):
            check(False, f"{where}: read aborted with 0x{answer:08X}")
            continue
        if datatype == VISIBLE_STRING:
            check(len(answer) > 0 and answer.decode("ascii") == default,
                  f"{where}: text {answer!r}, EDS says {default!r}")
            continue
        check(datatype in SIZES and len(answer) == SIZES[datatype],
              f"{where}: {len(answer)} bytes for data type 0x{datatype:04X}")
        if access in ("const", "rw") and datatype != 0x8:
            value = int.from_bytes(answer, "little")
            check(value == expected_default(default),
                  f"{where}: answers 0x{value:X}, DefaultValue is {default}")
    for index, sub in absent:
        check((index, sub) not in listed, f"{path} lists {index:04X}sub{sub}")
        answer = master.upload(index, sub)
        check(answer == NO_OBJECT, f"{index:04X}sub{sub} not listed, answers {answer!r}")
    return listed


def start(command, first, what):
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    for line in process.stdout:
        if line.startswith(first):
            return process, line
    raise SystemExit(f"{what} never printed '{first}'")


workdir = tempfile.TemporaryDirectory()  # removed when the test ends
work = workdir.name
processes = []
try:
    hub, line = start([canhub, "--listen", "127.0.0.1:0"], "listening on", "canhub")
    processes.append(hub)
    port = line.strip().rsplit(":", 1)[1]
    unlisted = [(0x1234, 0), (0x2000, 0), (0x6000, 0), (0x1019, 0)]
    cases = [("full", [], unlisted),
             ("fewer", ["--tpdo-count", "2", "--missing-object", "0x3108"],
              unlisted + [(0x1802, 1), (0x1A03, 0), (0x3108, 0)])]
    for name, options, absent in cases:
        path = os.path.join(work, f"{name}.eds")
        wrote = subprocess.run([rq730sim, "--write-eds", path, *options], capture_output=True,
                               text=True, timeout=30)
        check(wrote.returncode == 0 and wrote.stdout == "", f"--write-eds {options}: {wrote}")
        url = f"socketcand://127.0.0.1:{port}/{name}"
        sim, _ = start([rq730sim, "--channel", url, "--warmup-ms", "0", "--load", "1234.5",
                        *options], "ready", "rq730sim")
        processes.append(sim)
        master = Master(port, name)
        try:
            listed = check_module(master, path, absent)
        finally:
            master.bus.shutdown()
        print(f"{name}: {len(listed)} entries of the EDS read from the module")
        ours = dumped(path, url)
        check(sorted(ours) == sorted(listed),
              f"{name}: our reader lists {sorted(set(ours) ^ set(listed))} differently")
        for key, (entry_name, _) in ours.items():
            check(key not in listed or listed[key][0] == entry_name,
                  f"{name}: {key} named {entry_name!r} by our reader")
    # Names and sizes of the module's own objects, as the technician's tools see them.
    full = entries_of(os.path.join(work, "full.eds"))
    for key, (name, datatype) in {(0x3004, 0): ("Unrounded net weight", 0x8),
                                  (0x2100, 0): ("Legal weight", 0x3),
                                  (0x1018, 4): ("Serial number", 0x7)}.items():
        check(full.get(key, (None, None))[:2] == (name, datatype), f"{key}: {full.get(key)}")
    check(subprocess.run([rq730sim, "--write-eds", os.path.join(work, "no", "such.eds")],
                         capture_output=True, timeout=30).returncode == 1,
          "--write-eds into a missing directory does not fail")
finally:
    for process in reversed(processes):
        process.terminate()
        process.wait(timeout=10)

print("PASS" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
