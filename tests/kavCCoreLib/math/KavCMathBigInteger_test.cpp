/*
 * Checks unsigned and signed big-number arithmetic at its limits, on small worked cases and
 * against precomputed results for random operands. Small helpers build operands from hex or 64-bit
 * values, hold them in owning pointers, and turn results back into hex text or integers for
 * comparison. The unsigned tests fix the rules the signed ones lean on: a ceiling of 16384 bits, a
 * null operand read as zero, and lengths without leading zeros. The signed tests then add the sign
 * rules, reading each result as a sign plus an unsigned magnitude. Tests share no state, so they
 * can run in any order.
 */
#include "kavCCoreLib/math/KavCMathBigInteger.h"

#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

using kavtest::tohex;
using kavtest::unhex;

namespace {

typedef std::vector<uint8_t> Bytes;

// Makes unique_ptr release a number through the library's own destroy call instead of delete. A
// temporary such as fromU64(5).get() lives until the end of the full expression, so it can be
// passed straight into a call but its raw pointer must not be kept.
struct BigDel {
    void operator()(KavCMath_BigUnsigned_t *x) const { KavCMath_BigUnsigned_destroy(x); }
};
typedef std::unique_ptr<KavCMath_BigUnsigned_t, BigDel> BigPtr;

struct IntDel {
    void operator()(KavCMath_BigInteger_t *x) const { KavCMath_BigInteger_destroy(x); }
};
typedef std::unique_ptr<KavCMath_BigInteger_t, IntDel> IntPtr;

// Goes through the byte constructor, not createFromHex, so these operands do not depend on the hex
// parser tested further down. The bytes are read most significant first: "0100" is 256. A failed
// create is recorded but does not stop the test.
BigPtr fromHex(const std::string &hex) {
    const Bytes b = unhex(hex);
    KavCMath_BigUnsigned_t *x = nullptr;
    EXPECT_EQ(KavCMath_BigUnsigned_createFromBytes(b.data(), b.size(), &x), KAV_OK);
    return BigPtr(x);
}

BigPtr fromU64(uint64_t v) { return BigPtr(KavCMath_BigUnsigned_createFromU64(v)); }

BigPtr make() { return BigPtr(KavCMath_BigUnsigned_create()); }

// Minimal hex, "0" for zero: the form python's format(x, 'x') gives.
std::string hexOf(const KavCMath_BigUnsigned_t *x) {
    // With no buffer and capacity 0 the call only reports how many bytes are needed; zero needs
    // none, hence the special case below.
    const size_t n = KavCMath_BigUnsigned_toBytes(x, nullptr, 0);
    if (n == 0) return "0";
    Bytes b(n);
    EXPECT_EQ(KavCMath_BigUnsigned_toBytes(x, b.data(), b.size()), n);
    std::string h = tohex(b);
    // Bytes give two digits each, so 256 comes out as "0100" and loses one zero to become "100".
    // Dropping one digit is enough because the top byte is never zero.
    return h[0] == '0' ? h.substr(1) : h;
}

// A value above 64 bits makes the conversion fail, which is recorded as a test failure, so a
// result that is too large cannot pass as its low half.
uint64_t u64Of(const KavCMath_BigUnsigned_t *x) {
    uint64_t v = 0;
    EXPECT_EQ(KavCMath_BigUnsigned_toU64(x, &v), KAV_OK);
    return v;
}

IntPtr sint(int64_t v) { return IntPtr(KavCMath_BigInteger_createFromI64(v)); }

// Rebuilds the value from sign and magnitude. The magnitude must be below 2^63, or the cast and
// the negation no longer fit; the INT64_MIN case therefore reads its magnitude directly.
int64_t i64Of(const KavCMath_BigInteger_t *x) {
    uint64_t m = u64Of(KavCMath_BigInteger_getMagnitude(x));
    return KavCMath_BigInteger_getSign(x) < 0 ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
}

}  // namespace

TEST(KavCMathBigUnsigned, BytesLimitsAndForms) {
    // 2048 bytes of 8 bits are exactly the 16384-bit ceiling; the byte pushed later takes the
    // input one past it.
    Bytes ff(2048, 0xFF);
    KavCMath_BigUnsigned_t *x = nullptr;
    ASSERT_EQ(KavCMath_BigUnsigned_createFromBytes(ff.data(), ff.size(), &x), KAV_OK);
    EXPECT_EQ(KavCMath_BigUnsigned_bitLength(x), 16384u);
    KavCMath_BigUnsigned_destroy(x);
    ff.push_back(0xFF);
    // Cleared because the old number is already destroyed, and so that the null check after the
    // failing call means something.
    x = nullptr;
    EXPECT_EQ(KavCMath_BigUnsigned_createFromBytes(ff.data(), ff.size(), &x), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(x, nullptr);
    // Length 0 is a valid way to write zero, which has no blocks at all. A null pointer with a
    // nonzero length is a parameter error instead.
    ASSERT_EQ(KavCMath_BigUnsigned_createFromBytes(ff.data(), 0, &x), KAV_OK);
    EXPECT_EQ(x->len, 0u);
    EXPECT_TRUE(KavCMath_BigUnsigned_isZero(x));
    KavCMath_BigUnsigned_destroy(x);
    EXPECT_EQ(KavCMath_BigUnsigned_createFromBytes(nullptr, 3, &x), KAV_PARAM_ERR);

    // Leading zero bytes are dropped; the length in blocks is minimal.
    BigPtr v = fromHex("0000000000000100");
    EXPECT_EQ(v->len, 1u);
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // The return value is the size needed, 2 for the value 256, even when the capacity of 1 is too
    // small. A caller has to compare it with the capacity to know whether anything was written.
    EXPECT_EQ(KavCMath_BigUnsigned_toBytes(v.get(), out, 1), 2u);
    EXPECT_EQ(out[0], 0xAA) << "nothing written when the capacity is short";
    EXPECT_EQ(KavCMath_BigUnsigned_toBytes(v.get(), out, 4), 2u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(KavCMath_BigUnsigned_toBytes(nullptr, out, 4), 0u);

    uint64_t u = 0;
    // Nine bytes holding 2^64 need 65 bits and must be refused; the next value, 2^64 - 1, is the
    // largest that fits.
    EXPECT_EQ(KavCMath_BigUnsigned_toU64(fromHex("010000000000000000").get(), &u), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCMath_BigUnsigned_toU64(fromHex("ffffffffffffffff").get(), &u), KAV_OK);
    EXPECT_EQ(u, ~0ull);
}

TEST(KavCMathBigUnsigned, PredicatesBitsAndNullAsZero) {
    EXPECT_TRUE(KavCMath_BigUnsigned_isZero(nullptr));
    EXPECT_TRUE(KavCMath_BigUnsigned_isEven(nullptr));
    EXPECT_FALSE(KavCMath_BigUnsigned_isOne(nullptr));
    EXPECT_EQ(KavCMath_BigUnsigned_bitLength(nullptr), 0u);
    EXPECT_EQ(KavCMath_BigUnsigned_compare(nullptr, make().get()), 0);
    // Null counts as zero in comparisons too, so 1 is greater than null.
    EXPECT_EQ(KavCMath_BigUnsigned_compare(fromU64(1).get(), nullptr), 1);
    EXPECT_TRUE(KavCMath_BigUnsigned_isOne(fromU64(1).get()));
    EXPECT_FALSE(KavCMath_BigUnsigned_isEven(fromU64(7).get()));

    // The result is the logarithm rounded down: 3 lies between 2 and 4 and gives 1. Zero has no
    // logarithm and gives -1.
    const struct { uint32_t n; int log; } logs[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {0x8000, 15}, {0xFFFFFFFFu, 31}};
    for (const auto &c : logs) EXPECT_EQ(KavCMath_fastShiftLog2(c.n), c.log) << c.n;

    BigPtr x = make();
    // Bits count from 0, so 16383 is the last one allowed and setting it gives the full length of
    // 16384.
    EXPECT_EQ(KavCMath_BigUnsigned_setBit(x.get(), 16383, true), KAV_OK);
    EXPECT_EQ(KavCMath_BigUnsigned_bitLength(x.get()), 16384u);
    EXPECT_EQ(KavCMath_BigUnsigned_setBit(x.get(), 16384, true), KAV_MEM_OVERRUN_ERR);
    // Clearing a bit beyond the ceiling succeeds since that bit is already zero; only setting one
    // there is an overrun. Reading far out of range likewise gives false.
    EXPECT_EQ(KavCMath_BigUnsigned_setBit(x.get(), 99999, false), KAV_OK);
    EXPECT_TRUE(KavCMath_BigUnsigned_getBit(x.get(), 16383));
    EXPECT_FALSE(KavCMath_BigUnsigned_getBit(x.get(), 1u << 30));
    EXPECT_EQ(KavCMath_BigUnsigned_setBit(x.get(), 16383, false), KAV_OK);
    EXPECT_EQ(x->len, 0u) << "clearing the top bit shrinks the length";
    EXPECT_EQ(KavCMath_BigUnsigned_setBit(nullptr, 1, true), KAV_PARAM_ERR);

    BigPtr one = fromU64(1);
    BigPtr out = make();
    // 1 shifted by 16383 has 16384 bits and just fits; one place more does not.
    EXPECT_EQ(KavCMath_BigUnsigned_shiftLeft(out.get(), one.get(), 16383), KAV_OK);
    EXPECT_EQ(KavCMath_BigUnsigned_shiftLeft(out.get(), one.get(), 16384), KAV_MEM_OVERRUN_ERR);
    // Zero would still be zero after the shift, yet a count above the ceiling is refused whatever
    // the operand.
    EXPECT_EQ(KavCMath_BigUnsigned_shiftLeft(out.get(), make().get(), 16385), KAV_MEM_OVERRUN_ERR);
}

TEST(KavCMathBigUnsigned, EdgeCasesOfTheArithmetic) {
    BigPtr out = make();
    // Unsigned numbers cannot hold -2, so a larger subtrahend is a parameter error and not a
    // wrap-around.
    EXPECT_EQ(KavCMath_BigUnsigned_subtract(out.get(), fromU64(5).get(), fromU64(7).get()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_BigUnsigned_subtract(out.get(), fromU64(7).get(), fromU64(7).get()), KAV_OK);
    EXPECT_EQ(out->len, 0u);

    BigPtr x = fromHex("ffffffffffffffffff");
    // Output and both inputs are the same object, so the call must not lose input blocks it still
    // needs. 2^72 - 1 doubled is 2^73 - 2, and its square below is 2^146 - 2^75 + 4, with carries
    // running through many blocks.
    ASSERT_EQ(KavCMath_BigUnsigned_add(x.get(), x.get(), x.get()), KAV_OK);
    EXPECT_EQ(hexOf(x.get()), "1fffffffffffffffffe");
    ASSERT_EQ(KavCMath_BigUnsigned_multiply(x.get(), x.get(), x.get()), KAV_OK);
    EXPECT_EQ(hexOf(x.get()), "3fffffffffffffffff8000000000000000004");

    BigPtr q = make(), r = make();
    // Quotient and remainder need separate objects, since one would overwrite the other. A zero
    // divisor gets the same error.
    EXPECT_EQ(KavCMath_BigUnsigned_divideWithRemainder(q.get(), q.get(), x.get(), fromU64(3).get()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_BigUnsigned_divideWithRemainder(q.get(), r.get(), x.get(), make().get()), KAV_PARAM_ERR);
    // Shorter dividend: quotient 0, remainder the dividend.
    ASSERT_EQ(KavCMath_BigUnsigned_divideWithRemainder(q.get(), r.get(), fromU64(5).get(), x.get()), KAV_OK);
    EXPECT_TRUE(KavCMath_BigUnsigned_isZero(q.get()));
    EXPECT_EQ(u64Of(r.get()), 5u);
    // Outputs aliasing the inputs.
    BigPtr a = fromU64(100), b = fromU64(7);
    // 100 / 7 is 14 remainder 2. Each output replaces an input here, so both operands must have
    // been fully used before either result is stored.
    ASSERT_EQ(KavCMath_BigUnsigned_divideWithRemainder(a.get(), b.get(), a.get(), b.get()), KAV_OK);
    EXPECT_EQ(u64Of(a.get()), 14u);
    EXPECT_EQ(u64Of(b.get()), 2u);

    struct ExpCase { uint64_t base, exp, mod, result; };
    // The rows cover exponent 0 (result 1), modulus 1 (result 0, as everything is 0 mod 1), even
    // moduli (243 mod 8 is 3, 1024 mod 1000 is 24), an odd prime modulus, and base 0.
    const ExpCase exps[] = {{5, 0, 7, 1}, {5, 3, 1, 0}, {3, 5, 8, 3}, {2, 10, 1000, 24}, {7, 13, 11, 2}, {0, 5, 9, 0}};
    for (const ExpCase &c : exps) {
        SCOPED_TRACE(c.base);
        ASSERT_EQ(KavCMath_BigUnsigned_modExp(out.get(), fromU64(c.base).get(), fromU64(c.exp).get(),
                                              fromU64(c.mod).get()),
                  KAV_OK);
        EXPECT_EQ(u64Of(out.get()), c.result);
    }
    EXPECT_EQ(KavCMath_BigUnsigned_modExp(out.get(), fromU64(2).get(), fromU64(2).get(), make().get()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_BigUnsigned_modAdd(out.get(), fromU64(2).get(), fromU64(2).get(), make().get()), KAV_PARAM_ERR);

    // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse. 2 and 4 share the factor 2, so no inverse
    // exists and the answer is false; a zero modulus also gives false, not a status code.
    EXPECT_TRUE(KavCMath_BigUnsigned_modInverse(out.get(), fromU64(3).get(), fromU64(7).get()));
    EXPECT_EQ(u64Of(out.get()), 5u);
    EXPECT_FALSE(KavCMath_BigUnsigned_modInverse(out.get(), fromU64(2).get(), fromU64(4).get()));
    EXPECT_FALSE(KavCMath_BigUnsigned_modInverse(out.get(), fromU64(2).get(), make().get()));

    // 3 - 12 = -9, which is 1 mod 10: the result is brought into the range from 0 to below the
    // modulus, and an operand may start out larger than the modulus.
    ASSERT_EQ(KavCMath_BigUnsigned_modSub(out.get(), fromU64(3).get(), fromU64(12).get(), fromU64(10).get()), KAV_OK);
    EXPECT_EQ(u64Of(out.get()), 1u);
    // Every number divides 0, so the gcd with zero is the other operand.
    ASSERT_EQ(KavCMath_BigUnsigned_gcd(out.get(), fromU64(12).get(), make().get()), KAV_OK);
    EXPECT_EQ(u64Of(out.get()), 12u);
}

// Every operation against python3 integers on random operands up to 8192 bits,
// with sizes that hit block boundaries and divisors of one block.
TEST(KavCMathBigUnsigned, MatchesPythonIntegers) {
    const std::string pyOut = kavtest::oracleText("bigint_ops");
    std::istringstream in(pyOut);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string a, b, sum, diff, prod, quo, rem, gcd, m, e, pw, em, pwe, inv, slh, srh, andh, orh, xorh, madd,
            msub, mmul;
        size_t sl, sr;
        // Fields are read by position, so this order has to match the order in which the vectors
        // list them. The two shift counts are decimal numbers placed just before their results,
        // the rest is text. A missing field ends the test at once.
        ASSERT_TRUE(static_cast<bool>(ls >> a >> b >> sum >> diff >> prod >> quo >> rem >> gcd >> m >> e >> pw >> em >>
                                      pwe >> inv >> sl >> slh >> sr >> srh >> andh >> orh >> xorh >> madd >> msub >>
                                      mmul));
        ++lines;
        SCOPED_TRACE(line.substr(0, 80));
        BigPtr A = fromHex(a), B = fromHex(b), M = fromHex(m), E = fromHex(e), EM = fromHex(em), out = make(),
               rr = make();
        ASSERT_EQ(KavCMath_BigUnsigned_add(out.get(), A.get(), B.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), sum) << "add";
        // subtract refuses a negative result, so the larger operand goes first and the expected
        // value is the absolute difference.
        const bool aBig = KavCMath_BigUnsigned_compare(A.get(), B.get()) >= 0;
        ASSERT_EQ(KavCMath_BigUnsigned_subtract(out.get(), aBig ? A.get() : B.get(), aBig ? B.get() : A.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), diff) << "sub";
        ASSERT_EQ(KavCMath_BigUnsigned_multiply(out.get(), A.get(), B.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), prod) << "mul";
        ASSERT_EQ(KavCMath_BigUnsigned_divideWithRemainder(out.get(), rr.get(), A.get(), B.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), quo) << "quotient";
        EXPECT_EQ(hexOf(rr.get()), rem) << "remainder";
        ASSERT_EQ(KavCMath_BigUnsigned_gcd(out.get(), A.get(), B.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), gcd) << "gcd";
        ASSERT_EQ(KavCMath_BigUnsigned_modExp(out.get(), A.get(), E.get(), M.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), pw) << "modExp odd";
        // The mask is 2^600 - 1, built as 1 << 600 minus 1. Anding it with the exponent keeps the
        // low 600 bits, so the expected power belongs to that shortened exponent and not to e
        // itself.
        BigPtr E600 = make(), mask = make(), one = fromU64(1);
        ASSERT_EQ(KavCMath_BigUnsigned_shiftLeft(mask.get(), one.get(), 600), KAV_OK);
        ASSERT_EQ(KavCMath_BigUnsigned_subtract(mask.get(), mask.get(), one.get()), KAV_OK);
        ASSERT_EQ(KavCMath_BigUnsigned_bitAnd(E600.get(), E.get(), mask.get()), KAV_OK);
        ASSERT_EQ(KavCMath_BigUnsigned_modExp(out.get(), B.get(), E600.get(), EM.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), pwe) << "modExp any modulus";
        // The vectors write "-" where no inverse exists. The output is compared only when the call
        // reports one, since it holds no answer otherwise.
        const bool has = KavCMath_BigUnsigned_modInverse(out.get(), A.get(), M.get());
        EXPECT_EQ(has, inv != "-") << "inverse exists";
        if (has) {
            EXPECT_EQ(hexOf(out.get()), inv) << "inverse";
        }
        ASSERT_EQ(KavCMath_BigUnsigned_shiftLeft(out.get(), A.get(), sl), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), slh) << "shiftLeft";
        ASSERT_EQ(KavCMath_BigUnsigned_shiftRight(out.get(), A.get(), sr), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), srh) << "shiftRight";
        ASSERT_EQ(KavCMath_BigUnsigned_bitAnd(out.get(), A.get(), B.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), andh);
        ASSERT_EQ(KavCMath_BigUnsigned_bitOr(out.get(), A.get(), B.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), orh);
        ASSERT_EQ(KavCMath_BigUnsigned_bitXor(out.get(), A.get(), B.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), xorh);
        ASSERT_EQ(KavCMath_BigUnsigned_modAdd(out.get(), A.get(), B.get(), M.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), madd) << "modAdd";
        // Unlike the plain subtraction above, this takes the operands in their given order: a may
        // be smaller than b, and the modulus brings the result back to a non-negative value.
        ASSERT_EQ(KavCMath_BigUnsigned_modSub(out.get(), A.get(), B.get(), M.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), msub) << "modSub";
        ASSERT_EQ(KavCMath_BigUnsigned_modMul(out.get(), A.get(), B.get(), M.get()), KAV_OK);
        EXPECT_EQ(hexOf(out.get()), mmul) << "modMul";
    }
    // Without this count an empty or shortened vector text would pass, because the loop would
    // simply run fewer times.
    EXPECT_EQ(lines, 160);
}

// Division rounds the quotient down, and a nonzero remainder takes the sign of the divisor. 7 / -2
// gives -4 and -1, as -4 * -2 - 1 = 7, whereas C++ integer division would give -3 and 1. Code that
// expects truncation must not use these results as they stand.
TEST(KavCMathBigInteger, SignsAndFlooredDivision) {
    struct Case { int64_t a, b, q, r; };
    const Case cases[] = {
        {7, -2, -4, -1}, {-7, 2, -4, 1}, {-7, -2, 3, -1}, {-6, 2, -3, 0}, {7, 2, 3, 1}, {0, -5, 0, 0}, {-1, 5, -1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        // The outputs start at 99, so a call that leaves an old magnitude or sign in place is
        // noticed, above all where the right answer is zero.
        IntPtr a = sint(c.a), b = sint(c.b), q = sint(99), r = sint(99);
        ASSERT_EQ(KavCMath_BigInteger_divideWithRemainder(q.get(), r.get(), a.get(), b.get()), KAV_OK);
        EXPECT_EQ(i64Of(q.get()), c.q);
        EXPECT_EQ(i64Of(r.get()), c.r);
        // i64Of reads zero as 0 even with a positive sign, so the sign is checked on its own: zero
        // must carry the zero sign, as in -6 / 2 with remainder 0.
        if (c.r == 0) {
            EXPECT_EQ(KavCMath_BigInteger_getSign(r.get()), KAV_BIGINT_ZERO);
        }
        if (c.q == 0) {
            EXPECT_EQ(KavCMath_BigInteger_getSign(q.get()), KAV_BIGINT_ZERO);
        }
    }
    IntPtr q = sint(0);
    EXPECT_EQ(KavCMath_BigInteger_divideWithRemainder(q.get(), q.get(), sint(1).get(), sint(1).get()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_BigInteger_divideWithRemainder(q.get(), sint(0).get(), sint(1).get(), sint(0).get()),
              KAV_PARAM_ERR);

    // The magnitude 2^63 has no positive int64_t counterpart, so creation cannot simply negate the
    // input in signed arithmetic.
    IntPtr minv = sint(INT64_MIN);
    EXPECT_EQ(KavCMath_BigInteger_getSign(minv.get()), KAV_BIGINT_NEGATIVE);
    EXPECT_EQ(u64Of(KavCMath_BigInteger_getMagnitude(minv.get())), 1ull << 63);
}

TEST(KavCMathBigInteger, AddSubtractMultiplyNegateCompare) {
    // The values are small enough for int64_t to give the expected results: the largest product,
    // 2^31 * 2^31 = 2^62, still fits. They mix signs, equal and opposite pairs, and zero.
    const int64_t vals[] = {0, 1, -1, 5, -5, 1000000007, -1000000007, 1ll << 31, -(1ll << 31)};
    for (int64_t x : vals) {
        for (int64_t y : vals) {
            SCOPED_TRACE(testing::Message() << x << " " << y);
            IntPtr a = sint(x), b = sint(y), out = sint(0);
            ASSERT_EQ(KavCMath_BigInteger_add(out.get(), a.get(), b.get()), KAV_OK);
            EXPECT_EQ(i64Of(out.get()), x + y);
            ASSERT_EQ(KavCMath_BigInteger_subtract(out.get(), a.get(), b.get()), KAV_OK);
            EXPECT_EQ(i64Of(out.get()), x - y);
            // x - y also fixes the sign the result must have, with 0 when both are equal.
            EXPECT_EQ(KavCMath_BigInteger_getSign(out.get()), x == y ? 0 : x > y ? 1 : -1);
            ASSERT_EQ(KavCMath_BigInteger_multiply(out.get(), a.get(), b.get()), KAV_OK);
            EXPECT_EQ(i64Of(out.get()), x * y);
            EXPECT_EQ(KavCMath_BigInteger_compare(a.get(), b.get()), x == y ? 0 : x < y ? -1 : 1);
            // Aliased output.
            ASSERT_EQ(KavCMath_BigInteger_add(a.get(), a.get(), b.get()), KAV_OK);
            EXPECT_EQ(i64Of(a.get()), x + y);
        }
        IntPtr a = sint(x);
        // In-place negation; for x = 0 the result must still be 0.
        ASSERT_EQ(KavCMath_BigInteger_negate(a.get(), a.get()), KAV_OK);
        EXPECT_EQ(i64Of(a.get()), -x);
    }
    BigPtr zero = make(), five = fromU64(5);
    // Sign and magnitude have to agree: zero with a positive sign and five with the zero sign both
    // give null, and so does a null magnitude.
    EXPECT_EQ(KavCMath_BigInteger_createFromMagnitude(zero.get(), KAV_BIGINT_POSITIVE), nullptr);
    EXPECT_EQ(KavCMath_BigInteger_createFromMagnitude(five.get(), KAV_BIGINT_ZERO), nullptr);
    EXPECT_EQ(KavCMath_BigInteger_createFromMagnitude(nullptr, KAV_BIGINT_ZERO), nullptr);
    IntPtr m = IntPtr(KavCMath_BigInteger_createFromMagnitude(five.get(), KAV_BIGINT_NEGATIVE));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(i64Of(m.get()), -5);
    EXPECT_EQ(KavCMath_BigInteger_getSign(nullptr), KAV_BIGINT_ZERO);
    EXPECT_EQ(KavCMath_BigInteger_getMagnitude(nullptr), nullptr);
    // The null operand counts as zero, which is greater than -5.
    EXPECT_EQ(KavCMath_BigInteger_compare(nullptr, m.get()), 1);
}

TEST(KavCMathBigUnsigned, HexText) {
    struct Case { std::string in; kav_c_status_t status; std::string out; };
    // Output is lower case in whole bytes, so "f" becomes "0f", while zero is the single digit
    // "0". Leading zeros go only as far as a byte boundary: "0000abc" becomes "0abc". 4096 digits
    // are exactly 16384 bits; 4097 are refused even when all are zero, so the text length counts
    // and not the value.
    const Case cases[] = {
        {"f", KAV_OK, "0f"},
        {"F00", KAV_OK, "0f00"},
        {"0000abc", KAV_OK, "0abc"},
        {"00", KAV_OK, "0"},
        {"", KAV_FORMAT_ERR, ""},
        {"12g4", KAV_FORMAT_ERR, ""},
        {"x", KAV_FORMAT_ERR, ""},
        {std::string(4096, 'f'), KAV_OK, std::string(4096, 'f')},
        {std::string(4097, '0'), KAV_MEM_OVERRUN_ERR, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.substr(0, 16));
        KavCMath_BigUnsigned_t *x = nullptr;
        ASSERT_EQ(KavCMath_BigUnsigned_createFromHex(c.in.c_str(), &x), c.status);
        if (c.status != KAV_OK) continue;
        BigPtr owned(x);
        // One extra character leaves room for the terminator. The X filling exposes a missing one,
        // because c_str() would then run on and the comparison fail.
        std::string text(c.out.size() + 1, 'X');
        ASSERT_EQ(KavCMath_BigUnsigned_toHex(x, &text[0], text.size()), KAV_OK);
        EXPECT_EQ(text.c_str(), c.out);
        // One character less no longer holds digits and terminator, and the call must report it.
        EXPECT_EQ(KavCMath_BigUnsigned_toHex(x, &text[0], text.size() - 1), KAV_MEM_BUFFER_ERR);
    }
    KavCMath_BigUnsigned_t *x = nullptr;
    EXPECT_EQ(KavCMath_BigUnsigned_createFromHex(nullptr, &x), KAV_PARAM_ERR);
    char buf[4];
    EXPECT_EQ(KavCMath_BigUnsigned_toHex(nullptr, buf, 4), KAV_PARAM_ERR);
}

TEST(KavCMathBigUnsigned, RandomBits) {
    BigPtr x = make();
    // Zero bits is a valid request and yields zero; one bit above the ceiling is an overrun.
    ASSERT_EQ(KavCMath_BigUnsigned_randomBits(x.get(), 0), KAV_OK);
    EXPECT_TRUE(KavCMath_BigUnsigned_isZero(x.get()));
    EXPECT_EQ(KavCMath_BigUnsigned_randomBits(x.get(), 16385), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCMath_BigUnsigned_randomBits(nullptr, 8), KAV_PARAM_ERR);
    size_t longest = 0;
    // The counts lie on both sides of byte and 32-bit boundaries, where a wrong mask on the top
    // part would let through too many bits.
    for (size_t bits : {1u, 7u, 9u, 31u, 33u, 1023u, 16384u}) {
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(KavCMath_BigUnsigned_randomBits(x.get(), bits), KAV_OK);
            // The count is an upper bound, not an exact length: leading bits may be drawn as zero.
            EXPECT_LE(KavCMath_BigUnsigned_bitLength(x.get()), bits);
            if (bits == 16384 && KavCMath_BigUnsigned_bitLength(x.get()) > longest) {
                longest = KavCMath_BigUnsigned_bitLength(x.get());
            }
        }
    }
    // The bound above would also hold for numbers that are always too short, so the longest draw
    // is checked as well. A length of 16370 or less needs the top 14 bits to be zero, a chance of
    // 2^-14 for one uniform draw, and it would have to happen in all 16.
    EXPECT_GT(longest, 16370u) << "the top bits are drawn too";
}
