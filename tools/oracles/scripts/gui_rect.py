# The software rectangle renderer's integer rules for shapes without
# rounded corners (plain and gradient backgrounds, square borders, shadows
# of square objects with their two box-blur passes, drawn directly or
# through the keep-outside cut) and, for rounded shapes, their supersampled
# coverage (8 x 8 samples a pixel).
#
# The picture: 48 x 40 pixels at (10, 20), filled from the generator below
# (the test has the same one). Every case line starts with the descriptor:
# "kind x1 y1 x2 y2 cx1 cy1 cx2 cy2 radius blend bg_opa bg_color dir
#  stops_count c0 f0 c1 f1 border_color border_width border_opa border_side
#  outline_color outline_width outline_pad outline_opa shadow_color
#  shadow_width ofs_x ofs_y spread shadow_opa" (colours as 8 hex digits,
# 0xAARRGGBB), then
#   exact: the CRC-32 of the picture after the draw;
#   shape: the picture expected from the ideal coverage, and one byte a
#          pixel that is 1 on the shape's edge (where the masks' rounding
#          is left open) and 0 where the pixel must be exact.
import random
import zlib

CX, CY, CW, CH = 10, 20, 48, 40


def lcg_bytes(n, state):
    out = bytearray()
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out), state


raw, _ = lcg_bytes(CW * CH * 4, 5)
BASE = [tuple(raw[i * 4:i * 4 + 4]) for i in range(CW * CH)]  # (b, g, r, a)


def col(v):
    return (v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24)


def mix(s, d, a):
    n = 255 - a
    return ((s[0] * a + d[0] * n) // 255, (s[1] * a + d[1] * n) // 255, (s[2] * a + d[2] * n) // 255,
            (255 * a + d[3] * n) // 255)


# Every colour fill writes alpha 255, as every mix does.
def opaque(c):
    return (c[0], c[1], c[2], 255)


def mode_fn(mode, fg, bg, a):
    if a <= 2:
        return bg
    if mode == 1: r = [min(fg[i] + bg[i], 255) for i in range(3)]
    elif mode == 2: r = [max(bg[i] - fg[i], 0) for i in range(3)]
    else: r = [(fg[i] * bg[i]) >> 8 for i in range(3)]
    if a == 255:
        return (r[0], r[1], r[2], fg[3])
    return mix(r, bg, a)


class Canvas:
    def __init__(self, clip):
        self.px = list(BASE)
        self.clip = clip

    def each(self, x1, y1, x2, y2):
        cx1, cy1, cx2, cy2 = self.clip
        for y in range(max(y1, cy1, CY), min(y2, cy2, CY + CH - 1) + 1):
            for x in range(max(x1, cx1, CX), min(x2, cx2, CX + CW - 1) + 1):
                yield x, y, (y - CY) * CW + (x - CX)

    # A fill without coverage.
    def fill(self, a, color, opa, mode):
        if opa <= 2 or a[0] > a[2] or a[1] > a[3]:
            return
        for x, y, i in self.each(*a):
            d = self.px[i]
            if mode: self.px[i] = mode_fn(mode, color, d, opa)
            else: self.px[i] = opaque(color) if opa >= 253 else mix(color, d, opa)

    # Source pixels src(x) without coverage.
    def src(self, a, src, opa, mode):
        if opa <= 2:
            return
        for x, y, i in self.each(*a):
            s, d = src(x), self.px[i]
            if mode: self.px[i] = mode_fn(mode, s, d, opa)
            else: self.px[i] = s if opa >= 253 else mix(s, d, opa)

    # A colour through coverage cov(x, y).
    def masked(self, a, cov, color, opa, mode):
        if opa <= 2 or a[0] > a[2] or a[1] > a[3]:
            return
        for x, y, i in self.each(*a):
            m = cov(x, y)
            if m == 0: continue
            d = self.px[i]
            if mode:
                self.px[i] = mode_fn(mode, color, d, opa if m >= 253 else (m * opa) >> 8)
            elif opa >= 253:
                self.px[i] = opaque(color) if m == 255 else mix(color, d, m)
            else:
                self.px[i] = mix(color, d, opa if m == 255 else (m * opa) >> 8)


def isect(a, b):
    r = (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))
    return r if r[0] <= r[2] and r[1] <= r[3] else None


def grad_color(stops, count, n, i):
    last = 1 if count >= 2 else 0
    s0 = (stops[0][1] * n) >> 8
    if i <= s0: return stops[0][0]
    sl = (stops[last][1] * n) >> 8
    if i >= sl: return stops[last][0]
    t = (i - s0) * 255 // (sl - s0)
    c0, c1 = stops[0][0], stops[1][0]
    return ((c1[0] * t + c0[0] * (255 - t)) // 255, (c1[1] * t + c0[1] * (255 - t)) // 255,
            (c1[2] * t + c0[2] * (255 - t)) // 255, 255)


def bg_square(cv, d):
    if d["bg_opa"] <= 2: return
    A = d["area"]
    D = isect(A, cv.clip)
    if D is None: return
    stops = [(col(d["c0"]), d["f0"]), (col(d["c1"]), d["f1"])]
    c = stops[0][0] if d["dir"] else col(d["bg_color"])
    dr = d["dir"] if d["dir"] in (1, 2) else 0
    if d["stops_count"] < 2 or stops[1][0] == c: dr = 0
    if dr == 0:
        cv.fill(A, c, d["bg_opa"], d["blend"])
        return
    o = 255 if d["bg_opa"] >= 253 else d["bg_opa"]
    w, h = A[2] - A[0] + 1, A[3] - A[1] + 1
    n = w if dr == 2 else h
    gmap = [grad_color(stops, d["stops_count"], n, i) for i in range(n)]
    for y in range(D[1], D[3] + 1):
        row = (D[0], y, D[2], y)
        if dr == 1: cv.fill(row, gmap[y - A[1]], o, d["blend"])
        else: cv.src(row, lambda x: gmap[x - A[0]], o, d["blend"])


def border_square(cv, d):
    bw, side = d["border_width"], d["border_side"]
    if d["border_opa"] <= 2 or bw == 0 or side == 0: return
    O = d["area"]
    r = 0
    I = (O[0] + bw if side & 4 else O[0] - (r + bw), O[1] + bw if side & 2 else O[1] - (r + bw),
         O[2] - bw if side & 8 else O[2] + (r + bw), O[3] - bw if side & 1 else O[3] + (r + bw))
    f = lambda a: cv.fill(a, col(d["border_color"]), d["border_opa"], d["blend"])
    if O[1] <= I[1]: f((O[0], O[1], O[2], I[1] - 1))
    if I[3] <= O[3]: f((O[0], I[3] + 1, O[2], O[3]))
    y1, y2 = max(O[1], I[1]), min(O[3], I[3])
    if O[0] <= I[0]: f((O[0], y1, I[0] - 1, y2))
    if I[2] <= O[2]: f((I[2] + 1, y1, O[2], y2))


def blur_pass(t, size, sw):
    b = sw >> 1
    t = [[v * 64 // sw for v in row] for row in t]
    for y in range(size):
        row, out = t[y], [0] * size
        s = sw * row[size - 1]
        for x in range(size - 1, -1, -1):
            out[x] = int(s / sw) if s >= 0 else -((-s) // sw)
            if x + b < size: s -= row[x + b]
            s += row[max(x - sw + b, 0)]
        t[y] = [v & 0xFFFF for v in out]
    res = [[0] * size for _ in range(size)]
    for x in range(size):
        s = sw * t[0][x]
        for y in range(size):
            res[y][x] = (max(s, 0) >> 6) & 0xFFFF
            s -= t[max(y - b, 0)][x]
            s += t[min(y + sw - b, size - 1)][x]
    return [[v & 0xFF for v in row] for row in res]


def shadow_square(cv, d):
    w, opa = d["shadow_width"], d["shadow_opa"]
    if w <= 0 or opa <= 2: return
    if w == 1 and d["spread"] <= 0 and d["ofs_x"] == 0 and d["ofs_y"] == 0: return
    a, sp = d["area"], d["spread"]
    K = (a[0] + d["ofs_x"] - sp, a[1] + d["ofs_y"] - sp, a[2] + d["ofs_x"] + sp, a[3] + d["ofs_y"] + sp)
    if K[0] > K[2] or K[1] > K[3]: return
    g = w // 2 + 1
    S = (K[0] - g, K[1] - g, K[2] + g, K[3] + g)
    D = isect(S, cv.clip)
    if D is None: return
    B = (a[0] + 1, a[1] + 1, a[2] - 1, a[3] - 1)
    cs = w
    q = w // 2 - 1 if w & 1 else w // 2 - 2
    kw, kh = K[2] - K[0] + 1, K[3] - K[1] + 1
    sx1, sy1, sx2, sy2 = q - kw, w // 2 + 1, q, w // 2 + 1 + kh
    t = [[255 if sy1 <= ty <= sy2 and sx1 <= tx <= sx2 else 0 for tx in range(cs)] for ty in range(cs)]
    if (w >> 1) > 1:
        t = blur_pass(t, cs, w >> 1)
        t = blur_pass(t, cs, (w >> 1) + (w & 1))
    color, mode = col(d["shadow_color"]), d["blend"]
    via = d["bg_opa"] != 255 or mode != 0
    inB = lambda x, y: B[0] <= x <= B[2] and B[1] <= y <= B[3]
    cut = (lambda m, x, y: 0 if inB(x, y) else m) if via else (lambda m, x, y: m)
    midx, midy = S[0] + (S[2] - S[0] + 1) // 2, S[1] + (S[3] - S[1] + 1) // 2
    tx0 = S[2] + 1 - cs

    def part(x1, y1, x2, y2):
        if x1 > x2 or y1 > y2: return None
        p = isect((x1, y1, x2, y2), D)
        if p is None: return None
        if B[0] <= p[0] and p[2] <= B[2] and B[1] <= p[1] and p[3] <= B[3]: return None
        return p

    def table(p, covx, rowof, tab):
        cv.masked(p, lambda x, y: cut(tab[rowof(y)][x - covx], x, y), color, opa, mode)

    def const(p, rowof):
        for y in range(p[1], p[3] + 1):
            v = t[rowof(y)][0]
            if via: cv.masked((p[0], y, p[2], y), lambda x, yy: cut(v, x, yy), color, opa, mode)
            else: cv.fill((p[0], y, p[2], y), color, (v * opa) >> 8 if opa < 254 else v, mode)

    top = lambda y: y - S[1]
    bot = lambda y: S[3] - y
    last = lambda y: cs - 1
    rx1 = max(tx0, midx)
    ty2, by1 = min(S[1] + cs - 1, midy), max(S[3] + 1 - cs, midy + 1)
    sy1_, sy2_ = min(S[1] + cs, midy + 1), max(S[3] - cs, midy)
    lx2 = min(S[0] + cs - 1, midx - 1)
    p = part(rx1, S[1], S[2], ty2)
    if p: table(p, tx0, top, t)
    p = part(rx1, by1, S[2], S[3])
    if p: table(p, tx0, bot, t)
    p = part(S[0] + cs, S[1], S[2] - cs, ty2)
    if p: const(p, top)
    p = part(S[0] + cs, by1, S[2] - cs, S[3])
    if p: const(p, bot)
    p = part(rx1, sy1_, S[2], sy2_)
    if p: table(p, tx0, last, t)
    mt = [list(reversed(row)) for row in t]
    p = part(S[0], sy1_, lx2, sy2_)
    if p: table(p, S[0], last, mt)
    p = part(S[0], S[1], lx2, ty2)
    if p: table(p, S[0], top, mt)
    p = part(S[0], by1, lx2, S[3])
    if p: table(p, S[0], bot, mt)
    p = part(S[0] + cs, S[1] + cs, S[2] - cs, S[3] - cs)
    if p:
        if via: cv.masked(p, lambda x, y: cut(255, x, y), color, opa, mode)
        else: cv.fill(p, color, opa, mode)


FIELDS = ["x1", "y1", "x2", "y2", "cx1", "cy1", "cx2", "cy2", "radius", "blend", "bg_opa", "bg_color", "dir",
          "stops_count", "c0", "f0", "c1", "f1", "border_color", "border_width", "border_opa", "border_side",
          "outline_color", "outline_width", "outline_pad", "outline_opa", "shadow_color", "shadow_width", "ofs_x",
          "ofs_y", "spread", "shadow_opa"]
COLORS = {"bg_color", "c0", "c1", "border_color", "outline_color", "shadow_color"}


def base(rnd, **kw):
    d = dict(x1=20, y1=28, x2=45, y2=50, cx1=CX, cy1=CY, cx2=CX + CW - 1, cy2=CY + CH - 1, radius=0, blend=0,
             bg_opa=255, bg_color=0xFF000000 | rnd.getrandbits(24), dir=0, stops_count=2,
             c0=0xFF000000 | rnd.getrandbits(24), f0=0, c1=0xFF000000 | rnd.getrandbits(24), f1=255,
             border_color=0xFF000000 | rnd.getrandbits(24), border_width=0, border_opa=255, border_side=15,
             outline_color=0xFF000000 | rnd.getrandbits(24), outline_width=0, outline_pad=0, outline_opa=255,
             shadow_color=0xFF000000 | rnd.getrandbits(24), shadow_width=0, ofs_x=0, ofs_y=0, spread=0, shadow_opa=255)
    d.update(kw)
    d["area"] = (d["x1"], d["y1"], d["x2"], d["y2"])
    d["clip"] = (d["cx1"], d["cy1"], d["cx2"], d["cy2"])
    return d


def head(kind, d):
    return [kind] + ["%08x" % d[f] if f in COLORS else str(d[f]) for f in FIELDS]


def exact(d):
    cv = Canvas(d["clip"])
    shadow_square(cv, d)
    bg_square(cv, d)
    border_square(cv, d)
    print(*head("exact", d), "%08x" % zlib.crc32(bytes(v for p in cv.px for v in p)))


rnd = random.Random(1311)
OPAS = (0, 2, 3, 100, 128, 200, 252, 253, 254, 255)
CLIPS = [(CX, CY, CX + CW - 1, CY + CH - 1), (24, 30, 40, 45), (5, 10, 30, 35)]
# Plain fills: every edge opacity, every mode, a colour alpha below 255, clipped and not.
for opa in OPAS:
    for mode in range(4):
        for clip in CLIPS[:2]:
            exact(base(rnd, bg_opa=opa, blend=mode, bg_color=rnd.getrandbits(32), cx1=clip[0], cy1=clip[1],
                       cx2=clip[2], cy2=clip[3]))
# Gradients: both directions, stops anywhere (also crossed), one stop, equal
# stops, counts 0 and 3, other direction values, clipping.
for i in range(60):
    dr = (1, 2)[i % 2] if i < 48 else rnd.choice((0, 3, 4, 7))
    f0, f1 = rnd.randrange(256), rnd.randrange(256)
    if i % 5 == 0: f0, f1 = 0, 255
    count = 2 if i % 7 else rnd.choice((0, 1, 3))
    c1 = None if i % 11 else "same"
    clip = CLIPS[i % 3]
    x1, y1 = rnd.randrange(8, 30), rnd.randrange(15, 35)
    d = base(rnd, dir=dr, f0=f0, f1=f1, stops_count=count, bg_opa=rnd.choice(OPAS[2:]), blend=rnd.choice((0, 0, 1, 3)),
             x1=x1, y1=y1, x2=x1 + rnd.randrange(1, 40), y2=y1 + rnd.randrange(1, 40), cx1=clip[0], cy1=clip[1],
             cx2=clip[2], cy2=clip[3])
    if c1: d["c1"] = d["c0"]
    exact(d)
# The Part's rows: stops at 0 and 255 over 100 rows (the picture shows the first 40).
exact(base(rnd, dir=1, x1=12, y1=20, x2=40, y2=119))
exact(base(rnd, dir=1, x1=12, y1=-40, x2=40, y2=59))
# Square borders: every side set, widths up to wider than the shape, opacities, modes.
for side in range(1, 16):
    for bw in (1, 3, 12):
        exact(base(rnd, bg_opa=0, border_width=bw, border_side=side, border_opa=rnd.choice(OPAS[2:]),
                   blend=rnd.choice((0, 0, 1, 2)), cx1=CLIPS[side % 3][0], cy1=CLIPS[side % 3][1],
                   cx2=CLIPS[side % 3][2], cy2=CLIPS[side % 3][3]))
# Shadows of square objects: widths 1..24 (no blur up to 3, one and two box
# widths above), offsets, spread (also shrinking), direct and cut out
# (background below 255, other modes), clipped.
for i in range(48):
    w = 1 + i % 24
    clip = CLIPS[i % 3]
    d = base(rnd, shadow_width=w, ofs_x=rnd.randint(-6, 6), ofs_y=rnd.randint(-6, 6), spread=rnd.randint(-3, 4),
             shadow_opa=rnd.choice(OPAS[2:]), bg_opa=rnd.choice((255, 255, 254, 0)), blend=rnd.choice((0, 0, 0, 1)),
             x1=rnd.randrange(18, 26), y1=rnd.randrange(26, 34), cx1=clip[0], cy1=clip[1], cx2=clip[2], cy2=clip[3])
    d["x2"], d["y2"] = d["x1"] + rnd.randrange(2, 20), d["y1"] + rnd.randrange(2, 16)
    d["area"] = (d["x1"], d["y1"], d["x2"], d["y2"])
    exact(d)
exact(base(rnd, shadow_width=1, spread=0))  # no shadow at all
exact(base(rnd, shadow_width=1, spread=1))


# ---------------------------------------------------------------- rounded shapes

N = 8


def in_rrect(X, Y, a, r):
    X1, Y1, X2, Y2 = a[0], a[1], a[2] + 1, a[3] + 1
    if not (X1 <= X < X2 and Y1 <= Y < Y2): return False
    if r:
        cx = X1 + r if X < X1 + r else (X2 - r if X >= X2 - r else None)
        cy = Y1 + r if Y < Y1 + r else (Y2 - r if Y >= Y2 - r else None)
        if cx is not None and cy is not None and (X - cx) ** 2 + (Y - cy) ** 2 > r * r: return False
    return True


def eff(a, r):
    return max(0, min(r, min(a[2] - a[0] + 1, a[3] - a[1] + 1) // 2))


def shape(d, inside, color, opa):
    """The expected picture from the coverage of inside(X, Y) and the edge map."""
    cov = {}
    for y in range(CY, CY + CH):
        for x in range(CX, CX + CW):
            n = sum(1 for j in range(N) for i in range(N) if inside(x + (i + 0.5) / N, y + (j + 0.5) / N))
            cov[(x, y)] = n
    cv = Canvas(d["clip"])
    o = 255 if opa >= 253 else opa
    cv.masked((CX, CY, CX + CW - 1, CY + CH - 1), lambda x, y: (cov[(x, y)] * o + 32) // 64, color, 255, d["blend"])
    edge = bytearray()
    for y in range(CY, CY + CH):
        for x in range(CX, CX + CW):
            c = cov[(x, y)]
            e = 0 < c < N * N or any(cov.get((x + i, y + j), c) != c for i in (-1, 0, 1) for j in (-1, 0, 1))
            edge.append(1 if e else 0)
    print(*head("shape", d), bytes(v for p in cv.px for v in p).hex(), edge.hex())


for (x1, y1, x2, y2, r, opa, clip) in [(14, 24, 50, 54, 8, 255, 0), (14, 24, 50, 54, 8, 128, 1), (20, 26, 40, 36, 30, 255, 0),
                                      (20, 26, 40, 56, 200, 200, 2), (12, 22, 55, 58, 1, 255, 0), (30, 30, 31, 55, 5, 255, 0)]:
    c = CLIPS[clip]
    d = base(rnd, x1=x1, y1=y1, x2=x2, y2=y2, radius=r, bg_opa=opa, cx1=c[0], cy1=c[1], cx2=c[2], cy2=c[3])
    rr = eff(d["area"], r)
    shape(d, lambda X, Y: in_rrect(X, Y, d["area"], rr), col(d["bg_color"]), opa)
# Rounded gradients: the shape of a plain background, in the first stop's colour
# where the stops are equal.
d = base(rnd, x1=14, y1=24, x2=50, y2=54, radius=10, dir=1)
d["c1"] = d["c0"]
shape(d, lambda X, Y: in_rrect(X, Y, d["area"], 10), col(d["c0"]), 255)
# Rounded borders and outlines: the ring between the outer and inner shapes.
for (bw, r, side, opa, mode) in [(2, 8, 15, 255, 0), (5, 12, 15, 160, 0), (8, 4, 15, 255, 0), (3, 10, 2, 255, 0),
                                 (4, 10, 6, 255, 0), (3, 15, 9, 255, 1), (1, 100, 15, 255, 0)]:
    d = base(rnd, x1=14, y1=24, x2=53, y2=54, radius=r, bg_opa=0, border_width=bw, border_side=side, border_opa=opa,
             blend=mode)
    a = d["area"]
    rr = eff(a, r)
    I = (a[0] + bw if side & 4 else a[0] - (rr + bw), a[1] + bw if side & 2 else a[1] - (rr + bw),
         a[2] - bw if side & 8 else a[2] + (rr + bw), a[3] - bw if side & 1 else a[3] + (rr + bw))
    ri = max(rr - bw, 0)
    shape(d, lambda X, Y, a=a, rr=rr, I=I, ri=ri: in_rrect(X, Y, a, rr) and not in_rrect(X, Y, I, ri),
          col(d["border_color"]), opa)
for (ow, pad, r) in [(3, 0, 6), (2, 1, 0), (4, 3, 10)]:
    d = base(rnd, x1=20, y1=30, x2=46, y2=48, radius=r, bg_opa=0, outline_width=ow, outline_pad=pad)
    a = d["area"]
    I = (a[0] - (pad - 1), a[1] - (pad - 1), a[2] + (pad - 1), a[3] + (pad - 1))
    O = (I[0] - ow, I[1] - ow, I[2] + ow, I[3] + ow)
    ri = max(0, min(r, min(I[2] - I[0] + 1, I[3] - I[1] + 1) // 2))
    shape(d, lambda X, Y, O=O, I=I, ri=ri: in_rrect(X, Y, O, ri + ow) and not in_rrect(X, Y, I, ri),
          col(d["outline_color"]), 255)
