# Fixed-point cubic Bezier, unsigned 32-bit wrap as written: "t u0 u1 u2 u3 value".
import random
rnd = random.Random(1206)
M = 0xFFFFFFFF
def bez(t, u0, u1, u2, u3):
    r = (1024 - t) & M
    t2 = (t * t & M) >> 10; t3 = (t * t2 & M) >> 10
    r2 = (r * r & M) >> 10; r3 = (r * r2 & M) >> 10
    return (((u0 * r3 & M) >> 10) + ((3 * u1 * t * r2 & M) >> 20) + ((3 * u2 * r * t2 & M) >> 20) + ((u3 * t3 & M) >> 10)) & M
ctl = [(0, 0, 1024, 1024), (0, 400, 600, 1024), (0, 1024, 0, 1024), (1024, 0, 1024, 0), (0, 800, 1024, 1024)]
for u in ctl:
    for t in range(0, 1025):
        print(t, *u, bez(t, *u))
