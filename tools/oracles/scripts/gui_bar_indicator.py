# The bar's indicator rectangle, relative to the widget's top-left corner:
# "w h pad_left pad_right pad_top pad_bottom mode rtl min max start value x1 y1 x2 y2".
# Exact integers; the symmetrical right-to-left bar runs between zero (shift
# pixels from the right end) and the value's end.
import random
rnd = random.Random(3115)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def indicator(w, h, pl, pr, pt, pb, mode, rtl, mn, mx, start, val):
    hor = w >= h
    rng = (mx - mn) or 1
    sym = mode == 1 and mn < 0 < mx and start == mn
    x1, y1, x2, y2 = pl, pt, w - 1 - pr, h - 1 - pb
    if hor and y2 - y1 + 1 < 4:
        y1 = h // 2 - 2
        y2 = y1 + 4
    elif not hor and x2 - x1 + 1 < 4:
        x1 = w // 2 - 2
        x2 = x1 + 4
    length = x2 - x1 + 1 if hor else y2 - y1 + 1
    vo = tdiv(length * (val - mn), rng)
    so = tdiv(length * (start - mn), rng)
    if hor and not rtl:
        x2 = x1 + vo
        x1 += so
    elif hor:
        x1 = x2 - vo
        x2 -= so
    else:
        y1 = y2 - vo + 1
        y2 -= so
    if sym:
        shift = tdiv(-mn * length, rng)
        if hor and not rtl:
            zero = x1 + shift
            if x2 > zero:
                x1 = zero
            else:
                x1, x2 = x2, zero
        elif hor:
            zero = x2 - shift
            if x1 < zero:
                x2 = zero
            else:
                x1, x2 = zero, x1
        else:
            zero = y2 - shift + 1
            if y1 > zero:
                y2 = zero
            else:
                y1, y2 = zero, y1
            if y2 < y1:
                y1, y2 = y2, y1
    return x1, y1, x2, y2


# Also a module: the slider's knob model places its knobs on this indicator.
if __name__ == "__main__":
    RANGES = [(0, 100), (-50, 50), (0, 10_000_000), (-2**31, 2**31 - 1), (-1000, -10), (7, 7), (-3, 1_000_000_000)]
    for i in range(600):
        hor = i % 3 != 2
        long_side, short_side = rnd.randint(20, 400), rnd.randint(3, 40)
        w, h = (long_side, short_side) if hor else (short_side, long_side)
        pads = [rnd.choice([0, 0, 1, 2, 3, 5, 8]) for _ in range(4)]
        mode = i % 3
        rtl = rnd.randint(0, 1) if hor else 0
        mn, mx = RANGES[i % len(RANGES)] if i % 5 else sorted(rnd.randint(-10**6, 10**6) for _ in range(2))
        val = rnd.choice([mn, mx, rnd.randint(mn, mx), rnd.randint(mn, mx)])
        start = rnd.randint(mn, val) if mode == 2 else mn
        print(w, h, *pads, mode, rtl, mn, mx, start, val, *indicator(w, h, *pads, mode, rtl, mn, mx, start, val))
    # The Part's own cases: symmetrical -50..50 at -20 runs from the value to the middle.
    for c in [(201, 10, 0, 0, 0, 0, 1, 0, -50, 50, -50, -20), (201, 10, 0, 0, 0, 0, 1, 1, -50, 50, -50, -20),
              (10, 201, 0, 0, 0, 0, 1, 0, -50, 50, -50, -20), (100, 10, 0, 0, 4, 4, 0, 0, 0, 100, 0, 50)]:
        print(*c, *indicator(*c))
