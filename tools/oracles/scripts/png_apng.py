#!/usr/bin/env python3
"""Animated PNGs for the APNG decoder's tests.

"pil" lines: animations saved by PIL with offsets, delays, dispose and blend
operations: the name, the file, the loop count and the delays in
milliseconds (comma-separated) as PIL reads them, and the RGBA8 canvas of
every frame (hexadecimal, split by ':'). The canvases are PIL's composites
except where a partly transparent pixel is blended "over": PIL pastes
through the source's alpha, which blends the alpha channel too, where APNG
composites with the "over" operator. There a model of the operator (single
precision, as the decoder's rule says) gives the pixel, from each frame as
the short reader of png_decode.py decodes it; the script checks that the
model and PIL agree on every other pixel.

"made" lines: files built chunk by chunk here for the decoder's rules (the
test holds what each must give): the name and the file.
"""
import io
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_decode  # noqa: E402

try:
    from PIL import Image, PngImagePlugin
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

SIG = png_decode.SIG
chunk = png_decode.chunk


def ihdr(w, h, depth=8, ct=6, interlace=0):
    return png_decode.ihdr(w, h, depth, ct, interlace)


def actl(frames, loops=0):
    return chunk(b"acTL", struct.pack(">II", frames, loops))


def fctl(seq, w, h, x=0, y=0, num=1, den=10, dispose=0, blend=0):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, num, den, dispose, blend))


def rgba_rows(w, h, px):
    return zlib.compress(b"".join(b"\x00" + b"".join(bytes(px(x, y)) for x in range(w)) for y in range(h)))


def fdat(seq, data):
    return chunk(b"fdAT", struct.pack(">I", seq) + data)


def iend():
    return chunk(b"IEND", b"")


def pil_animations():
    out = {}
    # RGBA: a square moving over a gradient, half-transparent patches.
    frames = []
    for i in range(4):
        im = Image.new("RGBA", (40, 30))
        px = im.load()
        for y in range(30):
            for x in range(40):
                px[x, y] = (x * 6, y * 8, 100, 255 if (x + y) % 7 else 0)
        for y in range(5 + 3 * i, 15 + 3 * i):
            for x in range(4 + 6 * i, 16 + 6 * i):
                px[x, y] = (250, 40 * i, 20, 128 if i % 2 else 255)
        frames.append(im)
    buf = io.BytesIO()
    frames[0].save(buf, "PNG", save_all=True, append_images=frames[1:], duration=[100, 250, 40, 1000], loop=3,
                   disposal=[0, 1, 2, 0], blend=[0, 1, 1, 0])
    out["rgba_moving"] = buf.getvalue()
    # Over-blending on a transparent start.
    frames = []
    for i in range(3):
        im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
        px = im.load()
        for y in range(2 * i, 8 + 2 * i):
            for x in range(3 * i, 6 + 3 * i):
                px[x, y] = (10 + 80 * i, 200 - 50 * i, 30 * i, 60 + 60 * i)
        frames.append(im)
    buf = io.BytesIO()
    frames[0].save(buf, "PNG", save_all=True, append_images=frames[1:], duration=[30, 60, 90], loop=0,
                   disposal=[0, 0, 0], blend=[1, 1, 1])
    out["rgba_over"] = buf.getvalue()
    # Palette frames.
    frames = []
    for i in range(3):
        im = Image.new("P", (20, 12))
        im.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255] + [128] * (252 * 3))
        px = im.load()
        for y in range(12):
            for x in range(20):
                px[x, y] = (x // 4 + y // 3 + i) % 4
        frames.append(im)
    buf = io.BytesIO()
    frames[0].save(buf, "PNG", save_all=True, append_images=frames[1:], duration=[500, 500, 500], loop=1)
    out["palette"] = buf.getvalue()
    return out


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def frames_of(data):
    """Each frame's (fcTL fields, zlib data) and the IHDR."""
    pos, frames, head = 8, [], None
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        t, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if t == b"IHDR":
            head = body
        elif t == b"fcTL":
            frames.append([struct.unpack(">IIIIIHHBB", body), b""])
        elif t == b"IDAT" and frames:
            frames[-1][1] += body
        elif t == b"fdAT":
            frames[-1][1] += body[4:]
        elif t == b"PLTE" or t == b"tRNS":
            head += b""  # kept with the frame PNGs below
    return head, frames


def model_composite(data):
    head, frames = frames_of(data)
    w, h = struct.unpack(">II", head[:8])
    extra = b""
    pos = 8
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        if data[pos + 4:pos + 8] in (b"PLTE", b"tRNS"):
            extra += data[pos:pos + 12 + n]
        pos += 12 + n
    canvas = [[(0, 0, 0, 0)] * w for _ in range(h)]
    # Pixels whose value went through a partly transparent "over", where
    # PIL's paste differs, until something replaces them.
    out, blended, mask = [], [], set()
    for (seq, fw, fh, fx, fy, dn, dd, dispose, blend), z in frames:
        before = [row[:] for row in canvas]
        mask_before = set(mask)
        sub = png_decode.SIG + chunk(b"IHDR", struct.pack(">II", fw, fh) + head[8:]) + extra + \
            chunk(b"IDAT", z) + chunk(b"IEND", b"")
        pix = png_decode.rgba8_of(sub, False)
        for y in range(fh):
            for x in range(fw):
                s = pix[4 * (y * fw + x):4 * (y * fw + x) + 4]
                d = canvas[fy + y][fx + x]
                if blend == 0 or s[3] == 255:
                    canvas[fy + y][fx + x] = tuple(s)
                    mask.discard((fx + x, fy + y))
                elif s[3] != 0:
                    sa = f32(s[3] / 255.0)
                    da = f32(f32(d[3] / 255.0) * f32(1.0 - sa))
                    o = f32(da + sa)
                    c = [int(f32(f32(f32(f32(s[i] * sa) + f32(d[i] * da)) / o) + 0.5)) for i in range(3)]
                    canvas[fy + y][fx + x] = (c[0], c[1], c[2], int(f32(f32(o * 255.0) + 0.5)))
                    mask.add((fx + x, fy + y))
        out.append(bytes(v for row in canvas for px in row for v in px))
        blended.append(set(mask))
        if dispose == 1:
            for y in range(fh):
                for x in range(fw):
                    canvas[fy + y][fx + x] = (0, 0, 0, 0)
                    mask.discard((fx + x, fy + y))
        elif dispose == 2:
            canvas, mask = before, mask_before
    return out, blended, w


def pil_composite(data):
    im = Image.open(io.BytesIO(data))
    frames, delays = [], []
    for i in range(im.n_frames):
        im.seek(i)
        frames.append(im.convert("RGBA").tobytes().hex())
        delays.append(str(int(im.info.get("duration", 0))))
    return im.info.get("loop", 0), delays, frames


def made_cases():
    e = {}
    red = rgba_rows(4, 3, lambda x, y: (200, 10 * x, 10 * y, 255))
    blue = rgba_rows(2, 2, lambda x, y: (0, 0, 255, 255))
    e["single_frame"] = SIG + ihdr(4, 3) + actl(1, 7) + fctl(0, 4, 3, num=1, den=3) + chunk(b"IDAT", red) + iend()
    e["still_of_single"] = SIG + ihdr(4, 3) + chunk(b"IDAT", red) + iend()
    e["idat_not_a_frame"] = SIG + ihdr(4, 3) + actl(1) + chunk(b"IDAT", red) + fctl(0, 2, 2, 1, 1, 0, 100) + \
        fdat(1, blue) + iend()
    e["three_announced_two_given"] = SIG + ihdr(4, 3) + actl(3) + fctl(0, 4, 3) + chunk(b"IDAT", red) + \
        fctl(1, 2, 2) + fdat(2, blue) + iend()
    e["third_fctl_beyond_two"] = SIG + ihdr(4, 3) + actl(2) + fctl(0, 4, 3) + chunk(b"IDAT", red) + \
        fctl(1, 2, 2) + fdat(2, blue) + fctl(3, 2, 2) + fdat(4, blue) + iend()
    wide = rgba_rows(91, 1, lambda x, y: (1, 2, 3, 255))
    narrow = rgba_rows(90, 1, lambda x, y: (1, 2, 3, 255))
    e["offset10_width91"] = SIG + ihdr(100, 1) + actl(1) + fctl(0, 91, 1, 10, 0) + chunk(b"IDAT", wide) + iend()
    e["offset10_width90"] = SIG + ihdr(100, 1) + actl(1) + fctl(0, 90, 1, 10, 0) + chunk(b"IDAT", narrow) + iend()
    px1 = rgba_rows(1, 1, lambda x, y: (9, 9, 9, 255))
    e["delays"] = SIG + ihdr(1, 1) + actl(3) + fctl(0, 1, 1, num=1, den=0) + chunk(b"IDAT", px1) + \
        fctl(1, 1, 1, num=1, den=3) + fdat(2, px1) + fctl(3, 1, 1, num=0, den=100) + fdat(4, px1) + iend()
    opaque = rgba_rows(2, 1, lambda x, y: (255, 255, 255, 255) if x == 0 else (0, 0, 0, 0))
    half = rgba_rows(2, 1, lambda x, y: (255, 0, 0, 128))
    e["blend_over"] = SIG + ihdr(2, 1) + actl(2) + fctl(0, 2, 1) + chunk(b"IDAT", opaque) + \
        fctl(1, 2, 1, blend=1) + fdat(2, half) + iend()
    full = rgba_rows(3, 3, lambda x, y: (50, 60, 70, 255))
    dot = rgba_rows(1, 1, lambda x, y: (1, 2, 3, 255))
    e["dispose_previous_first"] = SIG + ihdr(3, 3) + actl(2) + fctl(0, 3, 3, dispose=2) + chunk(b"IDAT", full) + \
        fctl(1, 1, 1, 1, 1) + fdat(2, dot) + iend()
    e["dispose_background"] = SIG + ihdr(3, 3) + actl(3) + fctl(0, 3, 3) + chunk(b"IDAT", full) + \
        fctl(1, 1, 1, 1, 1, dispose=1) + fdat(2, dot) + fctl(3, 1, 1, 0, 0) + fdat(4, dot) + iend()
    e["frame_without_data"] = SIG + ihdr(4, 3) + actl(2) + fctl(0, 4, 3) + fctl(1, 4, 3) + chunk(b"IDAT", red) + \
        iend()
    e["actl9"] = SIG + ihdr(4, 3) + chunk(b"acTL", struct.pack(">II", 1, 0) + b"\x00") + fctl(0, 4, 3) + \
        chunk(b"IDAT", red) + iend()
    damaged = bytearray(chunk(b"tEXt", b"a comment"))
    damaged[-1] ^= 1
    e["damage_before_actl"] = SIG + ihdr(4, 3) + bytes(damaged) + actl(1) + fctl(0, 4, 3) + \
        chunk(b"IDAT", red) + iend()
    e["actl_zero"] = SIG + ihdr(4, 3) + actl(0) + fctl(0, 4, 3) + chunk(b"IDAT", red) + iend()
    e["two_actl"] = SIG + ihdr(4, 3) + actl(1) + actl(1) + fctl(0, 4, 3) + chunk(b"IDAT", red) + iend()
    e["fctl_before_actl"] = SIG + ihdr(4, 3) + fctl(0, 4, 3) + actl(1) + chunk(b"IDAT", red) + iend()
    e["fdat_outside"] = SIG + ihdr(4, 3) + actl(1) + fdat(0, red) + fctl(1, 4, 3) + chunk(b"IDAT", red) + iend()
    e["fdat_short"] = SIG + ihdr(4, 3) + actl(1) + fctl(0, 4, 3) + chunk(b"IDAT", red) + \
        chunk(b"fdAT", b"\x00\x00") + iend()
    # A few kilobytes announcing billions of frames, or frames whose
    # canvases would pass a gigabyte.
    e["huge_count"] = SIG + ihdr(4, 3) + actl(0x7FFFFFFF) + fctl(0, 4, 3) + chunk(b"IDAT", red) + iend()
    big = zlib.compress(b"\x00" * 10)  # never inflated: the budget refuses first
    e["frames_past_a_gigabyte"] = SIG + ihdr(10000, 10000) + actl(3) + fctl(0, 1, 1) + chunk(b"IDAT", big) + \
        fctl(1, 1, 1) + fdat(2, big) + fctl(3, 1, 1) + fdat(4, big) + iend()
    # Two frames of one pixel on a canvas of 10000 x 10000: 800 MB of
    # frames fit a gigabyte, the canvas and its copy on top do not.
    px = rgba_rows(1, 1, lambda x, y: (1, 2, 3, 255))
    e["two_frames_on_a_huge_canvas"] = SIG + ihdr(10000, 10000) + actl(2) + fctl(0, 1, 1) + chunk(b"IDAT", px) + \
        fctl(1, 1, 1) + fdat(2, px) + iend()
    e["plain"] = e["still_of_single"]
    e["interlaced_frames"] = SIG + ihdr(3, 3, interlace=1) + actl(1) + fctl(0, 3, 3) + chunk(
        b"IDAT", zlib.compress(b"\x00" + bytes([1, 2, 3, 255]) + b"\x00" + bytes([4, 5, 6, 255]) + b"\x00" +
                               bytes([7, 8, 9, 255]) * 2 + b"\x00" + bytes([10, 11, 12, 255]) + b"\x00" +
                               bytes([13, 14, 15, 255]) * 1 + b"\x00" + bytes([16, 17, 18, 255]) * 3)) + iend()
    profile = bytes(range(200))
    e["iccp"] = SIG + ihdr(4, 3) + chunk(b"iCCP", b"anim\x00\x00" + zlib.compress(profile)) + actl(1) + \
        fctl(0, 4, 3) + chunk(b"IDAT", red) + iend()
    return e


def main():
    out = []
    for name, data in pil_animations().items():
        loop, delays, frames = pil_composite(data)
        model, blended, w = model_composite(data)
        for i, (p, m) in enumerate(zip(frames, model)):
            p = bytes.fromhex(p)
            for k in range(0, len(p), 4):
                if (k // 4 % w, k // 4 // w) not in blended[i] and p[k:k + 4] != m[k:k + 4]:
                    sys.exit("%s frame %d pixel %d: PIL %s, model %s" % (name, i, k // 4, p[k:k + 4].hex(),
                                                                        m[k:k + 4].hex()))
        frames = [m.hex() for m in model]
        out.append("pil %s %s %d %s %s" % (name, data.hex(), loop, ",".join(delays), ":".join(frames)))
    for name, data in made_cases().items():
        out.append("made %s %s - - -" % (name, data.hex()))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
