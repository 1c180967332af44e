# The text buffer's find over random texts and needles: ASCII case folding
# only, whole words by the buffer's word letters, backwards (matches ending
# at or before the start offset) and wrap-around; a match never starts on a
# UTF-8 continuation byte. "text-hex needle-hex from flags start" with
# start -1 for no match.
import random


def is_word(cp):
    if cp < 0x80:
        return chr(cp).isascii() and (chr(cp).isalnum() or cp == 0x5F)
    if 0xA0 <= cp <= 0xBF or cp in (0xD7, 0xF7, 0xFFFD):
        return False
    return not (0x2000 <= cp <= 0x206F or 0x3000 <= cp <= 0x303F or 0xFF00 <= cp <= 0xFF0F)


def char_at(t, p):
    for n in (1, 2, 3, 4):
        try:
            return ord(t[p:p + n].decode("utf-8"))
        except UnicodeDecodeError:
            pass
    return 0xFFFD


def char_before(t, p):
    for n in (1, 2, 3, 4):
        if p - n >= 0:
            try:
                s = t[p - n:p].decode("utf-8")
                if len(s) == 1:
                    return ord(s)
            except UnicodeDecodeError:
                pass
    return 0xFFFD


def low(b):
    return bytes(c + 32 if 0x41 <= c <= 0x5A else c for c in b)


def match(t, p, nd, flags):
    if t[p] & 0xC0 == 0x80:
        return False
    seg = t[p:p + len(nd)]
    if not (seg == nd if flags & 1 else low(seg) == low(nd)):
        return False
    if flags & 2:
        if p > 0 and is_word(char_before(t, p)):
            return False
        if p + len(nd) < len(t) and is_word(char_at(t, p + len(nd))):
            return False
    return True


def find(t, nd, frm, flags):
    n = len(nd)
    if n == 0 or n > len(t):
        return -1
    frm = min(frm, len(t))
    last = len(t) - n
    if not flags & 4:
        order = list(range(frm, last + 1))
        if flags & 8 and frm > 0:
            order += list(range(0, min(frm - 1, last) + 1))
    else:
        order = list(range(frm - n, -1, -1)) if frm >= n else []
        if flags & 8:
            order += list(range(last, (frm - n + 1 if frm >= n else 0) - 1, -1))
    for p in order:
        if match(t, p, nd, flags):
            return p
    return -1


ALPHA = [b"c", b"a", b"t", b"C", b"A", b"T", b" ", b"_", b"-", b"\n", "é".encode(), "€".encode(), "\u00a0".encode()]
rnd = random.Random(1108)
for i in range(1500):
    t = b"".join(rnd.choice(ALPHA) for _ in range(rnd.randrange(0, 24)))
    if i % 7 == 0:
        nd = t[rnd.randrange(len(t) + 1):][:rnd.randrange(1, 4)]
    else:
        nd = b"".join(rnd.choice(ALPHA[:7]) for _ in range(rnd.randrange(1, 4)))
    frm = rnd.randrange(len(t) + 3)
    flags = rnd.randrange(16)
    print("%s %s %d %d %d" % (t.hex() or "-", nd.hex() or "-", frm, flags, find(t, nd, frm, flags)))
