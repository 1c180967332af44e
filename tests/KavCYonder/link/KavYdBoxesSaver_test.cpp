// tests/KavCYonder/link/KavYdBoxesSaver_test.cpp
// The saver writes the remembered boxes on its own thread: the thread that
// hands a list over never waits on the disk, lists handed over faster than
// the disk takes them end with the last one on it, stop leaves the file
// complete, and a write that fails is counted for the owner to report.
#include "KavCYonder/link/KavYdBoxesSaver.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const std::string kPin(64, 'a');

// n boxes, the newest named "box n".
KavYdBoxes listOf(int n) {
    KavYdBoxes b{};
    for (int i = 1; i <= n; ++i) {
        const std::string name = "box " + std::to_string(i);
        const std::string host = "10.0.0." + std::to_string(i);
        EXPECT_TRUE(KavYdBoxes_remember(&b, name.c_str(), host.c_str(), 4790, kPin.c_str()));
    }
    return b;
}

std::string newestOnDisk(const std::string &path) {
    KavYdBoxes b{};
    if (!KavYdBoxes_load(&b, path.c_str())) return "(unreadable)";
    return b.count > 0 ? b.box[0].name : "(empty)";
}

// A writer that records what it is given and, while held, waits for the
// test to let it go (at most 20 s, so that a caller that waited on it
// shows as a failure instead of a hang).
struct HeldDisk {
    std::mutex m;
    std::vector<std::string> written;  // the newest name of each list written
    std::atomic<bool> held{false};
    std::atomic<int> entered{0};
    std::atomic<bool> timedOut{false};
    KavCEvent_t *release = KavCEvent_create();
    KavCEvent_t *inWrite = KavCEvent_create();
    ~HeldDisk() {
        release->destroy(release);
        inWrite->destroy(inWrite);
    }
} *g_disk = nullptr;

bool heldWrite(const KavYdBoxes *boxes, const char *path) {
    ++g_disk->entered;
    g_disk->inWrite->signal(g_disk->inWrite);
    if (g_disk->held.load() && !g_disk->release->waitTimeout(g_disk->release, 20000)) g_disk->timedOut = true;
    {
        std::lock_guard<std::mutex> lock(g_disk->m);
        g_disk->written.push_back(boxes->count > 0 ? boxes->box[0].name : "(empty)");
    }
    return KavYdBoxes_save(boxes, path);
}

class KavYdBoxesSaverTest : public testing::Test {
protected:
    void TearDown() override { _kav_yd_boxes_saver_setWriter(nullptr); }
    kavtest::TempDir dir;
};

TEST_F(KavYdBoxesSaverTest, WritesTheListOffTheCallersThread) {
    KavYdBoxesSaver *s = KavYdBoxesSaver_start();
    ASSERT_NE(s, nullptr);
    const std::string path = dir.file("boxes.json");
    const KavYdBoxes three = listOf(3);
    ASSERT_TRUE(KavYdBoxesSaver_save(s, &three, path.c_str()));
    ASSERT_TRUE(KavYdBoxesSaver_waitIdle(s, 20000));
    KavYdBoxes onDisk{};
    ASSERT_TRUE(KavYdBoxes_load(&onDisk, path.c_str()));
    ASSERT_EQ(onDisk.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(onDisk.box[i].name, three.box[i].name);
        EXPECT_STREQ(onDisk.box[i].host, three.box[i].host);
    }
    EXPECT_EQ(KavYdBoxesSaver_takeFailures(s, nullptr, 0), 0u);
    uint32_t failed = 9;
    KavYdBoxesSaver_stop(s, &failed, nullptr, 0);
    EXPECT_EQ(failed, 0u);
}

// While the disk holds one write, the caller hands over three more lists
// without waiting; once the disk lets go, only the newest of them is
// written: the last state wins and nothing in between is kept waiting.
TEST_F(KavYdBoxesSaverTest, ListsFasterThanTheDiskEndWithTheLast) {
    HeldDisk disk;
    g_disk = &disk;
    _kav_yd_boxes_saver_setWriter(heldWrite);
    disk.held = true;
    KavYdBoxesSaver *s = KavYdBoxesSaver_start();
    ASSERT_NE(s, nullptr);
    const std::string path = dir.file("boxes.json");
    const KavYdBoxes first = listOf(1);
    ASSERT_TRUE(KavYdBoxesSaver_save(s, &first, path.c_str()));
    ASSERT_TRUE(disk.inWrite->waitTimeout(disk.inWrite, 20000));
    for (int n = 2; n <= 4; ++n) {
        const KavYdBoxes list = listOf(n);
        EXPECT_TRUE(KavYdBoxesSaver_save(s, &list, path.c_str()));  // returns with the disk still held
    }
    EXPECT_FALSE(KavYdBoxesSaver_waitIdle(s, 50));
    disk.held = false;
    disk.release->signal(disk.release);
    ASSERT_TRUE(KavYdBoxesSaver_waitIdle(s, 20000));
    KavYdBoxesSaver_stop(s, nullptr, nullptr, 0);
    EXPECT_FALSE(disk.timedOut.load());
    EXPECT_EQ(disk.written, (std::vector<std::string>{"box 1", "box 4"}));
    EXPECT_EQ(newestOnDisk(path), "box 4");
    g_disk = nullptr;
}

// Stop right after a hand-over: the list is on the disk when stop returns.
TEST_F(KavYdBoxesSaverTest, StopWritesWhatIsWaiting) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        KavYdBoxesSaver *s = KavYdBoxesSaver_start();
        ASSERT_NE(s, nullptr);
        const std::string path = dir.file("boxes" + std::to_string(round) + ".json");
        for (int n = 1; n <= 1 + round % 5; ++n) {
            const KavYdBoxes list = listOf(n);
            ASSERT_TRUE(KavYdBoxesSaver_save(s, &list, path.c_str()));
        }
        KavYdBoxesSaver_stop(s, nullptr, nullptr, 0);
        EXPECT_EQ(newestOnDisk(path), "box " + std::to_string(1 + round % 5));
    }
}

TEST_F(KavYdBoxesSaverTest, FailedWritesAreCountedForTheOwner) {
    KavYdBoxesSaver *s = KavYdBoxesSaver_start();
    ASSERT_NE(s, nullptr);
    const std::string bad = dir.file("no/such/folder/boxes.json");
    const KavYdBoxes one = listOf(1);
    ASSERT_TRUE(KavYdBoxesSaver_save(s, &one, bad.c_str()));
    ASSERT_TRUE(KavYdBoxesSaver_waitIdle(s, 20000));
    char path[1024];
    EXPECT_EQ(KavYdBoxesSaver_takeFailures(s, path, sizeof path), 1u);
    EXPECT_EQ(std::string(path), bad);
    EXPECT_EQ(KavYdBoxesSaver_takeFailures(s, path, sizeof path), 0u);
    EXPECT_STREQ(path, "");
    // One more at stop: reported by stop.
    ASSERT_TRUE(KavYdBoxesSaver_save(s, &one, bad.c_str()));
    uint32_t failed = 0;
    KavYdBoxesSaver_stop(s, &failed, path, sizeof path);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(std::string(path), bad);
}

TEST_F(KavYdBoxesSaverTest, RefusesWhatCannotBeWritten) {
    KavYdBoxesSaver *s = KavYdBoxesSaver_start();
    ASSERT_NE(s, nullptr);
    const KavYdBoxes one = listOf(1);
    EXPECT_FALSE(KavYdBoxesSaver_save(nullptr, &one, "x"));
    EXPECT_FALSE(KavYdBoxesSaver_save(s, nullptr, "x"));
    EXPECT_FALSE(KavYdBoxesSaver_save(s, &one, nullptr));
    EXPECT_FALSE(KavYdBoxesSaver_save(s, &one, ""));
    EXPECT_FALSE(KavYdBoxesSaver_save(s, &one, std::string(1024, 'p').c_str()));
    EXPECT_TRUE(KavYdBoxesSaver_waitIdle(s, 1000));
    KavYdBoxesSaver_stop(s, nullptr, nullptr, 0);
    KavYdBoxesSaver_stop(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(KavYdBoxesSaver_takeFailures(nullptr, nullptr, 0), 0u);
}

}  // namespace
