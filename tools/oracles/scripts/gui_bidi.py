# Bidirectional reordering of one paragraph by the toolkit's compact rules
# (four letter classes, bracket pairing with a four-deep stack, runs, reversed
# right-to-left runs with numbers kept in reading order and brackets
# mirrored) over random texts: "base-dir text visual-text position-map"
# (texts in hex, the map's entries in decimal joined by ',').
import random
rnd = random.Random(7125)
LTR, RTL, AUTO, NEUTRAL, WEAK = 0, 1, 2, 32, 33
OPEN, CLOSE = "<({[", ">)}]"
def cls(c):
    cp = ord(c)
    if 0x5D0 <= cp <= 0x5EA or cp == 0x202E or 0x600 <= cp <= 0x6FF or 0xFB50 <= cp <= 0xFDFF or 0xFE70 <= cp <= 0xFEFF:
        return RTL
    if c in " \t\n\r.,:;'`!?%/\\-=()[]{}<>#&$|\"@": return NEUTRAL
    if "0" <= c <= "9": return WEAK
    return LTR
strong = lambda d: d in (LTR, RTL)
def reorder(t, base):
    n = len(t)
    if base == AUTO: base = next((cls(c) for c in t if strong(cls(c))), LTR)
    stack, cl = [], []
    for k, c in enumerate(t):
        d = cls(c)
        if d == NEUTRAL:
            if c in OPEN:
                o = OPEN.index(c)
                j = t.find(CLOSE[o], k + 1)
                if j >= 0:
                    if any(cls(x) == base for x in t[k + 1:j]) or k == 0: d = base
                    else: d = next((cls(x) for x in reversed(t[:k]) if strong(cls(x))), WEAK)
                    if len(stack) < 4: stack.append((o, d))
                    else: d = NEUTRAL
            elif c in CLOSE and stack and stack[-1][0] == CLOSE.index(c):
                d = stack.pop()[1]
        cl.append(d)
    runs, i = [], 0           # (first, last, reversed) in logical order
    while i < n:
        k = i
        while k < n and not strong(cl[k]): k += 1
        if k == n:
            runs.append((i, n - 1, base == RTL)); break
        if i == 0 and k > 0:
            runs.append((0, k - 1, base == RTL)); i = k
        c, j, last_strong = cl[k], k + 1, k
        while j < n and (cl[j] == c or not strong(cl[j])):
            if cl[j] == c: last_strong = j
            j += 1
        last = j - 1 if c == base else last_strong
        runs.append((i, last, c == RTL)); i = last + 1
    pieces = []
    for first, last, rev in runs:
        if not rev:
            pieces.append([(t[x], x) for x in range(first, last + 1)]); continue
        p, x = [], last
        while x >= first:
            if t[x].isdigit():
                u = x
                while u > first and (t[u - 1].isdigit() or t[u - 1] in ",.$%"): u -= 1
                p += [(t[y], y | 0x8000) for y in range(u, x + 1)]; x = u - 1; continue
            m = t[x]
            if m in OPEN: m = CLOSE[OPEN.index(m)]
            elif m in CLOSE: m = OPEN[CLOSE.index(m)]
            p.append((m, x | 0x8000)); x -= 1
        pieces.append(p)
    if base == RTL: pieces.reverse()   # the base direction's runs read from the right
    flat = [e for p in pieces for e in p]
    return "".join(e[0] for e in flat), [e[1] for e in flat]
alphabet = ["a", "b", "Z", "\u00e9", "\u05d0", "\u05d1", "\u05d2", "\u0627", "\ufb50", "1", "2", "9", " ", " ", ".",
            ",", "$", "%", "-", "#", "(", ")", "[", "]", "{", "}", "<", ">"]
for i in range(1500):
    t = "".join(rnd.choice(alphabet) for _ in range(rnd.randrange(1, 24)))
    base = rnd.choice((LTR, RTL, AUTO))
    out, m = reorder(t, base)
    print(base, t.encode().hex(), out.encode().hex(), ",".join(map(str, m)))
