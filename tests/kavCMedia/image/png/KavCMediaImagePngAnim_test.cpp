// tests/kavCMedia/image/png/KavCMediaImagePngAnim_test.cpp
// The animated decoder: animations PIL saved and composited, and files
// built chunk by chunk for the decoder's rules.
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include "KavTestHeapWatch.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A decoded animation copied into plain containers, so a test can compare it without freeing
// anything. The start value of loops makes a count the decoder never wrote stand out.
struct Anim {
    kav_c_status_t status = KAV_OK;
    std::vector<std::string> frames;  // hex RGBA8 canvases
    std::vector<uint32_t> delays;
    uint32_t loops = 0xDEADBEEF;
};

// Decodes, copies the result out and releases the decoder's buffers. After an error both arrays
// must be null, which is why nothing is freed on that path. Metadata, if asked for, is left to the
// caller to destroy.
Anim decodeAnim(const std::vector<uint8_t> &file, KavCMedia_PngMetadata_t *md = nullptr) {
    Anim a;
    KavCMedia_ImageBuffer_t **frames = nullptr;
    uint32_t *delays = nullptr;
    uint32_t count = 0;
    a.status = KavCMedia_ImagePng_decodeBufferAnimExt(file.data(), static_cast<uint32_t>(file.size()), &frames,
                                                      &delays, &count, &a.loops, md);
    if (a.status != KAV_OK) {
        EXPECT_EQ(frames, nullptr);
        EXPECT_EQ(delays, nullptr);
        return a;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Width is widened to size_t before the multiplication, so the byte count is not computed
        // in 32 bits.
        a.frames.push_back(kavtest::hexOf(frames[i]->data, size_t{frames[i]->width} * frames[i]->height * 4));
        a.delays.push_back(delays[i]);
        // Each image is destroyed through its slot first; the array holding the slots and the
        // delays are separate allocations, freed after the loop.
        KavCMedia_ImageBuffer_destroy(&frames[i]);
    }
    kav_mem_free(frames);
    kav_mem_free(delays);
    return a;
}

std::vector<uint8_t> fileOf(const std::string &hex) {
    const std::string b = kavtest::oracleBytes(hex);
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Looks up a hand-built file by name: field 0 is the kind of row, field 1 the name, field 2 the
// file in hex. An unknown name records a failure and gives an empty file, because a fatal
// assertion cannot return a value.
std::vector<uint8_t> made(const std::string &name) {
    for (const auto &c : kavtest::oracleCases("png_apng", 6, 10))
        if (c[0] == "made" && c[1] == name) return fileOf(c[2]);
    ADD_FAILURE() << "no case " << name;
    return {};
}

// Empty pieces are kept: "10,,0" gives three and an empty string gives one.
std::vector<std::string> splitAt(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at - start));
        // For the last piece the count passed to substr is huge and is cut at the end of the
        // string. Returning here also matters for the loop, as npos + 1 wraps to 0 and would start
        // again from the front.
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The index counts bytes, not digits: i = 3 reads characters 6 and 7. Callers compare the lengths
// first.
uint32_t byteAt(const std::string &hex, size_t i) {
    return static_cast<uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

// PIL's composites: exact where a pixel was copied, within 1 where it was
// blended (the rounding of the blend is the decoder's own).
TEST(KavCMediaImagePngAnim, MatchesWhatPilComposites) {
    // Counted so that the test cannot pass when the case file yields no such rows.
    int animations = 0;
    for (const auto &c : kavtest::oracleCases("png_apng", 6, 10)) {
        if (c[0] != "pil") continue;
        SCOPED_TRACE(c[1]);
        const std::vector<uint8_t> file = fileOf(c[2]);
        EXPECT_TRUE(KavCMedia_ImagePng_isAnimated(file.data(), static_cast<uint32_t>(file.size())));
        const Anim a = decodeAnim(file);
        ASSERT_EQ(a.status, KAV_OK);
        EXPECT_EQ(a.loops, std::stoul(c[3]));
        const std::vector<std::string> delays = splitAt(c[4], ',');
        const std::vector<std::string> frames = splitAt(c[5], ':');
        ASSERT_EQ(a.frames.size(), frames.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE(f);
            EXPECT_EQ(a.delays[f], std::stoul(delays[f]));
            ASSERT_EQ(a.frames[f].size(), frames[f].size());
            int over = 0, differing = 0;
            for (size_t i = 0; i < frames[f].size() / 2; ++i) {
                // Both bytes become int before the subtraction; unsigned, 127 - 128 would wrap
                // instead of giving -1.
                const int d = static_cast<int>(byteAt(a.frames[f], i)) - static_cast<int>(byteAt(frames[f], i));
                if (d != 0) ++differing;
                if (d > 1 || d < -1) ++over;
            }
            // Differences of one are tolerated and appear only in the message, where they help to
            // tell a rounding change from a real fault.
            EXPECT_EQ(over, 0) << differing << " bytes differ";
        }
        ++animations;
    }
    EXPECT_EQ(animations, 3);
}

TEST(KavCMediaImagePngAnim, RulesOfTheChunks) {
    struct Case { const char *name; kav_c_status_t status; };
    // The status tells the kinds of refusal apart: a broken chunk rule is a format error,
    // exceeding the memory budget a memory error. The two offset10 files pin the edge of the
    // canvas, as one more column turns an accepted frame into a refused one.
    const Case kCases[] = {
        {"three_announced_two_given", KAV_FORMAT_ERR},
        {"third_fctl_beyond_two", KAV_FORMAT_ERR},
        {"offset10_width91", KAV_FORMAT_ERR},
        {"offset10_width90", KAV_OK},
        {"frame_without_data", KAV_PARAM_ERR},  // the inflate is handed no data
        {"actl9", KAV_FORMAT_ERR},
        {"actl_zero", KAV_FORMAT_ERR},
        {"two_actl", KAV_FORMAT_ERR},
        {"fctl_before_actl", KAV_FORMAT_ERR},
        {"fdat_outside", KAV_FORMAT_ERR},
        {"fdat_short", KAV_FORMAT_ERR},
        {"plain", KAV_FORMAT_ERR},
        {"damage_before_actl", KAV_FORMAT_ERR},
        // A few hundred bytes never make the decoder ask for gigabytes:
        // the frames, the canvas and its copy count against one budget.
        {"huge_count", KAV_FORMAT_ERR},
        {"frames_past_a_gigabyte", KAV_MEM_ERR},
        {"two_frames_on_a_huge_canvas", KAV_MEM_ERR},
    };
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> file = made(k.name);
        // One watch for each case, set up after the file is loaded. What decodeAnim allocates for
        // its own copies falls under the limit too, which is 1048576 bytes.
        kavtest::HeapPeakWatch heap;
        EXPECT_EQ(decodeAnim(file).status, k.status);
        // None of these small files has a canvas above 400 bytes.
        EXPECT_LT(heap.peak(), size_t{1} << 20);
    }
    struct Probe { const char *name; bool animated; };
    // The probe is no promise that decoding works: huge_count counts as animated, yet the decoder
    // refuses it above. An animation header that is invalid or comes after damage makes the answer
    // false.
    const Probe kProbes[] = {{"plain", false}, {"actl9", false}, {"damage_before_actl", false},
                             {"actl_zero", false}, {"single_frame", true}, {"huge_count", true}};
    for (const Probe &p : kProbes) {
        const std::vector<uint8_t> f = made(p.name);
        EXPECT_EQ(KavCMedia_ImagePng_isAnimated(f.data(), static_cast<uint32_t>(f.size())), p.animated) << p.name;
    }
    EXPECT_FALSE(KavCMedia_ImagePng_isAnimated(nullptr, 100));
}

TEST(KavCMediaImagePngAnim, FramesDelaysDisposeAndBlend) {
    // One frame whose fcTL precedes IDAT: the still picture, 1/3 s.
    const Anim single = decodeAnim(made("single_frame"));
    ASSERT_EQ(single.status, KAV_OK);
    ASSERT_EQ(single.frames.size(), 1u);
    // A third of a second is 333.33 ms, and the fraction is dropped.
    EXPECT_EQ(single.delays[0], 333u);
    EXPECT_EQ(single.loops, 7u);
    const std::vector<uint8_t> still = made("still_of_single");
    KavCMedia_ImageBuffer_t *img = nullptr;
    ASSERT_EQ(KavCMedia_ImagePng_decodeBuffer(still.data(), static_cast<uint32_t>(still.size()), &img), KAV_OK);
    // Twelve pixels of four bytes, 48 bytes in all.
    EXPECT_EQ(single.frames[0], kavtest::hexOf(img->data, 4 * 3 * 4));
    KavCMedia_ImageBuffer_destroy(&img);
    // An interlaced frame decodes as the still decoder does.
    const std::vector<uint8_t> il = made("interlaced_frames");
    // The still decoder reads the animated file too and gives its default image, here the same
    // picture as the first frame.
    ASSERT_EQ(KavCMedia_ImagePng_decodeBuffer(il.data(), static_cast<uint32_t>(il.size()), &img), KAV_OK);
    const Anim ila = decodeAnim(il);
    ASSERT_EQ(ila.status, KAV_OK);
    EXPECT_EQ(ila.frames[0], kavtest::hexOf(img->data, 3 * 3 * 4));
    KavCMedia_ImageBuffer_destroy(&img);

    // IDAT before the first fcTL is not a frame.
    const Anim idat = decodeAnim(made("idat_not_a_frame"));
    ASSERT_EQ(idat.status, KAV_OK);
    ASSERT_EQ(idat.frames.size(), 1u);
    // Four pixels of eight hex digits. The expected canvas is an empty row and two of these, so
    // only the frame's own pixels show and nothing of the IDAT picture is left beneath them.
    const std::string row = "00000000" "0000ffff" "0000ffff" "00000000";
    EXPECT_EQ(idat.frames[0], std::string(32, '0') + row + row);
    EXPECT_EQ(idat.delays[0], 0u);

    const Anim d = decodeAnim(made("delays"));
    ASSERT_EQ(d.status, KAV_OK);
    // A delay of zero stays zero; no minimum is put in its place.
    EXPECT_EQ(d.delays, (std::vector<uint32_t>{10, 333, 0}));

    // Alpha 128 over opaque white: alpha 255, red kept, the others 127;
    // over a transparent pixel: the source as it is.
    const Anim b = decodeAnim(made("blend_over"));
    ASSERT_EQ(b.status, KAV_OK);
    // For the first pixel, green is (0 * 128 + 255 * 127) / 255 = 127, or 7f, while red is 255 in
    // both layers and stays ff.
    EXPECT_EQ(b.frames[1], "ff7f7fff" "ff000080");

    // Dispose "previous" on the first frame: the second starts from zero.
    const Anim p = decodeAnim(made("dispose_previous_first"));
    ASSERT_EQ(p.status, KAV_OK);
    // Nine pixels, 3x3: four empty ones, the second frame's pixel in the centre, four empty ones.
    EXPECT_EQ(p.frames[1], std::string(32, '0') + "010203ff" + std::string(32, '0'));
    // Dispose "background" clears only the frame's rectangle.
    const Anim g = decodeAnim(made("dispose_background"));
    ASSERT_EQ(g.status, KAV_OK);
    const std::string bg = "323c46ff";
    // The second frame still shows its centre pixel; disposal happens only before the third is
    // drawn. There the centre is transparent zero, not the surrounding colour, and the new pixel
    // is at the top left.
    EXPECT_EQ(g.frames[1], bg + bg + bg + bg + "010203ff" + bg + bg + bg + bg);
    EXPECT_EQ(g.frames[2], "010203ff" + bg + bg + bg + "00000000" + bg + bg + bg + bg);
}

TEST(KavCMediaImagePngAnim, ProfileFilesAndArguments) {
    // Not initialised here, so the decoder has to fill it. It owns the profile's memory and needs
    // its own destroy call after the checks.
    KavCMedia_PngMetadata_t md;
    const Anim a = decodeAnim(made("iccp"), &md);
    ASSERT_EQ(a.status, KAV_OK);
    EXPECT_TRUE(md.hasIccProfile);
    EXPECT_STREQ(md.iccProfileName, "anim");
    ASSERT_EQ(md.iccProfileSize, 200u);
    // Looking at the last byte shows that the profile was unpacked to its end.
    EXPECT_EQ(md.iccProfile[199], 199);
    KavCMedia_PngMetadata_destroy(&md);

    kavtest::TempDir dir;
    const std::vector<uint8_t> f = made("delays");
    ASSERT_TRUE(kavtest::writeFile(dir.file("a.png"), f.data(), f.size()));
    KavCMedia_ImageBuffer_t **frames = nullptr;
    uint32_t *delays = nullptr;
    uint32_t count = 0;
    // The loop count is optional: null is accepted in its place.
    ASSERT_EQ(KavCMedia_ImagePng_decodeFileAnim(dir.file("a.png").c_str(), &frames, &delays, &count, nullptr),
              KAV_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(delays[1], 333u);
    for (uint32_t i = 0; i < count; ++i) KavCMedia_ImageBuffer_destroy(&frames[i]);
    kav_mem_free(frames);
    kav_mem_free(delays);
    // frames and delays still hold the pointers freed above, so a failing call must not free what
    // it finds in them.
    EXPECT_EQ(KavCMedia_ImagePng_decodeFileAnim(dir.file("none.png").c_str(), &frames, &delays, &count, nullptr),
              KAV_IO_OPEN_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferAnim(nullptr, 5, &frames, &delays, &count, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferAnim(f.data(), 0, &frames, &delays, &count, nullptr), KAV_PARAM_ERR);
    // Five bytes are too few for a PNG, so a parameter error rather than a format error shows that
    // the arguments are checked first.
    EXPECT_EQ(KavCMedia_ImagePng_decodeBufferAnim(f.data(), 5, nullptr, &delays, &count, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_decodeFileAnimExt(nullptr, &frames, &delays, &count, nullptr, nullptr),
              KAV_PARAM_ERR);
}

TEST(KavCMediaImagePngAnim, AllocationFailuresLeaveNothingBehind) {
    for (const char *name : {"dispose_background", "iccp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = made(name);
        // The reference is decoded before any allocation is made to fail.
        const Anim want = decodeAnim(file);
        ASSERT_EQ(want.status, KAV_OK);
        // The body runs repeatedly, each time with a different allocation failing. The count
        // returned must exceed 5, so a decoder that hardly allocates, or a hook that does not take
        // hold, is noticed.
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCMedia_ImageBuffer_t **frames = nullptr;
            uint32_t *delays = nullptr;
            uint32_t count = 0;
            KavCMedia_PngMetadata_t md;
            const kav_c_status_t st = KavCMedia_ImagePng_decodeBufferAnimExt(
                file.data(), static_cast<uint32_t>(file.size()), &frames, &delays, &count, nullptr, &md);
            // Disarmed straight after the decode, so that the test's own allocations below cannot
            // be the ones that fail. The result tells whether a failure was really injected.
            const bool failed = fail.disarm();
            if (st == KAV_OK) {
                EXPECT_EQ(count, want.frames.size());
                for (uint32_t i = 0; i < count; ++i) {
                    // The decoder may succeed in spite of a failed allocation. The number of
                    // frames must still be right then, but the pixels are compared only when
                    // nothing failed.
                    if (!failed) {
                        EXPECT_EQ(kavtest::hexOf(frames[i]->data, size_t{frames[i]->width} * frames[i]->height * 4),
                                  want.frames[i]);
                    }
                    KavCMedia_ImageBuffer_destroy(&frames[i]);
                }
                kav_mem_free(frames);
                kav_mem_free(delays);
            } else {
                // An error without an injected failure would be a fault of the decoder itself.
                EXPECT_TRUE(failed);
                EXPECT_TRUE(st == KAV_MEM_ERR || st == KAV_IO_ERR) << st;
                EXPECT_EQ(frames, nullptr);
            }
            // Runs after success and failure alike, so the decoder must leave the metadata fit to
            // be destroyed even when it gives up halfway.
            KavCMedia_PngMetadata_destroy(&md);
        }), 5);
    }
}

}  // namespace
