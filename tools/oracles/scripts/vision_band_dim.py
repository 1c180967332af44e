# Vision image band dimming: bottom cut to the last row, top raised to 0,
# nothing when bottom < top; every byte of rows top..bottom becomes
# (v >> 2) | 0x80. Fields: width height channels pixels top bottom result.
import random
rnd = random.Random(6108)
for i in range(200):
    w, h = rnd.randrange(1, 9), rnd.randrange(1, 9)
    ch = (1, 3)[i % 2]
    px = rnd.randbytes(w * h * ch)
    top, bottom = rnd.randrange(-4, h + 4), rnd.randrange(-4, h + 4)
    out = bytearray(px)
    b, t = min(bottom, h - 1), max(top, 0)
    for y in range(t, b + 1):
        for k in range(w * ch):
            o = y * w * ch + k
            out[o] = (out[o] >> 2) | 0x80
    print(w, h, ch, px.hex(), top, bottom, out.hex())
