# The image widget's transformed geometry, written from the rules: for a
# content-sized widget at (100, 50) showing a w x h image with its own zoom,
# angle and pivot, the transformed size, the extra draw size and the hit test
# at eight points around the image:
# "w h angle zoom px py tw th ext x0 y0 hit0 ... x7 y7 hit7".
import math, random
rnd = random.Random(9105)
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

OX, OY = 100, 50
for i in range(300):
    w, h = rnd.randint(1, 200), rnd.randint(1, 200)
    angle = rnd.choice((0, 0, 900, 1800, 2700, rnd.randint(0, 3599)))
    zoom = rnd.choice((256, 256, 128, 512, rnd.randint(1, 1024)))
    if rnd.random() < 0.3:
        px, py = rnd.randint(-20, w + 20), rnd.randint(-20, h + 20)
    else:
        px, py = w // 2, h // 2
    a = area(w, h, angle, zoom, px, py)
    tw, th = a[2] - a[0] + 1, a[3] - a[1] + 1
    ext = 0
    if angle != 0 or zoom != 256:
        ext = max(0, -a[0], -a[1], a[2] - w, a[3] - h)
    moved = angle != 0 or zoom != 256 or px != w // 2 or py != h // 2
    hit = a if moved else (0, 0, w - 1, h - 1)
    row = [w, h, angle, zoom, px, py, tw, th, ext]
    for _ in range(8):
        x = rnd.randint(min(a[0], 0) - 3, max(a[2], w) + 3)
        y = rnd.randint(min(a[1], 0) - 3, max(a[3], h) + 3)
        on = hit[0] <= x <= hit[2] and hit[1] <= y <= hit[3]
        row += [x + OX, y + OY, int(on)]
    print(*row)
