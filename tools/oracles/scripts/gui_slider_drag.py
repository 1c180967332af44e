# The slider's drag mapping: the pointer's place along the track to a value,
# rounded to the nearest and clamped to the range (normal mode). Points are
# relative to the widget's top-left corner:
# "w h pad_left pad_right pad_top pad_bottom rtl min max px py value".
import random
rnd = random.Random(3116)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def drag(w, h, pl, pr, pt, pb, rtl, mn, mx, px, py):
    rng = mx - mn
    if w >= h:
        off = (w - 1 - pr) - px if rtl else px - pl
        length = w - pl - pr
    else:
        off = (h - 1 - pb) - py
        length = h - pt - pb
    v = off if length == 0 else mn + tdiv(off * rng + length // 2, length)
    return max(mn, min(mx, v))


RANGES = [(0, 100), (-50, 50), (0, 10_000_000), (-2**31, 2**31 - 1), (0, 3), (-7, -2)]
for i in range(400):
    hor = i % 2 == 0
    a, b = rnd.randint(40, 300), rnd.randint(8, 30)
    w, h = (a, b) if hor else (b, a)
    pads = [rnd.choice([0, 0, 2, 5]) for _ in range(4)]
    rtl = rnd.randint(0, 1) if hor else 0
    mn, mx = RANGES[i % len(RANGES)]
    px, py = rnd.randint(0, w - 1), rnd.randint(0, h - 1)
    print(w, h, *pads, rtl, mn, mx, px, py, drag(w, h, *pads, rtl, mn, mx, px, py))
# Paddings that eat the whole track: the pixel offset is the value.
for c in [(40, 10, 20, 20, 0, 0, 0, 0, 100, 25, 5), (10, 40, 0, 0, 20, 20, 0, 0, 100, 5, 10)]:
    print(*c, drag(*c))
