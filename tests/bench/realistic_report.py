#!/usr/bin/env python3
"""The tables of BENCHMARKS.md from a run of tests/bench/realistic_run.sh.

    realistic_report.py RESULTS.tsv

Prints, in Markdown: the targets table (each ratio between two programs of
the same run, which ran in turn), then every program's line.
"""
import sys

CONVERTERS = [("kalmetrix", "kalmconv"), ("durmond", "durmconv"), ("telvanto", "telvconv")]


def load(path):
    rows = {}
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            r = dict(zip(header, line.rstrip("\n").split("\t")))
            for k in ("wall_s", "sys_s"):
                r[k] = float(r[k])
            for k in ("files", "records", "rss_kib", "write_bytes", "syscalls", "final_bytes"):
                r[k] = int(r[k])
            rows[(r["format"], r["program"], r["files"])] = r
    return rows


def main():
    rows = load(sys.argv[1])
    sizes = sorted({k[2] for k in rows})

    def get(fmt, program, files):
        return rows.get((fmt, program, files))

    def ratio(a, b):
        return f"{a / b:.2f}×" if a is not None and b else "-"

    def label(files):
        return f"{files // 1000}k" if files < 1000000 else f"{files / 1e6:g}M"

    out = ["| figure | " + " | ".join(label(s) + " files" for s in sizes) + " |",
           "|---|" + "---|" * len(sizes)]
    for fmt, prog in CONVERTERS:
        cells = []
        for s in sizes:
            a, b = get(fmt, prog, s), get(fmt, "sqlite peer", s)
            cells.append(ratio(a and a["wall_s"], b and b["wall_s"]) +
                         (f" ({a['wall_s']:.2f} s / {b['wall_s']:.2f} s)" if a and b else ""))
        out.append(f"| {prog} / SQLite peer | " + " | ".join(cells) + " |")
    def per_format(title, program, figure):
        # A row of one figure per size, the three formats' values side by
        # side; `program` names the program measured from the converter's.
        cells = []
        for s in sizes:
            parts = []
            for fmt, prog in CONVERTERS:
                a = get(fmt, program(prog), s)
                parts.append(figure(a) if a else "-")
            cells.append(" / ".join(parts))
        out.append(f"| {title} | " + " | ".join(cells) + " |")

    def converter(prog):
        return prog

    per_format("system calls per record (kalm / durm / telv)", converter,
               lambda a: f"{a['syscalls'] / a['records']:.2f}")
    per_format("SQLite peer's system calls per record", lambda prog: "sqlite peer",
               lambda a: f"{a['syscalls'] / a['records']:.2f}")
    per_format("converter peak RSS, MiB (kalm / durm / telv)", converter,
               lambda a: f"{a['rss_kib'] / 1024:.1f}")
    per_format("bytes written / final bytes (kalm / durm / telv)", converter,
               lambda a: f"{a['write_bytes'] / a['final_bytes']:.2f}×")
    for fmt, prog in CONVERTERS:
        cells = []
        for s in sizes:
            a, b = get(fmt, prog + " 16M", s), get(fmt, prog + " 64M", s)
            d = get(fmt, prog, s)
            cells.append(f"{a['wall_s'] / d['wall_s']:.2f}× / {b['wall_s'] / d['wall_s']:.2f}×"
                         if a and b and d else "-")
        if any(c != "-" for c in cells):
            out.append(f"| {prog} with VORNA_CACHE_BYTES=16M / 64M, against the default | " +
                       " | ".join(cells) + " |")
    against_peer = [("vornadb export", "sqlite3 -csv", "export --format csv / sqlite3 -csv"),
                    ("vornadb find", "sqlite LIKE", "find '*MEST*' / LIKE '%MEST%'")]
    for tool, peer, title in against_peer:
        # The tool's wall time against its SQLite peer's, a row per format.
        for fmt, _ in CONVERTERS:
            cells = []
            for s in sizes:
                a, b = get(fmt, tool, s), get(fmt, peer, s)
                cells.append(ratio(a and a["wall_s"], b and b["wall_s"]))
            out.append(f"| {title}, {fmt} | " + " | ".join(cells) + " |")
    if len(sizes) >= 2:
        s0, s1 = sizes[-2], sizes[-1]
        cells = []
        for fmt, prog in CONVERTERS:
            growth = []
            for p in (prog, "sqlite peer"):
                a, b = get(fmt, p, s0), get(fmt, p, s1)
                growth.append((b["wall_s"] / b["records"]) / (a["wall_s"] / a["records"])
                              if a and b else None)
            cells.append(f"{prog} ×{growth[0]:.2f}, SQLite ×{growth[1]:.2f}"
                         if None not in growth else "-")
        out.append(f"| time per record, {label(s0)} → {label(s1)} | " + "; ".join(cells) +
                   " |" + " |" * (len(sizes) - 1))
    print("\n".join(out))
    print()
    print("| format | program | files | records | wall s | sys s | peak RSS KiB | bytes written "
          "| system calls | final bytes |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (fmt, prog, files), r in rows.items():
        print(f"| {fmt} | {prog} | {files} | {r['records']} | {r['wall_s']:.3f} | {r['sys_s']:.3f} "
              f"| {r['rss_kib']} | {r['write_bytes']} | {r['syscalls']} | {r['final_bytes']} |")


if __name__ == "__main__":
    main()
