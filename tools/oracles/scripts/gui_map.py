# The clamped linear map in exact integers, truncating division: "x in0 in1 out0 out1 value".
import random
rnd = random.Random(1206)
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
I = 2**31
for i in range(4000):
    lim = (100, 30000, I - 1)[i % 3]
    v = [rnd.randint(-lim, lim) for _ in range(5)]
    if i % 4 == 0: v[0] = rnd.randint(min(v[1], v[2]), max(v[1], v[2]))
    print(*v, kmap(*v))
for v in [(15, 10, 10, 0, 100), (5, 10, 10, 0, 100), (15, 20, 10, 0, 100), (0, -I, I - 1, -I, I - 1), (1, -I, I - 1, I - 1, -I)]:
    print(*v, kmap(*v))
