/*
 * Checks UTF-8 decoding, stepping, validation, counting and encoding against hand-picked
 * sequences, a round trip over the whole code point range, and Python's decoder. The scalar
 * validator is the reference for the AVX2 one: both get the same buffers and must give the same
 * verdict, first on windows built from boundary bytes, then on random text with damage. Tests that
 * call the AVX2 function directly skip themselves when the processor lacks it. The last test looks
 * at which kernel table is active and, in hook builds, swaps in a fake one and must restore the
 * real choice before it ends.
 */
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/string/KavCUtf8_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Takes ints so that values from 0x80 up can be listed without narrowing errors. Building with
// push_back keeps embedded zero bytes, which a C string literal passed to std::string would cut
// off.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

bool haveAvx2() { return KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2); }

TEST(KavCUtf8, DecodeRefusesWhatRfc3629Forbids) {
    struct Case { const char *name; std::string in; size_t len; uint32_t cp; };
    const Case cases[] = {
        {"ascii", "A", 1, 0x41},
        {"nul", bytes({0x00}), 1, 0},
        {"two bytes", bytes({0xC3, 0xA9}), 2, 0xE9},
        {"smallest two", bytes({0xC2, 0x80}), 2, 0x80},
        {"three bytes", bytes({0xE2, 0x82, 0xAC}), 3, 0x20AC},
        {"smallest three", bytes({0xE0, 0xA0, 0x80}), 3, 0x800},
        {"before surrogates", bytes({0xED, 0x9F, 0xBF}), 3, 0xD7FF},
        {"after surrogates", bytes({0xEE, 0x80, 0x80}), 3, 0xE000},
        {"four bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 0x1F600},
        {"largest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, 0x10FFFF},
        {"overlong two", bytes({0xC0, 0x80}), 0, 0},
        {"overlong C1", bytes({0xC1, 0xBF}), 0, 0},
        {"overlong three", bytes({0xE0, 0x9F, 0xBF}), 0, 0},
        {"overlong four", bytes({0xF0, 0x8F, 0xBF, 0xBF}), 0, 0},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), 0, 0},
        {"above 10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), 0, 0},
        {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), 0, 0},
        {"FF", bytes({0xFF}), 0, 0},
        {"cut short", bytes({0xE2, 0x82}), 0, 0},
        {"lone continuation", bytes({0x80}), 0, 0},
        {"bad continuation", bytes({0xE2, 0x28, 0xA1}), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker value: a refused decode returns 0 and must leave the output untouched, so the
        // marker has to survive.
        uint32_t cp = 0xDEADBEEF;
        EXPECT_EQ(kav_utf8_decode(c.in.data(), c.in.size(), 0, &cp), c.len);
        EXPECT_EQ(cp, c.len ? c.cp : 0xDEADBEEF);
        // Malformed input still advances by one byte, so a caller looping with next makes
        // progress. For E2 82, decode gives 0 but next gives 1.
        EXPECT_EQ(kav_utf8_next(c.in.data(), c.in.size(), 0), c.len ? c.len : 1u);
        // Works because a case holds a single sequence: an accepted one has len equal to its size,
        // and a refused one has len 0 against a size of at least 1, so validation must fail.
        EXPECT_EQ(kav_utf8_validate(c.in.data(), c.in.size()), c.len == c.in.size());
    }
}

TEST(KavCUtf8, ArgumentEdges) {
    uint32_t cp = 7;
    // The three refusals here (null text, null output, position equal to the length) must not
    // write to cp, which is why it is still 7 afterwards.
    EXPECT_EQ(kav_utf8_decode(nullptr, 1, 0, &cp), 0u);
    EXPECT_EQ(kav_utf8_decode("a", 1, 0, nullptr), 0u);
    EXPECT_EQ(kav_utf8_decode("a", 1, 1, &cp), 0u);
    EXPECT_EQ(cp, 7u);
    EXPECT_EQ(kav_utf8_decode("xa", 2, 1, &cp), 1u);
    EXPECT_EQ(cp, static_cast<uint32_t>('a'));
    EXPECT_TRUE(kav_utf8_validate(nullptr, 0));
    // Null is acceptable text only together with length 0.
    EXPECT_FALSE(kav_utf8_validate(nullptr, 1));
    EXPECT_TRUE(kav_utf8_validate("", 0));
    EXPECT_EQ(kav_utf8_codepointCount(nullptr, 0), 0u);
    // SIZE_MAX is the error result for null or malformed text, which keeps it distinct from 0, the
    // count of empty text.
    EXPECT_EQ(kav_utf8_codepointCount(nullptr, 3), SIZE_MAX);
    EXPECT_EQ(kav_utf8_codepointCount("", 0), 0u);
    EXPECT_EQ(kav_utf8_codepointCount("\x80", 1), SIZE_MAX);
    EXPECT_EQ(kav_utf8_codepointCount("a\xC3\xA9\xE2\x82\xAC", 6), 3u);
    // With null text the result is the length, so a stepping loop ends at once.
    EXPECT_EQ(kav_utf8_next(nullptr, 5, 0), 5u);
    EXPECT_EQ(kav_utf8_next("ab", 2, 2), 2u);
    // A position beyond the end is pulled back to the length: 9 becomes 2.
    EXPECT_EQ(kav_utf8_next("ab", 2, 9), 2u);
    // A cut sequence is stepped over one byte at a time.
    const std::string cut = bytes({0xE2, 0x82, 'x'});
    EXPECT_EQ(kav_utf8_next(cut.data(), cut.size(), 0), 1u);
    EXPECT_EQ(kav_utf8_next(cut.data(), cut.size(), 1), 2u);
    EXPECT_EQ(kav_utf8_next(cut.data(), cut.size(), 2), 3u);
}

TEST(KavCUtf8, EncodeEveryCodePointAndDecodeItBack) {
    char buf[4];
    EXPECT_EQ(kav_utf8_encode(0x41, nullptr), 0u);
    // D800 and DFFF are the two ends of the surrogate range and 110000 is the first value past the
    // maximum; the encoder reports 0 bytes for them.
    EXPECT_EQ(kav_utf8_encode(0xD800, buf), 0u);
    EXPECT_EQ(kav_utf8_encode(0xDFFF, buf), 0u);
    EXPECT_EQ(kav_utf8_encode(0x110000, buf), 0u);
    ASSERT_EQ(kav_utf8_encode(0x10FFFF, buf), 4u);
    EXPECT_EQ(std::string(buf, 4), bytes({0xF4, 0x8F, 0xBF, 0xBF}));
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no encoding, so the width check below would fail on them.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const size_t n = kav_utf8_encode(cp, buf);
        const size_t expected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // ASSERT rather than EXPECT, so that a broken encoder stops at the first bad code point
        // instead of printing over a million failures.
        ASSERT_EQ(n, expected) << cp;
        uint32_t back = 0;
        ASSERT_EQ(kav_utf8_decode(buf, n, 0, &back), n) << cp;
        ASSERT_EQ(back, cp);
        ASSERT_TRUE(kavUtf8ValidateScalar(buf, n)) << cp;
    }
}

TEST(KavCUtf8, CountsCodePointsOfLongText) {
    kavtest::Rng rng(42);
    char buf[4];
    for (int iter = 0; iter < 50; ++iter) {
        std::string s;
        size_t points = 0;
        const size_t target = rng.below(5000);
        while (s.size() < target) {
            // Half the draws are ASCII, the rest come from the whole range. A surrogate encodes to
            // 0 bytes, so nothing is appended and points does not grow.
            const uint32_t cp = static_cast<uint32_t>(rng.below(2) ? rng.below(0x80) : rng.below(0x110000));
            const size_t n = kav_utf8_encode(cp, buf);
            s.append(buf, n);
            points += n != 0;
        }
        EXPECT_EQ(kav_utf8_codepointCount(s.data(), s.size()), points);
    }
    // 6000 bytes holding 3000 code points, so a byte count cannot pass for the right answer.
    const std::string manyTwoByte = [] {
        std::string t;
        for (int i = 0; i < 3000; ++i) t += "\xC3\xA9";
        return t;
    }();
    EXPECT_EQ(kav_utf8_codepointCount(manyTwoByte.data(), manyTwoByte.size()), 3000u);
}

// The bytes where the rules change, so that every rule sits in the windows.
const uint8_t kInteresting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};

TEST(KavCUtf8, VectorValidatorAgreesOnEveryFourByteWindow) {
    // Calling the AVX2 function on a processor without it would raise an illegal instruction, so
    // the test must leave first.
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // The elements are single bytes, so sizeof is also the count: 25 values, giving 25^4 = 390625
    // windows.
    constexpr size_t n = sizeof kInteresting;
    // Each window of four interesting bytes sits in ASCII at offsets that put
    // it across the 16- and 32-byte seams and at the very end.
    const size_t offsets[] = {0, 13, 14, 15, 29, 30, 31, 32, 60};
    std::string buf(64, 'a');
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
            for (size_t c = 0; c < n; ++c)
                for (size_t d = 0; d < n; ++d) {
                    const char w[4] = {static_cast<char>(kInteresting[a]), static_cast<char>(kInteresting[b]),
                                       static_cast<char>(kInteresting[c]), static_cast<char>(kInteresting[d])};
                    // Each window is tried at one offset, picked by the index sum, to keep the run
                    // short. With all four indices 1 the sum is 4, which picks offset 29: the
                    // window covers bytes 29 to 32 and crosses the 32-byte seam.
                    const size_t off = offsets[(a + b + c + d) % (sizeof offsets / sizeof offsets[0])];
                    // Clears the previous window, which usually sat at a different offset.
                    buf.assign(64, 'a');
                    // The explicit length 4 matters because the window may contain a zero byte.
                    buf.replace(off, 4, w, 4);
                    const bool s = kavUtf8ValidateScalar(buf.data(), buf.size());
                    ASSERT_EQ(kavUtf8ValidateAvx2(buf.data(), buf.size()), s) << kavtest::hexOf(buf);
                    // Cut right after the window: sequences that run off the end.
                    const size_t len = off + 4;
                    ASSERT_EQ(kavUtf8ValidateAvx2(buf.data(), len), kavUtf8ValidateScalar(buf.data(), len))
                        << kavtest::hexOf(buf.substr(0, len));
                }
}

TEST(KavCUtf8, VectorValidatorAgreesOnRandomText) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    kavtest::Rng rng(20240611);
    char cp[4];
    int valid = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        // Valid text of mixed widths, then a few random bytes changed.
        std::string s;
        const size_t target = rng.below(300);
        while (s.size() < target) {
            uint32_t v;
            // Picks the encoded width first, so that long sequences are as frequent as ASCII. The
            // three-byte range includes surrogates; they append nothing and the loop draws again.
            switch (rng.below(4)) {
                case 0: v = static_cast<uint32_t>(rng.below(0x80)); break;
                case 1: v = static_cast<uint32_t>(0x80 + rng.below(0x800 - 0x80)); break;
                case 2: v = static_cast<uint32_t>(0x800 + rng.below(0x10000 - 0x800)); break;
                default: v = static_cast<uint32_t>(0x10000 + rng.below(0x110000 - 0x10000)); break;
            }
            const size_t k = kav_utf8_encode(v, cp);
            s.append(cp, k);
        }
        // Zero, one or two bytes are changed; with zero the text stays valid unless the cut below
        // splits a sequence.
        const size_t flips = rng.below(3);
        for (size_t f = 0; f < flips && !s.empty(); ++f) {
            const size_t at = rng.below(s.size());
            // Half the replacements are boundary bytes, which break the rules far more often than
            // uniformly random ones.
            s[at] = rng.below(2) ? static_cast<char>(kInteresting[rng.below(sizeof kInteresting)])
                                 : static_cast<char>(rng.below(256));
        }
        if (rng.below(4) == 0 && !s.empty()) s.resize(rng.below(s.size()));  // cut anywhere
        const bool expected = kavUtf8ValidateScalar(s.data(), s.size());
        valid += expected;
        ASSERT_EQ(kavUtf8ValidateAvx2(s.data(), s.size()), expected) << kavtest::hexOf(s);
        // The public entry point must agree too, whichever kernel it picks for this length.
        ASSERT_EQ(kav_utf8_validate(s.data(), s.size()), expected);
    }
    // Both outcomes must be well represented for the comparison to mean much.
    EXPECT_GT(valid, 4000);
    // Of 20000 texts, between a fifth and four fifths must be valid.
    EXPECT_LT(valid, 16000);
}

// python3's strict decoder is the oracle for validity and the code point
// count (-1 where it refuses).
TEST(KavCUtf8, AgreesWithPythonStrictDecoding) {
    for (const auto &c : kavtest::oracleCases("utf8_strict", 2, 400)) {
        const std::string text = kavtest::oracleBytes(c[0]);
        // Parsed as signed so that -1 survives; it is turned into SIZE_MAX below.
        const long long count = std::stoll(c[1]);
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(kav_utf8_validate(text.data(), text.size()), count >= 0);
        EXPECT_EQ(kav_utf8_codepointCount(text.data(), text.size()),
                  count >= 0 ? static_cast<size_t>(count) : SIZE_MAX);
    }
}

}  // namespace

// Compares table addresses, so it checks the choice itself. The fake table then shows that
// validation really goes through the active table.
TEST(KavCUtf8Kernels, TheWidestTableIsChosenAndTheFrontUsesIt) {
    EXPECT_EQ(kav_utf8_kernels(), haveAvx2() ? &kav_utf8_kernels_avx2 : &kav_utf8_kernels_scalar);
#if defined(KAV_TEST_HOOKS)
    // Static, so the table outlives any use through the forced pointer.
    static const KavCUtf8Kernels_t kRefuseAll = {[](const char *, size_t) { return false; }};
    const std::string ascii(64, 'a');
    _kav_utf8_kernels_force(&kRefuseAll);
    EXPECT_FALSE(kav_utf8_validate(ascii.data(), ascii.size()));
    EXPECT_TRUE(kav_utf8_validate(ascii.data(), 8));  // below one vector: the scalar walk directly
    // Null returns to the normal choice. Without it, later tests in this process would still
    // validate through the refusing table.
    _kav_utf8_kernels_force(nullptr);
    EXPECT_TRUE(kav_utf8_validate(ascii.data(), ascii.size()));
#endif
}
