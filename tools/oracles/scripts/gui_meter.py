# The meter's needle tip and tick angles, relative to the centre of a meter
# of radius 130: "min max value rotation angle_range tick_count major_len
# tip_dx tip_dy tick_angles" with the tick angles joined by commas ("-" for
# none). Ticks step by unsigned division; the needle's angle is mapped in
# 64 bits, so ranges as wide as int32 place it right.
import math
import random
rnd = random.Random(3121)
table = [round(32767 * math.sin(math.radians(i))) for i in range(91)]


def sin_deg(a):
    a %= 360
    if a < 90: return table[a]
    if a < 180: return table[180 - a]
    if a < 270: return -table[a - 180]
    return -table[360 - a]


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def kmap(x, a, b, c, d):
    if b >= a:
        if x >= b: return d
        if x <= a: return c
    else:
        if x <= b: return d
        if x >= a: return c
    return tdiv((x - a) * (d - c), b - a) + c


def meter(mn, mx, v, rot, rng, cnt, major):
    r = 130
    v = max(mn, min(mx, v)) if mn <= mx else mx if v > mx else v
    angle = rot if mx == mn else rot + kmap(v, mn, mx, 0, rng)
    length = max(0, r - major)
    tip = ((length * sin_deg(angle + 90)) >> 15, (length * sin_deg(angle)) >> 15)
    ticks = [rot + i * rng // (cnt - 1) for i in range(cnt)] if cnt > 1 else []
    return (*tip, ",".join(map(str, ticks)) or "-")


cases = [(0, 100, 0, 135, 270, 21, 16), (0, 100, 50, 135, 270, 21, 16), (5, 5, 5, 135, 270, 1, 16),
         (-10**9, 10**9, 5 * 10**8, 135, 270, 0, 16), (-2**31, 2**31 - 1, 0, 90, 360, 5, 200)]
for i in range(150):
    mn = rnd.choice([0, -10**9, -2**31, rnd.randint(-1000, 1000)])
    mx = min(2**31 - 1, mn + rnd.choice([0, 1, 100, 2 * 10**9, rnd.randint(0, 2**32)]))
    cases.append((mn, mx, rnd.randint(mn, mx), rnd.randint(0, 720), rnd.randint(0, 400), rnd.randint(0, 40),
                  rnd.randint(0, 150)))
for c in cases:
    print(*c, *meter(*c))
