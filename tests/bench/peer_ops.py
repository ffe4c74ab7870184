#!/usr/bin/env python3
"""The work of a conversion as operations for tests/bench/sqlite_converter_peer.

    peer_ops.py FORMAT CATALOG_DIR LIST OUT

FORMAT is kalmetrix, durmond or telvanto; CATALOG_DIR holds the four Vorna
databases a converter wrote into an empty catalog (VRNDESC, VRNCAT, VRNDISK,
VRNMEMB); LIST is `mkcatalog --list` of the foreign catalog converted. The
records are read from the data files as stored (raw field bytes, file order)
and put in the order the converter stored them, with the look-ups it made:

  kalmetrix  per disk: the look-up of its volume, its files and archive
             members, then the disk record (written once its files are
             counted)
  durmond    every disk (look-up, record), then per file-list entry its file
             and description records or its member record, with one look-up
             of the volume per run of entries of one disk
  telvanto   per disk: look-up, disk record, then per file its record and,
             when it is described, the look-up of its name among the
             descriptions and the description when the name was not there

The list tells which entries there are; each record is taken from its data
file in turn (members of archives the converter does not record, ZOO, have
none). Fails when a data file holds more or fewer records than the list
accounts for.
"""
import struct
import sys

DESC, FILES, DISKS, MEMBERS = 0, 1, 2, 3
NAMES = {DESC: "VRNDESC", FILES: "VRNCAT", DISKS: "VRNDISK", MEMBERS: "VRNMEMB"}


def records(path):
    data = open(path, "rb").read()
    name_length, field_count = struct.unpack_from("<hh", data, 0)
    at = 4 + name_length
    out = []
    while at + 2 <= len(data):
        (n,) = struct.unpack_from("<h", data, at)
        if n < 0:
            at += 2 - n
            continue
        body = data[at + 2:at + 2 + n]
        out.append(body.split(b"\0")[:field_count])
        at += 2 + n
    return out


class Ops:
    def __init__(self, directory):
        self.tables = {t: records(f"{directory}/{NAMES[t]}.DB") for t in NAMES}
        self.next = {t: 0 for t in NAMES}
        self.out = bytearray()

    def insert(self, table):
        fields = self.tables[table][self.next[table]]
        self.next[table] += 1
        self.out += bytes([ord("I"), table, len(fields)])
        for f in fields:
            self.out += struct.pack("<H", len(f)) + f
        return fields

    def peek(self, table):
        t = self.tables[table]
        i = self.next[table]
        return t[i] if i < len(t) else None

    def lookup(self, table, key):
        self.out += bytes([ord("L"), table]) + struct.pack("<H", len(key)) + key


def read_list(path):
    for line in open(path, "rb"):
        yield line.rstrip(b"\n").split(b"\t")


def kalmetrix(ops, entries):
    pending = False
    for e in entries:
        if e[0] == b"disk":
            if pending:
                ops.insert(DISKS)
            ops.lookup(DISKS, e[1])
            pending = True
        elif e[0] == b"file":
            ops.insert(FILES)
        elif e[0] == b"member" and e[3].upper() != b"ZOO":
            ops.insert(MEMBERS)
    if pending:
        ops.insert(DISKS)


def durmond(ops, entries):
    entries = list(entries)
    for e in entries:
        if e[0] == b"disk":
            ops.lookup(DISKS, e[1].ljust(11))
            ops.insert(DISKS)
    volume = None
    for e in entries:
        if e[0] == b"disk":
            continue
        if e[1] != volume:
            volume = e[1]
            ops.lookup(DISKS, volume.ljust(11))
        if e[0] == b"file":
            ops.insert(FILES)
            ops.insert(DESC)
        elif e[0] == b"member" and e[3].upper() != b"ZOO":
            ops.insert(MEMBERS)


def telvanto(ops, entries):
    stored = set()
    for e in entries:
        if e[0] == b"disk":
            ops.lookup(DISKS, e[1].ljust(11))
            ops.insert(DISKS)
        elif e[0] == b"file":
            name = ops.insert(FILES)[0]
            if len(e) > 7 and e[7]:
                ops.lookup(DESC, name)
                following = ops.peek(DESC)
                if name.upper() not in stored and following is not None and following[1] == name:
                    stored.add(name.upper())
                    ops.insert(DESC)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    fmt, directory, listing, out = sys.argv[1:]
    ops = Ops(directory)
    {"kalmetrix": kalmetrix, "durmond": durmond, "telvanto": telvanto}[fmt](ops, read_list(listing))
    for t in NAMES:
        if ops.next[t] != len(ops.tables[t]):
            sys.exit(f"peer_ops: {NAMES[t]} holds {len(ops.tables[t])} records, "
                     f"the list accounts for {ops.next[t]}")
    open(out, "wb").write(ops.out)


if __name__ == "__main__":
    main()
