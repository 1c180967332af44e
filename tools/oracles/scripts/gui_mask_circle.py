# Quarter-circle tables of the radius mask, a port of the construction
# (quarter-resolution midpoint walk, rows of four sub-positions, the
# 45-degree pixel, the mirrored half): "r cir_opa x_start_on_y opa_start_on_y",
# the tables as hex bytes (the two row tables as little-endian u16, r + 1 rows).
# From radius 820 the mirrored half no longer follows the first in y, and
# from 313 a row next to the 45-degree pixel can be left without entries (a
# notch in the corner): the entries are put in row order (x falling within
# a row, the order the apply relies on) and an empty row takes the start
# column of the row below it, so it is cut with a hard edge.
def tables(r):
    e = []
    if r == 1:
        e = [(0, 0, 180)]
    else:
        x, y, err = 4 * r, 0, 1 - 4 * r
        sub, row = [], 0
        while x >= y + 1:
            sub.append(x)
            if err < 1:
                err += 2 * y + 3
            else:
                err += 5 + 2 * (y - x)
                x -= 1
            y += 1
            if len(sub) == 4:
                p = [v >> 2 for v in sub]; f = [v & 3 for v in sub]
                if p[0] == p[1] == p[2] == p[3]: e.append((p[0], row, 16 * sum(f)))
                elif p[0] == p[1] == p[2]: e += [(p[0], row, 16 * (f[0] + f[1] + f[2])), (p[0] - 1, row, 16 * (f[3] + 12))]
                elif p[0] == p[1]: e += [(p[0], row, 16 * (f[0] + f[1])), (p[0] - 1, row, 16 * (f[2] + f[3] + 8))]
                else: e += [(p[0], row, 16 * f[0]), (p[0] - 1, row, 16 * (f[1] + f[2] + f[3] + 4))]
                sub, row = [], row + 1
        c, fr = (r * 723) >> 10, (r * 723) & 1023
        if not e or e[-1][:2] != (c, c):
            o = (fr * fr) >> 15 if fr <= 512 else 15 - (((1024 - fr) ** 2) >> 15)
            e.append((c, c, 16 * o))
        n = len(e)
        e += [(y, x, o) for (x, y, o) in reversed(e[:n - 1])]
    assert len(e) <= 2 * (r + 1), r
    e.sort(key=lambda t: (t[1], -t[0]))
    xs, os_ = [], []
    i = 0
    for yy in range(r + 1):
        while i < len(e) and e[i][1] < yy: i += 1
        os_.append(i)
        row = [x for (x, y, o) in e if y == yy]
        xs.append(min(row) if row else (xs[-1] if xs else 0))
    le = lambda v: b"".join(int(t).to_bytes(2, "little") for t in v)
    return bytes(o for (_, _, o) in e).hex(), le(xs).hex(), le(os_).hex()
for r in list(range(1, 161)) + [200, 255, 256, 511, 1000, 2047, 4095]:
    print(r, *tables(r))
