# The software letter renderer's integer rules: one glyph of every bit depth
# (1, 2, 3 read as 4, 4, 8 and the 8-bit distance field, its table in
# single precision) at every label opacity, packed rows read from the
# first visible pixel with the hidden columns skipped, blended as coverage.
# The font: line height 20, base line 4. The picture: 32 x 24 pixels at
# (-4, -3) from the generator below; the glyph's bitmap from the same
# generator seeded by the case. One line a case:
# "bpp opa mode box_w box_h ofs_x ofs_y x y cx1 cy1 cx2 cy2 spread seed color crc32".
import struct
import zlib

PX, PY, PW, PH = -4, -3, 32, 24
LH, BL = 20, 4


def lcg_bytes(n, state):
    out = bytearray()
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out), state


raw, _ = lcg_bytes(PW * PH * 4, 9)
BASE = [tuple(raw[i * 4:i * 4 + 4]) for i in range(PW * PH)]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def mix(s, d, a):
    n = 255 - a
    return ((s[0] * a + d[0] * n) // 255, (s[1] * a + d[1] * n) // 255, (s[2] * a + d[2] * n) // 255,
            (255 * a + d[3] * n) // 255)


def mode_fn(mode, fg, bg, a):
    if a <= 2: return bg
    if mode == 1: r = [min(fg[i] + bg[i], 255) for i in range(3)]
    elif mode == 2: r = [max(bg[i] - fg[i], 0) for i in range(3)]
    else: r = [(fg[i] * bg[i]) >> 8 for i in range(3)]
    if a == 255: return (r[0], r[1], r[2], fg[3])
    return mix(r, bg, a)


def levels(bpp, opa, spread):
    if bpp == 9:
        s = f32(1.0 if spread == 0 else float(spread))
        t = []
        for i in range(256):
            f = f32(f32(f32(float(i - 128)) / f32(127.0)) * s)
            f = f32(f + 0.5)
            v = 0 if f < 0 else int(f32(f32(min(f, 1.0) * 255.0) + 0.5))
            if opa < 253: v = (v * opa) >> 8
            t.append(v)
        return t
    b = 4 if bpp == 3 else bpp
    base = {1: [0, 255], 2: [0, 85, 170, 255], 4: [17 * i for i in range(16)], 8: list(range(256))}[b]
    if opa >= 253: return base
    return [opa if v == 255 else (v * opa) >> 8 for v in base]


def render(bpp, opa, mode, bw, bh, ox, oy, x0, y0, clip, spread, seed, color):
    px = list(BASE)
    b = 8 if bpp == 9 else (4 if bpp == 3 else bpp)
    bitmap, _ = lcg_bytes((bw * bh * b + 7) // 8, seed)
    x = x0 + ox
    y = y0 + (LH - BL) - bh - oy
    cx1, cy1, cx2, cy2 = clip
    if x + bw < cx1 or x > cx2 or y + bh < cy1 or y > cy2: return px
    tab = levels(bpp, opa, spread)
    for row in range(max(0, cy1 - y), min(bh, cy2 - y + 1)):
        for c in range(max(0, cx1 - x), min(bw, cx2 - x + 1)):
            bit = (row * bw + c) * b
            v = (bitmap[bit >> 3] >> (8 - b - (bit & 7))) & ((1 << b) - 1)
            m = tab[v]
            X, Y = x + c, y + row
            if m == 0 or not (PX <= X < PX + PW and PY <= Y < PY + PH): continue
            i = (Y - PY) * PW + (X - PX)
            d = px[i]
            if mode: px[i] = mode_fn(mode, color, d, 255 if m >= 253 else (m * 255) >> 8)
            else: px[i] = (color[0], color[1], color[2], 255) if m == 255 else mix(color, d, m)
    return px


FULL = (PX, PY, PX + PW - 1, PY + PH - 1)
CLIPS = [FULL, (2, 1, 9, 12), (5, -3, 6, 20), (-4, 7, 27, 7)]
seed = 1
cases = []
for opa in range(256):
    for bpp in (1, 2, 3, 4, 8, 9):
        seed += 1
        bw, bh = 3 + (seed * 7) % 14, 2 + (seed * 5) % 13
        clip = CLIPS[seed % 4] if seed % 3 == 0 else FULL
        cases.append((bpp, opa, 0 if seed % 5 else 1 + seed % 3, bw, bh, (seed % 5) - 2, (seed % 7) - 3,
                      (seed * 3) % 12, (seed * 11) % 8 - 4, clip, seed % 4, seed, (0x40 + seed % 100, 0x80, 0xC0, 0xFF)))
for c in cases:
    bpp, opa, mode, bw, bh, ox, oy, x0, y0, clip, spread, s, color = c
    out = render(*c)
    crc = zlib.crc32(bytes(v for p in out for v in p))
    colhex = "%08x" % (color[3] << 24 | color[2] << 16 | color[1] << 8 | color[0])
    print(bpp, opa, mode, bw, bh, ox, oy, x0, y0, *clip, spread, s, colhex, "%08x" % crc)
