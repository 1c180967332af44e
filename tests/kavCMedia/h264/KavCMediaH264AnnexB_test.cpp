/*
 * Tests how an H.264 byte stream is split into units at its start codes and how those are grouped
 * into packets of one access unit each. The depacketizer takes a whole stream at once, while the
 * assembler takes it in pieces and gives out packets as they become complete, with a final flush
 * for the rest. The depacketizer's result serves as the reference: however a stream is cut, the
 * assembler must return the same packets. The other tests cover the 64 MiB limit, failing
 * allocations and recorded streams with known counts.
 */
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include "KavH264TestBits.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Owns the array that findNalUnits allocates and frees it on every way out of a scope, also when
// an ASSERT returns early. It must not be copied, since both copies would free the same array.
struct Units {
    KavCMedia_H264NalUnit_t *u = nullptr;
    uint32_t n = 0;
    ~Units() { KavCMedia_H264_freeNalUnits(&u); }
};

// Owns a packet array together with its count, which the free function needs to release the
// packets. Like Units it must not be copied.
struct Packets {
    KavCMedia_Packet_t **p = nullptr;
    uint32_t n = 0;
    ~Packets() { KavCMedia_H264Depacketizer_freePackets(&p, n); }
    // Copies the data, so the result stays valid after the packets are freed. i must be below n.
    Bytes bytes(uint32_t i) const {
        return Bytes(KavCMedia_Packet_getDataConst(p[i]), KavCMedia_Packet_getDataConst(p[i]) + KavCMedia_Packet_getSize(p[i]));
    }
};

TEST(KavCMediaH264AnnexB, FindNalUnitsTable) {
    // Each expected pair is the unit type, which is the low five bits of the header byte (0x67
    // gives 7), and the size including that header byte. The first zero of a four-byte start code
    // counts as the last byte of the unit before it, so 67 42 00 has size 3.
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
        // Fatal, because u.n indexes the expected list below.
        ASSERT_EQ(u.n, c.units.size());
        for (uint32_t i = 0; i < u.n; ++i) {
            EXPECT_EQ(u.u[i].type, c.units[i].first);
            EXPECT_EQ(u.u[i].size, c.units[i].second);
        }
    }
    Units u;
    const uint8_t b = 0;
    // The pointer is valid here, so it is the size of 0 that is refused.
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

// The second IDR slice does not start at macroblock 0, so it stays with the first: SPS, PPS and
// both slices make 4 units. The SEI after a slice opens the second packet, which has 2 units. Only
// the packet with IDR slices is a keyframe.
TEST(KavCMediaH264AnnexB, DepacketizeCutsAccessUnits) {
    const Bytes s = sampleRun();
    Packets p;
    ASSERT_EQ(KavCMedia_H264Depacketizer_depacketize(s.data(), s.size(), &p.p, &p.n), KAV_OK);
    ASSERT_EQ(p.n, 2u);
    EXPECT_TRUE(KavCMedia_Packet_isKeyframe(p.p[0]));
    EXPECT_FALSE(KavCMedia_Packet_isKeyframe(p.p[1]));
    Units a, b;
    // Named copies keep the bytes alive for the raw pointers handed to findNalUnits.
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
    // 0x9A begins with a 1 bit, which codes first_mb 0, while 0x06 begins with a 0 bit and codes a
    // larger number. The first two slices therefore form one packet of 5 + 5 bytes, and the third
    // with the end of stream unit forms one of 5 + 4.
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

// ---------------------------------------------------------------- access units

std::vector<Bytes> depacketizeAll(const Bytes &s) {
    Packets p;
    // EXPECT is used because the fatal ASSERT macros can only return from void functions.
    EXPECT_EQ(KavCMedia_H264Depacketizer_depacketize(s.data(), s.size(), &p.p, &p.n), KAV_OK);
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < p.n; ++i) out.push_back(p.bytes(i));
    return out;
}

// Feeds the stream cut at the given ascending offsets, then flushes.
std::vector<Bytes> feedCut(const Bytes &s, const std::vector<size_t> &cuts) {
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    EXPECT_EQ(KavCMedia_H264StreamAssembler_create(&a), KAV_OK);
    std::vector<Bytes> out;
    size_t pos = 0;
    // There is one more piece than there are cuts: cuts at 3 and 7 in 10 bytes feed 0 to 3, 3 to 7
    // and 7 to 10. The last two held bytes may be the zeros of a start code whose 01 is in the
    // next piece, so they may remain to be searched again.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : s.size();
        // Declared inside the loop so that each feed's packets are freed before the next feed.
        Packets p;
        EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, s.data() + pos, end - pos, &p.p, &p.n), KAV_OK);
        for (uint32_t k = 0; k < p.n; ++k) out.push_back(p.bytes(k));
        pos = end;
        // Everything held has been searched once, up to the last two bytes.
        EXPECT_GE(a->scanned + 2, a->size);
    }
    Packets p;
    // The last picture has nothing after it to show its end, so it only comes out here, and
    // nothing may stay held.
    EXPECT_EQ(KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n), KAV_OK);
    for (uint32_t k = 0; k < p.n; ++k) out.push_back(p.bytes(k));
    EXPECT_EQ(a->size, 0u);
    KavCMedia_H264StreamAssembler_destroy(&a);
    EXPECT_EQ(a, nullptr);
    return out;
}

// The strict comparison avoids an empty last piece: size 8 with n 4 gives the single cut 4, size
// 10 gives 4 and 8. n must not be 0, or the loop would not end.
std::vector<size_t> everyN(size_t size, size_t n) {
    std::vector<size_t> cuts;
    for (size_t c = n; c < size; c += n) cuts.push_back(c);
    return cuts;
}

// Piece lengths lie between lo and hi inclusive, so lo must be at least 1 and hi not below lo.
// std::mt19937 gives the same sequence for a seed everywhere, so a failing run can be repeated.
std::vector<size_t> randomCuts(size_t size, size_t lo, size_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> cuts;
    for (size_t c = lo + rng() % (hi - lo + 1); c < size; c += lo + rng() % (hi - lo + 1)) cuts.push_back(c);
    return cuts;
}

// Cuts that fall right on each three-byte start code: before its first
// zero and right after its 01 (none at offset 0).
std::vector<size_t> startCodeCuts(const Bytes &s) {
    std::vector<size_t> cuts;
    // Written as i + 3 <= size because size - 3 would wrap around for streams shorter than three
    // bytes. For 00 00 01 09 00 00 01 0B the cuts are 3, 4 and 7. Two start codes back to back
    // give the same cut twice, which makes feedCut feed an empty piece.
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        if (i > 0) cuts.push_back(i);
        if (i + 3 < s.size()) cuts.push_back(i + 3);
    }
    return cuts;
}

using kavh264test::nal;
using kavh264test::Pps;
using kavh264test::Slice;
using kavh264test::Sps;

Bytes unitsOf(const std::vector<Bytes> &units) {
    Bytes s;
    for (const Bytes &u : units) kavh264test::append(s, u);
    return s;
}

// The builders for the unit streams below. Called without an argument they use the default
// parameter sets, with which the slices from idr and pSlice have to agree.
Bytes spsUnit(const Sps &sps = Sps{}) { return nal(3, 7, sps.rbsp()); }
Bytes ppsUnit(const Pps &pps = Pps{}) { return nal(3, 8, pps.rbsp()); }

// Two slices with the same idrPicId and different firstMb belong to one picture; a different
// idrPicId makes them two.
Slice idr(uint64_t firstMb, uint64_t idrPicId = 0) {
    Slice s;
    s.firstMb = firstMb;
    s.idrPicId = idrPicId;
    return s;
}

// A non-IDR P slice. With the default Sps frame_num has 4 bits and pic_order_cnt_lsb has 6, so
// values above 15 and 63 would not fit. A refIdc of 0 marks a picture that is not used for
// reference.
Slice pSlice(uint64_t firstMb, uint32_t frameNum, uint32_t pocLsb, uint32_t refIdc = 3) {
    Slice s;
    s.type = 1;
    s.refIdc = refIdc;
    s.sliceType = 5;
    s.firstMb = firstMb;
    s.frameNum = frameNum;
    s.pocLsb = pocLsb;
    return s;
}

// Changes only the unit type of its own copy. Type 2 is data partition A, which begins with the
// same slice header as an ordinary slice.
Slice withType(Slice s, uint32_t nalType) {
    s.type = nalType;
    return s;
}

// The number of units in each packet.
std::vector<size_t> unitsPerPacket(const std::vector<Bytes> &packets) {
    std::vector<size_t> n;
    for (const Bytes &p : packets) {
        Units u;
        EXPECT_EQ(KavCMedia_H264_findNalUnits(p.data(), p.size(), &u.u, &u.n), KAV_OK);
        n.push_back(u.n);
    }
    return n;
}

// Each case changes as little as possible between two slices, so that a single header field
// decides about the boundary. Where it matters the later slice has first_mb 5, so that the field
// and not first_mb 0 has to cause the cut.
TEST(KavCMediaH264AnnexB, AccessUnitBoundariesTable) {
    // Whether a slice header carries field, colour plane or redundant picture fields depends on
    // the parameter sets. These sets switch them on, and the lambdas below fill in the matching
    // slice fields; if the two disagreed, the later header bits would be read at the wrong place.
    Sps fields;
    fields.frameMbsOnly = false;
    Sps planes;
    planes.profile = 244;
    planes.chromaFormat = 3;
    planes.separatePlanes = true;
    Pps redundant;
    redundant.redundantCnt = true;
    Pps second;
    second.id = 1;
    auto field = [](bool bottom) {
        Slice s = pSlice(0, 1, 4);
        s.frameMbsOnly = false;
        s.fieldPic = true;
        s.bottom = bottom;
        return s;
    };
    auto plane = [](Slice s, int id) {
        s.colourPlane = id;
        return s;
    };
    auto redundantSlice = [](Slice s, uint64_t cnt) {
        s.redundantCnt = true;
        s.redundantPicCnt = cnt;
        return s;
    };
    auto onPps = [](Slice s, uint64_t id) {
        s.ppsId = id;
        return s;
    };
    const Bytes aud = nal(0, 9, {0xF0});
    const Bytes sei = nal(0, 6, {0x05, 0x01, 0x00, 0x80});
    // An end of stream unit is its header byte alone, so it is written out by hand.
    const Bytes eos = {0, 0, 1, 0x0B};
    const Bytes partB = nal(3, 3, {0x80, 0x12, 0x34});  // would read as first_mb 0 if it counted
    const Bytes partC = nal(3, 4, {0x80, 0x56});
    // perPacket lists how many units each packet must hold, in order; its sum is the number of
    // units in the case.
    struct Case { const char *name; std::vector<Bytes> units; std::vector<size_t> perPacket; };
    const Case cases[] = {
        {"an access unit delimiter begins one",
         {spsUnit(), ppsUnit(), idr(0).unit(), aud, idr(5).unit()}, {3, 2}},
        {"a second slice of the same picture does not",
         {spsUnit(), ppsUnit(), idr(0).unit(), idr(5).unit()}, {4}},
        {"a new frame_num begins one although first_mb is not 0",
         {spsUnit(), ppsUnit(), idr(0).unit(), pSlice(5, 1, 2).unit(), pSlice(0, 1, 2).unit()}, {3, 2}},
        {"a new pic_order_cnt_lsb begins one",
         {spsUnit(), ppsUnit(), pSlice(0, 1, 2).unit(), pSlice(5, 1, 4).unit()}, {3, 1}},
        {"nal_ref_idc 0 after a reference slice begins one",
         {spsUnit(), ppsUnit(), pSlice(0, 1, 2).unit(), pSlice(5, 1, 2, 0).unit()}, {3, 1}},
        {"another idr_pic_id begins one",
         {spsUnit(), ppsUnit(), idr(0, 0).unit(), idr(5, 1).unit()}, {3, 1}},
        {"another picture parameter set begins one",
         {spsUnit(), ppsUnit(), ppsUnit(second), pSlice(0, 1, 2).unit(), onPps(pSlice(5, 1, 2), 1).unit()}, {4, 1}},
        {"the bottom field after the top field begins one",
         {spsUnit(fields), ppsUnit(), field(false).unit(), field(true).unit()}, {3, 1}},
        {"the colour planes of one picture stay together",
         {spsUnit(planes), ppsUnit(), plane(idr(0), 0).unit(), plane(idr(0), 1).unit(), plane(idr(0), 2).unit(),
          plane(pSlice(0, 1, 2), 0).unit(), plane(pSlice(0, 1, 2), 1).unit()}, {5, 2}},
        {"a redundant slice travels with its primary picture",
         {spsUnit(), ppsUnit(redundant), redundantSlice(pSlice(0, 1, 2), 0).unit(),
          redundantSlice(pSlice(0, 1, 2), 1).unit(), redundantSlice(pSlice(0, 2, 4), 0).unit()}, {4, 1}},
        {"partition A of a new picture begins one",
         {spsUnit(), ppsUnit(), pSlice(0, 1, 2).unit(), withType(pSlice(0, 2, 4), 2).unit(), partB, partC}, {3, 3}},
        {"partitions B and C never begin one",
         {spsUnit(), ppsUnit(), withType(pSlice(0, 1, 2), 2).unit(), partB, partC}, {5}},
        {"without parameter sets partition A with first_mb 0 begins one",
         {pSlice(0, 1, 2).unit(), withType(pSlice(0, 1, 2), 2).unit()}, {1, 1}},
        {"without parameter sets a slice with first_mb 5 does not",
         {pSlice(0, 1, 2).unit(), pSlice(5, 2, 4).unit()}, {2}},
        {"SEI after a slice begins one, end of stream joins the last",
         {spsUnit(), ppsUnit(), idr(0).unit(), sei, pSlice(0, 1, 2).unit(), eos}, {3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes s = unitsOf(c.units);
        const std::vector<Bytes> whole = depacketizeAll(s);
        EXPECT_EQ(unitsPerPacket(whole), c.perPacket);
        // Picks the first case by the word in its name, so renaming it would silently drop this
        // check. The delimiter must be at the front of the new packet, not at the end of the old
        // one.
        if (std::string(c.name).find("delimiter") != std::string::npos && whole.size() == 2) {
            EXPECT_EQ(Bytes(whole[1].begin(), whole[1].begin() + 4), (Bytes{0, 0, 1, 9}));
        }
        // Every cut of the stream, in two pieces and in chunks of every size:
        // the packets are those of the whole.
        EXPECT_EQ(feedCut(s, {}), whole);
        // Tries each position, so a cut also falls inside every start code and slice header. The
        // number of feeds grows with the square of the length, which is bearable only because
        // these streams are short.
        for (size_t cut = 1; cut < s.size(); ++cut) EXPECT_EQ(feedCut(s, {cut}), whole) << "cut at " << cut;
        for (size_t n = 1; n < s.size(); ++n) EXPECT_EQ(feedCut(s, everyN(s.size(), n)), whole) << "chunks of " << n;
        EXPECT_EQ(feedCut(s, startCodeCuts(s)), whole);
    }
}

TEST(KavCMediaH264AnnexB, AssemblerWaitsForTheNextPicturesHeader) {
    const Bytes first = unitsOf({spsUnit(), ppsUnit(), idr(0).unit()});
    const Bytes second = pSlice(0, 1, 2).unit();
    const Bytes s = unitsOf({first, second});
    // One byte at a time: the first access unit leaves once enough of the
    // next slice's header has arrived to tell that it begins a new picture
    // (first_mb_in_slice, slice_type, the PPS id, frame_num), not before.
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&a), KAV_OK);
    // 0 means that no packet has come yet; the stored value is a count of bytes fed, so it is at
    // least 1.
    size_t firstOut = 0;
    std::vector<Bytes> got;
    for (size_t i = 0; i < s.size(); ++i) {
        Packets p;
        ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, &s[i], 1, &p.p, &p.n), KAV_OK);
        if (p.n > 0 && firstOut == 0) firstOut = i + 1;
        for (uint32_t k = 0; k < p.n; ++k) got.push_back(p.bytes(k));
    }
    // The fields that tell pictures apart (first_mb_in_slice, slice_type,
    // the PPS id, frame_num, pic_order_cnt_lsb: 1 + 5 + 1 + 4 + 6 bits) end
    // in the third byte after the header byte.
    EXPECT_EQ(firstOut, first.size() + 4 + 1 + 3);
    // The second picture is still held, as nothing has followed it. Only the flush below hands it
    // out.
    ASSERT_EQ(got.size(), 1u);
    Packets p;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n), KAV_OK);
    ASSERT_EQ(p.n, 1u);
    KavCMedia_H264StreamAssembler_destroy(&a);
}

// Every stream of the test data with the number of access units that
// ffmpeg's parser finds in it (tools/make-access-unit-counts.sh).
struct Fixture {
    // name is the file name from the table and is shown when a check fails; path is where the file
    // was found.
    std::string name, path;
    uint32_t accessUnits;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(kavtest::readTable(kavtest::sourcePath("tests/data/h264/access_units.tsv"), &rows));
    for (const auto &r : rows) {
        if (r.size() != 2) {
            ADD_FAILURE() << "bad row in access_units.tsv";
            continue;
        }
        std::string path = kavtest::sourcePath("tests/data/h264/" + r[0]);
        // A file missing from the source tree is looked for in the shared data. Without shared
        // data its row is skipped; with it the path is kept even if the file is absent there, and
        // the test that reads it then fails.
        if (!std::filesystem::exists(path)) {
            if (!kavtest::sharedDataAvailable()) continue;
            path = kavtest::sharedDataPath("h264/" + r[0]);
        }
        out.push_back({r[0], path, static_cast<uint32_t>(std::stoul(r[1]))});
    }
    return out;
}

TEST(KavCMediaH264AnnexB, EveryFixtureSplitsIntoItsAccessUnits) {
    const std::vector<Fixture> all = fixtures();
    // Since rows can be skipped, this minimum keeps the test from passing with few or no streams.
    ASSERT_GE(all.size(), 40u);
    for (const Fixture &f : all) {
        SCOPED_TRACE(f.name);
        Bytes s;
        ASSERT_TRUE(kavtest::readFile(f.path, &s));
        Packets p;
        ASSERT_EQ(KavCMedia_H264Depacketizer_depacketize(s.data(), s.size(), &p.p, &p.n), KAV_OK);
        EXPECT_EQ(p.n, f.accessUnits);
    }
}

// Every stream, fed whole, in chunks of 61 bytes, of 64 KiB, of random
// sizes and cut at every start code: the packets are the same. The first
// 256 KiB of each stream hold its parameter sets and first pictures, which
// is enough and keeps the run short under the sanitizers.
TEST(KavCMediaH264AnnexB, EveryFixtureGivesTheSamePacketsInAnyChunks) {
    const std::vector<Fixture> all = fixtures();
    ASSERT_GE(all.size(), 40u);
    // Goes up by one per stream, so each gets different random cuts that stay the same from run to
    // run.
    uint32_t seed = 1;
    for (const Fixture &f : all) {
        SCOPED_TRACE(f.name);
        Bytes s;
        ASSERT_TRUE(kavtest::readFile(f.path, &s));
        // The cut may fall inside a unit. That does no harm, because both sides of the comparison
        // get the same shortened bytes.
        if (s.size() > 262144) s.resize(262144);
        const std::vector<Bytes> whole = depacketizeAll(s);
        ASSERT_FALSE(whole.empty());
        // Compared as a bool, so a mismatch reports the stream's name and the expression without
        // printing the packet bytes.
        EXPECT_TRUE(feedCut(s, {}) == whole);
        EXPECT_TRUE(feedCut(s, everyN(s.size(), 61)) == whole);
        EXPECT_TRUE(feedCut(s, everyN(s.size(), 65536)) == whole);
        EXPECT_TRUE(feedCut(s, randomCuts(s.size(), 1, 700, seed++)) == whole);
        EXPECT_TRUE(feedCut(s, startCodeCuts(s)) == whole);
    }
}

TEST(KavCMediaH264AnnexB, AssemblerLimitAndArguments) {
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&a), KAV_OK);
    // Reused by the calls below. That works because they hand out no packets; otherwise the next
    // call would overwrite an array that still has to be freed.
    Packets p;
    // A null pointer is accepted only together with a size of 0.
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, nullptr, 0, &p.p, &p.n), KAV_OK);
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, nullptr, 1, &p.p, &p.n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n), KAV_OK);
    EXPECT_EQ(p.n, 0u);
    // A stream of slices with no end: held up to 64 MiB, then refused.
    Bytes chunk(1 << 20, 0x55);
    // A start code and the header of an IDR slice, followed by 0x55 bytes that contain no zeros
    // and so no further start code.
    chunk[0] = 0;
    chunk[1] = 0;
    chunk[2] = 1;
    chunk[3] = 0x65;
    // 64 chunks of 1 MiB add up to exactly 67108864 bytes, which is still within the limit.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, chunk.data(), chunk.size(), &p.p, &p.n), KAV_OK) << i;
        EXPECT_EQ(p.n, 0u);  // one VCL unit and nothing after it: nothing is complete
        chunk[2] = 0x55;     // only the first chunk starts a unit
    }
    EXPECT_EQ(a->capacity, 67108864u);
    const uint8_t one = 0x55;
    // This feed reports the error but has stored its byte, as the size shows. The status alone
    // therefore does not tell whether the bytes were taken.
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, &one, 1, &p.p, &p.n), KAV_MEM_ERR);
    EXPECT_EQ(a->size, 67108865u);
    // Once the limit is reported nothing more is taken: no growth behind
    // the error, however much the caller goes on feeding.
    const size_t capacity = a->capacity;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, chunk.data(), chunk.size(), &p.p, &p.n), KAV_MEM_ERR);
        EXPECT_EQ(p.n, 0u);
    }
    EXPECT_EQ(a->size, 67108865u);
    EXPECT_EQ(a->capacity, capacity);
    // One unit of more than 64 MiB cannot become a packet: the flush fails
    // too and keeps the bytes; the caller recreates the assembler.
    EXPECT_EQ(KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n), KAV_MEM_ERR);
    EXPECT_EQ(p.n, 0u);
    EXPECT_EQ(a->size, 67108865u);
    // The failed flush did not reset anything, so even a single byte is still refused.
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, &one, 1, &p.p, &p.n), KAV_MEM_ERR);
    KavCMedia_H264StreamAssembler_destroy(&a);
    KavCMedia_H264StreamAssembler_destroy(&a);
}

TEST(KavCMediaH264AnnexB, AssemblerStartsCleanAfterTheFlushThatFollowsItsLimit) {
    // Two pictures (first_mb 0 each, no parameter sets) of 40 and 30 MiB:
    // the feed that passes 64 MiB is refused, the next one too; the flush
    // hands out both pictures whole and the assembler takes bytes again.
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&a), KAV_OK);
    Bytes first(40u << 20, 0x55), second(30u << 20, 0x55);
    // The fifth byte, 0x88, starts with a 1 bit and so codes first_mb 0, which makes the second
    // buffer a new picture.
    for (Bytes *b : {&first, &second}) {
        (*b)[0] = 0; (*b)[1] = 0; (*b)[2] = 1; (*b)[3] = 0x65; (*b)[4] = 0x88;
    }
    Packets p;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, first.data(), first.size(), &p.p, &p.n), KAV_OK);
    EXPECT_EQ(p.n, 0u);
    ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, second.data(), second.size(), &p.p, &p.n), KAV_MEM_ERR);
    const Bytes tail = {0, 0, 1, 0x09, 0xF0};
    // Unlike the feed that crossed the limit, this one takes nothing: the size stays at the sum of
    // the two pictures.
    EXPECT_EQ(KavCMedia_H264StreamAssembler_feed(a, tail.data(), tail.size(), &p.p, &p.n), KAV_MEM_ERR);
    EXPECT_EQ(a->size, first.size() + second.size());
    Packets all;
    // The limit for packets applies to each picture alone, and 40 and 30 MiB are both below it, so
    // this flush succeeds where one oversized unit would fail.
    ASSERT_EQ(KavCMedia_H264StreamAssembler_flush(a, &all.p, &all.n), KAV_OK);
    ASSERT_EQ(all.n, 2u);
    EXPECT_EQ(KavCMedia_Packet_getSize(all.p[0]), first.size());
    EXPECT_EQ(KavCMedia_Packet_getSize(all.p[1]), second.size());
    EXPECT_EQ(a->size, 0u);
    // The delimiter ends the first picture, so one packet comes out at once. The delimiter and the
    // second picture stay held and are freed with the assembler.
    const Bytes next = unitsOf({idr(0).unit(), tail, idr(0, 1).unit()});
    Packets q;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, next.data(), next.size(), &q.p, &q.n), KAV_OK);
    EXPECT_EQ(q.n, 1u);
    KavCMedia_H264StreamAssembler_destroy(&a);
}

// Memory that runs out anywhere inside a feed or a flush gives status 2
// and loses nothing: feeding the same stream on afterwards gives the
// packets of a run without failures.
TEST(KavCMediaH264AnnexB, AssemblerSurvivesEveryAllocationFailure) {
    // Three access units: the parameter sets with both IDR slices, the SEI with its slice, and the
    // repeated parameter sets with the last slice.
    const Bytes s = unitsOf({spsUnit(), ppsUnit(), idr(0).unit(), idr(5).unit(), nal(0, 6, {0x05, 0x01, 0x00, 0x80}),
                             pSlice(0, 1, 2).unit(), spsUnit(), ppsUnit(), pSlice(0, 2, 4).unit()});
    const std::vector<Bytes> whole = depacketizeAll(s);
    ASSERT_EQ(whole.size(), 3u);
    const std::vector<size_t> cuts = everyN(s.size(), 7);
    int failures = 0;
    // Each round lets a later allocation fail, starting with the first. The loop ends after the
    // first round in which no allocation failed, so every one made on this path has had its turn.
    for (int n = 0;; ++n) {
        KavCMedia_H264StreamAssembler_t *a = nullptr;
        std::vector<Bytes> out;
        bool fired = false;
        {
            kavtest::FailNthAllocation fail(n);
            if (KavCMedia_H264StreamAssembler_create(&a) != KAV_OK) {
                EXPECT_TRUE(fail.disarm());
                EXPECT_EQ(a, nullptr);
                ++failures;
                continue;
            }
            size_t pos = 0;
            for (size_t i = 0; i <= cuts.size(); ++i) {
                const size_t end = i < cuts.size() ? cuts[i] : s.size();
                Packets p;
                // Tells two kinds of failure apart. If the size is unchanged the piece was not
                // stored and must be fed again; if it has grown the bytes are held, and feeding
                // them again would double them. Their packets then come with a later call.
                const size_t held = a->size;
                const kav_c_status_t st = KavCMedia_H264StreamAssembler_feed(a, s.data() + pos, end - pos, &p.p, &p.n);
                if (st != KAV_OK) {
                    EXPECT_EQ(st, KAV_MEM_ERR);
                    EXPECT_EQ(p.p, nullptr);
                    EXPECT_TRUE(fail.disarm());
                    // A failed append takes nothing: feed it again.
                    if (a->size == held) {
                        ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(a, s.data() + pos, end - pos, &p.p, &p.n), KAV_OK);
                    }
                }
                for (uint32_t k = 0; k < p.n; ++k) out.push_back(p.bytes(k));
                pos = end;
            }
            Packets p;
            kav_c_status_t st = KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n);
            if (st != KAV_OK) {
                EXPECT_EQ(st, KAV_MEM_ERR);
                EXPECT_TRUE(fail.disarm());
                // A failed flush keeps the held bytes, so the second attempt must return all that
                // is left.
                st = KavCMedia_H264StreamAssembler_flush(a, &p.p, &p.n);
            }
            EXPECT_EQ(st, KAV_OK);
            for (uint32_t k = 0; k < p.n; ++k) out.push_back(p.bytes(k));
            // In rounds with a failure disarm was already called above. It must still answer true
            // here, or the loop would end too early.
            fired = fail.disarm();
        }
        KavCMedia_H264StreamAssembler_destroy(&a);
        // Whichever allocation failed, the collected packets must match the undisturbed run in
        // number, order and content.
        EXPECT_EQ(out, whole) << "allocation " << n;
        if (!fired) break;
        ++failures;
    }
    // Guards against a loop that ends at once because the failures never reach the assembler.
    EXPECT_GT(failures, 5);
    // The depacketizer: status 2 and nothing handed out, then the same packets.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        Packets p;
        const kav_c_status_t st = KavCMedia_H264Depacketizer_depacketize(s.data(), s.size(), &p.p, &p.n);
        // True when an allocation failed during the call. Then both outputs must be empty;
        // otherwise the packets are compared one by one.
        if (fail.disarm()) {
            EXPECT_EQ(st, KAV_MEM_ERR);
            EXPECT_EQ(p.p, nullptr);
            EXPECT_EQ(p.n, 0u);
            return;
        }
        ASSERT_EQ(st, KAV_OK);
        ASSERT_EQ(p.n, whole.size());
        for (uint32_t k = 0; k < p.n; ++k) EXPECT_EQ(p.bytes(k), whole[k]);
    });
}

}  // namespace
