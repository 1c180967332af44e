#include "kavCNet/net/rtsp/KavCRtpH264Depacketizer.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCNet/net/KavCRtpPacket.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

Bytes rtp(uint16_t seq, bool marker, const Bytes &payload, uint32_t ts = 0) {
    Bytes b(12 + payload.size());
    KavCRtpPacket_t p{};
    p.version = 2;
    p.marker = marker;
    p.payload_type = 96;
    p.sequence_number = seq;
    p.timestamp = ts;
    p.payload = payload.data();
    p.payload_len = payload.size();
    size_t len = 0;
    EXPECT_EQ(KavCRtpPacket_serialize(&p, b.data(), b.size(), &len), KAV_OK);
    return b;
}

// A depacketizer writing into a memory stream.
struct Rig {
    void *sink = KavCMemStream_createWriter();
    KavCRtpH264Depacketizer_t dp{};
    Rig() { KavCRtpH264Depacketizer_init(&dp, sink); }
    ~Rig() {
        KavCRtpH264Depacketizer_deinit(&dp);
        KavCMemStream_delete(&sink);
    }
    kav_c_status_t feed(const Bytes &b) { return KavCRtpH264Depacketizer_processPacket(&dp, b.data(), b.size()); }
    Bytes out() const {
        const uint8_t *d = KavCMemStream_writerData(sink);
        return d == nullptr ? Bytes{} : Bytes(d, d + KavCMemStream_writerLength(sink));
    }
};

// The test server's packet lists (every packetization, loss, duplicates,
// reordering, the wrap, malformed packets) give the Annex B bytes, counters
// and statuses of the model of the rules.
TEST(KavCRtpH264Depacketizer, AgreesWithTheModelOnServerPacketLists) {
    const std::string text = kavtest::oracleText("rtp_h264");
    ASSERT_FALSE(text.empty());
    int cases = 0;
    for (const std::string &line : split(text, '\n')) {
        const auto f = split(line, ' ');
        if (f.empty() || f[0] != "depack") continue;
        ASSERT_EQ(f.size(), 8u) << line.substr(0, 80);
        SCOPED_TRACE(f[1]);
        ++cases;
        Rig r;
        kavtest::CaptureFd quiet(1);  // gaps and drops are logged
        std::string statuses;
        for (const std::string &hex : split(f[2], ',')) {
            const Bytes pkt = kavtest::bytesOf(kavtest::oracleBytes(hex));
            const kav_c_status_t st = r.feed(pkt);
            statuses += (statuses.empty() ? "" : ",") + std::to_string(st);
        }
        EXPECT_EQ(r.out(), kavtest::bytesOf(kavtest::oracleBytes(f[3])));
        EXPECT_EQ(std::to_string(r.dp.nal_count), f[4]);
        EXPECT_EQ(std::to_string(r.dp.frame_count), f[5]);
        EXPECT_EQ(std::to_string(r.dp.seq_gap_count), f[6]);
        EXPECT_EQ(statuses, f[7]);
    }
    EXPECT_GE(cases, 25);
}

std::vector<Bytes> annexBUnits(const Bytes &s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        if (end > starts[k]) units.emplace_back(s.begin() + static_cast<ptrdiff_t>(starts[k]),
                                                s.begin() + static_cast<ptrdiff_t>(end));
    }
    return units;
}

// Without loss, the units that come out are the file's own.
TEST(KavCRtpH264Depacketizer, CleanPacketsGiveBackTheFilesUnits) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    Bytes file;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_cavlc_baseline.264"), &file));
    Rig r;
    size_t packets = 0;
    for (const std::string &line : split(kavtest::oracleText("rtp_h264"), '\n')) {
        const auto f = split(line, ' ');
        if (f.size() != 3 || f[0] != "file") continue;
        ASSERT_EQ(r.feed(kavtest::bytesOf(kavtest::oracleBytes(f[2]))), KAV_OK);
        ++packets;
    }
    ASSERT_GT(packets, 20u);
    EXPECT_EQ(annexBUnits(r.out()), annexBUnits(file));
    EXPECT_EQ(r.dp.seq_gap_count, 0u);
}

// ffmpeg's RTP muxer (single units, STAP-A, FU-A) gives back the file too.
TEST(KavCRtpH264Depacketizer, FfmpegPacketsGiveBackTheFilesUnits) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
    Bytes file;
    std::string text;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_cavlc_baseline.264"), &file));
    ASSERT_TRUE(kavtest::readFile(kavtest::sourcePath("tests/data/rtp/ffmpeg_x264_cavlc_baseline.txt"), &text));
    Rig r;
    for (const std::string &line : split(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        ASSERT_EQ(r.feed(kavtest::bytesOf(kavtest::oracleBytes(line))), KAV_OK);
    }
    EXPECT_EQ(annexBUnits(r.out()), annexBUnits(file));
    EXPECT_EQ(r.dp.frame_count, 24u);
}

TEST(KavCRtpH264Depacketizer, PartEdgeCases) {
    {
        SCOPED_TRACE("sequence 65535 then 0 is consecutive; 10 then 12 is one gap");
        Rig r;
        EXPECT_EQ(r.feed(rtp(65535, false, {0x41, 1})), KAV_OK);
        EXPECT_EQ(r.feed(rtp(0, false, {0x41, 2})), KAV_OK);
        EXPECT_EQ(r.dp.seq_gap_count, 0u);
        EXPECT_EQ(r.feed(rtp(10, false, {0x41, 3})), KAV_OK);
        EXPECT_EQ(r.feed(rtp(12, true, {0x41, 4})), KAV_OK);
        EXPECT_EQ(r.dp.seq_gap_count, 2u);  // 0 -> 10 and 10 -> 12
        EXPECT_EQ(r.dp.frame_count, 1u);
    }
    {
        SCOPED_TRACE("STAP-A with a 5-byte and a 3-byte unit");
        Rig r;
        EXPECT_EQ(r.feed(rtp(1, true, {0x18, 0, 5, 0x67, 1, 2, 3, 4, 0, 3, 0x68, 5, 6})), KAV_OK);
        EXPECT_EQ(r.out(), (Bytes{0, 0, 0, 1, 0x67, 1, 2, 3, 4, 0, 0, 0, 1, 0x68, 5, 6}));
        EXPECT_EQ(r.dp.nal_count, 2u);
    }
    {
        SCOPED_TRACE("FU-A start, middle, end");
        Rig r;
        EXPECT_EQ(r.feed(rtp(1, false, {0x7C, 0x85, 0xA})), KAV_OK);
        EXPECT_EQ(r.feed(rtp(2, false, {0x7C, 0x05, 0xB})), KAV_OK);
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.feed(rtp(3, true, {0x7C, 0x45, 0xC})), KAV_OK);
        EXPECT_EQ(r.out(), (Bytes{0, 0, 0, 1, 0x65, 0xA, 0xB, 0xC}));
    }
    {
        SCOPED_TRACE("a lost middle fragment drops the run");
        Rig r;
        kavtest::CaptureFd log(1);
        EXPECT_EQ(r.feed(rtp(1, false, {0x7C, 0x85, 0xA})), KAV_OK);
        EXPECT_EQ(r.feed(rtp(3, true, {0x7C, 0x45, 0xC})), KAV_OK);
        EXPECT_TRUE(r.out().empty());
        const std::string text = log.text();
        EXPECT_NE(text.find("[KavCRtpH264Depacketizer] RTP sequence gap: expected 2, got 3\n"), std::string::npos);
        EXPECT_NE(text.find("FU-A continuation with no active run -- discarding\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("FU-A with one byte, null arguments, a packet that does not parse");
        Rig r;
        EXPECT_EQ(r.feed(rtp(1, false, {0x7C})), KAV_PARAM_ERR);
        const uint8_t shortPkt[5] = {0x80};
        EXPECT_EQ(KavCRtpH264Depacketizer_processPacket(&r.dp, shortPkt, 5), KAV_PARAM_ERR);
        EXPECT_EQ(KavCRtpH264Depacketizer_processPacket(nullptr, shortPkt, 5), KAV_PARAM_ERR);
        EXPECT_EQ(r.dp.have_last_seq, 1);  // the one-byte FU-A packet itself parsed
    }
}

TEST(KavCRtpH264Depacketizer, ParameterSetsComeFirst) {
    Rig r;
    const uint8_t sps[] = {0x67, 0x42};
    const uint8_t pps[] = {0x68, 0xCE};
    EXPECT_EQ(KavCRtpH264Depacketizer_writeParameterSets(&r.dp, sps, 2, pps, 2), KAV_OK);
    EXPECT_EQ(KavCRtpH264Depacketizer_writeParameterSets(&r.dp, sps, 0, pps, 0), KAV_OK);
    EXPECT_EQ(r.out(), (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}));
    EXPECT_EQ(KavCRtpH264Depacketizer_writeParameterSets(&r.dp, nullptr, 0, pps, 2), KAV_PARAM_ERR);
    EXPECT_EQ(KavCRtpH264Depacketizer_writeParameterSets(nullptr, sps, 2, pps, 2), KAV_PARAM_ERR);
}

// A sink that takes only a given number of writes.
struct FailingSink {
    kav_c_stream stream;
    int writesLeft;
};
int32_t failingIsOpen(void *) { return 0; }
int32_t failingWrite(void *s, const void *, int32_t size) {
    auto *f = static_cast<FailingSink *>(s);
    if (f->writesLeft <= 0) return -1;
    f->writesLeft--;
    return size;
}
kav_c_stream_vtbl g_failingVtbl = {nullptr, failingIsOpen, nullptr, failingWrite, nullptr, nullptr,
                                   nullptr, nullptr,       nullptr, nullptr,      nullptr, nullptr};

TEST(KavCRtpH264Depacketizer, SinkFailuresAreReportedPerUnit) {
    for (int allowed : {0, 1, 2, 3}) {
        SCOPED_TRACE(allowed);
        FailingSink sink{{&g_failingVtbl, nullptr}, allowed};
        KavCRtpH264Depacketizer_t dp;
        KavCRtpH264Depacketizer_init(&dp, &sink);
        const uint8_t sps[] = {0x67};
        const uint8_t pps[] = {0x68};
        kavtest::CaptureFd log(1);
        EXPECT_EQ(KavCRtpH264Depacketizer_writeParameterSets(&dp, sps, 1, pps, 1), allowed >= 4 ? KAV_OK : KAV_IO_ERR);
        EXPECT_EQ(dp.nal_count, allowed >= 2 ? 1u : 0u);
        EXPECT_NE(log.text().find("sink stream write short/failed for a 1-byte NAL\n"), std::string::npos);
        // Later units are tried again.
        sink.writesLeft = 2;
        const Bytes p = rtp(1, true, {0x65, 9});
        EXPECT_EQ(KavCRtpH264Depacketizer_processPacket(&dp, p.data(), p.size()), KAV_OK);
        KavCRtpH264Depacketizer_deinit(&dp);
    }
}

// A fragmented unit stops at 4 MiB: the run is dropped with a log line,
// never written in part, and the next unit comes through.
TEST(KavCRtpH264Depacketizer, FragmentedUnitStopsAtFourMebibytes) {
    Rig r;
    const size_t frag = 60000;
    Bytes body(frag + 2, 0x11);
    body[0] = 0x7C;
    body[1] = 0x85;
    uint16_t seq = 0;
    kavtest::CaptureFd log(1);
    ASSERT_EQ(r.feed(rtp(seq++, false, body)), KAV_OK);
    body[1] = 0x05;
    kav_c_status_t st = KAV_OK;
    size_t held = 1 + frag;
    while (st == KAV_OK) {
        st = r.feed(rtp(seq++, false, body));
        if (st == KAV_OK) held += frag;
    }
    EXPECT_EQ(st, KAV_MEM_ERR);
    EXPECT_LE(held, static_cast<size_t>(KAV_RTP_H264_MAX_FU_SIZE));
    EXPECT_GT(held + frag, static_cast<size_t>(KAV_RTP_H264_MAX_FU_SIZE));
    EXPECT_NE(log.text().find("FU-A unit exceeds 4194304 bytes -- dropping the run\n"), std::string::npos);
    body[1] = 0x45;
    EXPECT_EQ(r.feed(rtp(seq++, true, body)), KAV_OK);  // continuation of a dropped run: nothing
    EXPECT_TRUE(r.out().empty());
    EXPECT_EQ(r.feed(rtp(seq++, true, {0x7C, 0xC5, 1, 2})), KAV_OK);
    EXPECT_EQ(r.out(), (Bytes{0, 0, 0, 1, 0x65, 1, 2}));
}

TEST(KavCRtpH264Depacketizer, FailedGrowthDropsTheUnit) {
    Rig r;
    const Bytes start = rtp(1, false, {0x7C, 0x85, 1});
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(r.feed(start), KAV_MEM_ERR);
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(r.dp.fu_in_progress, 0);
    EXPECT_EQ(r.feed(rtp(2, true, {0x7C, 0x45, 2})), KAV_OK);
    EXPECT_TRUE(r.out().empty());
    EXPECT_EQ(r.feed(rtp(3, false, {0x7C, 0x85, 3})), KAV_OK);
    Bytes big(5000, 7);
    big[0] = 0x7C;
    big[1] = 0x45;
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(r.feed(rtp(4, true, big)), KAV_MEM_ERR);
    }
    EXPECT_TRUE(r.out().empty());
}

}  // namespace
