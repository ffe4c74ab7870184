#!/usr/bin/env python3
"""Plots the whole-run benchmark: wall time against catalog size for the three
converters and the SQLite peer of each, both axes logarithmic.

    tests/bench/plot.py RESULTS.tsv OUT.png

RESULTS.tsv is what tests/bench/whole_run.sh writes. Needs nothing beyond the
Python standard library: the PNG is drawn pixel by pixel, with a small
built-in font for the labels.
"""
import math
import struct
import sys
import zlib

W, H = 1000, 600
LEFT, RIGHT, TOP, BOTTOM = 90, 280, 50, 70

# 5x7 glyphs, one string of 7 rows of 5 bits per character.
FONT = {
    "0": "01110100011001110101110011000101110", "1": "00100011000010000100001000010001110",
    "2": "01110100010000100010001000100011111", "3": "11111000100010000010000011000101110",
    "4": "00010001100101010010111110001000010", "5": "11111100001111000001000011000101110",
    "6": "00110010001000011110100011000101110", "7": "11111000010001000100010000100001000",
    "8": "01110100011000101110100011000101110", "9": "01110100011000101111000010001001100",
    "k": "10000100001001010100110001010010010", "s": "00000000000111010000011100000111110",
    "a": "00000000000111000001011111000101111", "l": "01100001000010000100001000010001110",
    "m": "00000000001101010101101011000110001", "c": "00000000000111010000100001000101110",
    "o": "00000000000111010001100011000101110", "n": "00000000001011011001100011000110001",
    "v": "00000000001000110001100010101000100", "d": "00001000010110110011100011000101111",
    "u": "00000000001000110001100011001101101", "r": "00000000001011011001100001000010000",
    "t": "01000010001110001000010000100100110", "e": "00000000000111010001111111000001110",
    "q": "00000000000110110011011110000100001", "i": "00100000000110000100001000010001110",
    "p": "00000000001111010001111101000010000", "f": "00110010010100011100010000100001000",
    "w": "00000000001000110001101011010101010", "g": "00000011111000110001011110000101110",
    "h": "10000100001011011001100011000110001", "b": "10000100001011011001100011000111110",
    "y": "00000000001000110001011110000101110", "x": "00000000001000101010001000101010001",
    "(": "00010001000100001000010000010000010", ")": "01000001000001000010000100010001000",
    ".": "00000000000000000000000000110001100", ",": "00000000000000000000001100010001000",
    "-": "00000000000000011111000000000000000", ":": "00000011000110000000011000110000000",
    "/": "00000000010001000100010001000000000", " ": "0" * 35,
    "S": "01111100001000001110000010000111110", "Q": "01110100011000110001101011001001101",
    "L": "10000100001000010000100001000011111", "F": "11111100001000011110100001000010000",
}

COLOURS = {"kalmconv": (200, 40, 40), "durmconv": (30, 110, 200), "telvconv": (30, 150, 60)}
PEER = "sqlite peer"


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(b"\xff" * (w * h * 3))

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 3
            self.px[i:i + 3] = bytes(c)

    def line(self, x0, y0, x1, y1, c, width=1, dash=0):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for s in range(int(steps) + 1):
            if dash and (s // dash) % 2 == 1:
                continue
            x = round(x0 + (x1 - x0) * s / steps)
            y = round(y0 + (y1 - y0) * s / steps)
            for dx in range(-(width // 2), width - width // 2):
                for dy in range(-(width // 2), width - width // 2):
                    self.dot(x + dx, y + dy, c)

    def text(self, x, y, s, c=(0, 0, 0), scale=2):
        for ch in s:
            glyph = FONT.get(ch, FONT[" "])
            for row in range(7):
                for col in range(5):
                    if glyph[row * 5 + col] == "1":
                        for sx in range(scale):
                            for sy in range(scale):
                                self.dot(x + col * scale + sx, y + row * scale + sy, c)
            x += 6 * scale

    def png(self, path):
        raw = b"".join(b"\x00" + bytes(self.px[y * self.w * 3:(y + 1) * self.w * 3])
                       for y in range(self.h))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
            f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    series = {}  # (program, format) -> [(files, wall)]
    with open(sys.argv[1]) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            r = dict(zip(header, line.rstrip("\n").split("\t")))
            if r["program"] in COLOURS or r["program"] == PEER:
                series.setdefault((r["program"], r["format"]), []).append(
                    (int(r["files"]), max(float(r["wall_s"]), 0.001)))
    if not series:
        sys.exit("no converter runs in " + sys.argv[1])
    xs = [x for pts in series.values() for x, _ in pts]
    ys = [y for pts in series.values() for _, y in pts]
    x0, x1 = math.log10(min(xs)), math.log10(max(xs))
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    if x1 == x0:
        x1 += 1
    if y1 == y0:
        y1 += 1

    def px(x):
        return LEFT + (math.log10(x) - x0) / (x1 - x0) * (W - LEFT - RIGHT)

    def py(y):
        return H - BOTTOM - (math.log10(y) - y0) / (y1 - y0) * (H - TOP - BOTTOM)

    c = Canvas(W, H)
    grey, black = (215, 215, 215), (0, 0, 0)
    for e in range(int(y0), int(y1) + 1):
        y = round(py(10 ** e))
        c.line(LEFT, y, W - RIGHT, y, grey)
        label = ("%g" % (10 ** e)) + " s"
        c.text(LEFT - 12 - 12 * len(label), y - 7, label)
    for x in sorted(set(xs)):
        xx = round(px(x))
        c.line(xx, TOP, xx, H - BOTTOM, grey)
        label = "%dk" % (x // 1000) if x >= 1000 else str(x)
        c.text(xx - 6 * len(label), H - BOTTOM + 10, label)
    c.line(LEFT, H - BOTTOM, W - RIGHT, H - BOTTOM, black)
    c.line(LEFT, TOP, LEFT, H - BOTTOM, black)
    c.text(LEFT, 15, "wall time against files in the catalog")
    c.text(W // 2 - 100, H - 30, "files (log)")

    formats = {"kalmetrix": "kalmconv", "durmond": "durmconv", "telvanto": "telvconv"}
    legend_y = TOP
    for (program, fmt), pts in sorted(series.items()):
        colour = COLOURS.get(program) or COLOURS[formats.get(fmt, "kalmconv")]
        dash = 6 if program == PEER else 0
        if program == PEER:
            colour = tuple((v + 255) // 2 for v in colour)
        pts.sort()
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            c.line(px(ax), py(ay), px(bx), py(by), colour, width=3, dash=dash)
        for x, y in pts:
            for dx in range(-3, 4):
                for dy in range(-3, 4):
                    c.dot(round(px(x)) + dx, round(py(y)) + dy, colour)
        name = program if program != PEER else "SQLite (" + formats.get(fmt, fmt) + ")"
        c.line(W - RIGHT + 15, legend_y + 7, W - RIGHT + 40, legend_y + 7, colour, width=3,
               dash=dash and 4)
        c.text(W - RIGHT + 48, legend_y, name)
        legend_y += 22
    c.png(sys.argv[2])


if __name__ == "__main__":
    main()
