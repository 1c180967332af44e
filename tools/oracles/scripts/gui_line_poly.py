#!/usr/bin/env python3
"""Skewed lines and convex polygons as shapes, supersampled 8 x 8 a pixel,
for the software line and polygon renderer. A pixel (x, y) is the square
[x, x + 1) x [y, y + 1); line masks run through integer points as pixel
corners.

"line x1 y1 x2 y2 width raw_end coverage-hex" on a 64 x 64 canvas: the band
of corrected width cw = (wcorr[i] width + 63) >> 7 between the two side
lines the renderer uses (the ends' y moved by h1 / -h0 for flat lines, x for
steep ones), cut square at both ends unless raw_end, inside the clip L
(bounding box of the ends grown by width / 2).

"poly n x y x y ... coverage-hex": the bounding box (its last row and column
included, as the rectangle it draws) cut by the half-plane of each slanted
edge that holds the polygon.
"""
import math

W = H = 64
wcorr = [round(128 * math.sqrt(1 + (i / 32) ** 2)) for i in range(33)]
SS = 8


def coverage(inside):
    out = bytearray()
    for y in range(H):
        for x in range(W):
            n = 0
            for sy in range(SS):
                for sx in range(SS):
                    if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                        n += 1
            out.append((n * 255 + SS * SS // 2) // (SS * SS))
    return bytes(out)


def side_of(p1, p2, px, py):
    """Signed: > 0 when (px, py) lies right of the line (larger x at the same
    y), for lines that are not horizontal; below it (larger y) otherwise."""
    (ax, ay), (bx, by) = p1, p2
    if ay != by:
        xl = ax + (bx - ax) * (py - ay) / (by - ay)
        return px - xl
    return py - ay


def line_case(x1, y1, x2, y2, width, raw_end):
    t, b = ((x1, y1), (x2, y2)) if y1 <= y2 else ((x2, y2), (x1, y1))
    dx, dy = b[0] - t[0], b[1] - t[1]
    flat = abs(dy) < abs(dx)
    i = (min(abs(dx), abs(dy)) * 32) // max(abs(dx), abs(dy))
    cw = (wcorr[i] * width + 63) >> 7
    h0 = cw >> 1
    h1 = cw - h0
    if flat:
        up = ((t[0], t[1] - h0), (b[0], b[1] - h0))
        down = ((t[0], t[1] + h1), (b[0], b[1] + h1))
        # between the two: below `up` and above `down`
        def band(px, py):

            yu = up[0][1] + (up[1][1] - up[0][1]) * (px - up[0][0]) / (up[1][0] - up[0][0])
            yd = down[0][1] + (down[1][1] - down[0][1]) * (px - down[0][0]) / (down[1][0] - down[0][0])
            return yu <= py <= yd
    else:
        left = ((t[0] - h0, t[1]), (b[0] - h0, b[1]))
        right = ((t[0] + h1, t[1]), (b[0] + h1, b[1]))
        def band(px, py):
            return side_of(*left, px, py) >= 0 and side_of(*right, px, py) <= 0
    g = width // 2
    lx1, ly1 = min(x1, x2) - g, min(y1, y2) - g
    lx2, ly2 = max(x1, x2) + g, max(y1, y2) + g
    def inside(px, py):
        if not (lx1 <= px < lx2 + 1 and ly1 <= py < ly2 + 1):
            return False
        if not band(px, py):
            return False
        if raw_end:
            return True
        # past the perpendicular through T and before the one through B
        return (px - t[0]) * dx + (py - t[1]) * dy >= 0 and (px - b[0]) * dx + (py - b[1]) * dy <= 0
    return coverage(inside)


def poly_case(pts):
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    bx1, by1, bx2, by2 = min(xs), min(ys), max(xs), max(ys)
    cx, cy = sum(xs) / len(xs), sum(ys) / len(ys)
    planes = []
    for k in range(len(pts)):
        a, b = pts[k], pts[(k + 1) % len(pts)]
        if a[0] == b[0] or a[1] == b[1]:
            continue
        nx, ny = -(b[1] - a[1]), b[0] - a[0]
        sgn = 1 if (cx - a[0]) * nx + (cy - a[1]) * ny > 0 else -1
        planes.append((a, nx * sgn, ny * sgn))
    def inside(px, py):
        if not (bx1 <= px < bx2 + 1 and by1 <= py < by2 + 1):
            return False
        return all((px - a[0]) * nx + (py - a[1]) * ny >= 0 for a, nx, ny in planes)
    return coverage(inside)


LINES = [(10, 10, 50, 30, 3, 0), (40, 5, 12, 45, 5, 0), (5, 20, 60, 24, 1, 0), (30, 5, 34, 58, 4, 0),
         (50, 10, 10, 40, 10, 0), (8, 8, 56, 56, 6, 0), (12, 50, 52, 14, 7, 1), (20, 4, 44, 60, 2, 1)]
POLYS = [[(10, 5), (55, 20), (25, 58)], [(32, 4), (60, 30), (32, 60), (4, 30)], [(8, 8), (50, 8), (58, 40), (20, 56)],
         [(30, 3), (58, 20), (50, 55), (12, 58), (4, 22)], [(5, 5), (5, 50), (45, 30)]]
for c in LINES:
    print("line", *c, line_case(*c).hex())
for p in POLYS:
    print("poly", len(p), *[v for q in p for v in q], poly_case(p).hex())
