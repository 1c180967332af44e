#!/usr/bin/env python3
"""The linear Bradford adaptation by python3, for the colour-management
tests: the published cone matrix, its inverse computed here (the library
stores a rounded one). One line per pair of whites, numbers as repr() of
doubles:

  bradford SRC_X SRC_Y SRC_Z DST_X DST_Y DST_Z M00 .. M22
"""
MA = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
WHITES = {"D50": (0.9642, 1.0, 0.8249), "D65": (0.95047, 1.0, 1.08883), "A": (1.09850, 1.0, 0.35585),
          "C": (0.98074, 1.0, 1.18232), "E": (1.0, 1.0, 1.0), "F2": (0.99186, 1.0, 0.67393)}


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def inv(m):
    a, b, c = m[0]
    d, e, f = m[1]
    g, h, i = m[2]
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]


def bradford(src, dst):
    s = [sum(MA[i][k] * src[k] for k in range(3)) for i in range(3)]
    d = [sum(MA[i][k] * dst[k] for k in range(3)) for i in range(3)]
    diag = [[d[0] / s[0], 0, 0], [0, d[1] / s[1], 0], [0, 0, d[2] / s[2]]]
    return mul(mul(inv(MA), diag), MA)


def main():
    for sn, s in WHITES.items():
        for dn, d in WHITES.items():
            print("bradford", *map(repr, s + d), *(repr(v) for row in bradford(s, d) for v in row))


if __name__ == "__main__":
    main()
