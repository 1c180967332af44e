/*
 * Checks the P-256 and P-384 routines from two sides: algebraic identities that need no outside
 * data, and rows of values computed by a separate integer implementation. The first three tests
 * loop over one table of curve constants, fetch the curve through its accessor and pass
 * fixed-length big-endian byte strings to it. They cover base multiplication and scalar range,
 * then point validation, then the two-scalar sum with its infinity result. The last test parses
 * the oracle's rows and feeds the computed signature value into the verification step, so signing
 * and verifying are checked as a chain.
 */
#include "kavCCoreLib/crypto/ec/KavCWeierstrassCt.h"

#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using kavtest::tohex;
using kavtest::unhex;

namespace {

typedef std::vector<uint8_t> Bytes;

// Curve constants are kept as lowercase hex without leading 0x, so results passed through tohex
// can be compared with them as text. The accessor's pointer is const and the tests never free it.
struct CurveInfo {
    const char *name;
    const KavCWeierstrassCtCurve_t *(*get)(void);
    const char *p, *n, *gx, *gy;
};

const CurveInfo kCurves[] = {
    {"P-256", KavCWeierstrassCt_p256, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
    {"P-384", KavCWeierstrassCt_p384,
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
     "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973",
     "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
     "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f"},
};

// a - b for equal-length big-endian byte strings (a >= b).
Bytes sub(const Bytes &a, const Bytes &b) {
    Bytes r(a.size());
    int borrow = 0;
    for (size_t i = a.size(); i-- > 0;) {
        int d = a[i] - b[i] - borrow;
        borrow = d < 0;
        r[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
    }
    return r;
}

// Widens a one-byte value to a full-length big-endian scalar by setting the last byte only. len
// must be at least 1, as len - 1 is used as an index.
Bytes small(size_t len, uint8_t v) {
    Bytes b(len, 0);
    b[len - 1] = v;
    return b;
}

}  // namespace

TEST(KavCWeierstrassCt, GeneratorMultiplesAndScalarRange) {
    for (const CurveInfo &ci : kCurves) {
        SCOPED_TRACE(ci.name);
        const KavCWeierstrassCtCurve_t *c = ci.get();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c, ci.get()) << "built once";
        const size_t len = KavCWeierstrassCt_byteLength(c);
        // The scalar 1 must return the generator itself, which checks the decoding, the
        // multiplication and the conversion back to affine bytes against known constants.
        const Bytes p = unhex(ci.p), n = unhex(ci.n), one = small(len, 1);
        ASSERT_EQ(p.size(), len);
        Bytes x(len), y(len);
        ASSERT_EQ(KavCWeierstrassCt_mulBase(c, one.data(), x.data(), y.data()), KAV_OK);
        EXPECT_EQ(tohex(x), ci.gx);
        EXPECT_EQ(tohex(y), ci.gy);
        // n - 1 is the largest valid scalar. Because n G is infinity, (n - 1) G equals -G: the
        // same x as the generator, with y replaced by p - gy.
        const Bytes nm1 = sub(n, one);
        ASSERT_EQ(KavCWeierstrassCt_mulBase(c, nm1.data(), x.data(), y.data()), KAV_OK);
        EXPECT_EQ(tohex(x), ci.gx);
        EXPECT_EQ(tohex(y), tohex(sub(p, unhex(ci.gy))));

        // The 0xEE fill makes a write visible. Scalars 0, n and all ones lie outside 1..n-1 and
        // must be refused without changing the x output.
        Bytes untouched(len, 0xEE);
        Bytes ox = untouched, oy = untouched;
        const Bytes zero(len, 0), ff(len, 0xFF);
        for (const Bytes *bad : {&zero, &n, &ff}) {
            EXPECT_EQ(KavCWeierstrassCt_mulBase(c, bad->data(), ox.data(), oy.data()), KAV_INTERNAL_ERR);
            EXPECT_FALSE(KavCWeierstrassCt_isValidScalar(c, bad->data()));
        }
        EXPECT_EQ(ox, untouched);
        EXPECT_TRUE(KavCWeierstrassCt_isValidScalar(c, nm1.data()));
        // Base multiplication needs both output pointers, so a missing y is a parameter error
        // here, in contrast to mulAdd, which accepts one.
        EXPECT_EQ(KavCWeierstrassCt_mulBase(c, one.data(), x.data(), nullptr), KAV_PARAM_ERR);
        EXPECT_EQ(KavCWeierstrassCt_mulBase(nullptr, one.data(), x.data(), y.data()), KAV_PARAM_ERR);

        // Reduction maps n to 0 and leaves n - 1 alone. All ones needs just one subtraction of n,
        // because n has its top bit set and is therefore more than half the range. That last call
        // passes the same buffer as input and output, so reducing in place has to keep working.
        Bytes r(len);
        KavCWeierstrassCt_reduceModOrder(c, n.data(), r.data());
        EXPECT_EQ(r, zero);
        KavCWeierstrassCt_reduceModOrder(c, nm1.data(), r.data());
        EXPECT_EQ(r, nm1);
        r = ff;
        KavCWeierstrassCt_reduceModOrder(c, r.data(), r.data());
        EXPECT_EQ(r, sub(ff, n));
    }
    EXPECT_EQ(KavCWeierstrassCt_byteLength(nullptr), 0u);
    // A null pointer and a zero length both count as zero, so a true result does not prove that
    // bytes were read.
    EXPECT_TRUE(KavCWeierstrassCt_isZero(nullptr, 4));
    const uint8_t z[3] = {0, 0, 0}, nz[3] = {0, 0, 1};
    EXPECT_TRUE(KavCWeierstrassCt_isZero(z, 0));
    EXPECT_TRUE(KavCWeierstrassCt_isZero(z, 3));
    EXPECT_FALSE(KavCWeierstrassCt_isZero(nz, 3));
}

TEST(KavCWeierstrassCt, OnCurveChecks) {
    for (const CurveInfo &ci : kCurves) {
        SCOPED_TRACE(ci.name);
        const KavCWeierstrassCtCurve_t *c = ci.get();
        const Bytes p = unhex(ci.p), gx = unhex(ci.gx), gy = unhex(ci.gy);
        const size_t len = p.size();
        EXPECT_TRUE(KavCWeierstrassCt_isOnCurve(c, gx.data(), gy.data()));
        // Flipping the lowest bit of y, for P-256 0xf5 to 0xf4 in the last byte, keeps the
        // coordinate below p but breaks the curve equation. The range check alone would let this
        // point through.
        Bytes bent = gy;
        bent[len - 1] ^= 1;
        EXPECT_FALSE(KavCWeierstrassCt_isOnCurve(c, gx.data(), bent.data()));
        const Bytes zero(len, 0);
        EXPECT_FALSE(KavCWeierstrassCt_isOnCurve(c, zero.data(), zero.data())) << "infinity has no affine form";
        // (x, -y) is on the curve; (x, p - y + p) is not a coordinate below p.
        const Bytes negy = sub(p, gy);
        EXPECT_TRUE(KavCWeierstrassCt_isOnCurve(c, gx.data(), negy.data()));
        EXPECT_FALSE(KavCWeierstrassCt_isOnCurve(c, p.data(), gy.data())) << "x equal to p";
        EXPECT_FALSE(KavCWeierstrassCt_isOnCurve(nullptr, gx.data(), gy.data()));
        Bytes o(len), oy(len);
        const Bytes one = small(len, 1);
        // Multiplication validates its input point even for the scalar 1. The (0, 0) case also
        // omits the y output, and the result must still be the point error and not KAV_PARAM_ERR.
        EXPECT_EQ(KavCWeierstrassCt_mulPoint(c, one.data(), gx.data(), bent.data(), o.data(), oy.data()),
                  KAV_INTERNAL_ERR);
        EXPECT_EQ(KavCWeierstrassCt_mulPoint(c, one.data(), zero.data(), zero.data(), o.data(), nullptr),
                  KAV_INTERNAL_ERR);
        bool inf = false;
        EXPECT_EQ(KavCWeierstrassCt_mulAdd(c, one.data(), one.data(), gx.data(), bent.data(), o.data(), oy.data(),
                                           &inf),
                  KAV_INTERNAL_ERR);
    }
}

TEST(KavCWeierstrassCt, MulAddInfinityAndReducedScalars) {
    for (const CurveInfo &ci : kCurves) {
        SCOPED_TRACE(ci.name);
        const KavCWeierstrassCtCurve_t *c = ci.get();
        const Bytes n = unhex(ci.n), gx = unhex(ci.gx), gy = unhex(ci.gy);
        const size_t len = n.size();
        const Bytes zero(len, 0);
        // Zero scalars are legal in mulAdd, unlike in mulBase. Infinity is reported as KAV_OK with
        // the flag set and zeroed coordinates; the 0xEE fill proves that the zeros were written.
        Bytes x(len, 0xEE), y(len, 0xEE);
        bool inf = false;
        ASSERT_EQ(KavCWeierstrassCt_mulAdd(c, zero.data(), zero.data(), gx.data(), gy.data(), x.data(), y.data(), &inf),
                  KAV_OK);
        EXPECT_TRUE(inf);
        EXPECT_EQ(x, zero);
        // u1 G + (n - u1) G is the point at infinity.
        const Bytes u1 = small(len, 77), u2 = sub(n, u1);
        ASSERT_EQ(KavCWeierstrassCt_mulAdd(c, u1.data(), u2.data(), gx.data(), gy.data(), x.data(), y.data(), &inf),
                  KAV_OK);
        EXPECT_TRUE(inf);
        EXPECT_EQ(x, zero);
        EXPECT_EQ(y, zero);
        // u1 and u1 + n give the same point; so do u2 and u2 + n.
        Bytes x1(len), x2(len), y1(len), y2(len);
        // Adding n to a small scalar gives an unreduced value that still fits in len bytes, since
        // for P-256 only the last byte changes, from 0x51 to 0x56 for 5 and to 0x5a for 9.
        const Bytes a = small(len, 5), b = small(len, 9);
        Bytes an = n, bn = n;
        an[len - 1] = static_cast<uint8_t>(an[len - 1] + 5);  // n ends in 0x51/0x73: no carry
        bn[len - 1] = static_cast<uint8_t>(bn[len - 1] + 9);
        ASSERT_EQ(KavCWeierstrassCt_mulAdd(c, a.data(), b.data(), gx.data(), gy.data(), x1.data(), y1.data(), &inf),
                  KAV_OK);
        EXPECT_FALSE(inf);
        ASSERT_EQ(KavCWeierstrassCt_mulAdd(c, an.data(), bn.data(), gx.data(), gy.data(), x2.data(), y2.data(), &inf),
                  KAV_OK);
        EXPECT_EQ(x1, x2);
        EXPECT_EQ(y1, y2);
        // 5 G + 9 G = 14 G.
        ASSERT_EQ(KavCWeierstrassCt_mulBase(c, small(len, 14).data(), x2.data(), y2.data()), KAV_OK);
        EXPECT_EQ(x1, x2);
        EXPECT_EQ(y1, y2);
        // y may be null here for callers that need x alone, and x must not change because of it.
        ASSERT_EQ(KavCWeierstrassCt_mulAdd(c, a.data(), b.data(), gx.data(), gy.data(), x2.data(), nullptr, &inf),
                  KAV_OK);
        EXPECT_EQ(x1, x2);
    }
}

// Scalar multiplications and the ECDSA scalar steps against a plain affine
// implementation in python3 (pure integer arithmetic).
TEST(KavCWeierstrassCt, MatchesPythonArithmetic) {
    const std::string out = kavtest::oracleText("weierstrass_ops");
    std::istringstream in(out);
    std::string name, k, kgx, kgy, d, qx, qy, rx, ry, u1, u2, sx, sy, r, z, s, e1, e2;
    int lines = 0;
    // Each row holds 18 whitespace-separated fields in exactly this order. Extraction stops at the
    // first incomplete row, so a change to the oracle's columns must be made here too.
    while (in >> name >> k >> kgx >> kgy >> d >> qx >> qy >> rx >> ry >> u1 >> u2 >> sx >> sy >> r >> z >> s >> e1 >>
           e2) {
        ++lines;
        SCOPED_TRACE(name + " k=" + k);
        const KavCWeierstrassCtCurve_t *c = name == "P-256" ? KavCWeierstrassCt_p256() : KavCWeierstrassCt_p384();
        const size_t len = KavCWeierstrassCt_byteLength(c);
        Bytes x(len), y(len);
        ASSERT_EQ(KavCWeierstrassCt_mulBase(c, unhex(k).data(), x.data(), y.data()), KAV_OK);
        EXPECT_EQ(tohex(x), kgx);
        EXPECT_EQ(tohex(y), kgy);
        ASSERT_EQ(KavCWeierstrassCt_mulBase(c, unhex(d).data(), x.data(), y.data()), KAV_OK);
        EXPECT_EQ(tohex(x), qx);
        EXPECT_EQ(tohex(y), qy);
        // Here k multiplies the row's point Q = d G, so this goes through the variable-point
        // routine instead of the base-point one.
        ASSERT_EQ(KavCWeierstrassCt_mulPoint(c, unhex(k).data(), unhex(qx).data(), unhex(qy).data(), x.data(),
                                             y.data()),
                  KAV_OK);
        EXPECT_EQ(tohex(x), rx);
        EXPECT_EQ(tohex(y), ry);
        // Starts as true so that the check below passes only if the call clears it for a finite
        // sum.
        bool inf = true;
        ASSERT_EQ(KavCWeierstrassCt_mulAdd(c, unhex(u1).data(), unhex(u2).data(), unhex(qx).data(), unhex(qy).data(),
                                           x.data(), y.data(), &inf),
                  KAV_OK);
        EXPECT_FALSE(inf);
        EXPECT_EQ(tohex(x), sx);
        EXPECT_EQ(tohex(y), sy);
        Bytes sOut(len), w1(len), w2(len);
        // The ECDSA relation is s = (z + r d) / k mod n. The verification scalars are then z / s
        // and r / s, computed from sOut and not from the row's s, so a wrong signature value also
        // shows up in e1 and e2.
        KavCWeierstrassCt_ecdsaSignatureS(c, unhex(k).data(), unhex(r).data(), unhex(d).data(), unhex(z).data(),
                                          sOut.data());
        EXPECT_EQ(tohex(sOut), s);
        KavCWeierstrassCt_ecdsaVerificationScalars(c, sOut.data(), unhex(z).data(), unhex(r).data(), w1.data(),
                                                   w2.data());
        EXPECT_EQ(tohex(w1), e1);
        EXPECT_EQ(tohex(w2), e2);
    }
    // Without the count, empty or truncated oracle output would end the loop early and the test
    // would still pass.
    EXPECT_EQ(lines, 24);
}
