# The flex layout's rules: random containers on an 800 x 480 screen (sizes
# in pixels) with paddings, a border, row and column gaps, each of the eight
# flows, every main, cross and track placement, left-to-right or
# right-to-left, and children with pixel sizes, grow values with minimums
# and maximums in pixels or percentages of the container's content size
# (main axis), hidden and floating children (not laid out) and children that
# start a new track. One line per child:
# "case cx cy cw ch padl padr padt padb border prow pcol flow main cross track
#  dir idx w h grow minm maxm flags x1 y1 x2 y2" (flags: 1 hidden, 2 floating,
# 4 new track; x1 .. y2 only meaningful for laid-out children, else 0).
import random

MAXC = 8191


def pct(p):
    return 0x2000 | p


def is_pct(v):
    return (v & 0x6000) == 0x2000 and (v & 0x9FFF) <= 2000


def tdiv(a, b):
    if b == 0:
        return 0
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def resolve(v, base):
    return tdiv(base * (v & 0x9FFF), 100) if is_pct(v) else v


def place_content(place, avail, content, count, start, gap):
    if count <= 1 and place in (3, 4, 5):
        place = 2
    free = avail - content
    if place == 1:
        gap, start = 0, start + free
    elif place == 2:
        gap, start = 0, start + tdiv(free, 2)
    elif place == 3:
        gap = tdiv(free, count + 1)
        start += gap
    elif place == 4:
        gap += tdiv(free, count)
        start += tdiv(gap, 2)
    elif place == 5:
        gap = tdiv(free, count - 1)
    else:
        gap = 0
    return start, gap


def layout(c, kids):
    row = (c["flow"] & 1) == 0
    wrap = (c["flow"] & 4) != 0
    rev = (c["flow"] & 8) != 0
    rtl = c["dir"] == 1
    cw = c["cw"] - c["padl"] - c["padr"] - 2 * c["border"]
    chh = c["ch"] - c["padt"] - c["padb"] - 2 * c["border"]
    item_gap = c["pcol"] if row else c["prow"]
    track_gap = c["prow"] if row else c["pcol"]
    max_main = cw if row else chh
    absx = c["cx"] + c["border"] + c["padl"]
    absy = c["cy"] + c["border"] + c["padt"]
    cross = absy if row else absx
    col_rtl = (not row) and rtl
    tp = c["track"]
    if col_rtl:
        tp = {0: 1, 1: 0}.get(tp, tp)
    # Sizes: laid-out size of each child (grow sets the main size).
    size = [[k["w"], k["h"]] for k in kids]

    def main_of(i):
        return size[i][0] if row else size[i][1]

    def cross_of(i):
        return size[i][1] if row else size[i][0]

    def is_item(i):
        return (kids[i]["flags"] & 3) == 0

    n = len(kids)
    step = -1 if rev else 1
    first_idx = n - 1 if rev else 0

    def find_end(first):
        t = {"cross": 0, "fixed": 0, "count": 0, "grow": [], "items": []}
        i = first
        while 0 <= i < n:
            if not is_item(i):
                i += step
                continue
            k = kids[i]
            if t["count"] > 0 and (k["flags"] & 4):
                break
            if k["grow"]:
                t["fixed"] += item_gap
                t["grow"].append(i)
            else:
                if wrap and t["fixed"] + main_of(i) > max_main:
                    if t["count"] == 0:
                        t["fixed"] = main_of(i) + item_gap
                        t["cross"] = cross_of(i)
                        t["count"] = 1
                        t["items"].append(i)
                        i += step
                    break
                t["fixed"] += main_of(i) + item_gap
            t["cross"] = max(t["cross"], cross_of(i))
            t["count"] += 1
            t["items"].append(i)
            i += step
        if t["fixed"] > 0:
            t["fixed"] -= item_gap
        t["main"] = max_main if t["grow"] else t["fixed"]
        return i, t

    extra = 0
    if tp != 0:
        total, tracks, i = 0, 0, first_idx
        while 0 <= i < n:
            i, t = find_end(i)
            if t["count"] == 0:
                break
            total += t["cross"] + (track_gap if tracks else 0)
            tracks += 1
        cross, extra = place_content(tp, chh if row else cw, total, tracks, cross, extra)
        if col_rtl:
            cross += total
    pos = {}
    i = first_idx
    while 0 <= i < n:
        nxt, t = find_end(i)
        if t["count"] == 0:
            break
        if col_rtl:
            cross -= t["cross"]
        final = {}
        if t["grow"]:
            free = t["main"] - t["fixed"]
            d = [{"i": g, "min": resolve(kids[g]["minm"], max_main), "max": resolve(kids[g]["maxm"], max_main),
                  "grow": kids[g]["grow"], "clamped": False, "final": main_of(g)} for g in t["grow"]]
            while True:
                s_ = sum(x["grow"] for x in d if not x["clamped"])
                if s_ == 0:
                    break
                share = free - sum(x["final"] for x in d if x["clamped"])
                changed = False
                for x in d:
                    if x["clamped"]:
                        continue
                    s0 = tdiv(share, s_) * x["grow"]
                    s = max(x["min"], min(s0, x["max"]))
                    if s != s0:
                        x["clamped"] = True
                        changed = True
                    x["final"] = s
                    s_ -= x["grow"]
                    share -= s
                if not changed:
                    break
            for x in d:
                final[x["i"]] = x["final"]
        mp, pg = place_content(c["main"], max_main, t["main"], t["count"], 0, 0)
        row_rtl = row and rtl
        if row_rtl:
            mp = cw - mp
        for it in t["items"]:
            if it in final:
                if row:
                    size[it][0] = final[it]
                else:
                    size[it][1] = final[it]
            im, ic = main_of(it), cross_of(it)
            co = 0
            if c["cross"] == 1:
                co = t["cross"] - ic
            elif c["cross"] == 2:
                co = tdiv(((t["cross"] + 1) & ~1) - ic, 2)
            if row_rtl:
                mp -= im
            x = absx + mp if row else cross + co
            y = cross + co if row else absy + mp
            pos[it] = (x, y, x + size[it][0] - 1, y + size[it][1] - 1)
            if row_rtl:
                mp -= pg + item_gap
            else:
                mp += im + pg + item_gap
        cross += -(extra + track_gap) if col_rtl else t["cross"] + extra + track_gap
        if nxt == i:
            break
        i = nxt
    return pos


rnd = random.Random(7108)
for case in range(300):
    c = {"cx": rnd.randint(0, 60), "cy": rnd.randint(0, 40), "cw": rnd.randint(60, 700), "ch": rnd.randint(40, 420),
         "padl": rnd.randint(0, 10), "padr": rnd.randint(0, 10), "padt": rnd.randint(0, 10), "padb": rnd.randint(0, 10),
         "border": rnd.randint(0, 3), "prow": rnd.randint(0, 12), "pcol": rnd.randint(0, 12),
         "flow": rnd.choice([0, 1, 4, 5, 8, 9, 12, 13]), "main": rnd.randint(0, 5), "cross": rnd.randint(0, 5),
         "track": rnd.randint(0, 5), "dir": rnd.choice([0, 0, 1])}
    kids = []
    for i in range(rnd.randint(1, 14)):
        grow = rnd.choice([0, 0, 0, 1, 2, 3])
        k = {"w": rnd.randint(4, 140), "h": rnd.randint(4, 90), "grow": grow, "minm": 0, "maxm": MAXC, "flags": 0}
        if grow:
            r = rnd.random()
            if r < 0.3:
                k["minm"] = rnd.randint(0, 90)
            elif r < 0.5:
                k["minm"] = pct(rnd.randint(0, 40))
            r = rnd.random()
            if r < 0.3:
                k["maxm"] = rnd.randint(10, 200)
            elif r < 0.5:
                k["maxm"] = pct(rnd.randint(5, 100))
        f = rnd.random()
        if f < 0.06:
            k["flags"] |= 1
        elif f < 0.1:
            k["flags"] |= 2
        if rnd.random() < 0.08:
            k["flags"] |= 4
        kids.append(k)
    pos = layout(c, kids)
    for i, k in enumerate(kids):
        p = pos.get(i, (0, 0, 0, 0))
        print(case, *[c[x] for x in ("cx", "cy", "cw", "ch", "padl", "padr", "padt", "padb", "border", "prow", "pcol",
                                      "flow", "main", "cross", "track", "dir")],
              i, k["w"], k["h"], k["grow"], k["minm"], k["maxm"], k["flags"], *p)
