# The software blender's rules, written from the table of modes, opacities
# and coverages: every mode (4 draws nothing), opacity 0..255 (the entry
# drops 0..2), colour alpha 0, 128 and 255, colour or source pixels, with
# and without coverage, clipped or not. The picture: a 20 x 20 buffer at
# (100, 50); the blend area (102, 52)-(117, 67); the coverage area one
# column wider to the left, its visible bytes a permutation of 0..255;
# clipped cases clip to (105, 55)-(113, 64). Pixel data from the generator
# below (the test has the same one). One line a case:
# "mode opa alpha src masked clipped crc32-of-the-buffer".
import zlib

def lcg_bytes(n, state):
    out = bytearray()
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out), state

BUF_X, BUF_Y, BUF_W, BUF_H = 100, 50, 20, 20
BX1, BY1, BW, BH = 102, 52, 16, 16
MX1, MW = 101, 17
CLIP = (105, 55, 113, 64)
raw, st = lcg_bytes(BUF_W * BUF_H * 4, 1)
dest = [tuple(raw[i * 4:i * 4 + 4]) for i in range(BUF_W * BUF_H)]   # (b, g, r, a)
raw, st = lcg_bytes(BW * BH * 4, st)
src = [tuple(raw[i * 4:i * 4 + 4]) for i in range(BW * BH)]
rgb, st = lcg_bytes(3, st)
cov = [(i * 167 + 13) & 255 for i in range(256)]   # coverage of blend pixel i (row-major)

def mix(s, d, a):
    n = 255 - a
    return ((s[0] * a + d[0] * n) // 255, (s[1] * a + d[1] * n) // 255, (s[2] * a + d[2] * n) // 255,
            (255 * a + d[3] * n) // 255)

def mode_fn(mode, fg, bg, a):
    if a <= 2:
        return bg
    if mode == 1: r = [min(fg[i] + bg[i], 255) for i in range(3)]
    elif mode == 2: r = [max(bg[i] - fg[i], 0) for i in range(3)]
    else: r = [(fg[i] * bg[i]) >> 8 for i in range(3)]
    if a == 255:
        return (r[0], r[1], r[2], fg[3])
    return mix(r, bg, a)

def pixel(mode, opa, color, s, d, m, masked):
    """New value of one pixel; m is its coverage (255 without a mask)."""
    if masked and m == 0:
        return d
    c = s if s is not None else color
    if mode != 0:
        a = opa if (not masked or m >= 253) else (m * opa) >> 8
        return mode_fn(mode, c, d, a)
    if s is None:
        if not masked:
            return (color[0], color[1], color[2], 255) if opa >= 253 else mix(color, d, opa)
        if opa >= 253:
            return (color[0], color[1], color[2], 255) if m == 255 else mix(color, d, m)
        return mix(color, d, opa if m == 255 else (m * opa) >> 8)
    if not masked:
        return s if opa >= 253 else mix(s, d, opa)
    if opa >= 254:
        return s if m == 255 else mix(s, d, m)
    return mix(s, d, opa if m >= 253 else (m * opa) >> 8)

def render(mode, opa, color, use_src, masked, clipped):
    out = list(dest)
    if opa <= 2 or mode > 3:
        return out
    x1, y1, x2, y2 = CLIP if clipped else (BUF_X, BUF_Y, BUF_X + BUF_W - 1, BUF_Y + BUF_H - 1)
    for by in range(BH):
        y = BY1 + by
        if y < y1 or y > y2: continue
        for bx in range(BW):
            x = BX1 + bx
            if x < x1 or x > x2: continue
            i = by * BW + bx
            di = (y - BUF_Y) * BUF_W + (x - BUF_X)
            out[di] = pixel(mode, opa, color, src[i] if use_src else None, dest[di], cov[i] if masked else 255, masked)
    return out

cache = {}
for mode in range(5):
    for opa in range(256):
        for alpha in (0, 128, 255):
            color = (rgb[0], rgb[1], rgb[2], alpha)
            for use_src in (0, 1):
                for masked in (0, 1):
                    for clipped in (0, 1):
                        key = (mode if opa > 2 and mode < 4 else -1, opa if opa > 2 and mode < 4 else -1,
                               None if use_src else alpha, use_src, masked, clipped)
                        if key not in cache:
                            out = render(mode, opa, color, use_src, masked, clipped)
                            cache[key] = zlib.crc32(bytes(v for p in out for v in p))
                        print(mode, opa, alpha, use_src, masked, clipped, "%08x" % cache[key])
