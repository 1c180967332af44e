# Animation paths: "path start end time act_time value" for every path, a few
# value ranges and times, every act_time that maps to t = 0..1024 (and the
# ends), following the path formulas with truncating divisions.
M = 0xFFFFFFFF


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def kmap(x, a, b, c, d):
    if b >= a:
        if x >= b:
            return d
        if x <= a:
            return c
    else:
        if x <= b:
            return d
        if x >= a:
            return c
    return tdiv((x - a) * (d - c), b - a) + c


def bez(t, u0, u1, u2, u3):
    r = (1024 - t) & M
    t2 = (t * t & M) >> 10
    t3 = (t * t2 & M) >> 10
    r2 = (r * r & M) >> 10
    r3 = (r * r2 & M) >> 10
    return (((u0 * r3 & M) >> 10) + ((3 * u1 * t * r2 & M) >> 20) + ((3 * u2 * r * t2 & M) >> 20)
            + ((u3 * t3 & M) >> 10)) & M


def i32(v):
    v &= M
    return v - (1 << 32) if v & 0x80000000 else v


def path(name, start, end, time, act):
    t = kmap(act, 0, time, 0, 1024)
    diff = end - start
    if name == "linear":
        return i32(start + ((t * diff) >> 10))
    if name == "step":
        return start if act < time else end
    ctl = {"ease_in": (50, 100), "ease_out": (900, 950), "ease_in_out": (50, 952), "overshoot": (1000, 1300)}
    if name in ctl:
        b = bez(t, 0, ctl[name][0], ctl[name][1], 1024)
        return i32(start + ((b * diff) >> 10))
    # bounce
    if t <= 407:
        tt, d = (t * 2500) >> 10, diff
    elif t <= 613:
        tt, d = 3064 - 5 * t, tdiv(diff, 20)
    elif t <= 818:
        tt, d = 5 * t - 3070, tdiv(diff, 20)
    elif t <= 920:
        tt, d = 9214 - 10 * t, tdiv(diff, 40)
    else:
        tt, d = 10 * t - 9210, tdiv(diff, 40)
    tt = max(0, min(1024, tt))
    return i32(end - ((d * bez(tt, 1024, 800, 500, 0)) >> 10))


for name in ("linear", "step", "ease_in", "ease_out", "ease_in_out", "overshoot", "bounce"):
    for start, end, time in ((0, 100, 500), (0, 1024, 1024), (300, -700, 1000), (-5, 5, 7), (0, 255, 80),
                             (-2000000000, 2000000000, 3000)):
        acts = sorted(set([-1, 0, time, time + 1] + list(range(0, time + 1, max(1, time // 300)))))
        for act in acts:
            print(name, start, end, time, act, path(name, start, end, time, act))
