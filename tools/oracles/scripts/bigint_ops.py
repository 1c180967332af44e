# Every big-integer operation on random operands up to 8192 bits, with sizes
# at block boundaries and one-block divisors: operands and python3's answers.
import random, math
rnd = random.Random(8192)
bits = [1, 7, 31, 32, 33, 63, 64, 65, 96, 127, 128, 200, 255, 256, 257, 511, 512, 1000, 1024, 2048, 3000, 4096, 6000, 8191, 8192]
def r(nb):
    kind = rnd.randrange(5)
    if kind == 0: return (1 << nb) - 1
    if kind == 1: return 1 << (nb - 1)
    return rnd.getrandbits(nb) | (1 << (nb - 1))
h = lambda x: format(x, 'x')
for i in range(160):
    a = r(rnd.choice(bits)); b = r(rnd.choice(bits))
    if i % 7 == 0: b = rnd.randrange(1, 1 << 32)
    if i % 11 == 0: b = a
    big, small = max(a, b), min(a, b)
    q, rem = divmod(a, b)
    m = r(rnd.choice(bits[:23])) | 1
    if m < 3: m = 3
    em = r(rnd.choice(bits[:19]))
    e = r(rnd.choice(bits if i % 8 == 0 else bits[:20]))
    inv = pow(a, -1, m) if math.gcd(a, m) == 1 else -1
    sl = rnd.randrange(0, 16385 - a.bit_length())
    sr = rnd.randrange(0, 9000)
    print(h(a), h(b), h(a + b), h(big - small), h(a * b), h(q), h(rem), h(math.gcd(a, b)),
          h(m), h(e), h(pow(a, e, m)), h(em), h(pow(b, e % (1 << 600), em)), h(inv) if inv >= 0 else '-',
          sl, h(a << sl), sr, h(a >> sr), h(a & b), h(a | b), h(a ^ b),
          h((a + b) % m), h((a - b) % m), h(a * b % m))
