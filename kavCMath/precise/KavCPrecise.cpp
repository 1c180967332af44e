// kavCMath/precise/KavCPrecise.cpp
#include "kavCMath/precise/KavCPrecise.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

// Coefficient tables (external linkage: the tests read them).
extern const double g_kavPreciseLogCoef[11];
extern const double g_kavPreciseExpCoef[12];
extern const double g_kavPreciseExp2Coef[13];
extern const double g_kavPreciseSinCoef[8];
extern const double g_kavPreciseCosCoef[8];
extern const double g_kavPreciseAtanCoef[12];
extern const uint32_t g_kavPreciseTwoOverPiBits[48];

// 1/3, 1/5, ..., 1/23: 2 atanh(s) / (2s) in powers of s^2.
const double g_kavPreciseLogCoef[11] = {
    1.0 / 3, 1.0 / 5, 1.0 / 7, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23,
};
// 1/2! .. 1/13!
const double g_kavPreciseExpCoef[12] = {
    1.0 / 2,           1.0 / 6,           1.0 / 24,           1.0 / 120,           1.0 / 720,
    1.0 / 5040,        1.0 / 40320,       1.0 / 362880,       1.0 / 3628800,       1.0 / 39916800,
    1.0 / 479001600.0, 1.0 / 6227020800.0,
};
// (ln 2)^k / k! for k = 1..13
const double g_kavPreciseExp2Coef[13] = {
    0.6931471805599453,     0.2402265069591007,     0.05550410866482158,   0.009618129107628477,
    0.0013333558146428443,  0.00015403530393381608, 1.525273380405984e-05, 1.3215486790144307e-06,
    1.0178086009239699e-07, 7.054911620801123e-09,  4.445538271870811e-10, 2.5678435993488202e-11,
    1.3691488853904128e-12,
};
// (-1)^k / (2k+1)!, k = 1..8
const double g_kavPreciseSinCoef[8] = {
    -1.0 / 6,         1.0 / 120,           -1.0 / 5040,           1.0 / 362880,
    -1.0 / 39916800,  1.0 / 6227020800.0,  -1.0 / 1307674368000.0, 1.0 / 355687428096000.0,
};
// (-1)^k / (2k+2)!, k = 1..8
const double g_kavPreciseCosCoef[8] = {
    1.0 / 24,           -1.0 / 720,            1.0 / 40320,            -1.0 / 3628800,
    1.0 / 479001600.0,  -1.0 / 87178291200.0,  1.0 / 20922789888000.0, -1.0 / 6402373705728000.0,
};
// (-1)^k / (2k+1), k = 1..12
const double g_kavPreciseAtanCoef[12] = {
    -1.0 / 3, 1.0 / 5, -1.0 / 7, 1.0 / 9, -1.0 / 11, 1.0 / 13, -1.0 / 15, 1.0 / 17, -1.0 / 19, 1.0 / 21, -1.0 / 23,
    1.0 / 25,
};
// The binary fraction of 2/pi, 1536 bits, most significant word first.
const uint32_t g_kavPreciseTwoOverPiBits[48] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D,
    0xA9E39161, 0x5EE61B08, 0x6599855F, 0x14A06840, 0x8DFFD880, 0x4D732731, 0x06061556, 0xCA73A8C9,
};

namespace {

// 10^0 .. 10^22, each exact.
constexpr double pow10[24] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 0};

constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 x 2^52
constexpr double kSplitter = 134217729.0;           // 2^27 + 1
constexpr double kLn2Hi = 0.6931471805598903;       // 42 bits: k * kLn2Hi is exact for |k| <= 2^11
constexpr double kLn2Lo = 5.497923018708371e-14;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn2Hi27 = 0.6931471824645996;
constexpr double kLn2Lo27 = -1.904654323148236e-9;
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kInvLn2Lo = 2.0355273740931033e-17;
constexpr double kInvLn10 = 0.4342944819032518;
constexpr double kInvLn10Lo = 1.098319650216765e-17;
constexpr double kLog10Of2 = 0.3010299956639812;
constexpr double kLog10Of2Lo = -2.8037281277851704e-18;
constexpr double kThird = 0.3333333333333333;
constexpr double kThirdLo = 1.850371707708594e-17;
constexpr double kPiO2Med1 = 1.5707963267341256;  // 31 bits
constexpr double kPiO2Med2 = 6.077100506303966e-11;  // 32 bits
constexpr double kPiO2Med3 = 2.0222662487959506e-21;
constexpr double kPiO2 = 1.5707963267948966;
constexpr double kPiO2Lo = 6.123233995736766e-17;
constexpr double kPi = 3.141592653589793;
constexpr double kPiLo = 1.2246467991473532e-16;
constexpr double kPiO4 = 0.7853981633974483;
constexpr double kPiO4Lo = 3.061616997868383e-17;
constexpr double k3PiO4 = 2.356194490192345;
constexpr double kTanPiO8 = 0.41421356237309503;
constexpr double kTanPiO16 = 0.198912367379658;
constexpr double kAtanTanPiO8 = 0.39269908169872414;
constexpr double kAtanTanPiO8Lo = 3.060132146563891e-18;
constexpr double kTwo27 = 7.450580596923828e-09;  // 2^-27

inline uint64_t bitsOf(double x) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    return u;
}
inline double fromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, 8);
    return x;
}
inline bool isNan(double x) { return x != x; }
inline bool isInf(double x) { return (bitsOf(x) & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull; }
inline double absOf(double x) { return fromBits(bitsOf(x) & 0x7FFFFFFFFFFFFFFFull); }
inline bool signBit(double x) { return (bitsOf(x) >> 63) != 0; }
inline double withSign(double mag, bool negative) {
    return fromBits((bitsOf(mag) & 0x7FFFFFFFFFFFFFFFull) | (negative ? 0x8000000000000000ull : 0));
}
inline double quietNan() { return std::numeric_limits<double>::quiet_NaN(); }
inline double roundToInt(double x) { return (x + kRoundMagic) - kRoundMagic; }

// 2^k for -1022 <= k <= 1023, straight into the exponent field.
inline double pow2(int k) { return fromBits(static_cast<uint64_t>(k + 1023) << 52); }

// x * 2^k for |k| <= 1100 in two steps, so that no factor overflows or
// underflows before the last multiplication.
inline double scale2(double x, int k) {
    if (k >= -1022 && k <= 1023) return x * pow2(k);  // one factor suffices
    const int h = static_cast<int>(roundToInt(k * 0.5));
    return x * pow2(k - h) * pow2(h);
}

// Polynomials by Estrin's scheme: the same terms as Horner's rule in a
// shallower tree, so that the multiplications of one call overlap.
template <int N>
inline double estrin(const double *c, double x, double x2, double x4, double x8) {
    if constexpr (N == 1) {
        return c[0];
    } else if constexpr (N == 2) {
        return c[0] + c[1] * x;
    } else if constexpr (N <= 4) {
        return estrin<2>(c, x, x2, x4, x8) + x2 * estrin<N - 2>(c + 2, x, x2, x4, x8);
    } else if constexpr (N <= 8) {
        return estrin<4>(c, x, x2, x4, x8) + x4 * estrin<N - 4>(c + 4, x, x2, x4, x8);
    } else {
        static_assert(N <= 16);
        return estrin<8>(c, x, x2, x4, x8) + x8 * estrin<N - 8>(c + 8, x, x2, x4, x8);
    }
}
// c[0] + c[1] x + ... + c[N-1] x^(N-1)
template <int N>
inline double poly(const double *c, double x) {
    const double x2 = x * x, x4 = x2 * x2;
    return estrin<N>(c, x, x2, x4, x4 * x4);
}

// ---- double-double arithmetic ----
struct DD {
    double hi, lo;
};

inline DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
inline DD fastTwoSum(double a, double b) {  // |a| >= |b| (or a == 0)
    const double s = a + b;
    return {s, b - (s - a)};
}
inline void split(double v, double &h, double &l) {
    const double t = v * kSplitter;
    h = t - (t - v);
    l = v - h;
}
inline DD twoProd(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
inline DD ddMul(DD a, DD b) {
    DD p = twoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo);
}
inline DD ddMulD(DD a, double b) {
    DD p = twoProd(a.hi, b);
    p.lo += a.lo * b;
    return fastTwoSum(p.hi, p.lo);
}
inline DD ddAdd(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    s.lo += a.lo + b.lo;
    return fastTwoSum(s.hi, s.lo);
}
inline DD ddDiv(DD a, DD b) {
    const double q = a.hi / b.hi;
    const DD p = twoProd(q, b.hi);
    const double r = (((a.hi - p.hi) - p.lo) + a.lo - q * b.lo) / b.hi;
    return fastTwoSum(q, r);
}

// ---- logarithm core ----
// x positive and finite: x = 2^e * (1 + f), f in [sqrt(2)/2 - 1, sqrt(2) - 1].
struct Reduced {
    int e;
    double f;
};
inline Reduced reduceLog(double x) {
    int e = 0;
    uint64_t u = bitsOf(x);
    if ((u >> 52) == 0) {  // subnormal
        x *= 18014398509481984.0;  // 2^54
        u = bitsOf(x);
        e = -54;
    }
    e += static_cast<int>(u >> 52) - 1023;
    const uint64_t mant = u & 0x000FFFFFFFFFFFFFull;
    // Above sqrt(2) the mantissa is halved, without a branch (random
    // arguments would mispredict half of them): 0x6A09E667F3BCD is the
    // fraction of sqrt(2) = 1.4142135623730951.
    const uint64_t big = mant > 0x6A09E667F3BCDull ? 1 : 0;
    const double m = fromBits(mant | ((0x3FFull - big) << 52));
    return {e + static_cast<int>(big), m - 1.0};
}

// log(1 + f) as a double-double: 2 atanh(s) with s = f / (2 + f), the
// s^2/3 term of the series kept exactly and the rest in double.
inline DD log1pCore(double f) {
    const DD d = fastTwoSum(2.0, f);
    const double inv = 1.0 / d.hi;
    const double sh0 = f * inv;
    const DD p = twoProd(sh0, d.hi);
    const DD s = fastTwoSum(sh0, (((f - p.hi) - p.lo) - sh0 * d.lo) * inv);
    const double z = s.hi * s.hi;
    const double q = poly<10>(g_kavPreciseLogCoef + 1, z);
    // 2 atanh(s) = 2s (1 + z/3 + z^2 q); q here starts at 1/5.
    DD zz = twoProd(s.hi, s.hi);
    zz.lo += 2.0 * s.hi * s.lo;
    DD w = twoSum(kThird, zz.hi * q);
    w.lo += kThirdLo + zz.lo * q;
    const DD series = ddMul(zz, w);               // z/3 + z^2 q
    const DD twoS = {2.0 * s.hi, 2.0 * s.lo};
    const DD tail = ddMul(twoS, series);
    return ddAdd(twoS, tail);
}

// log(1 + f) as a double-double good to about 2^-60: 2s and the rest of
// the series summed in double (the rest is at most a hundredth of 2s).
inline DD log1pFast(double f) {
    const DD d = fastTwoSum(2.0, f);
    const double inv = 1.0 / d.hi;
    const double sh = f * inv;  // its error goes into sl
    const DD p = twoProd(sh, d.hi);
    const double sl = (((f - p.hi) - p.lo) - sh * d.lo) * inv;
    const double z = sh * sh;
    const double q = poly<11>(g_kavPreciseLogCoef, z);
    return fastTwoSum(2.0 * sh, 2.0 * sl + 2.0 * sh * z * q);
}

// ln x as a double-double from log(1 + f) and the exponent.
inline DD lnFrom(const Reduced &r, DD l) {
    const double e = r.e;
    DD s = twoSum(e * kLn2Hi, l.hi);  // e * kLn2Hi is exact
    s.lo += l.lo + e * kLn2Lo;
    return fastTwoSum(s.hi, s.lo);
}

// e^(th + tl) for |th| <= 0.36, before scaling.
inline double expSmall(double th, double tl) {
    const double p = poly<12>(g_kavPreciseExpCoef, th);
    const DD one = fastTwoSum(1.0, th);
    return one.hi + (one.lo + tl + th * tl + th * th * p);
}

// e^(h + l) for |h| < 762 (1100 ln 2), the low part carried into the
// reduced argument.
inline double expDD(double h, double l) {
    const double k = roundToInt(h * kInvLn2);
    const double t1 = h - k * kLn2Hi;  // exact: k * kLn2Hi has 53 bits and lies near h
    const double w = k * kLn2Lo;
    const DD t = twoSum(t1, -w);
    const DD tn = fastTwoSum(t.hi, t.lo + l);
    return scale2(expSmall(tn.hi, tn.lo), static_cast<int>(k));
}

// ---- trigonometric reduction ----

// Payne-Hanek: ax = r + q pi/2 with r in [-pi/4, pi/4] as a double-double.
void reduceLarge(double ax, double *out_hi, double *out_lo, int *out_q) {
    const uint64_t u = bitsOf(ax);
    const int biased = static_cast<int>(u >> 52);
    const uint64_t m = (u & 0x000FFFFFFFFFFFFFull) | 0x0010000000000000ull;
    const int E = biased - 1075;  // ax = m * 2^E
    const int w = biased < 1077 + 32 ? 0 : (biased - 1077) / 32;
    // P = m * W, W the 256-bit window of 2/pi, in 32-bit limbs (least first).
    uint32_t P[10] = {};
    const uint64_t mlo = m & 0xFFFFFFFFull, mhi = m >> 32;
    for (int j = 0; j < 8; ++j) {
        const uint64_t word = g_kavPreciseTwoOverPiBits[w + 7 - j];  // limb j of W
        uint64_t carry = 0;
        // m * word at limb offset j.
        const uint64_t a = word * mlo;  // < 2^64
        const uint64_t b = word * mhi;  // < 2^53
        uint64_t t = uint64_t{P[j]} + (a & 0xFFFFFFFFull);
        P[j] = static_cast<uint32_t>(t);
        carry = t >> 32;
        t = uint64_t{P[j + 1]} + (a >> 32) + (b & 0xFFFFFFFFull) + carry;
        P[j + 1] = static_cast<uint32_t>(t);
        carry = t >> 32;
        t = uint64_t{P[j + 2]} + (b >> 32) + carry;
        P[j + 2] = static_cast<uint32_t>(t);
        carry = t >> 32;
        for (int k = j + 3; carry != 0 && k < 10; ++k) {
            t = uint64_t{P[k]} + carry;
            P[k] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
    // The binary point lies B bits above the bottom of P.
    const int B = 32 * w + 256 - E;
    const auto bitAt = [&](int i) -> uint64_t {
        if (i < 0 || i >= 320) return 0;
        return (P[i >> 5] >> (i & 31)) & 1u;
    };
    // 192 fraction bits below the point, most significant first, in three words.
    uint64_t fr[3] = {};
    for (int i = 0; i < 192; ++i) fr[i >> 6] |= bitAt(B - 1 - i) << (63 - (i & 63));
    int q = static_cast<int>(bitAt(B) | bitAt(B + 1) << 1);
    bool negative = false;
    if ((fr[0] >> 63) != 0) {  // fraction >= 1/2: take 1 - fraction, next quadrant
        negative = true;
        ++q;
        uint64_t borrow = 1;
        for (int i = 2; i >= 0; --i) {
            const uint64_t v = ~fr[i] + borrow;
            borrow = (borrow != 0 && v == 0) ? 1 : 0;
            fr[i] = v;
        }
    }
    // The leading 106 bits after the first set bit.
    int lead = 0;
    while (lead < 192 && ((fr[lead >> 6] >> (63 - (lead & 63))) & 1u) == 0) ++lead;
    const auto bitsFrom = [&](int start, int count) -> uint64_t {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i) {
            const int at = start + i;
            const uint64_t bit = at < 192 ? (fr[at >> 6] >> (63 - (at & 63))) & 1u : 0;
            v = v << 1 | bit;
        }
        return v;
    };
    double hi = 0.0, lo = 0.0;
    if (lead < 192) {
        // Bit `lead` has weight 2^-(lead + 1).
        hi = std::ldexp(static_cast<double>(bitsFrom(lead, 53)), -(lead + 53));
        lo = std::ldexp(static_cast<double>(bitsFrom(lead + 53, 53)), -(lead + 106));
    }
    // Times pi/2 in double-double (pi/2 with a 26-bit high part).
    constexpr double kPiO2H26 = 1.5707963407039642, kPiO2M = -1.3909067675399456e-8;
    double hh, hl;
    split(hi, hh, hl);
    const double p1 = hh * kPiO2H26;  // exact
    const double rest = hl * kPiO2H26 + hi * kPiO2M + (lo * kPiO2 + hi * kPiO2Lo);
    DD r = fastTwoSum(p1, rest);
    if (negative) r = {-r.hi, -r.lo};
    *out_hi = r.hi;
    *out_lo = r.lo;
    *out_q = q & 3;
}

// x (finite, |x| >= 2^-27) = (r + rl) + q pi/2.
void reduceTrig(double x, double *r, double *rl, int *quadrant) {
    const double ax = absOf(x);
    if (ax <= 823549.6645826427) {
        const double q = roundToInt(x * 0.6366197723675814);
        const double r1 = x - q * kPiO2Med1;  // exact
        const DD r2 = twoSum(r1, -(q * kPiO2Med2));
        const DD r3 = twoSum(r2.hi, -(q * kPiO2Med3));
        const DD out = fastTwoSum(r3.hi, r3.lo + r2.lo);
        // Near a multiple of pi/2 the three-part pi/2 runs out of bits:
        // take the exact reduction there.
        if (q == 0.0 || absOf(out.hi) >= 9.313225746154785e-10) {  // 2^-30
            *r = out.hi;
            *rl = out.lo;
            *quadrant = static_cast<int>(static_cast<int64_t>(q) & 3);
            return;
        }
    }
    int q = 0;
    reduceLarge(ax, r, rl, &q);
    if (signBit(x)) {
        *r = -*r;
        *rl = -*rl;
        q = (4 - q) & 3;
    }
    *quadrant = q;
}

// sin and cos of r + rl, |r| <= pi/4, as double-doubles.
void sinCosKernel(double r, double rl, DD *s, DD *c) {
    const DD zz = twoProd(r, r);
    const double z = zz.hi;
    const double ps = poly<8>(g_kavPreciseSinCoef, z);
    const double pc = poly<8>(g_kavPreciseCosCoef, z);
    const double half = 0.5 * z;
    *s = fastTwoSum(r, z * r * ps + (1.0 - half) * rl);
    const double c0 = 1.0 - half;
    const double corr = ((1.0 - c0) - half) - 0.5 * zz.lo;
    *c = fastTwoSum(c0, z * z * pc - r * rl + corr);
}

// ---- arctangent ----

// atan(t + tl) for 0 <= t <= 1 as a double-double.
DD atanUnit(double t, double tl) {
    DD add = {0.0, 0.0};
    DD v = {t, tl};
    if (t > kTanPiO8) {  // now in [-tan(pi/8), 0]
        const DD num = ddAdd(v, {-1.0, 0.0});
        const DD den = ddAdd(v, {1.0, 0.0});
        v = ddDiv(num, den);
        add = {kPiO4, kPiO4Lo};
    }
    if (v.hi > kTanPiO16 || v.hi < -kTanPiO16) {  // now within tan(pi/16)
        const bool neg = v.hi < 0.0;
        const double c = neg ? -kTanPiO8 : kTanPiO8;
        const DD num = ddAdd(v, {-c, 0.0});
        const DD den = ddAdd({1.0, 0.0}, ddMulD(v, c));
        v = ddDiv(num, den);
        add = ddAdd(add, neg ? DD{-kAtanTanPiO8, -kAtanTanPiO8Lo} : DD{kAtanTanPiO8, kAtanTanPiO8Lo});
    }
    const double z = v.hi * v.hi;
    const double a = poly<12>(g_kavPreciseAtanCoef, z);
    const DD series = fastTwoSum(v.hi, z * v.hi * a + (1.0 - z) * v.lo);
    return ddAdd(add, series);
}

// The angle of (x, y) for x, y >= 0 (not both 0), finite, in [0, pi/2],
// with low parts on both coordinates.
DD angleOf(DD y, DD x) {
    const bool swap = y.hi > x.hi;
    DD num = swap ? x : y, den = swap ? y : x;
    DD t;
    const double q = num.hi / den.hi;
    if (q < 8.673617379884035e-19) {  // 2^-60: atan(q) rounds as q does
        t = {q, 0.0};
    } else {
        // Keep the error terms of the quotient out of overflow and underflow.
        if (den.hi > 8.452712498170644e+270) {  // 2^900
            num = {num.hi * 6.223015277861142e-61, num.lo * 6.223015277861142e-61};  // 2^-200
            den = {den.hi * 6.223015277861142e-61, den.lo * 6.223015277861142e-61};
        } else if (den.hi < 1.1830521861667747e-271) {  // 2^-900
            num = {num.hi * 1.6069380442589903e+60, num.lo * 1.6069380442589903e+60};
            den = {den.hi * 1.6069380442589903e+60, den.lo * 1.6069380442589903e+60};
        }
        t = ddDiv(num, den);
    }
    const DD a = atanUnit(t.hi, t.lo);
    if (!swap) return a;
    return ddAdd({kPiO2, kPiO2Lo}, {-a.hi, -a.lo});
}

// ---- power helpers ----

// |x|^n for 1 <= n <= 1024 as (hi + lo) * 2^ex with hi in [1, 2).
struct Scaled {
    DD v;
    int ex;
};
inline void renorm(Scaled &s) {
    const uint64_t u = bitsOf(s.v.hi);
    const int e = static_cast<int>((u >> 52) & 0x7FF) - 1023;
    const double f = pow2(-e);
    s.v.hi *= f;
    s.v.lo *= f;
    s.ex += e;
}
double intPow(double ax, int n, bool invert) {
    int e0 = 0;
    uint64_t u = bitsOf(ax);
    if ((u >> 52) == 0) {
        ax *= 18014398509481984.0;
        u = bitsOf(ax);
        e0 = -54;
    }
    Scaled base = {{fromBits((u & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull), 0.0},
                   e0 + static_cast<int>(u >> 52) - 1023};
    Scaled acc = {{1.0, 0.0}, 0};
    while (n != 0) {
        if ((n & 1) != 0) {
            acc.v = ddMul(acc.v, base.v);
            acc.ex += base.ex;
            renorm(acc);
        }
        n >>= 1;
        if (n != 0) {
            base.v = ddMul(base.v, base.v);
            base.ex *= 2;
            renorm(base);
        }
    }
    if (invert) {
        acc.v = ddDiv({1.0, 0.0}, acc.v);
        acc.ex = -acc.ex;
    }
    return scale2(acc.v.hi + acc.v.lo, acc.ex);
}

enum class YKind { kOdd, kEven, kNotInt };
inline YKind classify(double y) {
    const double ay = absOf(y);
    if (ay >= 9007199254740992.0) return YKind::kEven;  // 2^53
    const double t = static_cast<double>(static_cast<int64_t>(ay));
    if (t != ay) return YKind::kNotInt;
    return (static_cast<int64_t>(ay) & 1) != 0 ? YKind::kOdd : YKind::kEven;
}

inline double truncAbove(double x) {  // |x| < 2^52, keeps the sign of zero
    return withSign(static_cast<double>(static_cast<int64_t>(x)), signBit(x));
}

}  // namespace

// ---- exponentials ----

double KavCPrecise_expF64(double x) {
    if (isNan(x)) return x;
    if (x >= 760.0) return scale2(expSmall(0.31069010629994087, 0.0), 1096);  // overflows
    if (x < -760.0) x = -760.0;
    const double k = roundToInt(x * kInvLn2);
    const double r1 = x - k * kLn2Hi;  // exact
    const double w = k * kLn2Lo;
    const double r = r1 - w;
    return scale2(expSmall(r, (r1 - r) - w), static_cast<int>(k));
}

double KavCPrecise_exp2F64(double x) {
    if (isNan(x)) return x;
    if (x > 1100.0) x = 1100.0;
    if (x < -1100.0) x = -1100.0;
    const double k = roundToInt(x);
    const double f = x - k;
    const double c = f * kLn2;
    double fh, fl;
    split(f, fh, fl);
    // The exact error of c against f * (kLn2Hi27 + kLn2Lo27).
    const double err = (((fh * kLn2Hi27 - c) + fl * kLn2Hi27) + fh * kLn2Lo27) + fl * kLn2Lo27;
    const double q = poly<12>(g_kavPreciseExp2Coef + 1, f);
    const DD one = fastTwoSum(1.0, c);
    return scale2(one.hi + (one.lo + err + f * f * q), static_cast<int>(k));
}

// ---- logarithms ----

namespace {

inline bool logSpecial(double x, double *out) {
    if (isNan(x)) {
        *out = x;
        return true;
    }
    if (x == 0.0) {
        *out = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (signBit(x)) {
        *out = quietNan();
        return true;
    }
    if (isInf(x)) {
        *out = x;
        return true;
    }
    return false;
}

}  // namespace

double KavCPrecise_logF64(double x) {
    double special;
    if (logSpecial(x, &special)) return special;
    const Reduced r = reduceLog(x);
    const DD l = log1pFast(r.f);
    const double e = r.e;
    const DD a = twoSum(e * kLn2Hi, l.hi);  // e * kLn2Hi is exact
    return a.hi + (a.lo + l.lo + e * kLn2Lo);
}

double KavCPrecise_log2F64(double x) {
    double special;
    if (logSpecial(x, &special)) return special;
    const Reduced r = reduceLog(x);
    const DD t = ddMul(log1pFast(r.f), {kInvLn2, kInvLn2Lo});
    const DD a = twoSum(static_cast<double>(r.e), t.hi);
    return a.hi + (a.lo + t.lo);
}

double KavCPrecise_log10F64(double x) {
    double special;
    if (logSpecial(x, &special)) return special;
    const Reduced r = reduceLog(x);
    const DD l = ddMul(log1pFast(r.f), {kInvLn10, kInvLn10Lo});
    const DD el = ddMulD({kLog10Of2, kLog10Of2Lo}, static_cast<double>(r.e));
    const DD s = ddAdd(el, l);
    const double result = s.hi + s.lo;
    if (result > -0.5 && result < 22.5) {
        const double n = roundToInt(result);
        if (n >= 0.0 && x == pow10[static_cast<int>(n)]) return n;
    }
    return result;
}

// ---- trigonometry ----

void KavCPrecise_sinCosF64(double x, double *out_sin, double *out_cos) {
    double s, c;
    if (isNan(x) || isInf(x)) {
        s = c = quietNan();
    } else if (absOf(x) < kTwo27) {
        s = x;
        c = 1.0;
    } else {
        double r, rl;
        int q;
        reduceTrig(x, &r, &rl, &q);
        DD sd, cd;
        sinCosKernel(r, rl, &sd, &cd);
        const double sv = sd.hi + sd.lo, cv = cd.hi + cd.lo;
        switch (q) {
        case 0: s = sv; c = cv; break;
        case 1: s = cv; c = -sv; break;
        case 2: s = -sv; c = -cv; break;
        default: s = -cv; c = sv; break;
        }
    }
    if (out_sin != nullptr) *out_sin = s;
    if (out_cos != nullptr) *out_cos = c;
}

double KavCPrecise_sinF64(double x) {
    double s;
    KavCPrecise_sinCosF64(x, &s, nullptr);
    return s;
}

double KavCPrecise_cosF64(double x) {
    double c;
    KavCPrecise_sinCosF64(x, nullptr, &c);
    return c;
}

double KavCPrecise_tanF64(double x) {
    if (isNan(x) || isInf(x)) return quietNan();
    if (absOf(x) < kTwo27) return x;
    double r, rl;
    int q;
    reduceTrig(x, &r, &rl, &q);
    DD sd, cd;
    sinCosKernel(r, rl, &sd, &cd);
    if ((q & 1) == 0) {
        const DD t = ddDiv(sd, cd);
        return t.hi + t.lo;
    }
    const DD t = ddDiv(cd, sd);
    return -(t.hi + t.lo);
}

double KavCPrecise_atanF64(double x) {
    if (isNan(x)) return x;
    const double ax = absOf(x);
    if (ax < kTwo27) return x;
    if (ax > 7.378697629483821e+19) return withSign(kPiO2, signBit(x));  // 2^66
    DD a;
    if (ax > 1.0) {
        const DD inv = ddDiv({1.0, 0.0}, {ax, 0.0});
        const DD k = atanUnit(inv.hi, inv.lo);
        a = ddAdd({kPiO2, kPiO2Lo}, {-k.hi, -k.lo});
    } else {
        a = atanUnit(ax, 0.0);
    }
    return withSign(a.hi + a.lo, signBit(x));
}

double KavCPrecise_atan2F64(double y, double x) {
    if (isNan(x) || isNan(y)) return quietNan();
    const bool ny = signBit(y);
    if (y == 0.0) return signBit(x) ? withSign(kPi, ny) : y;
    if (x == 0.0) return withSign(kPiO2, ny);
    if (isInf(y)) {
        if (isInf(x)) return withSign(signBit(x) ? k3PiO4 : kPiO4, ny);
        return withSign(kPiO2, ny);
    }
    if (isInf(x)) return signBit(x) ? withSign(kPi, ny) : withSign(0.0, ny);
    DD a = angleOf({absOf(y), 0.0}, {absOf(x), 0.0});
    if (signBit(x)) a = ddAdd({kPi, kPiLo}, {-a.hi, -a.lo});
    return withSign(a.hi + a.lo, ny);
}

namespace {

// sqrt((1 - x)(1 + x)) for 0 <= x <= 1 as a double-double.
DD cosOfAsin(double ax) {
    const DD a = twoSum(1.0, -ax);
    const DD b = twoSum(1.0, ax);
    const DD p = ddMul(a, b);
    if (p.hi <= 0.0) return {0.0, 0.0};
    const double h = std::sqrt(p.hi);
    const DD hh = twoProd(h, h);
    return fastTwoSum(h, (((p.hi - hh.hi) - hh.lo) + p.lo) / (2.0 * h));
}

}  // namespace

double KavCPrecise_asinF64(double x) {
    if (isNan(x)) return x;
    const double ax = absOf(x);
    if (ax > 1.0) return quietNan();
    if (ax < kTwo27) return x;
    const DD a = angleOf({ax, 0.0}, cosOfAsin(ax));
    return withSign(a.hi + a.lo, signBit(x));
}

double KavCPrecise_acosF64(double x) {
    if (isNan(x)) return x;
    const double ax = absOf(x);
    if (ax > 1.0) return quietNan();
    if (ax == 0.0) return kPiO2;
    DD a = angleOf(cosOfAsin(ax), {ax, 0.0});
    if (signBit(x)) a = ddAdd({kPi, kPiLo}, {-a.hi, -a.lo});
    return a.hi + a.lo;
}

// ---- power ----

double KavCPrecise_powF64(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (isNan(x) || isNan(y)) return quietNan();
    const double ax = absOf(x);
    const double inf = std::numeric_limits<double>::infinity();
    if (isInf(y)) {
        if (ax == 1.0) return 1.0;
        if ((ax < 1.0) == (y > 0.0)) return 0.0;
        return inf;
    }
    const YKind kind = classify(y);
    const bool negate = signBit(x) && kind == YKind::kOdd;
    if (isInf(x)) return withSign(y > 0.0 ? inf : 0.0, negate);
    if (x == 0.0) return withSign(y > 0.0 ? 0.0 : inf, negate);
    if (signBit(x) && kind == YKind::kNotInt) return quietNan();

    // x^y = e^(y ln|x|) with ln|x| a double-double. The fast logarithm
    // (good to about 2^-60) leaves pow within a tenth of an ulp of its own
    // error while |y ln x| stays below 11 (|y log2 x| below 16); above that
    // the error grows with the exponent, and the exact series term is kept.
    const Reduced red = reduceLog(ax);
    DD l = lnFrom(red, log1pFast(red.f));
    double est = y * l.hi;
    if (!(absOf(est) < 11.0)) {
        l = lnFrom(red, log1pCore(red.f));
        est = y * l.hi;
    }
    // Past the range (2^1030 and 2^-1130), the result keeps the sign of an
    // odd power.
    if (est > 713.9415959767437) return withSign(inf, negate);
    if (est < -783.2563140327381) return withSign(0.0, negate);
    double result;
    const double ay = absOf(y);
    // Integer powers up to 1024 whose result stays within 2^+-1000: by
    // squaring, exact where the result is.
    if (kind != YKind::kNotInt && ay <= 1024.0 && absOf(est) < 693.1471805599452 &&
        absOf(l.hi) < 693.1471805599452) {
        result = intPow(ax, static_cast<int>(ay), y < 0.0);
    } else {
        DD p = twoProd(y, l.hi);
        p.lo += y * l.lo;
        const DD e = fastTwoSum(p.hi, p.lo);
        result = expDD(e.hi, e.lo);
    }
    return withSign(result, negate);
}

// ---- cube root ----

double KavCPrecise_cbrtF64(double x) {
    if (isNan(x) || isInf(x) || x == 0.0) return x + x;
    double ax = absOf(x);
    int extra = 0;
    if ((bitsOf(ax) >> 52) == 0) {
        ax *= 18014398509481984.0;  // 2^54
        extra = -18;
    }
    const int e = static_cast<int>(bitsOf(ax) >> 52) - 1023;
    const int q = e >= 0 ? e / 3 : -((-e + 2) / 3);  // floor(e / 3)
    const double c = fromBits((bitsOf(ax) & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull) * pow2(e - 3 * q);
    double y = 1.0 + (c - 1.0) / 7.0;
    for (int i = 0; i < 4; ++i) {
        const double y3 = y * y * y;
        y = y * (y3 + 2.0 * c) / (2.0 * y3 + c);
    }
    // One Newton correction with y^3 formed exactly.
    const DD y2 = twoProd(y, y);
    const DD a = twoProd(y2.hi, y);
    const DD b = twoProd(y2.lo, y);
    const double resid = (((c - a.hi) - a.lo) - b.hi) - b.lo;
    y = y + resid / (3.0 * y2.hi);
    return withSign(scale2(y, q + extra), signBit(x));
}

// ---- simple functions ----

double KavCPrecise_fabsF64(double x) { return absOf(x); }
double KavCPrecise_sqrtF64(double x) { return std::sqrt(x); }

double KavCPrecise_truncF64(double x) {
    if (!(absOf(x) < 4503599627370496.0)) return x;  // 2^52 and above, NaN, infinities
    return truncAbove(x);
}

double KavCPrecise_floorF64(double x) {
    if (!(absOf(x) < 4503599627370496.0)) return x;
    const double t = truncAbove(x);
    return t > x ? t - 1.0 : t;
}

double KavCPrecise_ceilF64(double x) {
    if (!(absOf(x) < 4503599627370496.0)) return x;
    const double t = truncAbove(x);
    return t < x ? withSign(t + 1.0, signBit(x)) : t;
}

double KavCPrecise_roundF64(double x) {
    if (!(absOf(x) < 4503599627370496.0)) return x;
    const double t = truncAbove(x);
    if (absOf(x - t) >= 0.5) return withSign(absOf(t) + 1.0, signBit(x));
    return t;
}

int64_t KavCPrecise_lrintF64(double x) {
    // NaN and values outside the 64-bit range have no integer to convert to.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(std::llrint(x));
}

float KavCPrecise_fabsF32(float x) { return std::fabs(x); }
float KavCPrecise_sqrtF32(float x) { return std::sqrt(x); }
int64_t KavCPrecise_lrintF32(float x) { return KavCPrecise_lrintF64(static_cast<double>(x)); }

float KavCPrecise_sinF32(float x) { return static_cast<float>(KavCPrecise_sinF64(x)); }
float KavCPrecise_cosF32(float x) { return static_cast<float>(KavCPrecise_cosF64(x)); }
float KavCPrecise_tanF32(float x) { return static_cast<float>(KavCPrecise_tanF64(x)); }
float KavCPrecise_expF32(float x) { return static_cast<float>(KavCPrecise_expF64(x)); }
float KavCPrecise_exp2F32(float x) { return static_cast<float>(KavCPrecise_exp2F64(x)); }
float KavCPrecise_logF32(float x) { return static_cast<float>(KavCPrecise_logF64(x)); }
float KavCPrecise_log2F32(float x) { return static_cast<float>(KavCPrecise_log2F64(x)); }
float KavCPrecise_log10F32(float x) { return static_cast<float>(KavCPrecise_log10F64(x)); }
float KavCPrecise_powF32(float x, float y) { return static_cast<float>(KavCPrecise_powF64(x, y)); }
float KavCPrecise_atanF32(float x) { return static_cast<float>(KavCPrecise_atanF64(x)); }
float KavCPrecise_atan2F32(float y, float x) { return static_cast<float>(KavCPrecise_atan2F64(y, x)); }
float KavCPrecise_cbrtF32(float x) { return static_cast<float>(KavCPrecise_cbrtF64(x)); }
float KavCPrecise_asinF32(float x) { return static_cast<float>(KavCPrecise_asinF64(x)); }
float KavCPrecise_acosF32(float x) { return static_cast<float>(KavCPrecise_acosF64(x)); }
