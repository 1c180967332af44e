# The compositor's account of damage, moves and surfaces, modelled from its
# rules, over seeded random sequences of operations. One case a line:
#   ops reports side tiles
# ops: ";"-joined steps, each a letter and ","-joined integers:
#   S w,h  screen size       D x1,y1,x2,y2  screen damage   W  whole screen
#   M x1,y1,x2,y2,dx,dy hint A add surface   X id remove     P id,x,y,w,h,vis
#   O id,opacity            Q id damage surface (0: whole screen)  T take a report
#   Z reset
# reports: one per T, "/"-joined: serial,w,h,everything,n,(x1,y1,x2,y2)*n,m,(x1,y1,x2,y2,dx,dy)*m
# tiles: the tile map of the last report with the given side, one "state.dx.dy" per tile, ","-joined.
import random

MAXD, MAXM, MAXS = 48, 16, 32


class Model:
    def __init__(self):
        self.reset()

    def reset(self):
        self.w = self.h = 0
        self.everything = True
        self.damage = []
        self.moves = []
        self.serial = 0
        self.surf = [None] * MAXS

    def clip(self, x1, y1, x2, y2):
        if self.w <= 0 or self.h <= 0:
            return None
        x1, y1 = max(x1, 0), max(y1, 0)
        x2, y2 = min(x2, self.w - 1), min(y2, self.h - 1)
        if x1 > x2 or y1 > y2:
            return None
        return (x1, y1, x2, y2)

    def add_damage(self, x1, y1, x2, y2):
        if self.everything:
            return
        r = self.clip(x1, y1, x2, y2)
        if r is None:
            return
        inside = lambda o, i: i[0] >= o[0] and i[1] >= o[1] and i[2] <= o[2] and i[3] <= o[3]
        if any(inside(d, r) for d in self.damage):
            return
        self.damage = [d for d in self.damage if not inside(r, d)]
        if len(self.damage) < MAXD:
            self.damage.append(r)
        else:
            allr = self.damage + [r]
            self.damage = [(min(a[0] for a in allr), min(a[1] for a in allr),
                            max(a[2] for a in allr), max(a[3] for a in allr))]

    def add_move(self, x1, y1, x2, y2, dx, dy):
        if self.everything or (dx == 0 and dy == 0):
            return
        if not (-32768 <= dx <= 32767 and -32768 <= dy <= 32767):
            return
        r = self.clip(x1, y1, x2, y2)
        if r is None or len(self.moves) >= MAXM:
            return
        self.moves.append(r + (dx, dy))

    def damage_slot(self, s):
        if s["vis"] and s["w"] > 0 and s["h"] > 0:
            self.add_damage(s["x"], s["y"], s["x"] + s["w"] - 1, s["y"] + s["h"] - 1)

    def slot(self, sid):
        if 1 <= sid <= MAXS and self.surf[sid - 1] is not None:
            return self.surf[sid - 1]
        return None

    def op(self, k, a):
        if k == "S":
            if (a[0], a[1]) != (self.w, self.h):
                self.w, self.h = a
                self.everything = True
                self.damage, self.moves = [], []
        elif k == "D":
            self.add_damage(*a)
        elif k == "W":
            self.add_damage(0, 0, self.w - 1, self.h - 1)
        elif k == "M":
            self.add_move(*a)
        elif k == "A":
            for i in range(MAXS):
                if self.surf[i] is None:
                    self.surf[i] = dict(x=0, y=0, w=0, h=0, vis=0, opa=255)
                    return
        elif k == "X":
            s = self.slot(a[0])
            if s is not None:
                self.damage_slot(s)
                self.surf[a[0] - 1] = None
        elif k == "P":
            s = self.slot(a[0])
            if s is None:
                return
            x, y, w, h, vis = a[1:]
            if (s["x"], s["y"], s["w"], s["h"], s["vis"]) == (x, y, w, h, vis):
                return
            old = dict(s)
            s.update(x=x, y=y, w=w, h=h, vis=vis)
            self.damage_slot(old)
            self.damage_slot(s)
            if old["vis"] and vis and old["w"] == w and old["h"] == h and w > 0 and h > 0:
                self.add_move(x, y, x + w - 1, y + h - 1, x - old["x"], y - old["y"])
        elif k == "O":
            s = self.slot(a[0])
            if s is not None and s["opa"] != a[1]:
                s["opa"] = a[1]
                self.damage_slot(s)
        elif k == "Q":
            if a[0] == 0:  # the screen itself, without an area: all of it
                self.add_damage(0, 0, self.w - 1, self.h - 1)
                return
            s = self.slot(a[0])
            if s is not None:
                self.damage_slot(s)
        elif k == "T":
            self.serial += 1
            rep = (self.serial, self.w, self.h, self.everything, list(self.damage), list(self.moves))
            self.everything = False
            self.damage, self.moves = [], []
            return rep
        elif k == "Z":
            self.reset()


def tiles(rep, side):
    serial, w, h, everything, damage, moves = rep
    if side == 0 or w <= 0 or h <= 0:
        return []
    cols, rows = (w + side - 1) // side, (h + side - 1) // side
    out = []
    for r in range(rows):
        y1, y2 = r * side, min(r * side + side - 1, h - 1)
        for c in range(cols):
            x1, x2 = c * side, min(c * side + side - 1, w - 1)
            if everything:
                out.append((1, 0, 0))
                continue
            if not any(d[0] <= x2 and d[2] >= x1 and d[1] <= y2 and d[3] >= y1 for d in damage):
                out.append((0, 0, 0))
                continue
            t = (1, 0, 0)
            for m in reversed(moves):
                if x1 < m[0] or y1 < m[1] or x2 > m[2] or y2 > m[3]:
                    continue
                if x1 - m[4] < 0 or y1 - m[5] < 0 or x2 - m[4] > w - 1 or y2 - m[5] > h - 1:
                    continue
                t = (2, m[4], m[5])
                break
            out.append(t)
    return out


def fmt_report(rep):
    serial, w, h, everything, damage, moves = rep
    v = [serial, w, h, int(everything), len(damage)]
    for d in damage:
        v += list(d)
    v.append(len(moves))
    for m in moves:
        v += list(m)
    return ",".join(str(x) for x in v)


rnd = random.Random(8111)


def rect(w, h):
    x1, y1 = rnd.randrange(-40, w + 20), rnd.randrange(-40, h + 20)
    return [x1, y1, x1 + rnd.randrange(-3, w // 2 + 2), y1 + rnd.randrange(-3, h // 2 + 2)]


for case in range(300):
    m = Model()
    w, h = rnd.randrange(1, 700), rnd.randrange(1, 500)
    ops, reports = [], []
    if case % 5 != 0:
        ops.append(("S", [w, h]))
    nops = rnd.choice([5, 20, 60, 150])
    small = case % 3 == 0  # small rectangles: many disjoint ones overflow the list
    for _ in range(nops):
        r = rnd.random()
        if r < 0.35:
            if small:
                x, y = rnd.randrange(w), rnd.randrange(h)
                ops.append(("D", [x, y, x + rnd.randrange(3), y + rnd.randrange(3)]))
            else:
                ops.append(("D", rect(w, h)))
        elif r < 0.50:
            d = rnd.choice([0, 1, -1, 10, -64, 40000]) if rnd.random() < 0.2 else rnd.randrange(-90, 90)
            ops.append(("M", rect(w, h) + [d, rnd.randrange(-90, 90) if rnd.random() < 0.7 else 0]))
        elif r < 0.56:
            ops.append(("A", []))
        elif r < 0.60:
            ops.append(("X", [rnd.randrange(0, 35)]))
        elif r < 0.75:
            sid = rnd.randrange(0, 6)
            if rnd.random() < 0.5:
                ops.append(("P", [sid, rnd.randrange(-50, w), rnd.randrange(-50, h), 100, 50, 1]))
            else:
                ops.append(("P", [sid, rnd.randrange(-50, w), rnd.randrange(-50, h), rnd.randrange(-2, 200),
                                  rnd.randrange(-2, 200), rnd.randrange(2)]))
        elif r < 0.80:
            ops.append(("O", [rnd.randrange(0, 6), rnd.choice([255, 128, 0])]))
        elif r < 0.85:
            ops.append(("Q", [rnd.randrange(0, 6)]))
        elif r < 0.87:
            ops.append(("W", []))
        elif r < 0.95:
            ops.append(("T", []))
        elif r < 0.97:
            ops.append(("S", [rnd.randrange(1, 700), rnd.randrange(1, 500)] if rnd.random() < 0.5 else [w, h]))
        elif r < 0.98:
            ops.append(("Z", []))
            ops.append(("S", [w, h]))
    ops.append(("T", []))
    for k, a in ops:
        rep = m.op(k, a)
        if rep is not None:
            reports.append(rep)
    side = rnd.choice([1, 7, 16, 32, 64, 1000])
    if reports[-1][1] * reports[-1][2] // (side * side) > 3000:
        side = 32
    t = tiles(reports[-1], side)
    print(";".join(k + ",".join(str(x) for x in a) for k, a in ops),
          "/".join(fmt_report(r) for r in reports), side,
          ",".join("%d.%d.%d" % x for x in t) or "-")
