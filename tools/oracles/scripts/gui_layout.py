# Position and size rules without layouts: random trees of plain objects
# under an 800 x 480 screen with sizes in pixels, percentages or to content,
# minimum and maximum, positions and translations in pixels or percentages,
# every alignment, paddings, borders, left-to-right or right-to-left base
# direction (inherited) and hidden or floating children. After creating each
# object and setting its styles, the test marks every layout dirty and runs
# it three times; this model runs the same three runs, each repeated while
# the base class's handlers mark layouts dirty. One line per object:
# "case idx parent w h minw maxw minh maxh x y align tx ty padl padr padt padb
#  border dir flags x1 y1 x2 y2" (styles as stored 16-bit values, dir -1 when
# not set, flags 1 hidden, 2 floating; the screen is index 0 and not listed).
import random

SIZE_CONTENT = 0x27D1
W, H = 800, 480


def pct(p):
    return 0x2000 | (1000 - p if p < 0 else p)


def is_pct(v):
    return (v & 0x6000) == 0x2000 and (v & 0x9FFF) <= 2000


def get_pct(v):
    x = v & 0x9FFF
    return 1000 - x if x > 1000 else x


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def resolve(v, base):
    return tdiv(base * get_pct(v), 100) if is_pct(v) else v


class Obj:
    def __init__(self, parent, st):
        self.parent, self.st, self.children = parent, st, []
        if parent is None:
            self.c = [0, 0, W - 1, H - 1]
        else:
            parent.children.append(self)
            x1 = parent.c[0] + parent.st["padl"]
            y1 = parent.c[1] + parent.st["padt"]
            self.c = [x1, y1, x1 - 1, y1 - 1]
        self.inv = True

    def width(self):
        return self.c[2] - self.c[0] + 1

    def height(self):
        return self.c[3] - self.c[1] + 1

    def cw(self):
        return self.width() - self.st["padl"] - self.st["padr"] - 2 * self.st["border"]

    def ch(self):
        return self.height() - self.st["padt"] - self.st["padb"] - 2 * self.st["border"]

    def rtl(self):
        o = self
        while o is not None:
            if o.st["dir"] >= 0:
                return o.st["dir"] == 1
            o = o.parent
        return False


def content_w(o):
    b, pl, pr = o.st["border"], o.st["padl"], o.st["padr"]
    w = 0 + pl + pr + 2 * b
    rtl = o.rtl()
    m, counted = -8191, False
    for c in o.children:
        if c.st["flags"] & 3:
            continue
        a = c.st["align"]
        edge = a in ((0, 3, 6, 8) if rtl else (0, 1, 4, 7))
        if edge:
            v = (o.c[2] - c.c[0] + 1) if rtl else (c.c[2] - o.c[0] + 1)
        elif c.st["x"] == 0:
            v = c.width() + b + (pr if rtl else pl)
        else:
            continue
        m, counted = max(m, v), True
    if counted:
        w = max(w, m + b + (pl if rtl else pr))
    return w


def content_h(o):
    b, pt, pb = o.st["border"], o.st["padt"], o.st["padb"]
    h = 0 + pt + pb + 2 * b
    m, counted = -8191, False
    for c in o.children:
        if c.st["flags"] & 3:
            continue
        a = c.st["align"]
        if a in (0, 1, 2, 3):
            v = c.c[3] - o.c[1] + 1
        elif c.st["y"] == 0:
            v = c.height() + b + pt
        else:
            continue
        m, counted = max(m, v), True
    if counted:
        h = max(h, m + b + pb)
    return h


def want(o, dim):
    p = o.parent
    if dim == "w":
        s, base, pads, cont = o.st["w"], p.cw(), o.st["padl"] + o.st["padr"], content_w
        psz, lo, hi = p.st["w"], o.st["minw"], o.st["maxw"]
    else:
        s, base, pads, cont = o.st["h"], p.ch(), o.st["padt"] + o.st["padb"], content_h
        psz, lo, hi = p.st["h"], o.st["minh"], o.st["maxh"]
    if is_pct(s):
        v = pads + 2 * o.st["border"] if psz == SIZE_CONTENT else tdiv(base * get_pct(s), 100)
    elif s == SIZE_CONTENT:
        v = cont(o)
    else:
        v = s
    return max(resolve(lo, base), min(v, resolve(hi, base)))


# The base class's handlers mark layouts dirty: a size change marks the
# object itself (when aligned) and its children; a child that changed marks
# a parent that sizes to content or is aligned. The layout run repeats
# while anything is dirty.
DIRTY = [False]


def mark1(o):
    o.inv = True
    DIRTY[0] = True


def child_changed(p):
    if p.st["w"] == SIZE_CONTENT or p.st["h"] == SIZE_CONTENT or p.st["align"] != 0:
        mark1(p)


def refr_size(o):
    if o.parent is None:
        return
    w, h = want(o, "w"), want(o, "h")
    if w == o.width() and h == o.height():
        return
    o.c[3] = o.c[1] + h - 1
    if o.rtl():
        o.c[0] = o.c[2] - w + 1
    else:
        o.c[2] = o.c[0] + w - 1
    if o.st["align"] != 0:
        mark1(o)
    for c in o.children:
        mark1(c)
    child_changed(o.parent)


def move_all(o, dx, dy):
    o.c = [o.c[0] + dx, o.c[1] + dy, o.c[2] + dx, o.c[3] + dy]
    for c in o.children:
        move_all(c, dx, dy)


def refr_pos(o):
    p = o.parent
    if p is None:
        return
    cw, ch, w, h = p.cw(), p.ch(), o.width(), o.height()
    u = resolve(o.st["x"], cw) + resolve(o.st["tx"], w)
    v = resolve(o.st["y"], ch) + resolve(o.st["ty"], h)
    a = o.st["align"]
    if a == 0:
        a = 3 if p.rtl() else 1
    x, y = u, v
    if a == 2: x = u + tdiv(cw, 2) - tdiv(w, 2)
    elif a == 3: x = u + cw - w
    elif a == 4: y = v + ch - h
    elif a == 5: x, y = u + tdiv(cw, 2) - tdiv(w, 2), v + ch - h
    elif a == 6: x, y = u + cw - w, v + ch - h
    elif a == 7: y = v + tdiv(ch, 2) - tdiv(h, 2)
    elif a == 8: x, y = u + cw - w, v + tdiv(ch, 2) - tdiv(h, 2)
    elif a == 9: x, y = u + tdiv(cw, 2) - tdiv(w, 2), v + tdiv(ch, 2) - tdiv(h, 2)
    ax = x + p.c[0] + p.st["padl"] + p.st["border"]
    ay = y + p.c[1] + p.st["padt"] + p.st["border"]
    dx, dy = ax - o.c[0], ay - o.c[1]
    if dx or dy:
        move_all(o, dx, dy)
        child_changed(p)


def update(o):
    for c in o.children:
        update(c)
    if not o.inv:
        return
    o.inv = False
    refr_size(o)
    refr_pos(o)


def mark(o):
    o.inv = True
    for c in o.children:
        mark(c)


rnd = random.Random(7106)


def coord(kind_weights):
    k = rnd.choices(["px", "pct", "content"], kind_weights)[0]
    if k == "px":
        return rnd.randint(0, 220)
    if k == "pct":
        return pct(rnd.choice([0, 10, 25, 33, 50, 67, 100, -20, 120]))
    return SIZE_CONTENT


def style():
    return {
        "w": coord([5, 3, 2]), "h": coord([5, 3, 2]),
        "minw": rnd.choice([0, 0, 0, 40, pct(20), 300]), "maxw": rnd.choice([8191, 8191, 150, pct(60), 10]),
        "minh": rnd.choice([0, 0, 0, 30, pct(20)]), "maxh": rnd.choice([8191, 8191, 120, pct(50)]),
        "x": rnd.choice([0, 0, 0, 7, -13, 40, pct(10), pct(-25)]),
        "y": rnd.choice([0, 0, 0, 5, -9, 33, pct(15)]),
        "align": rnd.randint(0, 23),
        "tx": rnd.choice([0, 0, 0, 3, pct(50), pct(-10)]), "ty": rnd.choice([0, 0, 0, -4, pct(25)]),
        "padl": rnd.choice([0, 0, 2, 10]), "padr": rnd.choice([0, 0, 3, 12]),
        "padt": rnd.choice([0, 0, 4, 9]), "padb": rnd.choice([0, 0, 1, 6]),
        "border": rnd.choice([0, 0, 1, 2]),
        "dir": rnd.choice([-1, -1, -1, 0, 1]),
        "flags": rnd.choice([0, 0, 0, 0, 0, 1, 2]),
    }


KEYS = ["w", "h", "minw", "maxw", "minh", "maxh", "x", "y", "align", "tx", "ty",
        "padl", "padr", "padt", "padb", "border", "dir", "flags"]
for case in range(150):
    screen_st = {k: 0 for k in KEYS}
    screen_st.update({"dir": -1, "maxw": 8191, "maxh": 8191, "w": W, "h": H})
    screen = Obj(None, screen_st)
    objs = [screen]
    parents = [0]
    for i in range(rnd.randint(1, 9)):
        pidx = rnd.choice(range(len(objs))) if i else 0
        o = Obj(objs[pidx], style())
        objs.append(o)
        parents.append(pidx)
    for _ in range(3):
        mark(screen)
        DIRTY[0] = True
        runs = 0
        while DIRTY[0] and runs < 1000:
            DIRTY[0] = False
            update(screen)
            runs += 1
        assert runs < 1000, "the layout does not settle"

    for i in range(1, len(objs)):
        o = objs[i]
        print(case, i, parents[i], *[o.st[k] for k in KEYS], *o.c)
