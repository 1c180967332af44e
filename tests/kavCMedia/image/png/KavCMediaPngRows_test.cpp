// tests/kavCMedia/image/png/KavCMediaPngRows_test.cpp
// The layers under the PNG decoders: chunks, row geometry, row conversion,
// filters and Adam7.
#include "kavCMedia/image/png/KavCMediaPngChunk.h"
#include "kavCMedia/image/png/KavCMediaPngColor.h"
#include "kavCMedia/image/png/KavCMediaPngFilter.h"
#include "kavCMedia/image/png/KavCMediaPngInterlace.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/hash/KavCChecksum.h"
#include "kavCCoreLib/io/KavCMemStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the expected bytes of one chunk by hand: a 4-byte big-endian length, the type, the body,
// then a big-endian CRC. The length counts the body alone, so a 3-byte body gives a length of 3 in
// a chunk of 15 bytes. The type must have at least four characters. Both the reader and the writer
// tests are measured against this layout.
std::vector<uint8_t> chunkBytes(const char *type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out;
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers type and body but not the length, hence the start at offset 4 and the size n
    // + 4.
    const uint32_t crc = KavCHash_Crc32_compute(out.data() + 4, n + 4);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
    return out;
}

TEST(KavCMediaPngChunk, ReadsChunksAndRefusesDamage) {
    std::vector<uint8_t> data = chunkBytes("abCD", {1, 2, 3});
    const std::vector<uint8_t> iend = chunkBytes("IEND", {});
    data.insert(data.end(), iend.begin(), iend.end());
    // An IEND chunk never has a body, so its CRC is a constant of the PNG format. Checking it here
    // ties the helper to a known value before the reader is tested on its output.
    EXPECT_EQ(std::vector<uint8_t>(iend.end() - 4, iend.end()), (std::vector<uint8_t>{0xAE, 0x42, 0x60, 0x82}));

    KavCMedia_PngChunkReader_t r;
    KavCMedia_PngChunkReader_init(&r, data.data(), static_cast<uint32_t>(data.size()));
    KavCMedia_PngChunkView_t c;
    // Starts as true so that the EXPECT_FALSE below shows that the call wrote the flag.
    bool end = true;
    ASSERT_EQ(KavCMedia_PngChunkReader_next(&r, &c, &end), KAV_OK);
    EXPECT_FALSE(end);
    EXPECT_STREQ(c.type, "abCD");
    ASSERT_EQ(c.size, 3u);
    // The view points into the caller's buffer, past 4 bytes of length and 4 of type, so the
    // buffer must outlive the view.
    EXPECT_EQ(c.data, data.data() + 8);
    ASSERT_EQ(KavCMedia_PngChunkReader_next(&r, &c, &end), KAV_OK);
    EXPECT_STREQ(c.type, "IEND");
    EXPECT_EQ(c.size, 0u);
    // An empty body is reported as a null pointer, so callers must go by the size before they
    // touch the data.
    EXPECT_EQ(c.data, nullptr);
    // Running out of chunks is not an error: the status stays KAV_OK and only the flag tells the
    // end apart from another chunk.
    ASSERT_EQ(KavCMedia_PngChunkReader_next(&r, &c, &end), KAV_OK);
    EXPECT_TRUE(end);
    EXPECT_EQ(r.pos, r.size);

    // Nothing after the signature: the end at once.
    KavCMedia_PngChunkReader_init(&r, data.data(), 0);
    end = false;
    EXPECT_EQ(KavCMedia_PngChunkReader_next(&r, &c, &end), KAV_OK);
    EXPECT_TRUE(end);

    struct Case { const char *name; std::vector<uint8_t> bytes; };
    std::vector<uint8_t> flipped = data;
    // Index 9 is the second body byte of the first chunk. The length still fits, so only the CRC
    // can reveal the change.
    flipped[9] ^= 0x10;
    std::vector<uint8_t> eleven = data;
    // A chunk with no body takes 12 bytes, so 11 are too few for even the smallest one.
    eleven.insert(eleven.end(), 11, 0);
    std::vector<uint8_t> longLength = data;
    // The low byte of the first length. A body of 200 cannot fit in the 27 bytes of the buffer.
    longLength[3] = 200;
    std::vector<uint8_t> hugeLength = data;
    // In 32 bits, 0xFFFFFFFF + 12 wraps to 11, which a plain comparison with the 27 bytes left
    // would accept.
    hugeLength[0] = hugeLength[1] = hugeLength[2] = hugeLength[3] = 0xFF;
    // Files cut inside the CRC of a chunk that has data: at least 12 bytes
    // are left, but not the chunk's length + 12.
    std::vector<uint8_t> idat = chunkBytes("IDAT", {1, 2, 3, 4});
    std::vector<uint8_t> afterChunk = chunkBytes("abCD", {1, 2, 3});
    // The whole IDAT is 16 bytes and 14 are kept, so the cut is met only after a good chunk has
    // moved the reader on.
    afterChunk.insert(afterChunk.end(), idat.begin(), idat.end() - 2);
    const Case kCases[] = {
        {"a flipped data byte", flipped},
        {"eleven bytes after the last chunk", eleven},
        {"a length past the buffer", longLength},
        {"a length that would wrap", hugeLength},
        {"cut 1 byte into the CRC of IDAT", std::vector<uint8_t>(idat.begin(), idat.end() - 3)},
        {"cut 3 bytes into the CRC of IDAT", std::vector<uint8_t>(idat.begin(), idat.end() - 1)},
        {"a chunk, then IDAT cut 2 bytes into its CRC", afterChunk},
    };
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        // The bytes in a heap block of exactly their size: AddressSanitizer
        // sees any byte read past them.
        const size_t n = k.bytes.size();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        std::copy(k.bytes.begin(), k.bytes.end(), exact.get());
        KavCMedia_PngChunkReader_init(&r, exact.get(), static_cast<uint32_t>(n));
        kav_c_status_t st = KAV_OK;
        uint32_t before = 0;
        // The damage may come after good chunks, so the loop reads until a call fails. The limit
        // of 4 ends the test even if the reader stops advancing.
        for (int i = 0; i < 4 && st == KAV_OK; ++i) {
            before = r.pos;
            end = false;
            st = KavCMedia_PngChunkReader_next(&r, &c, &end);
            // Reaching the end leaves st at KAV_OK, so damaged input that reads through cleanly
            // fails the status check below.
            if (end) break;
        }
        EXPECT_EQ(st, KAV_FORMAT_ERR);
        EXPECT_EQ(r.pos, before);  // a failure does not move the reader
    }
}

TEST(KavCMediaPngChunk, WritesWhatTheReaderReads) {
    void *mem = KavCMemStream_createWriter();
    ASSERT_NE(mem, nullptr);
    KavCIoStream_Bit_Writer_t w;
    KavCIoStream_Bit_Writer_init(&w, mem);
    const uint8_t body[] = {9, 8, 7, 6, 5};
    ASSERT_EQ(KavCMedia_PngChunk_write(&w, "tEXt", body, sizeof body), KAV_OK);
    // A null body is allowed when its size is 0.
    ASSERT_EQ(KavCMedia_PngChunk_write(&w, "IEND", nullptr, 0), KAV_OK);
    uint32_t n = 0;
    // The buffer is taken out of the stream before the stream is deleted. From here the test owns
    // it and must release it with kav_mem_free.
    uint8_t *bytes = KavCMemStream_writerTakeOwnership(mem, &n);
    KavCMemStream_delete(&mem);
    std::vector<uint8_t> want = chunkBytes("tEXt", {9, 8, 7, 6, 5});
    const std::vector<uint8_t> iend = chunkBytes("IEND", {});
    want.insert(want.end(), iend.begin(), iend.end());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), want);
    kav_mem_free(bytes);
}

TEST(KavCMediaPngColor, RowGeometry) {
    EXPECT_EQ(KavCMedia_PngColor_channelsFor(0), 1u);
    // Colour types that PNG does not define give 0 channels, and the row and pixel sizes below
    // become 0 with them.
    EXPECT_EQ(KavCMedia_PngColor_channelsFor(1), 0u);
    EXPECT_EQ(KavCMedia_PngColor_channelsFor(6), 4u);
    EXPECT_EQ(KavCMedia_PngColor_channelsFor(7), 0u);
    EXPECT_EQ(KavCMedia_PngColor_channelsFor(255), 0u);
    // Rows round up to whole bytes: 9 pixels of 1 bit need 2 bytes.
    EXPECT_EQ(KavCMedia_PngColor_rowBytes(0, 1, 9), 2u);
    EXPECT_EQ(KavCMedia_PngColor_rowBytes(6, 16, 3), 24u);
    // Indexed pixels at depth 16 still count as one byte each, so 7 pixels take 7 bytes and not
    // 14.
    EXPECT_EQ(KavCMedia_PngColor_rowBytes(3, 16, 7), 7u);
    EXPECT_EQ(KavCMedia_PngColor_rowBytes(3, 4, 7), 4u);
    EXPECT_EQ(KavCMedia_PngColor_rowBytes(5, 8, 7), 0u);
    // Pixels smaller than a byte round up to 1, since the filters need a distance of at least one
    // byte to the left neighbour.
    EXPECT_EQ(KavCMedia_PngColor_bytesPerPixel(0, 1), 1u);
    EXPECT_EQ(KavCMedia_PngColor_bytesPerPixel(2, 16), 6u);
    EXPECT_EQ(KavCMedia_PngColor_bytesPerPixel(3, 16), 1u);
    EXPECT_EQ(KavCMedia_PngColor_bytesPerPixel(4, 8), 2u);
    EXPECT_EQ(KavCMedia_PngColor_bytesPerPixel(1, 8), 0u);
}

// Decodes one row and returns it as hex, with the status in st. An empty palette or tRNS is passed
// as a null pointer with size 0. The hex is returned after a failure too, so callers must look at
// st first.
std::string rgba8(uint8_t ct, uint8_t depth, std::vector<uint8_t> raw, uint32_t width,
                  std::vector<KavCColorSpacesPaletteEntry_t> palette, std::vector<uint8_t> trns,
                  kav_c_status_t *st) {
    // The filler makes any byte the decoder leaves unwritten show up as ee in the hex.
    std::vector<uint8_t> out(size_t{width} * 4, 0xEE);
    *st = KavCMedia_PngColor_decodeRow(ct, depth, raw.data(), width, palette.empty() ? nullptr : palette.data(),
                                       static_cast<uint32_t>(palette.size()), trns.empty() ? nullptr : trns.data(),
                                       static_cast<uint32_t>(trns.size()), out.data());
    return kavtest::hexOf(out.data(), out.size());
}

TEST(KavCMediaPngColor, DecodesRowsToRgba8) {
    // Each entry has alpha 9, yet opaque pixels are expected as ff: alpha comes from tRNS, and
    // entries past its end are opaque.
    const std::vector<KavCColorSpacesPaletteEntry_t> pal = {
        {1, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 9, 9}, {10, 11, 12, 9}, {13, 14, 15, 9}};
    struct Case {
        const char *name;
        uint8_t ct, depth;
        std::vector<uint8_t> raw;
        uint32_t width;
        std::vector<KavCColorSpacesPaletteEntry_t> palette;
        std::vector<uint8_t> trns;
        kav_c_status_t status;
        std::string pixels;  // hex, when the status is KAV_OK
    };
    // Small samples are read from the high bits down: 0xE4 is 3, 2, 1, 0, scaled by 85 to ff, aa,
    // 55, 00. The transparent key is compared before scaling, at full depth. So 0x1234 and 0x1235
    // both become 12, but only the first, equal to the key, is clear.
    const Case kCases[] = {
        {"grey 2-bit, key 3 is clear", 0, 2, {0xE4}, 4, {}, {0, 3}, KAV_OK,
         "ffffff00aaaaaaff555555ff000000ff"},
        {"grey 1-bit", 0, 1, {0xA0}, 3, {}, {}, KAV_OK, "ffffffff000000ffffffffff"},
        {"grey 4-bit", 0, 4, {0x1F}, 2, {}, {}, KAV_OK, "111111ffffffffff"},
        {"grey 16-bit, key at full depth", 0, 16, {0x12, 0x34, 0x12, 0x35}, 2, {}, {0x12, 0x34}, KAV_OK,
         "1212120012121 2ff"},
        {"grey 8-bit, tRNS too short", 0, 8, {5}, 1, {}, {5}, KAV_OK, "050505ff"},
        {"rgb 16-bit, no tRNS", 2, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 1, {}, {}, KAV_OK, "12569aff"},
        {"rgb 8-bit, key", 2, 8, {1, 2, 3, 1, 2, 4}, 2, {}, {0, 1, 0, 2, 0, 3}, KAV_OK, "0102030001020 4ff"},
        {"indexed 8-bit, short tRNS", 3, 8, {0, 1, 4}, 3, pal, {77}, KAV_OK, "0102034d040506ff0d0e0fff"},
        {"indexed 4-bit", 3, 4, {0x42}, 2, pal, {}, KAV_OK, "0d0e0fff070809ff"},
        {"index equal to the palette size", 3, 8, {5}, 1, pal, {}, KAV_FORMAT_ERR, ""},
        {"indexed without a palette", 3, 8, {0}, 1, {}, {}, KAV_FORMAT_ERR, ""},
        {"grey with alpha 16-bit", 4, 16, {0xAB, 0xCD, 0x12, 0x34}, 1, {}, {}, KAV_OK, "ababab12"},
        {"rgba 16-bit", 6, 16, {1, 2, 3, 4, 5, 6, 7, 8}, 1, {}, {}, KAV_OK, "01030507"},
        {"colour type 1", 1, 8, {0}, 1, {}, {}, KAV_UNSUPPORTED, ""},
        {"colour type 7", 7, 8, {0}, 1, {}, {}, KAV_UNSUPPORTED, ""},
        {"rgb at depth 4 (not a PNG combination)", 2, 4, {0}, 1, {}, {}, KAV_FORMAT_ERR, ""},
        {"grey at depth 3", 0, 3, {0}, 1, {}, {}, KAV_FORMAT_ERR, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        kav_c_status_t st;
        const std::string got = rgba8(c.ct, c.depth, c.raw, c.width, c.palette, c.trns, &st);
        EXPECT_EQ(st, c.status);
        std::string want = c.pixels;
        // Some expected strings contain a space, which has to go before the comparison.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        // After a failure only the status is checked; the contents of the row are left open.
        if (c.status == KAV_OK) {
            EXPECT_EQ(got, want);
        }
    }
}

TEST(KavCMediaPngColor, DecodesRowsToRgba16) {
    const std::vector<uint8_t> rgb16 = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    uint16_t out[8] = {};
    ASSERT_EQ(KavCMedia_PngColor_decodeRow16(2, 16, rgb16.data(), 1, nullptr, 0, nullptr, 0, out), KAV_OK);
    // The samples are big-endian in the file and come out as native 16-bit values.
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], 0x5678);
    EXPECT_EQ(out[2], 0x9ABC);
    EXPECT_EQ(out[3], 0xFFFF);
    const uint8_t trns[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    // The key is three 16-bit samples, and all three match this pixel, so its alpha becomes 0.
    ASSERT_EQ(KavCMedia_PngColor_decodeRow16(2, 16, rgb16.data(), 1, nullptr, 0, trns, 6, out), KAV_OK);
    EXPECT_EQ(out[3], 0);
    const uint8_t rgb8[] = {1, 2, 255};
    ASSERT_EQ(KavCMedia_PngColor_decodeRow16(2, 8, rgb8, 1, nullptr, 0, nullptr, 0, out), KAV_OK);
    // Bytes widen by a factor of 257, which maps 255 exactly to 65535; a shift by 8 would stop at
    // 65280.
    EXPECT_EQ(out[0], 257);
    EXPECT_EQ(out[1], 514);
    EXPECT_EQ(out[2], 65535);
    const KavCColorSpacesPaletteEntry_t pal[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    const uint8_t idx[] = {1, 0};
    const uint8_t palTrns[] = {0x80};
    // The first pixel uses entry 1, which lies past the single tRNS byte and is opaque. The second
    // uses entry 0 and takes alpha 0x80. The zero alphas in the palette play no part.
    ASSERT_EQ(KavCMedia_PngColor_decodeRow16(3, 8, idx, 2, pal, 2, palTrns, 1, out), KAV_OK);
    EXPECT_EQ(out[0], 4 * 257);
    EXPECT_EQ(out[3], 65535);
    EXPECT_EQ(out[6], 3 * 257);
    EXPECT_EQ(out[7], 0x80 * 257);
    const uint8_t two[] = {2};
    EXPECT_EQ(KavCMedia_PngColor_decodeRow16(3, 8, two, 1, pal, 2, nullptr, 0, out), KAV_FORMAT_ERR);
    // Grey at depth 4 is refused here, although the 8-bit decoder accepts it, so callers have to
    // choose the function by depth.
    EXPECT_EQ(KavCMedia_PngColor_decodeRow16(0, 4, two, 1, nullptr, 0, nullptr, 0, out), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCMedia_PngColor_decodeRow16(5, 8, two, 1, nullptr, 0, nullptr, 0, out), KAV_UNSUPPORTED);
}

// Every filter undone by its inverse, over random rows and every filter
// distance the formats have; and the Paeth ties of the standard.
TEST(KavCMediaPngFilter, FilterThenUnfilterRestoresTheRow) {
    kavtest::Rng rng(3);
    for (uint32_t bpp : {1u, 2u, 3u, 4u, 5u, 6u, 8u}) {
        // Some lengths are shorter than the distance, such as 3 bytes at distance 8, where no byte
        // has a left neighbour. Length 0 must do nothing.
        for (uint32_t n : {0u, 1u, 3u, 5u, 8u, 17u, 100u}) {
            std::vector<uint8_t> prev(n), row(n);
            rng.fill(prev.data(), n);
            rng.fill(row.data(), n);
            for (uint8_t type = 0; type <= 6; ++type) {
                for (const bool withPrev : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "bpp " << bpp << " n " << n << " type " << int{type}
                                                    << (withPrev ? " with" : " without") << " a row above");
                    std::vector<uint8_t> work = row;
                    // Filtering in place has to predict from the original left bytes, while
                    // unfiltering predicts from bytes already restored. Processing in the wrong
                    // direction would break the round trip.
                    KavCMedia_PngFilter_filterRow(type, work.data(), withPrev ? prev.data() : nullptr, n, bpp);
                    std::vector<uint8_t> into(n + 1, 0xA5);  // one byte past the row stays as it is
                    const std::vector<uint8_t> source = row;
                    KavCMedia_PngFilter_filterRowInto(type, into.data(), source.data(),
                                                      withPrev ? prev.data() : nullptr, n, bpp);
                    EXPECT_EQ(std::vector<uint8_t>(into.begin(), into.begin() + n), work);
                    EXPECT_EQ(into[n], 0xA5);
                    EXPECT_EQ(source, row);
                    // Type 0 and the undefined types 5 and 6 leave the row as it is.
                    if (type == 0 || type > 4) {
                        EXPECT_EQ(work, row);
                    }
                    KavCMedia_PngFilter_unfilterRow(type, work.data(), withPrev ? prev.data() : nullptr, n, bpp);
                    EXPECT_EQ(work, row);
                }
            }
        }
    }
}

TEST(KavCMediaPngFilter, UnfiltersAsTheStandardSays) {
    // Paeth with a = 10, b = 20, c = 10 (pa = 10, pb = 0, pc = 10) gives b.
    uint8_t prev[2] = {10, 20};
    uint8_t row[2] = {0, 1};  // the first byte reconstructs to 10 (its predictor is the 10 above)
    KavCMedia_PngFilter_unfilterRow(4, row, prev, 2, 1);
    EXPECT_EQ(row[0], 10);
    EXPECT_EQ(row[1], 21);
    // The model: p = a + b - c.
    kavtest::Rng rng(5);
    for (int i = 0; i < 2000; ++i) {
        uint8_t v[3];
        rng.fill(v, 3);
        // The arithmetic needs int: p runs from -255 to 510.
        const int a = v[0], b = v[1], c = v[2];
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Ties go to a, then b, then c. With a = 6, b = 12, c = 10, p is 8 and pa = pc = 2, so the
        // result is 6 and not 10.
        const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        // At the second byte, a is to the left, b above and c above left. Its stored value is 0,
        // so what comes out is the predictor itself.
        uint8_t up[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(b)};
        uint8_t r[2] = {static_cast<uint8_t>(a - c), 0};  // first byte reconstructs to a (predictor b = up[0] = c)
        KavCMedia_PngFilter_unfilterRow(4, r, up, 2, 1);
        ASSERT_EQ(r[0], a);
        ASSERT_EQ(r[1], pred) << a << " " << b << " " << c;
    }
    // Average without a row above halves the left byte; with one, it
    // never overflows 8 bits.
    uint8_t avg[2] = {200, 0};
    KavCMedia_PngFilter_unfilterRow(3, avg, nullptr, 2, 1);
    EXPECT_EQ(avg[1], 100);
    uint8_t above[2] = {255, 255};
    uint8_t avg2[2] = {0, 0};
    KavCMedia_PngFilter_unfilterRow(3, avg2, above, 2, 1);
    EXPECT_EQ(avg2[0], 127);
    // The sum 382 needs more than 8 bits; wrapped to 126 it would give 63.
    EXPECT_EQ(avg2[1], 191);  // (127 + 255) / 2
}

TEST(KavCMediaPngInterlace, PassGeometry) {
    // Passes count from 0. At size 1 a pass has a column or row only if it starts at 0, and only
    // pass 0 has both, so a 1x1 image lies wholly in it.
    const uint32_t kWidth1[7] = {1, 0, 1, 0, 1, 0, 1};
    for (uint8_t p = 0; p < 7; ++p) {
        EXPECT_EQ(KavCMedia_PngInterlace_passWidth(p, 1), kWidth1[p]) << int{p};
        EXPECT_EQ(KavCMedia_PngInterlace_passHeight(p, 1), p == 0 || p == 1 || p == 3 || p == 5 ? 1u : 0u)
            << int{p};
    }
    // Pass numbers from 7 up give size 0, so a loop over such a pass does nothing.
    EXPECT_EQ(KavCMedia_PngInterlace_passWidth(7, 100), 0u);
    EXPECT_EQ(KavCMedia_PngInterlace_passHeight(200, 100), 0u);
    // Every pixel of an image lands in exactly one pass.
    for (uint32_t w : {1u, 2u, 5u, 8u, 9u, 33u}) {
        // Sizes below 8 leave some passes empty, while 9, 13 and 33 run past a multiple of 8 into
        // a partial block.
        for (uint32_t h : {1u, 3u, 8u, 13u}) {
            std::vector<int> hits(size_t{w} * h, 0);
            for (uint8_t p = 0; p < 7; ++p) {
                const KavCMedia_PngAdam7Pass_t &g = KAV_MEDIA_PNG_ADAM7_PASSES[p];
                for (uint32_t j = 0; j < KavCMedia_PngInterlace_passHeight(p, h); ++j)
                    for (uint32_t k = 0; k < KavCMedia_PngInterlace_passWidth(p, w); ++k)
                        ++hits[size_t{g.startY + j * g.strideY} * w + g.startX + k * g.strideX];
            }
            // A 0 would be a pixel that no pass covers, and 2 or more one that passes share.
            for (int v : hits) ASSERT_EQ(v, 1) << w << "x" << h;
        }
    }
}

}  // namespace
