# Pixel-run tint: every channel, alpha included, floor((c a + p (255 - a)) / 255)
# with the colour's alpha taken as 255. Runs of 0..67 pixels: "opa colour
# pixels result" (colour as 32-bit hex, pixels as BGRA bytes in hex, "-" for none).
import random
rnd = random.Random(1301)
for i in range(700):
    n = i % 68 if i < 136 else rnd.randrange(68)
    opa = (0, 1, 2, 127, 128, 253, 254, 255)[i % 8] if i < 64 else rnd.randrange(256)
    color = rnd.getrandbits(32)
    px = rnd.randbytes(4 * n)
    c = [(color >> s) & 255 for s in (0, 8, 16)] + [255]
    out = bytes((c[k % 4] * opa + px[k] * (255 - opa)) // 255 for k in range(4 * n))
    print(opa, "%08x" % color, px.hex() or "-", out.hex() or "-")
