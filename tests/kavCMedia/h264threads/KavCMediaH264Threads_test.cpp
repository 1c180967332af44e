// tests/kavCMedia/h264threads/KavCMediaH264Threads_test.cpp
// The H.264 decoder's worker threads: every thread count and mode must give
// the pictures of one thread, on the conformance streams and on streams
// damaged so that slices fail or overlap, and a decoder freed in the middle
// of a stream must come back.
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"
#include "kavCMedia/h264/KavCMediaH264ReconThread.h"
#include "kavCMedia/h264/KavCMediaH264SliceThreads.h"
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include "../h264/KavH264TestDecode.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Mode {
    uint32_t threads;
    bool frameThreading;
};

std::string modeName(const testing::TestParamInfo<Mode> &info) {
    return "T" + std::to_string(info.param.threads) + (info.param.frameThreading ? "Frames" : "");
}

struct Decoded {
    std::string md5;
    uint32_t frames = 0;
    kav_c_status_t worst = KAV_OK;  // the worst status of the decode and flush calls
    bool operator==(const Decoded &o) const { return md5 == o.md5 && frames == o.frames && worst == o.worst; }
};

Decoded decodePath(const std::string &path, Mode m) {
    kavtool::DecodeOptions opt;
    opt.threads = m.threads;
    opt.frameThreading = m.frameThreading;
    kavtool::Md5Sink sink;
    kavtool::DecodeResult res;
    {
        kavtest::CaptureFd quiet(2);
        res = kavtool::decodeFile(path, opt, &sink);
    }
    Decoded d;
    d.md5 = sink.hex();
    d.frames = res.frames;
    d.worst = res.worst;
    return d;
}

struct Stream {
    std::string file;
    std::string frames;
    std::string md5;
};

std::vector<Stream> conformanceStreams() {
    std::vector<Stream> out;
    std::string tsv;
    if (!kavtest::readFile(kavtest::sharedDataPath("h264/streams.tsv"), &tsv)) return out;
    std::istringstream in(tsv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string f[6];
        for (std::string &x : f) std::getline(l, x, '\t');
        if (!f[0].empty()) out.push_back({f[0], f[4], f[5]});
    }
    return out;
}

const Mode kOneThread{1, false};

const Mode kModes[] = {{2, false}, {3, false}, {4, false}, {8, false}, {2, true}, {4, true}, {8, true}};

// Under ThreadSanitizer the corpus is dealt out over the modes, stream i to
// mode i mod 7, and a stream that misses its MD5 is not decoded again on
// one thread, so that the whole matrix costs one pass over the corpus; the
// other builds compare every stream of their modes with one thread.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kDealt = sizeof(kModes) / sizeof(kModes[0]);
constexpr bool kCompareMisses = false;
#else
constexpr size_t kDealt = 1;
constexpr bool kCompareMisses = true;
#endif

size_t modeIndex(Mode m) {
    for (size_t i = 0; i < sizeof(kModes) / sizeof(kModes[0]); ++i)
        if (kModes[i].threads == m.threads && kModes[i].frameThreading == m.frameThreading) return i;
    return 0;
}

class H264ThreadModes : public testing::TestWithParam<Mode> {};

// A stream that matches its MD5 must match in this mode too; one that does
// not must still give exactly the one-thread pictures.
TEST_P(H264ThreadModes, ConformanceStreamsDecodeAsOnOneThread) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    const std::vector<Stream> streams = conformanceStreams();
    ASSERT_FALSE(streams.empty());
    uint32_t exact = 0, decoded = 0;
    for (size_t i = modeIndex(GetParam()) % kDealt; i < streams.size(); i += kDealt) {
        const Stream &s = streams[i];
        ++decoded;
        const std::string path = kavtest::sharedDataPath("h264/" + s.file);
        const Decoded got = decodePath(path, GetParam());
        if (got.md5 == s.md5 && std::to_string(got.frames) == s.frames) {
            ++exact;
            continue;
        }
        if (!kCompareMisses) continue;
        const Decoded one = decodePath(path, kOneThread);
        EXPECT_FALSE(one.md5 == s.md5 && std::to_string(one.frames) == s.frames)
            << s.file << " matches on one thread but not in this mode: " << got.md5;
        EXPECT_TRUE(got == one) << s.file << ": " << got.md5 << " / " << got.frames << " frames, one thread "
                                << one.md5 << " / " << one.frames;
    }
    std::printf("%u of %u streams decoded match their MD5 in this mode\n", exact, decoded);
}

INSTANTIATE_TEST_SUITE_P(Modes, H264ThreadModes,
                         testing::ValuesIn(kModes),
                         modeName);

// The pools cap their thread counts; an empty join and a finish without a
// picture return at once.
TEST(H264ThreadPools, CountsAreCappedAndIdleCallsReturn) {
    KavCMedia_H264SliceThreads_t *st = nullptr;
    EXPECT_EQ(KavCMedia_H264SliceThreads_create(0, KavCMedia_H264Mb_decodeSlice, &st), KAV_ERR);
    EXPECT_EQ(st, nullptr);
    ASSERT_EQ(KavCMedia_H264SliceThreads_create(40, KavCMedia_H264Mb_decodeSlice, &st), KAV_OK);
    EXPECT_EQ(KavCMedia_H264SliceThreads_threadCount(st), 16u);
    uint32_t fresh = 7;
    EXPECT_EQ(KavCMedia_H264SliceThreads_join(st, &fresh), KAV_OK);
    EXPECT_EQ(fresh, 7u);
    EXPECT_FALSE(KavCMedia_H264SliceThreads_conflict(st));
    KavCMedia_H264SliceThreads_destroy(&st);
    EXPECT_EQ(st, nullptr);

    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264Dsp_init(&dsp);
    KavCMedia_H264DeblockThread_t *db = nullptr;
    ASSERT_EQ(KavCMedia_H264DeblockThread_create(&dsp, 20, nullptr, nullptr, &db), KAV_OK);
    EXPECT_EQ(db->numThreads, 8u);
    EXPECT_EQ(KavCMedia_H264DeblockThread_finish(db), 0u);
    KavCMedia_H264DeblockThread_pauseForParams(db);
    KavCMedia_H264DeblockThread_resumeWithParams(db, nullptr);
    KavCMedia_H264DeblockThread_destroy(&db);
    EXPECT_EQ(db, nullptr);
}

// --- Damaged streams ------------------------------------------------------

struct Nal {
    size_t start;  // first byte after the start code
    size_t end;
};

std::vector<Nal> findNals(const std::vector<uint8_t> &b) {
    std::vector<Nal> out;
    size_t i = 0;
    const size_t n = b.size();
    auto isStart = [&](size_t k) { return k + 3 <= n && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1; };
    while (i < n && !isStart(i)) ++i;
    while (i < n) {
        const size_t s = i + 3;
        size_t j = s;
        while (j < n && !isStart(j)) ++j;
        size_t e = j;
        while (e > s && b[e - 1] == 0) --e;  // a four-byte start code's zero
        out.push_back({s, e});
        i = j;
    }
    return out;
}

// first_mb_in_slice: the ue(v) right after the NAL header byte. The streams
// used here have no escape in those bytes (checked by the caller).
uint32_t readFirstMb(const std::vector<uint8_t> &b, const Nal &nal, uint32_t *bits) {
    size_t pos = 8 * (nal.start + 1);
    auto bit = [&](size_t p) { return (static_cast<uint32_t>(b[p / 8]) >> (7 - p % 8)) & 1u; };
    uint32_t zeros = 0;
    while (bit(pos) == 0 && zeros < 31) {
        ++zeros;
        ++pos;
    }
    ++pos;
    uint32_t v = 0;
    for (uint32_t k = 0; k < zeros; ++k) v = (v << 1) | bit(pos++);
    *bits = 2 * zeros + 1;
    return (1u << zeros) - 1 + v;
}

void writeFirstMb(std::vector<uint8_t> *b, const Nal &nal, uint32_t value, uint32_t bits) {
    const uint32_t code = value + 1;
    size_t pos = 8 * (nal.start + 1);
    for (uint32_t k = 0; k < bits; ++k, ++pos) {
        const uint32_t v = (code >> (bits - 1 - k)) & 1u;
        uint8_t &byte = (*b)[pos / 8];
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (pos % 8));
        byte = static_cast<uint8_t>(v ? (byte | mask) : (byte & ~mask));
    }
}

bool isSlice(const std::vector<uint8_t> &b, const Nal &nal) {
    const uint32_t t = b[nal.start] & 31u;
    return nal.end > nal.start + 4 && (t == 1 || t == 5);
}

// The low-delay desktop stream cut to its first `pictures` pictures (eight
// slices each), and the NAL units of those.
bool lowDelayStream(uint32_t pictures, std::vector<uint8_t> *out, std::vector<Nal> *nals) {
    std::vector<uint8_t> all;
    if (!kavtest::readFile(kavtest::sharedDataPath("h264/x264_lowdelay_desktop.264"), &all)) return false;
    const std::vector<Nal> found = findNals(all);
    uint32_t seen = 0;
    size_t cut = all.size();
    for (const Nal &n : found) {
        uint32_t bits = 0;
        if (isSlice(all, n) && readFirstMb(all, n, &bits) == 0 && seen++ == pictures) {
            cut = n.start - 3;
            break;
        }
    }
    out->assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
    *nals = findNals(*out);
    return true;
}

// The index of slice `slice` of picture `picture` among the NAL units.
size_t sliceIndex(const std::vector<uint8_t> &b, const std::vector<Nal> &nals, uint32_t picture, uint32_t slice) {
    int32_t pic = -1;
    uint32_t inPic = 0;
    for (size_t i = 0; i < nals.size(); ++i) {
        if (!isSlice(b, nals[i])) continue;
        uint32_t bits = 0;
        if (readFirstMb(b, nals[i], &bits) == 0) {
            ++pic;
            inPic = 0;
        }
        if (pic == static_cast<int32_t>(picture) && inPic == slice) return i;
        ++inPic;
    }
    return nals.size();
}

void expectSameInEveryMode(const std::vector<uint8_t> &stream, const char *what) {
    kavtest::TempDir dir;
    const std::string path = dir.file("damaged.264");
    ASSERT_TRUE(kavtest::writeFile(path, stream.data(), stream.size()));
    const Decoded one = decodePath(path, kOneThread);
    EXPECT_GT(one.frames, 0u);
    for (uint32_t t : {2u, 3u, 4u, 8u})
        for (bool frames : {false, true}) {
            const Decoded got = decodePath(path, {t, frames});
            EXPECT_TRUE(got == one) << what << ", " << t << " threads" << (frames ? " (frame threading)" : "")
                                    << ": " << got.md5 << " / " << got.frames << ", one thread " << one.md5 << " / "
                                    << one.frames;
        }
}

// A slice that starts inside the slice before it: slice threads claim the
// same macroblocks, the picture is decoded again one slice after another,
// and every mode gives the one-thread pictures.
TEST(H264ThreadDamage, OverlappingSlicesGiveTheSamePicturesInEveryMode) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> b;
    std::vector<Nal> nals;
    ASSERT_TRUE(lowDelayStream(5, &b, &nals));
    for (uint32_t picture : {0u, 3u}) {
        const size_t i = sliceIndex(b, nals, picture, 2);
        ASSERT_LT(i, nals.size());
        uint32_t bits = 0;
        const uint32_t first = readFirstMb(b, nals[i], &bits);
        uint32_t prevBits = 0;
        const uint32_t prev = readFirstMb(b, nals[sliceIndex(b, nals, picture, 1)], &prevBits);
        // Same code length, so the rest of the slice stays where it was.
        const uint32_t moved = std::max(prev + 1, (1u << (bits / 2)) - 1);
        ASSERT_LT(moved, first);
        ASSERT_EQ(b[nals[i].start + 1], 0u);
        writeFirstMb(&b, nals[i], moved, bits);
        uint32_t check = 0;
        ASSERT_EQ(readFirstMb(b, nals[i], &check), moved);
    }
    expectSameInEveryMode(b, "overlapping slices");
}

// Slices whose data breaks off in the middle: the picture is concealed the
// same way whichever thread decoded which slice.
TEST(H264ThreadDamage, SlicesFailingMidPictureGiveTheSamePicturesInEveryMode) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> b;
    std::vector<Nal> nals;
    ASSERT_TRUE(lowDelayStream(5, &b, &nals));
    for (uint32_t picture : {0u, 2u, 4u}) {
        const Nal &n = nals[sliceIndex(b, nals, picture, 3 + picture)];
        const size_t mid = n.start + (n.end - n.start) / 2;
        for (size_t k = mid; k < mid + 24 && k < n.end; ++k) b[k] = 0xFF;
    }
    expectSameInEveryMode(b, "broken slices");
}

// Every stream of a damaged-corpus table in every mode: the one-thread
// pictures, their number and the worst status. Returns the streams decoded.
uint32_t expectTableAsOnOneThread(const std::string &dir, const std::string &table) {
    std::string tsv;
    EXPECT_TRUE(kavtest::readFile(dir + "/" + table, &tsv)) << dir << "/" << table;
    std::istringstream in(tsv);
    std::string line;
    std::getline(in, line);  // header
    uint32_t streams = 0;
    while (std::getline(in, line)) {
        const std::string file = line.substr(0, line.find('\t'));
        if (file.empty()) continue;
        ++streams;
        const std::string path = dir + "/" + file;
        const Decoded one = decodePath(path, kOneThread);
        for (const Mode &m : kModes) {
            const Decoded got = decodePath(path, m);
            EXPECT_TRUE(got == one) << file << " T" << m.threads << (m.frameThreading ? "Frames" : "") << ": "
                                    << got.md5 << " / " << got.frames << " / status " << got.worst << ", one thread "
                                    << one.md5 << " / " << one.frames << " / status " << one.worst;
        }
    }
    return streams;
}

// The damaged corpus (lost IDR, lost P pictures and the like): every mode
// returns from decoding and flushing with the one-thread pictures.
TEST(H264ThreadDamage, DamagedCorpusGivesTheOneThreadPicturesInEveryMode) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    EXPECT_GT(expectTableAsOnOneThread(kavtest::sharedDataPath("h264"), "damaged.tsv"), 0u);
}

// Streams broken as outside input breaks them (made at build time from the
// conformance streams, each once decoded differently by some mode: repeated
// slices, repeated bytes, a cut, a frame_num gap, fields followed by another
// stream): every mode gives the one-thread pictures and status, run after run.
TEST(H264ThreadDamage, BrokenConformanceStreamsGiveTheOneThreadResultInEveryMode) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    EXPECT_EQ(expectTableAsOnOneThread(KAV_TEST_H264_DAMAGED_DIR, "damaged.tsv"), 6u);
}

// A decoder freed with a picture half decoded and its workers running
// returns, and frees everything (the sanitizers check the rest).
TEST(H264ThreadDamage, DecoderFreedMidStreamReturns) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> b;
    std::vector<Nal> nals;
    ASSERT_TRUE(lowDelayStream(3, &b, &nals));
    const size_t cut = nals[sliceIndex(b, nals, 2, 5)].start - 3;
    for (uint32_t t : {1u, 2u, 3u, 4u, 8u})
        for (bool frames : {false, true}) {
            // Two whole pictures and five slices of the third in one packet.
            KavCMedia_H264Decoder_t *dec = kavh264test::decoderFedOnePacket(b.data(), cut, t, frames);
            ASSERT_NE(dec, nullptr);
            KavCMedia_H264Decoder_destroy(&dec);
            EXPECT_EQ(dec, nullptr);
        }
}

// The slice threads take a picture only when its slices pay for them: the
// eight slices of 450 macroblocks of the desktop stream do, one slice or
// twenty slices of 15 macroblocks do not (their copies and hand-offs would
// cost more than decoding them on one thread). The picture is left open by
// cutting the packet inside it.
TEST(H264ThreadPools, SliceThreadsTakeOnlyPicturesWhoseSlicesPayForThem) {
    struct Case {
        const char *what;
        bool shared;
        const char *file;
        uint32_t picture, slice;  // the packet ends before this slice
        bool parallel;
    };
    const Case cases[] = {
        {"8 slices of 450 macroblocks", true, "h264/x264_lowdelay_desktop.264", 2, 5, true},
        {"20 slices of 15 macroblocks", false, "tests/data/h264/recon_cabac_slices20_small.264", 1, 12, false},
    };
    for (const Case &c : cases) {
        if (c.shared && !kavtest::sharedDataAvailable()) continue;
        std::vector<uint8_t> b;
        ASSERT_TRUE(kavtest::readFile(c.shared ? kavtest::sharedDataPath(c.file) : kavtest::sourcePath(c.file), &b));
        const std::vector<Nal> nals = findNals(b);
        const size_t i = sliceIndex(b, nals, c.picture, c.slice);
        ASSERT_LT(i, nals.size()) << c.what;
        for (uint32_t t : {1u, 4u, 8u}) {
            KavCMedia_H264Decoder_t *dec = kavh264test::decoderFedOnePacket(b.data(), nals[i].start - 3, t, false);
            ASSERT_NE(dec, nullptr);
            EXPECT_EQ(dec->engine->curParallel, c.parallel && t >= 4) << c.what << ", " << t << " threads";
            KavCMedia_H264Decoder_destroy(&dec);
        }
    }
}

}  // namespace

// --- Reconstruction thread ------------------------------------------------

// Pictures of 1200 macroblocks in 12 slices make the parser wait for the
// ring's 512 records; pictures of 300 in 20 slices make its ninth slice wait
// for the snapshot of the first while that is still being reconstructed.
// Every thread count gives ffmpeg's pictures.
TEST(H264ReconRing, PicturesBeyondTheRingAndItsSnapshotsDecodeAsFfmpeg) {
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(kavtest::readTable(kavtest::sourcePath("tests/data/h264/recon.tsv"), &rows));
    for (const auto &r : rows) {
        ASSERT_GE(r.size(), 3u);
        const std::string &file = r[0], &frames = r[1], &md5 = r[2];
        for (uint32_t t : {1u, 3u, 4u, 8u}) {
            const Decoded got = decodePath(kavtest::sourcePath("tests/data/h264/" + file), {t, false});
            EXPECT_EQ(got.md5, md5) << file << ", " << t << " threads";
            EXPECT_EQ(std::to_string(got.frames), frames) << file << ", " << t << " threads";
        }
    }
    EXPECT_EQ(rows.size(), 3u);
}

// The decoder's thread set never loses to one thread, and the reconstruction
// pipeline does (its hand-offs cost more than they save): no thread count
// runs it. A thread without work drains and stops at once.
TEST(H264ReconRing, DecoderRunsNoReconstructionThreadAndAnIdleOneStops) {
    std::vector<uint8_t> b;
    ASSERT_TRUE(kavtest::readFile(kavtest::sourcePath("tests/data/h264/recon_cavlc_slices12.264"), &b));
    for (uint32_t t : {1u, 2u, 3u, 4u, 8u}) {
        KavCMedia_H264Decoder_t *dec = kavh264test::decoderFedOnePacket(b.data(), b.size(), t, false);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->engine->recon, nullptr) << t << " threads";
        KavCMedia_H264Decoder_destroy(&dec);
    }
    KavCMedia_H264ReconThread_t *r = nullptr;
    ASSERT_EQ(KavCMedia_H264ReconThread_create(KavCMedia_H264Mb_reconstruct, &r), KAV_OK);
    KavCMedia_H264ReconThread_drain(r);
    KavCMedia_H264ReconThread_destroy(&r);
    EXPECT_EQ(r, nullptr);
    KavCMedia_H264ReconThread_drain(nullptr);
    KavCMedia_H264ReconThread_destroy(&r);
}

// The ring driven directly with macroblocks that need no samples: 20 slices
// of 60 records cycle the 8 snapshots and wrap the 512 records twice; every
// slot comes back to the parser with its levels cleared, and the thread is
// destroyed with records still queued.
TEST(H264ReconRing, RingWrapsAndHandsBackClearedSlots) {
    KavCMedia_H264Picture_t pic{};
    pic.widthMbs = 4;
    pic.heightMbs = 4;
    KavCMedia_H264SliceHeader_t sh{};
    KavCMedia_H264Sps_t sps{};
    sps.bitDepthLuma = sps.bitDepthChroma = 8;
    sps.chromaFormatIdc = 1;
    KavCMedia_H264Pps_t pps{};
    KavCMedia_H264SliceCtx_t s{};
    s.pic = &pic;
    s.sh = &sh;
    s.sps = &sps;
    s.pps = &pps;
    s.refList = s.refLists[0];
    KavCMedia_H264MbInfo_t mb{};
    KavCMedia_H264ReconThread_t *t = nullptr;
    ASSERT_EQ(KavCMedia_H264ReconThread_create(KavCMedia_H264Mb_reconstruct, &t), KAV_OK);
    uint32_t dirty = 0, pushed = 0;
    for (uint32_t slice = 0; slice < 20; ++slice) {
        KavCMedia_H264Coeffs_t *co = KavCMedia_H264ReconThread_startSlice(t, &s);
        for (uint32_t i = 0; i < 60; ++i, ++pushed) {
            if (co->coeff4x4[0][0][0] != 0 || co->coeff8x8[2][3][63] != 0 || co->dc[2][15] != 0) ++dirty;
            co->coeff4x4[0][0][0] = 7;
            co->coeff8x8[2][3][63] = 1;
            co->dc[2][15] = -3;
            KavCMedia_H264MbRecon_t *r = KavCMedia_H264ReconThread_record(t);
            *r = KavCMedia_H264MbRecon_t{};
            r->pic = &pic;
            r->mb = &mb;
            r->reconKind = KAV_H264_RECON_NONE;
            r->coeffsDirty = true;
            co = KavCMedia_H264ReconThread_push(t);
        }
    }
    EXPECT_EQ(pushed, 1200u);
    EXPECT_EQ(dirty, 0u);
    KavCMedia_H264ReconThread_destroy(&t);
    EXPECT_EQ(t, nullptr);
}
