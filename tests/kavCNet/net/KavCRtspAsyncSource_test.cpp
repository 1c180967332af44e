// The RTSP session's byte queue, through the sink the depacketizer writes
// to: units whole or dropped whole with the count, the 4 MiB bound, drains
// in any size, failures as -1; a stop that name resolution cannot hold.
#include "kavCNet/net/rtsp/KavCRtspAsyncSource.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/net/KavCSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t kStart[4] = {0, 0, 0, 1};

struct Source {
    KavCRtspAsyncSource_t src;
    Source() { KavCRtspAsyncSource_init(&src); }
    ~Source() { KavCRtspAsyncSource_deinit(&src); }
    int32_t writeUnit(const Bytes &u) {
        if (KavCStream_write(src.queue_sink, kStart, 4) != 4) return -1;
        return KavCStream_write(src.queue_sink, u.data(), static_cast<int32_t>(u.size()));
    }
    Bytes drainAll(size_t chunk) {
        Bytes out, buf(chunk);
        size_t n;
        while ((n = KavCRtspAsyncSource_drain(&src, buf.data(), buf.size())) != 0) {
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
        }
        return out;
    }
};

TEST(KavCRtspAsyncSource, QueueKeepsUnitsWholeAndCountsDrops) {
    Source s;
    ASSERT_NE(s.src.queue_sink, nullptr);
    const Bytes big(1000000, 0x41);
    Bytes expected;
    size_t written = 0;
    kavtest::CaptureFd log(1);
    for (int i = 0; i < 5; ++i) {
        Bytes u = big;
        u[1] = static_cast<uint8_t>(i);
        EXPECT_EQ(s.writeUnit(u), static_cast<int32_t>(u.size()));  // a drop reports the size as taken
        if (written + 4 + u.size() <= KAV_RTSP_BYTE_QUEUE_LIMIT) {
            expected.insert(expected.end(), kStart, kStart + 4);
            expected.insert(expected.end(), u.begin(), u.end());
            written += 4 + u.size();
        }
    }
    EXPECT_EQ(KavCRtspAsyncSource_getDroppedBytes(&s.src), 1000004u);  // the fifth, with its start code
    EXPECT_NE(log.text().find("queue backpressure -- dropping 1000004 bytes"), std::string::npos);
    // A small unit still fits beside four large ones: it goes whole.
    const Bytes small = {0x65, 1, 2};
    EXPECT_EQ(s.writeUnit(small), 3);
    expected.insert(expected.end(), kStart, kStart + 4);
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(s.drainAll(8192), expected);
    EXPECT_EQ(KavCRtspAsyncSource_drain(&s.src, nullptr, 10), 0u);
}

TEST(KavCRtspAsyncSource, DrainsInterleavedWithWritesKeepOrder) {
    Source s;
    Bytes expected, got, buf(777);
    for (int i = 0; i < 3000; ++i) {
        Bytes u(static_cast<size_t>(1 + (i * 37) % 3000), static_cast<uint8_t>(i));
        ASSERT_EQ(s.writeUnit(u), static_cast<int32_t>(u.size()));
        expected.insert(expected.end(), kStart, kStart + 4);
        expected.insert(expected.end(), u.begin(), u.end());
        if (i % 3 == 0) {
            const size_t n = KavCRtspAsyncSource_drain(&s.src, buf.data(), buf.size());
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
        }
    }
    const Bytes rest = s.drainAll(4096);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(KavCRtspAsyncSource_getDroppedBytes(&s.src), 0u);
}

TEST(KavCRtspAsyncSource, FailedGrowthReportsMinusOne) {
    Source s;
    const Bytes u(100, 0x41);
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(s.writeUnit(u), -1);
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(s.drainAll(64), Bytes{});
    ASSERT_EQ(s.writeUnit(u), 100);
    EXPECT_EQ(s.drainAll(64).size(), 104u);
    EXPECT_EQ(KavCRtspAsyncSource_start(nullptr, "rtsp://x/"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCRtspAsyncSource_start(&s.src, nullptr), KAV_PARAM_ERR);
}

std::atomic<bool> g_resolverEntered{false};
std::atomic<bool> g_resolverReleased{false};

// A name service that answers only once the test lets it (30 s at most).
int stalledResolver(const char *, char *, size_t) {
    g_resolverEntered = true;
    for (int i = 0; i < 3000 && !g_resolverReleased; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

// However long the name service takes, a stop returns at once and nothing
// is reported failed; the resolution's helper is left to end on its own.
TEST(KavCRtspAsyncSource, StopDoesNotWaitForNameResolution) {
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(netutils_init(), 0);
    KavCRtspClient_testSetNameResolver(stalledResolver);
    {
        Source s;
        int64_t stopMs = -1;
        {
            kavtest::CaptureFd quiet(1);
            if (KavCRtspAsyncSource_start(&s.src, "rtsp://camera.invalid:554/live") == KAV_OK) {
                const auto start = Clock::now();
                while (!g_resolverEntered && Clock::now() - start < std::chrono::seconds(60)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                const auto t = Clock::now();
                KavCRtspAsyncSource_stop(&s.src);
                stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
            }
        }
        EXPECT_TRUE(g_resolverEntered);
        EXPECT_GE(stopMs, 0);
        EXPECT_LT(stopMs, 1500);
        EXPECT_FALSE(KavCRtspAsyncSource_isSessionFailed(&s.src));
        EXPECT_EQ(s.src.thread_running.load(), 0);
    }
    g_resolverReleased = true;
    KavCRtspClient_testJoinLeftBehind();
    KavCRtspClient_testSetNameResolver(nullptr);
    netutils_cleanup();
}

}  // namespace
