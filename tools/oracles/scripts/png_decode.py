#!/usr/bin/env python3
"""PNG pictures as two independent readers see them, for the PNG decoder's
tests: every file of the shared PNG suite, and the edge cases of the
decoder's rules as files made here.

One case a line: the source ("suite" or "edge"), the name, the file's bytes
("-" for a suite file, which the test reads itself), then the RGBA8 pixels
and the RGBA16 pixels (16-bit samples big-endian), each as hexadecimal or
"refused" when that reader will not give them.

RGBA8 of the suite: PIL (convert("RGBA")) for files whose samples have at
most 8 bits; for 16-bit samples PIL keeps no 16-bit colour, so the short
reader below on zlib and struct gives them, taking each sample's high byte.
The edge cases, which follow the decoder's own rules rather than PIL's
leniency, all go through the short reader. RGBA16: the
short reader, for depths 8 and 16 without interlacing (8-bit samples times
257), "refused" otherwise.
"""
import io
import os
import struct
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

SIG = b"\x89PNG\r\n\x1a\n"
SAMPLES = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def chunks(data):
    pos = 8
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        t = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        crc, = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        if zlib.crc32(t + body) != crc or len(body) != n:
            raise ValueError("crc")
        yield t, body
        pos += 12 + n


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def unfilter(raw, rows, rowbytes, bpp):
    out, prev, pos = [], bytearray(rowbytes), 0
    for _ in range(rows):
        ft = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + rowbytes])
        pos += 1 + rowbytes
        for i in range(rowbytes):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ft] if ft <= 4 else None
            if pred is None:
                raise ValueError("filter")
            line[i] = (line[i] + pred) & 0xFF
        out.append(bytes(line))
        prev = line
    return out, pos


def samples(line, depth, count):
    if depth == 8:
        return list(line[:count])
    if depth == 16:
        return [struct.unpack(">H", line[2 * i:2 * i + 2])[0] for i in range(count)]
    per = 8 // depth
    return [(line[i // per] >> (8 - depth * (i % per + 1))) & ((1 << depth) - 1) for i in range(count)]


def short_reader(data):
    """Pixels as (r, g, b, a) tuples at the samples' depth, that depth (8 for
    a palette), the interlace method and the file's bit depth."""
    it = chunks(data)
    t, ihdr = next(it)
    assert t == b"IHDR"
    w, h, depth, ct, _, _, interlace = struct.unpack(">IIBBBBB", ihdr)
    idat, plte, trns = b"", None, None
    for t, body in it:
        if t == b"IDAT":
            idat += body
        elif t == b"PLTE":
            plte = body
        elif t == b"tRNS":
            trns = body
    raw = zlib.decompress(idat)
    nch = SAMPLES[ct]
    bpp = max(1, nch * depth // 8)
    pix = [[None] * w for _ in range(h)]
    passes = ADAM7 if interlace else ((0, 0, 1, 1),)
    pos = 0
    for sx, sy, dx, dy in passes:
        pw = (w - sx + dx - 1) // dx if sx < w else 0
        ph = (h - sy + dy - 1) // dy if sy < h else 0
        if pw == 0 or ph == 0:
            continue
        rowbytes = (pw * nch * depth + 7) // 8
        lines, used = unfilter(raw[pos:], ph, rowbytes, bpp)
        pos += used
        for j, line in enumerate(lines):
            s = samples(line, depth, pw * nch)
            for k in range(pw):
                v = s[k * nch:(k + 1) * nch]
                top = (1 << depth) - 1
                if ct == 0:
                    key = struct.unpack(">H", trns[:2])[0] if trns and len(trns) >= 2 else None
                    px = (v[0], v[0], v[0], 0 if v[0] == key else top)
                elif ct == 2:
                    key = struct.unpack(">HHH", trns[:6]) if trns and len(trns) >= 6 else None
                    px = (v[0], v[1], v[2], 0 if key is not None and tuple(v) == key else top)
                elif ct == 3:
                    i = v[0]
                    r, g, b = plte[3 * i:3 * i + 3]
                    px = (r, g, b, trns[i] if trns and i < len(trns) else 255)
                elif ct == 4:
                    px = (v[0], v[0], v[0], v[1])
                else:
                    px = tuple(v)
                pix[sy + j * dy][sx + k * dx] = px
    return pix, (8 if ct == 3 else depth), interlace, depth


def rgba8_of(data, use_pil):
    pix, depth, _, _ = short_reader(data)
    # PIL compares a grey key below 8 bits with the scaled sample, so it
    # never matches: the short reader answers for those.
    keyed_low_grey = data[25] == 0 and depth < 8 and b"tRNS" in data
    if keyed_low_grey:
        use_pil = False
    if depth == 16:
        return bytes(c >> 8 for row in pix for px in row for c in px)
    if not use_pil:
        scale = 255 // ((1 << depth) - 1)
        return bytes(c * scale if i < 3 or depth < 8 and c == (1 << depth) - 1 else c
                     for row in pix for px in row for i, c in enumerate(px))
    im = Image.open(io.BytesIO(data))
    im.load()
    return im.convert("RGBA").tobytes()


def rgba16_of(data):
    pix, depth, interlace, file_depth = short_reader(data)
    if interlace or file_depth < 8:
        return None
    return b"".join(struct.pack(">HHHH", *[c if depth == 16 else c * 257 for c in px]) for row in pix for px in row)


def answer(data, use_pil):
    try:
        a8 = rgba8_of(data, use_pil).hex()
    except Exception:
        a8 = "refused"
    try:
        r16 = rgba16_of(data)
        a16 = "refused" if r16 is None else r16.hex()
    except Exception:
        a16 = "refused"
    return a8, a16


# ---- edge cases ----

def chunk(t, body):
    return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body))


def ihdr(w, h, depth, ct, interlace=0, comp=0, filt=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ct, comp, filt, interlace))


def png(*parts):
    return SIG + b"".join(parts) + chunk(b"IEND", b"")


def rows(lines, ftype=0):
    return b"".join(bytes([ftype]) + bytes(line) for line in lines)


def edge_cases():
    e = {}
    z = zlib.compress
    e["grey1x1"] = png(ihdr(1, 1, 8, 0), chunk(b"IDAT", z(b"\x00\x7b")))
    body = z(rows([[10, 20, 30, 40, 50, 60]] * 3))
    e["split_idat"] = png(ihdr(2, 3, 8, 2), chunk(b"IDAT", body[:5]), chunk(b"IDAT", b""), chunk(b"IDAT", body[5:]))
    e["wide65535"] = png(ihdr(65535, 1, 1, 0), chunk(b"IDAT", z(b"\x00" + b"\xa5" * 8192)))
    e["wide65536"] = png(ihdr(65536, 1, 1, 0), chunk(b"IDAT", z(b"\x00" + b"\xa5" * 8192)))
    e["area10001x10000"] = png(ihdr(10001, 10000, 1, 0), chunk(b"IDAT", z(b"\x00")))
    e["ihdr14"] = SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0) + b"\x00") + chunk(b"IEND", b"")
    e["first_not_ihdr"] = SIG + chunk(b"gAMA", struct.pack(">I", 45455)) + ihdr(1, 1, 8, 0)[0:] + \
        chunk(b"IDAT", z(b"\x00\x01")) + chunk(b"IEND", b"")
    pal = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9])
    idx = z(rows([[0, 1, 2, 3], [3, 2, 1, 0]]))
    e["plte_after_idat"] = png(ihdr(4, 2, 8, 3), chunk(b"IDAT", idx), chunk(b"PLTE", pal))
    e["no_plte"] = png(ihdr(4, 2, 8, 3), chunk(b"IDAT", idx))
    e["plte771"] = png(ihdr(4, 2, 8, 3), chunk(b"PLTE", bytes(771)), chunk(b"IDAT", idx))
    e["plte_short_trns"] = png(ihdr(4, 2, 8, 3), chunk(b"PLTE", pal), chunk(b"tRNS", bytes([7, 8])),
                               chunk(b"IDAT", idx))
    e["index_outside"] = png(ihdr(4, 2, 8, 3), chunk(b"PLTE", pal[:9]), chunk(b"IDAT", idx))
    good = png(ihdr(2, 1, 8, 0), chunk(b"IDAT", z(b"\x00\x01\x02")))
    e["extra_byte"] = good + b"\x00"
    e["chunk_after_iend"] = good + chunk(b"zzZz", b"after the end")
    e["inflate_one_more"] = png(ihdr(2, 1, 8, 0), chunk(b"IDAT", z(b"\x00\x01\x02\x03")))
    e["inflate_one_fewer"] = png(ihdr(2, 1, 8, 0), chunk(b"IDAT", z(b"\x00\x01")))
    e["interlaced1x1"] = png(ihdr(1, 1, 8, 2, 1), chunk(b"IDAT", z(b"\x00\x11\x22\x33")))
    # A 5 x 5 interlaced picture with every filter type.
    il = b""
    for sx, sy, dx, dy in ADAM7:
        pw = (5 - sx + dx - 1) // dx if sx < 5 else 0
        ph = (5 - sy + dy - 1) // dy if sy < 5 else 0
        for j in range(ph if pw else 0):
            il += bytes([(j + sx) % 5]) + bytes(((13 * j + 7 * k + sx) & 0xFF) for k in range(pw * 3))
    e["interlaced5x5"] = png(ihdr(5, 5, 8, 2, 1), chunk(b"IDAT", z(il)))
    e["grey4"] = png(ihdr(3, 1, 4, 0), chunk(b"IDAT", z(b"\x00\x1f\x80")))
    e["rgb8"] = png(ihdr(2, 1, 8, 2), chunk(b"IDAT", z(b"\x00\x01\x80\xff\x00\x10\x20")))
    e["rgb16_trns"] = png(ihdr(2, 1, 16, 2), chunk(b"tRNS", bytes.fromhex("123456789abc")),
                          chunk(b"IDAT", z(b"\x00" + bytes.fromhex("123456789abc") + bytes.fromhex("123456789abd"))))
    e["grey2_trns3"] = png(ihdr(4, 1, 2, 0), chunk(b"tRNS", b"\x00\x03"), chunk(b"IDAT", z(b"\x00\xe4")))
    e["grey16_trns"] = png(ihdr(2, 1, 16, 0), chunk(b"tRNS", b"\x12\x34"), chunk(b"IDAT", z(b"\x00\x12\x34\x12\x35")))
    e["filter5"] = png(ihdr(2, 1, 8, 0), chunk(b"IDAT", z(b"\x05\x01\x02")))
    co = zlib.compressobj(zdict=b"dictionary")
    e["preset_dictionary"] = png(ihdr(2, 1, 8, 0), chunk(b"IDAT", co.compress(b"\x00\x01\x02") + co.flush()))
    e["interlace2"] = png(ihdr(2, 1, 8, 0, 2), chunk(b"IDAT", z(b"\x00\x01\x02")))
    e["compression1"] = png(ihdr(2, 1, 8, 0, 0, 1), chunk(b"IDAT", z(b"\x00\x01\x02")))
    e["filter_method1"] = png(ihdr(2, 1, 8, 0, 0, 0, 1), chunk(b"IDAT", z(b"\x00\x01\x02")))
    e["filter_method255"] = png(ihdr(2, 1, 8, 0, 0, 0, 255), chunk(b"IDAT", z(b"\x00\x01\x02")))
    # Cut inside the CRC of IDAT: more than 12 bytes left, fewer than the
    # chunk's length + 12.
    e["cut_in_idat_crc"] = (SIG + ihdr(2, 1, 8, 0) + chunk(b"IDAT", z(b"\x00\x01\x02")))[:-2]
    e["no_idat"] = png(ihdr(2, 1, 8, 0))
    e["rgb_depth4"] = png(ihdr(2, 1, 4, 2), chunk(b"IDAT", z(b"\x00\x01\x02\x03")))
    e["damaged_zlib"] = png(ihdr(2, 1, 8, 0), chunk(b"IDAT", z(b"\x00\x01\x02")[:-1] + b"\x00"))
    # Metadata: the second gAMA wins, one of 5 bytes is ignored; the iCCP
    # rules; a bomb whose profile inflates past the core's bound.
    pix = chunk(b"IDAT", z(b"\x00\x42"))
    e["gamma_twice"] = png(ihdr(1, 1, 8, 0), chunk(b"gAMA", struct.pack(">I", 45455)),
                           chunk(b"gAMA", struct.pack(">I", 100000) + b"\x00"), chunk(b"gAMA", struct.pack(">I", 55555)),
                           chunk(b"cHRM", struct.pack(">8I", *range(1, 9))), chunk(b"sRGB", b"\x02"),
                           chunk(b"cICP", b"\x01\x0d\x00\x01"), pix)
    profile = bytes(range(256)) * 3
    e["iccp"] = png(ihdr(1, 1, 8, 0), chunk(b"iCCP", b"Test profile\x00\x00" + z(profile)),
                    chunk(b"iCCP", b"Second\x00\x00" + z(b"other")), pix)
    e["iccp_empty_name"] = png(ihdr(1, 1, 8, 0), chunk(b"iCCP", b"\x00\x00" + z(profile)), pix)
    e["iccp_name80"] = png(ihdr(1, 1, 8, 0), chunk(b"iCCP", b"n" * 80 + b"\x00\x00" + z(profile)), pix)
    e["iccp_name79"] = png(ihdr(1, 1, 8, 0), chunk(b"iCCP", b"n" * 79 + b"\x00\x00" + z(profile)), pix)
    e["iccp_method1"] = png(ihdr(1, 1, 8, 0), chunk(b"iCCP", b"P\x00\x01" + z(profile)), pix)
    e["iccp_damaged"] = png(ihdr(1, 1, 8, 0), chunk(b"iCCP", b"P\x00\x00" + z(profile)[:-2]), pix)
    e["iccp_bomb"] = png(ihdr(1, 1, 8, 0), chunk(b"iCCP", b"bomb\x00\x00" + z(bytes(64 * 1024 * 1024 + 1), 9)), pix)
    return e


def main():
    suite = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "shared", "testdata",
                         "png", "png")
    out = []
    if os.path.isdir(suite):
        for name in sorted(os.listdir(suite)):
            if name.endswith(".png"):
                with open(os.path.join(suite, name), "rb") as f:
                    a8, a16 = answer(f.read(), True)
                out.append("suite %s - %s %s" % (name[:-4], a8, a16))
    for name, data in edge_cases().items():
        # The widest pictures are checked for their status and a few
        # pixels only: their rows would fill the file.
        a8, a16 = answer(data, False) if not name.startswith(("wide", "area")) else ("unchecked", "unchecked")
        out.append("edge %s %s %s %s" % (name, data.hex(), a8, a16))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
