# The button matrix's areas: random maps of rows (some empty) of buttons with
# relative widths 0..7 (0 counts as 1) in objects of random size, paddings
# and gaps, left-to-right or right-to-left (mirrored inside the content,
# column c of the content landing on W - 1 - c). One line per button:
# "case w h padl padr padt padb prow pcol dir map idx x1 y1 x2 y2", the map
# as rows split by "/" of widths split by ","; areas relative to the object.
import random

rnd = random.Random(9111)
for case in range(300):
    padl, padr, padt, padb = (rnd.randint(0, 12) for _ in range(4))
    prow, pcol = rnd.randint(0, 14), rnd.randint(0, 14)
    rtl = rnd.choice([0, 0, 1])
    rows = [[rnd.randint(0, 7) for _ in range(rnd.choice([0, 1, 2, 3, 4, 5, 8]))] for _ in range(rnd.randint(1, 6))]
    if not any(rows):
        rows[0].append(1)
    # Room for every row (the divisions stay on non-negative numbers).
    w = rnd.randint(padl + padr + 20, 700)
    h = rnd.randint(padt + padb + prow * (len(rows) - 1) + len(rows), 400)
    W = w - padl - padr
    H = h - padt - padb
    R = len(rows)
    A = H - prow * (R - 1)
    areas = []
    for j, row in enumerate(rows):
        y1 = padt + j * prow + A * j // R
        y2 = padt + j * prow + A * (j + 1) // R - 1
        units = [u or 1 for u in row]
        S = sum(units)
        M = max(0, W - pcol * (len(row) - 1))
        U = 0
        for p, u in enumerate(units):
            V = U + u
            x1 = pcol * p + M * U // S
            x2 = pcol * p + M * V // S - 1
            if rtl:
                x1, x2 = W - 1 - x2, W - 1 - x1
            areas.append((x1 + padl, y1, x2 + padl, y2))
            U = V
    m = "/".join(",".join(str(u) for u in row) for row in rows)
    for i, a in enumerate(areas):
        print(case, w, h, padl, padr, padt, padb, prow, pcol, rtl, m, i, *a)
