/*
 * Feeds SDP text to the parser and checks the status, payload type, clock rate, control URLs and
 * decoded SPS and PPS left in the session struct. A table of small descriptions drives the main
 * test, a real ffmpeg description the second, and a run with failing allocations the third. The
 * parsing steps follow one order: init the session, parse into it, compare the fields, then deinit
 * it, also when the parse failed. The tests share the table, whose first row is the input for the
 * allocation failures.
 */
#include "kavCNet/net/rtsp/KavCRtspClient.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// SPS 67 42 00 1e, PPS 68 ce 3c 80 in Base64.
const std::string kSets = "Z0IAHg==,aM48gA==";

struct Case {
    const char *name;
    // Passed with its size, so a row may stop without a newline, as the one with two absolute
    // controls does.
    std::string sdp;
    kav_c_status_t st;
    // Compared when the status is KAV_OK or the expected rate is not 0, so failing rows can still
    // pin what was found before the error.
    int pt;
    uint32_t rate;
    const char *control;  // null: none
    size_t spsLen, ppsLen;
    // Stays last and has a default, so rows without a session-level control can leave it out.
    const char *session = nullptr;  // the session-level control; null: none
};

// Row 0 must keep parsing to KAV_OK, because AllocationFailures reuses it. In the row listing 96
// and 97, payload type 97 is expected; the fmtp line belongs to 96, so no parameter sets are found
// and the status is KAV_NONEXIST_ERR.
const Case kCases[] = {
    {"plain H.264 section",
     "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
     "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" + kSets + ";profile-level-id=42001e\r\na=control:track1\r\n",
     KAV_OK, 96, 90000, "track1", 4, 4},
    {"second video section is the H.264 one",
     "m=video 0 RTP/AVP 26\na=control:mjpeg\na=fmtp:26 sprop-parameter-sets=" + kSets +
         "\nm=video 0 RTP/AVP 96\na=rtpmap:96 h264/90000\na=fmtp:96 sprop-parameter-sets=" + kSets + "\n",
     KAV_OK, 96, 90000, nullptr, 4, 4},
    {"audio line ends the section",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets=" + kSets +
         "\nm=audio 0 RTP/AVP 0\na=control:audio\n",
     KAV_OK, 96, 90000, nullptr, 4, 4},
    {"last payload type of the media line",
     "m=video 0 RTP/AVP 96 97\na=rtpmap:96 H264/1000\na=rtpmap:97 H264/90000\na=fmtp:96 sprop-parameter-sets=" +
         kSets + "\n",
     KAV_NONEXIST_ERR, 97, 90000, nullptr, 0, 0},
    {"three entries: first SPS, second PPS",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets=" + kSets + ",aM48gA==\n",
     KAV_OK, 96, 90000, nullptr, 4, 4},
    {"no comma", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets=Z0IAHg==\n",
     KAV_NONEXIST_ERR, 96, 90000, nullptr, 0, 0},
    {"SPS not a multiple of 4",
     "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets=Z0IAH,aM48gA==\n",
     KAV_NONEXIST_ERR, 96, 90000, nullptr, 0, 4},
    {"no H.264", "m=video 0 RTP/AVP 96\na=rtpmap:96 VP8/90000\n", KAV_NONEXIST_ERR, 0, 0, nullptr, 0, 0},
    {"session-level control kept apart",
     "a=control:*\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets=" + kSets + "\n",
     KAV_OK, 96, 90000, nullptr, 4, 4, "*"},
    // As GStreamer's RTSP server describes a stream.
    {"session and media controls",
     "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\nt=0 0\r\na=control:*\r\n"
     "a=range:npt=now-\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
     "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" + kSets + "\r\na=control:stream=0\r\n",
     KAV_OK, 96, 90000, "stream=0", 4, 4, "*"},
    {"later session-level control wins, none after a media line",
     "a=control:rtsp://a/1\na=control:agg\nm=audio 0 RTP/AVP 0\na=control:audio\nm=video 0 RTP/AVP 96\n"
     "a=rtpmap:96 H264/90000\na=fmtp:96 sprop-parameter-sets=" + kSets + "\n",
     KAV_OK, 96, 90000, nullptr, 4, 4, "agg"},
    {"absolute control, later one wins",
     "m=video 0 RTP/AVP 96\na=control:rtsp://a/1\na=rtpmap:96 H264/90000\na=control:rtsp://a/2\n"
     "a=fmtp:96 sprop-parameter-sets=" + kSets,
     KAV_OK, 96, 90000, "rtsp://a/2", 4, 4},
    {"media line without a number", "m=video 0 RTP/AVP x\na=rtpmap:96 H264/90000\n", KAV_NONEXIST_ERR, 0, 0, nullptr,
     0, 0},
};

TEST(KavCSdpParser, Table) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        KavCSdpSession_t s;
        KavCSdpSession_init(&s);
        EXPECT_EQ(KavCSdpParser_parse(c.sdp.data(), c.sdp.size(), &s), c.st);
        // The "no comma" row fails yet expects 96 and 90000, while "no H.264" has rate 0 and skips
        // both checks.
        if (c.st == KAV_OK || c.rate != 0) {
            EXPECT_EQ(s.payload_type, c.pt);
            EXPECT_EQ(s.clock_rate, c.rate);
        }
        EXPECT_EQ(s.control_url == nullptr ? std::string("<none>") : std::string(s.control_url),
                  c.control == nullptr ? "<none>" : c.control);
        EXPECT_EQ(s.session_control == nullptr ? std::string("<none>") : std::string(s.session_control),
                  c.session == nullptr ? "<none>" : c.session);
        // Lengths are checked on failure too: with the five-character SPS "Z0IAH" the SPS length
        // is 0, but the PPS still gives 4.
        EXPECT_EQ(s.sps_len, c.spsLen);
        EXPECT_EQ(s.pps_len, c.ppsLen);
        if (c.spsLen == 4) {
            EXPECT_EQ(kavtest::hexOf(s.sps, s.sps_len), "6742001e");
        }
        KavCSdpSession_deinit(&s);
        // Deinit must also clear the pointer, not leave it dangling.
        EXPECT_EQ(s.sps, nullptr);
    }
    // Null data and zero length are argument errors, distinct from the KAV_NONEXIST_ERR of text
    // without usable H.264.
    KavCSdpSession_t s;
    KavCSdpSession_init(&s);
    EXPECT_EQ(KavCSdpParser_parse(nullptr, 3, &s), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSdpParser_parse("x", 0, &s), KAV_PARAM_ERR);
}

// What ffmpeg's RTP muxer wrote for a conformance stream (-sdp_file).
TEST(KavCSdpParser, FfmpegSdpFile) {
    // Unlike the table rows, this fmtp line has a space after each semicolon, which must not hide
    // the parameter name.
    const std::string sdp =
        "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=No Name\nc=IN IP4 127.0.0.1\nt=0 0\na=tool:libavformat LIBAVFORMAT_VERSION\n"
        "m=video 5999 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
        "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z0LADdkBQfsBEAAAAwAQAAADAyDxQqSA,aMuDyyA=; "
        "profile-level-id=42C00D\n";
    KavCSdpSession_t s;
    KavCSdpSession_init(&s);
    // A failed parse stops here, since sps[0] is read below.
    ASSERT_EQ(KavCSdpParser_parse(sdp.data(), sdp.size(), &s), KAV_OK);
    EXPECT_EQ(s.payload_type, 96);
    EXPECT_EQ(s.clock_rate, 90000u);
    // 32 Base64 characters without padding give 32 / 4 * 3 = 24 bytes; the PPS has 8 with one pad,
    // so 5.
    EXPECT_EQ(s.sps_len, 24u);
    EXPECT_EQ(s.sps[0], 0x67);
    EXPECT_EQ(kavtest::hexOf(s.pps, s.pps_len), "68cb83cb20");
    KavCSdpSession_deinit(&s);
}

TEST(KavCSdpParser, AllocationFailures) {
    // The second input adds a session-level control, so storing that is exposed to failing
    // allocations as well.
    for (const std::string &sdp : {kCases[0].sdp, "a=control:*\n" + kCases[0].sdp}) {
        kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
            KavCSdpSession_t s;
            KavCSdpSession_init(&s);
            const kav_c_status_t st = KavCSdpParser_parse(sdp.data(), sdp.size(), &s);
            // False goes with a parse that must succeed; after true, any status but KAV_OK will
            // do.
            if (!fail.disarm()) {
                EXPECT_EQ(st, KAV_OK);
            } else {
                EXPECT_NE(st, KAV_OK);
            }
            // Runs after failures too, so deinit has to cope with a partly filled session.
            KavCSdpSession_deinit(&s);
        });
    }
}

}  // namespace
