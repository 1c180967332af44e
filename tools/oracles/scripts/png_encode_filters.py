#!/usr/bin/env python3
"""The PNG encoder's filter choice by a python3 model of its score rule:
for each decodable file of the PNG suite, its RGBA8 pixels (as
png_decode.py gives them) encoded as colour type 6, the filter type each
row takes: each of the five filters is applied with the unfiltered row
above, scored as the sum of the bytes' magnitudes read as signed values,
and a type replaces the kept one only with a strictly lower score.

One case a line: the file's name and the filter types of its rows as
digits.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_decode  # noqa: E402  (re-executes under the system python when PIL is missing)


def filtered(t, row, prev, bpp):
    out = bytearray(len(row))
    for i in range(len(row)):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i] if prev is not None else 0
        c = prev[i - bpp] if prev is not None and i >= bpp else 0
        pred = (0, a, b, (a + b) // 2, png_decode.paeth(a, b, c))[t]
        out[i] = (row[i] - pred) & 0xFF
    return out


def choices(rgba, width, height, bpp=4):
    stride = width * bpp
    types = []
    for y in range(height):
        row = rgba[y * stride:(y + 1) * stride]
        prev = rgba[(y - 1) * stride:y * stride] if y > 0 else None
        best, kept = None, 0
        for t in range(5):
            s = sum(b if b < 128 else 256 - b for b in filtered(t, row, prev, bpp))
            if best is None or s < best:
                best, kept = s, t
        types.append(str(kept))
    return "".join(types)


def main():
    suite = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "shared", "testdata",
                         "png", "png")
    out = []
    if os.path.isdir(suite):
        for name in sorted(os.listdir(suite)):
            if not name.endswith(".png") or name.startswith("x"):
                continue
            with open(os.path.join(suite, name), "rb") as f:
                data = f.read()
            rgba = png_decode.rgba8_of(data, True)
            w = int.from_bytes(data[16:20], "big")
            h = int.from_bytes(data[20:24], "big")
            out.append("%s %s" % (name[:-4], choices(rgba, w, h)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
