# Coverage of masks' shapes by 8 x 8 supersampling of each pixel, points
# at corners (pixel (x, y) spans [x, x + 1) x [y, y + 1)): a half-plane left
# or right of a line through two corner points, the sector clockwise from a
# start angle to an end angle about a corner vertex, and a rounded rectangle
# (inside or outside) whose corner circles have radius r. One line a shape:
# "kind a b c d e f gx gy gw gh coverage" with the grid's coverage bytes in
# hex (0..255, rounded), row after row. No sector is thinner than 8
# samples can see.
import math, random
rnd = random.Random(1221)
N = 8
def grid(inside, gx, gy, gw, gh):
    out = bytearray()
    for y in range(gy, gy + gh):
        for x in range(gx, gx + gw):
            n = 0
            for j in range(N):
                for i in range(N):
                    if inside(x + (i + 0.5) / N, y + (j + 0.5) / N): n += 1
            out.append(round(255 * n / (N * N)))
    return out.hex()
GX, GY, GW, GH = -16, -12, 40, 30
shapes = []
for _ in range(14):
    while True:
        x1, y1, x2, y2 = [rnd.randint(-10, 20) for _ in range(4)]
        if y1 != y2: break
    side = rnd.choice((0, 1, 2, 3))
    shapes.append(("line", x1, y1, x2, y2, side, 0))
shapes += [("line", 3, -5, 3, 30, 0, 0), ("line", 3, -5, 3, 30, 1, 0), ("line", 0, 0, 1, 8, 1, 0), ("line", 0, 0, 30, 1, 3, 0)]
for a, b in [(0, 90), (10, 80), (45, 300), (200, 10), (90, 270), (0, 300), (100, 130), (300, 10), (30, 30), (170, 190)]:
    shapes.append(("angle", 4, 3, a, b, 0, 0))
for _ in range(6):
    a = rnd.randint(0, 359)
    shapes.append(("angle", rnd.randint(-5, 15), rnd.randint(-5, 12), a, (a + rnd.randint(10, 350)) % 360, 0, 0))
for (x1, y1, x2, y2, r, outer) in [(-10, -8, 20, 14, 6, 0), (-10, -8, 20, 14, 6, 1), (0, 0, 9, 9, 5, 0), (-14, -10, 22, 16, 13, 0),
                                   (2, 2, 3, 3, 1, 0), (-5, -5, 15, 6, 2, 1), (-15, -11, 23, 17, 40, 0), (-3, 0, 17, 1, 3, 0)]:
    shapes.append(("radius", x1, y1, x2, y2, r, outer))
for sh in shapes:
    kind = sh[0]
    if kind == "line":
        _, x1, y1, x2, y2, side, _ = sh
        if y1 > y2: x1, y1, x2, y2 = x2, y2, x1, y1
        dx, dy = x2 - x1, y2 - y1
        flat = abs(dx) > abs(dy)
        def tdiv(a, b):
            q = abs(a) // abs(b); return q if (a >= 0) == (b > 0) else -q
        raw = tdiv(0x100000, dx) * dy if flat else tdiv(0x100000, dy) * dx
        slope = raw >> 10 if dx and dy else 0
        inverted = {0: False, 1: True, 2: slope > 0, 3: slope <= 0}[side]
        def inside(X, Y, x1=x1, y1=y1, dx=dx, dy=dy, inv=inverted, keep_all=(slope == 0 and side >= 2)):
            if keep_all:  # a vertical line keeps everything above and below itself
                return True
            lx = x1 + (Y - y1) * dx / dy
            return X > lx if inv else X < lx
        if slope == 0 and flat: continue
        cov = grid(inside, GX, GY, GW, GH)
    elif kind == "angle":
        _, vx, vy, a, b, _, _ = sh
        delta = b - a if b >= a else b - a + 360
        def inside(X, Y, vx=vx, vy=vy, a=a, delta=delta):
            t = math.degrees(math.atan2(Y - vy, X - vx)) % 360
            return (t - a) % 360 <= delta and delta > 0
        cov = grid(inside, GX, GY, GW, GH)
    else:
        _, x1, y1, x2, y2, r, outer = sh
        r = max(0, min(r, min(x2 - x1 + 1, y2 - y1 + 1) // 2))
        X1, Y1, X2, Y2 = x1, y1, x2 + 1, y2 + 1
        def inside(X, Y, X1=X1, Y1=Y1, X2=X2, Y2=Y2, r=r, outer=outer):
            inn = X1 <= X < X2 and Y1 <= Y < Y2
            if inn and r:
                cx = X1 + r if X < X1 + r else (X2 - r if X >= X2 - r else None)
                cy = Y1 + r if Y < Y1 + r else (Y2 - r if Y >= Y2 - r else None)
                if cx is not None and cy is not None and (X - cx) ** 2 + (Y - cy) ** 2 > r * r: inn = False
            return inn != bool(outer)
        cov = grid(inside, GX, GY, GW, GH)
    print(*sh, GX, GY, GW, GH, cov)
