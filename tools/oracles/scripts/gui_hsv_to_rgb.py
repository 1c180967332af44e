# HSV to RGB in whole degrees and percent with truncating division: "h s v rrggbb".
import random
rnd = random.Random(1204)
def hsv_to_rgb(h, s, v):
    h %= 360; s = min(s, 100); v = min(v, 100)
    V = v * 255 // 100; P = (100 - s) * V // 100
    region = h // 60; ramp = (h % 60) * (V - P) // 60
    T = P + ramp; Q = V - ramp
    return [(V, T, P), (Q, V, P), (P, V, T), (P, Q, V), (T, P, V), (V, P, Q)][region]
cases = [(h, s, v) for h in (0, 59, 60, 119, 359, 360, 361, 719, 65535) for s in (0, 50, 100, 101, 255) for v in (0, 100, 200)]
cases += [(rnd.randrange(65536) if i % 5 == 0 else rnd.randrange(360), rnd.randrange(256) if i % 7 == 0 else rnd.randrange(101),
           rnd.randrange(256) if i % 9 == 0 else rnd.randrange(101)) for i in range(3000)]
for h, s, v in cases:
    r, g, b = hsv_to_rgb(h, s, v)
    print(h, s, v, "%02x%02x%02x" % (r, g, b))
