# An arc dragged by a pointer read every 30 ms: the dead zone between the
# background ends (a jump across it stays at the end last nearer) and the
# rate limit (at most elapsed x change rate / 1000 degrees per reading, the
# elapsed time running from the last change). The arc is 200 x 200, radius
# 100, indicator 10 wide, normal mode, fresh for each case; the readings are
# points relative to its centre, the first one the press:
# "rotation bg_start bg_end min max rate value x1 y1 .. x8 y8 v1 .. v8",
# v_i the value after reading i.
import math
import os
import random
import sys
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_arc_value import kmap  # noqa: E402

rnd = random.Random(31202)
READINGS = 8
CORRECTION = [0, 0] + [1] * 4 + [2] * 4 + [3] * 5 + [4] * 18 + [3] * 5 + [2] * 4 + [1] * 3 + [0]


def atan2i(y, x):
    ay, ax = abs(y), abs(x)
    if ax >= ay:
        r = ay * 45 // ax
        d = r + CORRECTION[r]
    else:
        r = ax * 45 // ay
        d = 90 - (r + CORRECTION[r])
    if x >= 0:
        return d if y >= 0 else 360 - d
    return 180 + d if y < 0 else 180 - d


def drag(rot, bs, be, mn, mx, rate, value, points):
    end = be + 360 if be < bs else be
    last_angle = kmap(value, mn, mx, bs, end)
    min_close = True
    last_tick = None
    out = []
    for i, (px, py) in enumerate(points):
        now = 30 * i
        if last_tick is None:
            last_tick = now  # the press starts the drag (every point lies outside the hole)
        if mx != mn:
            angle = (atan2i(py, px) - rot - bs) % 360
            delta = angle - (last_angle - bs)
            if abs(delta) > 280:
                delta = bs - last_angle if min_close else end - last_angle
            else:
                min_close = angle < (end - bs) // 2
            limit = (now - last_tick) * rate // 1000
            delta = max(-limit, min(limit, delta))
            rounding = ((end - bs) * 8 // (mx - mn) + 4) >> 4
            v = kmap(last_angle + delta + rounding, bs, end, mn, mx)
            if v != value:
                last_tick = now
                value = max(mn, min(mx, v))
                last_angle = kmap(value, mn, mx, bs, end)
            if v in (mn, mx):
                last_tick = now
        out.append(value)
    return out


def point(deg):
    r = rnd.randint(70, 99)
    return round(r * math.cos(math.radians(deg))), round(r * math.sin(math.radians(deg)))


RANGES = [(0, 100), (-50, 50), (0, 3), (-32767, 32767), (10, 11), (-1000, -900), (5, 5)]
RATES = [720, 720, 90, 3000, 10, 0]
for i in range(160):
    rot = rnd.choice([0, 0, rnd.randrange(360)])
    bs, be = (135, 45) if i % 3 == 0 else (rnd.randrange(360), rnd.randrange(360))
    mn, mx = RANGES[i % len(RANGES)]
    rate = RATES[i % len(RATES)]
    value = rnd.randint(mn, mx)
    # A walk from the indicator's end (or anywhere), some steps wide enough
    # to cross the gap between the ends.
    end = be + 360 if be < bs else be
    deg = rot + kmap(value, mn, mx, bs, end) if i % 2 == 0 else rnd.randrange(360)
    points = []
    for _ in range(READINGS):
        points.append(point(deg))
        deg += rnd.choice([rnd.randint(-20, 20), rnd.randint(-90, 90), rnd.randint(-170, 170)])
    fields = [rot, bs, be, mn, mx, rate, value] + [c for p in points for c in p]
    print(*fields, *drag(rot, bs, be, mn, mx, rate, value, points))
