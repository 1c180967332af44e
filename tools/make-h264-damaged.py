#!/usr/bin/env python3
"""Writes the damaged H.264 streams the thread-mode tests decode: each one a
conformance stream of the shared test data broken the way outside input
breaks (slices repeated, a stretch of bytes sent twice, a stream cut short,
two streams run together), chosen because it once made one thread mode
differ from another: its pictures, their number or the status it ends with.

    make-h264-damaged.py SHARED_H264_DIR OUTDIR

OUTDIR gets one .264 file a stream and damaged.tsv (file, what it shows,
how it was made). Without the shared test data the table is written empty.
The streams are rebuilt from the originals on every build, never copied.
"""
import os
import sys


def starts(data):
    """Offsets of the three-byte start codes."""
    out, i = [], 0
    while True:
        j = data.find(b'\x00\x00\x01', i)
        if j < 0:
            return out
        out.append(j)
        i = j + 3


def unit_span(data, k):
    """Start code and end of NAL unit k."""
    s = starts(data)
    return s[k], (s[k + 1] if k + 1 < len(s) else len(data))


def keep_units(data, n):
    """The first n NAL units."""
    s = starts(data)
    return data if n >= len(s) else data[:s[n]]


def repeat_unit(data, k, times):
    a, b = unit_span(data, k)
    return data[:b] + data[a:b] * (times - 1) + data[b:]


def repeat_range(data, a, b):
    return data[:b] + data[a:b] + data[b:]


# name, what it shows, source, how it is broken (a function of the bytes
# and a reader of other streams).
VARIANTS = [
    ("nl2_slice_twice", "a repeated slice starts or joins a picture alike in every mode",
     "SVA_NL2_E.264", "NAL unit 10 sent twice",
     lambda b, read: repeat_unit(b, 10, 2)),
    ("base_bytes_twice", "repeated bytes: duplicate slices and reference marking",
     "SVA_Base_B.264", "bytes 1872..5722 sent twice",
     lambda b, read: repeat_range(b, 1872, 5722)),
    ("nl2_cut", "a stream cut short ends with the same status with frame workers",
     "SVA_NL2_E.264", "cut at byte 2980",
     lambda b, read: b[:2980]),
    ("gray_bytes_twice", "a frame_num gap copies the same picture in every mode",
     "x264_gray.264", "bytes 12387..17918 sent twice",
     lambda b, read: repeat_range(b, 12387, 17918)),
    ("hhi_fields_then_nl2", "fields followed by another stream: lone fields are whole pictures",
     "HCAFR1_HHI.264", "followed by SVA_NL2_E.264 from byte 6361",
     lambda b, read: b + read("SVA_NL2_E.264")[6361:]),
    ("bt_slice_twice", "slice threads meet a repeated slice of a many-slice picture",
     "MR1_BT_A.h264", "NAL unit 131 sent twice, cut after unit 160",
     lambda b, read: keep_units(repeat_unit(b, 131, 2), 161)),
]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    shared, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def read(name):
        with open(os.path.join(shared, name), 'rb') as f:
            return f.read()

    rows = ["file\tshows\tmade from"]
    for name, shows, source, how, make in VARIANTS:
        if not os.path.exists(os.path.join(shared, source)):
            continue
        with open(os.path.join(out, name + ".264"), 'wb') as f:
            f.write(make(read(source), read))
        rows.append(f"{name}.264\t{shows}\t{source}, {how}")
    with open(os.path.join(out, "damaged.tsv"), 'w') as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
