// The RTSP H.264 sources end to end against the python test server
// (tools/rtsp/rtsp_test_server.py) on loopback: decoded pictures against
// ffmpeg's per-frame MD5s of the file, loss, failures of the session, a consumer that never pops, bounded
// destruction.
#include "kavCMedia/rtsp/KavCMediaRtspH264Source.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/net/KavCSocket.h"
#include "tools/h264dec/KavH264DecodeTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ThreadSanitizer decodes many times slower: it looks for races on the small
// streams with patient waits, and leaves the 1080p pictures to the others.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlowBuild = true;
constexpr int kQuietMs = 15000;
#else
constexpr bool kSlowBuild = false;
// A loaded builder decoding 1080p under ASan or wine went quiet for more
// than 3 s mid-stream with the whole stream already sent.
constexpr int kQuietMs = 10000;
#endif

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string frameMd5(const KavCMedia_ImageFrame_t *f) {
    kavtool::Md5Sink sink;
    if (!kavtool::writeFrame(f, &sink)) return "<unwritable>";
    return sink.hex();
}

// The per-frame MD5s of a stream as ffmpeg decodes it (-f framemd5 hashes
// each picture's planes as writeFrame lays them out).
std::vector<std::string> referenceOf(const std::string &name) {
    std::string out;
    std::vector<std::string> md5s;
    if (!kavtest::runCommand("ffmpeg -hide_banner -loglevel error -i '" + kavtest::sharedDataPath("h264/" + name) +
                                 "' -fps_mode passthrough -f framemd5 -",
                             "", &out)) {
        return md5s;
    }
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        size_t start = comma + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        md5s.push_back(line.substr(start, 32));
    }
    return md5s;
}

// The test server for one connection, on a thread of the test.
class TestServer {
public:
    bool start(const std::string &file, const std::string &options) {
        const std::string cmd = "python3 '" + kavtest::sourcePath("tools/rtsp/rtsp_test_server.py") + "' --file '" +
                                kavtest::sharedDataPath("h264/" + file) + "' --port-file '" + dir_.file("port") +
                                "' --log '" + dir_.file("log") + "' --idle-exit 30 " + options;
        thread_ = std::thread([this, cmd] { kavtest::runCommand(cmd, "", &out_); });
        for (int i = 0; i < 300; ++i) {
            std::string text;
            if (kavtest::readFile(dir_.file("port"), &text) && !text.empty()) {
                port_ = static_cast<uint16_t>(std::stoi(text));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~TestServer() {
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/cam"; }
    std::string log() {
        std::string text;
        kavtest::readFile(dir_.file("log"), &text);
        return text;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // How many access units the server has sent so far (its log's "sent" lines).
    size_t sentUnits() {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find("sent "); at != std::string::npos; at = text.find("sent ", at + 5)) {
            if (at == 0 || text[at - 1] == '\n') ++n;
        }
        return n;
    }

private:
    kavtest::TempDir dir_;
    std::thread thread_;
    std::string out_;
    uint16_t port_ = 0;
};

class KavCMediaRtspH264Source : public testing::Test {
protected:
    void SetUp() override {
        if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "no shared test data";
        std::string out;
        if (!kavtest::canRunTools() || !kavtest::runCommand("python3 -c 'print(1)'", "", &out)) {
            GTEST_SKIP() << "python3 cannot run here";
        }
        KavCRtspClient_testSetIdleLimitMs(1500);
    }
    void TearDown() override { KavCRtspClient_testSetIdleLimitMs(0); }

    // Pops frames until `want` came or nothing came for `quietMs` (half a
    // second once the session failed: what was queued still comes out);
    // their MD5s in order. With the server given, a unit it sends counts as
    // something coming too, so a slow machine's pace ends nothing early.
    static std::vector<std::string> popFrames(KavCMedia_RtspH264DecodedSource_t *src, size_t want, int quietMs,
                                              TestServer *server = nullptr) {
        std::vector<std::string> got;
        KavCMedia_FrameQueue_t *q = KavCMedia_RtspH264DecodedSource_getFrameQueue(src);
        auto last = Clock::now();
        size_t sent = 0;
        while (got.size() < want) {
            const bool failed = KavCMedia_RtspH264DecodedSource_isSessionFailed(src);
            if (server != nullptr && !failed) {
                const size_t now = server->sentUnits();
                if (now != sent) {
                    sent = now;
                    last = Clock::now();
                }
            }
            if (msSince(last) >= (failed && quietMs > 500 ? 500 : quietMs)) break;
            KavCMedia_ImageFrame_t *f = nullptr;
            if (KavCMedia_FrameQueue_popTimeout(q, 100, &f) == KAV_OK) {
                got.push_back(frameMd5(f));
                KavCMedia_ImageFrame_release(&f);
                last = Clock::now();
            }
        }
        return got;
    }
};

// Without loss the pictures are the file's, in order: all of them for the
// low-delay stream, for the others all but those the decoder still holds.
// The queues hold a whole stream, so a slow (sanitized) decoder drops
// nothing.
TEST_F(KavCMediaRtspH264Source, CleanStreamsGiveTheFilesFrames) {
    struct Case { const char *file; std::string options; bool all; };
    const Case cases[] = {
        {"x264_lowdelay_desktop.264", "--mode fu --size 1400 --seq-start 65530", true},
        {"x264_cavlc_baseline.264", "--replay '" + kavtest::sourcePath("tests/data/rtp/ffmpeg_x264_cavlc_baseline.txt") + "'",
         true},
        {"VID_1920x1080_cavlc_temporal_direct.264", "--mode stap --size 1400 --channels 2", false},
        {"VID_1920x1080_cabac_temporal_direct.264", "--mode single --size 60000 --split-pause 0.05", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (kSlowBuild && !c.all) continue;
        std::vector<std::string> ref = referenceOf(c.file);
        if (ref.empty()) GTEST_SKIP() << "ffmpeg cannot run here";
        KavCRtspClient_testSetIdleLimitMs(0);  // the server goes quiet at the end: no failure meanwhile
        TestServer server;
        ASSERT_TRUE(server.start(c.file, c.options));
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 64, &src), KAV_OK);
        const std::vector<std::string> got = popFrames(src, ref.size(), kQuietMs, &server);
        EXPECT_EQ(KavCMedia_RtspH264Source_getDroppedPacketCount(src->packetSource), 0u);
        EXPECT_EQ(KavCRtspAsyncSource_getDroppedBytes(&src->packetSource->asyncSource), 0u);
        EXPECT_FALSE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
        EXPECT_EQ(KavCMedia_RtspH264DecodedSource_getDroppedFrameCount(src), 0u);
        EXPECT_EQ(KavCRtspAsyncSource_getSequenceGaps(&src->packetSource->asyncSource), 0u);
        EXPECT_EQ(KavCMedia_RtspH264DecodedSource_getDecodeErrorCount(src), 0u);
        KavCMedia_RtspH264DecodedSource_destroy(&src);
        EXPECT_EQ(src, nullptr);
        if (c.all) {
            EXPECT_EQ(got.size(), ref.size());
            EXPECT_EQ(got, ref);
        } else {
            ASSERT_GE(got.size() + 16, ref.size());
            EXPECT_EQ(got, std::vector<std::string>(ref.begin(),
                                                    ref.begin() + static_cast<ptrdiff_t>(got.size())));
        }
        server.join();
        EXPECT_NE(server.log().find("TEARDOWN"), std::string::npos);
    }
}

TEST_F(KavCMediaRtspH264Source, LossKeepsFramesComingAndIsCounted) {
    TestServer server;
    ASSERT_TRUE(server.start("x264_lowdelay_desktop.264", "--mode fu --size 1000 --fps 120 --drop 40,41,300 --dup 90 "
                                                           "--swap 150"));
    KavCMedia_RtspH264DecodedSource_t *src = nullptr;
    ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 8, &src), KAV_OK);
    const std::vector<std::string> got = popFrames(src, 60, kQuietMs, &server);
    EXPECT_GT(got.size(), 30u);
    EXPECT_GE(KavCRtspAsyncSource_getSequenceGaps(&src->packetSource->asyncSource), 3u);
    EXPECT_FALSE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
    KavCMedia_RtspH264DecodedSource_destroy(&src);
}

// Each fault ends the session: the consumer's loop sees the flag.
TEST_F(KavCMediaRtspH264Source, FaultsFailTheSession) {
    struct Case { const char *name; const char *options; };
    const Case cases[] = {
        {"close mid-play", "--close-after 40"},
        {"stall mid-play", "--stall-after 40"},
        {"3 MiB DESCRIBE body", "--huge-describe"},
        {"huge Content-Length", "--huge-content-length"},
        {"'$' desync", "--desync-after 30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        ASSERT_TRUE(server.start("x264_cavlc_baseline.264", std::string("--mode fu --size 500 ") + c.options));
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        kavtest::CaptureFd quiet(1);
        ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 4, &src), KAV_OK);
        const auto start = Clock::now();
        while (!KavCMedia_RtspH264DecodedSource_isSessionFailed(src) && msSince(start) < 20000) {
            popFrames(src, 1000, 100);
        }
        EXPECT_TRUE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
        const auto t = Clock::now();
        KavCMedia_RtspH264DecodedSource_destroy(&src);
        EXPECT_LT(msSince(t), 1500);
    }
}

TEST_F(KavCMediaRtspH264Source, DestroyIsBoundedUnderAStalledServer) {
    TestServer server;
    ASSERT_TRUE(server.start("x264_cavlc_baseline.264", "--stall-after 20"));
    KavCRtspClient_testSetIdleLimitMs(0);  // the real 10 s: destroy must not wait for it
    KavCMedia_RtspH264DecodedSource_t *src = nullptr;
    ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 4, &src), KAV_OK);
    popFrames(src, 1000, 1000);
    EXPECT_FALSE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
    const auto t = Clock::now();
    KavCMedia_RtspH264DecodedSource_destroy(&src);
    EXPECT_LT(msSince(t), 1500);
}

TEST_F(KavCMediaRtspH264Source, ConsumerThatNeverPopsCountsDrops) {
    TestServer server;
    ASSERT_TRUE(server.start("x264_lowdelay_desktop.264", "--mode fu --fps 200"));
    KavCMedia_RtspH264DecodedSource_t *src = nullptr;
    ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 2, &src), KAV_OK);
    KavCMedia_VideoFrameSource_t *v = KavCMedia_RtspH264DecodedSource_asVideoFrameSource(src);
    const auto start = Clock::now();
    while (v->vtbl->getDroppedFrameCount(v) == 0 && msSince(start) < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(v->vtbl->getDroppedFrameCount(v), 0u);
    EXPECT_EQ(v->vtbl->getFrameQueue(v), KavCMedia_RtspH264DecodedSource_getFrameQueue(src));
    EXPECT_TRUE(KavCMedia_FrameQueue_isFull(v->vtbl->getFrameQueue(v)));
    EXPECT_FALSE(v->vtbl->isSessionFailed(v));
    v->vtbl->destroy(v);  // releases what is queued
}

// A server that answers OPTIONS with 501 still plays; control URLs relative
// to a Content-Base with or without its slash, or to the request URL.
TEST_F(KavCMediaRtspH264Source, Options501AndControlUrls) {
    struct Case { const char *options; const char *setupSuffix; };
    const Case cases[] = {
        {"--options-501 --content-base slash", "/cam/track1"},
        {"--content-base noslash", "/cam/track1"},
        {"--content-base none", "/cam/track1"},
        {"--control absolute --content-base none", "/cam/track1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        TestServer server;
        ASSERT_TRUE(server.start("x264_cavlc_baseline.264", c.options));
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        std::string text;
        std::vector<std::string> got;
        {
            kavtest::CaptureFd log(1);
            ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 4, &src), KAV_OK);
            got = popFrames(src, 5, kQuietMs, &server);
            KavCMedia_RtspH264DecodedSource_destroy(&src);
            text = log.text();
        }
        EXPECT_EQ(got.size(), 5u);
        server.join();
        const std::string slog = server.log();
        EXPECT_NE(slog.find("SETUP " + server.url() + "/track1\n"), std::string::npos) << slog;
        EXPECT_EQ(slog.find("track1/"), std::string::npos);
        EXPECT_EQ(slog.find("//track1"), std::string::npos);
        if (std::string(c.options).find("501") != std::string::npos) {
            EXPECT_NE(text.find("[KavCRtspClient] OPTIONS failed, status 501\n"), std::string::npos);
            EXPECT_NE(text.find("[KavCRtspAsyncSource] OPTIONS failed -- continuing anyway\n"), std::string::npos);
        }
    }
}

TEST_F(KavCMediaRtspH264Source, UnreachableHostAndArguments) {
    ASSERT_EQ(netutils_init(), 0);
    uint16_t port = 0;
    const int fd = netutils_init_socket(&port, false, false);  // bound, never listening
    ASSERT_GE(fd, 0);
    KavCMedia_RtspH264DecodedSource_t *src = nullptr;
    kavtest::CaptureFd quiet(1);
    ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(("rtsp://127.0.0.1:" + std::to_string(port) + "/x").c_str(), 4,
                                                     &src),
              KAV_OK);
    const auto start = Clock::now();
    while (!KavCMedia_RtspH264DecodedSource_isSessionFailed(src) && msSince(start) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
    KavCMedia_RtspH264DecodedSource_destroy(&src);
    KavCSocket_t *s = KavCSocket_create(nullptr);
    KavCSocket_initFromSock(s, fd);
    kav_obj_del(&s->obj);
    netutils_cleanup();

    EXPECT_EQ(KavCMedia_RtspH264DecodedSource_create(nullptr, 4, &src), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_RtspH264DecodedSource_create("rtsp://x/", 0, &src), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_RtspH264DecodedSource_create("rtsp://x/", 4, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_RtspH264DecodedSource_getFrameQueue(nullptr), nullptr);
    EXPECT_FALSE(KavCMedia_RtspH264DecodedSource_isSessionFailed(nullptr));
    EXPECT_EQ(KavCMedia_RtspH264DecodedSource_getDroppedFrameCount(nullptr), 0u);
    EXPECT_EQ(KavCMedia_RtspH264Source_getPacketQueue(nullptr), nullptr);
    // A URL with user information is refused before anything is sent, and
    // never reaches the log.
    std::string text;
    {
        kavtest::CaptureFd log(1);
        ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create("rtsp://admin:hunter2@127.0.0.1:9/x", 4, &src), KAV_OK);
        const auto t = Clock::now();
        while (!KavCMedia_RtspH264DecodedSource_isSessionFailed(src) && msSince(t) < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        KavCMedia_RtspH264DecodedSource_destroy(&src);
        text = log.text();
    }
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("connect failed"), std::string::npos);
}

}  // namespace
