// tests/kavCColorManagement/transform/KavCIccTransform_test.cpp
// The transforms: which tags they are built from, the built-in sRGB, the
// tone curves and their inverses, the lut16 PCS encodings, LUT shapes that
// do not fit the PCS, values that are not numbers, allocation failures.
#include "kavCColorManagement/transform/KavCIccTransform.h"

#include "KavTestSupport.h"
#include "tests/kavCColorManagement/IccTestProfiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using icctest::Bytes;

namespace {

// Pairs a profile with the bytes it was parsed from, so both live exactly as long as the test
// needs them. Do not copy one: the copy would hold the same profile, and both destructors would
// destroy it.
struct Parsed {
    Bytes bytes;
    KavCIccProfile_t profile;
    explicit Parsed(Bytes b) : bytes(std::move(b)) {
        // EXPECT and not ASSERT, because a constructor cannot return the way a fatal assertion
        // does. A profile with a broken tag must still parse; the tests below rely on the tag
        // being refused later, by the build.
        EXPECT_EQ(KavCIccProfile_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &profile), KAV_OK);
    }
    ~Parsed() { KavCIccProfile_destroy(&profile); }
};

// The curve is returned by value together with whatever it points to, so the caller frees a
// sampled one with KavCIccProfile_freeCurve.
KavCIccCurve_t curveOf(const Bytes &tag) {
    KavCIccCurve_t c;
    EXPECT_EQ(KavCIccProfile_decodeCurve(tag.data(), static_cast<uint32_t>(tag.size()), &c), KAV_OK);
    return c;
}

// A LUT whose one grid node (1 point) holds the raw values: its output
// whatever the input.
Bytes constantLut(bool wide, uint8_t in, uint8_t out, const std::vector<uint32_t> &node) {
    return icctest::linearLut(wide, in, out, 1, node);
}

// Gives each channel another kind of curve, so that one build passes through them all: red a
// single u8Fixed8 gamma (0x0233 is 2 + 51/256, about 2.2), green a type 3 parametric curve, blue
// four samples.
Bytes matrixTrc() {
    using namespace icctest;
    return matrixTrcProfile(curvTag({0x0233}), paraTag(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}),
                            curvTag({0, 0x1000, 0x4000, 0xFFFF}));
}

}  // namespace

// The choice is made for each direction by itself. The first profile has A2B0 and the matrix/TRC
// tags but no B2A0, so device-to-PCS takes the LUT and PCS-to-device falls back on the matrix.
TEST(KavCIccTransform, WhichTagsBuildWhat) {
    using namespace icctest;
    Bytes withLut = matrixTrc();
    {
        std::vector<std::pair<std::string, Bytes>> tags = {
            {"A2B0", constantLut(false, 3, 3, {10, 20, 30})}, {"rXYZ", xyzTag(0.4361, 0.2225, 0.0139)},
            {"gXYZ", xyzTag(0.3851, 0.7169, 0.0971)},          {"bXYZ", xyzTag(0.1431, 0.0606, 0.7141)},
            {"rTRC", curvTag({})}, {"gTRC", curvTag({})}, {"bTRC", curvTag({})}};
        withLut = profileOf(tags);
    }
    Parsed p(withLut);
    KavCIccTransform_t t;
    ASSERT_EQ(KavCIccTransform_buildDeviceToPcs(&p.profile, &t), KAV_OK);
    EXPECT_TRUE(t.isLutBased);
    EXPECT_EQ(t.deviceChannels, 3);
    EXPECT_FALSE(t.pcsIsLab);
    KavCIccTransform_destroy(&t);
    ASSERT_EQ(KavCIccTransform_buildPcsToDevice(&p.profile, &t), KAV_OK);
    EXPECT_FALSE(t.isLutBased);
    EXPECT_EQ(t.deviceChannels, 3);
    // The tag holds s15Fixed16 numbers in steps of 1/65536, about 0.000015, so 0.3851 comes back
    // only to that step.
    EXPECT_NEAR(t.rgbToXyzD50.m[0][1], 0.3851, 1e-4);  // green's X: first row, second column
    KavCIccTransform_destroy(&t);

    // Without bTRC, or with singular colourants: KAV_FORMAT_ERR, nothing to free.
    Parsed noB(profileOf({{"rXYZ", xyzTag(0.4, 0.2, 0)}, {"gXYZ", xyzTag(0.4, 0.7, 0.1)},
                          {"bXYZ", xyzTag(0.1, 0.1, 0.7)}, {"rTRC", curvTag({})}, {"gTRC", curvTag({1, 2})}}));
    EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(&noB.profile, &t), KAV_FORMAT_ERR);
    // Green was a sampled curve, which owns memory. Nothing destroys t after a failed build here,
    // so the build must free what it decoded and leave no trace of it.
    EXPECT_FALSE(t.trc[1].isSampled);
    // Green is exactly twice red, (1.0, 0.5, 0) against (0.5, 0.25, 0), so the determinant is 0
    // and the matrix has no inverse. The build refuses it even in the forward direction.
    Parsed singular(profileOf({{"rXYZ", xyzTag(0.5, 0.25, 0)}, {"gXYZ", xyzTag(1.0, 0.5, 0)},
                               {"bXYZ", xyzTag(0.1, 0.1, 0.7)}, {"rTRC", curvTag({1, 2})}, {"gTRC", curvTag({})},
                               {"bTRC", curvTag({})}}));
    EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(&singular.profile, &t), KAV_FORMAT_ERR);
    // Red is the sampled curve this time; its null pointer shows that it was given back on the way
    // out.
    EXPECT_EQ(t.trc[0].sampledValues, nullptr);
    // Parametric types run from 0 to 4, so type 9 cannot be decoded.
    Parsed badTrc(matrixTrcProfile(curvTag({}), paraTag(9, {1}), curvTag({})));
    EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(&badTrc.profile, &t), KAV_FORMAT_ERR);
    // Sixty bytes of value 1 carry no LUT type signature. The broken A2B0 fails the build.
    Parsed badLut(profileOf({{"A2B0", Bytes(60, 1)}}));
    EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(&badLut.profile, &t), KAV_FORMAT_ERR);

    EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(nullptr, &t), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(&p.profile, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccTransform_buildSrgbDeviceToPcs(nullptr), KAV_PARAM_ERR);
    KavCIccTransform_destroy(nullptr);
}

// The PCS side has three values: a device-to-PCS LUT must give three, a
// PCS-to-device LUT take three; a PCS-to-device LUT writes as many device
// values as it has outputs.
TEST(KavCIccTransform, LutShapesAgainstThePcs) {
    using namespace icctest;
    KavCIccTransform_t t;
    Parsed fourOut(profileOf({{"A2B0", constantLut(false, 3, 4, {1, 2, 3, 4})}}));
    EXPECT_EQ(KavCIccTransform_buildDeviceToPcs(&fourOut.profile, &t), KAV_FORMAT_ERR);
    // Four inputs are fine on the device side: the channel count comes from the LUT, and the apply
    // call then reads four values from its input.
    Parsed fourIn(profileOf({{"A2B0", constantLut(false, 4, 3, {1, 2, 3})}}, "CMYK"));
    ASSERT_EQ(KavCIccTransform_buildDeviceToPcs(&fourIn.profile, &t), KAV_OK);
    EXPECT_EQ(t.deviceChannels, 4);
    const double cmyk[4] = {0.1, 0.2, 0.3, 0.4};
    KavCIccXyz_t xyz;
    ASSERT_EQ(KavCIccTransform_applyDeviceToPcs(&t, cmyk, &xyz), KAV_OK);
    // The single node makes the CMYK input irrelevant: the third output byte is 3, and lut8 XYZ is
    // read as 3/255.
    EXPECT_NEAR(xyz.z, 3 / 255.0, 1e-12);
    KavCIccTransform_destroy(&t);
    Parsed b2aFourIn(profileOf({{"B2A0", constantLut(false, 4, 3, {1, 2, 3})}}));
    EXPECT_EQ(KavCIccTransform_buildPcsToDevice(&b2aFourIn.profile, &t), KAV_FORMAT_ERR);
    Parsed b2aCmyk(profileOf({{"B2A0", constantLut(true, 3, 4, {100, 200, 300, 400})}}, "CMYK"));
    ASSERT_EQ(KavCIccTransform_buildPcsToDevice(&b2aCmyk.profile, &t), KAV_OK);
    EXPECT_EQ(t.deviceChannels, 4);
    // Needs room for four values, since the apply call writes deviceChannels of them and not
    // three.
    double out[4] = {0, 0, 0, 0};
    ASSERT_EQ(KavCIccTransform_applyPcsToDevice(&t, &KAV_ICC_WHITE_D50, out), KAV_OK);
    // Device values are scaled by the full 16-bit range, 400/65535, unlike the XYZ side of a
    // lut16, where 0x8000 stands for 1.0.
    EXPECT_NEAR(out[3], 400 / 65535.0, 1e-12);
    KavCIccTransform_destroy(&t);
}

// lut16 PCS values: XYZ as u1Fixed15 (0x8000 is 1.0), Lab in the legacy
// 16-bit encoding (L* 100 at 0xFF00, a* and b* 0 at 0x8000); lut8 XYZ and
// Lab as the 8-bit formulas. Both directions.
TEST(KavCIccTransform, PcsEncodings) {
    using namespace icctest;
    struct Case {
        const char *name;
        bool wide, lab;
        std::vector<uint32_t> node;
        KavCIccXyz_t xyz;  // what the node means
    };
    // The XYZ of L* 50 is computed by the library's own Lab conversion, so that case checks the
    // decoding of the node and not the Lab formula.
    KavCIccXyz_t half;
    const KavCIccLab_t l50 = {50, 0, 0};
    ASSERT_EQ(KavCIccPcs_labToXyz(&l50, &KAV_ICC_WHITE_D50, &half), KAV_OK);
    // Worked values: 0x7B6B is 31595, and 31595/32768 is 0.9642; 0x7F80 is 32640, half of 0xFF00,
    // hence L* 50. In the 8-bit Lab form 255 is L* 100 and 128 is a* or b* 0.
    const Case cases[] = {
        {"lut16 XYZ", true, false, {0x7B6B, 0x8000, 0x6996}, {0x7B6B / 32768.0, 1.0, 0x6996 / 32768.0}},
        {"lut16 Lab white", true, true, {0xFF00, 0x8000, 0x8000}, KAV_ICC_WHITE_D50},
        {"lut16 Lab L 50", true, true, {0x7F80, 0x8000, 0x8000}, half},
        {"lut8 XYZ", false, false, {128, 255, 64}, {128 / 255.0, 1.0, 64 / 255.0}},
        {"lut8 Lab white", false, true, {255, 128, 128}, KAV_ICC_WHITE_D50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One profile carries both directions, with the same width and the same PCS, so the B2A0
        // encoding has to undo what the A2B0 decoding did.
        Parsed p(profileOf({{"A2B0", constantLut(c.wide, 3, 3, c.node)},
                            {"B2A0", icctest::identityLut(c.wide)}},
                           "RGB ", c.lab ? "Lab " : "XYZ "));
        KavCIccTransform_t fwd, back;
        ASSERT_EQ(KavCIccTransform_buildDeviceToPcs(&p.profile, &fwd), KAV_OK);
        EXPECT_EQ(fwd.pcsIsLab, c.lab);
        // Arbitrary: with one grid node each input gives the same output.
        const double dev[3] = {0.3, 0.6, 0.9};
        KavCIccXyz_t xyz;
        ASSERT_EQ(KavCIccTransform_applyDeviceToPcs(&fwd, dev, &xyz), KAV_OK);
        EXPECT_NEAR(xyz.x, c.xyz.x, 1e-9);
        EXPECT_NEAR(xyz.y, c.xyz.y, 1e-9);
        EXPECT_NEAR(xyz.z, c.xyz.z, 1e-9);
        // The B2A0 is the identity on the encoded values: back to the node.
        ASSERT_EQ(KavCIccTransform_buildPcsToDevice(&p.profile, &back), KAV_OK);
        double enc[3];
        ASSERT_EQ(KavCIccTransform_applyPcsToDevice(&back, &xyz, enc), KAV_OK);
        // Device values come back in 0 to 1; multiplied by the largest code they can be compared
        // with the raw node. XYZ 1.0 in a lut16 is encoded as 0x8000, so 32768/65535 times 65535
        // gives 32768 again.
        const double top = c.wide ? 65535.0 : 255.0;
        // Half a step for lut16 means that rounding gives the same code again.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(enc[k] * top, c.node[static_cast<size_t>(k)], c.wide ? 0.5 : 0.05);
        KavCIccTransform_destroy(&fwd);
        KavCIccTransform_destroy(&back);
    }
}

// The built-in transform needs no profile. Device white must land on the D50 white of the PCS, and
// the inverse must bring it back to 1, 1, 1.
TEST(KavCIccTransform, BuiltInSrgb) {
    KavCIccTransform_t t;
    ASSERT_EQ(KavCIccTransform_buildSrgbDeviceToPcs(&t), KAV_OK);
    EXPECT_FALSE(t.isLutBased);
    EXPECT_EQ(t.deviceChannels, 3);
    const double white[3] = {1, 1, 1};
    KavCIccXyz_t xyz;
    ASSERT_EQ(KavCIccTransform_applyDeviceToPcs(&t, white, &xyz), KAV_OK);
    EXPECT_NEAR(xyz.x, 0.9642, 2e-4);
    EXPECT_NEAR(xyz.y, 1.0, 2e-4);
    EXPECT_NEAR(xyz.z, 0.8249, 2e-4);
    KavCIccTransform_t back;
    ASSERT_EQ(KavCIccTransform_buildSrgbPcsToDevice(&back), KAV_OK);
    double dev[3];
    ASSERT_EQ(KavCIccTransform_applyPcsToDevice(&back, &xyz, dev), KAV_OK);
    for (double v : dev) EXPECT_NEAR(v, 1.0, 1e-9);
    // 0.04 lies on the straight part near black, so the result is a plain product, 0.00309572. The
    // tolerance of 1e-15 pins the slope itself, so another rounding of it fails here.
    EXPECT_NEAR(KavCIccTransform_evalCurve(&t.trc[0], 0.04), 0.04 * 0.077393, 1e-15);
    // Above the joint the power part applies: ((0.5 + 0.055) / 1.055) to the power 2.4 is about
    // 0.2140.
    EXPECT_NEAR(KavCIccTransform_evalCurve(&t.trc[0], 0.5), 0.2140, 1e-3);
    // Both builders must hold the same forward matrix bit for bit, or a round trip would drift.
    EXPECT_EQ(std::memcmp(&t.rgbToXyzD50, &back.rgbToXyzD50, sizeof t.rgbToXyzD50), 0);
    KavCIccTransform_destroy(&t);
    KavCIccTransform_destroy(&back);
    // The struct is a local, so it can still be read: destroy clears the curve flags as well as
    // freeing memory.
    EXPECT_FALSE(back.trc[0].isParametric);
}

TEST(KavCIccTransform, CurvesAndInverses) {
    using namespace icctest;
    KavCIccCurve_t gamma22;
    // The curve is filled by hand, so the other kinds' flags and the sample pointer must start at
    // zero.
    std::memset(&gamma22, 0, sizeof gamma22);
    gamma22.isGamma = true;
    gamma22.gamma = 2.2;
    EXPECT_NEAR(KavCIccTransform_evalCurve(&gamma22, 0.5), 0.2176, 1e-4);
    EXPECT_NEAR(KavCIccTransform_evalInverseCurve(&gamma22, KavCIccTransform_evalCurve(&gamma22, 0.5)), 0.5, 1e-12);
    // A negative base has no real power for a broken exponent, so both directions answer 0 for
    // negative input.
    EXPECT_EQ(KavCIccTransform_evalInverseCurve(&gamma22, -0.1), 0.0);
    EXPECT_EQ(KavCIccTransform_evalCurve(&gamma22, -0.5), 0.0);
    // The inverse exponent would be 1/0; a gamma of 0 is answered with 0 before the division
    // matters.
    gamma22.gamma = 0;
    EXPECT_EQ(KavCIccTransform_evalInverseCurve(&gamma22, 0.3), 0.0);

    // Sampled (0, 0.25, 1): x is clamped before it is scaled.
    KavCIccCurve_t s = curveOf(curvTag({0, 16384, 65535}));
    const double q = 16384 / 65535.0;
    // Three samples make two segments: 0.75 * 2 = 1.5, halfway between sample 1 (q) and sample 2
    // (1.0).
    EXPECT_NEAR(KavCIccTransform_evalCurve(&s, 0.75), 0.5 * q + 0.5, 1e-12);  // 0.625 within the 16-bit step
    EXPECT_NEAR(KavCIccTransform_evalCurve(&s, 0.25), 0.5 * q, 1e-12);
    EXPECT_EQ(KavCIccTransform_evalCurve(&s, 2.0), 1.0);
    EXPECT_EQ(KavCIccTransform_evalCurve(&s, -1.0), 0.0);
    // Not-a-number fails ordinary range comparisons and cannot become a table index, so it must be
    // turned into 0 before the lookup.
    EXPECT_EQ(KavCIccTransform_evalCurve(&s, std::nan("")), 0.0);
    EXPECT_NEAR(KavCIccTransform_evalInverseCurve(&s, 0.5 * q + 0.5), 0.75, 1e-12);
    EXPECT_EQ(KavCIccTransform_evalInverseCurve(&s, 2.0), 1.0);
    EXPECT_EQ(KavCIccTransform_evalInverseCurve(&s, -1.0), 0.0);
    KavCIccProfile_freeCurve(&s);
    // Samples 1 and 2 are equal, so x from 1/3 to 2/3 gives the same value. The inverse takes the
    // lowest x, the end of the first segment that reaches it.
    KavCIccCurve_t flat = curveOf(curvTag({0, 30000, 30000, 65535}));
    EXPECT_NEAR(KavCIccTransform_evalInverseCurve(&flat, 30000 / 65535.0), 1.0 / 3, 1e-12);  // first segment
    KavCIccProfile_freeCurve(&flat);
    // Not monotonic: about 0, 0.763, 0.153, 0.610. The inverse compares with the last sample
    // before it searches, so 0.7 gives 1.0 although the first segment also passes through 0.7. For
    // 0.5 the first segment gives 0.6554 / 3, about 0.2185.
    KavCIccCurve_t bumpy = curveOf(curvTag({0, 50000, 10000, 40000}));
    EXPECT_NEAR(KavCIccTransform_evalInverseCurve(&bumpy, 0.7), 1.0, 0);  // past the last value
    EXPECT_NEAR(KavCIccTransform_evalInverseCurve(&bumpy, 0.5),
                (0 + (0.5 - 0) / (50000 / 65535.0)) / 3, 1e-12);  // found in the first segment
    KavCIccProfile_freeCurve(&bumpy);
    KavCIccCurve_t one = curveOf(curvTag({1, 2}));
    // A curv tag with one entry is a gamma, so a table of one sample has to be forced by hand. It
    // is constant forwards and has no slope to invert, hence 0.
    one.sampledCount = 1;
    EXPECT_EQ(KavCIccTransform_evalCurve(&one, 0.7), 1 / 65535.0);
    EXPECT_EQ(KavCIccTransform_evalInverseCurve(&one, 0.7), 0.0);
    // Put the real count back, so that the curve is freed in the state in which it was decoded.
    one.sampledCount = 2;
    KavCIccProfile_freeCurve(&one);

    // Parametric types 0 to 4 and their inverses agree on their rising parts.
    const std::vector<std::vector<double>> params = {
        {2.2}, {2.0, 1.1, -0.1}, {2.2, 0.9, 0.1, 0.01}, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045},
        {2.2, 0.95, 0.05, 0.1, 0.08, 0.002, 0.001}};
    for (uint16_t fn = 0; fn <= 4; ++fn) {
        SCOPED_TRACE(fn);
        KavCIccCurve_t c = curveOf(paraTag(fn, params[fn]));
        // Starts at 0.1 to stay above each joint: type 1 begins to rise at 0.1/1.1, about 0.091,
        // type 4 at 0.08, type 3 at 0.04045. On a flat part x could not be recovered.
        for (double x = 0.1; x <= 1.0; x += 0.05) {
            const double y = KavCIccTransform_evalCurve(&c, x);
            EXPECT_NEAR(KavCIccTransform_evalInverseCurve(&c, y), x, 1e-9) << x;
        }
        c.parametricFunctionType = 7;  // unknown types pass values through
        EXPECT_EQ(KavCIccTransform_evalCurve(&c, 0.3), 0.3);
        EXPECT_EQ(KavCIccTransform_evalInverseCurve(&c, 0.3), 0.3);
    }
    KavCIccCurve_t t1 = curveOf(paraTag(1, {2.0, 1.1, -0.1}));
    EXPECT_EQ(KavCIccTransform_evalCurve(&t1, 0.05), 0.0);
    // A negative value counts as 0, and the inverse then gives the x where the curve leaves 0:
    // 0.1/1.1, about 0.0909. The tag's s15Fixed16 parameters explain the wider tolerance.
    EXPECT_NEAR(KavCIccTransform_evalInverseCurve(&t1, -0.5), 0.1 / 1.1, 1e-4);
    // The power part starts at 0.5 to the power 2.4, about 0.19, so 0.01 belongs to the straight
    // part. Its slope is 0 and cannot be divided by.
    KavCIccCurve_t t3 = curveOf(paraTag(3, {2.4, 1, 0, 0, 0.5}));
    EXPECT_EQ(KavCIccTransform_evalInverseCurve(&t3, 0.01), 0.0);  // c = 0 below the joint
}

// A value that is not a number fails the conversion instead of reaching a
// caller that would turn it into an integer.
TEST(KavCIccTransform, NonFiniteValuesFail) {
    using namespace icctest;
    // Each case puts one odd curve on red and says which direction must fail, since a curve may be
    // finite one way and not the other.
    struct Case {
        const char *name;
        Bytes r;
        double in;
        bool fwdFails, backFails;
    };
    // 0 to the power -1 is infinite, while its inverse, 1/y, is finite at the mid value used. With
    // a = 0 the forward curve is a constant, but the inverse divides by a.
    const Case cases[] = {
        {"type 0 with g -1 at 0", paraTag(0, {-1.0}), 0.0, true, false},
        {"type 3 with a = 0", paraTag(3, {2.4, 0, 0.05, 0.08, 0.04}), 0.5, false, true},
        {"type 1 with a = 0", paraTag(1, {2.0, 0, 0.5}), 0.5, false, true},
        {"gamma 2.2", curvTag({0x0233}), 0.5, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(matrixTrcProfile(c.r, curvTag({}), curvTag({})));
        KavCIccTransform_t t;
        ASSERT_EQ(KavCIccTransform_buildDeviceToPcs(&p.profile, &t), KAV_OK);
        const double dev[3] = {c.in, 0.5, 0.5};
        // Recognisable start values: after a failure x must still be 1, so the result is written
        // only once it has been checked.
        KavCIccXyz_t xyz = {1, 2, 3};
        EXPECT_EQ(KavCIccTransform_applyDeviceToPcs(&t, dev, &xyz), c.fwdFails ? KAV_FORMAT_ERR : KAV_OK);
        if (c.fwdFails) {
            EXPECT_EQ(xyz.x, 1.0);
        }
        double out[3] = {7, 7, 7};
        const KavCIccXyz_t mid = {0.3, 0.3, 0.3};
        // A matrix-based transform works both ways, so the one built for device-to-PCS serves here
        // for the inverse too.
        EXPECT_EQ(KavCIccTransform_applyPcsToDevice(&t, &mid, out), c.backFails ? KAV_FORMAT_ERR : KAV_OK);
        KavCIccTransform_destroy(&t);
    }
    KavCIccTransform_t srgb;
    ASSERT_EQ(KavCIccTransform_buildSrgbDeviceToPcs(&srgb), KAV_OK);
    const double nanDev[3] = {std::nan(""), 0, 0};
    KavCIccXyz_t xyz;
    EXPECT_EQ(KavCIccTransform_applyDeviceToPcs(&srgb, nanDev, &xyz), KAV_FORMAT_ERR);
    // Infinity is refused like not-a-number, and it must be caught on the PCS side as well.
    const KavCIccXyz_t inf = {HUGE_VAL, 0, 0};
    double out[3];
    EXPECT_EQ(KavCIccTransform_applyPcsToDevice(&srgb, &inf, out), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCIccTransform_applyPcsToDevice(&srgb, nullptr, out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccTransform_applyDeviceToPcs(&srgb, nullptr, &xyz), KAV_PARAM_ERR);
    KavCIccTransform_destroy(&srgb);
}

// With any allocation failing, a build answers KAV_MEM_ERR (LUT) or
// KAV_FORMAT_ERR (a curve of the matrix/TRC tags, as the builder reports
// every tag failure) and leaves nothing to free.
TEST(KavCIccTransform, AllocationFailures) {
    using namespace icctest;
    for (const bool lut : {false, true}) {
        // Parsed before the failures begin, so only the build's own allocations are hit. The
        // matrix profile allocates because its blue curve is sampled.
        Parsed p(lut ? profileOf({{"A2B0", linearLut(true, 3, 3, 5, {0, 100, 60000})}}) : matrixTrc());
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCIccTransform_t t;
            const kav_c_status_t st = KavCIccTransform_buildDeviceToPcs(&p.profile, &t);
            // False is taken to mean that the failure did not strike, so the build must have
            // succeeded; true demands the error status.
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
            } else {
                EXPECT_EQ(st, lut ? KAV_MEM_ERR : KAV_FORMAT_ERR);
                KavCIccTransform_t zero;
                std::memset(&zero, 0, sizeof zero);
                // Compares the whole struct, padding included, so a failed build has to clear it
                // as one block and not field by field.
                EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
            }
            // Runs on both branches, so destroy must also accept the zeroed struct of a failed
            // build.
            KavCIccTransform_destroy(&t);
        }), 0);
    }
}
