#!/usr/bin/env python3
"""The elementary functions at 200 bits by mpmath, rounded once to double (or
to float for the single-precision forms): the cases of the precise-maths
test, random and hard arguments (near multiples of pi/2, 1e22, subnormals,
pow near overflow and underflow).

One case a line: the function, the argument bits (and the second
argument's for pow and atan2, else "-"), and the correctly rounded result's
bits, as hexadecimal (16 digits for double, 8 for float); NaN results are
written "nan".
"""
import os
import random
import struct
import sys

try:
    import mpmath
except ImportError:
    # The system python carries the Debian packages when another python3
    # comes first on the path.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

mp = mpmath.mp
mp.prec = 200


def bits64(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def bits32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits64(u):
    return struct.unpack("<d", struct.pack("<Q", u))[0]


def round_to(v, mant, emin, emax):
    """v (an mpf) rounded to nearest even in a binary format with `mant`
    significand bits, smallest normal exponent emin, largest emax; returns
    a python float holding the exact value (inf on overflow)."""
    if v == 0:
        return 0.0
    sign = -1 if v < 0 else 1
    a = abs(v)
    e = int(mpmath.floor(mpmath.log(a, 2)))
    # Guard the floor of the logarithm against its own rounding.
    while mpmath.mpf(2) ** e > a:
        e -= 1
    while mpmath.mpf(2) ** (e + 1) <= a:
        e += 1
    q = max(e, emin) - (mant - 1)  # the weight of the last kept bit
    n = a / mpmath.mpf(2) ** q
    r = int(mpmath.floor(n))
    frac = n - r
    if frac > 0.5 or (frac == 0.5 and r % 2 == 1):
        r += 1
    value = mpmath.mpf(r) * mpmath.mpf(2) ** q
    if value >= mpmath.mpf(2) ** (emax + 1):
        return sign * float("inf")
    return sign * float(value)


def rd(v):
    return round_to(v, 53, -1022, 1023)


def rf(v):
    return round_to(v, 24, -126, 127)


def exact(name, x, y=None):
    X = mpmath.mpf(x)
    if name == "exp":
        return mpmath.exp(X)
    if name == "exp2":
        return mpmath.mpf(2) ** X
    if name == "log":
        return mpmath.log(X)
    if name == "log2":
        return mpmath.log(X, 2)
    if name == "log10":
        return mpmath.log10(X)
    if name == "sin":
        return mpmath.sin(X)
    if name == "cos":
        return mpmath.cos(X)
    if name == "tan":
        return mpmath.tan(X)
    if name == "atan":
        return mpmath.atan(X)
    if name == "asin":
        return mpmath.asin(X)
    if name == "acos":
        return mpmath.acos(X)
    if name == "cbrt":
        return mpmath.cbrt(X) if X >= 0 else -mpmath.cbrt(-X)
    if name == "atan2":
        return mpmath.atan2(X, mpmath.mpf(y))
    if name == "pow":
        Y = mpmath.mpf(y)
        if X < 0:
            # Only integer powers of a negative base are cases here.
            r = (-X) ** Y
            return -r if int(y) % 2 == 1 else r
        return X ** Y
    raise ValueError(name)


def emit(out, name, x, y, single):
    if single:
        v = rf(exact(name, x, y))
        xs = "%08x" % bits32(x)
        ys = "-" if y is None else "%08x" % bits32(y)
        out.append("%sf %s %s %08x" % (name, xs, ys, bits32(v)))
    else:
        v = rd(exact(name, x, y))
        xs = "%016x" % bits64(x)
        ys = "-" if y is None else "%016x" % bits64(y)
        out.append("%s %s %s %016x" % (name, xs, ys, bits64(v)))


def loguniform(rng, lo_exp, hi_exp):
    return rng.uniform(1.0, 2.0) * 2.0 ** rng.randint(lo_exp, hi_exp)


def to_f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def cases(rng):
    c = {name: [] for name in ("exp", "exp2", "log", "log2", "log10", "sin", "cos", "tan", "atan", "asin", "acos",
                               "cbrt", "atan2", "pow")}
    n = 300
    for _ in range(n):
        c["exp"].append(rng.uniform(-745.0, 709.7))
        c["exp"].append(rng.uniform(-1.0, 1.0))
        c["exp2"].append(rng.uniform(-1074.0, 1023.9))
        c["exp2"].append(rng.uniform(-1.0, 1.0))
        for f in ("log", "log2", "log10", "cbrt"):
            c[f].append(loguniform(rng, -1022, 1023))
            c[f].append(rng.uniform(0.5, 2.0))
        c["cbrt"].append(-loguniform(rng, -1022, 1023))
        for f in ("sin", "cos", "tan"):
            c[f].append(rng.uniform(-10.0, 10.0))
            c[f].append((-1) ** rng.randint(0, 1) * loguniform(rng, -30, 30))
            c[f].append(loguniform(rng, 20, 1023))
        c["atan"].append((-1) ** rng.randint(0, 1) * loguniform(rng, -40, 70))
        c["atan"].append(rng.uniform(-2.0, 2.0))
        for f in ("asin", "acos"):
            c[f].append(rng.uniform(-1.0, 1.0))
            c[f].append((-1) ** rng.randint(0, 1) * (1.0 - loguniform(rng, -53, -2)))
            c[f].append((-1) ** rng.randint(0, 1) * loguniform(rng, -40, -1))
        c["atan2"].append(((-1) ** rng.randint(0, 1) * loguniform(rng, -30, 30),
                           (-1) ** rng.randint(0, 1) * loguniform(rng, -30, 30)))
        c["atan2"].append((rng.uniform(-1, 1), rng.uniform(-1, 1)))
        c["atan2"].append(((-1) ** rng.randint(0, 1) * loguniform(rng, -1000, 1000),
                           (-1) ** rng.randint(0, 1) * loguniform(rng, -1000, 1000)))
        x = loguniform(rng, -20, 20)
        c["pow"].append((x, rng.uniform(-600.0, 600.0) / max(1.0, abs(float(mpmath.log(x, 2))))))
        c["pow"].append((rng.uniform(0.0, 4.0), rng.uniform(-8.0, 8.0)))
        c["pow"].append((rng.uniform(0.9, 1.1), rng.uniform(-9000.0, 9000.0)))
        c["pow"].append(((-1) ** rng.randint(0, 1) * rng.uniform(0.5, 3.0), float(rng.randint(-600, 600))))

    # Hard arguments.
    # Doubles nearest to multiples of pi/2, and their neighbours.
    for k in list(range(1, 200)) + [rng.randint(200, 1 << 19) for _ in range(200)] + [1 << 19, (1 << 20) - 1]:
        v = float(mpmath.pi / 2 * k)
        for u in (bits64(v) - 1, bits64(v), bits64(v) + 1):
            for f in ("sin", "cos", "tan"):
                c[f].append(from_bits64(u))
    for v in (6381956970095103.0 * 2.0 ** 797, 5319372648517268.0 * 2.0 ** 2, 1e22, -1e22, 1e300, 2.0 ** 1023,
              823549.6645826427, 823549.6645826428, 1.7976931348623157e308):
        for f in ("sin", "cos", "tan"):
            c[f].append(v)
    # Subnormals.
    for _ in range(60):
        s = from_bits64(rng.randint(1, (1 << 52) - 1))
        for f in ("log", "log2", "log10", "cbrt"):
            c[f].append(s)
        c["cbrt"].append(-s)
        c["atan"].append(s)
        c["sin"].append(s)
        c["asin"].append(s)
        c["exp"].append(rng.uniform(-745.1, -708.4))
        c["exp2"].append(rng.uniform(-1074.0, -1022.0))
        c["atan2"].append((s, rng.uniform(1.0, 1e10)))
    for v in (5e-324, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308, 1e22, 1e-22,
              1.0000000000000002, 0.9999999999999999, 10.0, 100.0, 1e21, 1e23):
        for f in ("log", "log2", "log10", "cbrt"):
            c[f].append(v)
    for v in (709.782712893384, 709.7827128933841, -708.3964185322641, -745.1332191019411, -745.1332191019412,
              1e-300, -1e-300, 0.5, -0.5):
        c["exp"].append(v)
    for v in (1023.9999999999999, 1024.0, -1074.0, -1074.5, -1075.0, -1022.0000000000001, 0.5):
        c["exp2"].append(v)
    # pow near overflow and underflow, and exact powers.
    for _ in range(150):
        x = loguniform(rng, -30, 30)
        l2 = float(mpmath.log(x, 2))
        if abs(l2) < 1e-3:
            continue
        target = rng.choice((1023.9, 1023.999, 1024.0001, -1021.9, -1074.2, -1060.0, -1075.1))
        c["pow"].append((x, target / l2))
    for x, y in ((1.0000001, 7.09e9), (0.9999999, -7.09e9), (1.0000000000000002, 3.2e18), (2.0, 1023.5),
                 (2.0, -1074.0), (2.0, -1075.0), (10.0, 22.0), (10.0, 308.0), (10.0, -308.0), (10.0, -323.0),
                 (3.0, 646.0), (-3.0, 645.0), (-10.0, 307.0), (1.5, 1750.0), (-1.5, 1749.0), (0.5, 1074.0),
                 (7.0, 0.5), (2.0, 0.5), (1e300, 1.02), (1e-300, 1.02), (5e-324, 0.5), (5e-324, -0.5)):
        c["pow"].append((x, y))
    for _ in range(40):
        y = float(rng.randint(-60, 60))
        c["pow"].append((float(rng.randint(2, 40)), y))
    return c


def main():
    rng = random.Random("precise_mpmath")
    out = []
    groups = cases(rng)
    for name, args in groups.items():
        for a in args:
            x, y = (a if isinstance(a, tuple) else (a, None))
            emit(out, name, x, y, False)
    # Single precision: fewer, the float of each double case's arguments
    # where it stays finite, and logarithms over the float range.
    for _ in range(200):
        for name in ("log", "log2", "log10"):
            groups[name].append(to_f32(loguniform(rng, -149, 126)))
    for name, args in groups.items():
        for a in args[::4]:
            x, y = (a if isinstance(a, tuple) else (a, None))
            try:
                xf = to_f32(x)
                yf = None if y is None else to_f32(y)
            except OverflowError:
                continue
            if name == "pow" and xf < 0 and yf is not None and yf != int(yf):
                continue
            if name in ("log", "log2", "log10") and xf <= 0:
                continue
            if name == "atan2" and (xf == 0 or yf == 0):  # signed zeros are special values, tested apart
                continue
            emit(out, name, xf, yf, True)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
