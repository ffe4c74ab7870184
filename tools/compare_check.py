#!/usr/bin/env python3
"""Runs `vornadb check` of two builds on the same files and compares what they
say: standard output, standard error and the exit status must be identical,
file by file, and neither run may change a byte of the files it checks.

    tools/compare_check.py OLD_BUILD_DIR NEW_BUILD_DIR [--scratch DIR]
                           [--corpus DIR]... [--catalog DIR]... [--jobs N]

Cases:
  sound     small catalogs of the three formats, converted by the OLD build,
            one of them with free blocks (disks removed), checked as catalog
            directories and database by database;
  damaged   copies of those databases with one byte changed (set to 0x00,
            0xFF or inverted) at offsets spread over every .DB and .IDX file,
            and copies cut short;
  corpus    two-part fuzz inputs (16-bit little-endian length of the .DB
            part, then the .IDX part), from fuzz/corpus/check and every
            --corpus directory;
  catalog   every --catalog directory as it is (e.g. a large benchmark
            catalog), checked in place.
Exits 0 when every case agrees, 1 otherwise (the differing cases are listed).
"""
import argparse
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASES = ("VRNCAT", "VRNDESC", "VRNDISK", "VRNMEMB")


def digest(paths):
    out = []
    for p in paths:
        with open(p, "rb") as f:
            out.append(hashlib.sha256(f.read()).hexdigest())
    return out


def run_check(build, cwd, args, files):
    """One check run: (stdout, stderr, status, files changed?)."""
    before = digest(files)
    env = dict(os.environ)
    env["VORNA_DRIVE_V"] = cwd
    r = subprocess.run([os.path.join(build, "tools/vornadb/vornadb"), "check"] + args,
                       cwd=cwd, env=env, capture_output=True, timeout=600)
    return r.stdout, r.stderr, r.returncode, digest(files) != before


def compare_case(old, new, name, cwd, args, files):
    a = run_check(old, cwd, args, files)
    b = run_check(new, cwd, args, files)
    problems = []
    if a[:3] != b[:3]:
        problems.append("output differs")
    if b[3]:
        problems.append("the new build changed a checked file")
    return name, problems, a, b


def make_catalogs(old, scratch):
    """Sound catalogs: {name: directory}."""
    mk = os.path.join(old, "tools/mkcatalog/mkcatalog")
    vdb = os.path.join(old, "tools/vornadb/vornadb")
    samples = [("kalmetrix", "k1", "11", "40", "12", "kalmconv"),
               ("durmond", "d1", "12", "30", "10", "durmconv"),
               ("telvanto", "t1", "13", "40", "10", "telvconv")]
    for fmt, base, seed, disks, files, _ in samples:
        subprocess.run([mk, fmt, os.path.join(scratch, base), "--seed", seed, "--disks", disks,
                        "--files", files, "--force"], check=True, stdout=subprocess.DEVNULL)
    catalogs = {}

    def convert(name, which):
        d = os.path.join(scratch, name)
        shutil.rmtree(d, ignore_errors=True)
        subprocess.run([vdb, "create-catalog", d], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, VORNA_DRIVE_V=d)
        for fmt, base, _, _, _, conv in samples:
            if fmt in which:
                subprocess.run([os.path.join(old, "converters", conv), os.path.join(scratch, base)],
                               cwd=d, env=env, check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        catalogs[name] = d
        return d

    # A catalog large enough that the checker works through many batches of
    # index entries (more than 65,536 entries of keyed indexes per database).
    subprocess.run([mk, "durmond", os.path.join(scratch, "d-medium"), "--seed", "31", "--disks",
                    "1500", "--files", "50", "--force"], check=True, stdout=subprocess.DEVNULL)
    samples.append(("durmond-medium", "d-medium", "", "", "", "durmconv"))
    convert("medium", ("durmond-medium",))
    convert("sound-k", ("kalmetrix",))
    convert("sound-d", ("durmond",))
    d = convert("sound-all", ("kalmetrix", "durmond", "telvanto"))
    holes = os.path.join(scratch, "sound-holes")
    shutil.rmtree(holes, ignore_errors=True)
    shutil.copytree(d, holes)
    env = dict(os.environ, VORNA_DRIVE_V=holes)
    csv = subprocess.run([vdb, "export", ".", "--format", "csv", "--table", "disks"], cwd=holes,
                         env=env, capture_output=True, text=True).stdout.splitlines()
    volumes = []
    for i, line in enumerate(csv[1:], start=2):
        if i % 3 == 0:
            volumes.append(line.split(",")[1].strip('"').strip())
    if volumes:
        subprocess.run([vdb, "remove-disk"] + volumes[:30] + [".", "--descriptions"], cwd=holes,
                       env=env, check=True, stdout=subprocess.DEVNULL)
    catalogs["sound-holes"] = holes
    return catalogs


def damage_offsets(size, count):
    if size <= 0:
        return []
    step = max(1, size // count)
    offsets = set(range(0, min(size, 64)))  # headers
    offsets.update(range(0, size, step))
    offsets.update(range(step // 2, size, step))
    return sorted(offsets)


def link_damage(data):
    """Copies of an index file with the links of its pages bent: leaves whose
    next link leads back into the chain (to themselves, to the leaf before,
    to the first leaf, further back), out of the file, or a previous link
    changed; and the same with a header that claims many more pages."""
    import struct
    if len(data) < 26:
        return []
    ps = struct.unpack_from("<h", data, 0)[0]
    if ps < 26 or len(data) < 2 * ps:
        return []
    pages = len(data) // ps
    leaves = [p for p in range(1, pages)
              if struct.unpack_from("<i", data, p * ps)[0] == -1]
    out = []

    def put(buf, off, value):
        buf[off:off + 4] = struct.pack("<i", value)

    def with_header_pages(buf, count):
        put(buf, 6, count)
        x = 0
        for i in range(12):
            x ^= struct.unpack_from("<H", buf, 2 * i)[0]
        buf[24:26] = struct.pack("<H", x)

    picks = sorted(set(leaves[i] for i in (0, 1, 2, len(leaves) // 2, len(leaves) - 2,
                                           len(leaves) - 1) if 0 <= i < len(leaves)))
    for k, p in enumerate(picks):
        i = leaves.index(p)
        targets = [p, leaves[0], leaves[max(0, i - 1)], leaves[i // 2], pages + 5, -1, 0]
        for t in targets:
            b = bytearray(data)
            put(b, p * ps + 8, t)
            out.append(bytes(b))
            if t == p or t == leaves[0]:
                b2 = bytearray(b)
                with_header_pages(b2, 65535)
                out.append(bytes(b2))
        b = bytearray(data)
        put(b, p * ps + 4, leaves[-1])
        out.append(bytes(b))
        b = bytearray(data)
        put(b, p * ps + 12, 0)  # an empty leaf in the chain
        out.append(bytes(b))
    return out


def multi_damage(data, ext):
    """Copies of a large file with many bytes changed at once, spread over the
    whole file, so that one check meets damage in many batches."""
    import random
    out = []
    for seed in range(6):
        rnd = random.Random(seed)
        b = bytearray(data)
        for _ in range(40 if ext == ".DB" else 25):
            off = rnd.randrange(64, len(b))
            b[off] = rnd.choice((0x00, 0xFF, b[off] ^ 0x20, b[off] ^ 0x01))
        out.append(bytes(b))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--scratch")
    p.add_argument("--corpus", action="append", default=[])
    p.add_argument("--catalog", action="append", default=[])
    p.add_argument("--per-file", type=int, default=120, help="damaged offsets per file")
    p.add_argument("--jobs", type=int, default=4)
    o = p.parse_args()
    old = os.path.abspath(o.old)
    new = os.path.abspath(o.new)
    scratch = o.scratch or tempfile.mkdtemp(prefix="vorna-check-compare-")
    os.makedirs(scratch, exist_ok=True)
    scratch = os.path.abspath(scratch)

    cases = []  # (name, cwd, args, files)
    catalogs = make_catalogs(old, scratch)
    for name, d in catalogs.items():
        files = [os.path.join(d, b + e) for b in BASES for e in (".DB", ".IDX")]
        cases.append((name + ":catalog", d, ["."], files))
        for b in BASES:
            cases.append((name + ":" + b, d, [b], [os.path.join(d, b + ".DB"),
                                                 os.path.join(d, b + ".IDX")]))

    # Damaged copies, one change each, of the databases of two catalogs.
    damaged = os.path.join(scratch, "damaged")
    shutil.rmtree(damaged, ignore_errors=True)
    os.makedirs(damaged)
    n = 0
    for cat, bases, per_file in (("sound-all", BASES, o.per_file),
                                 ("sound-holes", BASES, o.per_file),
                                 ("medium", ("VRNCAT", "VRNDESC"), 12)):
        for b in bases:
            for ext in (".DB", ".IDX"):
                src = os.path.join(catalogs[cat], b + ext)
                data = open(src, "rb").read()
                variants = []
                for k, off in enumerate(damage_offsets(len(data), per_file)):
                    if cat == "medium" and off < 64 and off % 7 != 0:
                        continue
                    byte = data[off]
                    new_byte = (0x00, 0xFF, byte ^ 0xFF, byte ^ 0x01)[k % 4]
                    if new_byte == byte:
                        new_byte = byte ^ 0x80
                    variants.append(data[:off] + bytes([new_byte]) + data[off + 1:])
                if ext == ".IDX" and cat != "medium":
                    variants.extend(link_damage(data))
                if cat == "medium":
                    variants.extend(multi_damage(data, ext))
                for cut in (len(data) // 3, len(data) - 1, len(data) - 2048):
                    if 0 < cut < len(data):
                        variants.append(data[:cut])
                for v in variants:
                    d = os.path.join(damaged, "c%05d" % n)
                    n += 1
                    os.makedirs(d)
                    for e in (".DB", ".IDX"):
                        shutil.copyfile(os.path.join(catalogs[cat], b + e), os.path.join(d, b + e))
                    with open(os.path.join(d, b + ext), "wb") as f:
                        f.write(v)
                    cases.append(("damaged:%s:%s%s:%s" % (cat, b, ext, d), d, [b],
                                  [os.path.join(d, b + ".DB"), os.path.join(d, b + ".IDX")]))

    corpora = [os.path.join(ROOT, "fuzz/corpus/check")] + o.corpus
    cdir = os.path.join(scratch, "corpus")
    shutil.rmtree(cdir, ignore_errors=True)
    os.makedirs(cdir)
    for corpus in corpora:
        if not os.path.isdir(corpus):
            continue
        for entry in sorted(os.listdir(corpus)):
            data = open(os.path.join(corpus, entry), "rb").read()
            if len(data) < 2:
                first, rest = b"", b""
            else:
                k = min(data[0] | (data[1] << 8), len(data) - 2)
                first, rest = data[2:2 + k], data[2 + k:]
            d = os.path.join(cdir, "c%05d" % n)
            n += 1
            os.makedirs(d)
            with open(os.path.join(d, "F.DB"), "wb") as f:
                f.write(first)
            with open(os.path.join(d, "F.IDX"), "wb") as f:
                f.write(rest)
            cases.append(("corpus:%s/%s" % (corpus, entry), d, ["F"],
                          [os.path.join(d, "F.DB"), os.path.join(d, "F.IDX")]))

    for d in o.catalog:
        d = os.path.abspath(d)
        files = [os.path.join(d, b + e) for b in BASES for e in (".DB", ".IDX")
                 if os.path.exists(os.path.join(d, b + e))]
        cases.append(("catalog:" + d, d, ["."], files))

    # Cases in one directory run one after the other (a check locks its
    # databases); directories run side by side.
    groups = {}
    for c in cases:
        groups.setdefault(c[1], []).append(c)

    def run_group(group):
        return [compare_case(old, new, *c) for c in group]

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=o.jobs) as pool:
        futures = [pool.submit(run_group, g) for g in groups.values()]
        results = [r for fut in futures for r in fut.result()]
        for name, problems, a, b in results:
            if problems:
                failed += 1
                print("%s: %s" % (name, ", ".join(problems)))
                if failed <= 5:
                    print("  old status %d, new status %d" % (a[2], b[2]))
                    print("  old:", a[0][:400], a[1][:200])
                    print("  new:", b[0][:400], b[1][:200])
    print("%d cases, %d differ (scratch: %s)" % (len(cases), failed, scratch))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
