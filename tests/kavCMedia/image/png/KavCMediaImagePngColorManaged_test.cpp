// tests/kavCMedia/image/png/KavCMediaImagePngColorManaged_test.cpp
// The colour-managed decoders: pictures carrying the shared folder's RGB
// profiles and profiles written by python3 (lut8 and lut16 A2B0 with XYZ and
// Lab PCS, parametric curves), converted to sRGB and compared with
// LittleCMS (python3-pil ImageCms) made at build time; profiles that cannot
// describe the pixels leave them as decoded.
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include "KavTestSupport.h"
#include "kavCColorManagement/transform/KavCIccTransform.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/hash/KavCChecksum.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "tests/kavCColorManagement/IccTestProfiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using icctest::Bytes;

// The expected picture holds three bytes a pixel and no alpha, while the decoder gives four, so
// the comparison walks the two with different strides (3 * i against 4 * i).
struct GridCase {
    std::string name;
    Bytes png;
    Bytes rgb;  // LittleCMS's answer, 4,096 pixels
};

// The rows are read once, on the first call, into a function-local static, and later calls hand
// out the same vector. The oracle mixes two kinds of row, so the first field picks the "grid"
// ones; the others feed writtenProfiles().
const std::vector<GridCase> &grids() {
    static const std::vector<GridCase> cases = [] {
        std::vector<GridCase> v;
        for (const auto &c : kavtest::oracleCases("icc_cms", 4, 20)) {
            if (c[0] != "grid") continue;
            v.push_back(
                {c[1], kavtest::bytesOf(kavtest::oracleBytes(c[2])), kavtest::bytesOf(kavtest::oracleBytes(c[3]))});
        }
        return v;
    }();
    return cases;
}

// The "lut" rows of the same oracle, keyed by name. The map is ordered, so begin() gives the same
// profile on each run, which the test of unusable profiles relies on. Callers that use at() get an
// exception when the oracle lacks the name.
const std::map<std::string, Bytes> &writtenProfiles() {
    static const std::map<std::string, Bytes> profiles = [] {
        std::map<std::string, Bytes> m;
        for (const auto &c : kavtest::oracleCases("icc_cms", 4, 20))
            if (c[0] == "lut") m[c[1]] = kavtest::bytesOf(kavtest::oracleBytes(c[2]));
        return m;
    }();
    return profiles;
}

// The status starts as an error and rgba stays empty unless a picture was handed out, so a decode
// that does nothing cannot look like a success.
struct Managed {
    kav_c_status_t status = KAV_ERR;
    bool managed = false;
    Bytes rgba;
};

// Copies the pixels out and destroys the image before returning, so callers own plain values and
// may compare or drop them without cleaning up.
Managed decodeManaged(const Bytes &png) {
    Managed m;
    KavCMedia_ImageBuffer_t *img = nullptr;
    m.managed = true;  // must be cleared by the decoder
    m.status = KavCMedia_ImagePng_decodeBufferColorManaged(png.data(), static_cast<uint32_t>(png.size()), &img,
                                                           &m.managed);
    // The size_t factor comes first, so the whole product is computed in size_t and not in 32
    // bits.
    if (img != nullptr) m.rgba.assign(img->data, img->data + size_t{img->width} * img->height * 4);
    KavCMedia_ImageBuffer_destroy(&img);
    return m;
}

// The decode without colour management, used as the reference for alpha and for the source colours
// in messages. It checks with EXPECT because googletest's ASSERT macros return void and cannot
// stand in a function that returns a value; a failed decode therefore gives empty bytes.
Bytes decodePlain(const Bytes &png) {
    KavCMedia_ImageBuffer_t *img = nullptr;
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer(png.data(), static_cast<uint32_t>(png.size()), &img), KAV_OK);
    Bytes out;
    if (img != nullptr) out.assign(img->data, img->data + size_t{img->width} * img->height * 4);
    KavCMedia_ImageBuffer_destroy(&img);
    return out;
}

// A PNG of the given pixels carrying `profile` (none when empty), by our encoder.
Bytes pngWith(const Bytes &rgba, uint32_t w, uint32_t h, const Bytes &profile) {
    KavCMedia_ImageBuffer_t *img = KavCMedia_ImageBuffer_create(w, h);
    EXPECT_NE(img, nullptr);
    if (img == nullptr) return {};
    // The copy is as long as the caller's vector, so rgba must hold exactly w * h * 4 bytes: a 12
    // x 7 picture needs 336.
    std::memcpy(img->data, rgba.data(), rgba.size());
    uint8_t *out = nullptr;
    uint32_t size = 0;
    // An empty vector becomes a null pointer with size 0, the pair that stands for no profile. A
    // null pointer with another size is a parameter error, so the two must change together.
    EXPECT_EQ(KavCMedia_ImagePng_encodeBufferExt(img, profile.empty() ? nullptr : profile.data(),
                                                 static_cast<uint32_t>(profile.size()), "test", &out, &size),
              KAV_OK);
    Bytes png(out, out + size);
    kav_mem_free(out);
    KavCMedia_ImageBuffer_destroy(&img);
    return png;
}

// Alpha is random too, so a converter that touches it is caught. The seed fixes the bytes, which
// lets a failing pixel be found again in the next run.
Bytes randomPixels(size_t n, uint64_t seed) {
    kavtest::Rng rng(seed);
    Bytes v(n * 4);
    rng.fill(v.data(), v.size());
    return v;
}

// The pixel by the two apply functions, as the Part describes it.
bool referencePixel(const KavCIccTransform_t &src, const KavCIccTransform_t &dst, uint8_t *px) {
    const double dev[3] = {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0};
    KavCIccXyz_t xyz;
    double out[3];
    // Both failures return before px is written, so a pixel that cannot be converted keeps its
    // bytes. Callers ignore the result for that reason: the converter has to leave such pixels
    // alone in the same way.
    if (KavCIccTransform_applyDeviceToPcs(&src, dev, &xyz) != KAV_OK) return false;
    if (KavCIccTransform_applyPcsToDevice(&dst, &xyz, out) != KAV_OK) return false;
    for (int c = 0; c < 3; ++c) {
        // Rounds to nearest and clamps before the cast, since casting a double outside the range
        // of uint8_t is undefined. An output of 0.5 gives 127.5 + 0.5 = 128, 1.0 gives 255.5 and
        // is held at 255, and -0.1 gives -25 and becomes 0.
        const double t = 255.0 * out[c] + 0.5;
        px[c] = t < 0 ? 0 : static_cast<uint8_t>(t < 255 ? t : 255);
    }
    return true;
}

}  // namespace

TEST(KavCMediaImagePngColorManaged, GridMatchesLittleCms) {
    // Without a lower bound an empty oracle would let the loop below pass without comparing
    // anything.
    ASSERT_GE(grids().size(), 10u);
    bool sawNamed = false;
    for (const GridCase &g : grids()) {
        SCOPED_TRACE(g.name);
        // Names with ".icc" mark the profiles from the shared folder. Their absence is reported
        // once, after the loop, so the other pictures are still compared.
        sawNamed = sawNamed || g.name.find(".icc") != std::string::npos;
        const Managed m = decodeManaged(g.png);
        ASSERT_EQ(m.status, KAV_OK);
        EXPECT_TRUE(m.managed);
        const Bytes plain = decodePlain(g.png);
        // These sizes are asserted and not merely expected, because the loop indexes both vectors
        // without further checks.
        ASSERT_EQ(m.rgba.size(), 4096u * 4);
        ASSERT_EQ(g.rgb.size(), 4096u * 3);
        int worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < 4096; ++i) {
            for (size_t c = 0; c < 3; ++c) {
                const int d = std::abs(int{m.rgba[4 * i + c]} - int{g.rgb[3 * i + c]});
                // The strict comparison keeps the first pixel that has the largest difference.
                // With no difference at all worstAt stays 0, which is still a valid index for the
                // message.
                if (d > worst) {
                    worst = d;
                    worstAt = i;
                }
            }
            EXPECT_EQ(m.rgba[4 * i + 3], plain[4 * i + 3]) << "alpha of pixel " << i;
        }
        std::printf("%-32s largest difference from LittleCMS: %d\n", g.name.c_str(), worst);
        // A difference of 1 in a channel passes and 2 fails. The message gives the undecorated
        // source colour first, taken from the plain decode, so the conversion can be repeated by
        // hand.
        EXPECT_LE(worst, 1) << "pixel " << worstAt << " in " << kavtest::hexOf(&plain[4 * worstAt], 3) << " ours "
                            << kavtest::hexOf(&m.rgba[4 * worstAt], 3) << " LittleCMS "
                            << kavtest::hexOf(&g.rgb[3 * worstAt], 3);
    }
    EXPECT_TRUE(sawNamed) << "the shared folder's profiles (icc-profiles-free) are missing from the oracle";
}

// The converter's tables and steps against the apply functions pixel by
// pixel, on the written profiles and on a destination that takes the exact
// path (a gamma curve has no steps).
TEST(KavCMediaImagePngColorManaged, ConverterEqualsPixelByPixel) {
    // Copied from the map into a vector so that a matrix profile made here can be added to the
    // written ones.
    std::vector<std::pair<std::string, icctest::Bytes>> sources(writtenProfiles().begin(), writtenProfiles().end());
    ASSERT_GE(sources.size(), 6u);
    // The three curves take the three forms of an ICC curv tag: one entry is a gamma in 8.8 fixed
    // point (0x0233 is 563 / 256, about 2.2), no entry is the identity, and several entries are a
    // table.
    sources.push_back({"srgb-ish gamma", icctest::matrixTrcProfile(icctest::curvTag({0x0233}), icctest::curvTag({}),
                                                                   icctest::curvTag({0, 0x4000, 0xFFFF}))});
    const Bytes pixels = randomPixels(40000, 7);
    for (const auto &[name, bytes] : sources) {
        SCOPED_TRACE(name);
        KavCIccProfile_t profile;
        ASSERT_EQ(KavCIccProfile_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &profile), KAV_OK);
        KavCIccTransform_t src, srgb, gamma;
        ASSERT_EQ(KavCIccTransform_buildDeviceToPcs(&profile, &src), KAV_OK);
        ASSERT_EQ(KavCIccTransform_buildSrgbPcsToDevice(&srgb), KAV_OK);
        ASSERT_EQ(KavCIccTransform_buildDeviceToPcs(&profile, &gamma), KAV_OK);
        if (!gamma.isLutBased) KavCIccTransform_destroy(&gamma);
        // Each of the three curves has a single entry, which makes it a plain gamma; 0x0100 is 256
        // / 256, a gamma of 1. This is the destination that must go without step tables.
        const icctest::Bytes gp = icctest::matrixTrcProfile(icctest::curvTag({0x0233}), icctest::curvTag({0x0233}),
                                                            icctest::curvTag({0x0100}));
        KavCIccProfile_t gprof;
        ASSERT_EQ(KavCIccProfile_parse(gp.data(), static_cast<uint32_t>(gp.size()), &gprof), KAV_OK);
        KavCIccTransform_destroy(&gamma);
        ASSERT_EQ(KavCIccTransform_buildPcsToDevice(&gprof, &gamma), KAV_OK);
        // Each source is run against both destinations, so the step path and the exact path are
        // compared with the same reference.
        for (const KavCIccTransform_t *dst : {&srgb, &gamma}) {
            KavCIccRgba8Converter_t *cv = new KavCIccRgba8Converter_t;
            ASSERT_EQ(KavCIccTransform_prepareRgba8(&src, dst, cv), KAV_OK);
            // Pins which path this round exercises. If the sRGB destination fell back to the exact
            // path, the pixels could still agree and the steps would go untested.
            EXPECT_EQ(cv->dstSteps, dst == &srgb);
            Bytes fast = pixels;
            // The last argument counts pixels, not bytes: 160,000 bytes are 40,000 pixels. The
            // conversion is done in place, hence the copy of the shared input.
            KavCIccTransform_convertRgba8(cv, fast.data(), fast.size() / 4);
            size_t bad = 0;
            for (size_t i = 0; i < pixels.size(); i += 4) {
                // Alpha is carried into the reference pixel, which referencePixel leaves as it is,
                // so the four-byte comparison also proves that the converter keeps alpha.
                uint8_t px[4] = {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
                referencePixel(src, *dst, px);
                // The counter advances only on a mismatch, because && stops at the first false
                // operand. The first four bad pixels of a run are reported, which keeps a broken
                // table from printing 40,000 failures.
                if (std::memcmp(px, &fast[i], 4) != 0 && ++bad < 5)
                    ADD_FAILURE() << "pixel " << kavtest::hexOf(&pixels[i], 4) << " reference " << kavtest::hexOf(px, 4)
                                  << " converter " << kavtest::hexOf(&fast[i], 4);
            }
            delete cv;
        }
        KavCIccTransform_destroy(&src);
        KavCIccTransform_destroy(&srgb);
        KavCIccTransform_destroy(&gamma);
        KavCIccProfile_destroy(&profile);
        KavCIccProfile_destroy(&gprof);
    }
}

// Profiles that do not describe three-channel pixels, or do not parse,
// leave the picture as decoded with status 0 and the flag false.
TEST(KavCMediaImagePngColorManaged, UnusableProfilesLeaveThePicture) {
    using namespace icctest;
    const Bytes pixels = randomPixels(12 * 7, 3);
    Bytes damaged = writtenProfiles().begin()->second;
    // Bytes 36 to 39 of an ICC header hold the file signature. Overwriting them in place leaves
    // the size and the rest of the profile intact, so the signature alone is the reason for the
    // refusal.
    std::memcpy(&damaged[36], "xxxx", 4);
    // The first row has an empty profile, for which pngWith embeds none, so it covers the path
    // where there is nothing to convert from.
    const struct {
        const char *name;
        Bytes profile;
    } cases[] = {
        {"no profile", {}},
        {"signature broken", damaged},
        {"a few bytes", Bytes(40, 7)},
        {"grey profile (no colourants)", profileOf({{"kTRC", curvTag({0x0100})}}, "GRAY")},
        {"four-channel A2B0", profileOf({{"A2B0", linearLut(false, 4, 3, 2, {0, 128, 255})}}, "CMYK")},
        {"one-channel A2B0", profileOf({{"A2B0", linearLut(true, 1, 3, 2, {0, 32768, 65535})}}, "GRAY")},
        {"A2B0 with four outputs", profileOf({{"A2B0", linearLut(false, 3, 4, 2, {0, 255})}})},
        {"missing bTRC", profileOf({{"rXYZ", xyzTag(0.4, 0.2, 0)}, {"gXYZ", xyzTag(0.4, 0.7, 0.1)},
                                    {"bXYZ", xyzTag(0.1, 0.1, 0.7)}, {"rTRC", curvTag({})}, {"gTRC", curvTag({})}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = pngWith(pixels, 12, 7, c.profile);
        const Managed m = decodeManaged(png);
        EXPECT_EQ(m.status, KAV_OK);
        // decodeManaged passes the flag in as true, so false here means that the decoder wrote it.
        EXPECT_FALSE(m.managed);
        // PNG is lossless, so the decoded picture can be compared directly with the pixels that
        // went into the encoder.
        EXPECT_EQ(m.rgba, pixels);
    }
}

// A curve that gives no number (0 raised to a negative power) fails those
// pixels only: they keep their values, the others are converted.
TEST(KavCMediaImagePngColorManaged, NonFinitePixelsKeepTheirValues) {
    using namespace icctest;
    // Function type 0 of an ICC parametric curve is Y = X to the power g. With g = -1, a first
    // channel of 128 gives 1 / 0.502, about 1.99, while 0 gives a division by zero and no finite
    // number.
    const Bytes profile = matrixTrcProfile(paraTag(0, {-1.0}), curvTag({}), curvTag({}));
    // Three pixels with a first channel of 0, 128 and 255. Their alphas 30, 40 and 50 all differ,
    // so a pixel written to the wrong place would show.
    const Bytes pixels = {0, 10, 20, 30, 128, 10, 20, 40, 255, 255, 255, 50};
    const Managed m = decodeManaged(pngWith(pixels, 3, 1, profile));
    ASSERT_EQ(m.status, KAV_OK);
    // The flag speaks for the picture as a whole: it stays true although one pixel was left
    // unconverted.
    EXPECT_TRUE(m.managed);
    EXPECT_EQ(Bytes(m.rgba.begin(), m.rgba.begin() + 4), Bytes(pixels.begin(), pixels.begin() + 4));
    EXPECT_NE(Bytes(m.rgba.begin() + 4, m.rgba.begin() + 8), Bytes(pixels.begin() + 4, pixels.begin() + 8));
    EXPECT_EQ(m.rgba[7], 40);
    EXPECT_EQ(m.rgba[11], 50);
}

TEST(KavCMediaImagePngColorManaged, ArgumentsAndBrokenFiles) {
    // A valid picture, so that each of the first calls is refused for its one bad argument and for
    // no other reason.
    const Bytes png = pngWith(randomPixels(4, 1), 2, 2, {});
    KavCMedia_ImageBuffer_t *img = nullptr;
    bool flag = true;
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferColorManaged(nullptr, 10, &img, &flag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferColorManaged(png.data(), 0, &img, &flag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferColorManaged(png.data(), static_cast<uint32_t>(png.size()), nullptr,
                                                          &flag),
              KAV_PARAM_ERR);
    // Seven bytes cannot hold the 8-byte signature. That is a broken file and not a bad argument,
    // unlike a size of 0.
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferColorManaged(png.data(), 7, &img, &flag), KAV_FORMAT_ERR);
    EXPECT_FALSE(flag);
    // The file ends with a 12-byte IEND chunk, so cutting 5 bytes leaves all the picture data but
    // an incomplete last chunk. The decoder must still refuse the file.
    Bytes cut(png.begin(), png.end() - 5);
    // Set again because the checks above left it false; otherwise the next check of the flag would
    // prove nothing.
    flag = true;
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferColorManaged(cut.data(), static_cast<uint32_t>(cut.size()), &img, &flag),
              KAV_FORMAT_ERR);
    EXPECT_EQ(img, nullptr);
    EXPECT_FALSE(flag);
    // The flag is optional.
    ASSERT_EQ(KavCMedia_ImagePng_decodeBufferColorManaged(png.data(), static_cast<uint32_t>(png.size()), &img, nullptr),
              KAV_OK);
    KavCMedia_ImageBuffer_destroy(&img);
}

// With any allocation failing the decode fails with KAV_MEM_ERR and hands
// out nothing, or succeeds with the picture either fully converted or (a
// failure inside the profile's tables) as decoded.
TEST(KavCMediaImagePngColorManaged, AllocationFailures) {
    for (const char *name : {"lut16-lab", "para-0-3-4"}) {
        SCOPED_TRACE(name);
        const Bytes pixels = randomPixels(9 * 5, 11);
        const Bytes png = pngWith(pixels, 9, 5, writtenProfiles().at(name));
        // The expected picture is made before any allocation is made to fail.
        const Managed full = decodeManaged(png);
        ASSERT_TRUE(full.managed);
        const int64_t runs = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCMedia_ImageBuffer_t *img = nullptr;
            bool managed = true;
            const kav_c_status_t st =
                KavCMedia_ImagePng_decodeBufferColorManaged(png.data(), static_cast<uint32_t>(png.size()), &img, &managed);
            // A false result from disarm() marks the run in which no allocation failed, and that
            // run has to give the complete, converted picture.
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_TRUE(managed);
            } else if (st != KAV_OK) {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(img, nullptr);
                EXPECT_FALSE(managed);
            } else {
                const Bytes got(img->data, img->data + pixels.size());
                // The flag decides which of two pictures is correct. A picture converted only in
                // part equals neither of them, so it fails whatever the flag says.
                EXPECT_EQ(got, managed ? full.rgba : pixels);
            }
            KavCMedia_ImageBuffer_destroy(&img);
        });
        // A lower bound on the runs shows that failures really reached several allocations of the
        // decode.
        EXPECT_GT(runs, 5);
    }
}

// Every frame of an animation is converted as the still decoder converts a
// picture; without a profile the frames stay as they are.
TEST(KavCMediaImagePngColorManaged, AnimationFramesAreConverted) {
    Bytes anim;
    for (const auto &c : kavtest::oracleCases("png_apng", 6, 10))
        if (c[0] == "made" && c[1] == "delays") anim = kavtest::bytesOf(kavtest::oracleBytes(c[2]));
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4). The
    // insertion point below is therefore byte 33, and there must be chunks after it.
    ASSERT_GT(anim.size(), 33u);
    const Bytes &profileBytes = writtenProfiles().at("lut8-lab");
    // An iCCP chunk right behind IHDR.
    uint8_t *z = nullptr;
    uint32_t zsize = 0;
    ASSERT_EQ(KavCZlib_compress(profileBytes.data(), static_cast<uint32_t>(profileBytes.size()), &z, &zsize), KAV_OK);
    // The chunk's type, the profile name "p" with its closing zero, and compression method 0; the
    // zlib stream follows.
    Bytes body = {'i', 'C', 'C', 'P', 'p', 0, 0};
    body.insert(body.end(), z, z + zsize);
    kav_mem_free(z);
    Bytes chunk;
    // A PNG chunk's length counts its data alone, so the four type bytes are subtracted, whereas
    // the CRC below covers type and data together.
    icctest::put32(chunk, static_cast<uint32_t>(body.size() - 4));
    chunk.insert(chunk.end(), body.begin(), body.end());
    icctest::put32(chunk, KavCHash_Crc32_compute(body.data(), static_cast<uint32_t>(body.size())));
    Bytes managedFile = anim;
    managedFile.insert(managedFile.begin() + 33, chunk.begin(), chunk.end());

    // The same profile is opened here so that referencePixel can work out the expected frames
    // independently of the animation decoder.
    KavCIccProfile_t profile;
    ASSERT_EQ(KavCIccProfile_parse(profileBytes.data(), static_cast<uint32_t>(profileBytes.size()), &profile), KAV_OK);
    KavCIccTransform_t src, dst;
    ASSERT_EQ(KavCIccTransform_buildDeviceToPcs(&profile, &src), KAV_OK);
    ASSERT_EQ(KavCIccTransform_buildSrgbPcsToDevice(&dst), KAV_OK);

    for (const bool withProfile : {false, true}) {
        SCOPED_TRACE(withProfile ? "with a profile" : "without a profile");
        const Bytes &file = withProfile ? managedFile : anim;
        KavCMedia_ImageBuffer_t **plain = nullptr, **frames = nullptr;
        uint32_t *plainDelays = nullptr, *delays = nullptr;
        uint32_t plainCount = 0, count = 0, loops = 99;
        // Starts as the opposite of the expected value, so a decoder that never writes the flag
        // fails in both rounds.
        bool managed = !withProfile;
        // The plain frames come from the file without the profile in both rounds; the inserted
        // chunk changes no pixel data, so they are the right starting point for the reference.
        ASSERT_EQ(KavCMedia_ImagePng_decodeBufferAnim(anim.data(), static_cast<uint32_t>(anim.size()), &plain,
                                                      &plainDelays, &plainCount, nullptr),
                  KAV_OK);
        ASSERT_EQ(KavCMedia_ImagePng_decodeBufferAnimColorManaged(file.data(), static_cast<uint32_t>(file.size()),
                                                                  &frames, &delays, &count, &loops, &managed),
                  KAV_OK);
        EXPECT_EQ(managed, withProfile);
        // 99 was put in beforehand, so this shows only that the loop count was written, not which
        // value it has.
        EXPECT_NE(loops, 99u);
        ASSERT_EQ(count, plainCount);
        for (uint32_t f = 0; f < count; ++f) {
            EXPECT_EQ(delays[f], plainDelays[f]);
            const size_t n = size_t{plain[f]->width} * plain[f]->height * 4;
            Bytes want(plain[f]->data, plain[f]->data + n);
            if (withProfile)
                for (size_t i = 0; i < n; i += 4) referencePixel(src, dst, &want[i]);
            EXPECT_EQ(Bytes(frames[f]->data, frames[f]->data + n), want) << "frame " << f;
            KavCMedia_ImageBuffer_destroy(&plain[f]);
            KavCMedia_ImageBuffer_destroy(&frames[f]);
        }
        // The caller owns each frame, the array that points to them and the array of delays. The
        // frames are destroyed inside the loop, while the arrays are still there to reach them.
        kav_mem_free(plain);
        kav_mem_free(frames);
        kav_mem_free(plainDelays);
        kav_mem_free(delays);
    }
    KavCIccTransform_destroy(&src);
    KavCIccTransform_destroy(&dst);
    KavCIccProfile_destroy(&profile);
    KavCMedia_ImageBuffer_t **frames = nullptr;
    uint32_t *delays = nullptr;
    uint32_t count = 0;
    // The loop count and the flag are passed as null here, so the error path has to cope with both
    // being absent.
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferAnimColorManaged(nullptr, 5, &frames, &delays, &count, nullptr, nullptr),
              KAV_PARAM_ERR);
}
