# The H.264 RTP depacketizer against a model of its rules
# (tools/rtsp/h264rtp.py), over packet lists from the test server's
# packetizer: single NAL units, STAP-A and FU-A at several sizes, with loss,
# duplicates, reordering, the sequence wrap and malformed packets.
# A case line: "depack NAME PACKETS ANNEXB NALS FRAMES GAPS STATUSES", the
# packets as hexadecimal joined by ',', the statuses joined by ','.
# Then "file NAME PACKET" lines: the packets of a conformance stream
# (no loss) in order, for the check that the units come back whole.
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "rtsp"))
import h264rtp  # noqa: E402

rng = random.Random(36)


def unit(t, n, nri=3):
    # No start-code emulation inside: bytes 0 are avoided.
    return bytes([(nri << 5) | t]) + bytes(rng.randrange(1, 256) for _ in range(n - 1))


def slice_unit(t, n, first):
    b = bytearray(unit(t, n))
    if n > 1:
        b[1] = (b[1] | 0x80) if first else (b[1] & 0x7F) | 1
    return bytes(b)


def stream(pictures, slice_sizes):
    units = [unit(7, 12), unit(8, 5)]
    for p in range(pictures):
        for k, size in enumerate(slice_sizes):
            units.append(slice_unit(5 if p == 0 else 1, size, k == 0))
    return units


def emit(name, packets):
    out, nals, frames, gaps, statuses = h264rtp.depacketize(packets)
    print("depack", name, ",".join(p.hex() for p in packets), out.hex() or "-", nals, frames, gaps,
          ",".join(str(s) for s in statuses))


base = stream(6, [700, 90, 3000])
small = stream(2, [60, 9])
for mode, size in (("single", 1400), ("stap", 1400), ("fu", 300), ("fu", 3)):
    units = small if size < 100 else base
    clean = h264rtp.packetize(units, mode, size)
    n = len(clean)
    emit("%s-%d-clean" % (mode, size), clean)
    emit("%s-%d-wrap" % (mode, size), h264rtp.packetize(units, mode, size, seq0=65530))
    emit("%s-%d-drop" % (mode, size), h264rtp.apply_faults(clean, drop={2, n // 2, n - 2}))
    emit("%s-%d-dup" % (mode, size), h264rtp.apply_faults(clean, dup={1, n // 3}))
    emit("%s-%d-swap" % (mode, size), h264rtp.apply_faults(clean, swap={3, n // 2}))
    emit("%s-%d-mixed" % (mode, size),
         h264rtp.apply_faults(h264rtp.packetize(units, mode, size, seq0=65533), drop={n // 4}, dup={5},
                              swap={n // 2 + 1}))

# Packets that ffmpeg's RTP muxer made (tests/data/rtp), with the same faults.
recorded = os.path.join(HERE, "..", "..", "..", "tests", "data", "rtp", "ffmpeg_x264_cavlc_baseline.txt")
with open(recorded) as f:
    ff = [bytes.fromhex(line.strip()) for line in f if line.strip() and not line.startswith("#")]
n = len(ff)
emit("ffmpeg-clean", ff)
emit("ffmpeg-drop", h264rtp.apply_faults(ff, drop={1, n // 2}))
emit("ffmpeg-dup", h264rtp.apply_faults(ff, dup={2, n // 3}))
emit("ffmpeg-swap", h264rtp.apply_faults(ff, swap={3, n // 2}))

# Malformed and odd packets amid good ones.
good = h264rtp.packetize(stream(1, [50]), "single", 1400)
odd = [
    bytes.fromhex("80e00001000000000000abcd"),                 # empty payload with marker
    bytes.fromhex("40600002000000000000abcd65"),               # version 1
    bytes.fromhex("a0600003000000000000abcd650000"),           # padding count 0
    bytes.fromhex("a0600004000000000000abcd65aa02"),           # padding 2: payload 65 aa
    bytes.fromhex("9060000500000000000000ab00010001ffffffff67"),  # extension, one word
    bytes.fromhex("8260000600000000000000ab00000001000000025c"),  # 2 CSRCs, FU without body
    bytes.fromhex("8060000700000000000000ab1900"),             # STAP-B: unsupported
    bytes.fromhex("8060000800000000000000ab180002abcd0005aa"),  # STAP-A with a truncated second unit
    bytes.fromhex("8060000900000000000000ab180000000161"),     # STAP-A: a 0 size skipped
    bytes.fromhex("8060000a00000000000000ab7c05"),             # FU-A continuation without a run
    bytes.fromhex("8060000b00000000000000ab7cc5ee"),           # FU-A start and end at once
    bytes.fromhex("80"),                                       # short
]
emit("odd", good + odd)

# A conformance stream's packets, FU-A at 1000 bytes, for the whole-unit check.
shared = os.path.join(HERE, "..", "..", "..", "..", "shared", "testdata", "h264", "x264_cavlc_baseline.264")
if os.path.exists(shared):
    with open(shared, "rb") as f:
        units = h264rtp.nal_units(f.read())
    for p in h264rtp.packetize(units, "fu", 1000):
        print("file x264_cavlc_baseline", p.hex())
