# The text buffer's undo history as a model: a byte string, records merged
# by the typing and deleting rules, action groups, the saved position and a
# byte budget that evicts records not applied first (newest first), then the
# oldest. Random sequences of edits, undo, redo, seals, groups, set_modified,
# budget changes and clears; one line per operation:
# "op a b arg-hex text-hex can_undo can_redo modified ret", where a sequence
# starts with "new" (set_text of arg) and ret is the end offset of an edit,
# the out_pos of an undo or redo that did something, else "-".
import random


def fold(t):
    return t.replace(b"\r\n", b"\n").replace(b"\r", b"\n")


def one_letter(b):
    if not 1 <= len(b) <= 4:
        return False
    c = b[0]
    n = 1 if c < 0x80 else 2 if c & 0xE0 == 0xC0 else 3 if c & 0xF0 == 0xE0 else 4 if c & 0xF8 == 0xF0 else 0
    if n != len(b):
        return False
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return n == 1


class Rec:
    def __init__(self, pos, dele, ins, group, sealed):
        self.pos, self.dele, self.ins, self.group, self.sealed = pos, dele, ins, group, sealed


class Buf:
    def __init__(self, text):
        self.text = fold(text)
        self.recs, self.pos, self.limit, self.saved = [], 0, 4 * 1024 * 1024, 0
        self.depth, self.group, self.counter = 0, 0, 0

    def nbytes(self):
        return sum(len(r.dele) + len(r.ins) for r in self.recs)

    def seal_last(self):
        if self.pos > 0:
            self.recs[self.pos - 1].sealed = True

    def drop_oldest(self):
        self.recs.pop(0)
        if self.pos > 0:
            self.pos -= 1
        self.saved = -1 if self.saved == 0 else self.saved - 1 if self.saved > 0 else -1

    def drop_newest(self):
        self.recs.pop()
        if self.saved > len(self.recs):
            self.saved = -1

    def budget(self, keep):
        while self.nbytes() > self.limit and len(self.recs) > keep:
            if self.pos < len(self.recs):
                self.drop_newest()
            else:
                self.drop_oldest()

    def replace(self, s, e, t):
        if s > e or e > len(self.text):
            return None
        if s == e and not t:
            return s
        t = fold(t)
        rem = self.text[s:e]
        self.text = self.text[:s] + t + self.text[e:]
        if self.limit == 0:
            self.saved = -1
            return s + len(t)
        if self.pos < len(self.recs):
            del self.recs[self.pos:]
            if self.saved > self.pos:
                self.saved = -1
        L = self.recs[self.pos - 1] if self.pos > 0 else None
        if L and self.group == 0 and not L.sealed and L.group == 0 and self.pos != self.saved:
            if (not rem and one_letter(t) and not L.dele and L.ins and s == L.pos + len(L.ins)
                    and not (t[0] not in b" \t\n" and L.ins[-1] in b" \t\n")):
                L.ins += t
                self.budget(1)
                return s + len(t)
            if not t and one_letter(rem) and not L.ins and L.dele:
                if e == L.pos:
                    L.dele = rem + L.dele
                    L.pos = s
                    self.budget(1)
                    return s
                if s == L.pos:
                    L.dele += rem
                    self.budget(1)
                    return s
        if L and self.group == 0:
            L.sealed = True
        self.recs.append(Rec(s, rem, t, self.group, bool(rem and t)))
        self.pos = len(self.recs)
        self.budget(1)
        return s + len(t)

    def undo(self):
        if self.pos == 0:
            return None
        g = self.recs[self.pos - 1].group
        while True:
            r = self.recs[self.pos - 1]
            self.text = self.text[:r.pos] + r.dele + self.text[r.pos + len(r.ins):]
            out = r.pos + len(r.dele)
            r.sealed = True
            self.pos -= 1
            if not (g != 0 and self.pos > 0 and self.recs[self.pos - 1].group == g):
                return out

    def redo(self):
        if self.pos == len(self.recs):
            return None
        g = self.recs[self.pos].group
        while True:
            r = self.recs[self.pos]
            self.text = self.text[:r.pos] + r.ins + self.text[r.pos + len(r.dele):]
            out = r.pos + len(r.ins)
            self.pos += 1
            if not (g != 0 and self.pos < len(self.recs) and self.recs[self.pos].group == g):
                return out

    def begin(self):
        self.depth += 1
        if self.depth == 1:
            self.counter += 1
            self.group = self.counter
            self.seal_last()

    def end(self):
        if self.depth == 0:
            return
        self.depth -= 1
        if self.depth == 0:
            self.group = 0
            self.seal_last()

    def clear(self):
        self.saved = 0 if self.saved == self.pos else -1
        self.recs, self.pos = [], 0

    def set_limit(self, b):
        self.limit = b
        if b == 0:
            self.clear()
        else:
            self.budget(0)

    def set_modified(self, m):
        self.saved = -1 if m else self.pos
        self.seal_last()


LETTERS = [b"a", b"b", b"c", b"x", b" ", b" ", b"\n", b"\t", "é".encode(), "€".encode(), "😀".encode()]


def bounds(t):
    """Letter boundaries of a valid UTF-8 text."""
    out, i = [0], 0
    while i < len(t):
        c = t[i]
        i += 1 if c < 0x80 else 2 if c < 0xE0 else 3 if c < 0xF0 else 4
        out.append(i)
    return out


def main():
    rnd = random.Random(9108)
    for seq in range(40):
        init = b"".join(rnd.choice(LETTERS) for _ in range(rnd.randrange(0, 30)))
        if seq % 5 == 0:
            init = init.replace(b"\n", b"\r\n")
        b = Buf(init)
        cursor = 0
        print("new 0 0 %s %s 0 0 0 -" % (init.hex() or "-", b.text.hex() or "-"))
        for _ in range(150):
            bd = bounds(b.text)
            cursor = min(cursor, len(b.text))
            if cursor not in bd:
                cursor = bd[-1]
            k = rnd.randrange(100)
            a = bb = 0
            arg = b""
            if k < 35:
                op, a, bb, arg = "type", cursor, cursor, rnd.choice(LETTERS)
                ret = b.replace(a, bb, arg)
                cursor = ret
            elif k < 45:
                i = bd.index(cursor)
                if i == 0:
                    op, a, bb = "del", 0, 0
                else:
                    op, a, bb = "del", bd[i - 1], cursor
                ret = b.replace(a, bb, b"")
                cursor = a
            elif k < 50:
                i = bd.index(cursor)
                op, a, bb = "del", cursor, bd[min(i + 1, len(bd) - 1)]
                ret = b.replace(a, bb, b"")
            elif k < 57:
                i, j = sorted((rnd.randrange(len(bd)), rnd.randrange(len(bd))))
                arg = b"".join(rnd.choice(LETTERS + [b"\r", b"\r\n"]) for _ in range(rnd.randrange(0, 4)))
                op, a, bb = "repl", bd[i], bd[j]
                ret = b.replace(a, bb, arg)
                cursor = ret
            elif k < 67:
                op, ret = "undo", b.undo()
                if ret is not None:
                    cursor = ret
            elif k < 74:
                op, ret = "redo", b.redo()
                if ret is not None:
                    cursor = ret
            elif k < 79:
                op, ret = "move", None
                cursor = rnd.choice(bd)
                b.seal_last()
            elif k < 83:
                op, ret = "begin", None
                b.begin()
            elif k < 88:
                op, ret = "end", None
                b.end()
            elif k < 92:
                a = rnd.randrange(2)
                op, ret = "setmod", None
                b.set_modified(bool(a))
            elif k < 97:
                a = rnd.choice([0, 1, 6, 10, 25, 60, 4 * 1024 * 1024])
                op, ret = "limit", None
                b.set_limit(a)
            else:
                op, ret = "clear", None
                b.clear()
            print("%s %d %d %s %s %d %d %d %s" % (
                op, a, bb, arg.hex() or "-", b.text.hex() or "-", int(b.pos > 0), int(b.pos < len(b.recs)),
                int(b.pos != b.saved), "-" if ret is None else str(ret)))


main()
