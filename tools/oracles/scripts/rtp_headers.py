# RTP fixed headers read with python's struct: random packets with CSRC
# lists, extensions and padding, plus broken ones. A line:
# "PACKET ok V P X CC CSRCS M PT SEQ TS SSRC EXTPROFILE EXT PAYLOAD" (CSRCS
# joined by ':' or '-', EXT and PAYLOAD hexadecimal or '-'), or "PACKET bad".
import random
import struct

rng = random.Random(3550)


def parse(b):
    if len(b) < 12:
        return None
    v0, v1, seq, ts, ssrc = struct.unpack("!BBHII", b[:12])
    if v0 >> 6 != 2:
        return None
    p, x, cc = (v0 >> 5) & 1, (v0 >> 4) & 1, v0 & 15
    pos = 12
    if len(b) < pos + 4 * cc:
        return None
    csrcs = list(struct.unpack("!%dI" % cc, b[pos:pos + 4 * cc]))
    pos += 4 * cc
    prof, ext = 0, b""
    if x:
        if len(b) < pos + 4:
            return None
        prof, words = struct.unpack("!HH", b[pos:pos + 4])
        pos += 4
        if len(b) < pos + 4 * words:
            return None
        ext = b[pos:pos + 4 * words]
        pos += 4 * words
    end = len(b)
    if p:
        if end == pos or b[-1] == 0 or b[-1] > end - pos:
            return None
        end -= b[-1]
    return [2, p, x, cc, ":".join(str(c) for c in csrcs) or "-", v1 >> 7, v1 & 0x7F, seq, ts, ssrc, prof,
            ext.hex() or "-", b[pos:end].hex() or "-"]


def packet():
    cc = rng.choice([0, 0, 1, 3, 15])
    x = rng.random() < 0.4
    pad = rng.random() < 0.4
    v = rng.choice([2, 2, 2, 2, 2, 1, 3, 0])
    b = bytearray([(v << 6) | (pad << 5) | (x << 4) | cc, rng.randrange(256)])
    b += rng.randbytes(10) + rng.randbytes(4 * cc)
    if x:
        words = rng.randrange(4)
        b += rng.randbytes(2) + struct.pack("!H", words) + rng.randbytes(4 * words)
    b += rng.randbytes(rng.randrange(20))
    if pad:
        n = rng.randrange(0, 6)
        b += bytes(max(n - 1, 0)) + bytes([n if rng.random() < 0.9 else 200])
    if rng.random() < 0.15:
        b = b[:rng.randrange(len(b) + 1)]
    return bytes(b)


fixed = [bytes.fromhex("80" + "00" * 10), bytes.fromhex("80" + "00" * 11), bytes.fromhex("a0" + "00" * 10 + "04"),
         bytes.fromhex("a0" + "00" * 11 + "aabbcc04")]
for b in fixed + [packet() for _ in range(400)]:
    r = parse(b)
    print(b.hex() or "-", " ".join(["bad"] + ["-"] * 13) if r is None else "ok " + " ".join(str(f) for f in r))
