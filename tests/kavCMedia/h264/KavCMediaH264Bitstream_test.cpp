#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavH264TestBits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Rbsp {
    uint8_t *buf = nullptr;
    size_t cap = 0, size = 0;
    ~Rbsp() { kav_mem_free(buf); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buf, buf + size); }
};

TEST(KavCMediaH264Bits, UnescapeTable) {
    struct Case { const char *name; std::vector<uint8_t> in, out; } cases[] = {
        {"03 after two zeros dropped", {0, 0, 3, 1}, {0, 0, 1}},
        {"second 03 kept", {0, 0, 3, 3, 1}, {0, 0, 3, 1}},
        {"03 as last byte dropped", {0, 0, 3}, {0, 0}},
        {"one zero only", {0, 3}, {0, 3}},
        {"zero count restarts after a drop", {0, 0, 3, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 3, 0, 0, 0}},
        {"empty", {}, {}},
        {"three zeros then 03", {0, 0, 0, 3, 7}, {0, 0, 0, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rbsp r;
        ASSERT_EQ(KavCMedia_H264Bits_unescape(c.in.data(), c.in.size(), &r.buf, &r.cap, &r.size), KAV_OK);
        EXPECT_EQ(r.bytes(), c.out);
        ASSERT_GE(r.cap, r.size + 8);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(r.buf[r.size + i], 0);  // padding
    }
}

// The byte-at-a-time rule, as a reference for the run-copying version.
std::vector<uint8_t> unescapeSlowly(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out;
    unsigned zeros = 0;
    for (uint8_t c : in) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

TEST(KavCMediaH264Bits, UnescapeRandomAgainstByteRule) {
    uint32_t x = 12345;
    const uint8_t alphabet[] = {0, 0, 0, 3, 3, 1, 0xFF, 0x80};
    Rbsp r;  // one buffer for all: it only grows
    for (int round = 0; round < 2000; ++round) {
        x = x * 1664525u + 1013904223u;
        std::vector<uint8_t> in(x % 97);
        for (auto &c : in) {
            x = x * 1664525u + 1013904223u;
            c = alphabet[(x >> 24) % sizeof alphabet];
        }
        ASSERT_EQ(KavCMedia_H264Bits_unescape(in.data(), in.size(), &r.buf, &r.cap, &r.size), KAV_OK);
        ASSERT_EQ(r.bytes(), unescapeSlowly(in)) << round;
        for (size_t i = 0; i < 8; ++i) ASSERT_EQ(r.buf[r.size + i], 0);
    }
}

TEST(KavCMediaH264Bits, StopBitAndMoreData) {
    struct Case { std::vector<uint8_t> rbsp; size_t stop; } cases[] = {
        {{0x80}, 0}, {{0x41, 0x00, 0x00}, 7}, {{}, 0}, {{0x00, 0x01}, 15}, {{0xFF, 0x10}, 11},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> padded = c.rbsp;
        padded.resize(padded.size() + 8, 0);
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, padded.data(), c.rbsp.size());
        EXPECT_EQ(b.stopBitPos, c.stop);
        EXPECT_EQ(KavCMedia_H264Bits_moreRbspData(&b), c.stop > 0);
    }
}

TEST(KavCMediaH264Bits, ExpGolombAgainstWriter) {
    // Codes of every length up to 32 bits of information, with se and te.
    kavh264test::BitWriter w;
    std::vector<uint64_t> values = {0, 1, 2, 3, 4, 7, 254, 255, 65534, 65535, 65536, 1u << 20, 0xFFFFFFFEu};
    for (uint64_t v : values) w.ue(v);
    for (int64_t v : {0, 1, -1, 2, -2, 127, -128, 2147483647}) w.se(v);
    w.bit(1);  // te with range 1 reads 0
    w.bit(0);  // and then 1
    w.u(32, 0xDEADBEEF);
    std::vector<uint8_t> bytes = w.bytes();
    const size_t n = bytes.size();
    bytes.resize(n + 8, 0);
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, bytes.data(), n);
    for (uint64_t v : values) EXPECT_EQ(KavCMedia_H264Bits_readUe(&b), v);
    for (int64_t v : {0, 1, -1, 2, -2, 127, -128, 2147483647}) EXPECT_EQ(KavCMedia_H264Bits_readSe(&b), v);
    EXPECT_EQ(KavCMedia_H264Bits_readTe(&b, 1), 0u);
    EXPECT_EQ(KavCMedia_H264Bits_readTe(&b, 1), 1u);
    EXPECT_EQ(KavCMedia_H264Bits_read(&b, 32), 0xDEADBEEFu);
    EXPECT_FALSE(KavCMedia_H264Bits_overrun(&b));
}

TEST(KavCMediaH264Bits, OverrunAndAlignment) {
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x00, 0x01, 0xFF};
    const size_t n = bytes.size();
    bytes.resize(n + 8, 0);
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, bytes.data(), n);
    EXPECT_EQ(KavCMedia_H264Bits_readUe(&b), 0u);  // 32 zero bits ahead
    EXPECT_TRUE(KavCMedia_H264Bits_overrun(&b));
    EXPECT_EQ(KavCMedia_H264Bits_read(&b, 8), 0u);  // stays past the end
    EXPECT_TRUE(KavCMedia_H264Bits_overrun(&b));

    // 16 zeros, a 1 and sixteen zeros: 65535.
    std::vector<uint8_t> c = {0x00, 0x00, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    KavCMedia_H264Bits_init(&b, c.data(), 5);
    EXPECT_EQ(KavCMedia_H264Bits_readUe(&b), 65535u);
    EXPECT_EQ(b.pos, 33u);
    EXPECT_FALSE(KavCMedia_H264Bits_overrun(&b));
    b.pos = 8;
    KavCMedia_H264Bits_alignByte(&b);
    EXPECT_EQ(b.pos, 8u);
    b.pos = 9;
    KavCMedia_H264Bits_alignByte(&b);
    EXPECT_EQ(b.pos, 16u);
    // A read that starts inside and runs past the end sees zeros there.
    std::vector<uint8_t> d = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    KavCMedia_H264Bits_init(&b, d.data(), 1);
    b.pos = 4;
    EXPECT_EQ(KavCMedia_H264Bits_read(&b, 8), 0xF0u);
    EXPECT_TRUE(KavCMedia_H264Bits_overrun(&b));  // the last 4 bits lay past the end
    b.pos = 4;
    EXPECT_EQ(KavCMedia_H264Bits_read(&b, 4), 0xFu);
    EXPECT_FALSE(KavCMedia_H264Bits_overrun(&b));  // every bit consumed is not an overrun
    EXPECT_EQ(KavCMedia_H264Bits_readBit(&b), 0u);
    EXPECT_TRUE(KavCMedia_H264Bits_overrun(&b));
    EXPECT_EQ(KavCMedia_H264Bits_clz32(0), 32);
    EXPECT_EQ(KavCMedia_H264Bits_clz32(1), 31);
}

// Bits that hold se/ue codes of every length (0 to 31 leading zeros), runs
// of zeros with no code, and noise; the data ends at a random bit with the
// zero padding after it, so codes are cut at every place.
std::vector<uint8_t> codeSoup(std::mt19937 &rng, size_t *sizeBits) {
    kavh264test::BitWriter w;
    const int n = static_cast<int>(1 + rng() % 12);
    for (int i = 0; i < n; ++i) {
        const uint32_t kind = static_cast<uint32_t>(rng() % 8);
        if (kind < 4) {
            w.se(static_cast<int64_t>(rng() % 9) - 4);  // short, the usual motion
        } else if (kind < 6) {
            const uint32_t lz = static_cast<uint32_t>(rng() % 32);
            w.ue((uint64_t{1} << lz) - 1 + (rng() & ((uint64_t{1} << lz) - 1)));
        } else if (kind < 7) {
            w.u(static_cast<uint32_t>(1 + rng() % 32), 0);  // zeros: long codes and no code
        } else {
            w.u(32, rng());
        }
    }
    std::vector<uint8_t> bytes = w.bytes();
    *sizeBits = static_cast<size_t>(rng() % (8 * bytes.size() + 1));
    for (size_t i = *sizeBits; i < 8 * bytes.size(); ++i) bytes[i >> 3] = static_cast<uint8_t>(bytes[i >> 3] & ~(0x80u >> (i & 7)));
    bytes.resize((*sizeBits + 7) / 8 + 8, 0);
    return bytes;
}

TEST(KavCMediaH264Bits, PairAndShortReadsAreTheElementReads) {
    // readSePair is two readSe, readUeShort is nextUeIsLong then readUe:
    // the same values and the same position on any bits, past the end too.
    std::mt19937 rng(85);
    // Every pair of code lengths at every bit offset, the data long enough:
    // where the one-load path ends and the element reads take over. Random
    // info bits, and all ones, whose last bit a window one bit short misses.
    for (uint32_t lz0 = 0; lz0 < 32; ++lz0)
        for (uint32_t lz1 = 0; lz1 < 32; ++lz1)
            for (uint32_t offset = 0; offset < 16; ++offset) {
                const uint64_t mask0 = (uint64_t{1} << lz0) - 1, mask1 = (uint64_t{1} << lz1) - 1;
                const bool ones = offset >= 8;
                kavh264test::BitWriter w;
                w.u(offset % 8, rng());
                w.ue(mask0 + (ones ? mask0 : rng() & mask0));
                w.ue(mask1 + (ones ? mask1 : rng() & mask1));
                w.u(32, rng());
                std::vector<uint8_t> bytes = w.bytes();
                const size_t n = bytes.size();
                bytes.resize(n + 8, 0);
                KavCMedia_H264Bits_t one, two;
                KavCMedia_H264Bits_init(&one, bytes.data(), n);
                one.pos = offset % 8;
                two = one;
                int32_t pair[2];
                KavCMedia_H264Bits_readSePair(&one, pair);
                ASSERT_EQ(pair[0], KavCMedia_H264Bits_readSe(&two)) << lz0 << " " << lz1 << " " << offset;
                ASSERT_EQ(pair[1], KavCMedia_H264Bits_readSe(&two)) << lz0 << " " << lz1 << " " << offset;
                ASSERT_EQ(one.pos, two.pos) << lz0 << " " << lz1 << " " << offset;
            }
    for (int iter = 0; iter < 40000; ++iter) {
        size_t sizeBits;
        const std::vector<uint8_t> bytes = codeSoup(rng, &sizeBits);
        KavCMedia_H264Bits_t one, two;
        KavCMedia_H264Bits_init(&one, bytes.data(), (sizeBits + 7) / 8);
        one.sizeBits = sizeBits;
        one.pos = static_cast<size_t>(rng() % (sizeBits + 3));
        two = one;
        if (iter & 1) {
            int32_t pair[2];
            KavCMedia_H264Bits_readSePair(&one, pair);
            const int32_t a = KavCMedia_H264Bits_readSe(&two);
            const int32_t b = KavCMedia_H264Bits_readSe(&two);
            ASSERT_EQ(pair[0], a) << iter;
            ASSERT_EQ(pair[1], b) << iter;
        } else {
            uint32_t v = 12345;
            const bool ok = KavCMedia_H264Bits_readUeShort(&one, &v);
            const bool isLong = KavCMedia_H264Bits_nextUeIsLong(&two);
            ASSERT_EQ(ok, !isLong) << iter;
            if (ok) {
                ASSERT_EQ(v, KavCMedia_H264Bits_readUe(&two)) << iter;
            }
        }
        ASSERT_EQ(one.pos, two.pos) << iter;
    }
}

}  // namespace
