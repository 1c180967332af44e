// tests/kavCMedia/image/jpeg/KavCMediaJpegEncoder_test.cpp
// The JPEG encoder and its entropy coder: quantisation and divisors, the
// coder's bits (stuffing, padding, runs, restarts), optimal tables, the
// standard tables through our decoder's tables, layouts and refusals, and
// files decoded by djpeg and PIL and compared with cjpeg's at the same
// settings (tables equal, size within 3 %, quality no worse).
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder_internal.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegHuffman.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegTables.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace kav::jpegenc;

namespace {

struct Encoded {
    kav_c_status_t status = KAV_OK;
    std::vector<uint8_t> bytes;
};

Encoded encode(const std::vector<uint8_t> &px, uint32_t w, uint32_t h, uint32_t ch,
               const KavCMedia_JpegEncodeOptions_t *o, size_t stride = 0) {
    Encoded e;
    uint8_t *out = nullptr;
    size_t n = 0;
    e.status = KavCMedia_JpegEncoder_encode(px.data(), w, h, ch, stride ? stride : size_t{w} * ch, o, &out, &n);
    if (e.status == KAV_OK) e.bytes.assign(out, out + n);
    else EXPECT_EQ(out, nullptr);
    kav_mem_free(out);
    return e;
}

KavCMedia_JpegEncodeOptions_t options(int quality, KavCMedia_JpegSampling_t s = KAV_MEDIA_JPEG_SAMPLING_420) {
    KavCMedia_JpegEncodeOptions_t o;
    KavCMedia_JpegEncoder_defaults(&o);
    o.quality = quality;
    o.sampling = s;
    return o;
}

// A picture with smooth areas, edges and texture, the same on every run.
std::vector<uint8_t> testPicture(uint32_t w, uint32_t h, uint32_t ch) {
    std::vector<uint8_t> px(size_t{w} * h * ch);
    kavtest::Rng rng(static_cast<uint64_t>(w) * 1000 + h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = x / 9.0, fy = y / 7.0;
            const int r = static_cast<int>(128 + 100 * std::sin(fx) * std::cos(fy)) + static_cast<int>(rng.below(9));
            const int g = (x / 13 + y / 11) % 2 ? 200 : 40;
            const int b = static_cast<int>((x * 255) / (w > 1 ? w - 1 : 1));
            const int v[4] = {r, g, b, 77};
            for (uint32_t k = 0; k < ch; ++k)
                px[(size_t{y} * w + x) * ch + k] = static_cast<uint8_t>(std::min(255, std::max(0, ch == 1 ? (r + g) / 2 : v[k])));
        }
    return px;
}

// The segments of a file up to SOS: marker and payload.
std::vector<std::pair<int, std::vector<uint8_t>>> segments(const std::vector<uint8_t> &f) {
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const int m = f[i + 1];
        const size_t len = size_t{f[i + 2]} << 8 | f[i + 3];
        if (len < 2 || i + 2 + len > f.size()) break;
        out.push_back({m, std::vector<uint8_t>(f.begin() + static_cast<ptrdiff_t>(i + 4), f.begin() + static_cast<ptrdiff_t>(i + 2 + len))});
        if (m == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

std::string dqtOf(const std::vector<uint8_t> &f) {
    std::string s;
    for (const auto &[m, p] : segments(f))
        if (m == 0xDB) s += kavtest::hexOf(p.data(), p.size()) + ";";
    return s;
}

// A coder writing into an encoder of its own, for the bit-level cases.
struct Bits {
    std::unique_ptr<Encoder_t> e = std::make_unique<Encoder_t>();
    std::unique_ptr<Coder_t> c = std::make_unique<Coder_t>();
    Scan_t scan = {1, {0, 0, 0, 0}, 0, 63, 0, 0};
    Bits() {
        std::memset(e.get(), 0, sizeof *e);
        std::memset(c.get(), 0, sizeof *c);
        c->e = e.get();
        c->scan = &scan;
        standardTable(&e->dc[0], false, false);
        standardTable(&e->ac[0], true, false);
    }
    ~Bits() { kav_mem_free(e->out.data); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(e->out.data, e->out.data + e->out.length); }
};

TEST(KavCMediaJpegEncoder, QuantisationTablesAndDivisors) {
    struct D { uint32_t q; uint16_t recip, corr; uint8_t shift; };
    for (const D &d : {D{1, 32768, 4, 18}, D{3, 43691, 12, 20}, D{255, 32897, 1020, 26}}) {
        const Divisor_t v = divisorFor(d.q);
        EXPECT_EQ((std::vector<int>{v.recip, v.corr, v.shift}), (std::vector<int>{d.recip, d.corr, d.shift})) << d.q;
    }
    const Divisor_t three = divisorFor(3);
    for (const auto &[x, y] : {std::pair{11, 0}, {12, 1}, {35, 1}, {36, 2}, {-36, -2}, {-11, 0}})
        EXPECT_EQ(quantise(x, three), y) << x;
    // Exact division with rounding half away from zero for every q and |x| of 8-bit blocks.
    for (uint32_t q : {1u, 2u, 3u, 7u, 16u, 99u, 255u, 6050u, 32767u})
        for (int32_t x = -8192; x <= 8192; x += 7) {
            const int32_t d = static_cast<int32_t>(8 * q), m = std::abs(x);
            const int32_t want = (m + d / 2) / d;
            ASSERT_EQ(quantise(x, divisorFor(q)), x < 0 ? -want : want) << q << " " << x;
        }
    const auto dqt = [](int quality, bool baseline) {
        KavCMedia_JpegEncodeOptions_t o = options(quality, KAV_MEDIA_JPEG_SAMPLING_444);
        o.baseline = baseline;
        const std::vector<uint8_t> px(8 * 8 * 3, 100);
        const Encoded e = encode(px, 8, 8, 3, &o);
        EXPECT_EQ(e.status, KAV_OK);
        return segments(e.bytes);
    };
    const auto entries = [](const std::vector<uint8_t> &p, size_t at, bool wide) {
        std::vector<int> v(64);
        for (size_t k = 0; k < 64; ++k)
            v[KAV_JPEG_ZIGZAG[k]] = wide ? p[at + 2 * k] << 8 | p[at + 2 * k + 1] : p[at + k];
        return v;
    };
    auto s50 = dqt(50, true);
    ASSERT_GE(s50.size(), 3u);
    EXPECT_EQ(s50[1].first, 0xDB);
    EXPECT_EQ(entries(s50[1].second, 1, false)[0], 16);  // Table K.1 as printed
    EXPECT_EQ(entries(s50[1].second, 1, false)[63], 99);
    EXPECT_EQ(entries(s50[2].second, 1, false)[9], 21);  // Table K.2 row 2
    EXPECT_EQ(entries(dqt(90, true)[1].second, 1, false)[0], 3);
    for (int v : entries(dqt(100, true)[1].second, 1, false)) EXPECT_EQ(v, 1);
    for (int v : entries(dqt(1, true)[1].second, 1, false)) EXPECT_EQ(v, 255);
    // Quality 1 without the baseline limit: 16-bit entries up to 6,050, SOF1.
    auto wide = dqt(1, false);
    ASSERT_EQ(wide[1].second.size(), 129u);  // length 131
    EXPECT_EQ(wide[1].second[0], 0x10);
    int largest = 0;
    for (int v : entries(wide[1].second, 1, true)) largest = std::max(largest, v);
    EXPECT_EQ(largest, 6050);
    bool sof1 = false;
    for (const auto &[m, p] : wide) sof1 = sof1 || m == 0xC1;
    EXPECT_TRUE(sof1);
}

TEST(KavCMediaJpegEncoder, CoderBits) {
    {   // DC 0 with predictor 0: DC symbol 0, then EOB.
        Bits b;
        int16_t block[64] = {};
        coderInit(b.c.get(), b.e.get(), &b.scan, false, 0);
        runScan(b.c.get());  // no blocks: heightInBlocks 0
        b.e->comp[0] = Component_t{1, 1, 1, 0, 0, 0, 8, 8, 1, 1, 1, 1, block};
        coderInit(b.c.get(), b.e.get(), &b.scan, false, 0);
        runScan(b.c.get());
        flushBits(b.c.get());
        // DC size 0: "00"; AC EOB: "1010"; padding "11": 0x0A << 2 | 3 = 0x2B.
        EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0x2B}));
    }
    {   // -1: size 1, bits 0; -3: size 2, bits 00; 5: size 3, bits 101; a
        // 0xFF made by the packing is followed by 0x00; flush pads with 1s.
        Bits b;
        putBits(b.c.get(), static_cast<uint32_t>(-1 - 1), 1);
        putBits(b.c.get(), static_cast<uint32_t>(-3 - 1), 2);
        putBits(b.c.get(), 5, 3);
        EXPECT_EQ(b.e->out.count, 6);
        EXPECT_EQ(b.e->out.bits, 0x05u);  // 0 00 101
        putBits(b.c.get(), 0xFF, 8);  // 000101 11111111: 0x17 out, six 1s pending
        putBits(b.c.get(), 0x3F, 6);  // twelve 1s: 0xFF out (and its 0x00), four pending
        EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0x17, 0xFF, 0x00}));
        EXPECT_EQ(b.e->out.count, 4);
        Bits three;
        putBits(three.c.get(), 0x6, 3);  // "110"
        flushBits(three.c.get());
        EXPECT_EQ(three.bytes(), (std::vector<uint8_t>{0xDF}));  // then five 1s
        EXPECT_EQ(three.e->out.count, 0);
    }
    {   // Seventeen zeros before a non-zero AC: ZRL, then run 1.
        Bits b;
        Huffman_t &ac = b.e->ac[0];
        int16_t block[64] = {};
        block[KAV_JPEG_ZIGZAG[18]] = 1;
        b.e->comp[0] = Component_t{1, 1, 1, 0, 0, 0, 8, 8, 1, 1, 1, 1, block};
        coderInit(b.c.get(), b.e.get(), &b.scan, true, 0);
        runScan(b.c.get());
        EXPECT_EQ(b.c->acCounts[0][0xF0], 1u);
        EXPECT_EQ(b.c->acCounts[0][0x11], 1u);
        EXPECT_EQ(b.c->acCounts[0][0x00], 1u);
        EXPECT_EQ(b.c->dcCounts[0][0], 1u);
        (void)ac;
    }
}

// Restarts: RST0 before the third MCU, RST1 before the fifth; markers count
// modulo 8.
TEST(KavCMediaJpegEncoder, RestartMarkers) {
    Bits b;
    std::vector<int16_t> blocks(64 * 20, 0);
    b.e->comp[0] = Component_t{1, 1, 1, 0, 0, 0, 160, 8, 20, 1, 20, 1, blocks.data()};
    const auto markers = [&](uint32_t interval, uint32_t mcus) {
        b.e->comp[0].widthInBlocks = b.e->comp[0].blocksAcross = mcus;
        b.e->out.length = 0;
        coderInit(b.c.get(), b.e.get(), &b.scan, false, interval);
        runScan(b.c.get());
        flushBits(b.c.get());
        std::string m;
        const std::vector<uint8_t> out = b.bytes();
        for (size_t i = 0; i + 1 < out.size(); ++i)
            if (out[i] == 0xFF && out[i + 1] >= 0xD0 && out[i + 1] <= 0xD7) m += static_cast<char>('0' + out[i + 1] - 0xD0);
        return m;
    };
    EXPECT_EQ(markers(2, 5), "01");
    EXPECT_EQ(markers(1, 11), "0123456701");
    EXPECT_EQ(markers(0, 5), "");
    EXPECT_EQ(markers(5, 5), "");
}

// 32,767 empty blocks in an AC first scan: the run is sent when it reaches
// 0x7FFF, before the next block.
TEST(KavCMediaJpegEncoder, EndOfBandRunLimit) {
    Bits b;
    const uint32_t n = 0x7FFF + 3;
    std::vector<int16_t> blocks(size_t{64} * n, 0);
    blocks[size_t{64} * 0x7FFF + 1] = 4;  // the block after the run has a coefficient
    b.scan = Scan_t{1, {0, 0, 0, 0}, 1, 63, 0, 0};
    b.e->options.progressive = true;
    b.e->comp[0] = Component_t{1, 1, 1, 0, 0, 0, n * 8, 8, n, 1, n, 1, blocks.data()};
    coderInit(b.c.get(), b.e.get(), &b.scan, true, 0);
    runScan(b.c.get());
    EXPECT_EQ(b.c->acCounts[0][14 * 16], 1u);  // EOB14: the 32,767-block run
    EXPECT_EQ(b.c->acCounts[0][0x03], 1u);     // the coefficient 4, size 3
    EXPECT_EQ(b.c->acCounts[0][1 * 16], 1u);   // EOB1: the last two blocks
    uint32_t total = 0;
    for (uint32_t v : b.c->acCounts[0]) total += v;
    EXPECT_EQ(total, 3u);
}

TEST(KavCMediaJpegEncoder, OptimalTables) {
    uint32_t counts[257] = {};
    counts[42] = 1000;  // one symbol: a 1-bit code
    Huffman_t h;
    optimalTable(&h, counts);
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.bits[1], 1);
    EXPECT_EQ(h.values[0], 42);
    EXPECT_EQ(h.size[42], 1);
    EXPECT_EQ(h.code[42], 0);
    EXPECT_FALSE(h.sent);
    // Fibonacci counts make the longest codes: every length stays within 16,
    // no code is all ones, and the code is complete but for that one.
    uint32_t fib[257] = {};
    uint32_t a = 1, b2 = 1;
    for (int s = 0; s < 40; ++s) {
        fib[s * 3] = a;
        const uint32_t t = a + b2;
        a = b2;
        b2 = t;
    }
    for (int s = 200; s < 256; ++s) fib[s] = 1 + static_cast<uint32_t>(s % 5);
    optimalTable(&h, fib);
    EXPECT_EQ(h.count, 96u);
    double kraft = 0;
    for (int l = 1; l <= 16; ++l) kraft += h.bits[l] / std::pow(2.0, l);
    EXPECT_LT(kraft, 1.0);
    EXPECT_GE(kraft, 1.0 - 1.0 / 65536);
    for (int s = 0; s < 256; ++s) {
        if (fib[s] == 0) {
            EXPECT_EQ(h.size[s], 0) << s;
            continue;
        }
        ASSERT_GT(h.size[s], 0) << s;
        EXPECT_LE(h.size[s], 16) << s;
        EXPECT_NE(h.code[s], (1u << h.size[s]) - 1) << s;
    }
    // Counts of a picture at the pixel limit stay far below the merge mark:
    // equal large counts still give a complete table.
    uint32_t big[257];
    for (uint32_t &v : big) v = 300000000u;
    optimalTable(&h, big);
    EXPECT_EQ(h.count, 256u);
}

// Every symbol of Tables K.3 to K.6 written by the encoder's tables reads
// back through the decoder's tables and bit reader.
TEST(KavCMediaJpegEncoder, StandardTablesRoundTripThroughTheDecoder) {
    for (int t = 0; t < 4; ++t) {
        const bool ac = t >= 2, chroma = t % 2 == 1;
        SCOPED_TRACE(t);
        Bits b;
        Huffman_t &h = b.e->dc[0];
        standardTable(&h, ac, chroma);
        for (uint32_t i = 0; i < h.count; ++i) putBits(b.c.get(), h.code[h.values[i]], h.size[h.values[i]]);
        flushBits(b.c.get());
        const std::vector<uint8_t> data = b.bytes();
        KavCMedia_JpegHuffmanTable_t table;
        ASSERT_EQ(KavCMedia_JpegHuffman_buildStandard(&table, ac, chroma), KAV_OK);
        KavCMedia_JpegSource_t src;
        KavCMedia_JpegSource_initMemory(&src, data.data(), static_cast<uint32_t>(data.size()));
        KavCMedia_JpegBitReader_t br;
        KavCMedia_JpegBitReader_init(&br, &src);
        for (uint32_t i = 0; i < h.count; ++i) ASSERT_EQ(KavCMedia_JpegHuffman_decode(&table, &br), h.values[i]) << i;
    }
}

TEST(KavCMediaJpegEncoder, Refusals) {
    const std::vector<uint8_t> px = testPicture(16, 16, 4);
    KavCMedia_JpegEncodeOptions_t o = options(90);
    uint8_t *out = reinterpret_cast<uint8_t *>(&o);
    size_t n = 7;
    EXPECT_EQ(KavCMedia_JpegEncoder_encode(px.data(), 16, 16, 4, 64, &o, nullptr, &n), KAV_PARAM_ERR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(KavCMedia_JpegEncoder_encode(px.data(), 16, 16, 4, 64, &o, &out, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(out, nullptr);
    struct Case { const char *name; const uint8_t *px; uint32_t w, h, ch; size_t stride; int quality; uint32_t sampling; };
    const Case cases[] = {
        {"no pixels", nullptr, 16, 16, 4, 64, 90, 0},   {"width 0", px.data(), 0, 16, 4, 64, 90, 0},
        {"width 65536", px.data(), 65536, 1, 4, 262144, 90, 0},
        {"height 65536", px.data(), 1, 65536, 4, 4, 90, 0},
        {"over 100,000,000 pixels", px.data(), 10001, 10000, 1, 10001, 90, 0},
        {"2 channels", px.data(), 16, 16, 2, 64, 90, 0}, {"stride one byte short", px.data(), 16, 16, 4, 63, 90, 0},
        {"quality 0", px.data(), 16, 16, 4, 64, 0, 0},   {"quality 101", px.data(), 16, 16, 4, 64, 101, 0},
        {"sampling 5", px.data(), 16, 16, 4, 64, 90, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        o = options(c.quality, static_cast<KavCMedia_JpegSampling_t>(c.sampling));
        out = reinterpret_cast<uint8_t *>(&o);
        n = 7;
        EXPECT_EQ(KavCMedia_JpegEncoder_encode(c.px, c.w, c.h, c.ch, c.stride, &o, &out, &n), KAV_PARAM_ERR);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(n, 0u);
    }
    // A profile of more than 255 segments cannot be carried.
    o = options(90);
    std::vector<uint8_t> profile(size_t{255} * 65519 + 1, 3);
    o.iccProfile = profile.data();
    o.iccProfileSize = static_cast<uint32_t>(profile.size());
    EXPECT_EQ(encode(px, 16, 16, 4, &o).status, KAV_PARAM_ERR);
    o.iccProfileSize = 255 * 65519;
    const Encoded most = encode(px, 2, 2, 4, &o, 64);
    ASSERT_EQ(most.status, KAV_OK);
    int app2 = 0;
    for (const auto &[m, p] : segments(most.bytes)) app2 += m == 0xE2;
    EXPECT_EQ(app2, 255);
}

TEST(KavCMediaJpegEncoder, LayoutAndSegments) {
    // 1 x 1 RGB, defaults: 4:2:0 in one MCU; the three added luma blocks
    // carry the real block's DC.
    const std::vector<uint8_t> one = {200, 30, 90};
    const Encoded e = encode(one, 1, 1, 3, nullptr);
    ASSERT_EQ(e.status, KAV_OK);
    const auto segs = segments(e.bytes);
    std::string order;
    for (const auto &[m, p] : segs) order += kavtest::hexOf(std::string(1, static_cast<char>(m))) + " ";
    EXPECT_EQ(order, "e0 db db c0 c4 c4 c4 c4 da ");
    EXPECT_EQ(kavtest::hexOf(segs[0].second.data(), segs[0].second.size()), "4a46494600010100000100010000");
    EXPECT_EQ(kavtest::hexOf(segs[3].second.data(), segs[3].second.size()), "080001000103012200021101031101");
    // SOS: three components, tables 00 11 11, 0..63, 0.
    EXPECT_EQ(kavtest::hexOf(segs[8].second.data(), segs[8].second.size()), "03010002110311003f00");
    EXPECT_EQ(e.bytes[e.bytes.size() - 2], 0xFF);
    EXPECT_EQ(e.bytes.back(), 0xD9);
    // An RGBA picture with sampling GRAY: one component, ids and tables 0.
    const std::vector<uint8_t> rgba = testPicture(5, 3, 4);
    KavCMedia_JpegEncodeOptions_t o = options(75, KAV_MEDIA_JPEG_SAMPLING_GRAY);
    const Encoded g = encode(rgba, 5, 3, 4, &o);
    ASSERT_EQ(g.status, KAV_OK);
    for (const auto &[m, p] : segments(g.bytes)) {
        if (m == 0xC0) {
            EXPECT_EQ(kavtest::hexOf(p.data(), p.size()), "080003000501011100");
        }
        if (m == 0xDA) {
            EXPECT_EQ(kavtest::hexOf(p.data(), p.size()), "010100003f00");
        }
    }
    // Profiles of 65,519 and 65,520 bytes: one segment of length 65,535, then
    // two (65,519 and 1 data bytes) numbered 1 and 2 of 2.
    for (uint32_t size : {65519u, 65520u}) {
        std::vector<uint8_t> profile(size);
        for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 31);
        o = options(90);
        o.iccProfile = profile.data();
        o.iccProfileSize = size;
        const Encoded p = encode(one, 1, 1, 3, &o);
        ASSERT_EQ(p.status, KAV_OK);
        std::vector<uint8_t> joined;
        std::string numbers;
        for (const auto &[m, d] : segments(p.bytes)) {
            if (m != 0xE2) continue;
            ASSERT_GE(d.size(), 14u);
            EXPECT_EQ(std::string(d.begin(), d.begin() + 12), std::string("ICC_PROFILE\0", 12));
            numbers += std::to_string(d[12]) + "/" + std::to_string(d[13]) + ":" + std::to_string(d.size() + 2) + " ";
            joined.insert(joined.end(), d.begin() + 14, d.end());
        }
        EXPECT_EQ(numbers, size == 65519 ? "1/1:65535 " : "1/2:65535 2/2:17 ");
        EXPECT_EQ(joined, profile);
    }
    // A restart interval of 2 rows on a 4:2:0 picture 64 wide is 8 MCUs; in
    // a progressive AC scan of a chroma component 32 samples wide, 8 blocks.
    const std::vector<uint8_t> wide = testPicture(64, 64, 3);
    o = options(80);
    o.restartRows = 2;
    o.progressive = true;
    const Encoded r = encode(wide, 64, 64, 3, &o);
    ASSERT_EQ(r.status, KAV_OK);
    std::string dri;
    for (size_t i = 0; i + 5 < r.bytes.size(); ++i)
        if (r.bytes[i] == 0xFF && r.bytes[i + 1] == 0xDD) dri += std::to_string(r.bytes[i + 4] << 8 | r.bytes[i + 5]) + " ";
    // DC scans: 8 MCUs; Y AC scans: 2 rows of 8 blocks = 16; chroma AC: 8.
    EXPECT_EQ(dri, "8 16 8 16 8 16 ");
}

TEST(KavCMediaJpegEncoder, AllocationFailuresLeaveNothingBehind) {
    const std::vector<uint8_t> px = testPicture(40, 24, 3);
    for (bool progressive : {false, true}) {
        KavCMedia_JpegEncodeOptions_t o = options(85);
        o.progressive = progressive;
        const Encoded want = encode(px, 40, 24, 3, &o);
        ASSERT_EQ(want.status, KAV_OK);
        EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            uint8_t *out = nullptr;
            size_t n = 5;
            const kav_c_status_t st = KavCMedia_JpegEncoder_encode(px.data(), 40, 24, 3, 120, &o, &out, &n);
            if (!fail.disarm()) {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_EQ(std::vector<uint8_t>(out, out + n), want.bytes);
                kav_mem_free(out);
                return;
            }
            EXPECT_EQ(st, KAV_MEM_ERR);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(n, 0u);
        }), 5);
    }
}

// Our files decode in djpeg and PIL (the same pixels in both), and match
// cjpeg's at the same quality and sampling: the same DQT tables, a size
// within 3 % and a PSNR against the source no worse than cjpeg's by more
// than 0.2 dB.
TEST(KavCMediaJpegEncoder, FilesAgreeWithCjpegDjpegAndPil) {
    if (!kavtest::canRunTools()) GTEST_SKIP() << "no host tools";
    struct Case { uint32_t w, h, ch; int quality; KavCMedia_JpegSampling_t s; bool optimize, progressive; uint32_t rows; };
    const Case cases[] = {
        {96, 72, 3, 90, KAV_MEDIA_JPEG_SAMPLING_420, false, false, 0},
        {96, 72, 3, 90, KAV_MEDIA_JPEG_SAMPLING_420, true, false, 0},
        {96, 72, 3, 90, KAV_MEDIA_JPEG_SAMPLING_420, false, true, 0},
        {101, 67, 3, 75, KAV_MEDIA_JPEG_SAMPLING_422, false, false, 0},
        {101, 67, 4, 50, KAV_MEDIA_JPEG_SAMPLING_440, true, false, 0},
        {101, 67, 3, 95, KAV_MEDIA_JPEG_SAMPLING_444, false, true, 0},
        {64, 48, 3, 30, KAV_MEDIA_JPEG_SAMPLING_420, false, false, 1},
        {64, 48, 3, 10, KAV_MEDIA_JPEG_SAMPLING_444, true, false, 2},
        {77, 39, 1, 85, KAV_MEDIA_JPEG_SAMPLING_420, false, false, 0},
        {77, 39, 1, 100, KAV_MEDIA_JPEG_SAMPLING_GRAY, false, true, 0},
        {77, 39, 3, 60, KAV_MEDIA_JPEG_SAMPLING_GRAY, true, false, 0},
        {17, 9, 3, 90, KAV_MEDIA_JPEG_SAMPLING_420, false, false, 0},
        {1, 1, 3, 90, KAV_MEDIA_JPEG_SAMPLING_420, false, false, 0},
        {160, 120, 3, 90, KAV_MEDIA_JPEG_SAMPLING_420, false, true, 3},
    };
    const char *samplingArg[] = {"2x2", "2x1", "1x2", "1x1", "1x1"};
    std::string input;
    std::vector<std::string> ours;
    for (const Case &c : cases) {
        const std::vector<uint8_t> px = testPicture(c.w, c.h, c.ch);
        KavCMedia_JpegEncodeOptions_t o = options(c.quality, c.s);
        o.optimize = c.optimize;
        o.progressive = c.progressive;
        o.restartRows = c.rows;
        const Encoded e = encode(px, c.w, c.h, c.ch, &o);
        ASSERT_EQ(e.status, KAV_OK);
        ours.push_back(dqtOf(e.bytes) + " " + std::to_string(e.bytes.size()));
        // The source as cjpeg reads it: a PGM or PPM (alpha dropped).
        std::string pnm = (c.ch == 1 ? "P5\n" : "P6\n") + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n";
        for (size_t i = 0; i < size_t{c.w} * c.h; ++i)
            for (uint32_t k = 0; k < (c.ch == 1 ? 1u : 3u); ++k) pnm += static_cast<char>(px[i * c.ch + k]);
        std::string args = std::string("-baseline,-quality,") + std::to_string(c.quality) + ",-sample," + samplingArg[c.s];
        if (c.s == KAV_MEDIA_JPEG_SAMPLING_GRAY && c.ch != 1) args += ",-grayscale";
        if (c.optimize) args += ",-optimize";
        if (c.progressive) args += ",-progressive";
        if (c.rows) args += ",-restart," + std::to_string(c.rows);
        input += args + " " + kavtest::hexOf(e.bytes.data(), e.bytes.size()) + " " + kavtest::hexOf(pnm) + "\n";
    }
    const std::string script = R"PY(
import io, math, os, subprocess, sys
try:
    from PIL import Image
except ImportError:
    os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
def pnm(b):
    parts, i = [], 0
    while len(parts) < 4:
        while b[i:i+1].isspace(): i += 1
        j = i
        while not b[j:j+1].isspace(): j += 1
        parts.append(b[i:j]); i = j
    return int(parts[1]), int(parts[2]), b[i+1:]
def grey(src, w, h):
    # cjpeg's (and our) luma of R, G, B in 16.16 fixed point
    return bytes((19595 * src[3*k] + 38470 * src[3*k+1] + 7471 * src[3*k+2] + 32768) >> 16 for k in range(w * h))
def psnr(a, b):
    se = sum((x - y) ** 2 for x, y in zip(a, b))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * len(a) / se)
def dqt(f):
    out, i = "", 2
    while i + 4 <= len(f) and f[i] == 0xFF:
        m, n = f[i+1], f[i+2] << 8 | f[i+3]
        if m == 0xDB: out += f[i+4:i+2+n].hex() + ";"
        if m == 0xDA: break
        i += 2 + n
    return out
for line in sys.stdin:
    args, ours, src = line.split()
    ours, src = bytes.fromhex(ours), bytes.fromhex(src)
    w, h, body = pnm(src)
    d = subprocess.run(["djpeg", "-dct", "int", "-pnm"], input=ours, capture_output=True)
    ok = d.returncode == 0 and not d.stderr
    dw, dh, dpix = pnm(d.stdout) if ok else (0, 0, b"")
    im = Image.open(io.BytesIO(ours)); im.load()
    pil_same = im.tobytes() == dpix and im.size == (w, h)
    ref = body if len(dpix) == len(body) else grey(body, w, h)
    c = subprocess.run(["cjpeg"] + args.split(","), input=src, capture_output=True, check=True).stdout
    cd = subprocess.run(["djpeg", "-dct", "int", "-pnm"], input=c, capture_output=True, check=True).stdout
    print(int(ok and (dw, dh) == (w, h)), int(pil_same), "%.3f" % psnr(dpix, ref), "%.3f" % psnr(pnm(cd)[2], ref),
          dqt(c), len(c))
)PY";
    std::string out;
    ASSERT_TRUE(kavtest::runPython(script, input, &out));
    std::istringstream lines(out);
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        SCOPED_TRACE(input.substr(0, input.find(' ')) + " case " + std::to_string(i));
        int djpegOk = 0, pilSame = 0;
        double psnrOurs = 0, psnrCjpeg = 0;
        std::string dqt;
        size_t cjSize = 0;
        ASSERT_TRUE(static_cast<bool>(lines >> djpegOk >> pilSame >> psnrOurs >> psnrCjpeg >> dqt >> cjSize));
        EXPECT_EQ(djpegOk, 1);
        EXPECT_EQ(pilSame, 1);
        EXPECT_GE(psnrOurs, psnrCjpeg - 0.2);
        std::istringstream mine(ours[i]);
        std::string myDqt;
        size_t mySize = 0;
        mine >> myDqt >> mySize;
        EXPECT_EQ(myDqt, dqt);
        EXPECT_LE(std::fabs(static_cast<double>(mySize) - static_cast<double>(cjSize)), 0.03 * static_cast<double>(cjSize))
            << "ours " << mySize << " cjpeg " << cjSize;
        input.erase(0, input.find('\n') + 1);
    }
}

}  // namespace
