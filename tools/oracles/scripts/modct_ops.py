# Constant-time modular operations on moduli from 1 to 520 bytes (odd and
# even limb counts, tiny values in wide contexts): operands and answers.
import random
rnd = random.Random(20240611)
sizes = [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 128, 129, 256, 257, 384, 512, 520]
for size in sizes:
    for rep in range(3):
        if rep == 0:
            m = rnd.getrandbits(8 * size) | 1 | (1 << (8 * size - 1))
        elif rep == 1:
            m = (1 << (8 * size)) - 1 if size > 1 else 255
        else:
            m = rnd.getrandbits(8 * size - 5) | 1 | 2
            if m < 3: m = 3
        width = 4 * ((size + 3) // 4)
        def pick():
            c = rnd.randrange(4)
            if c == 0: return m - 1
            if c == 1: return rnd.randrange(min(m, 4))
            return rnd.randrange(m)
        a, b = pick(), pick()
        v = rnd.getrandbits(16 * width - rnd.randrange(3) * 7)
        elen = rnd.choice([0, 1, 3, size, size + 2])
        e = rnd.getrandbits(8 * elen) if elen else 0
        h = lambda x, n: format(x, '0%dx' % (2 * n)) if n else ''
        print(size, h(m, size), h(a, width), h(b, width), h((a + b) % m, width), h((a - b) % m, width),
              h(a * b % m, width), h(v, 2 * width), h(v % m, width), elen, h(e, elen) or '-', h(pow(a, e, m), width))
