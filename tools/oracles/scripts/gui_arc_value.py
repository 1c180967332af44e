# The arc's value to indicator angles and knob place, for an arc of radius
# 100 whose indicator is 10 wide (the knob rides 95 pixels out):
# "mode min max bg_start bg_end value indic_start indic_end knob_dx knob_dy".
import math
import random
rnd = random.Random(3120)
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


def wrap(a):
    return (a - 1) % 360 + 1 if a > 360 else a


def arc(mode, mn, mx, bs, be, v):
    v = max(mn, min(mx, v))
    be2 = be + 360 if be < bs else be
    if mode == 0:
        start, end = wrap(bs), wrap(kmap(v, mn, mx, bs, be2))
        knob = end
    elif mode == 1:
        vmid, amid = tdiv(mn + mx, 2), (bs + be2) // 2
        if v < vmid:
            start, end = wrap(kmap(v, mn, vmid, bs, amid)), wrap(amid)
        else:
            start, end = wrap(amid), wrap(kmap(v, vmid, mx, amid, be2))
        if start < amid:
            knob = start
        else:
            e2 = end + 360 if end < start else end
            knob = end if e2 > amid else amid
    else:
        start, end = wrap(kmap(v, mn, mx, be2, bs)), be
        knob = start
    return start, end, (95 * sin_deg(knob + 90)) >> 15, (95 * sin_deg(knob)) >> 15


# Also a module: the drag model maps angles with the same kmap.
if __name__ == "__main__":
    cases = [(0, 0, 100, 135, 45, 150), (1, 0, 100, 135, 45, 50), (2, 0, 100, 135, 45, 30), (0, 5, 5, 135, 45, 5),
             (1, -100, 100, 270, 90, -1), (0, -32768 + 1, 32767, 0, 359, 0)]
    for i in range(500):
        mn = rnd.choice([0, -100, -30000, 7, rnd.randint(-1000, 1000)])
        mx = mn + rnd.choice([0, 1, 2, 100, 1000, rnd.randint(0, 30000)])
        mx = min(mx, 32767)
        bs, be = rnd.randint(0, 360), rnd.randint(0, 360)
        cases.append((i % 3, mn, mx, bs, be, rnd.randint(mn - 5, mx + 5)))
    for c in cases:
        print(*c, *arc(*c))
