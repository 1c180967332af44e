#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder_internal.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegColor_internal.h"

#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KavJpegTestBuilder.h"
#include "KavTestHeapWatch.h"
#include "KavTestSupport.h"

namespace {

using kavjpegtest::JpegBuilder;

std::string corpusPath(const std::string &name) { return std::string(KAV_TEST_JPEG_CORPUS_DIR) + "/" + name; }

struct Pnm {
    uint32_t w = 0, h = 0, channels = 0;
    std::vector<uint8_t> px;
};

bool readPnm(const std::string &path, Pnm *out) {
    std::vector<uint8_t> d;
    if (!kavtest::readFile(path, &d)) return false;
    size_t pos = 0;
    std::string fields[4];
    for (std::string &f : fields) {
        while (pos < d.size() && std::isspace(d[pos])) ++pos;
        while (pos < d.size() && !std::isspace(d[pos])) f += static_cast<char>(d[pos++]);
    }
    ++pos;
    out->channels = fields[0] == "P6" ? 3 : fields[0] == "P5" ? 1 : 0;
    out->w = static_cast<uint32_t>(std::stoul(fields[1]));
    out->h = static_cast<uint32_t>(std::stoul(fields[2]));
    out->px.assign(d.begin() + static_cast<ptrdiff_t>(pos), d.end());
    return out->channels != 0 && out->px.size() == static_cast<size_t>(out->w) * out->h * out->channels;
}

kav_c_status_t decodeAt(const std::vector<uint8_t> &jpg, uint32_t scale, KavCMedia_ImageBuffer_t **img) {
    KavCMedia_JpegDecoder_t *dec = KavCMedia_JpegDecoder_createFromMemory(jpg.data(), static_cast<uint32_t>(jpg.size()));
    if (dec == nullptr) return KAV_MEM_ERR;
    kav_c_status_t st = KavCMedia_JpegDecoder_setScale(dec, scale);
    if (st == KAV_OK) st = KavCMedia_JpegDecoder_decodeToBuffer(dec, img);
    KavCMedia_JpegDecoder_destroy(&dec);
    return st;
}

// Every case of the corpus against djpeg -dct int (or the CMYK model), at
// every scale and sampling: the same bytes. A difference of one level is a
// rounding fault (an upsampling bias, a transform's descale), so none is
// allowed; a failure names the first differing sample and the largest
// difference.
TEST(KavCMediaJpegDecoder, MatchesDjpegOverTheCorpus) {
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(kavtest::readTable(corpusPath("cases.tsv"), &rows));
    ASSERT_GT(rows.size(), 400u);
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 4u);
        SCOPED_TRACE(row[0]);
        std::vector<uint8_t> jpg;
        ASSERT_TRUE(kavtest::readFile(corpusPath(row[1]), &jpg));
        Pnm ref;
        ASSERT_TRUE(readPnm(corpusPath(row[3]), &ref));
        KavCMedia_ImageBuffer_t *img = nullptr;
        ASSERT_EQ(decodeAt(jpg, static_cast<uint32_t>(std::stoul(row[2])), &img), KAV_OK);
        ASSERT_EQ(img->width, ref.w);
        ASSERT_EQ(img->height, ref.h);
        const size_t n = static_cast<size_t>(ref.w) * ref.h;
        std::vector<uint8_t> got(n * ref.channels);
        if (ref.channels == 3) {
            KavCColorSpaces_rgba8888ToRgb24(img->data, got.data(), static_cast<uint32_t>(n));
        } else {
            // A grey picture gives R = G = B; R stands for the three.
            for (size_t i = 0; i < n; ++i) {
                got[i] = img->data[4 * i];
                ASSERT_TRUE(img->data[4 * i + 1] == got[i] && img->data[4 * i + 2] == got[i]) << "pixel " << i;
            }
        }
        if (got != ref.px) {
            size_t first = 0;
            while (got[first] == ref.px[first]) ++first;
            int peak = 0;
            for (size_t i = 0; i < got.size(); ++i) peak = std::max(peak, std::abs(got[i] - ref.px[i]));
            ADD_FAILURE() << "pixel " << first / ref.channels << " sample " << first % ref.channels << ": "
                          << int(got[first]) << " where djpeg gives " << int(ref.px[first])
                          << "; largest difference " << peak;
        }
        KavCMedia_ImageBuffer_destroy(&img);
    }
}

// The same file through a core stream gives the same pixels as from memory.
// The large one stores more blocks than a stream decode first makes room
// for (its size unknown), so the store grows while the scans fill it.
TEST(KavCMediaJpegDecoder, StreamAndMemoryAgree) {
    struct Case {
        const char *file;
        uint32_t scale;
        bool grows;  // past the 4,096 blocks of its first room
    };
    const Case cases[] = {{"301x203-420-progressive-q10.jpg", 1, false},
                          {"4000x3000-420-progressive-q90.jpg", 8, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> jpg;
        ASSERT_TRUE(kavtest::readFile(corpusPath(c.file), &jpg));
        KavCMedia_ImageBuffer_t *a = nullptr, *b = nullptr;
        ASSERT_EQ(decodeAt(jpg, c.scale, &a), KAV_OK);
        void *stream = KavCMemStream_createReader(jpg.data(), static_cast<uint32_t>(jpg.size()));
        KavCMedia_JpegDecoder_t *dec = KavCMedia_JpegDecoder_createFromStream(stream);
        ASSERT_NE(dec, nullptr);
        ASSERT_EQ(KavCMedia_JpegDecoder_setScale(dec, c.scale), KAV_OK);
        EXPECT_EQ(KavCMedia_JpegDecoder_decodeToBuffer(dec, &b), KAV_OK);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(dec->comp[0].coefs.capacity > 4096, c.grows);
        EXPECT_EQ(0, std::memcmp(a->data, b->data, static_cast<size_t>(a->width) * a->height * 4));
        KavCMedia_JpegDecoder_destroy(&dec);
        KavCMemStream_delete(&stream);
        KavCMedia_ImageBuffer_destroy(&a);
        KavCMedia_ImageBuffer_destroy(&b);
    }
}

struct Rows {
    int calls = 0;
    kav_c_status_t failAt = KAV_OK;
    int failRow = -1;
    std::vector<uint8_t> firstPixels;
};

kav_c_status_t countRows(void *user, uint32_t y, const uint8_t *rgba, uint32_t width) {
    auto *r = static_cast<Rows *>(user);
    r->calls++;
    if (y == 0) r->firstPixels.assign(rgba, rgba + 4 * width);
    return static_cast<int>(y) == r->failRow ? r->failAt : static_cast<kav_c_status_t>(KAV_OK);
}

kav_c_status_t decodeRows(const std::vector<uint8_t> &data, Rows *rows, uint32_t scale = 1) {
    KavCMedia_JpegDecoder_t *dec = KavCMedia_JpegDecoder_createFromMemory(data.data(), static_cast<uint32_t>(data.size()));
    if (dec == nullptr) return KAV_MEM_ERR;
    KavCMedia_JpegDecoder_setScale(dec, scale);
    const kav_c_status_t st = KavCMedia_JpegDecoder_decode(dec, countRows, rows);
    KavCMedia_JpegDecoder_destroy(&dec);
    return st;
}

// Refusals and their log lines, and the header's limits.
TEST(KavCMediaJpegDecoder, RefusesWhatItDoesNotDecode) {
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        kav_c_status_t status;
        const char *log;
    };
    auto make = [](auto fn) {
        JpegBuilder j;
        fn(j);
        return j.b;
    };
    const std::vector<uint8_t> gray11 = {1, 0x11, 0};
    const Case cases[] = {
        {"two components", make([&](JpegBuilder &j) {
             j.dqt();
             j.sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}});
             j.sos({1}, 0, 63, 0);
         }),
         KAV_UNSUPPORTED, "JPEG: 2-component pictures are not decoded here\n"},
        {"fractional sampling", make([&](JpegBuilder &j) {
             j.dqt();
             j.sof(0xC0, 16, 16, {{1, 0x33, 0}, {2, 0x22, 0}, {3, 0x11, 0}});
             j.sos({1, 2, 3}, 0, 63, 0);
         }),
         KAV_UNSUPPORTED, "JPEG: fractional sampling ratios (3/2, 3/2) are not decoded here\n"},
        {"12-bit", make([&](JpegBuilder &j) { j.sof(0xC1, 8, 8, {gray11}, 12); }), KAV_UNSUPPORTED,
         "JPEG: 12-bit samples are not decoded here (8-bit only)\n"},
        {"DNL height", make([&](JpegBuilder &j) { j.sof(0xC0, 8, 0, {gray11}); }), KAV_UNSUPPORTED,
         "JPEG: a height defined by a DNL marker is not decoded here\n"},
        {"lossless", make([&](JpegBuilder &j) { j.sof(0xC3, 8, 8, {gray11}); }), KAV_UNSUPPORTED,
         "JPEG: frame type 0xFFC3 (lossless, hierarchical or arithmetic-coded) is not decoded here\n"},
        {"arithmetic tables", make([&](JpegBuilder &j) { j.segment(0xCC, {0, 0}); }), KAV_UNSUPPORTED,
         "JPEG: arithmetic-coded data is not decoded here\n"},
        {"width 0", make([&](JpegBuilder &j) { j.sof(0xC0, 0, 8, {gray11}); }), KAV_FORMAT_ERR, ""},
        {"no SOI", {0xFF, 0xD9}, KAV_FORMAT_ERR, ""},
        {"second frame header", make([&](JpegBuilder &j) {
             j.sof(0xC0, 8, 8, {gray11});
             j.sof(0xC3, 8, 8, {gray11});
         }),
         KAV_FORMAT_ERR, ""},
        {"no scan", make([&](JpegBuilder &j) { j.sof(0xC0, 8, 8, {gray11}); }), KAV_FORMAT_ERR, ""},
        {"undefined quantisation table", make([&](JpegBuilder &j) {
             j.sof(0xC0, 8, 8, {gray11});
             j.sos({1}, 0, 63, 0);
         }),
         KAV_FORMAT_ERR, "JPEG: the file carries no Huffman tables; the standard (Annex K.3) tables are assumed\n"},
        {"sequential scan ending at 62", make([&](JpegBuilder &j) {
             j.dqt();
             j.sof(0xC0, 8, 8, {gray11});
             j.sos({1}, 0, 62, 0);
         }),
         KAV_FORMAT_ERR, ""},
        {"301 scans", make([&](JpegBuilder &j) {
             // Empty DC scans: a dozen bytes each, every one a pass over
             // the picture.
             j.dqt();
             j.sof(0xC2, 8, 8, {gray11});
             for (int i = 0; i < 301; ++i) j.sos({1}, 0, 0, 0);
             j.raw({0xFF, 0xD9});
         }),
         KAV_UNSUPPORTED,
         "JPEG: the file carries no Huffman tables; the standard (Annex K.3) tables are assumed\n"
         "JPEG: more than 300 scans are not decoded here\n"},
        {"65535 x 65535 pixels", make([&](JpegBuilder &j) {
             j.dqt();
             j.sof(0xC2, 65535, 65535, {{1, 0x44, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
             j.sos({1, 2, 3}, 0, 0, 0);
         }),
         KAV_MEM_ERR, "JPEG: 65535x65535 pixels are more than the 100,000,000 decoded here\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        kav_c_status_t st;
        std::string log;
        {
            kavtest::CaptureFd out(1);
            st = decodeRows(c.data, &rows, 8);
            log = out.text();
        }
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(rows.calls, 0);
        EXPECT_EQ(log, c.log);
    }
    {
        SCOPED_TRACE("300 scans, the most decoded");
        Rows rows;
        kav_c_status_t st;
        {
            kavtest::CaptureFd out(1);
            st = decodeRows(make([&](JpegBuilder &j) {
                                j.dqt();
                                j.sof(0xC2, 8, 8, {gray11});
                                for (int i = 0; i < 300; ++i) j.sos({1}, 0, 0, 0);
                                j.raw({0xFF, 0xD9});
                            }),
                            &rows);
        }
        EXPECT_EQ(st, KAV_OK);
        EXPECT_EQ(rows.calls, 8);
    }
}

// Hand-made scans: standard tables assumed, a missing restart marker, a row
// function that stops, and the EOB run / ZRL edge cases of the block decoders.
TEST(KavCMediaJpegDecoder, ScanDriverCases) {
    // 16x8 grey, two blocks, no DHT: DC category 0 ("00") and EOB ("1010")
    // from the standard luminance tables, per block; DRI 1 without RST.
    JpegBuilder j;
    j.dqt(2);
    j.segment(0xDD, {0, 1});
    j.sof(0xC0, 16, 8, {{1, 0x11, 0}});
    j.sos({1}, 0, 63, 0);
    // Block 1: DC category 2 ("011"), bits "11" = +3, then EOB ("1010").
    j.raw({0x7D, 0x7F, 0xFF, 0xD9});
    {
        Rows rows;
        kav_c_status_t st;
        std::string log;
        {
            kavtest::CaptureFd out(1);
            st = decodeRows(j.b, &rows);
            log = out.text();
        }
        EXPECT_EQ(st, KAV_OK);
        EXPECT_EQ(rows.calls, 8);
        ASSERT_EQ(rows.firstPixels.size(), 64u);
        EXPECT_EQ(rows.firstPixels[0], 129);  // DC 3 x quant 2: (6 << 2 + 16) >> 5 = 1 above grey
        EXPECT_EQ(rows.firstPixels[8 * 4], 128);   // the second block: flat grey after the missing RST
        EXPECT_EQ(log,
                  "JPEG: the file carries no Huffman tables; the standard (Annex K.3) tables are assumed\n"
                  "JPEG: restart marker missing where expected; the rest of this scan is treated as empty\n");
    }
    {
        Rows rows;
        rows.failRow = 5;
        rows.failAt = static_cast<kav_c_status_t>(12);
        kav_c_status_t st;
        {
            kavtest::CaptureFd out(1);
            st = decodeRows(j.b, &rows);
        }
        EXPECT_EQ(st, 12);
        EXPECT_EQ(rows.calls, 6);
    }
}

TEST(KavCMediaJpegDecoder, BlockDecoderEdgeCases) {
    KavCMedia_JpegDecoder_t dec;
    std::memset(&dec, 0, sizeof dec);
    KavCMedia_JpegComponent_t c;
    std::memset(&c, 0, sizeof c);
    KavCMedia_JpegHuffmanTable_t dcT, acT;
    ASSERT_EQ(KavCMedia_JpegHuffman_buildStandard(&dcT, false, false), KAV_OK);
    ASSERT_EQ(KavCMedia_JpegHuffman_buildStandard(&acT, true, false), KAV_OK);
    c.dcTable = &dcT;
    c.acTable = &acT;
    auto run = [&](std::vector<uint8_t> data, auto fn) {
        KavCMedia_JpegSource_initMemory(&dec.src, data.data(), static_cast<uint32_t>(data.size()));
        KavCMedia_JpegBitReader_init(&dec.bits, &dec.src);
        return fn();
    };
    int16_t block[64];
    // DC 0 ("00"), then ZRL ("11111111001") four times: k passes 63, status 0.
    // 00 11111111001 11111111001 11111111001 11111111001 + pad
    EXPECT_EQ(run({0x3F, 0xCF, 0xF9, 0xFF, 0x00, 0x3F, 0xE7}, [&] {
                  return KavCMedia_JpegDecoder_decodeBlockSequential(&dec, &c, block);
              }),
              KAV_OK);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(block[i], 0);
    // DC category 16 is taken and the predictor wraps in 16 bits (65535 twice:
    // -1, then -2); category 17 is refused.
    {
        const uint8_t dcBits[16] = {2};
        const uint8_t dcVals[2] = {16, 17};
        KavCMedia_JpegHuffmanTable_t dc16;
        ASSERT_EQ(KavCMedia_JpegHuffman_build(&dc16, dcBits, dcVals, 2), KAV_OK);
        c.dcTable = &dc16;
        c.dcPred = 0;
        const std::vector<uint8_t> data = {0x7F, 0xFF, 0x00, 0xD3, 0xFF, 0x00, 0xFE, 0xBF};
        KavCMedia_JpegSource_initMemory(&dec.src, data.data(), static_cast<uint32_t>(data.size()));
        KavCMedia_JpegBitReader_init(&dec.bits, &dec.src);
        ASSERT_EQ(KavCMedia_JpegDecoder_decodeBlockSequential(&dec, &c, block), KAV_OK);
        EXPECT_EQ(block[0], -1);
        ASSERT_EQ(KavCMedia_JpegDecoder_decodeBlockSequential(&dec, &c, block), KAV_OK);
        EXPECT_EQ(block[0], -2);
        EXPECT_EQ(KavCMedia_JpegDecoder_decodeBlockSequential(&dec, &c, block), KAV_FORMAT_ERR);
        // Twelve blocks in a row, each category 16 ("0"), its 16 bits and
        // EOB ("1010"): 21 bits a block, so the codes are met with every
        // count of bits held, some too few for the 16 that follow.
        std::vector<uint8_t> run16;
        uint64_t acc = 0;
        int held = 0;
        auto put = [&](uint32_t v, int n) {
            acc = (acc << n) | v;
            for (held += n; held >= 8; held -= 8) {
                run16.push_back(static_cast<uint8_t>(acc >> (held - 8)));
                if (run16.back() == 0xFF) run16.push_back(0x00);
            }
        };
        for (uint32_t i = 0; i < 12; ++i) {
            put(0, 1);
            put(0x8000u + i * 0x0711u, 16);
            put(0xA, 4);
        }
        put(0x7F, 7);
        KavCMedia_JpegSource_initMemory(&dec.src, run16.data(), static_cast<uint32_t>(run16.size()));
        KavCMedia_JpegBitReader_init(&dec.bits, &dec.src);
        c.dcPred = 0;
        int32_t pred = 0;
        for (uint32_t i = 0; i < 12; ++i) {
            ASSERT_EQ(KavCMedia_JpegDecoder_decodeBlockSequential(&dec, &c, block), KAV_OK) << i;
            pred = static_cast<int16_t>(static_cast<uint16_t>(pred + 0x8000 + static_cast<int32_t>(i) * 0x0711));
            EXPECT_EQ(block[0], pred) << i;
        }
        EXPECT_FALSE(KavCMedia_JpegBitReader_overrun(&dec.bits));
        c.dcTable = &dcT;
    }
    // Progressive AC first: symbol 0x20 (EOB run 2^2 + 2 bits); bits "11" -> 7 blocks.
    dec.info.progressive = true;
    dec.scan.ss = 1;
    dec.scan.se = 63;
    dec.eobrun = 0;
    // AC luminance code of 0x20? not in K.5 as a symbol; build a tiny table instead.
    const uint8_t bits[16] = {2};
    const uint8_t vals[2] = {0x20, 0x12};
    KavCMedia_JpegHuffmanTable_t tiny;
    ASSERT_EQ(KavCMedia_JpegHuffman_build(&tiny, bits, vals, 2), KAV_OK);
    c.acTable = &tiny;
    std::memset(block, 0, sizeof block);
    EXPECT_EQ(run({0x60}, [&] { return KavCMedia_JpegDecoder_decodeBlockAcFirst(&dec, &c, block); }), KAV_OK);
    EXPECT_EQ(dec.eobrun, 6u);
    // AC refinement with a symbol of magnitude 2 (0x12, code "1"): status 9.
    dec.eobrun = 0;
    dec.scan.ah = 1;
    EXPECT_EQ(run({0x80}, [&] { return KavCMedia_JpegDecoder_decodeBlockAcRefine(&dec, &c, block); }),
              KAV_FORMAT_ERR);
    // Runs that carry k past coefficient 63: zero runs may (the block ends),
    // a coefficient may not, whatever Se says. DC code "0" is category 0;
    // AC codes "00" ZRL, "01" run 10 size 1, "10" run 15 size 1.
    {
        const uint8_t dcBits[16] = {1}, dcVals[1] = {0};
        const uint8_t acBits[16] = {0, 3}, acVals[3] = {0xF0, 0xA1, 0xF1};
        KavCMedia_JpegHuffmanTable_t dc1, runs;
        ASSERT_EQ(KavCMedia_JpegHuffman_build(&dc1, dcBits, dcVals, 1), KAV_OK);
        ASSERT_EQ(KavCMedia_JpegHuffman_build(&runs, acBits, acVals, 3), KAV_OK);
        c.dcTable = &dc1;
        c.acTable = &runs;
        struct RunCase {
            const char *name;
            bool progressive;
            uint8_t se;
            std::vector<uint8_t> data;
            kav_c_status_t status;
        };
        const RunCase cases[] = {
            // 0 00 00 00 00: k runs 1, 17, 33, 49, 65.
            {"sequential, four ZRL", false, 63, {0x00, 0x7F}, KAV_OK},
            // 0 00 00 00, 01 1 (k 59), 10 1: k = 60 + 15.
            {"sequential, run 15 at 60", false, 63, {0x00, 0xEF}, KAV_FORMAT_ERR},
            {"AC first, four ZRL", true, 63, {0x00}, KAV_OK},
            {"AC first, run 15 at 60", true, 63, {0x01, 0xDF}, KAV_FORMAT_ERR},
            {"AC first ending at 62, run 15 at 60", true, 62, {0x01, 0xDF}, KAV_FORMAT_ERR},
        };
        for (const RunCase &k : cases) {
            SCOPED_TRACE(k.name);
            dec.scan = {};
            dec.scan.componentCount = 1;
            dec.scan.ss = k.progressive ? 1 : 0;
            dec.scan.se = k.se;
            dec.info.progressive = k.progressive;
            dec.eobrun = 0;
            std::memset(block, 0, sizeof block);
            EXPECT_EQ(run(k.data,
                          [&] {
                              return k.progressive ? KavCMedia_JpegDecoder_decodeBlockAcFirst(&dec, &c, block)
                                                   : KavCMedia_JpegDecoder_decodeBlockSequential(&dec, &c, block);
                          }),
                      k.status);
        }
        c.dcTable = &dcT;
        c.acTable = &acT;
    }
    // Scan validation.
    struct V {
        uint8_t count, ss, se, ah, al;
        kav_c_status_t st;
    };
    const V vs[] = {{2, 1, 5, 0, 0, KAV_FORMAT_ERR}, {1, 1, 5, 3, 1, KAV_FORMAT_ERR}, {1, 1, 5, 2, 1, KAV_OK},
                    {3, 0, 0, 0, 1, KAV_OK},          {1, 0, 5, 0, 0, KAV_FORMAT_ERR}, {1, 6, 5, 0, 0, KAV_FORMAT_ERR}};
    for (const V &v : vs) {
        dec.scan = {};
        dec.scan.componentCount = v.count;
        for (uint8_t i = 0; i < v.count; ++i) dec.scan.components[i].componentIndex = i;
        dec.scan.ss = v.ss;
        dec.scan.se = v.se;
        dec.scan.ah = v.ah;
        dec.scan.al = v.al;
        EXPECT_EQ(KavCMedia_JpegDecoder_validateScan(&dec), v.st) << int(v.count) << " " << int(v.ss);
    }
}

TEST(KavCMediaJpegDecoder, GeometryAndUpsampling) {
    // outputSize of 1001 x 7 at 1/8 is 126 x 1.
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(kavtest::readFile(corpusPath("1001x7-420-baseline-q10.jpg"), &jpg));
    KavCMedia_JpegDecoder_t *dec = KavCMedia_JpegDecoder_createFromMemory(jpg.data(), static_cast<uint32_t>(jpg.size()));
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(KavCMedia_JpegDecoder_setScale(dec, 3), KAV_PARAM_ERR);
    ASSERT_EQ(KavCMedia_JpegDecoder_setScale(dec, 8), KAV_OK);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(KavCMedia_JpegDecoder_outputSize(dec, &w, &h), KAV_OK);
    EXPECT_EQ(w, 126u);
    EXPECT_EQ(h, 1u);
    const KavCMedia_JpegInfo_t *info = KavCMedia_JpegDecoder_info(dec);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->colorSpace, KAV_JPEG_COLOR_YCBCR);
    EXPECT_TRUE(info->jfif);
    Rows rows;
    ASSERT_EQ(KavCMedia_JpegDecoder_decode(dec, countRows, &rows), KAV_OK);
    EXPECT_EQ(dec->comp[0].scaledSize, 1);
    EXPECT_EQ(dec->comp[1].scaledSize, 2);
    EXPECT_EQ(dec->comp[1].upMode, UP_FULLSIZE);
    EXPECT_EQ(KavCMedia_JpegDecoder_decode(dec, countRows, &rows), KAV_ERR);
    EXPECT_EQ(KavCMedia_JpegDecoder_setScale(dec, 2), KAV_ERR);
    KavCMedia_JpegDecoder_destroy(&dec);
    EXPECT_EQ(dec, nullptr);

    struct Mode {
        const char *file;
        uint32_t scale;
        KavCMedia_JpegUpsampleMode_t chroma;
        uint32_t hFactor;
    };
    const Mode modes[] = {{"301x203-420-baseline-q90.jpg", 1, UP_H2V2, 2}, {"301x203-420-baseline-q90.jpg", 2, UP_FULLSIZE, 1},
                          {"301x203-422-baseline-q10.jpg", 1, UP_H2V1, 2}, {"301x203-440-baseline-q100.jpg", 1, UP_H1V2, 1},
                          {"301x203-411-baseline-q75.jpg", 1, UP_BOX, 4}};
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.file);
        std::vector<uint8_t> data;
        ASSERT_TRUE(kavtest::readFile(corpusPath(m.file), &data));
        dec = KavCMedia_JpegDecoder_createFromMemory(data.data(), static_cast<uint32_t>(data.size()));
        ASSERT_NE(dec, nullptr);
        KavCMedia_JpegDecoder_setScale(dec, m.scale);
        Rows r;
        ASSERT_EQ(KavCMedia_JpegDecoder_decode(dec, countRows, &r), KAV_OK);
        EXPECT_EQ(dec->comp[1].upMode, m.chroma);
        EXPECT_EQ(dec->comp[1].hFactor, m.hFactor);
        KavCMedia_JpegDecoder_destroy(&dec);
    }
    // The streaming path takes sequential pictures whose first scan holds
    // every component, unless the one component is sampled 2x2.
    struct Path {
        const char *file;
        bool coefficientPath;
    };
    const Path paths[] = {{"67x45-gray-sampled-2x2.jpg", true}, {"301x203-gray-baseline-q50.jpg", false},
                          {"301x203-420-separate-scans.jpg", true}, {"301x203-420-baseline-q90.jpg", false},
                          {"301x203-420-progressive-q10.jpg", true}};
    for (const Path &p : paths) {
        SCOPED_TRACE(p.file);
        std::vector<uint8_t> data;
        ASSERT_TRUE(kavtest::readFile(corpusPath(p.file), &data));
        dec = KavCMedia_JpegDecoder_createFromMemory(data.data(), static_cast<uint32_t>(data.size()));
        ASSERT_NE(dec, nullptr);
        Rows r;
        ASSERT_EQ(KavCMedia_JpegDecoder_decode(dec, countRows, &r), KAV_OK);
        EXPECT_EQ(dec->coefficientPath, p.coefficientPath);
        KavCMedia_JpegDecoder_destroy(&dec);
    }
    // The filters on a short row.
    const uint8_t in[3] = {0, 100, 200};
    uint8_t out[6];
    KavCMedia_JpegUpsample_h2v1Fancy(in, 3, out);
    const uint8_t h2v1[6] = {0, 25, 75, 125, 175, 200};
    EXPECT_EQ(0, std::memcmp(out, h2v1, 6));
    KavCMedia_JpegUpsample_box(in, 3, 2, out);
    const uint8_t box[6] = {0, 0, 100, 100, 200, 200};
    EXPECT_EQ(0, std::memcmp(out, box, 6));
}

// Picture bombs: a header announcing a large picture, then hundreds of scan
// headers without entropy data (zero bits past the end spell a coefficient
// in every position with the standard tables), or with end-of-band runs
// that cover the picture in a few bytes. Counted, not timed: every block
// decoded took at least one bit of the file, and what the decoder commits
// follows the file's size, not the picture's (32 MiB of coefficients).
// Unbounded, the first case decodes 63 symbols in each of 262,144 blocks in
// each of 298 scans.
TEST(KavCMediaJpegDecoder, WorkGrowsWithTheDataNotWithScansTimesPicture) {
    const std::vector<uint8_t> grey = {1, 0x11, 0};
    auto header = [&](JpegBuilder &j, uint8_t sof, std::vector<uint8_t> comp, bool tables) {
        j.dqt();
        j.sof(sof, 4096, 4096, {comp});  // 262,144 blocks
        if (tables) {
            // DC: "0" is category 0. AC: "0" is an end-of-band run of
            // 2^14 + 14 bits, "10" run 0 size 1.
            j.dht(0, 0, {1}, {0x00});
            j.dht(1, 0, {1, 1}, {0xE0, 0x01});
        }
    };
    std::string runs;  // eight runs of 32,767 blocks
    for (int i = 0; i < 8; ++i) runs += "0" + std::string(14, '1');
    auto make = [](auto fn) {
        JpegBuilder j;
        fn(j);
        j.raw({0xFF, 0xD9});
        return j.b;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"298 AC scans without data", make([&](JpegBuilder &j) {
             header(j, 0xC2, grey, false);
             j.sos({1}, 0, 0, 0);
             for (int i = 0; i < 298; ++i) j.sos({1}, 1, 63, 0);
         })},
        {"299 DC scans without data", make([&](JpegBuilder &j) {
             header(j, 0xC2, grey, false);
             for (int i = 0; i < 299; ++i) j.sos({1}, 0, 0, 0);
         })},
        {"299 sequential scans without data", make([&](JpegBuilder &j) {
             header(j, 0xC0, {1, 0x22, 0}, false);  // 2x2 sampled: the coefficient path
             for (int i = 0; i < 299; ++i) j.sos({1}, 0, 63, 0);
         })},
        {"298 AC scans of end-of-band runs", make([&](JpegBuilder &j) {
             header(j, 0xC2, grey, true);
             j.sos({1}, 0, 0, 0);
             for (int i = 0; i < 298; ++i) {
                 j.sos({1}, 1, 63, 0);
                 j.bits(runs);
             }
         })},
        {"297 AC refinements of end-of-band runs", make([&](JpegBuilder &j) {
             header(j, 0xC2, grey, true);
             j.sos({1}, 0, 0, 0);
             j.sos({1}, 1, 63, 0x01);
             j.bits(runs);
             for (int i = 0; i < 297; ++i) {
                 j.sos({1}, 1, 63, 0x10);
                 j.bits(runs);
             }
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCMedia_JpegDecoder_t *dec =
            KavCMedia_JpegDecoder_createFromMemory(c.file.data(), static_cast<uint32_t>(c.file.size()));
        ASSERT_NE(dec, nullptr);
        ASSERT_EQ(KavCMedia_JpegDecoder_setScale(dec, 8), KAV_OK);  // the output is not the point
        Rows rows;
        kav_c_status_t st;
        size_t peak = 0;
        {
            kavtest::CaptureFd out(1);
            kavtest::HeapPeakWatch heap;
            st = KavCMedia_JpegDecoder_decode(dec, countRows, &rows);
            peak = heap.peak();
        }
        EXPECT_EQ(st, KAV_OK);
        EXPECT_EQ(rows.calls, 512);
        EXPECT_LE(dec->blocksDecoded, 8 * c.file.size());
        EXPECT_LT(peak, size_t{16} << 20);
        KavCMedia_JpegDecoder_destroy(&dec);
    }
}

// A restart interval whose data runs out early (its last bytes lost before
// the marker) is flat grey from the block where the data ended to the
// interval's end, and the next interval decodes as before.
TEST(KavCMediaJpegDecoder, DataRunningOutEmptiesTheRestOfItsRestartInterval) {
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(kavtest::readFile(corpusPath("301x203-gray-restart-q100.jpg"), &jpg));  // an interval per block row
    KavCMedia_ImageBuffer_t *whole = nullptr;
    ASSERT_EQ(decodeAt(jpg, 1, &whole), KAV_OK);
    // The entropy data of block row 10 lies between the 10th and the 11th
    // restart marker; its second half goes.
    std::vector<size_t> rst;
    for (size_t i = 0; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] >= 0xD0 && jpg[i + 1] <= 0xD7) rst.push_back(i);
    ASSERT_GE(rst.size(), 11u);
    const size_t from = rst[9] + 2, to = rst[10];
    std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + static_cast<ptrdiff_t>(from + (to - from) / 2));
    cut.insert(cut.end(), jpg.begin() + static_cast<ptrdiff_t>(to), jpg.end());
    KavCMedia_ImageBuffer_t *damaged = nullptr;
    {
        kavtest::CaptureFd out(1);
        ASSERT_EQ(decodeAt(cut, 1, &damaged), KAV_OK);
    }
    const size_t stride = size_t{whole->width} * 4;
    for (uint32_t y = 0; y < whole->height; ++y) {
        if (y / 8 == 10) continue;
        ASSERT_EQ(0, std::memcmp(whole->data + y * stride, damaged->data + y * stride, stride)) << "row " << y;
    }
    // Row 10: as before at its start, flat grey in its last block.
    for (uint32_t y = 80; y < 88; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(0, std::memcmp(whole->data + y * stride, damaged->data + y * stride, 8 * 4));
        for (uint32_t x = 296; x < whole->width; ++x) EXPECT_EQ(damaged->data[y * stride + 4 * x], 128) << x;
    }
    KavCMedia_ImageBuffer_destroy(&whole);
    KavCMedia_ImageBuffer_destroy(&damaged);
}

// Truncated after its DC scans, a progressive picture decodes (blurred).
TEST(KavCMediaJpegDecoder, TruncatedPicturesDecode) {
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(kavtest::readFile(corpusPath("301x203-420-progressive-q10.jpg"), &jpg));
    for (size_t cut : {jpg.size() / 5, jpg.size() / 2, jpg.size() - 3}) {
        std::vector<uint8_t> part(jpg.begin(), jpg.begin() + static_cast<ptrdiff_t>(cut));
        KavCMedia_ImageBuffer_t *img = nullptr;
        EXPECT_EQ(decodeAt(part, 1, &img), KAV_OK) << cut;
        KavCMedia_ImageBuffer_destroy(&img);
    }
}

// With any one allocation failing, decoding answers KAV_MEM_ERR and hands
// out nothing (the sanitizers check that nothing leaks).
TEST(KavCMediaJpegDecoder, AllocationFailures) {
    for (const char *file : {"67x45-420-progressive-q50.jpg", "67x45-cmyk-q75.jpg", "17x9-444-baseline-q100.jpg"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> jpg;
        ASSERT_TRUE(kavtest::readFile(corpusPath(file), &jpg));
        const int64_t runs = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCMedia_ImageBuffer_t *img = nullptr;
            const kav_c_status_t st = decodeAt(jpg, 1, &img);
            if (!fail.disarm()) {
                EXPECT_EQ(st, KAV_OK);
                EXPECT_NE(img, nullptr);
            } else {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_EQ(img, nullptr);
            }
            KavCMedia_ImageBuffer_destroy(&img);
        });
        EXPECT_GE(runs, 5);
    }
}

}  // namespace

namespace {

// The colour and upsampling kernels of each instruction set the processor
// runs, by name.
template <typename Fn>
std::vector<std::pair<const char *, Fn>> simdKernels(Fn sse2, Fn avx2) {
    std::vector<std::pair<const char *, Fn>> k;
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2)) k.push_back({"sse2", sse2});
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) k.push_back({"avx2", avx2});
    return k;
}

// The SIMD colour kernels against the row converter they stand in for:
// every (Cb, Cr) pair with luma at the ends and the middle, and rows of
// every length up to 40 (the scalar tails).
TEST(KavCMediaJpegColor, SimdGivesTheRowConverterBytes) {
    std::vector<uint8_t> y(65536), cb(65536), cr(65536), a(65536 * 4), b(65536 * 4);
    for (const auto &[name, kernel] : simdKernels(kav_jpeg_ycc_row_sse2, kav_jpeg_ycc_row_avx2)) {
        SCOPED_TRACE(name);
        for (int luma : {0, 1, 77, 128, 200, 254, 255}) {
            for (int i = 0; i < 65536; ++i) {
                y[static_cast<size_t>(i)] = static_cast<uint8_t>((luma + i * 13) % 256);
                cb[static_cast<size_t>(i)] = static_cast<uint8_t>(i & 255);
                cr[static_cast<size_t>(i)] = static_cast<uint8_t>(i >> 8);
            }
            KavCColorSpaces_ycbcrRowToRgba8888(y.data(), cb.data(), cr.data(), a.data(), 65536);
            kernel(y.data(), cb.data(), cr.data(), b.data(), 65536);
            ASSERT_EQ(a, b) << luma;
        }
        for (uint32_t n = 0; n <= 40; ++n) {
            std::fill(a.begin(), a.end(), 0);
            std::fill(b.begin(), b.end(), 0);
            KavCColorSpaces_ycbcrRowToRgba8888(y.data() + 3, cb.data() + 5, cr.data() + 7, a.data(), n);
            kernel(y.data() + 3, cb.data() + 5, cr.data() + 7, b.data(), n);
            ASSERT_EQ(a, b) << n;
        }
    }
}

}  // namespace

namespace {

// The SIMD triangle filters against the scalar ones: every width up to 70
// (each step count and tail), rows at the extremes and random.
TEST(KavCMediaJpegColor, SimdUpsamplingGivesTheFilterBytes) {
    kavtest::Rng rng(21);
    const auto h2v2 = simdKernels(kav_jpeg_h2v2_sse2, kav_jpeg_h2v2_avx2);
    const auto h2v1 = simdKernels(kav_jpeg_h2v1_sse2, kav_jpeg_h2v1_avx2);
    for (uint32_t w = 2; w <= 70; ++w) {
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> nearRow(w), farRow(w), a(2 * w + 16, 0), b(2 * w + 16, 0);
            for (uint32_t i = 0; i < w; ++i) {
                nearRow[i] = static_cast<uint8_t>(round == 0 ? 255 : round == 1 ? 0 : rng.below(256));
                farRow[i] = static_cast<uint8_t>(round == 0 ? 255 : rng.below(256));
            }
            KavCMedia_JpegUpsample_h2v2Fancy(nearRow.data(), farRow.data(), w, round & 1, a.data());
            for (const auto &[name, kernel] : h2v2) {
                std::fill(b.begin(), b.end(), 0);
                kernel(nearRow.data(), farRow.data(), w, round & 1, b.data());
                ASSERT_EQ(a, b) << "h2v2 " << name << " width " << w;
            }
            if (w < 3) continue;
            std::fill(a.begin(), a.end(), 0);
            KavCMedia_JpegUpsample_h2v1Fancy(nearRow.data(), w, a.data());
            for (const auto &[name, kernel] : h2v1) {
                std::fill(b.begin(), b.end(), 0);
                kernel(nearRow.data(), w, b.data());
                ASSERT_EQ(a, b) << "h2v1 " << name << " width " << w;
            }
        }
    }
}

}  // namespace
