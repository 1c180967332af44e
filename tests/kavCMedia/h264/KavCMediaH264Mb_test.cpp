#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Mb.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include "KavH264TestBits.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each coded_block_pattern table maps its code numbers onto every pattern
// exactly once, and the short ones onto luma-only patterns.
TEST(KavCMediaH264Mb, CodedBlockPatternTablesArePermutations) {
    struct Case {
        const char *name;
        const uint8_t *table;
        size_t n;
    };
    const Case cases[] = {{"intra", kav_h264_cbpIntra, 48},
                          {"inter", kav_h264_cbpInter, 48},
                          {"intra without chroma", kav_h264_cbpIntraNoChroma, 16},
                          {"inter without chroma", kav_h264_cbpInterNoChroma, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::set<uint8_t> seen(c.table, c.table + c.n);
        EXPECT_EQ(seen.size(), c.n);
        EXPECT_EQ(*seen.rbegin(), c.n - 1);
    }
    // The cheapest codes: intra favours everything coded, inter nothing.
    EXPECT_EQ(kav_h264_cbpIntra[0], 47);
    EXPECT_EQ(kav_h264_cbpInter[0], 0);
    EXPECT_EQ(kav_h264_cbpIntraNoChroma[0], 15);
    EXPECT_EQ(kav_h264_cbpInterNoChroma[0], 0);
}

struct OracleRow {
    std::string file, md5, state;
};

std::vector<OracleRow> readOracle() {
    std::vector<OracleRow> rows;
    std::string text;
    if (!kavtest::readFile(kavtest::sourcePath("tests/data/h264/unfiltered_md5.tsv"), &text)) return rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("file\t", 0) == 0) continue;
        std::istringstream l(line);
        OracleRow r;
        std::getline(l, r.file, '\t');
        std::getline(l, r.md5, '\t');
        std::getline(l, r.state, '\t');
        rows.push_back(r);
    }
    return rows;
}

// The CAVLC conformance streams against the unfiltered pictures of a stock
// decoder (the deblocking filter is not applied yet): the streams marked
// "pass" must match; the others are reported until their tools land.
TEST(KavCMediaH264Mb, CavlcStreamsMatchTheUnfilteredOracle) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    const std::vector<OracleRow> rows = readOracle();
    ASSERT_FALSE(rows.empty());
    // The oracle is unfiltered: compare reconstruction alone.
    _kav_h264_deblock_skip_for_test(true);
    auto restore = kav::scope_exit([] { _kav_h264_deblock_skip_for_test(false); });
    uint32_t pass = 0;
    for (const OracleRow &r : rows) {
        SCOPED_TRACE(r.file);
        kavtool::Md5Sink sink;
        kavtool::DecodeResult res;
        {
            kavtest::CaptureFd cap(1);
            res = kavtool::decodeFile(kavtest::sharedDataPath("h264/" + r.file), {}, &sink);
        }
        const bool ok = res.ok && sink.hex() == r.md5;
        std::printf("%s %s\n", ok ? "pass" : "FAIL", r.file.c_str());
        pass += ok ? 1 : 0;
        if (r.state == "pass") {
            EXPECT_TRUE(ok);
        }
    }
    std::printf("unfiltered CAVLC streams: %u of %zu match\n", pass, rows.size());
}

// A stream that declares no reordering hands out each picture in the call
// that completes it, stamped with that call's packet.
TEST(KavCMediaH264Mb, LowDelayStreamOutputsEachPictureAtOnce) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> file;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_cavlc_baseline.264"), &file));
    KavCMedia_H264Decoder_t *dec = nullptr;
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    ASSERT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&asmb), KAV_OK);
    std::vector<KavCMedia_Packet_t *> all;
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(asmb, file.data(), file.size(), &packets, &n), KAV_OK);
    all.insert(all.end(), packets, packets + n);
    kav_mem_free(packets);
    ASSERT_EQ(KavCMedia_H264StreamAssembler_flush(asmb, &packets, &n), KAV_OK);
    all.insert(all.end(), packets, packets + n);
    kav_mem_free(packets);
    uint32_t frames = 0, late = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        KavCMedia_Packet_setSequenceNumber(all[i], i + 1);
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(KavCMedia_H264Decoder_decodePacket(dec, all[i], &out, &count), KAV_OK);
        EXPECT_LE(count, 1u);
        for (uint32_t k = 0; k < count; ++k)
            if (KavCMedia_ImageFrame_getSequenceNumber(out[k]) != i + 1) ++late;
        frames += count;
        KavCMedia_H264Decoder_freeFrames(&out, count);
        KavCMedia_Packet_release(&all[i]);
    }
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(KavCMedia_H264Decoder_flush(dec, &out, &count), KAV_OK);
    KavCMedia_H264Decoder_freeFrames(&out, count);
    EXPECT_EQ(count, 0u);  // nothing was held back
    EXPECT_EQ(frames, 24u);
    EXPECT_EQ(late, 0u);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    KavCMedia_H264Decoder_destroy(&dec);
}

// A picture completed by a packet is handed out even when a later unit of
// the same packet fails.
TEST(KavCMediaH264Mb, FramesSurviveALaterFailureInTheCall) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> file;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_cavlc_baseline.264"), &file));
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_create(&asmb), KAV_OK);
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(KavCMedia_H264StreamAssembler_feed(asmb, file.data(), file.size(), &packets, &n), KAV_OK);
    ASSERT_GT(n, 0u);
    // The first access unit (parameter sets and the intra picture), then a
    // slice naming a picture parameter set that never came.
    std::vector<uint8_t> bytes(packets[0]->data, packets[0]->data + packets[0]->size);
    const uint8_t bad[] = {0, 0, 0, 1, 0x65, 0x88, 0x34};
    bytes.insert(bytes.end(), bad, bad + sizeof bad);
    KavCMedia_H264Depacketizer_freePackets(&packets, n);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    KavCMedia_H264Decoder_t *dec = nullptr;
    ASSERT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
    KavCMedia_Packet_t *p = nullptr;
    ASSERT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, bytes.data(),
                                    bytes.size(), nullptr, nullptr, &p),
              KAV_OK);
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    kav_c_status_t st;
    {
        kavtest::CaptureFd quiet(1);
        st = KavCMedia_H264Decoder_decodePacket(dec, p, &out, &count);
    }
    EXPECT_EQ(st, KAV_ERR);
    EXPECT_EQ(count, 1u);
    KavCMedia_H264Decoder_freeFrames(&out, count);
    KavCMedia_Packet_release(&p);
    KavCMedia_H264Decoder_destroy(&dec);
}

// Pictures of 9 to 14 bits (intra and inter, CAVLC and CABAC, weighted and
// bi-predicted) against a stock decoder's MD5s of the fixtures that
// tools/make-h264-deep-fixtures.py made, with the processor's kernels, the
// portable ones and frame threading alike.
TEST(KavCMediaH264Mb, DeepSampleFixturesMatchTheStockDecoder) {
    std::string tsv;
    ASSERT_TRUE(kavtest::readFile(kavtest::sourcePath("tests/data/h264/deep_md5.tsv"), &tsv));
    struct Mode {
        const char *name;
        kavtool::DecodeOptions options;
    };
    Mode modes[3] = {{"default kernels", {}}, {"portable kernels", {}}, {"frame threads", {}}};
    modes[1].options.scalarKernels = true;
    modes[2].options.threads = 4;
    modes[2].options.frameThreading = true;
    std::istringstream in(tsv);
    std::string line;
    std::set<std::string> depths;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("file\t", 0) == 0) continue;
        std::istringstream l(line);
        std::string file, depth, md5, frames;
        std::getline(l, file, '\t');
        std::getline(l, depth, '\t');
        std::getline(l, md5, '\t');
        std::getline(l, frames, '\t');
        depths.insert(depth);
        for (const Mode &m : modes) {
            SCOPED_TRACE(file + ", " + m.name);
            kavtool::Md5Sink sink;
            kavtool::DecodeResult res;
            {
                kavtest::CaptureFd quiet(1);
                res = kavtool::decodeFile(kavtest::sourcePath("tests/data/h264/" + file), m.options, &sink);
            }
            EXPECT_TRUE(res.ok);
            EXPECT_EQ(res.worst, KAV_OK);
            EXPECT_EQ(std::to_string(res.frames), frames);
            EXPECT_EQ(sink.hex(), md5);
        }
    }
    EXPECT_EQ(depths, (std::set<std::string>{"9", "10", "12", "14"}));
}

class BytesSink : public kavtool::FrameSink {
public:
    bool write(const uint8_t *data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

// I_PCM samples of deep pictures are kept as coded, each component at its own
// depth, and the Intra 16x16 and chroma DC predictions of the macroblock
// beside them average them (output frames carry every plane at the deepest
// component's depth).
TEST(KavCMediaH264Mb, DeepPcmSamplesAreKeptAndPredictTheirNeighbour) {
    struct Case {
        uint32_t luma, chroma;
    };
    const Case kCases[] = {{9, 9}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {14, 9}, {8, 10}};
    std::mt19937 rng(2);
    kavtest::TempDir dir;
    for (const Case &c : kCases) {
        SCOPED_TRACE(::testing::Message() << "luma " << c.luma << " bits, chroma " << c.chroma);
        kavh264test::Sps sps;
        sps.profile = 244;
        sps.bitDepthLumaMinus8 = c.luma - 8;
        sps.bitDepthChromaMinus8 = c.chroma - 8;
        sps.widthMbsMinus1 = 1;  // 32 x 16
        sps.heightMapUnitsMinus1 = 0;
        std::vector<uint8_t> stream = kavh264test::nal(3, 7, sps.rbsp());
        kavh264test::append(stream, kavh264test::nal(3, 8, kavh264test::Pps{}.rbsp()));
        kavh264test::BitWriter w;
        w.ue(0);     // first_mb_in_slice
        w.ue(7);     // I
        w.ue(0);     // pps
        w.u(4, 0);   // frame_num
        w.ue(0);     // idr_pic_id
        w.u(6, 0);   // pic_order_cnt_lsb
        w.u(2, 0);   // dec_ref_pic_marking
        w.se(0);     // slice_qp_delta
        w.ue(1);     // deblocking off: the output is the reconstruction
        w.ue(25);    // I_PCM
        while (w.bits() % 8 != 0) w.bit(0);
        uint32_t y[16][16], cb[8][8], cr[8][8];
        for (auto &row : y)
            for (uint32_t &v : row) w.u(c.luma, v = static_cast<uint32_t>(rng()) & ((1u << c.luma) - 1));
        for (auto *plane : {cb, cr})
            for (int r = 0; r < 8; ++r)
                for (uint32_t &v : plane[r]) w.u(c.chroma, v = static_cast<uint32_t>(rng()) & ((1u << c.chroma) - 1));
        w.ue(3);         // I_16x16, DC prediction, no coded blocks
        w.ue(0);         // chroma DC prediction
        w.se(0);         // mb_qp_delta
        w.u(6, 3);       // luma DC coeff_token, nC 16 from the I_PCM neighbour: no coefficients
        w.trailing();
        kavh264test::append(stream, kavh264test::nal(3, 5, w.bytes()));
        const std::string path = dir.file("pcm.264");
        ASSERT_TRUE(kavtest::writeFile(path, stream.data(), stream.size()));
        BytesSink sink;
        kavtool::DecodeResult res;
        {
            kavtest::CaptureFd quiet(1);
            res = kavtool::decodeFile(path, {}, &sink);
        }
        ASSERT_EQ(res.frames, 1u);
        EXPECT_EQ(res.worst, KAV_OK);
        ASSERT_EQ(sink.bytes.size(), 2u * (32 * 16 + 2 * 16 * 8));
        const uint32_t depth = std::max(c.luma, c.chroma);
        auto at = [&](size_t i) { return static_cast<uint32_t>(sink.bytes[2 * i] | (sink.bytes[2 * i + 1] << 8)); };
        uint32_t left = 0;
        for (int r = 0; r < 16; ++r) left += y[r][15];
        const uint32_t dcY = (left + 8) >> 4;
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t x = 0; x < 32; ++x)
                ASSERT_EQ(at(r * 32 + x), (x < 16 ? y[r][x] : dcY) << (depth - c.luma)) << "luma " << x << "," << r;
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t(*plane)[8] = k == 0 ? cb : cr;
            const size_t base = 32 * 16 + k * 16 * 8;
            for (uint32_t r = 0; r < 8; ++r) {
                const uint32_t half = r & 4;
                const uint32_t dc =
                    (plane[half][7] + plane[half + 1][7] + plane[half + 2][7] + plane[half + 3][7] + 2) >> 2;
                for (uint32_t x = 0; x < 16; ++x)
                    ASSERT_EQ(at(base + r * 16 + x), (x < 8 ? plane[r][x] : dc) << (depth - c.chroma))
                        << "chroma " << k << " " << x << "," << r;
            }
        }
    }
}

}  // namespace
