# Rotated and zoomed image sampling, written from the rules: bounding areas
# ("area w h angle zoom px py x1 y1 x2 y2") and samples of a 13 x 9 source
# (pixels from the generator the test shares) over a destination grid
# -20..39 x -20..29, one CRC-32 a configuration of the bytes
# found, colour (BGRA), opacity per destination pixel, row by row:
# "sample cf angle zoom px py antialias crc".
import math, zlib, random
rnd = random.Random(1261)
table = [round(32767 * math.sin(math.radians(i))) for i in range(91)]
def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q
def tmod(a, b):
    return a - tdiv(a, b) * b
def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v
def isin(a):
    a = tmod(s16(a), 360)
    if a < 0: a += 360
    if a < 90: return table[a]
    if a < 180: return table[180 - a]
    if a < 270: return -table[a - 180]
    return -table[360 - a]
def interp(sa, sb, r):
    return tdiv(sa * (10 - r) + sb * r, 10) >> 5

def area(w, h, angle, zoom, px, py):
    if angle == 0 and zoom == 256:
        return 0, 0, w - 1, h - 1
    x1 = ((-px * zoom) >> 8) - 1; y1 = ((-py * zoom) >> 8) - 1
    x2 = ((zoom * (w - px)) >> 8) + 2; y2 = ((zoom * (h - py)) >> 8) + 2
    if angle == 0:
        return x1 + px, y1 + py, x2 + px, y2 + py
    a, r = tdiv(angle, 10), tmod(angle, 10)
    sinma = interp(isin(a), isin(a + 1), r); cosma = interp(isin(a + 90), isin(a + 91), r)
    xs, ys = [], []
    for cx, cy in ((x1, y1), (x2, y1), (x1, y2), (x2, y2)):
        xs.append(px + ((cx * cosma - cy * sinma) >> 10)); ys.append(py + ((cx * sinma + cy * cosma) >> 10))
    return min(xs), min(ys), max(xs), max(ys)

def lcg_bytes(n, state):
    out = bytearray()
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out)

W, H = 13, 9
img = bytearray(lcg_bytes(W * H * 4, 7))
for i in range(0, W * H, 5):                      # some keyed pixels for format 6
    img[i * 4:i * 4 + 4] = bytes((0, 255, 0, 255))
alpha4 = lcg_bytes(H * (W // 2 + 1), 9)           # 4-bit alpha rows of ceil(13 / 2) = 7 bytes
COLOR = 0x80336699

def px(cf, x, y):
    """(colour as 4 bytes, opacity) of a source pixel as the sampler reads it."""
    if cf in (4, 5, 6):
        p = img[(y * W + x) * 4:(y * W + x) * 4 + 4]
        if cf == 5:
            return (p[0], p[1], p[2], COLOR >> 24), p[3]
        return tuple(p), 255
    v = alpha4[y * 7 + x // 2]
    v = (v >> 4) if x % 2 == 0 else (v & 15)
    return tuple((COLOR >> s) & 255 for s in (0, 8, 16, 24)), 17 * v

def mix(a, b, w):
    return tuple((a[i] * w + b[i] * (255 - w)) // 255 for i in range(4))

def neighbour(f):
    if f < 112: return -1, (f - 128) & 255
    if f > 144: return 1, (127 - f) & 255
    return 0, 255

def sample(cf, angle, zoom, pvx, pvy, aa, x, y):
    if zoom == 0: return None
    a, r = angle // 10, angle % 10
    sinma = interp(isin(-a), isin(-a - 1), r); cosma = interp(isin(90 - a), isin(89 - a), r)
    zinv = ((zoom >> 1) + 0x200000) // zoom
    xt, yt = x - pvx, y - pvy
    if zoom == 256:
        xs = pvx * 256 + ((xt * cosma - yt * sinma) >> 2); ys = pvy * 256 + ((xt * sinma + yt * cosma) >> 2)
    else:
        xt = (xt * zinv) >> 5; yt = (yt * zinv) >> 5
        if angle:
            xs = pvx * 256 + ((xt * cosma - yt * sinma) >> 10); ys = pvy * 256 + ((yt * cosma + xt * sinma) >> 10)
        else:
            xs, ys = pvx * 256 + xt, pvy * 256 + yt
    if xs < 0 or ys < 0 or xs >> 8 >= W or ys >> 8 >= H: return None
    xi, yi = xs >> 8, ys >> 8
    c, o = px(cf, xi, yi)
    if cf == 6 and c[:3] == (0, 255, 0): return None
    has_alpha = cf in (5, 13)
    if not aa: return c, o
    xn, xr = neighbour(xs & 255); yn, yr = neighbour(ys & 255)
    if not 0 <= xi + xn < W: xn = 0
    if not 0 <= yi + yn < H: yn = 0
    hc, ho = px(cf, xi + xn, yi); vc, vo = px(cf, xi, yi + yn)
    if has_alpha:
        oh = (o * xr + ho * (255 - xr)) // 255
        ov = (oh * yr + vo * (255 - yr)) // 255
        if oh <= 2 and ov <= 2: return None
        if ho > 2: c = mix(c, hc, xr)
        if vo > 2: c = mix(c, vc, yr)
        return c, ov
    return mix(mix(c, hc, xr), vc, yr), o

for i in range(400):
    w, h = rnd.randint(1, 300), rnd.randint(1, 300)
    angle = rnd.choice((0, 0, 900, 1800, 2700, rnd.randint(0, 3600), rnd.randint(-3600, 3600)))
    zoom = rnd.choice((256, 256, 128, 512, 1, 0, rnd.randint(1, 1024)))
    pxv, pyv = rnd.randint(-50, w + 50), rnd.randint(-50, h + 50)
    print("area", w, h, angle, zoom, pxv, pyv, *area(w, h, angle, zoom, pxv, pyv))
print("area", 100, 50, 0, 512, 0, 0, *area(100, 50, 0, 512, 0, 0))
for i in range(120):
    cf = (4, 5, 6, 13)[i % 4]
    angle = (0, 0, 450, 900, 3599, rnd.randint(0, 3599))[i % 6]
    zoom = (256, 128, 512, 300, 0, rnd.randint(40, 1000))[(i // 6) % 6]
    pvx, pvy = rnd.randint(0, W), rnd.randint(0, H)
    aa = (i // 36) % 2
    out = bytearray()
    for y in range(-20, 30):
        for x in range(-20, 40):
            s = sample(cf, angle, zoom, pvx, pvy, aa, x, y)
            out += bytes(6) if s is None else bytes([1]) + bytes(s[0]) + bytes([s[1]])
    print("sample", cf, angle, zoom, pvx, pvy, aa, "%08x" % zlib.crc32(out), 0, 0, 0)
