# Line breaking by the toolkit's rule (words, break characters, the
# overflow test that counts the break letter, CR LF, recolour commands
# skipped) over random texts and widths, with the 14-pixel font's advances
# and kerning read from its committed table: "width letter-space flag text
# line-byte-lengths" (text in hex, lengths joined by ',').
import os, random, re
rnd = random.Random(1241)
src = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                        "kavCGui", "font", "KavCFont_brae_sans_14.cpp")).read()
dsc = re.findall(r"^    \{(\d+), (\d+), (\d+), (\d+), (-?\d+), (-?\d+)\},", src, re.M)
ids = [int(v) for v in re.search(r"kern_pair_glyph_ids\[\] = \{(.*?)\};", src, re.S).group(1).replace(",", " ").split()]
vals = [int(v) for v in re.search(r"kern_pair_values\[\] = \{(.*?)\};", src, re.S).group(1).replace(",", " ").split()]
kern = {(ids[2 * i], ids[2 * i + 1]): vals[i] for i in range(len(vals))}
adv16 = [int(d[1]) for d in dsc]          # index = glyph id (0: none)
def gid(cp):
    if 0x20 <= cp <= 0x7E: return cp - 31
    return {0xB0: 96, 0x2022: 97}.get(cp, 0)
def width(cp, nxt):
    if cp == 9: a, g = adv16[1] * 2, 1
    else:
        g = gid(cp)
        if g == 0:  # placeholder (no fallback letter in these texts): 8 + 2, or 0
            return 0 if cp < 0x20 or cp in (0xF8FF, 0x200C) else 10
        a = adv16[g]
    k = kern.get((g, gid(nxt)), 0) if nxt else 0
    return (a + k + 8) >> 4
def is_break(c):
    return c in (0x20, 0x2C, 0x2E, 0x3B, 0x3A, 0x2D, 0x5F, 0x0A, 0x0D) or 0x4E00 <= c <= 0x9FA5
def decode(b):
    """(code point, byte length) of each letter; broken sequences are 0."""
    out, i = [], 0
    while i < len(b):
        c = b[i]
        if c < 0x80: out.append((c, 1)); i += 1; continue
        n = 2 if c & 0xE0 == 0xC0 else 3 if c & 0xF0 == 0xE0 else 4 if c & 0xF8 == 0xF0 else 0
        if n == 0: out.append((0, 1)); i += 1; continue
        v, j = c & (0x1F, 0x0F, 0x07)[n - 2], i + 1
        ok = True
        for _ in range(n - 1):
            if j < len(b) and b[j] & 0xC0 == 0x80: v = v << 6 | b[j] & 0x3F; j += 1
            else: ok = False; break
        out.append((v if ok else 0, j - i)); i = j
    return out
def is_cmd(state, c):
    if c == 0x23:
        if state[0] == 0: state[0] = 1; return True
        if state[0] == 1: state[0] = 0; return False
        state[0] = 0; return True
    if state[0] == 1:
        if c == 0x20: state[0] = 2
        return True
    return False
def next_line(b, ls, maxw, flag):
    L = decode(b)
    pos = [0]
    for _, n in L: pos.append(pos[-1] + n)
    if maxw <= 0:
        return L[0][1]
    state = [0]
    rem, i_letter, line_bytes = maxw, 0, 0
    while True:
        # one word from letter index i_letter
        cur, wordw, brk, k = 0, 0, -1, i_letter
        saved = state[0]
        end_letter = None
        while k < len(L):
            c = L[k][0]; nxt = L[k + 1][0] if k + 1 < len(L) and c != 0 else 0
            before = state[0]
            if flag & 1 and is_cmd(state, c): k += 1; continue
            w = width(c, nxt)
            cur += w + ls if w > 0 else 0
            if brk < 0 and cur - ls > rem: brk = pos[k] - pos[i_letter]
            if is_break(c):
                if k != i_letter:
                    state[0] = before; end_letter = k; break
                if brk < 0: wordw = cur
                end_letter = k + 1
                if c == 0x0D and k + 1 < len(L) and L[k + 1][0] == 0x0A: end_letter = k + 2
                break
            if brk < 0: wordw = cur
            k += 1
        if end_letter is None: end_letter = len(L)
        nbytes = pos[end_letter] - pos[i_letter]
        if brk >= 0:
            if line_bytes > 0: return line_bytes
            if brk == 0: return L[0][1]
            return brk
        first_break = line_bytes == 0 and b[0] in (0x0A, 0x0D)
        rem -= wordw
        line_bytes += nbytes
        i_letter = end_letter
        if nbytes == 0 or first_break or line_bytes >= len(b): return line_bytes
        if b[line_bytes] in (0x0A, 0x0D):
            cr = b[line_bytes] == 0x0D
            line_bytes += 1; i_letter += 1
            if cr and line_bytes < len(b) and b[line_bytes] == 0x0A: line_bytes += 1; i_letter += 1
            return line_bytes
        if rem <= 0: return line_bytes
pieces = ["a", "b", "T", "A", "V", "o", "word", "WAVE", " ", " ", ",", ".", "-", "_", ":", ";", "\n", "\r\n", "\r",
          "\u00e9", "\u20ac", "\u4e00", "\u00b0", "\u2022", "\t", "#ff0000 ", "#", "##", "#12 ", "\x01"]
for i in range(1500):
    text = "".join(rnd.choice(pieces) for _ in range(rnd.randrange(1, 30)))
    b = text.encode("utf-8")
    if i % 10 == 0: b += bytes([0xE2])                  # cut-off letter at the end
    w = rnd.choice((0, 1, 5, 20, 40, 60, 100, 150, 300, rnd.randrange(-5, 200)))
    ls = rnd.choice((0, 0, 2))
    flag = rnd.choice((0, 1))
    lens, at = [], 0
    while at < len(b):
        n = next_line(b[at:], ls, w, flag)
        lens.append(n); at += n
    print(w, ls, flag, b.hex(), ",".join(map(str, lens)))
