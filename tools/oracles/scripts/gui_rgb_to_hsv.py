# RGB to HSV in whole degrees and percent with truncating division: "r g b h s v".
import random
rnd = random.Random(1204)
def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q
def rgb_to_hsv(r, g, b):
    mx, mn = max(r, g, b), min(r, g, b)
    v = mx * 100 // 255
    if mx == mn: return 0, 0, v
    d = mx - mn; s = d * 100 // mx
    if r >= max(g, b): h = tdiv((g - b) * 60, d)
    elif g == mx: h = tdiv((b - r) * 60, d) + 120
    else: h = tdiv((r - g) * 60, d) + 240
    if h < 0: h += 360
    return h, s, v
cases = [(c, c, c) for c in range(0, 256, 17)] + [(255, 255, 0), (0, 255, 255), (255, 0, 255), (200, 200, 10)]
cases += [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(4000)]
for r, g, b in cases:
    print(r, g, b, *rgb_to_hsv(r, g, b))
