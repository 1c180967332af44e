# HSV to RGB in whole degrees and percent with truncating division: "h s v rrggbb".
import random
rnd = random.Random(1204)
def hsv_to_rgb(h, s, v):
    h %= 360; s = min(s, 100); v = min(v, 100)
    V = v * 255 // 100; P = (100 - s) * V // 100
    region = h // 60; ramp = (h % 60) * (V - P) // 60
    T = P + ramp; Q = V - ramp
    return [(V, T, P), (Q, V, P), (P, V, T), (P, Q, V), (T, P, V), (V, P, Q)][region]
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
cases = [(h, s, v) for h in (0, 59, 60, 119, 359, 360, 361, 719, 65535) for s in (0, 50, 100, 101, 255) for v in (0, 100, 200)]
cases += [(rnd.randrange(65536) if i % 5 == 0 else rnd.randrange(360), rnd.randrange(256) if i % 7 == 0 else rnd.randrange(101),
           rnd.randrange(256) if i % 9 == 0 else rnd.randrange(101)) for i in range(3000)]
for h, s, v in cases:
    r, g, b = hsv_to_rgb(h, s, v)
    print(h, s, v, "%02x%02x%02x" % (r, g, b))
