#!/usr/bin/python3
"""Generates the toolkit's four built-in bitmap fonts as C++ tables:

    make_builtin_fonts.py OUTDIR      # writes KavCFont_<name>.cpp into OUTDIR

Needs Debian's python3-freetype, python3-pil, fonts-dejavu-core (DejaVu
Sans: the proportional fonts) and fonts-font-awesome (the icon fonts). The
builds need none of them: the tables are committed, with the fonts'
licences beside them. Two runs give the same bytes.

The fonts keep the toolkit's fixed numbers: line heights and base lines,
4 bits per pixel, the character maps, advances of 43..206 sixteenths at 14
pixels (space 63, 'A' 148) and 67..324 at 22, largest boxes 13 x 14 and
20 x 22, 57 kerning pairs of -4..-25 (f-f, P-comma, P-period at the ends,
A-T -13) and -7..-39 (A-T -21); icons advance 14 and 22 pixels in boxes of
at most 14 x 14 and 22 x 20. DejaVu's advances are mapped linearly onto the
range, glyphs drawn at the largest size whose boxes fit, and the kerning
values come from how far the two glyphs' facing profiles stand apart. Font
Awesome 4.7 lacks U+F304, U+F55A, U+F7C2 and U+F8A2; simple glyphs of our
own (a pencil, a backspace key, a memory card, a crossed circle) stand in.
"""
import os
import sys

import freetype
from PIL import Image, ImageDraw

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
AWESOME = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf"

TEXT_CPS = list(range(0x20, 0x7F)) + [0xB0, 0x2022]
ICON_CPS = [0xF001, 0xF008, 0xF00B, 0xF00C, 0xF00D, 0xF011, 0xF013, 0xF015, 0xF019, 0xF01C, 0xF021, 0xF026, 0xF027,
            0xF028, 0xF03E, 0xF043, 0xF048, 0xF04B, 0xF04C, 0xF04D, 0xF051, 0xF052, 0xF053, 0xF054, 0xF067, 0xF068,
            0xF06E, 0xF070, 0xF071, 0xF074, 0xF077, 0xF078, 0xF079, 0xF07B, 0xF093, 0xF095, 0xF0C4, 0xF0C5, 0xF0C7,
            0xF0C9, 0xF0E0, 0xF0E7, 0xF0EA, 0xF0F3, 0xF11C, 0xF124, 0xF15B, 0xF1EB, 0xF240, 0xF241, 0xF242, 0xF243,
            0xF244, 0xF287, 0xF293, 0xF2ED, 0xF304, 0xF55A, 0xF7C2, 0xF8A2]
KERN_PAIRS = ("A-T A-V A-W A-Y A-v A-w A-y F-, F-. F-A L-T L-V L-W L-Y L-y P-, P-. P-A T-, T-- T-. T-A T-a T-c T-e "
              "T-o T-r T-u T-w T-y V-, V-. V-A V-a V-e V-o W-, W-. W-A W-a W-e W-o Y-, Y-. Y-A Y-a Y-e Y-o f-f r-, "
              "r-. v-, v-. w-, w-. y-, y-.").split()

TEXT_FONTS = [
    # name, line height, base line, box w, box h, advance range, fixed advances, kerning range, A-T
    ("brae_sans_14", 16, 3, 13, 14, (43, 206), {0x20: 63, 0x41: 148}, (4, 25), 13, "kav_font_symbols_14"),
    ("brae_sans_22", 25, 5, 20, 22, (67, 324), {}, (7, 39), 21, "kav_font_symbols_22"),
]
ICON_FONTS = [
    ("symbols_14", 16, 3, 14, 14, 14),
    ("symbols_22", 25, 5, 22, 20, 22),
]


class Glyph:
    def __init__(self, w, h, left, bottom, rows, adv16):
        self.w, self.h, self.left, self.bottom, self.rows, self.adv16 = w, h, left, bottom, rows, adv16


def render(face, cp, size64):
    """The glyph at a size in 1/64 pixel: box, left bearing, bottom above the
    base line, 8-bit coverage rows and the advance in 1/16 pixel."""
    face.set_char_size(size64)
    face.load_char(cp, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_NORMAL)
    g = face.glyph
    bm = g.bitmap
    # Trim empty rows and columns: the box holds ink only.
    rows_full = [list(bm.buffer[r * bm.pitch:r * bm.pitch + bm.width]) for r in range(bm.rows)]
    r0 = 0
    while r0 < len(rows_full) and not any(rows_full[r0]): r0 += 1
    r1 = len(rows_full)
    while r1 > r0 and not any(rows_full[r1 - 1]): r1 -= 1
    c0, c1 = bm.width, 0
    for r in rows_full[r0:r1]:
        for c, v in enumerate(r):
            if v:
                c0, c1 = min(c0, c), max(c1, c + 1)
    adv16 = (g.advance.x * 16 + 32) // 64
    if r0 >= r1:
        return Glyph(0, 0, 0, 0, [], adv16)
    rows = [r[c0:c1] for r in rows_full[r0:r1]]
    bottom = g.bitmap_top - r1
    return Glyph(c1 - c0, r1 - r0, g.bitmap_left + c0, bottom, rows, adv16)


def to4(v):
    return (v * 15 + 127) // 255


def pack4(glyph):
    vals = [to4(v) for r in glyph.rows for v in r]
    if len(vals) % 2: vals.append(0)
    return bytes((vals[i] << 4) | vals[i + 1] for i in range(0, len(vals), 2))


def largest_fitting(fn, limit_w, limit_h, lo=64, hi=64 * 64):
    """The largest size (1/64 pixel) whose boxes all fit."""
    while lo < hi:
        mid = (lo + hi + 1) // 2
        gl = fn(mid)
        if max(g.w for g in gl) <= limit_w and max(g.h for g in gl) <= limit_h:
            lo = mid
        else:
            hi = mid - 1
    return lo


def pad_to(glyphs, bw, bh):
    """Makes the largest box exactly bw x bh: the widest glyph gets empty
    columns at its right, the tallest empty rows at its bottom."""
    wide = max(glyphs, key=lambda g: g.w)
    while wide.w < bw:
        for r in wide.rows: r.append(0)
        wide.w += 1
    tall = max(glyphs, key=lambda g: g.h)
    while tall.h < bh:
        tall.rows.append([0] * tall.w)
        tall.h += 1
        tall.bottom -= 1


def profile_gap(a, b):
    """How far apart two glyphs stand when set side by side: the smallest
    distance between the right edge of a's ink and the left edge of b's on
    rows both have ink, else between their nearest columns."""
    ra, lb = {}, {}
    for i, row in enumerate(a.rows):
        y = a.bottom + a.h - 1 - i
        xs = [x for x, v in enumerate(row) if v > 64]
        if xs: ra[y] = a.left + max(xs) + 1
    for i, row in enumerate(b.rows):
        y = b.bottom + b.h - 1 - i
        xs = [x for x, v in enumerate(row) if v > 64]
        if xs: lb[y] = b.left + min(xs)
    adv = a.adv16 / 16
    shared = [y for y in ra if y in lb]
    if shared:
        return min(adv - ra[y] + lb[y] for y in shared)
    return (adv - max(ra.values(), default=0)) + min(lb.values(), default=0) + 2


def text_font(spec):
    name, lh, base, bw, bh, (amin, amax), fixed, (kmin, kmax), at, fallback = spec
    face = freetype.Face(DEJAVU)
    size = largest_fitting(lambda s: [render(face, cp, s) for cp in TEXT_CPS], bw, bh)
    glyphs = [render(face, cp, size) for cp in TEXT_CPS]
    pad_to(glyphs, bw, bh)
    # Advances onto the fixed range, then the fixed values.
    nat = [g.adv16 for g in glyphs]
    lo, hi = min(nat), max(nat)
    for cp, g in zip(TEXT_CPS, glyphs):
        g.adv16 = amin + ((g.adv16 - lo) * (amax - amin) * 2 + (hi - lo)) // (2 * (hi - lo))
        if cp in fixed: g.adv16 = fixed[cp]
    # Kerning: wider gaps pull harder, mapped onto the range; the named ends fixed.
    byc = dict(zip(TEXT_CPS, glyphs))
    gaps = [profile_gap(byc[ord(p[0])], byc[ord(p[2])]) for p in KERN_PAIRS]
    glo, ghi = min(gaps), max(gaps)
    kern = {}
    for p, gap in zip(KERN_PAIRS, gaps):
        mag = kmin + int(round((gap - glo) / (ghi - glo) * (kmax - kmin))) if ghi > glo else kmin
        kern[p] = -max(kmin, min(kmax, mag))
    kern["f-f"] = -kmin
    kern["P-,"] = kern["P-."] = -kmax
    kern["A-T"] = -at
    return dict(name=name, lh=lh, base=base, glyphs=glyphs, kern=kern, fallback=fallback)


def own_icon(cp, px):
    """The four icons Font Awesome 4.7 lacks, drawn at four times the size
    and reduced: 8-bit coverage rows of a px x px square."""
    s = px * 4
    im = Image.new("L", (s, s), 0)
    d = ImageDraw.Draw(im)
    m = s // 8
    if cp == 0xF304:    # pencil
        d.polygon([(m, s - m), (m, s - 3 * m), (s - 3 * m, m), (s - m, 3 * m), (3 * m, s - m)], fill=255)
    elif cp == 0xF55A:  # backspace key
        d.polygon([(m, s // 2), (3 * m, 2 * m), (s - m, 2 * m), (s - m, s - 2 * m), (3 * m, s - 2 * m)], fill=255)
        d.line([(4 * m, 3 * m), (6 * m, 5 * m)], fill=0, width=max(2, m // 2))
        d.line([(4 * m, 5 * m), (6 * m, 3 * m)], fill=0, width=max(2, m // 2))
    elif cp == 0xF7C2:  # memory card
        d.polygon([(2 * m, m), (s - 2 * m, m), (s - 2 * m, s - m), (2 * m, s - m), (2 * m, 3 * m)], fill=255)
        for i in range(3):
            x = 3 * m + i * m
            d.rectangle([x, 2 * m, x + m // 2, 3 * m], fill=0)
    else:               # crossed circle
        d.ellipse([m, m, s - m, s - m], outline=255, width=max(2, m))
        d.line([(2 * m, 2 * m), (s - 2 * m, s - 2 * m)], fill=255, width=max(2, m))
    im = im.resize((px, px), Image.BOX)
    data = list(im.getdata())
    return [data[r * px:(r + 1) * px] for r in range(px)]


def trim(rows):
    r0 = 0
    while r0 < len(rows) and not any(rows[r0]): r0 += 1
    r1 = len(rows)
    while r1 > r0 and not any(rows[r1 - 1]): r1 -= 1
    rows = rows[r0:r1]
    c0 = min((c for r in rows for c, v in enumerate(r) if v), default=0)
    c1 = max((c + 1 for r in rows for c, v in enumerate(r) if v), default=0)
    return [r[c0:c1] for r in rows]


def icon_font(spec):
    name, lh, base, bw, bh, adv_px = spec
    face = freetype.Face(AWESOME)
    glyphs = []
    for cp in ICON_CPS:
        if face.get_char_index(cp) == 0:
            rows = trim(own_icon(cp, min(bw, bh)))
            g = Glyph(len(rows[0]), len(rows), 0, 0, rows, adv_px * 16)
        else:
            size = largest_fitting(lambda s: [render(face, cp, s)], bw, bh)
            g = render(face, cp, size)
            g.adv16 = adv_px * 16
        glyphs.append(g)
    pad_to(glyphs, bw, bh)
    for g in glyphs:  # centred in the advance and in the line
        g.left = (adv_px - g.w) // 2
        g.bottom = -base + (lh - g.h) // 2
    return dict(name=name, lh=lh, base=base, glyphs=glyphs, kern=None, fallback=None)


def emit(font):
    name, glyphs = font["name"], font["glyphs"]
    out = []
    w = out.append
    w("// kavCGui/font/KavCFont_%s.cpp" % name)
    w("// Generated by tools/fonts/make_builtin_fonts.py: do not edit. Glyphs from")
    w("// %s (licence: %s beside this file)." % (
        "DejaVu Sans" if "brae" in name else "Font Awesome 4.7 and our own drawings",
        "LICENSE-DejaVu.txt" if "brae" in name else "LICENSE-FontAwesome.txt"))
    w('#include "kavCGui/font/KavCFont.h"')
    w("")
    w("namespace {")
    w("")
    bitmaps, index = [], []
    for g in glyphs:
        index.append(len(bitmaps))
        bitmaps.extend(pack4(g))
    w("const uint8_t glyph_bitmap[] = {")
    for i in range(0, len(bitmaps), 16):
        w("    " + ", ".join("0x%02x" % b for b in bitmaps[i:i + 16]) + ",")
    w("};")
    w("")
    w("const KavCGuiFontFmtTxtGlyphDsc_t glyph_dsc[] = {")
    w("    {0, 0, 0, 0, 0, 0},  // id 0: no glyph")
    for i, g in enumerate(glyphs):
        w("    {%d, %d, %d, %d, %d, %d}," % (index[i], g.adv16, g.w, g.h, g.left, g.bottom))
    w("};")
    w("")
    if "brae" in name:
        w("const uint16_t unicode_list_1[] = {0x0, 0x1f72};")
        w("")
        w("const KavCGuiFontFmtTxtCmap_t cmaps[] = {")
        w("    {32, 95, 1, nullptr, nullptr, 0, KAV_FONT_CMAP_RANGE},")
        w("    {176, 8051, 96, unicode_list_1, nullptr, 2, KAV_FONT_CMAP_SPARSE},")
        w("};")
        ids = {cp: i + 1 for i, cp in enumerate(TEXT_CPS)}
        pairs = sorted((ids[ord(p[0])], ids[ord(p[2])], v) for p, v in font["kern"].items())
        w("")
        w("const uint8_t kern_pair_glyph_ids[] = {")
        for i in range(0, len(pairs), 8):
            w("    " + " ".join("%d, %d," % (a, b) for a, b, _ in pairs[i:i + 8]))
        w("};")
        w("")
        w("const int8_t kern_pair_values[] = {")
        for i in range(0, len(pairs), 16):
            w("    " + ", ".join(str(v) for _, _, v in pairs[i:i + 16]) + ",")
        w("};")
        w("")
        w("const KavCGuiFontFmtTxtKernPairs_t kern_pairs = {kern_pair_glyph_ids, kern_pair_values, %d, 0};" % len(pairs))
        cmap_num, kern = 2, "&kern_pairs"
    else:
        rel = [cp - ICON_CPS[0] for cp in ICON_CPS]
        w("const uint16_t unicode_list_0[] = {")
        for i in range(0, len(rel), 12):
            w("    " + ", ".join("0x%x" % v for v in rel[i:i + 12]) + ",")
        w("};")
        w("")
        w("const KavCGuiFontFmtTxtCmap_t cmaps[] = {")
        w("    {0x%X, %d, 1, unicode_list_0, nullptr, %d, KAV_FONT_CMAP_SPARSE}," % (ICON_CPS[0], rel[-1] + 1, len(rel)))
        w("};")
        cmap_num, kern = 1, "nullptr"
    w("")
    w("KavCGuiFontFmtTxtCache_t cache;")
    w("")
    w("const KavCGuiFontFmtTxtDsc_t font_dsc = {glyph_bitmap, glyph_dsc, cmaps, %s, 16, %d, 4, 0, 0, &cache, 0};" % (kern, cmap_num))
    w("")
    w("}  // namespace")
    w("")
    fb = "&" + font["fallback"] if font["fallback"] else "nullptr"
    w("const KavCGuiFont_t kav_font_%s = {kav_font_get_glyph_dsc_fmt_txt, kav_font_get_bitmap_fmt_txt, %d, %d, 0, -1, 1," % (name, font["lh"], font["base"]))
    w("                                   &font_dsc, %s};" % fb)
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_builtin_fonts.py OUTDIR")
    fonts = [text_font(s) for s in TEXT_FONTS] + [icon_font(s) for s in ICON_FONTS]
    for f in fonts:
        with open(os.path.join(sys.argv[1], "KavCFont_%s.cpp" % f["name"]), "w", newline="\n") as fh:
            fh.write(emit(f))


if __name__ == "__main__":
    main()
