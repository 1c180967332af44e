/*
 * Checks how the tool turns pictures into bytes and how it reports on a file it decodes. The first
 * test compares writeFrame's output with byte lists built by hand, both raw and through one
 * running MD5. The second feeds ffmpeg's raw output through the same writeFrame and compares
 * digests with a table, so it stands on the layout the first one pins down. The last two drive
 * decodeFile: one with a path that does not exist and then a real stream, the other with a lone
 * slice while both output descriptors are captured.
 */
#include "tools/h264dec/KavH264DecodeTool.h"

#include "kavCCoreLib/crypto/hash/KavCMd5.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the output in memory so that a mismatch can be compared byte by byte, which a digest
// would not allow. Successive writes append, so a fresh sink is needed for each frame compared.
class VectorSink : public kavtool::FrameSink {
public:
    bool write(const uint8_t *data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    Bytes bytes;
};

std::string md5Hex(const Bytes &b) {
    uint8_t d[16];
    EXPECT_EQ(KavCMd5_hash(b.data(), b.size(), d), KAV_OK);
    // 32 hex digits and a terminator. Each snprintf writes two digits and a NUL that the next one
    // overwrites; the last NUL lands in s[32].
    char s[33];
    for (int i = 0; i < 16; ++i) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

// A frame over caller memory whose rows are padded, so that a writer that
// copied strides instead of rows would show.
struct PaddedFrame {
    std::vector<Bytes> planes;
    KavCMedia_ImageFrame_t *frame = nullptr;
    Bytes expected;  // the bytes the layout calls for, built independently
    PaddedFrame(KavCMedia_PixelFormat_t fmt, uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
        uint32_t n = 0, pw[3], ph[3], ps[3];
        EXPECT_EQ(KavCMedia_PixelFormat_computeLayout(fmt, w, h, &n, pw, ph, ps, nullptr), KAV_OK);
        const uint32_t bps = KavCMedia_PixelFormat_getBytesPerSample(fmt);
        uint8_t *data[3] = {nullptr, nullptr, nullptr};
        uint32_t strides[3] = {0, 0, 0};
        planes.resize(n);
        for (uint32_t p = 0; p < n; ++p) {
            // Seven spare bytes end each row and keep the 0xEE fill, since the loops below write
            // only pw samples. A writer that emitted whole strides would put 0xEE into the output
            // and make it too long.
            strides[p] = ps[p] + 7;
            planes[p].assign(static_cast<size_t>(strides[p]) * ph[p], 0xEE);
            for (uint32_t y = 0; y < ph[p]; ++y) {
                for (uint32_t x = 0; x < pw[p]; ++x) {
                    // The value depends on plane, row and column, so swapped planes or shifted
                    // rows change the bytes. The mask keeps it within the bit depth: with seed 211
                    // at 14 bits, plane 2, row 2, column 1 gives 211 + 62 + 14 + 3 = 290, stored
                    // low byte first as 0x22 0x01.
                    const uint32_t v = (seed + 31 * p + 7 * y + 3 * x) & ((1u << depth) - 1);
                    uint8_t *at = &planes[p][static_cast<size_t>(y) * strides[p] + x * bps];
                    at[0] = static_cast<uint8_t>(v & 0xFF);
                    if (bps == 2) at[1] = static_cast<uint8_t>(v >> 8);
                    expected.push_back(static_cast<uint8_t>(v & 0xFF));
                    if (bps == 2) expected.push_back(static_cast<uint8_t>(v >> 8));
                }
            }
            data[p] = planes[p].data();
        }
        if (fmt == KAV_MEDIA_PIXEL_FORMAT_GRAY8 || fmt == KAV_MEDIA_PIXEL_FORMAT_GRAY16) {
            // Two chroma planes at half size, rounded up, as in 4:2:0. A 5x5 grey picture gets 2 *
            // 3 * 3 = 18 samples of 128; a 3x4 one at 10 bits gets 8 samples of 512, which is 16
            // bytes.
            const size_t chroma = 2ull * ((w + 1) / 2) * ((h + 1) / 2);
            for (size_t i = 0; i < chroma; ++i) {
                const uint32_t mid = 1u << (depth - 1);
                expected.push_back(static_cast<uint8_t>(mid & 0xFF));
                if (bps == 2) expected.push_back(static_cast<uint8_t>(mid >> 8));
            }
        }
        EXPECT_EQ(KavCMedia_ImageFrame_wrapVideo(w, h, fmt, data, strides, nullptr, nullptr, &frame), KAV_OK);
        if (bps == 2) {
            EXPECT_EQ(KavCMedia_ImageFrame_setBitDepth(frame, depth), KAV_OK);
        }
    }
    // The destructor body runs before the members are destroyed, so the frame is released while
    // the plane memory it wraps still exists.
    ~PaddedFrame() { KavCMedia_ImageFrame_release(&frame); }
};

TEST(KavH264DecodeTool, FrameLayoutTable) {
    struct Case { const char *name; KavCMedia_PixelFormat_t fmt; uint32_t w, h, depth; };
    const Case cases[] = {
        {"4:2:0 odd size", KAV_MEDIA_PIXEL_FORMAT_YUV420P, 5, 3, 8},
        {"4:2:2", KAV_MEDIA_PIXEL_FORMAT_YUV422P, 6, 4, 8},
        {"4:4:4", KAV_MEDIA_PIXEL_FORMAT_YUV444P, 3, 2, 8},
        {"4:2:0 10-bit", KAV_MEDIA_PIXEL_FORMAT_YUV420P16, 7, 5, 10},
        {"4:4:4 14-bit", KAV_MEDIA_PIXEL_FORMAT_YUV444P16, 2, 3, 14},
        {"grey gets mid-grey chroma", KAV_MEDIA_PIXEL_FORMAT_GRAY8, 5, 5, 8},
        {"10-bit grey gets 512", KAV_MEDIA_PIXEL_FORMAT_GRAY16, 3, 4, 10},
    };
    Bytes all;
    // Lives across all the cases, unlike the VectorSink in the loop, so its digest covers the
    // whole sequence of frames.
    kavtool::Md5Sink md5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding with the bytes produced so far gives each case a different pattern: 0 for the
        // first, then 15 + 12 = 27 after the 5x3 4:2:0 frame.
        PaddedFrame f(c.fmt, c.w, c.h, c.depth, static_cast<uint32_t>(all.size()));
        VectorSink sink;
        ASSERT_TRUE(kavtool::writeFrame(f.frame, &sink));
        EXPECT_EQ(sink.bytes, f.expected);
        ASSERT_TRUE(kavtool::writeFrame(f.frame, &md5));
        all.insert(all.end(), f.expected.begin(), f.expected.end());
    }
    EXPECT_EQ(md5.hex(), md5Hex(all));  // frames concatenated in order
    // Packed formats are not part of the layout.
    PaddedFrame rgb(KAV_MEDIA_PIXEL_FORMAT_RGB24, 2, 2, 8, 0);
    VectorSink sink;
    EXPECT_FALSE(kavtool::writeFrame(rgb.frame, &sink));
}

// Frames decoded by a stock decoder, written through the same path, give the
// MD5s of streams.tsv: the layout is the one the test data was made with.
TEST(KavH264DecodeTool, LayoutMatchesTheReferenceMd5) {
    if (!kavtest::canRunTools() || !kavtest::sharedDataAvailable()) GTEST_SKIP() << "needs ffmpeg and the test data";
    std::string probe;
    if (!kavtest::runCommand("ffmpeg -version", "", &probe)) GTEST_SKIP() << "ffmpeg absent";
    // The stock decoder is asked for the pixel format the table lists (a
    // full-range stream is listed as yuvj420p, in its coded range).
    struct Case { const char *name; KavCMedia_PixelFormat_t fmt; uint32_t depth; };
    const Case cases[] = {
        {"BA1_Sony_D.jsv", KAV_MEDIA_PIXEL_FORMAT_YUV420P, 8},
        // 4:0:0: taken from the 4:2:0 output, whose chroma is mid-grey.
        {"x264_gray.264", KAV_MEDIA_PIXEL_FORMAT_GRAY8, 8},
        {"x264_high10_420.264", KAV_MEDIA_PIXEL_FORMAT_YUV420P16, 10},
        {"x264_422_8bit.264", KAV_MEDIA_PIXEL_FORMAT_YUV422P, 8},
        {"x264_444_8bit_cabac.264", KAV_MEDIA_PIXEL_FORMAT_YUV444P, 8},
    };
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(kavtest::readTable(kavtest::sharedDataPath("h264/streams.tsv"), &rows));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string size, md5, frames, ffmpegFormat;
        for (const auto &r : rows) {
            // Columns used: 0 name, 2 size as WxH, 3 ffmpeg pixel format, 4 frame count, 5 MD5.
            // Shorter rows are passed over.
            if (r.size() < 6 || r[0] != c.name) continue;
            size = r[2];
            ffmpegFormat = r[3];
            frames = r[4];
            md5 = r[5];
        }
        // A stream with no row in the table stops here, before std::stoul would throw on the empty
        // size.
        ASSERT_FALSE(md5.empty());
        const uint32_t w = static_cast<uint32_t>(std::stoul(size.substr(0, size.find('x'))));
        const uint32_t h = static_cast<uint32_t>(std::stoul(size.substr(size.find('x') + 1)));
        std::string raw;
        ASSERT_TRUE(kavtest::runCommand("ffmpeg -v error -i '" + kavtest::sharedDataPath("h264/" + std::string(c.name)) +
                                            "' -f rawvideo -pix_fmt " + ffmpegFormat + " -",
                                        "", &raw));
        size_t frameSize = 0, inSize = 0;
        ASSERT_EQ(KavCMedia_PixelFormat_computeLayout(c.fmt, w, h, nullptr, nullptr, nullptr, nullptr, &frameSize), KAV_OK);
        // inSize is the step through ffmpeg's output, frameSize the part copied from each step.
        // They differ only for grey, where the step covers a 4:2:0 frame but just its luma is
        // taken; writeFrame then has to supply the chroma itself.
        inSize = frameSize;
        if (c.fmt == KAV_MEDIA_PIXEL_FORMAT_GRAY8) {
            ASSERT_EQ(KavCMedia_PixelFormat_computeLayout(KAV_MEDIA_PIXEL_FORMAT_YUV420P, w, h, nullptr, nullptr, nullptr,
                                                          nullptr, &inSize), KAV_OK);
        }
        // A partial last frame would make the memcpy below read past the end of raw.
        ASSERT_EQ(raw.size() % inSize, 0u);
        kavtool::Md5Sink sink;
        uint32_t n = 0;
        for (size_t off = 0; off < raw.size(); off += inSize, ++n) {
            KavCMedia_ImageFrame_t *f = nullptr;
            ASSERT_EQ(KavCMedia_ImageFrame_createVideo(w, h, c.fmt, &f), KAV_OK);
            // One copy starting at plane 0 fills every plane, which relies on createVideo placing
            // the planes back to back without row padding.
            std::memcpy(KavCMedia_ImageFrame_getPlaneData(f, 0), raw.data() + off, frameSize);
            if (c.depth > 8) {
                ASSERT_EQ(KavCMedia_ImageFrame_setBitDepth(f, c.depth), KAV_OK);
            }
            ASSERT_TRUE(kavtool::writeFrame(f, &sink));
            KavCMedia_ImageFrame_release(&f);
        }
        // Also catches empty ffmpeg output, which passes the remainder check above with no frames
        // at all.
        EXPECT_EQ(std::to_string(n), frames);
        EXPECT_EQ(sink.hex(), md5);
    }
}

TEST(KavH264DecodeTool, DecodesAFileThroughTheAssembler) {
    kavtool::Md5Sink sink;
    // Placed before the skip, so the failure to open a file is tested even where the shared data
    // is absent.
    kavtool::DecodeResult r = kavtool::decodeFile("/nonexistent/stream.264", {}, &sink);
    EXPECT_FALSE(r.ok);
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    kavtool::DecodeOptions o;
    o.threads = 1;
    o.chunk = 1000;
    r = kavtool::decodeFile(kavtest::sharedDataPath("h264/BA1_Sony_D.jsv"), o, &sink);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.worst, KAV_OK);
    EXPECT_GE(r.packets, 17u);  // at least one packet a picture
}

// The decoder's diagnostics belong to the log: the tool's standard output
// holds its result alone.
TEST(KavH264DecodeTool, DiagnosticsGoToStandardErrorNotOutput) {
    kavtest::TempDir dir;
    const std::string path = dir.file("no_sets.264");
    // An IDR slice whose parameter sets never came.
    const uint8_t slice[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
    ASSERT_TRUE(kavtest::writeFile(path, slice, sizeof slice));
    kavtool::Md5Sink sink;
    kavtool::DecodeResult r;
    std::string out, err;
    {
        // Descriptors 1 and 2 are captured apart, to tell which one a message went to. The inner
        // block ends both captures before the expectations run; the texts are copied out to
        // strings that outlive it.
        kavtest::CaptureFd o(1);
        kavtest::CaptureFd e(2);
        kavtool::DecodeOptions opt;
        opt.threads = 1;
        r = kavtool::decodeFile(path, opt, &sink);
        out = o.text();
        err = e.text();
    }
    // The missing parameter set must show in the result as well as in the log.
    EXPECT_EQ(r.worst, KAV_ERR);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("KavCMedia_H264: slice refers to a parameter set that has not been received"), std::string::npos)
        << err;
}

}  // namespace
