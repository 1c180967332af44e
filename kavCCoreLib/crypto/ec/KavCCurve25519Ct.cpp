// kavCCoreLib/crypto/ec/KavCCurve25519Ct.cpp
// The constant-time core of X25519 and Ed25519: arithmetic in GF(2^255 - 19),
// the Montgomery ladder, edwards25519 points in extended coordinates and
// scalars modulo the group order L.
//
// Field elements are five 51-bit limbs (64-bit words, 128-bit products):
// limbs may run a few bits over 51 between operations and are brought to the
// unique form below p only when packed. No branch and no memory index ever
// depends on a secret: exchanges are by mask, inversion and square roots use
// fixed exponent chains, both scalar multiplications take a fixed number of
// steps, and every temporary that held secret-derived data is wiped.
#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

namespace {

typedef unsigned __int128 u128;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

struct Fe_t {
    uint64_t v[5];
};

struct Point_t {
    Fe_t x, y, z, t;
};

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr int64_t ORDER_L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

KavCOnce_t g_once = {};
Fe_t g_d, g_2d, g_sqrt_m1;
Point_t g_base;
// False when the constants did not come out as published (the base point
// then is unusable and every operation on it refuses).
bool g_constants_ok = false;

// ---- field ----

inline void feCarry(Fe_t &h) {
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
    c = h.v[4] >> 51; h.v[4] &= kMask51; h.v[0] += c * 19;
}

inline void feSet(Fe_t &h, uint64_t small) {
    h.v[0] = small;
    h.v[1] = h.v[2] = h.v[3] = h.v[4] = 0;
}

inline void feAdd(Fe_t &h, const Fe_t &a, const Fe_t &b) {
    for (int i = 0; i < 5; ++i) h.v[i] = a.v[i] + b.v[i];
}

// a - b + 4p, carried: b's limbs may be up to 2^53.
inline void feSub(Fe_t &h, const Fe_t &a, const Fe_t &b) {
    h.v[0] = a.v[0] + 0x1FFFFFFFFFFFB4ULL - b.v[0];
    h.v[1] = a.v[1] + 0x1FFFFFFFFFFFFCULL - b.v[1];
    h.v[2] = a.v[2] + 0x1FFFFFFFFFFFFCULL - b.v[2];
    h.v[3] = a.v[3] + 0x1FFFFFFFFFFFFCULL - b.v[3];
    h.v[4] = a.v[4] + 0x1FFFFFFFFFFFFCULL - b.v[4];
    feCarry(h);
}

inline void feNeg(Fe_t &h, const Fe_t &a) {
    Fe_t zero;
    feSet(zero, 0);
    feSub(h, zero, a);
}

// Five 128-bit column sums to limbs: the carries run in 128 bits and the
// part above 2^255 folds back times 19.
inline void feCarryWide(Fe_t &h, u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    r1 += r0 >> 51;
    r2 += r1 >> 51;
    r3 += r2 >> 51;
    r4 += r3 >> 51;
    const u128 top = (r0 & kMask51) + (r4 >> 51) * 19;
    h.v[0] = static_cast<uint64_t>(top) & kMask51;
    h.v[1] = (static_cast<uint64_t>(r1) & kMask51) + static_cast<uint64_t>(top >> 51);
    h.v[2] = static_cast<uint64_t>(r2) & kMask51;
    h.v[3] = static_cast<uint64_t>(r3) & kMask51;
    h.v[4] = static_cast<uint64_t>(r4) & kMask51;
}

// The products are summed in 128 bits and carried there, so inputs with
// limbs up to 2^56 are fine.
inline void feMul(Fe_t &h, const Fe_t &a, const Fe_t &b) {
    const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
    const uint64_t b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
    const u128 r0 = (u128)a0 * b0 + (u128)a1 * b4_19 + (u128)a2 * b3_19 + (u128)a3 * b2_19 + (u128)a4 * b1_19;
    const u128 r1 = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4_19 + (u128)a3 * b3_19 + (u128)a4 * b2_19;
    const u128 r2 = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4_19 + (u128)a4 * b3_19;
    const u128 r3 = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4_19;
    const u128 r4 = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;
    feCarryWide(h, r0, r1, r2, r3, r4);
}

inline void feSquare(Fe_t &h, const Fe_t &a) {
    const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const uint64_t d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2, d3 = 2 * a3;
    const uint64_t a3_19 = 19 * a3, a4_19 = 19 * a4;
    const u128 r0 = (u128)a0 * a0 + (u128)d1 * a4_19 + (u128)d2 * a3_19;
    const u128 r1 = (u128)d0 * a1 + (u128)a3 * a3_19 + (u128)d2 * a4_19;
    const u128 r2 = (u128)d0 * a2 + (u128)a1 * a1 + (u128)d3 * a4_19;
    const u128 r3 = (u128)d0 * a3 + (u128)d1 * a2 + (u128)a4 * a4_19;
    const u128 r4 = (u128)d0 * a4 + (u128)d1 * a3 + (u128)a2 * a2;
    feCarryWide(h, r0, r1, r2, r3, r4);
}

inline void feSquareN(Fe_t &h, const Fe_t &a, int n) {
    feSquare(h, a);
    for (int i = 1; i < n; ++i) feSquare(h, h);
}

inline void feMulSmall(Fe_t &h, const Fe_t &a, uint64_t k) {
    u128 c = 0;
    for (int i = 0; i < 5; ++i) {
        c += (u128)a.v[i] * k;
        h.v[i] = static_cast<uint64_t>(c) & kMask51;
        c >>= 51;
    }
    h.v[0] += static_cast<uint64_t>(c) * 19;
}

// z^(2^250 - 1) and z^11, the common start of both exponent chains.
void fePow250(Fe_t &z2_250_0, Fe_t &z11, const Fe_t &z) {
    Fe_t z2, z9, t, z2_5_0, z2_10_0, z2_20_0, z2_50_0, z2_100_0;
    feSquare(z2, z);
    feSquareN(t, z2, 2);
    feMul(z9, t, z);
    feMul(z11, z9, z2);
    feSquare(t, z11);
    feMul(z2_5_0, t, z9);
    feSquareN(t, z2_5_0, 5);
    feMul(z2_10_0, t, z2_5_0);
    feSquareN(t, z2_10_0, 10);
    feMul(z2_20_0, t, z2_10_0);
    feSquareN(t, z2_20_0, 20);
    feMul(t, t, z2_20_0);
    feSquareN(t, t, 10);
    feMul(z2_50_0, t, z2_10_0);
    feSquareN(t, z2_50_0, 50);
    feMul(z2_100_0, t, z2_50_0);
    feSquareN(t, z2_100_0, 100);
    feMul(t, t, z2_100_0);
    feSquareN(t, t, 50);
    feMul(z2_250_0, t, z2_50_0);
    kav_mem_secure_zero(&z2, sizeof z2);
    kav_mem_secure_zero(&z9, sizeof z9);
    kav_mem_secure_zero(&t, sizeof t);
    kav_mem_secure_zero(&z2_5_0, sizeof z2_5_0);
    kav_mem_secure_zero(&z2_10_0, sizeof z2_10_0);
    kav_mem_secure_zero(&z2_20_0, sizeof z2_20_0);
    kav_mem_secure_zero(&z2_50_0, sizeof z2_50_0);
    kav_mem_secure_zero(&z2_100_0, sizeof z2_100_0);
}

// z^(p - 2) = z^(2^255 - 21).
void feInvert(Fe_t &h, const Fe_t &z) {
    Fe_t z2_250_0, z11;
    fePow250(z2_250_0, z11, z);
    feSquareN(z2_250_0, z2_250_0, 5);
    feMul(h, z2_250_0, z11);
    kav_mem_secure_zero(&z2_250_0, sizeof z2_250_0);
    kav_mem_secure_zero(&z11, sizeof z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3).
void fePow2523(Fe_t &h, const Fe_t &z) {
    Fe_t z2_250_0, z11;
    fePow250(z2_250_0, z11, z);
    feSquareN(z2_250_0, z2_250_0, 2);
    feMul(h, z2_250_0, z);
    kav_mem_secure_zero(&z2_250_0, sizeof z2_250_0);
    kav_mem_secure_zero(&z11, sizeof z11);
}

// The unique value below p, 32 bytes little-endian.
void fePack(uint8_t out[32], const Fe_t &a) {
    Fe_t h = a;
    feCarry(h);
    feCarry(h);
    // h < 2^255 + small: add 19 and see whether that reaches 2^255 (h >= p).
    uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    uint64_t c = h.v[0] >> 51; h.v[0] &= kMask51;
    h.v[1] += c; c = h.v[1] >> 51; h.v[1] &= kMask51;
    h.v[2] += c; c = h.v[2] >> 51; h.v[2] &= kMask51;
    h.v[3] += c; c = h.v[3] >> 51; h.v[3] &= kMask51;
    h.v[4] += c; h.v[4] &= kMask51;
    kav_store_le64(out + 0, h.v[0] | (h.v[1] << 51));
    kav_store_le64(out + 8, (h.v[1] >> 13) | (h.v[2] << 38));
    kav_store_le64(out + 16, (h.v[2] >> 26) | (h.v[3] << 25));
    kav_store_le64(out + 24, (h.v[3] >> 39) | (h.v[4] << 12));
    kav_mem_secure_zero(&h, sizeof h);
}

// 32 bytes little-endian with bit 255 cleared; values of p or more stay
// unreduced and reduce in the arithmetic.
void feUnpack(Fe_t &h, const uint8_t in[32]) {
    h.v[0] = kav_load_le64(in) & kMask51;
    h.v[1] = (kav_load_le64(in + 6) >> 3) & kMask51;
    h.v[2] = (kav_load_le64(in + 12) >> 6) & kMask51;
    h.v[3] = (kav_load_le64(in + 19) >> 1) & kMask51;
    h.v[4] = (kav_load_le64(in + 24) >> 12) & kMask51;
}

inline void feSwapIf(Fe_t &a, Fe_t &b, uint64_t bit) {
    const uint64_t mask = 0 - bit;
    for (int i = 0; i < 5; ++i) {
        const uint64_t t = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= t;
        b.v[i] ^= t;
    }
}

int feParity(const Fe_t &a) {
    uint8_t s[32];
    fePack(s, a);
    const int p = s[0] & 1;
    kav_mem_secure_zero(s, sizeof s);
    return p;
}

bool feEqual(const Fe_t &a, const Fe_t &b) {
    uint8_t sa[32], sb[32];
    fePack(sa, a);
    fePack(sb, b);
    const bool eq = kav_mem_secure_compare(sa, sb, 32);
    kav_mem_secure_zero(sa, sizeof sa);
    kav_mem_secure_zero(sb, sizeof sb);
    return eq;
}

bool feIsZero(const Fe_t &a) {
    Fe_t zero;
    feSet(zero, 0);
    return feEqual(a, zero);
}

// ---- edwards25519 ----

void pointSetIdentity(Point_t &p) {
    feSet(p.x, 0);
    feSet(p.y, 1);
    feSet(p.z, 1);
    feSet(p.t, 0);
}

// The nine temporaries of an addition. A scalar multiplication lends the
// same set to all of its additions and wipes it once at the end.
struct AddScratch {
    Fe_t a, b, c, d, e, f, g, h, t;
};

// p = p + q, the unified formulas for a = -1 (no exceptional cases; also
// doubles).
void pointAdd(Point_t &p, const Point_t &q, AddScratch &s) {
    Fe_t &a = s.a, &b = s.b, &c = s.c, &d = s.d, &e = s.e, &f = s.f, &g = s.g, &h = s.h, &t = s.t;
    feSub(a, p.y, p.x);
    feSub(t, q.y, q.x);
    feMul(a, a, t);  // m1
    feAdd(b, p.y, p.x);
    feAdd(t, q.y, q.x);
    feMul(b, b, t);  // m2
    feMul(c, p.t, q.t);
    feMul(c, c, g_2d);  // m3
    feMul(d, p.z, q.z);
    feAdd(d, d, d);  // m4
    feSub(e, b, a);
    feSub(f, d, c);
    feAdd(g, d, c);
    feAdd(h, b, a);
    feMul(p.x, e, f);
    feMul(p.y, h, g);
    feMul(p.z, g, f);
    feMul(p.t, e, h);
}

inline void pointSwapIf(Point_t &p, Point_t &q, uint64_t bit) {
    feSwapIf(p.x, q.x, bit);
    feSwapIf(p.y, q.y, bit);
    feSwapIf(p.z, q.z, bit);
    feSwapIf(p.t, q.t, bit);
}

// All 256 bits from the top, one addition and one doubling each, whatever
// the scalar.
void pointScalarMul(Point_t &out, const uint8_t scalar[32], const Point_t &base) {
    Point_t p, q = base;
    AddScratch s;
    pointSetIdentity(p);
    for (int i = 255; i >= 0; --i) {
        const uint64_t bit = (scalar[i >> 3] >> (i & 7)) & 1;
        pointSwapIf(p, q, bit);
        pointAdd(q, p, s);
        pointAdd(p, p, s);
        pointSwapIf(p, q, bit);
    }
    out = p;
    kav_mem_secure_zero(&p, sizeof p);
    kav_mem_secure_zero(&q, sizeof q);
    kav_mem_secure_zero(&s, sizeof s);
}

void pointEncode(uint8_t out[32], const Point_t &p) {
    Fe_t zi, x, y;
    feInvert(zi, p.z);
    feMul(x, p.x, zi);
    feMul(y, p.y, zi);
    fePack(out, y);
    out[31] ^= static_cast<uint8_t>(feParity(x) << 7);
    kav_mem_secure_zero(&zi, sizeof zi);
    kav_mem_secure_zero(&x, sizeof x);
    kav_mem_secure_zero(&y, sizeof y);
}

// RFC 8032 5.1.3, refusing non-canonical y (p or more) and x = 0 with the
// sign bit set. Encodings are public: the early exits leak nothing.
bool pointDecode(Point_t &p, const uint8_t in[32]) {
    Fe_t y, u, v, v3, vxx, x, check;
    feUnpack(y, in);
    uint8_t packed[32];
    fePack(packed, y);
    if (std::memcmp(packed, in, 31) != 0 || packed[31] != (in[31] & 0x7f)) return false;
    const int sign = in[31] >> 7;
    Fe_t one;
    feSet(one, 1);
    feSquare(u, y);
    feMul(v, u, g_d);
    feSub(u, u, one);  // y^2 - 1
    feAdd(v, v, one);  // d y^2 + 1
    feSquare(v3, v);
    feMul(v3, v3, v);  // v^3
    feSquare(x, v3);
    feMul(x, x, v);
    feMul(x, x, u);  // u v^7
    fePow2523(x, x);
    feMul(x, x, v3);
    feMul(x, x, u);  // u v^3 (u v^7)^((p-5)/8)
    feSquare(vxx, x);
    feMul(vxx, vxx, v);
    if (!feEqual(vxx, u)) {
        feMul(x, x, g_sqrt_m1);
        feSquare(vxx, x);
        feMul(vxx, vxx, v);
        if (!feEqual(vxx, u)) return false;
    }
    if (feIsZero(x) && sign == 1) return false;
    if (feParity(x) != sign) {
        feNeg(check, x);
        x = check;
    }
    p.x = x;
    p.y = y;
    feSet(p.z, 1);
    feMul(p.t, x, y);
    return true;
}

bool pointHasSmallOrder(const Point_t &p) {
    Point_t q = p;
    AddScratch s;
    pointAdd(q, q, s);
    pointAdd(q, q, s);
    pointAdd(q, q, s);
    return feIsZero(q.x) && feEqual(q.y, q.z);
}

// The number in 64 signed limbs of 8 bits, reduced modulo L into 32 bytes.
void reduceLimbsModL(uint8_t out[32], int64_t x[64]) {
    for (int i = 63; i >= 32; --i) {
        int64_t carry = 0;
        int j;
        for (j = i - 32; j < i - 12; ++j) {
            x[j] += carry - 16 * x[i] * ORDER_L[j - (i - 32)];
            carry = (x[j] + 128) >> 8;  // to the nearest multiple of 256
            x[j] -= carry * 256;
        }
        x[j] += carry;
        x[i] = 0;
    }
    int64_t carry = 0;
    for (int j = 0; j < 32; ++j) {
        x[j] += carry - (x[31] >> 4) * ORDER_L[j];
        carry = x[j] >> 8;
        x[j] &= 255;
    }
    for (int j = 0; j < 32; ++j) x[j] -= carry * ORDER_L[j];
    for (int i = 0; i < 32; ++i) {
        x[i + 1] += x[i] >> 8;
        out[i] = static_cast<uint8_t>(x[i] & 255);
    }
}

void fePowPublic(Fe_t &h, const Fe_t &base, const uint8_t exponent[32]) {
    Fe_t r;
    feSet(r, 1);
    for (int i = 255; i >= 0; --i) {
        feSquare(r, r);
        if ((exponent[i >> 3] >> (i & 7)) & 1) feMul(r, r, base);
    }
    h = r;
}

void initConstants() {
    Fe_t num, den;
    feSet(num, 121665);
    feNeg(num, num);
    feSet(den, 121666);
    feInvert(den, den);
    feMul(g_d, num, den);
    feAdd(g_2d, g_d, g_d);
    // 2^((p - 1) / 4), exponent 2^253 - 5.
    uint8_t e[32];
    std::memset(e, 0xFF, sizeof e);
    e[0] = 0xFB;
    e[31] = 0x1F;
    Fe_t two;
    feSet(two, 2);
    fePowPublic(g_sqrt_m1, two, e);
    // The base point: y = 4/5 with an even x, through the ordinary decoder.
    Fe_t four, five, y;
    feSet(four, 4);
    feSet(five, 5);
    feInvert(five, five);
    feMul(y, four, five);
    uint8_t enc[32];
    fePack(enc, y);
    // The published encoding of the base point: 0x58 then 0x66 repeated.
    uint8_t published[32];
    std::memset(published, 0x66, sizeof published);
    published[0] = 0x58;
    g_constants_ok = std::memcmp(enc, published, sizeof enc) == 0 && pointDecode(g_base, enc);
}

bool ensureConstants() {
    KavCOnce_call(&g_once, initConstants);
    return g_constants_ok;
}

}  // namespace

void KavCCurve25519Ct_x25519(uint8_t *out, const uint8_t *scalar, const uint8_t *u) {
    uint8_t k[32];
    std::memcpy(k, scalar, 32);
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    Fe_t x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
    feUnpack(x1, u);
    feSet(x2, 1);
    feSet(z2, 0);
    x3 = x1;
    feSet(z3, 1);
    uint64_t swap = 0;
    for (int i = 254; i >= 0; --i) {
        const uint64_t bit = (k[i >> 3] >> (i & 7)) & 1;
        swap ^= bit;
        feSwapIf(x2, x3, swap);
        feSwapIf(z2, z3, swap);
        swap = bit;
        feAdd(a, x2, z2);
        feSquare(aa, a);
        feSub(b, x2, z2);
        feSquare(bb, b);
        feSub(e, aa, bb);
        feAdd(c, x3, z3);
        feSub(d, x3, z3);
        feMul(da, d, a);
        feMul(cb, c, b);
        feAdd(t, da, cb);
        feSquare(x3, t);
        feSub(t, da, cb);
        feSquare(t, t);
        feMul(z3, x1, t);
        feMul(x2, aa, bb);
        feMulSmall(t, e, 121665);
        feAdd(t, t, aa);
        feMul(z2, e, t);
    }
    feSwapIf(x2, x3, swap);
    feSwapIf(z2, z3, swap);
    feInvert(z2, z2);
    feMul(x2, x2, z2);
    fePack(out, x2);
    kav_mem_secure_zero(k, sizeof k);
    Fe_t *temps[] = {&x1, &x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb, &t};
    for (Fe_t *f : temps) kav_mem_secure_zero(f, sizeof *f);
    kav_mem_secure_zero(&swap, sizeof swap);
}

kav_c_status_t KavCCurve25519Ct_ed25519MulBase(uint8_t *out_encoded, const uint8_t *scalar) {
    if (!ensureConstants()) {
        std::memset(out_encoded, 0, 32);
        return KAV_INTERNAL_ERR;
    }
    Point_t p;
    pointScalarMul(p, scalar, g_base);
    pointEncode(out_encoded, p);
    kav_mem_secure_zero(&p, sizeof p);
    return KAV_OK;
}

void KavCCurve25519Ct_ed25519ReduceModL(uint8_t *out, const uint8_t *value) {
    int64_t x[64];
    for (int i = 0; i < 64; ++i) x[i] = value[i];
    reduceLimbsModL(out, x);
    kav_mem_secure_zero(x, sizeof x);
}

void KavCCurve25519Ct_ed25519MulAddModL(uint8_t *out, const uint8_t *k, const uint8_t *a, const uint8_t *r) {
    int64_t x[64] = {};
    for (int i = 0; i < 32; ++i) x[i] = r[i];
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) x[i + j] += static_cast<int64_t>(k[i]) * a[j];
    reduceLimbsModL(out, x);
    kav_mem_secure_zero(x, sizeof x);
}

bool KavCCurve25519Ct_ed25519IsCanonicalScalar(const uint8_t *s) {
    if (s == nullptr) return false;
    for (int i = 31; i >= 0; --i) {
        if (s[i] < ORDER_L[i]) return true;
        if (s[i] > ORDER_L[i]) return false;
    }
    return false;  // equal to L
}

bool KavCCurve25519Ct_ed25519IsValidEncoding(const uint8_t *encoded) {
    if (encoded == nullptr || !ensureConstants()) return false;
    Point_t p;
    return pointDecode(p, encoded);
}

bool KavCCurve25519Ct_ed25519HasSmallOrder(const uint8_t *encoded) {
    if (encoded == nullptr || !ensureConstants()) return false;
    Point_t p;
    return pointDecode(p, encoded) && pointHasSmallOrder(p);
}

bool KavCCurve25519Ct_ed25519CheckEquation(const uint8_t *public_key, const uint8_t *r_encoded, const uint8_t *s,
                                           const uint8_t *k) {
    if (public_key == nullptr || r_encoded == nullptr || s == nullptr || k == nullptr || !ensureConstants()) return false;
    Point_t a, r;
    if (!pointDecode(a, public_key) || !pointDecode(r, r_encoded)) return false;
    if (pointHasSmallOrder(a) || pointHasSmallOrder(r)) return false;
    Point_t sb, ka;
    pointScalarMul(sb, s, g_base);
    pointScalarMul(ka, k, a);
    AddScratch scratch;
    pointAdd(ka, r, scratch);
    uint8_t left[32], right[32];
    pointEncode(left, sb);
    pointEncode(right, ka);
    return kav_mem_secure_compare(left, right, 32);
}

