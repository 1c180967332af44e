/*
 * Exercises arithmetic modulo an odd number, held in a context that fixes the byte width of
 * operands and results. A test creates the context from big-endian modulus bytes, asks it for the
 * width, pads its operands to that width and then calls the operations with an output of the same
 * size. Hand-picked cases cover refused moduli, null arguments and the edges of the range. The
 * last test replays lines of precomputed results through the same calls.
 */
#include "kavCCoreLib/math/KavCMathModCt.h"

#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using kavtest::fixedWidth;
using kavtest::tohex;
using kavtest::unhex;

namespace {

// Owns one context for the length of a scope, so a failing ASSERT, which returns from the test at
// once, still frees it. It also works after a refused creation, because destroy accepts the
// address of a null pointer.
struct Ctx {
    KavCMath_ModCt_t *ctx = nullptr;
    ~Ctx() { KavCMath_ModCt_destroy(&ctx); }
};

typedef std::vector<uint8_t> Bytes;

}  // namespace

TEST(KavCMathModCt, RefusesBadModuli) {
    // The width is the modulus length as given, leading zeros included, rounded up to a multiple
    // of four: 1 byte gives 4, the five bytes 0, 0, 0, 0, 7 give 8, and 9 bytes give 12.
    struct Case { const char *name; Bytes m; kav_c_status_t status; size_t width; };
    const Case cases[] = {
        {"one", {0x01}, KAV_PARAM_ERR, 0},
        {"one with a leading zero", {0x00, 0x01}, KAV_PARAM_ERR, 0},
        {"even", {0x10, 0x00}, KAV_PARAM_ERR, 0},
        {"zero", {0x00}, KAV_PARAM_ERR, 0},
        {"three", {0x03}, KAV_OK, 4},
        {"seven widened by leading zeros", {0, 0, 0, 0, 7}, KAV_OK, 8},
        {"nine bytes", {1, 2, 3, 4, 5, 6, 7, 8, 9}, KAV_OK, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ctx k;
        EXPECT_EQ(KavCMath_ModCt_create(c.m.data(), c.m.size(), &k.ctx), c.status);
        // After a refusal the width must read 0, the same answer a null context gives.
        EXPECT_EQ(KavCMath_ModCt_width(k.ctx), c.width);
    }
    KavCMath_ModCt_t *ctx = nullptr;
    const uint8_t three = 3;
    EXPECT_EQ(KavCMath_ModCt_create(&three, 0, &ctx), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_ModCt_create(nullptr, 1, &ctx), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_ModCt_create(&three, 1, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_ModCt_width(nullptr), 0u);
}

TEST(KavCMathModCt, DestroyClearsThePointerAndAcceptsNull) {
    const uint8_t m[] = {0x0b};
    KavCMath_ModCt_t *ctx = nullptr;
    ASSERT_EQ(KavCMath_ModCt_create(m, 1, &ctx), KAV_OK);
    KavCMath_ModCt_destroy(&ctx);
    EXPECT_EQ(ctx, nullptr);
    KavCMath_ModCt_destroy(&ctx);
    KavCMath_ModCt_destroy(nullptr);
}

TEST(KavCMathModCt, EdgeCasesOfTheOperations) {
    // m = 2^61 - 1, four bytes of width padding in front.
    const Bytes m = unhex("1fffffffffffffff");
    Ctx k;
    ASSERT_EQ(KavCMath_ModCt_create(m.data(), m.size(), &k.ctx), KAV_OK);
    const size_t w = KavCMath_ModCt_width(k.ctx);
    ASSERT_EQ(w, 8u);
    const Bytes mm = fixedWidth(m, w);
    const Bytes one = fixedWidth({1}, w);
    const Bytes zero(w, 0);
    const Bytes mMinus1 = fixedWidth(unhex("1ffffffffffffffe"), w);

    // Operands must lie between 0 and m - 1, so m itself is refused. The 0xAA fill makes a stray
    // write to the output visible.
    Bytes out(w, 0xAA);
    EXPECT_EQ(KavCMath_ModCt_add(k.ctx, mm.data(), one.data(), out.data()), KAV_PARAM_ERR);
    EXPECT_EQ(out, Bytes(w, 0xAA)) << "output untouched on a range failure";
    EXPECT_EQ(KavCMath_ModCt_mul(k.ctx, one.data(), mm.data(), out.data()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_ModCt_exp(k.ctx, mm.data(), one.data(), 1, out.data()), KAV_PARAM_ERR);
    EXPECT_EQ(out, Bytes(w, 0xAA));

    // Both ends wrap: (m - 1) + 1 = m gives 0, and 0 - 1 gives m - 1.
    EXPECT_EQ(KavCMath_ModCt_add(k.ctx, mMinus1.data(), one.data(), out.data()), KAV_OK);
    EXPECT_EQ(out, zero);
    EXPECT_EQ(KavCMath_ModCt_sub(k.ctx, zero.data(), one.data(), out.data()), KAV_OK);
    EXPECT_EQ(out, mMinus1);

    const Bytes e001 = {0, 0, 1};
    // With length 0 the exponent pointer may be null, and the result is 1. A null pointer with
    // length 1 is refused further down.
    EXPECT_EQ(KavCMath_ModCt_exp(k.ctx, mMinus1.data(), nullptr, 0, out.data()), KAV_OK);
    EXPECT_EQ(out, one) << "empty exponent";
    // Leading zero bytes do not change the exponent: 00 00 01 is 1, so the base comes back.
    EXPECT_EQ(KavCMath_ModCt_exp(k.ctx, mMinus1.data(), e001.data(), e001.size(), out.data()), KAV_OK);
    EXPECT_EQ(out, mMinus1);

    // Aliased output.
    Bytes a = mMinus1;
    // m - 1 is -1 modulo m, so its square is 1. Both inputs and the output are one block, so
    // writing the result before the inputs are used up would spoil it.
    EXPECT_EQ(KavCMath_ModCt_mul(k.ctx, a.data(), a.data(), a.data()), KAV_OK);
    EXPECT_EQ(a, one);

    // Reduction of 2*width bytes of 0xFF: (2^128 - 1) mod (2^61 - 1) = 2^(128 mod 61) - 1 = 2^6 - 1.
    const Bytes ff(2 * w, 0xFF);
    EXPECT_EQ(KavCMath_ModCt_reduce(k.ctx, ff.data(), ff.size(), out.data()), KAV_OK);
    EXPECT_EQ(out, fixedWidth({63}, w));
    // Refused for its length alone: seventeen zero bytes are worth 0, but the input may take at
    // most twice the width, 16 bytes here.
    const Bytes tooLong(2 * w + 1, 0);
    EXPECT_EQ(KavCMath_ModCt_reduce(k.ctx, tooLong.data(), tooLong.size(), out.data()), KAV_PARAM_ERR);

    EXPECT_EQ(KavCMath_ModCt_add(nullptr, one.data(), one.data(), out.data()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMath_ModCt_exp(k.ctx, one.data(), nullptr, 1, out.data()), KAV_PARAM_ERR);
}

// Every operation against python3 integers, on moduli from 1 to 520 bytes
// (odd and even limb counts, tiny values in wide contexts) and operands up to
// the top of the range.
TEST(KavCMathModCt, MatchesPythonIntegers) {
    const std::string out = kavtest::oracleText("modct_ops");
    std::istringstream in(out);
    size_t size, elen;
    std::string mh, ah, bh, addh, subh, mulh, vh, redh, eh, exph;
    int lines = 0;
    // Extraction stops at the first field it cannot read, so a short or damaged text would end the
    // loop quietly. The line count after the loop catches that.
    while (in >> size >> mh >> ah >> bh >> addh >> subh >> mulh >> vh >> redh >> elen >> eh >> exph) {
        ++lines;
        SCOPED_TRACE(mh);
        const Bytes m = unhex(mh);
        ASSERT_EQ(m.size(), size);
        Ctx k;
        ASSERT_EQ(KavCMath_ModCt_create(m.data(), m.size(), &k.ctx), KAV_OK);
        const size_t w = KavCMath_ModCt_width(k.ctx);
        const Bytes a = unhex(ah), b = unhex(bh), v = unhex(vh);
        // The operations get no length for a, b and r, so the text has to carry operands already
        // padded to the width.
        ASSERT_EQ(a.size(), w);
        Bytes r(w);
        ASSERT_EQ(KavCMath_ModCt_add(k.ctx, a.data(), b.data(), r.data()), KAV_OK);
        EXPECT_EQ(tohex(r), addh) << "add";
        ASSERT_EQ(KavCMath_ModCt_sub(k.ctx, a.data(), b.data(), r.data()), KAV_OK);
        EXPECT_EQ(tohex(r), subh) << "sub";
        ASSERT_EQ(KavCMath_ModCt_mul(k.ctx, a.data(), b.data(), r.data()), KAV_OK);
        EXPECT_EQ(tohex(r), mulh) << "mul";
        ASSERT_EQ(KavCMath_ModCt_reduce(k.ctx, v.data(), v.size(), r.data()), KAV_OK);
        EXPECT_EQ(tohex(r), redh) << "reduce";
        // The stream operator cannot read an empty field, so an empty exponent is written as a
        // dash.
        const Bytes e = eh == "-" ? Bytes() : unhex(eh);
        ASSERT_EQ(e.size(), elen);
        ASSERT_EQ(KavCMath_ModCt_exp(k.ctx, a.data(), e.data(), e.size(), r.data()), KAV_OK);
        EXPECT_EQ(tohex(r), exph) << "exp";
    }
    EXPECT_EQ(lines, 72);
}
