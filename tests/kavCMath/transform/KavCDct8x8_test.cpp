/*
 * Checks the integer 8x8 DCT kernels against a double-precision DCT defined here, and the SIMD
 * variants against the scalar ones byte for byte. kernels() lists the variants the running CPU
 * supports, so tests that loop over it cover more on a newer machine. Two conventions tie the
 * numbers together: a forward kernel returns eight times the orthonormal coefficients, while an
 * inverse kernel multiplies quantised coefficients by their table and adds 128 to the samples.
 * testBlock bridges the two by dividing by 8 * quant. Random input comes from fixed seeds, so a
 * reported block number can be reproduced.
 */
#include "kavCMath/transform/KavCDct8x8.h"

#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <utility>

#include "KavTestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The orthonormal 8-point DCT-II basis, c[k][n].
struct Basis {
    // With these weights the inverse is the same table summed over the other index. A flat block
    // of value v has a single nonzero coefficient, the DC: 64 * 0.125 * v = 8v.
    double c[8][8];
    Basis() {
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                c[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * kPi / 16);
    }
};
const Basis kBasis;

// Separable double-precision transforms (the IEEE 1180 reference).
void forwardDouble(const double in[64], double out[64]) {
    // Rows first, then columns: t holds horizontal frequency u across but still sample row y down,
    // until the second pass turns y into vertical frequency v.
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += kBasis.c[u][x] * in[8 * y + x];
            t[8 * y + u] = s;
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += kBasis.c[v][y] * t[8 * y + u];
            out[8 * v + u] = s;
        }
}

void inverseDouble(const double in[64], double out[64]) {
    // Undoes forwardDouble by summing over the frequencies instead of the samples. Rounding and
    // clamping are left to the caller.
    double t[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += kBasis.c[u][x] * in[8 * v + u];
            t[8 * v + x] = s;
        }
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += kBasis.c[v][y] * t[8 * v + x];
            out[8 * y + x] = s;
        }
}

// A table of ones makes dequantisation the identity, so plain coefficients can be fed to an
// inverse that expects quantised ones.
const uint16_t kOnes[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

struct Kernel {
    const char *name;
    KavCDct8x8_inverseFn inverse;
    KavCDct8x8_forwardFn forward;
};

std::vector<Kernel> kernels() {
    // The scalar entry needs no CPU feature and is listed unconditionally. The others must stay
    // behind their checks, since running an instruction the CPU lacks would crash the whole test
    // program.
    std::vector<Kernel> k = {{"scalar", KavCDct8x8_inverse_scalar, KavCDct8x8_forward_scalar}};
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2))
        k.push_back({"sse2", KavCDct8x8_inverse_sse2, KavCDct8x8_forward_sse2});
    // The AVX2 inverse beside the SSE2 forward, which has no AVX2 twin.
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2))
        k.push_back({"avx2", KavCDct8x8_inverse_avx2, KavCDct8x8_forward_sse2});
    return k;
}

// IEEE 1180-1990 accuracy test, adapted to an inverse that writes level-shifted
// 8-bit samples: random blocks in [-lo, hi] (and their negation), the
// double forward transform rounded to integer coefficients in
// [-2048, 2047], then the integer inverse against the double inverse
// rounded and clamped to the sample range.
void ieee1180(KavCDct8x8_inverseFn inverse, int lo, int hi, int sign, uint64_t seed) {
    kavtest::Rng rng(seed);
    const int blocks = 10000;
    // Errors are kept per sample position, so a bias at one place in the block is not averaged
    // away by the other 63.
    double sumErr[64] = {}, sumSq[64] = {};
    int peak = 0;
    for (int b = 0; b < blocks; ++b) {
        double in[64], coefD[64], ref[64];
        // With lo 128 and hi 127 the draw has 256 values, -128 to 127; sign -1 mirrors them to
        // -127 to 128, which only a wider type than a signed byte can hold.
        for (double &v : in) v = sign * (static_cast<double>(rng.below(static_cast<uint64_t>(lo + hi + 1))) - lo);
        forwardDouble(in, coefD);
        int16_t coef[64];
        double coefR[64];
        for (int i = 0; i < 64; ++i) {
            double r = std::floor(coefD[i] + 0.5);
            // Inputs of magnitude 128 at most give orthonormal coefficients of magnitude 8 * 128 =
            // 1024 at most, so this clamp leaves them unchanged for the ranges used below.
            r = std::fmin(2047, std::fmax(-2048, r));
            coef[i] = static_cast<int16_t>(r);
            // The reference starts from the same rounded coefficients as the kernel, so rounding
            // in the forward step is not counted as an error of the inverse.
            coefR[i] = r;
        }
        inverseDouble(coefR, ref);
        uint8_t out[64];
        inverse(coef, kOnes, out, 8);
        for (int i = 0; i < 64; ++i) {
            // Rounding the coefficients can push a sample near 127 or -128 past the limit. The
            // reference has to saturate there as the stored byte does.
            const double r = std::fmin(127, std::fmax(-128, std::floor(ref[i] + 0.5)));
            const int err = (out[i] - 128) - static_cast<int>(r);
            peak = std::max(peak, std::abs(err));
            sumErr[i] += err;
            sumSq[i] += err * err;
        }
    }
    double totalErr = 0, totalSq = 0, worstMean = 0, worstMse = 0;
    for (int i = 0; i < 64; ++i) {
        worstMean = std::max(worstMean, std::fabs(sumErr[i] / blocks));
        worstMse = std::max(worstMse, sumSq[i] / blocks);
        totalErr += sumErr[i];
        totalSq += sumSq[i];
    }
    // With errors of at most 1, the other limits read as counts over 10000 blocks: 600 misses at
    // one position, 12800 among all 640000 samples, a net bias of 150 at one position and of 960
    // overall.
    EXPECT_LE(peak, 1);
    EXPECT_LE(worstMse, 0.06);
    EXPECT_LE(totalSq / (64.0 * blocks), 0.02);
    EXPECT_LE(worstMean, 0.015);
    EXPECT_LE(std::fabs(totalErr) / (64.0 * blocks), 0.0015);
}

TEST(KavCDct8x8, InverseMeetsIeee1180Accuracy) {
    struct Range {
        int lo, hi;
    };
    // The 8-bit sample range stands in for the standard's 256/255; 5/5 as in
    // the standard (300/300 does not fit samples that clamp at 0..255).
    const Range ranges[] = {{128, 127}, {5, 5}};
    for (const Kernel &k : kernels()) {
        for (const Range &r : ranges) {
            for (int sign : {1, -1}) {
                SCOPED_TRACE(std::string(k.name) + " range " + std::to_string(r.lo) + " sign " + std::to_string(sign));
                // The seed depends on range and sign but not on the kernel (128 * 7 + 1 + 10 = 907
                // for the first pass, 905 for its negation), so the kernels are judged on the same
                // blocks.
                ieee1180(k.inverse, r.lo, r.hi, sign, static_cast<uint64_t>(r.lo * 7 + sign + 10));
            }
        }
        int16_t zero[64] = {};
        uint8_t out[64];
        k.inverse(zero, kOnes, out, 8);
        for (uint8_t v : out) EXPECT_EQ(v, 128) << k.name;
    }
}

TEST(KavCDct8x8, ForwardIsEightTimesTheOrthonormalDct) {
    // The generator runs on from one kernel to the next, so they see different noise; each is
    // compared with the double reference, not with the others.
    kavtest::Rng rng(5);
    for (const Kernel &k : kernels()) {
        int peak = 0;
        for (int b = 0; b < 4000; ++b) {
            int16_t in[64], out[64];
            double inD[64], ref[64];
            const int pattern = b % 4;
            for (int i = 0; i < 64; ++i) {
                int v = static_cast<int>(rng.below(256)) - 128;
                if (pattern == 1) v = ((i / 8 + i) & 1) ? 127 : -128;  // checkerboard, the largest AC
                if (pattern == 2) v = static_cast<int>(rng.below(2)) ? 127 : -128;
                in[i] = static_cast<int16_t>(v);
                inD[i] = v;
            }
            forwardDouble(inD, ref);
            k.forward(in, out);
            // Adding 0.5 before the cast rounds the difference to the nearest integer, so the
            // limit of 2 admits deviations below 2.5 on the eightfold scale.
            for (int i = 0; i < 64; ++i) peak = std::max(peak, static_cast<int>(std::fabs(out[i] - 8 * ref[i]) + 0.5));
        }
        EXPECT_LE(peak, 2) << k.name;
    }
}

// Blocks as a decoder meets them: 8-bit samples, transformed, quantised
// with a random table and dequantised by the kernels; plus sparse blocks.
// Block b of a run of test blocks: samples of kind b % 5 (noise, two
// checkerboards, noise under coarse quantisation, sparse coefficients),
// their quantised coefficients q and the quantisation table.
void testBlock(kavtest::Rng &rng, int b, int16_t samples[64], int16_t q[64], uint16_t quant[64]) {
    int16_t coef[64];
    const int kind = b % 5;
    for (int i = 0; i < 64; ++i) {
        int v = static_cast<int>(rng.below(256)) - 128;
        if (kind == 1) v = ((i / 8 + i) & 1) ? 127 : -128;
        // Bit 3 of i is the low bit of the row number, so kind 2 alternates whole rows: row 0 is
        // -128, row 1 is 127.
        if (kind == 2) v = (i & 8) ? 127 : -128;
        samples[i] = static_cast<int16_t>(v);
    }
    KavCDct8x8_forward_scalar(samples, coef);
    for (int i = 0; i < 64; ++i) {
        // Adding 1 keeps the table entries from being zero, which the division below relies on: 1
        // to 255 for kind 3, 1 to 16 for the others.
        quant[i] = static_cast<uint16_t>(1 + (kind == 3 ? rng.below(255) : rng.below(16)));
        const int d = 8 * quant[i];
        // Divides out the forward kernel's factor of eight together with the quantiser, rounding
        // halves away from zero. With quant 3, d is 24: 100 becomes 112 / 24 = 4 and -100 becomes
        // -4.
        q[i] = static_cast<int16_t>((coef[i] >= 0 ? coef[i] + d / 2 : coef[i] - d / 2) / d);
        if (kind == 4 && rng.below(4) != 0) q[i] = 0;
    }
}

TEST(KavCDct8x8, SimdGivesTheScalarResults) {
    // The forward comparison below calls the SSE2 kernel directly, not through kernels(), so the
    // test cannot run without it.
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2)) GTEST_SKIP() << "no SSE2";
    kavtest::Rng rng(99);
    for (int b = 0; b < 30000; ++b) {
        int16_t samples[64], q[64];
        uint16_t quant[64];
        testBlock(rng, b, samples, q, quant);
        // Rows of 8 samples lie in a stride of 12. Comparing the whole prefilled buffers also
        // covers the four gap bytes after each row, where a kernel that stores too wide would
        // differ.
        uint8_t a[8 * 12], c[8 * 12];
        std::memset(a, 0xAA, sizeof a);
        KavCDct8x8_inverse_scalar(q, quant, a, 12);
        for (const Kernel &k : kernels()) {
            std::memset(c, 0xAA, sizeof c);
            k.inverse(q, quant, c, 12);
            ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << k.name << " block " << b;
        }
        int16_t f1[64], f2[64];
        KavCDct8x8_forward_scalar(samples, f1);
        KavCDct8x8_forward_sse2(samples, f2);
        ASSERT_EQ(0, std::memcmp(f1, f2, sizeof f1)) << "forward block " << b;
    }
    // The extremes of the forward input.
    for (int v : {-128, 127}) {
        int16_t in[64], f1[64], f2[64];
        for (int16_t &x : in) x = static_cast<int16_t>(v);
        KavCDct8x8_forward_scalar(in, f1);
        KavCDct8x8_forward_sse2(in, f2);
        EXPECT_EQ(0, std::memcmp(f1, f2, sizeof f1));
    }
}

// The pair kernels against their scalar twin, on two different blocks
// with different tables and strides (each of the pair's halves must keep
// to its own block), both written into one buffer as the decoder's
// neighbours are.
TEST(KavCDct8x8, PairGivesTwoScalarInverses) {
    std::vector<std::pair<const char *, KavCDct8x8_inversePairFn>> pairs = {{"selected", KavCDct8x8_inversePair}};
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) pairs.push_back({"avx2", KavCDct8x8_inversePair_avx2});
    kavtest::Rng rng(7);
    for (int b = 0; b < 20000; ++b) {
        int16_t samples[64], q[2][64];
        uint16_t quant[2][64];
        testBlock(rng, 2 * b, samples, q[0], quant[0]);
        // The second index is 1 to 3 ahead of the first, so the two blocks differ in kind modulo
        // 5. samples is only scratch here and gets overwritten; the inverses read q and quant.
        testBlock(rng, 2 * b + 1 + b % 3, samples, q[1], quant[1]);
        const int16_t *coef[2] = {q[0], q[1]};
        const uint16_t *tables[2] = {quant[0], quant[1]};
        // The first block takes 8 * 20 = 160 bytes and the second, starting there, 8 * 30 = 240,
        // which fills the 400 bytes exactly. Changing a stride means changing this size and the
        // offset.
        uint8_t a[8 * 50], c[8 * 50];
        std::memset(a, 0xAA, sizeof a);
        uint8_t *const outA[2] = {a, a + 8 * 20};
        const ptrdiff_t strides[2] = {20, 30};
        KavCDct8x8_inversePair_scalar(coef, tables, outA, strides);
        for (const auto &[name, pairFn] : pairs) {
            std::memset(c, 0xAA, sizeof c);
            uint8_t *const outC[2] = {c, c + 8 * 20};
            pairFn(coef, tables, outC, strides);
            ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << name << " pair " << b;
        }
    }
}

TEST(KavCDct8x8, EdgeCasesOfEverySize) {
    struct Case {
        const char *name;
        int16_t dc;
        uint16_t q;
        uint8_t expected;
    };
    // A lone DC adds dc * q / 8 to each sample: 1 * 16 / 8 = 2 gives 130, and 500 * 16 / 8 = 1000
    // saturates at 255. The block is flat, so the reduced sizes must give the same value.
    const Case cases[] = {
        {"all zero", 0, 16, 128}, {"dc 1 at q 16", 1, 16, 130}, {"very bright", 500, 16, 255}, {"very dark", -500, 16, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int16_t coef[64] = {};
        uint16_t quant[64];
        for (uint16_t &q : quant) q = c.q;
        coef[0] = c.dc;
        uint8_t out[64];
        for (const Kernel &k : kernels()) {
            // No case expects the value 1, so a sample that was not written shows up as a
            // mismatch.
            std::memset(out, 1, sizeof out);
            k.inverse(coef, quant, out, 8);
            for (uint8_t v : out) EXPECT_EQ(v, c.expected) << k.name;
        }
        std::memset(out, 1, sizeof out);
        KavCDct8x8_inverse4x4(coef, quant, out, 4);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], c.expected) << "4x4";
        std::memset(out, 1, sizeof out);
        KavCDct8x8_inverse2x2(coef, quant, out, 2);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expected) << "2x2";
        out[0] = 1;
        KavCDct8x8_inverse1x1(coef, quant, out, 1);
        EXPECT_EQ(out[0], c.expected) << "1x1";
    }
    for (const Kernel &k : kernels()) {
        for (int v : {127, -128}) {
            int16_t in[64], out[64];
            for (int16_t &x : in) x = static_cast<int16_t>(v);
            k.forward(in, out);
            // The orthonormal DC of a flat block is 8v and the kernel scales it by eight: 127
            // gives 8128 and -128 gives -8192, with no rounding error allowed.
            EXPECT_EQ(out[0], v * 64) << k.name;
            for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << k.name << " " << i;
        }
    }
}

// The flat fill of a block that holds only its DC term: the scalar
// inverse's samples for any DC and quantiser, and every kernel's for DCs of
// 8-bit pictures.
TEST(KavCDct8x8, DcOnlyFillGivesTheInverseSamples) {
    kavtest::Rng rng(5);
    for (int b = 0; b < 6000; ++b) {
        const bool hostile = b % 3 == 2;
        const int16_t dc = static_cast<int16_t>(hostile ? static_cast<int>(rng.below(65536)) - 32768
                                                        : static_cast<int>(rng.below(2048)) - 1024);
        const uint16_t q = static_cast<uint16_t>(hostile ? rng.below(65536) : 1 + rng.below(b % 3 == 0 ? 8 : 255));
        int16_t coef[64] = {};
        uint16_t quant[64];
        for (uint16_t &x : quant) x = q;
        coef[0] = dc;
        uint8_t fill[8 * 10], full[8 * 10];
        std::memset(fill, 0xAA, sizeof fill);
        KavCDct8x8_inverseDcOnly(dc, q, fill, 10);
        // The extreme product -32768 * 65535 = -2147450880 still fits 32 bits, but four times that
        // does not, hence the 64-bit type.
        const int64_t dequantised = int64_t{dc} * q;
        for (const Kernel &k : kernels()) {
            // SIMD kernels are compared only while four times the dequantised DC fits 16 bits:
            // 1000 * 8 * 4 = 32000 is compared, 1000 * 9 * 4 = 36000 is skipped. The scalar kernel
            // has to match the fill for each draw.
            const bool fits16 = dequantised * 4 >= -32768 && dequantised * 4 <= 32767;
            if (k.inverse != KavCDct8x8_inverse_scalar && (hostile || !fits16)) continue;
            std::memset(full, 0xAA, sizeof full);
            k.inverse(coef, quant, full, 10);
            ASSERT_EQ(0, std::memcmp(fill, full, sizeof fill)) << k.name << " dc " << dc << " q " << q;
        }
    }
}

// The reduced transforms against the double inverse followed by the
// average of each 2x2 (4x4) or 4x4 (2x2) group of samples.
TEST(KavCDct8x8, ReducedTransformsFollowTheAveragedInverse) {
    kavtest::Rng rng(3);
    int peak4 = 0, peak2 = 0;
    for (int b = 0; b < 3000; ++b) {
        double in[64], coefD[64], ref[64];
        // Smooth content, where averaging and the reduced transform agree.
        const double gx = static_cast<double>(rng.below(200)) / 20.0 - 5, gy = static_cast<double>(rng.below(200)) / 20.0 - 5;
        // Each ramp spans at most 7 steps of 5, which keeps the input between -100 and 44. That is
        // well inside the sample range, so the reference needs no clamping.
        for (int i = 0; i < 64; ++i) in[i] = gx * (i % 8) + gy * (i / 8) - 30 + static_cast<double>(rng.below(5));
        forwardDouble(in, coefD);
        int16_t coef[64];
        double coefR[64];
        for (int i = 0; i < 64; ++i) {
            coefR[i] = std::floor(coefD[i] + 0.5);
            coef[i] = static_cast<int16_t>(coefR[i]);
        }
        inverseDouble(coefR, ref);
        uint8_t o4[16], o2[4];
        KavCDct8x8_inverse4x4(coef, kOnes, o4, 4);
        KavCDct8x8_inverse2x2(coef, kOnes, o2, 2);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Row 2y of the reference starts at 16 * y, so the terms with 8 and 9 added come
                // from the row below.
                const double avg = (ref[16 * y + 2 * x] + ref[16 * y + 2 * x + 1] + ref[16 * y + 8 + 2 * x] +
                                    ref[16 * y + 9 + 2 * x]) / 4;
                peak4 = std::max(peak4, static_cast<int>(std::fabs(o4[4 * y + x] - 128 - avg) + 0.5));
            }
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                double avg = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) avg += ref[8 * (4 * y + j) + 4 * x + i];
                avg /= 16;
                peak2 = std::max(peak2, static_cast<int>(std::fabs(o2[2 * y + x] - 128 - avg) + 0.5));
            }
    }
    EXPECT_LE(peak4, 2);
    EXPECT_LE(peak2, 3);
}

// Coefficients no encoder makes: every kernel runs (the sanitizers of the
// host build would report signed overflow) and stays in its output.
TEST(KavCDct8x8, HostileCoefficientsWrapSafely) {
    kavtest::Rng rng(17);
    for (int b = 0; b < 2000; ++b) {
        int16_t coef[64];
        uint16_t quant[64];
        for (int i = 0; i < 64; ++i) {
            // Odd blocks hold only the two 16-bit extremes. At quantiser 65535 the product
            // -2147450880 just fits a signed 32-bit integer, so adding two such terms already
            // leaves its range.
            coef[i] = static_cast<int16_t>(b % 2 ? (rng.below(2) ? 32767 : -32768) : static_cast<int>(rng.below(65536)) - 32768);
            quant[i] = static_cast<uint16_t>(b % 3 ? 65535 : rng.below(65536));
        }
        uint8_t out[8 * 9];
        out[8 * 8] = 0x5A;
        for (const Kernel &k : kernels()) k.inverse(coef, quant, out, 9);
        // Past the range where the SIMD kernels follow the scalar one, the
        // AVX2 inverse still gives the SSE2 inverse's bytes.
        if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
            uint8_t sse2[64], avx2[64];
            KavCDct8x8_inverse_sse2(coef, quant, sse2, 8);
            KavCDct8x8_inverse_avx2(coef, quant, avx2, 8);
            ASSERT_EQ(0, std::memcmp(sse2, avx2, sizeof sse2)) << "block " << b;
            const int16_t *coefs[2] = {coef, coef};
            // Both halves share the coefficients and differ only in their table, so a pair kernel
            // that mixed up the tables would fail.
            const uint16_t *quants[2] = {quant, kOnes};
            uint8_t pair[2][64], *const outs[2] = {pair[0], pair[1]};
            const ptrdiff_t strides[2] = {8, 8};
            KavCDct8x8_inversePair_avx2(coefs, quants, outs, strides);
            // avx2 was just shown equal to sse2, so it can be reused as the reference for the
            // second half while sse2 serves the first.
            KavCDct8x8_inverse_avx2(coef, kOnes, avx2 + 0, 8);
            ASSERT_EQ(0, std::memcmp(sse2, pair[0], sizeof sse2)) << "pair block " << b;
            ASSERT_EQ(0, std::memcmp(avx2, pair[1], sizeof avx2)) << "pair block " << b;
        }
        KavCDct8x8_inverse4x4(coef, quant, out, 9);
        KavCDct8x8_inverse2x2(coef, quant, out, 9);
        KavCDct8x8_inverse1x1(coef, quant, out, 9);
        int16_t f[64];
        // Here the forward kernels get values far outside the sample range; they only have to run,
        // and their results are not compared.
        for (const Kernel &k : kernels()) k.forward(coef, f);
    }
}

TEST(KavCDct8x8, SelectionFixesBothKernels) {
    const KavCDct8x8_forwardFn f = KavCDct8x8_selectedForward();
    const KavCDct8x8_inverseFn i = KavCDct8x8_selectedInverse();
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2)) {
        EXPECT_EQ(f, KavCDct8x8_forward_sse2);
        // The AVX2 inverse goes with the SSE2 forward, the same mix that kernels() lists. A new
        // forward variant has to be added in both places.
        EXPECT_EQ(i, KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) ? KavCDct8x8_inverse_avx2 : KavCDct8x8_inverse_sse2);
        if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
            EXPECT_EQ(KavCDct8x8_selectedInversePair(), KavCDct8x8_inversePair_avx2);
        }
    } else {
        EXPECT_EQ(f, KavCDct8x8_forward_scalar);
        EXPECT_EQ(i, KavCDct8x8_inverse_scalar);
    }
}

}  // namespace
