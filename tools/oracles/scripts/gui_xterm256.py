# Nearest 256-colour terminal index by the cube-or-grey rule: "r g b index".
import random
rnd = random.Random(1207)
LV = [0, 95, 135, 175, 215, 255]
def near(c):
    return min(range(6), key=lambda i: (abs(c - LV[i]), i))
def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q
def x256(r, g, b):
    ri, gi, bi = near(r), near(g), near(b)
    cube = 16 + 36 * ri + 6 * gi + bi
    s = r + g + b
    if s > 743: gl, gx = 238, 255
    else:
        w = tdiv(s // 3 - 8, 10); gl, gx = 10 * w + 8, 232 + w
    dc = (r - LV[ri]) ** 2 + (g - LV[gi]) ** 2 + (b - LV[bi]) ** 2
    dg = (r - gl) ** 2 + (g - gl) ** 2 + (b - gl) ** 2
    return cube if dc <= dg else gx
cases = [(c, c, c) for c in range(256)] + [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(5000)]
for r, g, b in cases:
    print(r, g, b, x256(r, g, b))
