#!/usr/bin/env python3
"""The software image renderer, written from its rules, and rotated and
zoomed pictures as PIL's bilinear resampling makes them.

"plain" lines: untransformed images blended into a 24 x 16 buffer at
(10, 20), the image area (12, 22)-(24, 30) (13 x 9), every pixel format
4/5/6 with opacities around the thresholds, recolouring, two blend modes
and a clip area that cuts the image; buffer and image pixels from the
generator the test shares (some image pixels fully transparent, opaque or
the chroma key). "plain cf opa recolor_opa mode clipped crc32-of-the-buffer".

"pil" lines: a smooth 40 x 30 picture (the formula the test shares)
rotated by angle (tenths of a degree) and zoomed about a pivot into a
96 x 96 window whose top-left is the image's; PIL's AFFINE transform with
BILINEAR resampling of the same mapping (the renderer takes source
position pivot + M (x - pivot) for destination pixel x, a pixel's centre
at fraction 128): "pil angle zoom px py rgb-hex interior-mask-hex", the
mask 1 where the whole bilinear footprint lies inside the source.
"""
import math
import os
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise


def lcg_bytes(n, state):
    out = bytearray()
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out), state


BUF_X, BUF_Y, BUF_W, BUF_H = 10, 20, 24, 16
AX, AY, AW, AH = 12, 22, 13, 9
CLIP = (15, 23, 30, 28)
raw, st = lcg_bytes(BUF_W * BUF_H * 4, 7135)
dest = [tuple(raw[i * 4:i * 4 + 4]) for i in range(BUF_W * BUF_H)]
raw, st = lcg_bytes(AW * AH * 4, st)
src = []
for i in range(AW * AH):
    b, g, r, a = raw[i * 4:i * 4 + 4]
    k = i % 7
    if k == 0: a = 0
    elif k == 1: a = 255
    elif k == 2: b, g, r = 0, 255, 0  # the chroma key, whatever its alpha
    src.append((b, g, r, a))
RECOLOR = (0x30, 0x90, 0xE0)


def mix(s, d, a):
    n = 255 - a
    return ((s[0] * a + d[0] * n) // 255, (s[1] * a + d[1] * n) // 255, (s[2] * a + d[2] * n) // 255,
            (255 * a + d[3] * n) // 255)


def mode_fn(mode, fg, bg, a):
    if a <= 2:
        return bg
    r = [min(fg[i] + bg[i], 255) for i in range(3)]  # additive, the one other mode drawn here
    if a == 255:
        return (r[0], r[1], r[2], fg[3])
    return mix(r, bg, a)


def blend_src(mode, opa, s, d, m, masked):
    if masked and m == 0:
        return d
    if mode != 0:
        a = opa if (not masked or m >= 253) else (m * opa) >> 8
        return mode_fn(mode, s, d, a)
    if not masked:
        return s if opa >= 253 else mix(s, d, opa)
    if opa >= 254:
        return s if m == 255 else mix(s, d, m)
    return mix(s, d, opa if m >= 253 else (m * opa) >> 8)


def recolor(p, ro):
    if ro == 0:
        return p
    return tuple((p[i] * (255 - ro) + RECOLOR[i] * ro) // 255 for i in range(3)) + (255,)


def plain(cf, opa, ro, mode, clipped):
    out = list(dest)
    if opa <= 2:
        return out
    cx1, cy1, cx2, cy2 = CLIP if clipped else (BUF_X, BUF_Y, BUF_X + BUF_W - 1, BUF_Y + BUF_H - 1)
    fast = cf == 4 and ro == 0
    for iy in range(AH):
        for ix in range(AW):
            x, y = AX + ix, AY + iy
            if not (cx1 <= x <= cx2 and cy1 <= y <= cy2):
                continue
            p = src[iy * AW + ix]
            di = (y - BUF_Y) * BUF_W + (x - BUF_X)
            d = dest[di]
            if cf == 5:
                m, c = p[3], ((p[0], p[1], p[2], 255) if p[3] else (0, 0, 0, 0))
            elif cf == 6 and p[:3] == (0, 255, 0):
                m, c = 0, (0, 0, 0, 0)
            else:
                m, c = 255, (p[0], p[1], p[2], 255)
            if fast:
                r = blend_src(mode, opa, p, d, 255, False)
                if opa >= 253 and mode == 0:
                    r = r[:3] + (255,)
            else:
                if m != 0:
                    c = recolor(c, ro)
                r = blend_src(mode, opa, c, d, m, cf != 4)
            out[di] = r
    return out


for cf in (4, 5, 6):
    for opa in (255, 254, 253, 252, 200, 128, 3, 2):
        for ro in (0, 128, 255):
            for mode in (0, 1):
                for clipped in (0, 1):
                    out = plain(cf, opa, ro, mode, clipped)
                    print("plain", cf, opa, ro, mode, clipped, "%08x" % zlib.crc32(bytes(v for p in out for v in p)))

# The smooth picture, red, green, blue of pixel (x, y).
PW, PH, WIN = 40, 30, 96


def smooth(x, y):
    return (int(127.5 + 127 * math.sin(x * 0.21 + y * 0.05)), int(127.5 + 127 * math.cos(y * 0.23 - x * 0.07)),
            (x * 5 + y * 3) & 255)


pic = Image.new("RGB", (PW, PH))
pic.putdata([smooth(x, y) for y in range(PH) for x in range(PW)])
for angle, zoom, px, py in ((300, 256, 20, 15), (0, 512, 20, 15), (1234, 300, 10, 5), (900, 256, 20, 15),
                            (450, 180, 0, 0), (3450, 256, 20, 15)):
    th = -math.radians(angle / 10)
    k = 256 / zoom
    # source = pivot + k R(th) (u - 0.5 - pivot) for output coordinate u
    a, b = k * math.cos(th), -k * math.sin(th)
    d, e = k * math.sin(th), k * math.cos(th)
    c = px - a * (0.5 + px) - b * (0.5 + py)
    f = py - d * (0.5 + px) - e * (0.5 + py)
    # PIL maps output centres (x + 0.5) to input coordinates whose pixel
    # centres are at i + 0.5, the renderer's convention too.
    img = pic.transform((WIN, WIN), Image.AFFINE, (a, b, c, d, e, f), resample=Image.BILINEAR)
    rgb = img.tobytes()
    mask = bytearray()
    for y in range(WIN):
        for x in range(WIN):
            sx = a * (x + 0.5) + b * (y + 0.5) + c
            sy = d * (x + 0.5) + e * (y + 0.5) + f
            mask.append(1 if 1.5 <= sx <= PW - 2.5 and 1.5 <= sy <= PH - 2.5 else 0)
    print("pil", angle, zoom, px, py, rgb.hex(), bytes(mask).hex())
