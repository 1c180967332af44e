# Which knob a press takes on a range slider: beyond the value knob's outer
# edge the value, beyond the start knob's outer edge the start value, and
# between them the nearer knob centre (the start knob on a tie). The knobs
# are squares as wide as the slider is high (horizontal) or as high as it is
# wide (vertical), centred on the indicator's ends (gui_bar_indicator) and
# grown by the knob part's paddings. Points are relative to the widget's
# top-left corner:
# "w h pad_left pad_right pad_top pad_bottom knob_pad rtl min max start value px py takes_start".
import os
import random
import sys
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_bar_indicator import indicator  # noqa: E402

rnd = random.Random(31162)


def knob(pos, size, other_len, kp, hor):
    lo = pos - (size >> 1)
    a = (lo - kp, -kp, lo + size - 1 + kp, other_len - 1 + kp)
    return a if hor else (a[1], a[0], a[3], a[2])


def takes_start(w, h, pads, kp, rtl, mn, mx, start, val, px, py):
    x1, y1, x2, y2 = indicator(w, h, *pads, 2, rtl, mn, mx, start, val)
    hor = w >= h
    if hor:
        right = knob(x1 if rtl else x2, h, h, kp, True)
        left = knob(x2 if rtl else x1, h, h, kp, True)
        p, lo, hi = px, 0, 2  # along x: area indices x1, x2
    else:
        right = knob(y1, w, w, kp, False)
        left = knob(y2, w, w, kp, False)
        p, lo, hi = py, 1, 3
    if hor and not rtl:
        if p > right[hi]: return 0
        if p < left[lo]: return 1
    elif hor:
        if p < right[lo]: return 0
        if p > left[hi]: return 1
    else:
        if p < right[lo]: return 0
        if p > left[hi]: return 1
    cr = right[lo] + (right[hi] - right[lo]) // 2
    cl = left[lo] + (left[hi] - left[lo]) // 2
    return 0 if abs(cr - p) < abs(cl - p) else 1


RANGES = [(0, 100), (-50, 50), (0, 10_000_000), (-2**31, 2**31 - 1), (-1000, -10), (0, 3)]
for i in range(300):
    hor = i % 3 != 2
    long_side, short_side = rnd.randint(60, 300), rnd.randint(6, 30)
    w, h = (long_side, short_side) if hor else (short_side, long_side)
    pads = [rnd.choice([0, 0, 2, 5]) for _ in range(4)]
    kp = rnd.choice([0, 0, 3])
    rtl = rnd.randint(0, 1) if hor else 0
    mn, mx = RANGES[i % len(RANGES)]
    val = rnd.randint(mn, mx)
    start = rnd.choice([rnd.randint(mn, val), val])
    # Mostly near a knob or between the two, sometimes anywhere.
    x1, y1, x2, y2 = indicator(w, h, *pads, 2, rtl, mn, mx, start, val)
    size = h if hor else w
    if hor:
        px = min(w - 1, max(0, rnd.choice([x1, x2, (x1 + x2) // 2]) + rnd.randint(-size, size)))
        py = rnd.randrange(h)
    else:
        px = rnd.randrange(w)
        py = min(h - 1, max(0, rnd.choice([y1, y2, (y1 + y2) // 2]) + rnd.randint(-size, size)))
    print(w, h, *pads, kp, rtl, mn, mx, start, val, px, py, takes_start(w, h, pads, kp, rtl, mn, mx, start, val, px, py))
