# The chart's point placement: "w h pad count min max values points".
# A chart at (10, 20) of w x h with paddings pad on every side; values are
# the series' points ("n" for no value), comma-separated; points lists the
# drawn dots as id:x:y, comma-separated ("-" for none). The plot runs from
# x1 = 10 + pad to x2 = 10 + w - 1 - pad (y likewise from 20); a dot sits at
# x = x1 + i * (x2 - x1) // (count - 1) (x1 + (x2 - x1) // 2 for one point)
# and y = y2 - map(value), the value clamped to the range and mapped onto
# 0..(y2 - y1) with the division truncated toward zero. Ranges reach
# INT32_MIN + 1 .. INT32_MAX, where 32-bit products overflow.
import random

rnd = random.Random(4242)
NONE = -2 ** 31


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def gmap(x, lo, hi, olo, ohi):
    if hi >= lo:
        if x >= hi:
            return ohi
        if x <= lo:
            return olo
    else:
        if x <= hi:
            return ohi
        if x >= lo:
            return olo
    return tdiv((x - lo) * (ohi - olo), hi - lo) + olo


def case(w, h, pad, n, lo, hi, vals):
    x1, x2, y1, y2 = 10 + pad, 10 + w - 1 - pad, 20 + pad, 20 + h - 1 - pad
    W, H = x2 - x1, y2 - y1
    pts = []
    if W >= 1 and H >= 1 and lo != hi:
        for i, v in enumerate(vals):
            if v == NONE:
                continue
            x = x1 + W // 2 if n == 1 else x1 + i * W // (n - 1)
            pts.append("%d:%d:%d" % (i, x, y2 - gmap(v, lo, hi, 0, H)))
    vs = ",".join("n" if v == NONE else str(v) for v in vals)
    print(w, h, pad, n, lo, hi, vs, ",".join(pts) or "-")


case(300, 200, 10, 10, 0, 100, [0, 10, NONE, 30, 200, -5, 50, NONE, NONE, 100])
case(300, 200, 0, 1, 0, 100, [42])
case(300, 200, 0, 5, 7, 7, [1, 2, 3, 4, 5])
case(300, 200, 0, 4, 100, 0, [0, 25, 75, 100])
case(300, 200, 0, 4, -10 ** 9, 10 ** 9, [-10 ** 9, -1, 10 ** 9 - 1, 10 ** 9])
case(300, 200, 0, 3, -2 ** 31 + 1, 2 ** 31 - 1, [-2 ** 31 + 1, 0, 2 ** 31 - 1])
case(21, 11, 10, 3, 0, 10, [1, 2, 3])
for _ in range(200):
    w, h = rnd.randrange(2, 780), rnd.randrange(2, 450)
    pad = rnd.randrange(0, 12)
    n = rnd.choice([1, 2, 3, 7, 10, 31, 100])
    kind = rnd.randrange(3)
    if kind == 0:
        lo, hi = sorted(rnd.sample(range(-1000, 1000), 2))
    elif kind == 1:
        lo, hi = -10 ** 9, 10 ** 9
    else:
        lo, hi = rnd.randrange(-2 ** 31 + 1, 2 ** 31), rnd.randrange(-2 ** 31 + 1, 2 ** 31)
    span = max(abs(lo), abs(hi), 1)
    vals = [NONE if rnd.randrange(6) == 0 else rnd.randrange(max(-2 ** 31 + 1, -2 * span), min(2 ** 31, 2 * span))
            for _ in range(n)]
    case(w, h, pad, n, lo, hi, vals)
