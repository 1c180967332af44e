# Vision image glyph blits, modelled pixel by pixel: glyph row i lands on row
# penY + i - ofsY - boxH, column j on penX + ofsX + j; coverage n = i boxW + j
# is the high nibble of byte index + n / 2 when n is even, else the low one;
# c > 0 paints 17 c + p (255 - 17 c) / 255 on every channel. Fields: width
# height channels pixels bitmap index boxW boxH ofsX ofsY advW penX penY
# result nextPen (bytes hex, "-" for none).
import random
rnd = random.Random(6107)
for i in range(400):
    w, h = rnd.randrange(1, 13), rnd.randrange(1, 13)
    ch = (1, 3)[i % 2]
    px = bytearray(rnd.randbytes(w * h * ch))
    if i % 5 == 0:
        px = bytearray(w * h * ch)  # black: coverage alone decides
    bw, bh = rnd.randrange(0, 11), rnd.randrange(0, 11)
    ox, oy = rnd.randrange(-4, 5), rnd.randrange(-6, 5)
    adv = rnd.randrange(0, 20)
    index = rnd.randrange(0, 5)
    nbytes = (bw * bh + 1) // 2
    bitmap = bytearray(rnd.randbytes(index + nbytes + 1))
    if i % 7 == 0:  # full and half coverage
        for k in range(index, index + nbytes):
            bitmap[k] = (0xFF, 0x88, 0xF0)[k % 3]
    penx, peny = rnd.randrange(-14, w + 6), rnd.randrange(-6, h + 14)
    out = bytearray(px)
    for gi in range(bh):
        y = peny + gi - oy - bh
        for gj in range(bw):
            x = penx + ox + gj
            n = gi * bw + gj
            b = bitmap[index + n // 2]
            c = (b >> 4) if n % 2 == 0 else (b & 15)
            if c == 0 or x < 0 or x >= w or y < 0 or y >= h:
                continue
            for k in range(ch):
                o = (y * w + x) * ch + k
                out[o] = 17 * c + out[o] * (255 - 17 * c) // 255
    print(w, h, ch, px.hex(), bitmap.hex(), index, bw, bh, ox, oy, adv, penx, peny, out.hex(), penx + adv)
