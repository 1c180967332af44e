// tests/kavCColorManagement/lut/KavCIccLut_test.cpp
// The lookup tables: size and shape rules, interpolation against nested
// linear interpolation written here, the tetrahedral paths, clamping, and
// allocation failures.
#include "kavCColorManagement/lut/KavCIccLut.h"

#include "KavTestSupport.h"
#include "tests/kavCColorManagement/IccTestProfiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using icctest::Bytes;

namespace {

kav_c_status_t parse(const Bytes &b, KavCIccLut_t *lut) {
    return KavCIccLut_parse(b.data(), static_cast<uint32_t>(b.size()), lut);
}

// A lut16 with linear tables and CLUT values from the generator.
Bytes clutLut(uint8_t in, uint8_t out, uint8_t grid, std::function<uint32_t(uint32_t)> clut) {
    return icctest::lutTag(true, in, out, grid, 2, 2, [&](int kind, uint32_t i) -> uint32_t {
        if (kind == 1) return clut(i);
        return i % 2 == 0 ? 0 : 65535;
    });
}

// Multilinear interpolation of the CLUT by nested linear steps, one
// dimension at a time (the first input slowest).
double nested(const KavCIccLut_t &lut, const double *in, uint32_t k) {
    const uint32_t g = lut.gridPoints, n = lut.inputChannels, oc = lut.outputChannels;
    std::function<double(uint32_t, size_t)> rec = [&](uint32_t d, size_t node) -> double {
        if (d == n) return lut.clut[node * oc + k];
        const double v = std::min(1.0, std::max(0.0, in[d]));
        const double u = (g - 1) * v;
        uint32_t i = static_cast<uint32_t>(std::floor(u));
        if (g == 1) return rec(d + 1, node * g);
        if (i > g - 2) i = g - 2;
        const double r = u - i;
        return (1 - r) * rec(d + 1, node * g + i) + r * rec(d + 1, node * g + i + 1);
    };
    return rec(0, 0);
}

}  // namespace

TEST(KavCIccLut, SizeAndShapeRules) {
    KavCIccLut_t lut;
    // 3 inputs, 3 outputs, 2 grid points: 48 + 768 + 24 + 768 bytes.
    Bytes b = icctest::linearLut(false, 3, 3, 2, {0, 255});
    ASSERT_EQ(b.size(), 1608u);
    ASSERT_EQ(parse(b, &lut), KAV_OK);
    EXPECT_EQ(lut.inputChannels, 3);
    EXPECT_EQ(lut.outputChannels, 3);
    EXPECT_EQ(lut.gridPoints, 2);
    EXPECT_FALSE(lut.isLut16);
    EXPECT_EQ(lut.inputTableSize, 256u);
    EXPECT_EQ(lut.inputTables[2][255], 1.0);
    EXPECT_EQ(lut.clut[1], 1.0);
    KavCIccLut_destroy(&lut);
    EXPECT_EQ(lut.clut, nullptr);
    b.pop_back();
    EXPECT_EQ(parse(b, &lut), KAV_FORMAT_ERR);

    const auto with = [](Bytes t, size_t at, uint8_t v) {
        t[at] = v;
        return t;
    };
    const Bytes good = icctest::linearLut(true, 2, 1, 3, {0, 65535});
    ASSERT_EQ(parse(good, &lut), KAV_OK);
    EXPECT_TRUE(lut.isLut16);
    EXPECT_EQ(lut.inputTableSize, 2u);
    KavCIccLut_destroy(&lut);
    Bytes zeroIn = good;
    zeroIn[48] = zeroIn[49] = 0;
    Bytes zeroOut = good;
    zeroOut[50] = zeroOut[51] = 0;
    const struct {
        const char *name;
        Bytes tag;
    } bad[] = {
        {"47 bytes", Bytes(good.begin(), good.begin() + 47)},
        {"lut16 of 51 bytes", Bytes(good.begin(), good.begin() + 51)},
        {"another type", with(good, 3, '3')},
        {"no inputs", with(good, 8, 0)},
        {"nine inputs", with(good, 8, 9)},
        {"no outputs", with(good, 9, 0)},
        {"nine outputs", with(good, 9, 9)},
        {"no grid points", with(good, 10, 0)},
        {"lut16 of no input entries", zeroIn},
        {"lut16 of no output entries", zeroOut},
        // 255^4 nodes pass the 100,000,000 limit, 101^4 too.
        {"255 grid points, 4 inputs", with(with(good, 8, 4), 10, 255)},
        {"101 grid points, 4 inputs", with(with(good, 8, 4), 10, 101)},
        {"255 grid points, 8 inputs", with(with(good, 8, 8), 10, 255)},
        {"100 grid points, 4 inputs, tag too short", with(with(good, 8, 4), 10, 100)},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        std::memset(&lut, 0x5A, sizeof lut);
        EXPECT_EQ(parse(c.tag, &lut), KAV_FORMAT_ERR);
    }
    EXPECT_EQ(KavCIccLut_parse(nullptr, 100, &lut), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccLut_parse(good.data(), static_cast<uint32_t>(good.size()), nullptr), KAV_PARAM_ERR);
    KavCIccLut_destroy(nullptr);
}

// An identity LUT returns its input inside 0..1 and clamps outside it; its
// matrix stage is the identity. A NaN (which the matrix spreads to every
// value) reads as 0 and indexes nothing outside the tables.
TEST(KavCIccLut, IdentityClamps) {
    const uint8_t g = 4;
    const Bytes tag = clutLut(3, 3, g, [&](uint32_t i) {
        const uint32_t node = i / 3, k = i % 3;
        const uint32_t coord[3] = {node / (g * g), (node / g) % g, node % g};
        return coord[k] * 65535 / (g - 1);
    });
    KavCIccLut_t lut;
    ASSERT_EQ(parse(tag, &lut), KAV_OK);
    kavtest::Rng rng(5);
    for (int n = 0; n < 2000; ++n) {
        double in[3], out[3];
        for (double &v : in) v = static_cast<double>(rng.below(1400)) / 1000.0 - 0.2;
        if (n == 0) in[1] = std::nan("");
        ASSERT_EQ(KavCIccLut_apply(&lut, in, out), KAV_OK);
        for (int k = 0; k < 3; ++k) {
            const double want = n == 0 ? 0.0 : std::min(1.0, std::max(0.0, in[k]));
            EXPECT_NEAR(out[k], want, 1e-12) << in[k];
        }
    }
    double out[3];
    EXPECT_EQ(KavCIccLut_apply(&lut, nullptr, out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccLut_apply(&lut, out, nullptr), KAV_PARAM_ERR);
    KavCIccLut_t empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(KavCIccLut_apply(&empty, out, out), KAV_PARAM_ERR);
    KavCIccLut_destroy(&lut);
}

// Three inputs, tetrahedral: equal fractions give C000 + r (C111 - C000)
// whichever path; on a CLUT that is linear in each input every path gives
// the multilinear value; anywhere the result lies inside the cell's range.
TEST(KavCIccLut, TetrahedralPaths) {
    kavtest::Rng rng(9);
    std::vector<uint32_t> random(9 * 9 * 9 * 2);
    for (uint32_t &v : random) v = static_cast<uint32_t>(rng.below(65536));
    KavCIccLut_t lut;
    ASSERT_EQ(parse(clutLut(3, 2, 9, [&](uint32_t i) { return random[i]; }), &lut), KAV_OK);
    for (int n = 0; n < 500; ++n) {
        const double r = static_cast<double>(rng.below(1000)) / 1000.0;
        const uint32_t cell[3] = {static_cast<uint32_t>(rng.below(8)), static_cast<uint32_t>(rng.below(8)),
                                  static_cast<uint32_t>(rng.below(8))};
        double in[3], out[2];
        for (int d = 0; d < 3; ++d) in[d] = (cell[d] + r) / 8.0;
        ASSERT_EQ(KavCIccLut_apply(&lut, in, out), KAV_OK);
        for (uint32_t k = 0; k < 2; ++k) {
            const size_t n0 = (size_t{cell[0]} * 9 + cell[1]) * 9 + cell[2];
            const size_t n1 = n0 + 81 + 9 + 1;
            const double c0 = lut.clut[n0 * 2 + k], c1 = lut.clut[n1 * 2 + k];
            EXPECT_NEAR(out[k], c0 + r * (c1 - c0), 1e-9);
        }
    }
    KavCIccLut_destroy(&lut);
    // Linear in each input (grid steps of 3000, 12000 and 9000 raw units).
    ASSERT_EQ(parse(clutLut(3, 1, 3, [](uint32_t i) {
                        const uint32_t x = i / 9, y = (i / 3) % 3, z = i % 3;
                        return x * 3000 + y * 12000 + z * 9000;
                    }),
                    &lut),
              KAV_OK);
    for (int n = 0; n < 500; ++n) {
        double in[3], out[1];
        for (double &v : in) v = static_cast<double>(rng.below(10001)) / 10000.0;
        ASSERT_EQ(KavCIccLut_apply(&lut, in, out), KAV_OK);
        EXPECT_NEAR(out[0], nested(lut, in, 0), 1e-12);
    }
    KavCIccLut_destroy(&lut);
}

// Other input counts interpolate multilinearly: against nested linear
// steps on random CLUTs of 1, 2, 4 and 5 inputs, grids of 1 to 4 points.
TEST(KavCIccLut, MultilinearAgainstNestedSteps) {
    kavtest::Rng rng(21);
    for (const uint8_t in : {uint8_t{1}, uint8_t{2}, uint8_t{4}, uint8_t{5}}) {
        for (const uint8_t g : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}}) {
            SCOPED_TRACE(testing::Message() << int{in} << " inputs, " << int{g} << " points");
            KavCIccLut_t lut;
            ASSERT_EQ(parse(clutLut(in, 3, g, [&](uint32_t) { return static_cast<uint32_t>(rng.below(65536)); }),
                            &lut),
                      KAV_OK);
            for (int n = 0; n < 100; ++n) {
                double v[8], out[3];
                for (int d = 0; d < in; ++d) v[d] = static_cast<double>(rng.below(1201)) / 1000.0 - 0.1;
                if (n == 0)
                    for (int d = 0; d < in; ++d) v[d] = 1.0;  // the upper edge of the last cell
                ASSERT_EQ(KavCIccLut_apply(&lut, v, out), KAV_OK);
                for (uint32_t k = 0; k < 3; ++k) EXPECT_NEAR(out[k], nested(lut, v, k), 1e-12);
            }
            KavCIccLut_destroy(&lut);
        }
    }
    // One input, two points: a straight line between the nodes.
    KavCIccLut_t lut;
    ASSERT_EQ(parse(clutLut(1, 1, 2, [](uint32_t i) { return i == 0 ? 6553u : 58981u; }), &lut), KAV_OK);
    double in = 0.25, out = 0;
    ASSERT_EQ(KavCIccLut_apply(&lut, &in, &out), KAV_OK);
    EXPECT_NEAR(out, (6553 + 0.25 * (58981 - 6553)) / 65535.0, 1e-12);
    KavCIccLut_destroy(&lut);
}

// The matrix comes first (three inputs only), then the input tables, then
// the output tables.
TEST(KavCIccLut, MatrixAndTables) {
    const double swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};  // exchanges inputs 0 and 1
    const Bytes tag = icctest::lutTag(false, 3, 3, 2, 256, 256, [](int kind, uint32_t i) -> uint32_t {
        if (kind == 0) return i < 256 ? 255 - i : i % 256;   // input table 0 inverts
        if (kind == 1) return (i % 3 == 0 ? (i / 3) / 4 : (i % 3 == 1 ? (i / 3) / 2 % 2 : (i / 3) % 2)) * 255;
        return i >= 512 ? (i % 256) / 2 : i % 256;          // output table 2 halves
    }, swap);
    KavCIccLut_t lut;
    ASSERT_EQ(parse(tag, &lut), KAV_OK);
    EXPECT_EQ(lut.matrix.m[0][1], 1.0);
    const double in[3] = {0.2, 0.6, 1.0};
    double out[3];
    ASSERT_EQ(KavCIccLut_apply(&lut, in, out), KAV_OK);
    // Swapped (0.6, 0.2, 1.0), table 0 inverts the first: (0.4, 0.2, 1.0);
    // the CLUT is the identity of its corners; output 2 halves.
    EXPECT_NEAR(out[0], 0.4, 0.005);
    EXPECT_NEAR(out[1], 0.2, 0.005);
    EXPECT_NEAR(out[2], 127 / 255.0, 0.005);
    KavCIccLut_destroy(&lut);
}

TEST(KavCIccLut, AllocationFailures) {
    for (const bool wide : {false, true}) {
        const Bytes tag = icctest::linearLut(wide, 4, 3, 3, {0, 1000, 200});
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCIccLut_t lut;
            std::memset(&lut, 0x5A, sizeof lut);
            const kav_c_status_t st = parse(tag, &lut);
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_EQ(lut.inputChannels, 4);
                KavCIccLut_destroy(&lut);
            } else {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(lut.clut, nullptr);
                EXPECT_EQ(lut.inputTables, nullptr);
            }
        }), 5);
    }
}
