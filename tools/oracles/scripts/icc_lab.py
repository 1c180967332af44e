#!/usr/bin/env python3
"""CIE 1976 L*a*b* by the CIE formulas in python3, for the colour-management
tests. Fields split by spaces, numbers as repr() of doubles:

  lab X Y Z WX WY WZ L A B
      CIE 1976 L*a*b* of XYZ relative to the white (exact ratios 216/24389
      and 24389/27, cube roots as powers);
  xyz L A B WX WY WZ X Y Z
      the inverse conversion.
"""
import random

E, K = 216 / 24389, 24389 / 27
WHITES = {"D50": (0.9642, 1.0, 0.8249), "D65": (0.95047, 1.0, 1.08883), "A": (1.09850, 1.0, 0.35585),
          "C": (0.98074, 1.0, 1.18232), "E": (1.0, 1.0, 1.0), "F2": (0.99186, 1.0, 0.67393)}


def lab(xyz, w):
    def f(t):
        return t ** (1 / 3) if t > E else (K * t + 16) / 116
    fx, fy, fz = (f(xyz[i] / w[i]) for i in range(3))
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def xyz(lab_, w):
    L, a, b = lab_
    fy = (L + 16) / 116
    fx, fz = fy + a / 500, fy - b / 200
    x = fx ** 3 if fx ** 3 > E else (116 * fx - 16) / K
    y = ((L + 16) / 116) ** 3 if L > K * E else L / K
    z = fz ** 3 if fz ** 3 > E else (116 * fz - 16) / K
    return x * w[0], y * w[1], z * w[2]


def main():
    rng = random.Random("icc_pcs")
    for _ in range(300):
        w = rng.choice(list(WHITES.values()))
        # Across both pieces of f: dark values below the 0.008856 knee too.
        v = tuple(rng.random() * (0.02 if rng.random() < 0.3 else 1.2) for _ in range(3))
        print("lab", *map(repr, v + w + lab(v, w)))
        l_ = (rng.random() * 100, rng.random() * 256 - 128, rng.random() * 256 - 128)
        if rng.random() < 0.3:
            l_ = (rng.random() * 10, l_[1] / 20, l_[2] / 20)
        print("xyz", *map(repr, l_ + w + xyz(l_, w)))


if __name__ == "__main__":
    main()
