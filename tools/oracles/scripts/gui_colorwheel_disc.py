# The colour wheel's disc from colorsys and math.atan2: "d x y inside c1 .. c5".
# For pixel (x, y) of a disc of diameter d (centre c = d / 2, offsets i = y - c,
# j = x - c), inside is 1 when i*i + j*j <= c*c; c1..c3 are the colours
# (rrggbb, each channel floor(255 * colorsys)) at every whole hue within two
# degrees (the toolkit's integer atan2 is that close) of the exact angle
# atan2(i, j) (clockwise, y down), at saturation
# min(100, floor(hypot(i, j)) * 100 // c) and full value; "-" outside.
import colorsys
import math
import random

rnd = random.Random(1317)


def rgb(h, s):
    r, g, b = colorsys.hsv_to_rgb((h % 360) / 360.0, s / 100.0, 1.0)
    return "%02x%02x%02x" % tuple(int(math.floor(v * 255 + 1e-9)) for v in (r, g, b))


def case(d, x, y):
    c = d // 2
    i, j = y - c, x - c
    if i * i + j * j > c * c:
        return [d, x, y, 0, "-", "-", "-", "-", "-"]
    s = min(100, int(math.floor(math.hypot(i, j))) * 100 // c)
    a = math.degrees(math.atan2(i, j)) % 360.0 if (i or j) else 0.0
    hues = [h for h in range(int(math.floor(a)) - 2, int(math.ceil(a)) + 3) if abs(h - a) <= 2.0 + 1e-9]
    cols = [rgb(h, s) for h in hues]
    while len(cols) < 5:
        cols.append(cols[-1])
    return [d, x, y, 1] + cols[:5]


for d in (40, 102):
    for y in range(d):
        for x in range(d):
            print(*case(d, x, y))
d = 250
for _ in range(6000):
    print(*case(d, rnd.randrange(d), rnd.randrange(d)))
