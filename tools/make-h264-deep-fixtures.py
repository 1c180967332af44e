#!/usr/bin/env python3
"""Makes the deep-sample H.264 fixtures of tests/data/h264 and their oracle.

libx264 (through ffmpeg) codes 10-bit pictures only, so the 10-bit streams are
coded directly and the 9-, 12- and 14-bit ones are derived from them: their
sequence parameter sets are rewritten with the other bit depth (and, above 10
bits, the High 4:4:4 Predictive profile that allows it). Every other syntax
element keeps its meaning at the new depth, so the result is a conforming
stream whose pictures differ from the 10-bit ones; ffmpeg decodes each and its
MD5 goes into deep_md5.tsv, which the decoder's tests compare against.

It also writes two small deep streams as seeds of the decoder's fuzz target.

Run from the repository's root: tools/make-h264-deep-fixtures.py
(needs ffmpeg with libx264; writes into tests/data/h264 and
fuzz/kavCMedia/h264/corpus/decode_packet).
"""
import hashlib
import os
import subprocess
import sys

from h264nal import Bits, escape, nal_units, to_rbsp, u_bits, ue_bits, unescape

OUT = os.path.join("tests", "data", "h264")
SEEDS = os.path.join("fuzz", "kavCMedia", "h264", "corpus", "decode_packet")

# A moving, noisy test picture that fades in, so that the encoder chooses
# explicit weights with offsets, sub-sample vectors of every phase and
# residuals near the sample limits.
SOURCE = ("testsrc2=size=176x144:rate=25,scroll=h=0.013:v=0.007,noise=alls=10:allf=t,"
          "fade=in:0:6,format=yuv420p10le")
FRAMES = 16

CODED = [  # (file, libx264 options, x264 parameters)
    # CAVLC, P and B pictures, B pyramid (B references), spatial direct,
    # explicit P weights, implicit B weights, 8x8 transform.
    ("deep10_cavlc_bpyramid.264", ["-coder", "0", "-bf", "3", "-b_strategy", "0", "-crf", "20"],
     "weightp=2:weightb=1:b-pyramid=normal:ref=3:keyint=16:8x8dct=1:partitions=all:direct=spatial"),
    # CAVLC, temporal direct, default B averaging, 4x4 transform only.
    ("deep10_cavlc_temporal.264", ["-coder", "0", "-bf", "2", "-b_strategy", "0", "-crf", "26"],
     "weightp=1:weightb=0:b-pyramid=none:ref=2:keyint=16:8x8dct=0:partitions=all:direct=temporal"),
    # CABAC, I and P pictures, explicit weights, 8x8 transform.
    ("deep10_cabac_ip.264", ["-coder", "1", "-bf", "0", "-crf", "22"],
     "weightp=2:ref=3:keyint=16:8x8dct=1:partitions=all"),
]

DERIVED = [  # (file, 10-bit stream it comes from, bit depth)
    ("deep9_cabac_ip.264", "deep10_cabac_ip.264", 9),
    ("deep12_cavlc_bpyramid.264", "deep10_cavlc_bpyramid.264", 12),
    ("deep14_cabac_ip.264", "deep10_cabac_ip.264", 14),
    ("deep14_cavlc_temporal.264", "deep10_cavlc_temporal.264", 14),
]


def rewrite_sps(rbsp, depth):
    r = Bits(rbsp)
    profile = r.u(8)
    if profile not in (100, 110, 122, 244):
        sys.exit("unexpected profile %d" % profile)
    head = u_bits(8, 244 if depth > 10 else profile) + u_bits(16, r.u(16))  # constraint flags, level
    head += ue_bits(r.ue())  # seq_parameter_set_id
    chroma_format = r.ue()
    head += ue_bits(chroma_format)
    if chroma_format == 3:
        head += u_bits(1, r.u(1))
    r.ue()
    r.ue()
    return to_rbsp(head + ue_bits(depth - 8) + ue_bits(depth - 8) + r.rest())


def derive(src, dst, depth):
    out = bytearray()
    for nal in nal_units(open(src, "rb").read()):
        if nal and nal[0] & 31 == 7:
            nal = bytes([nal[0]]) + escape(rewrite_sps(unescape(nal[1:]), depth))
        out += b"\x00\x00\x00\x01" + nal
    open(dst, "wb").write(out)


def seeds():
    # 64 x 48, six pictures: an IDR picture, P and B pictures, a few KiB.
    source = "testsrc2=size=64x48:rate=25,scroll=h=0.02,format=yuv420p10le"
    tmp = os.path.join(SEEDS, "deep10_tmp.264")
    for name, opts, depth in (("deep10_cavlc_pb", ["-coder", "0", "-bf", "2", "-b_strategy", "0"], 10),
                              ("deep14_cabac_ip", ["-coder", "1", "-bf", "0"], 14)):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "6", "-c:v",
                        "libx264", "-threads", "1", "-pix_fmt", "yuv420p10le", "-crf", "30"] + opts +
                       ["-x264-params", "weightp=2:8x8dct=1", tmp], check=True)
        derive(tmp, os.path.join(SEEDS, name), depth)
        os.remove(tmp)


def oracle(path, depth):
    fmt = "yuv420p%dle" % depth
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", fmt, "-"],
                         check=True, capture_output=True).stdout
    frame = 176 * 144 * 3 // 2 * 2
    return hashlib.md5(raw).hexdigest(), len(raw) // frame


def main():
    rows = []
    for name, opts, params in CODED:
        path = os.path.join(OUT, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", SOURCE, "-frames:v", str(FRAMES),
                        "-c:v", "libx264", "-threads", "1", "-pix_fmt", "yuv420p10le"] + opts +
                       ["-x264-params", params, path], check=True)
        rows.append((name, 10) + oracle(path, 10))
    for name, src, depth in DERIVED:
        path = os.path.join(OUT, name)
        derive(os.path.join(OUT, src), path, depth)
        rows.append((name, depth) + oracle(path, depth))
    with open(os.path.join(OUT, "deep_md5.tsv"), "w") as f:
        f.write("# Deep-sample fixtures made by tools/make-h264-deep-fixtures.py: MD5 of ffmpeg's decoded\n")
        f.write("# pictures (planar, 16-bit little-endian samples) and the number of frames.\n")
        f.write("file\tbit_depth\tmd5\tframes\n")
        for name, depth, md5, frames in rows:
            f.write("%s\t%d\t%s\t%d\n" % (name, depth, md5, frames))
    seeds()


if __name__ == "__main__":
    main()
