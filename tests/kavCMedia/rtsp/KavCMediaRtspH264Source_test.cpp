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
// streams, and leaves the 1080p pictures to the others.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif
// Waits end on what they wait for; the bound only ends a wait that failed,
// so it is generous for a loaded builder decoding under a sanitizer or wine.
constexpr int kBoundMs = 180000;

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

// The test server for one connection, on a thread of the test. It lives as
// long as its connection, and gives up on one after the tests' bound (a slow
// decoder may take its time over what was sent).
class TestServer {
public:
    bool start(const std::string &file, const std::string &options) {
        const std::string cmd = "python3 '" + kavtest::sourcePath("tools/rtsp/rtsp_test_server.py") + "' --file '" +
                                kavtest::sharedDataPath("h264/" + file) + "' --port-file '" + dir_.file("port") +
                                "' --log '" + dir_.file("log") + "' --idle-exit " +
                                std::to_string(kBoundMs / 1000) + " " + options;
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
    std::string root() const { return "rtsp://127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return root() + "/cam"; }
    std::string log() {
        std::string text;
        kavtest::readFile(dir_.file("log"), &text);
        return text;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits (bounded) until the server's log has a line beginning `what`.
    bool waitForLogLine(const std::string &what) {
        const auto start = Clock::now();
        while (msSince(start) < kBoundMs) {
            const std::string text = log();
            if (text.compare(0, what.size(), what) == 0 || text.find("\n" + what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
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

    // Pops frames until `want` came; their MD5s in order. A session that
    // fails, or the bound, ends the wait early (the test then fails on the
    // count).
    static std::vector<std::string> popFrames(KavCMedia_RtspH264DecodedSource_t *src, size_t want) {
        std::vector<std::string> got;
        KavCMedia_FrameQueue_t *q = KavCMedia_RtspH264DecodedSource_getFrameQueue(src);
        const auto start = Clock::now();
        while (got.size() < want && msSince(start) < kBoundMs &&
               !KavCMedia_RtspH264DecodedSource_isSessionFailed(src)) {
            KavCMedia_ImageFrame_t *f = nullptr;
            if (KavCMedia_FrameQueue_popTimeout(q, 100, &f) == KAV_OK) {
                got.push_back(frameMd5(f));
                KavCMedia_ImageFrame_release(&f);
            }
        }
        return got;
    }
    // Pops and drops frames until the session failed (bounded): true when it did.
    static bool waitForFailure(KavCMedia_RtspH264DecodedSource_t *src) {
        KavCMedia_FrameQueue_t *q = KavCMedia_RtspH264DecodedSource_getFrameQueue(src);
        const auto start = Clock::now();
        while (!KavCMedia_RtspH264DecodedSource_isSessionFailed(src) && msSince(start) < kBoundMs) {
            KavCMedia_ImageFrame_t *f = nullptr;
            if (KavCMedia_FrameQueue_popTimeout(q, 100, &f) == KAV_OK) KavCMedia_ImageFrame_release(&f);
        }
        return KavCMedia_RtspH264DecodedSource_isSessionFailed(src);
    }
};

// Without loss the pictures are the file's, all of them in order. The
// low-delay streams give each picture at once; for the streams with B
// pictures the server sends the first access unit again at the end, whose
// IDR picture makes the decoder give the pictures it still held. The queues
// hold a whole stream, so a slow (sanitized) decoder drops nothing.
TEST_F(KavCMediaRtspH264Source, CleanStreamsGiveTheFilesFrames) {
    struct Case { const char *file; std::string options; bool large; };
    const Case cases[] = {
        {"x264_lowdelay_desktop.264", "--mode fu --size 1400 --seq-start 65530", false},
        {"x264_cavlc_baseline.264", "--replay '" + kavtest::sourcePath("tests/data/rtp/ffmpeg_x264_cavlc_baseline.txt") + "'",
         false},
        {"VID_1920x1080_cavlc_temporal_direct.264", "--mode stap --size 1400 --channels 2 --repeat-first-au", true},
        {"VID_1920x1080_cabac_temporal_direct.264", "--mode single --size 60000 --split-pause 0.05 --repeat-first-au",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (kSlowBuild && c.large) continue;
        std::vector<std::string> ref = referenceOf(c.file);
        if (ref.empty()) GTEST_SKIP() << "ffmpeg cannot run here";
        KavCRtspClient_testSetIdleLimitMs(0);  // the server goes quiet at the end: no failure meanwhile
        TestServer server;
        ASSERT_TRUE(server.start(c.file, c.options));
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 64, &src), KAV_OK);
        const std::vector<std::string> got = popFrames(src, ref.size());
        EXPECT_EQ(KavCMedia_RtspH264Source_getDroppedPacketCount(src->packetSource), 0u);
        EXPECT_EQ(KavCRtspAsyncSource_getDroppedBytes(&src->packetSource->asyncSource), 0u);
        EXPECT_FALSE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
        EXPECT_EQ(KavCMedia_RtspH264DecodedSource_getDroppedFrameCount(src), 0u);
        EXPECT_EQ(KavCRtspAsyncSource_getSequenceGaps(&src->packetSource->asyncSource), 0u);
        EXPECT_EQ(KavCMedia_RtspH264DecodedSource_getDecodeErrorCount(src), 0u);
        KavCMedia_RtspH264DecodedSource_destroy(&src);
        EXPECT_EQ(src, nullptr);
        EXPECT_EQ(got.size(), ref.size());
        EXPECT_EQ(got, ref);
        server.join();
        EXPECT_NE(server.log().find("TEARDOWN"), std::string::npos);
    }
}

TEST_F(KavCMediaRtspH264Source, LossKeepsFramesComingAndIsCounted) {
    TestServer server;
    ASSERT_TRUE(server.start("x264_lowdelay_desktop.264", "--mode fu --size 1000 --fps 120 --drop 40,41,300 --dup 90 "
                                                           "--swap 150"));
    KavCMedia_RtspH264DecodedSource_t *src = nullptr;
    // Queues deeper than the 31 pictures awaited: a decoder slowed by the
    // sanitizer and a loaded machine would otherwise fall behind the server's
    // 120 pictures a second and drop pictures of its own beside the planted
    // faults (18 of 31 came with one processor shared seven ways).
    ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 64, &src), KAV_OK);
    // The faults lie in the first 13 pictures: once 31 came, every gap was seen.
    const std::vector<std::string> got = popFrames(src, 31);
    EXPECT_EQ(got.size(), 31u);
    EXPECT_GE(KavCRtspAsyncSource_getSequenceGaps(&src->packetSource->asyncSource), 3u);
    EXPECT_FALSE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
    KavCMedia_RtspH264DecodedSource_destroy(&src);
}

// Each fault ends the session: the consumer's loop sees the flag, and the
// log says which fault it was.
TEST_F(KavCMediaRtspH264Source, FaultsFailTheSession) {
    // hugeUnit: the assembler's flush then hands the decoder the 64 MiB it
    // held, so destroying waits for that decode, under a sanitizer for seconds.
    struct Case { const char *name; const char *options; const char *logged; bool hugeUnit; };
    const Case cases[] = {
        {"close mid-play", "--close-after 40", "[KavCRtspClient] receive loop stopping: fillBuffer status 19\n", false},
        {"stall mid-play", "--stall-after 40", "[KavCRtspClient] timed out waiting for data\n", false},
        {"3 MiB DESCRIBE body", "--huge-describe",
         "[KavCRtspClient] receive buffer ceiling (2097152 bytes) exceeded\n", false},
        {"huge Content-Length", "--huge-content-length",
         "[KavCRtspClient] receive buffer ceiling (2097152 bytes) exceeded\n", false},
        {"'$' desync", "--desync-after 30", "[KavCRtspClient] interleaved framing desync", false},
        // Each byte comes well within the idle limit, the answer as a whole
        // does not.
        {"OPTIONS answered a byte every 0.2 s", "--trickle OPTIONS --trickle-gap 0.2",
         "[KavCRtspClient] timed out waiting for data\n", false},
        {"control URL over 2,048 bytes", "--control long",
         "[KavCRtspAsyncSource] control URL does not fit 2048 bytes\n", false},
        {"an access unit past 64 MiB", "--flood-unit",
         "[KavCRtspAsyncSource] the stream assembler failed -- session failed\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (kSlowBuild && c.hugeUnit) continue;
        TestServer server;
        ASSERT_TRUE(server.start("x264_cavlc_baseline.264", std::string("--mode fu --size 500 ") + c.options));
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        kav_c_status_t created;
        bool failed = false;
        int64_t destroyMs = 0;
        std::string text;
        {
            kavtest::CaptureFd log(1);
            created = KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 4, &src);
            if (created == KAV_OK) {
                failed = waitForFailure(src);
                const auto t = Clock::now();
                KavCMedia_RtspH264DecodedSource_destroy(&src);
                destroyMs = msSince(t);
            }
            text = log.text();
        }
        ASSERT_EQ(created, KAV_OK);
        EXPECT_TRUE(failed);
        if (!c.hugeUnit) {
            EXPECT_LT(destroyMs, 1500);
        }
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        server.join();
        if (std::string(c.options).find("--control long") != std::string::npos) {
            EXPECT_EQ(server.log().find("SETUP"), std::string::npos);
        }
    }
}

// Destroying a source is bounded whatever the server does: it stops
// sending, keeps streaming without ever reading the TEARDOWN, or answers it
// a byte at a time. The client waits with its real idle limit.
TEST_F(KavCMediaRtspH264Source, DestroyIsBoundedUnderAStalledServer) {
    struct Case { const char *name; const char *options; const char *serverLine; };
    const Case cases[] = {
        {"stalled mid-play", "--stall-after 20", "stalled"},
        {"keeps streaming through TEARDOWN", "--loop --fps 100 --play-seconds 30", nullptr},
        {"answers TEARDOWN a byte every 0.15 s", "--trickle TEARDOWN --trickle-gap 0.15", nullptr},
    };
    KavCRtspClient_testSetIdleLimitMs(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        ASSERT_TRUE(server.start("x264_cavlc_baseline.264", c.options));
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 4, &src), KAV_OK);
        if (c.serverLine != nullptr) {
            EXPECT_TRUE(server.waitForLogLine(c.serverLine));
        } else {
            EXPECT_EQ(popFrames(src, 1).size(), 1u);
        }
        EXPECT_FALSE(KavCMedia_RtspH264DecodedSource_isSessionFailed(src));
        const auto t = Clock::now();
        KavCMedia_RtspH264DecodedSource_destroy(&src);
        EXPECT_LT(msSince(t), 1500);
    }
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

// A server that answers OPTIONS with 501, or with a status line that is
// refused, still plays. SETUP goes to the control URL relative to a
// Content-Base with or without its slash, or to the request URL. PLAY and
// TEARDOWN go to the aggregate control URL: the session-level control
// resolved against the Content-Base, else the Content-Base, else the
// request URL; a strict server (as GStreamer's, whose Content-Base drops the
// query of the request URL) refuses them anywhere else.
TEST_F(KavCMediaRtspH264Source, RefusedOptionsAndControlUrls) {
    struct Case {
        const char *options;
        const char *query;  // after the request URL's path
        const char *setup, *aggregate;  // the URLs' paths that SETUP, and PLAY and TEARDOWN, go to
        const char *logged;
    };
    const Case cases[] = {
        {"--options-501 --content-base slash", "", "/cam/track1", "/cam/",
         "[KavCRtspClient] OPTIONS failed, status 501\n"},
        {"--content-base noslash", "", "/cam/track1", "/cam", nullptr},
        {"--content-base none", "", "/cam/track1", "/cam", nullptr},
        {"--control absolute --content-base none", "", "/cam/track1", "/cam", nullptr},
        {"--content-base path --session-control star --strict-aggregate", "?x=1", "/cam/track1", "/cam/", nullptr},
        {"--session-control relative --strict-aggregate", "", "/cam/track1", "/cam/agg", nullptr},
        {"--options-status-line 'RTSP/1.0  200 OK'", "", "/cam/track1", "/cam/",
         "[KavCRtspClient] malformed status line\n"},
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
            ASSERT_EQ(KavCMedia_RtspH264DecodedSource_create((server.url() + c.query).c_str(), 4, &src), KAV_OK);
            got = popFrames(src, 5);
            KavCMedia_RtspH264DecodedSource_destroy(&src);
            text = log.text();
        }
        EXPECT_EQ(got.size(), 5u);
        server.join();
        const std::string slog = server.log();
        EXPECT_NE(slog.find("SETUP " + server.root() + c.setup + "\n"), std::string::npos) << slog;
        EXPECT_NE(slog.find("PLAY " + server.root() + c.aggregate + "\n"), std::string::npos) << slog;
        EXPECT_NE(slog.find("TEARDOWN " + server.root() + c.aggregate + "\n"), std::string::npos) << slog;
        EXPECT_EQ(slog.find("track1/"), std::string::npos);
        EXPECT_EQ(slog.find("//track1"), std::string::npos);
        if (c.logged != nullptr) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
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
