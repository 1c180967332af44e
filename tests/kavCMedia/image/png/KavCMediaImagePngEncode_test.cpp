// tests/kavCMedia/image/png/KavCMediaImagePngEncode_test.cpp
// The PNG encoder: round trips through our decoder and PIL, each row's
// filter against a python3 model of the score rule, the chunks it writes.
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "kavCMedia/image/png/KavCMediaPngChunk.h"
#include "kavCMedia/image/png/KavCMediaPngScore_internal.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Encoded {
    std::vector<uint8_t> bytes;
    kav_c_status_t status = KAV_OK;
};

// By default no profile is embedded. The output is copied and released here, and bytes stay empty
// after a failure, so a test that looks only at the bytes sees an empty file.
Encoded encode(const KavCMedia_ImageBuffer_t *img, const uint8_t *profile = nullptr, uint32_t profileSize = 0,
               const char *name = nullptr) {
    Encoded e;
    uint8_t *out = nullptr;
    uint32_t n = 0;
    e.status = KavCMedia_ImagePng_encodeBufferExt(img, profile, profileSize, name, &out, &n);
    if (e.status == KAV_OK) e.bytes.assign(out, out + n);
    kav_mem_free(out);
    return e;
}

// Holds its own copies, because the reader's views point into the encoded file and a caller may
// pass a temporary.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

std::vector<Chunk> chunksOf(const std::vector<uint8_t> &png) {
    std::vector<Chunk> v;
    EXPECT_GE(png.size(), 8u);
    // EXPECT_GE does not stop the function. Without this return, size() - 8 would wrap around for
    // a shorter file and the reader would be given a huge length.
    if (png.size() < 8) return v;
    KavCMedia_PngChunkReader_t r;
    KavCMedia_PngChunkReader_init(&r, png.data() + 8, static_cast<uint32_t>(png.size() - 8));
    for (;;) {
        KavCMedia_PngChunkView_t c;
        bool end = false;
        EXPECT_EQ(KavCMedia_PngChunkReader_next(&r, &c, &end), KAV_OK);
        if (end) break;
        // A chunk without data, such as IEND, may come with a null pointer; it becomes an empty
        // vector instead of a range built on null.
        v.push_back({c.type, c.data == nullptr ? std::vector<uint8_t>()
                                                : std::vector<uint8_t>(c.data, c.data + c.size)});
    }
    return v;
}

// The filter byte of every row of a non-interlaced image.
std::string filterTypes(const std::vector<uint8_t> &png, uint32_t rowBytes, uint32_t height) {
    // The zlib stream may be split over several IDAT chunks at any byte, so they are joined in
    // file order before anything is inflated.
    std::vector<uint8_t> z;
    for (const Chunk &c : chunksOf(png))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    uint8_t *raw = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(KavCZlib_decompress(z.data(), static_cast<uint32_t>(z.size()), &raw, &n), KAV_OK);
    std::string types;
    // Each row inflates to one filter byte plus rowBytes. A 5 x 4 RGBA picture gives 21 * 4 = 84
    // bytes, with filter bytes at 0, 21, 42 and 63. Any other total leaves the string empty, which
    // then fails the caller's comparison.
    if (n == (rowBytes + 1) * height)
        for (uint32_t y = 0; y < height; ++y) types += static_cast<char>('0' + raw[y * (rowBytes + 1)]);
    kav_mem_free(raw);
    return types;
}

// The caller owns the picture and has to destroy it. After a failed decode the test is already
// marked as failed and the pointer is passed on as it is, so callers that continue assert on it
// first.
KavCMedia_ImageBuffer_t *decode(const std::vector<uint8_t> &png) {
    KavCMedia_ImageBuffer_t *img = nullptr;
    EXPECT_EQ(KavCMedia_ImagePng_decodeBuffer(png.data(), static_cast<uint32_t>(png.size()), &img), KAV_OK);
    return img;
}

// Every file of the suite, decoded, encoded by us and decoded again, by our
// decoder and (where python3 runs) by PIL, gives the same pixels; every
// row carries the filter the python3 model of the score rule picks.
TEST(KavCMediaImagePngEncode, SuiteRoundTripsAndFiltersMatchTheModel) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    int files = 0;
    // The script reads one file a line as hex and answers with the mode and the RGBA pixels. The
    // mode is printed before the conversion takes effect, so a file that PIL opens as anything but
    // RGBA differs from our line even when its colours agree.
    std::string pilScript =
        // The system python3 carries Debian's PIL when another python3 comes first.
        "import io, os, sys\ntry:\n    from PIL import Image\nexcept ImportError:\n"
        "    os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)\nfor line in sys.stdin:\n"
        "    im = Image.open(io.BytesIO(bytes.fromhex(line.strip())))\n"
        "    print(im.mode, im.convert('RGBA').tobytes().hex())\n";
    std::string pilInput, ourPixels;
    // Each row holds a file name and the expected filters, one digit for each picture row.
    for (const auto &c : kavtest::oracleCases("png_encode_filters", 2, 150)) {
        SCOPED_TRACE(c[0]);
        std::vector<uint8_t> file;
        ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("png/png/" + c[0] + ".png"), &file));
        KavCMedia_ImageBuffer_t *src = decode(file);
        ASSERT_NE(src, nullptr);
        const Encoded e = encode(src);
        ASSERT_EQ(e.status, KAV_OK);
        EXPECT_EQ(filterTypes(e.bytes, src->width * 4, src->height), c[1]);
        KavCMedia_ImageBuffer_t *back = decode(e.bytes);
        ASSERT_NE(back, nullptr);
        const std::string want = kavtest::hexOf(src->data, size_t{src->width} * src->height * 4);
        EXPECT_EQ(kavtest::hexOf(back->data, size_t{back->width} * back->height * 4), want);
        // The files are gathered and sent to python3 in one go after the loop, so only one process
        // is started for the whole suite. Both strings must grow in the same order, as they are
        // compared line against line.
        pilInput += kavtest::hexOf(e.bytes.data(), e.bytes.size()) + "\n";
        ourPixels += "RGBA " + want + "\n";
        KavCMedia_ImageBuffer_destroy(&src);
        KavCMedia_ImageBuffer_destroy(&back);
        ++files;
    }
    EXPECT_GE(files, 150);
    if (kavtest::canRunTools()) {
        std::string pil;
        ASSERT_TRUE(kavtest::runPython(pilScript, pilInput, &pil));
        // Compared inside EXPECT_TRUE so that a mismatch does not print the hex of the whole
        // suite.
        EXPECT_TRUE(pil == ourPixels) << "PIL reads our files differently";
    }
}

TEST(KavCMediaImagePngEncode, FilterChoiceEdgeCases) {
    // 1 x 1: every filter scores the same, so filter 0.
    KavCMedia_ImageBuffer_t *one = KavCMedia_ImageBuffer_create(1, 1);
    // With no neighbour to the left or above, every filter predicts 0 and leaves the bytes alone.
    // Each then scores 112 + 128 + 112 + 1 = 353, and the tie goes to the lowest number.
    std::memcpy(one->data, "\x90\x80\x70\xff", 4);
    EXPECT_EQ(filterTypes(encode(one).bytes, 4, 1), "0");
    KavCMedia_ImageBuffer_destroy(&one);
    // Equal rows that are not all zero: Up from the second row on; an
    // all-zero picture: 0 everywhere.
    KavCMedia_ImageBuffer_t *same = KavCMedia_ImageBuffer_create(5, 4);
    // From the second row on, Up turns every byte into 0 and scores 0. Paeth also reaches 0 there,
    // so the expected 2 depends on ties going to the lower filter number. Sub keeps the first
    // pixel and scores 16 + 16 + 51 + 1 = 84.
    for (uint32_t i = 0; i < 20; ++i) std::memcpy(same->data + 4 * i, "\x10\xf0\x33\xff", 4);
    const std::string t = filterTypes(encode(same).bytes, 20, 4);
    // The first row has nothing above it and its filter is not part of this check, so it is cut
    // off.
    EXPECT_EQ(t.substr(1), "222");
    KavCMedia_ImageBuffer_destroy(&same);
    // Nothing fills these pixels: the test counts on a newly created buffer being all zero.
    KavCMedia_ImageBuffer_t *zero = KavCMedia_ImageBuffer_create(6, 3);
    EXPECT_EQ(filterTypes(encode(zero).bytes, 24, 3), "000");
    KavCMedia_ImageBuffer_destroy(&zero);
}

TEST(KavCMediaImagePngEncode, GreyRasterUsesOnlyWidthBytesOfEachRow) {
    std::vector<uint8_t> grey(10 * 3);
    // Rows are 10 bytes apart but only 7 wide; the last three are filled with 0xEE. The real
    // values are multiples of 9 up to 26 * 9 = 234, and 238 is not one, so a padding byte that
    // slips in cannot pass for a pixel.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i % 10 < 7 ? i * 9 : 0xEE);
    uint8_t *out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(KavCMedia_ImagePng_encodeGreyBuffer(grey.data(), 7, 3, 10, &out, &n), KAV_OK);
    const std::vector<uint8_t> png(out, out + n);
    kav_mem_free(out);
    const std::vector<Chunk> chunks = chunksOf(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    // Width 7, height 3, depth 8 and colour type 0 (grey); the last three zeros are compression,
    // filter method and no interlacing.
    EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, 7, 0, 0, 0, 3, 8, 0, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    KavCMedia_ImageBuffer_t *img = decode(png);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->width, 7u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 7; ++x) {
            // The source is indexed with its stride of 10 and the decoded picture with its width
            // of 7. An encoder that ignored the stride would already be wrong in the second row.
            const uint8_t v = grey[y * 10 + x];
            EXPECT_EQ(img->data[4 * (y * 7 + x)], v);
            EXPECT_EQ(img->data[4 * (y * 7 + x) + 3], 255);
        }
    KavCMedia_ImageBuffer_destroy(&img);
}

TEST(KavCMediaImagePngEncode, EmbedsTheProfile) {
    KavCMedia_ImageBuffer_t *img = KavCMedia_ImageBuffer_create(3, 2);
    for (uint32_t i = 0; i < 24; ++i) img->data[i] = static_cast<uint8_t>(i * 11);
    std::vector<uint8_t> profile(1000);
    // These bytes do not form an ICC profile, so the test also pins that the encoder embeds what
    // it is given without parsing it.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::string longName(100, 'L');
    // The name passed in and the name found in the file. A missing or empty name is replaced by a
    // default, and a long one is cut to 79 bytes, the most a PNG keyword may have.
    struct Case { const char *label; const char *name; std::string written; };
    const Case kCases[] = {
        {"a name", "sRGB built-in", "sRGB built-in"},
        {"no name", nullptr, "ICC Profile"},
        {"an empty name", "", "ICC Profile"},
        {"a name of 100 bytes", longName.c_str(), std::string(79, 'L')},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.label);
        const Encoded e = encode(img, profile.data(), static_cast<uint32_t>(profile.size()), c.name);
        ASSERT_EQ(e.status, KAV_OK);
        const std::vector<Chunk> chunks = chunksOf(e.bytes);
        ASSERT_EQ(chunks.size(), 4u);
        EXPECT_EQ(chunks[1].type, "iCCP");  // after IHDR, before IDAT
        KavCMedia_ImageBuffer_t *back = nullptr;
        KavCMedia_PngMetadata_t md;
        ASSERT_EQ(KavCMedia_ImagePng_decodeBufferExt(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()), &back,
                                                     &md),
                  KAV_OK);
        EXPECT_TRUE(md.hasIccProfile);
        EXPECT_EQ(std::string(md.iccProfileName), c.written);
        ASSERT_EQ(md.iccProfileSize, profile.size());
        EXPECT_EQ(std::memcmp(md.iccProfile, profile.data(), profile.size()), 0);
        EXPECT_EQ(std::memcmp(back->data, img->data, 24), 0);
        // The metadata owns its copy of the profile, separate from the picture, so both have to be
        // released in each round.
        KavCMedia_PngMetadata_destroy(&md);
        KavCMedia_ImageBuffer_destroy(&back);
    }
    EXPECT_EQ(chunksOf(encode(img, nullptr, 0, "x").bytes).size(), 3u);  // no profile, no iCCP
    // A null profile is accepted only together with size 0; with a size of 5 the call is refused.
    EXPECT_EQ(encode(img, nullptr, 5, "x").status, KAV_PARAM_ERR);
    KavCMedia_ImageBuffer_destroy(&img);
}

TEST(KavCMediaImagePngEncode, ArgumentsAndFiles) {
    KavCMedia_ImageBuffer_t *img = KavCMedia_ImageBuffer_create(4, 4);
    for (uint32_t i = 0; i < 64; ++i) img->data[i] = static_cast<uint8_t>(i * 3);
    uint8_t *out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(KavCMedia_ImagePng_encodeBuffer(nullptr, &out, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_encodeBuffer(img, nullptr, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_encodeBuffer(img, &out, nullptr), KAV_PARAM_ERR);
    // Dimensions without pixels: a picture whose data pointer is null must be refused just like a
    // null picture.
    KavCMedia_ImageBuffer_t empty = {nullptr, 4, 4};
    EXPECT_EQ(KavCMedia_ImagePng_encodeBuffer(&empty, &out, &n), KAV_PARAM_ERR);
    // Only four bytes, although one call below claims 65536 x 65536 pixels, which is 4 GiB before
    // the filter bytes. The refusal has to come from the dimensions alone, as reading the raster
    // would run far outside this array.
    const uint8_t g[4] = {};
    EXPECT_EQ(KavCMedia_ImagePng_encodeGreyBuffer(g, 4, 1, 3, &out, &n), KAV_PARAM_ERR);  // stride < width
    EXPECT_EQ(KavCMedia_ImagePng_encodeGreyBuffer(g, 0, 1, 3, &out, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_encodeGreyFile(g, 4, 1, 4, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_ImagePng_encodeFile(img, nullptr), KAV_PARAM_ERR);
    // One check after the group covers all the refused calls so far: none of them may have written
    // the pointer.
    EXPECT_EQ(out, nullptr);
    // Filtered data of 4 GiB or more is refused before anything is read.
    EXPECT_EQ(KavCMedia_ImagePng_encodeGreyBuffer(g, 65536, 65536, 65536, &out, &n), KAV_MEM_ERR);

    kavtest::TempDir dir;
    ASSERT_EQ(KavCMedia_ImagePng_encodeFile(img, dir.file("a.png").c_str()), KAV_OK);
    std::vector<uint8_t> file;
    ASSERT_TRUE(kavtest::readFile(dir.file("a.png"), &file));
    EXPECT_EQ(file, encode(img).bytes);  // the file is the buffer, byte for byte
    ASSERT_EQ(KavCMedia_ImagePng_encodeGreyFile(g, 2, 2, 2, dir.file("g.png").c_str()), KAV_OK);
    ASSERT_TRUE(kavtest::readFile(dir.file("g.png"), &file));
    ASSERT_EQ(KavCMedia_ImagePng_encodeGreyBuffer(g, 2, 2, 2, &out, &n), KAV_OK);
    EXPECT_EQ(file, std::vector<uint8_t>(out, out + n));
    kav_mem_free(out);
    // The encoder does not create folders; a path it cannot open gives the open error, not a write
    // error.
    EXPECT_EQ(KavCMedia_ImagePng_encodeFile(img, dir.file("no/such/folder/a.png").c_str()), KAV_IO_OPEN_ERR);
    KavCMedia_ImageBuffer_destroy(&img);
}

// The AVX2 score gives the scalar twin's score for every row.
TEST(KavCMediaImagePngEncode, ScoreKernelsAgree) {
    kavtest::Rng rng(11);
    std::vector<uint8_t> row(300);
    // The lengths lie around the 32 bytes of an AVX2 register: nothing, less than one register,
    // exactly one, one byte over, and longer rows with and without a remainder.
    for (uint32_t n : {0u, 1u, 31u, 32u, 33u, 64u, 100u, 299u}) {
        for (int i = 0; i < 20; ++i) {
            rng.fill(row.data(), row.size());
            if (i == 0) std::fill(row.begin(), row.end(), 0x80);  // the largest score a byte has
            if (i == 1) std::fill(row.begin(), row.end(), 0x7F);
            const uint64_t scalar = kav_png_score_scalar(row.data(), n);
            EXPECT_EQ(kav_png_score()(row.data(), n), scalar);
            uint64_t model = 0;
            // The rule itself: a byte counts as its distance from 0 when read as signed, so 0x7F
            // counts 127, 0x80 counts 128 and 0xFF counts 1. It is worked out here as well,
            // because the two kernels could share a mistake. A row of 100 bytes of 0x80 scores
            // 12,800.
            for (uint32_t k = 0; k < n; ++k) model += row[k] < 128 ? row[k] : 256u - row[k];
            EXPECT_EQ(scalar, model);
        }
    }
}

TEST(KavCMediaImagePngEncode, AllocationFailuresLeaveNothingBehind) {
    KavCMedia_ImageBuffer_t *img = KavCMedia_ImageBuffer_create(9, 7);
    for (uint32_t i = 0; i < 9 * 7 * 4; ++i) img->data[i] = static_cast<uint8_t>(i * i);
    const uint8_t profile[40] = {1, 2, 3};
    // The reference file is written while allocations still work; the run without a failure must
    // reproduce it byte for byte.
    const std::vector<uint8_t> want = encode(img, profile, sizeof profile, "p").bytes;
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        uint8_t *out = nullptr;
        uint32_t n = 0;
        const kav_c_status_t st = KavCMedia_ImagePng_encodeBufferExt(img, profile, sizeof profile, "p", &out, &n);
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(std::vector<uint8_t>(out, out + n), want);
        } else {
            // A memory stream that cannot grow reports its failed write.
            EXPECT_TRUE(st == KAV_MEM_ERR || st == KAV_IO_ERR) << st;
            // Whatever the status, a failed call hands out no buffer, so its caller has nothing to
            // release.
            EXPECT_EQ(out, nullptr);
        }
        kav_mem_free(out);
    }), 3);
    KavCMedia_ImageBuffer_destroy(&img);
}

}  // namespace
