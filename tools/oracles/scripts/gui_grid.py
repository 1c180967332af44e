# The grid layout's rules: random containers on an 800 x 480 screen with
# paddings, a border, row and column gaps, column and row templates of fixed,
# content (8090) and fraction (8091 + n) tracks, every track alignment,
# left-to-right or right-to-left, and children with pixel sizes, cell
# positions and spans (some past the template, some 0), every cell
# alignment, their own direction, and hidden ones (not laid out). One line
# per child:
# "case cx cy cw ch padl padr padt padb border prow pcol calign ralign dir
#  cols rows idx w h cpos cspan rpos rspan xalign yalign cdir flags x1 y1 x2 y2"
# (cols and rows: the tracks joined by commas; flags: 1 hidden; x1 .. y2 only
# meaningful for placed children, else 0).
import random

CONTENT = 8090


def is_fr(v):
    return CONTENT < v < 8191


def tdiv(a, b):
    if b == 0:
        return 0
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def track_sizes(dsc, kids, columns, content, gap):
    n = len(dsc)
    sizes = [0] * n
    for k in kids:
        if k["flags"] & 1:
            continue
        span = k["cspan"] if columns else k["rspan"]
        pos = k["cpos"] if columns else k["rpos"]
        if span != 1 or pos >= n or dsc[pos] != CONTENT:
            continue
        sizes[pos] = max(sizes[pos], k["w"] if columns else k["h"])
    used = 0
    fr_total = 0
    for i, v in enumerate(dsc):
        if is_fr(v):
            fr_total += v - 8091
        else:
            if v != CONTENT:
                sizes[i] = max(0, v)
            used += sizes[i]
    free = max(0, content - used - (n - 1) * gap if n else content - used)
    if fr_total == 0:
        return sizes
    last = max(i for i, v in enumerate(dsc) if is_fr(v))
    for i, v in enumerate(dsc):
        if not is_fr(v):
            continue
        fr = v - 8091
        if columns and i == last:
            sizes[i] = free - (fr_total - fr) * free // fr_total
        else:
            sizes[i] = fr * free // fr_total
    return sizes


def grid_align(avail, align, gap, sizes, reverse):
    n = len(sizes)
    if n == 0:
        return []
    first = 0
    if align in (4, 5, 6):
        gap = 0
        if n == 1:
            align = 1
    total = sum(sizes) + (n - 1) * gap
    free = avail - total
    if align == 1:
        first = tdiv(free, 2)
    elif align == 2:
        first = free
    elif align == 4:
        gap = tdiv(free, n + 1)
        first = gap
    elif align == 5:
        gap = tdiv(free, n)
        first = tdiv(gap, 2)
    elif align == 6:
        gap = tdiv(free, n - 1)
    pos = []
    p = first
    for s in sizes:
        pos.append(p)
        p += s + gap
    if reverse:
        pos = [avail - s - q for s, q in zip(sizes, pos)]
    return pos


def span_of(pos, sizes, first, span):
    n = len(sizes)
    a = min(first, n - 1)
    b = min(first + span - 1, n - 1)
    start = min(pos[a], pos[b])
    end = max(pos[a] + sizes[a], pos[b] + sizes[b])
    return start, end - start


def place(align, cell, cell_len, length):
    if align == 2:
        return cell + cell_len - length, length
    if align == 1:
        return cell + tdiv(cell_len - length, 2), length
    if align == 3:
        return cell, cell_len
    return cell, length


def layout(c, kids):
    cw = c["cw"] - c["padl"] - c["padr"] - 2 * c["border"]
    chh = c["ch"] - c["padt"] - c["padb"] - 2 * c["border"]
    rows = track_sizes(c["rows"], kids, False, chh, c["prow"])
    cols = track_sizes(c["cols"], kids, True, cw, c["pcol"])
    cpos = grid_align(cw, c["calign"], c["pcol"], cols, c["dir"] == 1)
    rpos = grid_align(chh, c["ralign"], c["prow"], rows, False)
    ox = c["cx"] + c["border"] + c["padl"]
    oy = c["cy"] + c["border"] + c["padt"]
    out = {}
    for i, k in enumerate(kids):
        if k["flags"] & 1 or k["cspan"] == 0 or k["rspan"] == 0 or not cols or not rows:
            continue
        cx, clen = span_of(cpos, cols, k["cpos"], k["cspan"])
        cy, rlen = span_of(rpos, rows, k["rpos"], k["rspan"])
        xa = k["xalign"]
        if k["cdir"] == 1:
            xa = {0: 2, 2: 0}.get(xa, xa)
        x, w = place(xa, cx, clen, k["w"])
        y, h = place(k["yalign"], cy, rlen, k["h"])
        out[i] = (ox + x, oy + y, ox + x + w - 1, oy + y + h - 1)
    return out


def template(rnd):
    n = rnd.randint(0 if rnd.random() < 0.05 else 1, 5)
    t = []
    for _ in range(n):
        r = rnd.random()
        if r < 0.4:
            t.append(rnd.randint(0, 160))
        elif r < 0.6:
            t.append(CONTENT)
        else:
            t.append(8091 + rnd.choice([0, 1, 1, 2, 3, 5]))
    return t


rnd = random.Random(7109)
for case in range(300):
    c = {"cx": rnd.randint(0, 60), "cy": rnd.randint(0, 40), "cw": rnd.randint(60, 700), "ch": rnd.randint(40, 420),
         "padl": rnd.randint(0, 10), "padr": rnd.randint(0, 10), "padt": rnd.randint(0, 10), "padb": rnd.randint(0, 10),
         "border": rnd.randint(0, 3), "prow": rnd.randint(0, 12), "pcol": rnd.randint(0, 12),
         "calign": rnd.randint(0, 6), "ralign": rnd.randint(0, 6), "dir": rnd.choice([0, 0, 1]),
         "cols": template(rnd), "rows": template(rnd)}
    kids = []
    for i in range(rnd.randint(1, 10)):
        k = {"w": rnd.randint(4, 140), "h": rnd.randint(4, 90),
             "cpos": rnd.randint(0, max(0, len(c["cols"]))), "cspan": rnd.choice([0, 1, 1, 1, 2, 3]),
             "rpos": rnd.randint(0, max(0, len(c["rows"]))), "rspan": rnd.choice([0, 1, 1, 1, 2, 3]),
             "xalign": rnd.randint(0, 6), "yalign": rnd.randint(0, 6), "cdir": rnd.choice([0, 0, 0, 1]),
             "flags": 1 if rnd.random() < 0.06 else 0}
        kids.append(k)
    pos = layout(c, kids)
    cols = ",".join(str(v) for v in c["cols"]) or "-"
    rows = ",".join(str(v) for v in c["rows"]) or "-"
    for i, k in enumerate(kids):
        p = pos.get(i, (0, 0, 0, 0))
        print(case, *[c[x] for x in ("cx", "cy", "cw", "ch", "padl", "padr", "padt", "padb", "border", "prow", "pcol",
                                      "calign", "ralign", "dir")], cols, rows,
              i, *[k[x] for x in ("w", "h", "cpos", "cspan", "rpos", "rspan", "xalign", "yalign", "cdir", "flags")],
              *p, sep=" ")
