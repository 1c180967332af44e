#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include "KavH264TestBits.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Units {
    KavCMedia_H264NalUnit_t *u = nullptr;
    uint32_t n = 0;
    ~Units() { KavCMedia_H264_freeNalUnits(&u); }
};

struct Packets {
    KavCMedia_Packet_t **p = nullptr;
    uint32_t n = 0;
    ~Packets() { KavCMedia_H264Depacketizer_freePackets(&p, n); }
    Bytes bytes(uint32_t i) const {
        return Bytes(KavCMedia_Packet_getDataConst(p[i]), KavCMedia_Packet_getDataConst(p[i]) + KavCMedia_Packet_getSize(p[i]));
    }
};

TEST(KavCMediaH264AnnexB, FindNalUnitsTable) {
    struct Case { const char *name; Bytes in; std::vector<std::pair<uint32_t, size_t>> units; };
    const Case cases[] = {
        {"leading garbage", {0xAB, 0xCD, 0, 0, 1, 0x09, 0x10}, {{9, 2}}},
        {"start code alone", {0, 0, 1}, {}},
        {"empty unit skipped", {0, 0, 1, 0, 0, 1, 0x09}, {{9, 1}}},
        {"no start code", {1, 2, 3, 4}, {}},
        {"four-byte codes leave a trailing zero",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88},
         {{7, 3}, {8, 3}, {5, 2}}},
        {"00 00 02 is not a start code", {0, 0, 1, 0x06, 0, 0, 2, 5}, {{6, 5}}},
        {"two bytes after the last code", {0, 0, 1, 0x0B, 0, 0}, {{11, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Units u;
        ASSERT_EQ(KavCMedia_H264_findNalUnits(c.in.data(), c.in.size(), &u.u, &u.n), KAV_OK);
        ASSERT_EQ(u.n, c.units.size());
        for (uint32_t i = 0; i < u.n; ++i) {
            EXPECT_EQ(u.u[i].type, c.units[i].first);
            EXPECT_EQ(u.u[i].size, c.units[i].second);
        }
    }
    Units u;
    const uint8_t b = 0;
    EXPECT_EQ(KavCMedia_H264_findNalUnits(&b, 0, &u.u, &u.n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_H264_findNalUnits(&b, 268435457u, &u.u, &u.n), KAV_MEM_ERR);  // refused before reading
    EXPECT_EQ(u.u, nullptr);
    EXPECT_TRUE(KavCMedia_H264_isVclNalType(5));
    EXPECT_FALSE(KavCMedia_H264_isVclNalType(6));
    EXPECT_FALSE(KavCMedia_H264_isVclNalType(0));
}

// SPS, PPS, IDR (first_mb 0), IDR (first_mb 12), SEI, non-IDR (first_mb 0).
Bytes sampleRun() {
    Bytes s;
    kavh264test::append(s, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E});
    kavh264test::append(s, {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
    kavh264test::append(s, {0, 0, 1, 0x65, 0x88, 0x84});        // ue 0: first bit 1
    kavh264test::append(s, {0, 0, 1, 0x65, 0x06, 0x84});        // ue 12 = 0001101
    kavh264test::append(s, {0, 0, 1, 0x06, 0x05, 0x01, 0x80});
    kavh264test::append(s, {0, 0, 1, 0x41, 0x9A, 0x02});
    return s;
}

TEST(KavCMediaH264AnnexB, DepacketizeCutsAccessUnits) {
    const Bytes s = sampleRun();
    Packets p;
    ASSERT_EQ(KavCMedia_H264Depacketizer_depacketize(s.data(), s.size(), &p.p, &p.n), KAV_OK);
    ASSERT_EQ(p.n, 2u);
    EXPECT_TRUE(KavCMedia_Packet_isKeyframe(p.p[0]));
    EXPECT_FALSE(KavCMedia_Packet_isKeyframe(p.p[1]));
    Units a, b;
    const Bytes p0 = p.bytes(0), p1 = p.bytes(1);
    ASSERT_EQ(KavCMedia_H264_findNalUnits(p0.data(), p0.size(), &a.u, &a.n), KAV_OK);
    ASSERT_EQ(KavCMedia_H264_findNalUnits(p1.data(), p1.size(), &b.u, &b.n), KAV_OK);
    EXPECT_EQ(a.n, 4u);
    EXPECT_EQ(b.n, 2u);
    EXPECT_EQ(p0[0], 0);  // three-byte start codes throughout
    EXPECT_EQ(p0[2], 1);
    EXPECT_EQ(p0[3], 0x67);
    EXPECT_EQ(KavCMedia_Packet_getCodecType(p.p[0]), KAV_MEDIA_CODEC_TYPE_H264);

    // Slices with no SPS cut only at first_mb 0; end of stream joins the last group.
    Bytes t;
    kavh264test::append(t, {0, 0, 1, 0x41, 0x9A});
    kavh264test::append(t, {0, 0, 1, 0x41, 0x06});
    kavh264test::append(t, {0, 0, 1, 0x41, 0x9A});
    kavh264test::append(t, {0, 0, 1, 0x0B});
    Packets q;
    ASSERT_EQ(KavCMedia_H264Depacketizer_depacketize(t.data(), t.size(), &q.p, &q.n), KAV_OK);
    ASSERT_EQ(q.n, 2u);
    EXPECT_EQ(q.bytes(0).size(), 10u);
    EXPECT_EQ(q.bytes(1).size(), 9u);
    EXPECT_EQ(q.bytes(1).back(), 0x0B);
}

std::vector<Bytes> feedAll(const Bytes &stream, size_t chunkMin, size_t chunkMax, uint32_t seed) {
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    EXPECT_EQ(KavCMedia_H264StreamAssembler_create(&a), KAV_OK);
    std::vector<Bytes> out;
    std::mt19937 rng(seed);
    size_t pos = 0;
    while (pos < stream.size()) {
        size_t n = chunkMin + (chunkMax > chunkMin ? rng() % (chunkMax - chunkMin + 1) : 0);
        n = std::min(n, stream.size() - pos);
        Packets p;
        EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, stream.data() + pos, n, &p.p, &p.n), KAV_OK);
        for (uint32_t i = 0; i < p.n; ++i) out.push_back(p.bytes(i));
        pos += n;
        // Everything held has been searched once, up to the last two bytes.
        EXPECT_GE(a->scanned + 2, a->size);
    }
    Packets p;
    EXPECT_EQ(KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n), KAV_OK);
    for (uint32_t i = 0; i < p.n; ++i) out.push_back(p.bytes(i));
    EXPECT_EQ(a->size, 0u);
    KavCMedia_H264StreamAssembler_destroy(&a);
    EXPECT_EQ(a, nullptr);
    return out;
}

// Chunks may split an access unit between its slices (a slice is complete
// only once the next start code has arrived), never elsewhere: the bytes are
// the same, and every cut of the whole-stream split is a cut here too.
void sameUnits(const std::vector<Bytes> &whole, const std::vector<Bytes> &chunked) {
    Bytes a, b;
    std::vector<size_t> cutsA, cutsB;
    for (const Bytes &p : whole) { cutsA.push_back(a.size()); a.insert(a.end(), p.begin(), p.end()); }
    for (const Bytes &p : chunked) { cutsB.push_back(b.size()); b.insert(b.end(), p.begin(), p.end()); }
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    for (size_t c : cutsA) EXPECT_TRUE(std::find(cutsB.begin(), cutsB.end(), c) != cutsB.end()) << c;
    EXPECT_GE(chunked.size(), whole.size());
}

TEST(KavCMediaH264AnnexB, AssemblerChunksGiveTheSameAccessUnits) {
    const Bytes s = sampleRun();
    // One byte at a time: nothing before the unit after a complete VCL unit began.
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&a), KAV_OK);
    size_t firstOut = 0;
    for (size_t i = 0; i < s.size() && firstOut == 0; ++i) {
        Packets p;
        ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, &s[i], 1, &p.p, &p.n), KAV_OK);
        if (p.n > 0) firstOut = i + 1;
    }
    // The first slice is complete once the header byte of the next unit (the
    // second slice) has arrived; it leaves with the parameter sets before it.
    EXPECT_EQ(firstOut, 8u + 8 + 6 + 3 + 1);
    KavCMedia_H264StreamAssembler_destroy(&a);

    std::vector<Bytes> whole = feedAll(s, s.size(), s.size(), 1);
    ASSERT_EQ(whole.size(), 2u);
    sameUnits(whole, feedAll(s, 1, 1, 1));

    if (!kavtest::sharedDataAvailable()) return;
    for (const char *name : {"BA1_FT_C.264", "CVPCMNL1_SVA_C.264", "x264_mbaff_cabac.264"}) {
        SCOPED_TRACE(name);
        Bytes stream;
        ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath(std::string("h264/") + name), &stream));
        Packets ref;
        ASSERT_EQ(KavCMedia_H264Depacketizer_depacketize(stream.data(), stream.size(), &ref.p, &ref.n), KAV_OK);
        std::vector<Bytes> expect;
        for (uint32_t i = 0; i < ref.n; ++i) expect.push_back(ref.bytes(i));
        sameUnits(expect, feedAll(stream, 1, 700, 7));
        sameUnits(expect, feedAll(stream, 4000, 70000, 9));
    }
}

TEST(KavCMediaH264AnnexB, AssemblerLimitAndArguments) {
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&a), KAV_OK);
    Packets p;
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, nullptr, 0, &p.p, &p.n), KAV_OK);
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, nullptr, 1, &p.p, &p.n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n), KAV_OK);
    EXPECT_EQ(p.n, 0u);
    // A stream of slices with no end: held up to 64 MiB, then refused.
    Bytes chunk(1 << 20, 0x55);
    chunk[0] = 0;
    chunk[1] = 0;
    chunk[2] = 1;
    chunk[3] = 0x65;
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, chunk.data(), chunk.size(), &p.p, &p.n), KAV_OK) << i;
        EXPECT_EQ(p.n, 0u);  // one VCL unit and nothing after it: nothing is complete
        chunk[2] = 0x55;     // only the first chunk starts a unit
    }
    EXPECT_EQ(a->capacity, 67108864u);
    const uint8_t one = 0x55;
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, &one, 1, &p.p, &p.n), KAV_MEM_ERR);
    EXPECT_EQ(a->size, 67108865u);
    // One unit of more than 64 MiB cannot become a packet: the flush fails
    // too and keeps the bytes; the caller recreates the assembler.
    EXPECT_EQ(KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n), KAV_MEM_ERR);
    EXPECT_EQ(p.n, 0u);
    EXPECT_EQ(a->size, 67108865u);
    KavCMedia_H264StreamAssembler_destroy(&a);
    KavCMedia_H264StreamAssembler_destroy(&a);
}

}  // namespace
