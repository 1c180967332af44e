# P-256 and P-384 scalar multiplications and ECDSA scalar steps by a plain
# affine implementation in pure integer arithmetic.
import random
curves = {
 'P-256': (0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff,
           0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551,
           0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
           0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5, 32),
 'P-384': (0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff,
           0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973,
           0xaa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7,
           0x3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f, 48)}
rnd = random.Random(256384)
def add(P, Q, p):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q: l = (3 * P[0] * P[0] - 3) * pow(2 * P[1], -1, p) % p
    else: l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
def mul(k, P, p):
    R = None
    for bit in bin(k)[2:]:
        R = add(R, R, p)
        if bit == '1': R = add(R, P, p)
    return R
for name, (p, n, gx, gy, L) in curves.items():
    G = (gx, gy)
    h = lambda v: format(v, '0%dx' % (2 * L))
    for i in range(12):
        k = [1, 2, 3, n - 2, (1 << (8 * L - 1)) % n][i] if i < 5 else rnd.randrange(1, n)
        d = rnd.randrange(1, n)
        Q = mul(d, G, p)
        R = mul(k, Q, p)
        u1, u2 = rnd.randrange(0, 1 << (8 * L)), rnd.randrange(0, 1 << (8 * L))
        S = add(mul(u1, G, p), mul(u2, Q, p), p)
        r, z = rnd.randrange(1, n), rnd.randrange(0, n)
        s = pow(k, -1, n) * (z + r * d) % n
        w = pow(s, -1, n)
        print(name, h(k), h(mul(k, G, p)[0]), h(mul(k, G, p)[1]), h(d), h(Q[0]), h(Q[1]), h(R[0]), h(R[1]),
              h(u1), h(u2), h(S[0]), h(S[1]), h(r), h(z), h(s), h(z * w % n), h(r * w % n))
