# Pixel-run lay over of premultiplied pixels: alpha 0 keeps the destination,
# 255 copies the source, else each channel min(floor(d (255 - a) / 255) + s, 255).
# Runs of 0..67 pixels whose alphas mix 0, 255 and others: "dst src result" (hex, "-" for none).
import random
rnd = random.Random(1302)
for i in range(700):
    n = i % 68 if i < 136 else rnd.randrange(68)
    dst = rnd.randbytes(4 * n)
    kind = rnd.randrange(4)
    src = bytearray(rnd.randbytes(4 * n))
    for p in range(n):
        r = rnd.randrange(10)
        if kind == 0 or r < 3: src[4 * p + 3] = 255
        elif kind == 1 or r < 5: src[4 * p + 3] = 0
    out = bytearray(dst)
    for p in range(n):
        a = src[4 * p + 3]
        if a == 0: continue
        if a == 255:
            out[4 * p:4 * p + 4] = src[4 * p:4 * p + 4]
            continue
        for k in range(4):
            out[4 * p + k] = min(dst[4 * p + k] * (255 - a) // 255 + src[4 * p + k], 255)
    print(dst.hex() or "-", bytes(src).hex() or "-", bytes(out).hex() or "-")
