# Random mixes of two 32-bit colours by an amount: "a b m result" (hex colours).
import random
rnd = random.Random(1203)
for i in range(4096):
    a, b, m = rnd.getrandbits(32), rnd.getrandbits(32), rnd.randrange(256)
    if i < 16:
        m = (0, 1, 2, 127, 128, 253, 254, 255)[i % 8]
    r = 0
    for sh in (0, 8, 16, 24):
        ca, cb = (a >> sh) & 255, (b >> sh) & 255
        r |= ((ca * m + cb * (255 - m)) // 255) << sh
    print("%08x %08x %d %08x" % (a, b, m, r))
