// kavCCoreLib/crypto/ec/KavCWeierstrassCt.cpp
#include "kavCCoreLib/crypto/ec/KavCWeierstrassCt.h"

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCCoreLib/math/KavCMathCt_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

using kav::ct::dword_t;
using kav::ct::word_t;

namespace {

// The reductions are inlined into the multiplications so that the
// product's words stay in registers.
#if defined(__GNUC__)
#define KAV_EC_INLINE inline __attribute__((always_inline))
#else
#define KAV_EC_INLINE inline
#endif

// Numbers are six 64-bit words, least significant first; P-256 uses the
// first four, P-384 all six, and the words above the curve's count stay
// zero. The arithmetic is instantiated per word count, so the fixed loops
// unroll: one code path, two specialisations.
constexpr size_t kMaxWords = 6;

struct Modulus_t {
    bool p256Field;           // the P-256 prime, whose shape shortens the reduction
    word_t m[kMaxWords];      // the modulus
    word_t n0;                // -m^-1 mod 2^64
    word_t one[kMaxWords];    // R mod m, R = 2^(64 limbs)
    word_t rr[kMaxWords];     // R^2 mod m
    word_t m_minus_2[kMaxWords];
};

}  // namespace

namespace {
// Projective (X : Y : Z), affine (X/Z, Y/Z), Montgomery form modulo p. The
// point at infinity is (0 : 1 : 0).
struct Point_t {
    kav::ct::word_t x[kMaxWords];
    kav::ct::word_t y[kMaxWords];
    kav::ct::word_t z[kMaxWords];
};
}  // namespace

struct KavCWeierstrassCtCurve {
    size_t limbs;  // 64-bit words: 4 for P-256, 6 for P-384
    size_t bytes;  // 32 or 48
    Modulus_t p;   // the field
    Modulus_t n;   // the group order
    word_t b[kMaxWords];   // Montgomery form modulo p
    word_t gx[kMaxWords];  // Montgomery form modulo p
    word_t gy[kMaxWords];
    // 0 G .. 15 G, the window of every scalar multiplication of the
    // generator, built with the curve instead of on every call.
    Point_t gTable[16];
};

namespace {

using namespace kav::ct;

// The published domain parameters.
const char P256_P[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
const char P256_N[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
const char P256_B[] = "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B";
const char P256_GX[] = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
const char P256_GY[] = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
const char P384_P[] =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF";
const char P384_N[] =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973";
const char P384_B[] =
    "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF";
const char P384_GX[] =
    "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7";
const char P384_GY[] =
    "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F";

KavCWeierstrassCtCurve_t g_p256;
KavCWeierstrassCtCurve_t g_p384;
KavCOnce_t g_p256_once;
KavCOnce_t g_p384_once;

// ---- limbs ----

template <size_t N>
void limbsFromBytes(word_t *r, const uint8_t *in) {
    for (size_t i = 0; i < kMaxWords; ++i) r[i] = 0;
    for (size_t i = 0; i < N; ++i) r[i] = kav_load_be64(in + 8 * (N - 1 - i));
}

template <size_t N>
void limbsToBytes(uint8_t *out, const word_t *a) {
    for (size_t i = 0; i < N; ++i) kav_store_be64(out + 8 * (N - 1 - i), a[i]);
}

template <size_t N>
word_t limbsEqualMask(const word_t *a, const word_t *b) {
    word_t acc = 0;
    for (size_t i = 0; i < N; ++i) acc |= a[i] ^ b[i];
    return maskIfZero(acc);
}

// ---- modular arithmetic (inputs below m) ----

template <size_t N>
void modAdd(word_t *r, const word_t *a, const word_t *b, const Modulus_t &m) {
    word_t s[N], d[N];
    const word_t carry = wordsAdd(s, a, b, N);
    const word_t borrow = wordsSub(d, s, m.m, N);
    wordsSelect(r, maskFromBit(carry) | maskFromBit(1 ^ borrow), d, s, N);
}

template <size_t N>
void modSub(word_t *r, const word_t *a, const word_t *b, const Modulus_t &m) {
    word_t d[N], s[N];
    const word_t borrow = wordsSub(d, a, b, N);
    (void)wordsAdd(s, d, m.m, N);
    wordsSelect(r, maskFromBit(borrow), s, d, N);
}

// t * R^-1 mod m for the 2N-word t (t < m R), row by row; the carry out of
// each row's top word is added one position higher by the next row, so the
// work never depends on the values. The result is below m.
template <size_t N>
KAV_EC_INLINE void montReduce(word_t *r, word_t *t, const Modulus_t &m) {
    word_t hi = 0;
    KAV_CT_UNROLL
    for (size_t i = 0; i < N; ++i) {
        const word_t q = t[i] * m.n0;
        word_t c = 0;
        KAV_CT_UNROLL
        for (size_t j = 0; j < N; ++j) t[i + j] = mulAdd2(q, m.m[j], t[i + j], c, &c);
        t[i + N] = addCarry(t[i + N], c, hi, &hi);
    }
    word_t d[N];
    const word_t borrow = wordsSub(d, t + N, m.m, N);
    wordsSelect(r, maskIfNonZero(hi) | maskFromBit(1 ^ borrow), d, t + N, N);
}

// The reduction for the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1:
// -p^-1 = 1 mod 2^64, so q is the row's own word, q * p[0] just moves q one
// word up, and p[2] is zero: two multiplications a row instead of four.
KAV_EC_INLINE void montReduceP256(word_t *r, word_t *t, const Modulus_t &m) {
    constexpr word_t kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;
    word_t hi = 0;
    KAV_CT_UNROLL
    for (size_t i = 0; i < 4; ++i) {
        const word_t q = t[i];
        word_t c = q;
        t[i + 1] = mulAdd2(q, kP1, t[i + 1], c, &c);
        t[i + 2] = addCarry(t[i + 2], c, 0, &c);
        t[i + 3] = mulAdd2(q, kP3, t[i + 3], c, &c);
        t[i + 4] = addCarry(t[i + 4], c, hi, &hi);
    }
    word_t d[4];
    const word_t borrow = wordsSub(d, t + 4, m.m, 4);
    wordsSelect(r, maskIfNonZero(hi) | maskFromBit(1 ^ borrow), d, t + 4, 4);
}

template <size_t N>
KAV_EC_INLINE void reduceFor(word_t *r, word_t *t, const Modulus_t &m) {
    if constexpr (N == 4) {
        if (m.p256Field) {  // public: which modulus, never a value
            montReduceP256(r, t, m);
            return;
        }
    }
    montReduce<N>(r, t, m);
}

// (c2, c1, c0) += x * y: one column step of a product-scanning multiply.
KAV_EC_INLINE void mulAcc(word_t x, word_t y, word_t &c0, word_t &c1, word_t &c2) {
    const dword_t p = static_cast<dword_t>(x) * y;
    word_t cy;
    c0 = addCarry(c0, static_cast<word_t>(p), 0, &cy);
    c1 = addCarry(c1, static_cast<word_t>(p >> 64), cy, &cy);
    c2 += cy;
}

// a * b * R^-1 mod m: the full product column by column (each column's
// words summed in a three-word accumulator), then the reduction. For a < R
// and b < m the result is below m. r may be a or b.
template <size_t N>
void montMul(word_t *r, const word_t *a, const word_t *b, const Modulus_t &m) {
    word_t t[2 * N];
    word_t c0 = 0, c1 = 0, c2 = 0;
    KAV_CT_UNROLL
    for (size_t k = 0; k < 2 * N - 1; ++k) {
        KAV_CT_UNROLL
        for (size_t i = (k < N ? 0 : k - N + 1); i <= (k < N ? k : N - 1); ++i) mulAcc(a[i], b[k - i], c0, c1, c2);
        t[k] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    t[2 * N - 1] = c0;
    reduceFor<N>(r, t, m);
}

// a^2 R^-1 mod m: each cross product once, doubled, plus the squares. r may be a.
template <size_t N>
void montSqr(word_t *r, const word_t *a, const Modulus_t &m) {
    word_t t[2 * N];
    word_t c0 = 0, c1 = 0, c2 = 0;
    KAV_CT_UNROLL
    for (size_t k = 0; k < 2 * N - 1; ++k) {
        word_t d0 = 0, d1 = 0, d2 = 0;  // the cross products of this column
        KAV_CT_UNROLL
        for (size_t i = (k < N ? 0 : k - N + 1); 2 * i < k; ++i) mulAcc(a[i], a[k - i], d0, d1, d2);
        d2 = (d2 << 1) | (d1 >> 63);
        d1 = (d1 << 1) | (d0 >> 63);
        d0 <<= 1;
        if (k % 2 == 0) mulAcc(a[k / 2], a[k / 2], d0, d1, d2);
        word_t cy;
        c0 = addCarry(c0, d0, 0, &cy);
        c1 = addCarry(c1, d1, cy, &cy);
        c2 = c2 + d2 + cy;
        t[k] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    t[2 * N - 1] = c0;
    reduceFor<N>(r, t, m);
}

template <size_t N>
void toMont(word_t *r, const word_t *a, const Modulus_t &m) {
    montMul<N>(r, a, m.rr, m);
}

template <size_t N>
void fromMont(word_t *r, const word_t *a, const Modulus_t &m) {
    word_t one[N] = {1};
    montMul<N>(r, a, one, m);
}

// a^(m-2) in Montgomery form. The exponent is public, so the sequence of
// squarings and multiplications is the same for every a; 0 gives 0.
template <size_t N>
void montInverse(word_t *r, const word_t *a, const Modulus_t &m) {
    word_t acc[N], base[N];
    wordsCopy(base, a, N);
    wordsCopy(acc, m.one, N);
    for (size_t bit = 64 * N; bit-- > 0;) {
        montSqr<N>(acc, acc, m);
        if ((m.m_minus_2[bit / 64] >> (bit % 64)) & 1) montMul<N>(acc, acc, base, m);
    }
    wordsCopy(r, acc, N);
    kav_mem_secure_zero(acc, sizeof acc);
    kav_mem_secure_zero(base, sizeof base);
}

void modulusInit(Modulus_t *mod, size_t words, const uint8_t *be) {
    *mod = Modulus_t{};
    wordsFromBytes(mod->m, kMaxWords, be, 8 * words);
    mod->n0 = montgomeryN0(mod->m[0]);
    // R mod m and R^2 mod m by doubling, once per curve.
    word_t d[kMaxWords];
    auto dbl = [&](word_t *x) {
        const word_t carry = wordsAdd(x, x, x, words);
        const word_t borrow = wordsSub(d, x, mod->m, words);
        wordsSelect(x, maskFromBit(carry) | maskFromBit(1 ^ borrow), d, x, words);
    };
    mod->one[0] = 1;
    for (size_t i = 0; i < 64 * words; ++i) dbl(mod->one);
    wordsCopy(mod->rr, mod->one, words);
    for (size_t i = 0; i < 64 * words; ++i) dbl(mod->rr);
    const word_t two[kMaxWords] = {2};
    (void)wordsSub(mod->m_minus_2, mod->m, two, words);
}

// ---- points ----

template <size_t N>
void pointSetInfinity(Point_t *p, const KavCWeierstrassCtCurve_t *c) {
    *p = Point_t{};
    wordsCopy(p->y, c->p.one, N);
}

template <size_t N>
void pointSelect(Point_t *r, word_t mask, const Point_t *a, const Point_t *b) {
    wordsSelect(r->x, mask, a->x, b->x, N);
    wordsSelect(r->y, mask, a->y, b->y, N);
    wordsSelect(r->z, mask, a->z, b->z, N);
}

// Complete addition for a = -3 (Renes, Costello, Batina 2016, algorithm 4):
// right for every pair of inputs, infinity and p = +-q included. out may be
// p or q.
template <size_t N>
void pointAdd(const KavCWeierstrassCtCurve_t *c, Point_t *out, const Point_t *p, const Point_t *q) {
    const Modulus_t &f = c->p;
    word_t t0[N], t1[N], t2[N], t3[N], t4[N], x3[N], y3[N], z3[N];
    montMul<N>(t0, p->x, q->x, f);
    montMul<N>(t1, p->y, q->y, f);
    montMul<N>(t2, p->z, q->z, f);
    modAdd<N>(t3, p->x, p->y, f);
    modAdd<N>(t4, q->x, q->y, f);
    montMul<N>(t3, t3, t4, f);
    modAdd<N>(t4, t0, t1, f);
    modSub<N>(t3, t3, t4, f);
    modAdd<N>(t4, p->y, p->z, f);
    modAdd<N>(x3, q->y, q->z, f);
    montMul<N>(t4, t4, x3, f);
    modAdd<N>(x3, t1, t2, f);
    modSub<N>(t4, t4, x3, f);
    modAdd<N>(x3, p->x, p->z, f);
    modAdd<N>(y3, q->x, q->z, f);
    montMul<N>(x3, x3, y3, f);
    modAdd<N>(y3, t0, t2, f);
    modSub<N>(y3, x3, y3, f);
    montMul<N>(z3, c->b, t2, f);
    modSub<N>(x3, y3, z3, f);
    modAdd<N>(z3, x3, x3, f);
    modAdd<N>(x3, x3, z3, f);
    modSub<N>(z3, t1, x3, f);
    modAdd<N>(x3, t1, x3, f);
    montMul<N>(y3, c->b, y3, f);
    modAdd<N>(t1, t2, t2, f);
    modAdd<N>(t2, t1, t2, f);
    modSub<N>(y3, y3, t2, f);
    modSub<N>(y3, y3, t0, f);
    modAdd<N>(t1, y3, y3, f);
    modAdd<N>(y3, t1, y3, f);
    modAdd<N>(t1, t0, t0, f);
    modAdd<N>(t0, t1, t0, f);
    modSub<N>(t0, t0, t2, f);
    montMul<N>(t1, t4, y3, f);
    montMul<N>(t2, t0, y3, f);
    montMul<N>(y3, x3, z3, f);
    modAdd<N>(y3, y3, t2, f);
    montMul<N>(x3, x3, t3, f);
    modSub<N>(x3, x3, t1, f);
    montMul<N>(z3, t4, z3, f);
    montMul<N>(t1, t3, t0, f);
    modAdd<N>(z3, z3, t1, f);
    wordsCopy(out->x, x3, N);
    wordsCopy(out->y, y3, N);
    wordsCopy(out->z, z3, N);
}

// Complete doubling for a = -3 (the same paper, algorithm 6). out may be p.
template <size_t N>
void pointDouble(const KavCWeierstrassCtCurve_t *c, Point_t *out, const Point_t *p) {
    const Modulus_t &f = c->p;
    word_t t0[N], t1[N], t2[N], t3[N], x3[N], y3[N], z3[N];
    montSqr<N>(t0, p->x, f);
    montSqr<N>(t1, p->y, f);
    montSqr<N>(t2, p->z, f);
    montMul<N>(t3, p->x, p->y, f);
    modAdd<N>(t3, t3, t3, f);
    montMul<N>(z3, p->x, p->z, f);
    modAdd<N>(z3, z3, z3, f);
    montMul<N>(y3, c->b, t2, f);
    modSub<N>(y3, y3, z3, f);
    modAdd<N>(x3, y3, y3, f);
    modAdd<N>(y3, x3, y3, f);
    modSub<N>(x3, t1, y3, f);
    modAdd<N>(y3, t1, y3, f);
    montMul<N>(y3, x3, y3, f);
    montMul<N>(x3, x3, t3, f);
    modAdd<N>(t3, t2, t2, f);
    modAdd<N>(t2, t2, t3, f);
    montMul<N>(z3, c->b, z3, f);
    modSub<N>(z3, z3, t2, f);
    modSub<N>(z3, z3, t0, f);
    modAdd<N>(t3, z3, z3, f);
    modAdd<N>(z3, z3, t3, f);
    modAdd<N>(t3, t0, t0, f);
    modAdd<N>(t0, t3, t0, f);
    modSub<N>(t0, t0, t2, f);
    montMul<N>(t0, t0, z3, f);
    modAdd<N>(y3, y3, t0, f);
    montMul<N>(t0, p->y, p->z, f);
    modAdd<N>(t0, t0, t0, f);
    montMul<N>(z3, t0, z3, f);
    modSub<N>(x3, x3, z3, f);
    montMul<N>(z3, t0, t1, f);
    modAdd<N>(z3, z3, z3, f);
    modAdd<N>(z3, z3, z3, f);
    wordsCopy(out->x, x3, N);
    wordsCopy(out->y, y3, N);
    wordsCopy(out->z, z3, N);
}

template <size_t N>
void generator(Point_t *g, const KavCWeierstrassCtCurve_t *c) {
    *g = Point_t{};
    wordsCopy(g->x, c->gx, N);
    wordsCopy(g->y, c->gy, N);
    wordsCopy(g->z, c->p.one, N);
}

template <size_t N>
void pointFromAffine(Point_t *pt, const KavCWeierstrassCtCurve_t *c, const uint8_t *x, const uint8_t *y) {
    *pt = Point_t{};
    word_t t[kMaxWords];
    limbsFromBytes<N>(t, x);
    toMont<N>(pt->x, t, c->p);
    limbsFromBytes<N>(t, y);
    toMont<N>(pt->y, t, c->p);
    wordsCopy(pt->z, c->p.one, N);
}

// Affine bytes of a point; all ones when it is the point at infinity (whose
// outputs are then zero). out_y may be null.
template <size_t N>
word_t pointToAffine(const KavCWeierstrassCtCurve_t *c, const Point_t *pt, uint8_t *out_x, uint8_t *out_y) {
    word_t zinv[N], t[N];
    const word_t infinity = wordsIsZeroMask(pt->z, N);
    montInverse<N>(zinv, pt->z, c->p);
    montMul<N>(t, pt->x, zinv, c->p);
    fromMont<N>(t, t, c->p);
    limbsToBytes<N>(out_x, t);
    if (out_y != nullptr) {
        montMul<N>(t, pt->y, zinv, c->p);
        fromMont<N>(t, t, c->p);
        limbsToBytes<N>(out_y, t);
    }
    kav_mem_secure_zero(zinv, sizeof zinv);
    kav_mem_secure_zero(t, sizeof t);
    return infinity;
}

template <size_t N>
void windowTable(const KavCWeierstrassCtCurve_t *c, Point_t table[16], const Point_t *base) {
    pointSetInfinity<N>(&table[0], c);
    table[1] = *base;
    for (int i = 2; i < 16; ++i) pointAdd<N>(c, &table[i], &table[i - 1], base);
}

// scalar * table[1] with table = windowTable(table[1]).
template <size_t N>
void scalarMulTable(const KavCWeierstrassCtCurve_t *c, Point_t *out, const uint8_t *scalar, const Point_t *table) {
    word_t k[kMaxWords], k1[N], k2[N], kp[N];
    limbsFromBytes<N>(k, scalar);
    const word_t carry = wordsAdd(k1, k, c->n.m, N);
    (void)wordsAdd(k2, k1, c->n.m, N);
    wordsSelect(kp, maskFromBit(carry), k1, k2, N);

    Point_t acc = table[1];
    Point_t sel;
    for (size_t d = 16 * N; d-- > 0;) {
        for (int s = 0; s < 4; ++s) pointDouble<N>(c, &acc, &acc);
        const word_t digit = (kp[d / 16] >> (4 * (d % 16))) & 15;
        pointSetInfinity<N>(&sel, c);
        for (word_t i = 0; i < 16; ++i) pointSelect<N>(&sel, maskIfEqual(i, digit), &table[i], &sel);
        pointAdd<N>(c, &acc, &acc, &sel);
    }
    *out = acc;
    kav_mem_secure_zero(&acc, sizeof acc);
    kav_mem_secure_zero(&sel, sizeof sel);
    kav_mem_secure_zero(k, sizeof k);
    kav_mem_secure_zero(k1, sizeof k1);
    kav_mem_secure_zero(k2, sizeof k2);
    kav_mem_secure_zero(kp, sizeof kp);
}

// scalar * base for any scalar below 2^(64 N), in the same number of steps
// for every scalar. The scalar is recoded as k' = k + c n - 2^(64 N) with c
// of 1 or 2 (k + c n always has exactly bit 64 N as its top bit, since n >
// 2^(64 N - 1)), the accumulator starts at base for that implicit top bit,
// and each 4-bit digit of k' selects its multiple by a full table scan.
template <size_t N>
void scalarMul(const KavCWeierstrassCtCurve_t *c, Point_t *out, const uint8_t *scalar, const Point_t *base) {
    Point_t table[16];
    windowTable<N>(c, table, base);
    scalarMulTable<N>(c, out, scalar, table);
    kav_mem_secure_zero(table, sizeof table);
}

template <size_t N>
word_t validScalarMask(const KavCWeierstrassCtCurve_t *c, const uint8_t *scalar) {
    word_t k[kMaxWords];
    limbsFromBytes<N>(k, scalar);
    const word_t mask = wordsLessThanMask(k, c->n.m, N) & ~wordsIsZeroMask(k, N);
    kav_mem_secure_zero(k, sizeof k);
    return mask;
}

template <size_t N>
word_t onCurveMask(const KavCWeierstrassCtCurve_t *c, const uint8_t *x, const uint8_t *y) {
    word_t xa[kMaxWords], ya[kMaxWords], xm[N], ym[N], lhs[N], rhs[N], t[N];
    limbsFromBytes<N>(xa, x);
    limbsFromBytes<N>(ya, y);
    const word_t inRange = wordsLessThanMask(xa, c->p.m, N) & wordsLessThanMask(ya, c->p.m, N);
    toMont<N>(xm, xa, c->p);
    toMont<N>(ym, ya, c->p);
    montSqr<N>(lhs, ym, c->p);
    montSqr<N>(rhs, xm, c->p);
    montMul<N>(rhs, rhs, xm, c->p);  // x^3
    modAdd<N>(t, xm, xm, c->p);
    modAdd<N>(t, t, xm, c->p);       // 3x
    modSub<N>(rhs, rhs, t, c->p);
    modAdd<N>(rhs, rhs, c->b, c->p);
    return inRange & limbsEqualMask<N>(lhs, rhs);
}

template <size_t N>
kav_c_status_t mulBaseImpl(const KavCWeierstrassCtCurve_t *c, const uint8_t *scalar, uint8_t *out_x,
                           uint8_t *out_y) {
    if (validScalarMask<N>(c, scalar) == 0) return KAV_INTERNAL_ERR;
    Point_t r;
    scalarMulTable<N>(c, &r, scalar, c->gTable);
    (void)pointToAffine<N>(c, &r, out_x, out_y);
    kav_mem_secure_zero(&r, sizeof r);
    return KAV_OK;
}

template <size_t N>
kav_c_status_t mulPointImpl(const KavCWeierstrassCtCurve_t *c, const uint8_t *scalar, const uint8_t *x,
                            const uint8_t *y, uint8_t *out_x, uint8_t *out_y) {
    if ((validScalarMask<N>(c, scalar) & onCurveMask<N>(c, x, y)) == 0) return KAV_INTERNAL_ERR;
    Point_t base, r;
    pointFromAffine<N>(&base, c, x, y);
    scalarMul<N>(c, &r, scalar, &base);
    (void)pointToAffine<N>(c, &r, out_x, out_y);
    kav_mem_secure_zero(&r, sizeof r);
    return KAV_OK;
}

template <size_t N>
kav_c_status_t mulAddImpl(const KavCWeierstrassCtCurve_t *c, const uint8_t *u1, const uint8_t *u2, const uint8_t *x,
                          const uint8_t *y, uint8_t *out_x, uint8_t *out_y, bool *out_is_infinity) {
    if (onCurveMask<N>(c, x, y) == 0) return KAV_INTERNAL_ERR;
    Point_t q, a, b;
    pointFromAffine<N>(&q, c, x, y);
    scalarMulTable<N>(c, &a, u1, c->gTable);
    scalarMul<N>(c, &b, u2, &q);
    pointAdd<N>(c, &a, &a, &b);
    *out_is_infinity = pointToAffine<N>(c, &a, out_x, out_y) != 0;
    return KAV_OK;
}

template <size_t N>
void reduceImpl(const KavCWeierstrassCtCurve_t *c, const uint8_t *value, uint8_t *out) {
    word_t v[kMaxWords], d[N];
    limbsFromBytes<N>(v, value);
    const word_t borrow = wordsSub(d, v, c->n.m, N);
    wordsSelect(v, maskFromBit(1 ^ borrow), d, v, N);
    limbsToBytes<N>(out, v);
    kav_mem_secure_zero(v, sizeof v);
    kav_mem_secure_zero(d, sizeof d);
}

template <size_t N>
void signatureSImpl(const KavCWeierstrassCtCurve_t *c, const uint8_t *k, const uint8_t *r, const uint8_t *d,
                    const uint8_t *z, uint8_t *out_s) {
    const Modulus_t &n = c->n;
    word_t t[kMaxWords], km[N], rm[N], dm[N], zm[N], kinv[N], s[N];
    limbsFromBytes<N>(t, k);
    toMont<N>(km, t, n);
    limbsFromBytes<N>(t, r);
    toMont<N>(rm, t, n);
    limbsFromBytes<N>(t, d);
    toMont<N>(dm, t, n);
    limbsFromBytes<N>(t, z);
    toMont<N>(zm, t, n);
    montInverse<N>(kinv, km, n);
    montMul<N>(s, rm, dm, n);
    modAdd<N>(s, s, zm, n);
    montMul<N>(s, s, kinv, n);
    fromMont<N>(s, s, n);
    limbsToBytes<N>(out_s, s);
    kav_mem_secure_zero(t, sizeof t);
    kav_mem_secure_zero(km, sizeof km);
    kav_mem_secure_zero(dm, sizeof dm);
    kav_mem_secure_zero(zm, sizeof zm);
    kav_mem_secure_zero(kinv, sizeof kinv);
    kav_mem_secure_zero(s, sizeof s);
    kav_mem_secure_zero(rm, sizeof rm);
}

template <size_t N>
void verificationScalarsImpl(const KavCWeierstrassCtCurve_t *c, const uint8_t *s, const uint8_t *z,
                             const uint8_t *r, uint8_t *out_u1, uint8_t *out_u2) {
    const Modulus_t &n = c->n;
    word_t t[kMaxWords], w[N], x[N];
    limbsFromBytes<N>(t, s);
    toMont<N>(w, t, n);
    montInverse<N>(w, w, n);
    limbsFromBytes<N>(t, z);
    montMul<N>(x, t, w, n);  // plain * Montgomery gives plain
    limbsToBytes<N>(out_u1, x);
    limbsFromBytes<N>(t, r);
    montMul<N>(x, t, w, n);
    limbsToBytes<N>(out_u2, x);
}

// False (and the record left unusable) when a constant does not decode,
// which only an edit of the constants above could cause.
bool curveInit(KavCWeierstrassCtCurve_t *c, size_t bytes, const char *p, const char *n, const char *b,
               const char *gx, const char *gy) {
    *c = KavCWeierstrassCtCurve_t{};
    const size_t limbs = bytes / 8;
    uint8_t buf[8 * kMaxWords];
    word_t t[kMaxWords];
    if (KavCHex_hexDecode(p, 2 * bytes, buf) != KAV_OK) return false;
    modulusInit(&c->p, limbs, buf);
    c->p.p256Field = p == P256_P;
    if (KavCHex_hexDecode(n, 2 * bytes, buf) != KAV_OK) return false;
    modulusInit(&c->n, limbs, buf);
    const char *coords[3] = {b, gx, gy};
    word_t *dest[3] = {c->b, c->gx, c->gy};
    for (int i = 0; i < 3; ++i) {
        if (KavCHex_hexDecode(coords[i], 2 * bytes, buf) != KAV_OK) return false;
        wordsFromBytes(t, kMaxWords, buf, bytes);
        if (limbs == 4) {
            toMont<4>(dest[i], t, c->p);
        } else {
            toMont<6>(dest[i], t, c->p);
        }
    }
    Point_t g;
    if (limbs == 4) {
        generator<4>(&g, c);
        windowTable<4>(c, c->gTable, &g);
    } else {
        generator<6>(&g, c);
        windowTable<6>(c, c->gTable, &g);
    }
    // Set last: a record with bytes 0 is never handed out.
    c->limbs = limbs;
    c->bytes = bytes;
    return true;
}

bool g_p256_ok = false;
bool g_p384_ok = false;
void initP256() { g_p256_ok = curveInit(&g_p256, 32, P256_P, P256_N, P256_B, P256_GX, P256_GY); }
void initP384() { g_p384_ok = curveInit(&g_p384, 48, P384_P, P384_N, P384_B, P384_GX, P384_GY); }

bool isP256(const KavCWeierstrassCtCurve_t *c) { return c->limbs == 4; }

}  // namespace

const KavCWeierstrassCtCurve_t *KavCWeierstrassCt_p256(void) {
    KavCOnce_call(&g_p256_once, initP256);
    return g_p256_ok ? &g_p256 : nullptr;
}

const KavCWeierstrassCtCurve_t *KavCWeierstrassCt_p384(void) {
    KavCOnce_call(&g_p384_once, initP384);
    return g_p384_ok ? &g_p384 : nullptr;
}

size_t KavCWeierstrassCt_byteLength(const KavCWeierstrassCtCurve_t *curve) {
    return curve == nullptr ? 0 : curve->bytes;
}

bool KavCWeierstrassCt_isZero(const uint8_t *value, size_t len) {
    if (value == nullptr) return true;
    word_t acc = 0;
    for (size_t i = 0; i < len; ++i) acc |= value[i];
    return maskIfZero(acc) != 0;
}

bool KavCWeierstrassCt_isValidScalar(const KavCWeierstrassCtCurve_t *curve, const uint8_t *scalar) {
    if (curve == nullptr || scalar == nullptr) return false;
    return (isP256(curve) ? validScalarMask<4>(curve, scalar) : validScalarMask<6>(curve, scalar)) != 0;
}

bool KavCWeierstrassCt_isOnCurve(const KavCWeierstrassCtCurve_t *curve, const uint8_t *x, const uint8_t *y) {
    if (curve == nullptr || x == nullptr || y == nullptr) return false;
    return (isP256(curve) ? onCurveMask<4>(curve, x, y) : onCurveMask<6>(curve, x, y)) != 0;
}

kav_c_status_t KavCWeierstrassCt_randomScalar(const KavCWeierstrassCtCurve_t *curve, uint8_t *out_scalar) {
    if (curve == nullptr || out_scalar == nullptr) return KAV_PARAM_ERR;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const kav_c_status_t st = KavCRandom_bytes(out_scalar, curve->bytes);
        if (st != KAV_OK) {
            kav_mem_secure_zero(out_scalar, curve->bytes);
            KavCLog(0, "EC: the CSPRNG failed (status %d) while generating a scalar\n", static_cast<int>(st));
            return st;
        }
        if (KavCWeierstrassCt_isValidScalar(curve, out_scalar)) return KAV_OK;
    }
    kav_mem_secure_zero(out_scalar, curve->bytes);
    KavCLog(0, "EC: 64 consecutive random scalars were out of range -- the CSPRNG is not producing random bytes\n");
    return KAV_INTERNAL_ERR;
}

kav_c_status_t KavCWeierstrassCt_mulBase(const KavCWeierstrassCtCurve_t *curve, const uint8_t *scalar,
                                         uint8_t *out_x, uint8_t *out_y) {
    if (curve == nullptr || scalar == nullptr || out_x == nullptr || out_y == nullptr) return KAV_PARAM_ERR;
    return isP256(curve) ? mulBaseImpl<4>(curve, scalar, out_x, out_y) : mulBaseImpl<6>(curve, scalar, out_x, out_y);
}

kav_c_status_t KavCWeierstrassCt_mulPoint(const KavCWeierstrassCtCurve_t *curve, const uint8_t *scalar,
                                          const uint8_t *x, const uint8_t *y, uint8_t *out_x, uint8_t *out_y) {
    if (curve == nullptr || scalar == nullptr || x == nullptr || y == nullptr || out_x == nullptr) {
        return KAV_PARAM_ERR;
    }
    return isP256(curve) ? mulPointImpl<4>(curve, scalar, x, y, out_x, out_y)
                         : mulPointImpl<6>(curve, scalar, x, y, out_x, out_y);
}

kav_c_status_t KavCWeierstrassCt_mulAdd(const KavCWeierstrassCtCurve_t *curve, const uint8_t *u1, const uint8_t *u2,
                                        const uint8_t *x, const uint8_t *y, uint8_t *out_x, uint8_t *out_y,
                                        bool *out_is_infinity) {
    if (curve == nullptr || u1 == nullptr || u2 == nullptr || x == nullptr || y == nullptr || out_x == nullptr ||
        out_is_infinity == nullptr) {
        return KAV_PARAM_ERR;
    }
    return isP256(curve) ? mulAddImpl<4>(curve, u1, u2, x, y, out_x, out_y, out_is_infinity)
                         : mulAddImpl<6>(curve, u1, u2, x, y, out_x, out_y, out_is_infinity);
}

void KavCWeierstrassCt_reduceModOrder(const KavCWeierstrassCtCurve_t *curve, const uint8_t *value, uint8_t *out) {
    if (isP256(curve)) {
        reduceImpl<4>(curve, value, out);
    } else {
        reduceImpl<6>(curve, value, out);
    }
}

void KavCWeierstrassCt_ecdsaSignatureS(const KavCWeierstrassCtCurve_t *curve, const uint8_t *k, const uint8_t *r,
                                       const uint8_t *d, const uint8_t *z, uint8_t *out_s) {
    if (isP256(curve)) {
        signatureSImpl<4>(curve, k, r, d, z, out_s);
    } else {
        signatureSImpl<6>(curve, k, r, d, z, out_s);
    }
}

void KavCWeierstrassCt_ecdsaVerificationScalars(const KavCWeierstrassCtCurve_t *curve, const uint8_t *s,
                                                const uint8_t *z, const uint8_t *r, uint8_t *out_u1,
                                                uint8_t *out_u2) {
    if (isP256(curve)) {
        verificationScalarsImpl<4>(curve, s, z, r, out_u1, out_u2);
    } else {
        verificationScalarsImpl<6>(curve, s, z, r, out_u1, out_u2);
    }
}
