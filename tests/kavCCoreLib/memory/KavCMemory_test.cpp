/*
 * Checks the allocation wrappers, a table of reusable buffers, the wipe and compare helpers, and
 * the numeric values of the status codes. Buffers are borrowed by size and released by pointer,
 * and a released one normally stays in its table entry for a later request. Because the table
 * outlives a single test, a fixture empties it before and after and tracks what is on loan.
 * Allocation failures come from a scoped hook that counts requests.
 */
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(KavCStatus, KeepsItsNumbers) {
    // Numbers are stored and logged, so a renumbering would break readers.
    EXPECT_EQ(KAV_OK, 0);
    EXPECT_EQ(KAV_MEM_ERR, 2);
    EXPECT_EQ(KAV_PARAM_ERR, 8);
    EXPECT_EQ(KAV_FORMAT_ERR, 9);
    EXPECT_EQ(KAV_IO_ERR, 12);
    EXPECT_EQ(KAV_UNSUPPORTED, 22);
    EXPECT_EQ(KAV_SHUTDOWN, 23);
    EXPECT_EQ(KAV_CRYPTO_AUTH_FAILED, 42);
    EXPECT_EQ(KAV_IO_SYNC_ERR, 48);
    EXPECT_EQ(KAV_TLS_HANDSHAKE_TIMEOUT, 83);
    EXPECT_EQ(KAV_HTTP_TIMEOUT, 88);
    EXPECT_EQ(sizeof(kav_c_status_t), 2u);
    // The exit codes follow the sysexits.h convention, where 64 is a usage error and 78 a
    // configuration error.
    EXPECT_EQ(KAV_APP_EXIT_USAGE, 64);
    EXPECT_EQ(KAV_APP_EXIT_CONFIG, 78);
}

TEST(KavCMemory, ZeroSizeRequestsShareOneSentinel) {
    void *a = kav_mem_alloc(0);
    void *b = kav_mem_alloc(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    kav_mem_free(a);  // ignored
    kav_mem_free(nullptr);

    // The sentinel is not a real block, so growing it has to act as a fresh allocation and return
    // a different pointer.
    void *grown = kav_mem_realloc(a, 10);
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, a);
    std::memset(grown, 0xab, 10);
    EXPECT_EQ(kav_mem_realloc(grown, 0), a);  // frees and returns the sentinel
}

TEST(KavCMemory, ReallocKeepsContents) {
    char *p = static_cast<char *>(kav_mem_realloc(nullptr, 4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcd", 4);
    p = static_cast<char *>(kav_mem_realloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    kav_mem_free(p);
}

// Tests borrow through get and release so that a buffer still on loan when a test ends, even
// through a failed ASSERT, is given back in TearDown.
class KavCMemBuf : public ::testing::Test {
protected:
    void SetUp() override { kav_mem_buf_free_all(); }
    void TearDown() override {
        // Releasing comes first, because kav_mem_buf_free_all leaves lent buffers alone until they
        // are released.
        for (void *p : lent_) kav_mem_buf_release(p);
        kav_mem_buf_free_all();
    }
    void *get(uint32_t size) {
        void *p = kav_mem_buf_get(size);
        if (p) lent_.push_back(p);
        return p;
    }
    void release(void *p) {
        // The pointer leaves the list before the release, so TearDown does not release it a second
        // time. The erase invalidates the iterator, hence the break.
        for (auto it = lent_.begin(); it != lent_.end(); ++it) {
            if (*it == p) {
                lent_.erase(it);
                break;
            }
        }
        kav_mem_buf_release(p);
    }
    // Fills the table with free buffers of the given sizes, in order.
    void prime(std::initializer_list<uint32_t> sizes) {
        std::vector<void *> ps;
        // All sizes are borrowed before any is released. With 64 released early, a request for 128
        // would grow that same entry instead of filling the next one.
        for (uint32_t s : sizes) ps.push_back(get(s));
        for (void *p : ps) release(p);
    }
    std::vector<void *> lent_;
};

TEST_F(KavCMemBuf, ZeroIsNull) { EXPECT_EQ(kav_mem_buf_get(0), nullptr); }

TEST_F(KavCMemBuf, LendsTheSmallestLargerBuffer) {
    prime({64, 128, 256});
    const kav_mem_buf_t *t = _kav_mem_buf_table();
    // 64 is too small, and both 128 and 256 would do, so the request for 100 must get entry 1.
    void *p = get(100);
    EXPECT_EQ(p, t[1].p);
    EXPECT_EQ(t[1].size, 128u);
    EXPECT_TRUE(t[1].used);
}

TEST_F(KavCMemBuf, ExactMatchWinsAndTheFirstExactOne) {
    prime({256, 128, 128});
    const kav_mem_buf_t *t = _kav_mem_buf_table();
    // Entry 0 is free and large enough, yet the exact size wins. Entry 1 is then on loan, so the
    // second request moves on to entry 2.
    EXPECT_EQ(get(128), t[1].p);
    EXPECT_EQ(get(128), t[2].p);
}

TEST_F(KavCMemBuf, GrowsTheLowestFreeEntryWhenNothingFits) {
    prime({16, 32});
    const kav_mem_buf_t *t = _kav_mem_buf_table();
    // Neither 16 nor 32 holds 1000 bytes. Entry 0 is enlarged although entry 1 is bigger, so
    // position decides and not size.
    void *p = get(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t[0].p, p);
    EXPECT_EQ(t[0].size, 1000u);
    EXPECT_EQ(t[1].size, 32u);
    std::memset(p, 1, 1000);
}

TEST_F(KavCMemBuf, ReleaseThenSameSizeGivesSamePointer) {
    void *p = get(300);
    release(p);
    EXPECT_EQ(get(300), p);
}

TEST_F(KavCMemBuf, SeventeenthRequestIsAPlainBlockFreedOnRelease) {
    for (int i = 0; i < KAV_MEM_BUF_COUNT; ++i) ASSERT_NE(get(64), nullptr);
    // With every entry on loan, the request is met from outside the table, so release must cope
    // with a pointer that no entry holds.
    void *extra = get(64);
    ASSERT_NE(extra, nullptr);
    const kav_mem_buf_t *t = _kav_mem_buf_table();
    for (int i = 0; i < KAV_MEM_BUF_COUNT; ++i) EXPECT_NE(t[i].p, extra);
    release(extra);  // ASan reports a leak if this does not free it
}

TEST_F(KavCMemBuf, FreeAllKeepsLentBuffersUntilReleased) {
    char *lent = static_cast<char *>(get(128));
    // The first request took entry 0 and this one takes entry 1, which the index checks below
    // depend on.
    void *idle = get(64);
    release(idle);
    kav_mem_buf_free_all();
    // The lent buffer must still be usable (ASan would flag a use after free).
    std::memset(lent, 'x', 128);
    EXPECT_EQ(lent[127], 'x');
    const kav_mem_buf_t *t = _kav_mem_buf_table();
    EXPECT_EQ(t[1].p, nullptr);
    // A new request does not get the orphaned buffer.
    void *other = get(128);
    EXPECT_NE(other, lent);
    // An ordinary release keeps the buffer for reuse. This one was marked by the earlier free-all,
    // so its entry ends up empty.
    release(lent);  // frees it now
    EXPECT_EQ(t[0].p, nullptr);
    EXPECT_FALSE(t[0].used);
}

TEST(KavCMemorySecure, CompareTable) {
    const unsigned char a[40] = {1, 2, 3};
    unsigned char b[40] = {1, 2, 3};
    EXPECT_TRUE(kav_mem_secure_compare(nullptr, nullptr, 0));
    EXPECT_FALSE(kav_mem_secure_compare(nullptr, b, 1));
    EXPECT_FALSE(kav_mem_secure_compare(a, nullptr, 1));
    EXPECT_TRUE(kav_mem_secure_compare(a, b, sizeof a));
    // The lengths sit on both sides of 32, so a difference in the last byte is tried just before,
    // at and after that boundary.
    for (size_t len : {1u, 31u, 32u, 33u, 40u}) {
        SCOPED_TRACE(len);
        b[len - 1] ^= 0x80;  // differ only in the last byte
        EXPECT_FALSE(kav_mem_secure_compare(a, b, len));
        // The changed byte now lies just outside the compared length, so the result must be equal.
        // For length 1 this compares 0 bytes.
        EXPECT_TRUE(kav_mem_secure_compare(a, b, len - 1));
        b[len - 1] ^= 0x80;
    }
}

TEST(KavCMemorySecure, ZeroWipes) {
    unsigned char key[33];
    std::memset(key, 0x5a, sizeof key);
    kav_mem_secure_zero(key, sizeof key);
    for (unsigned char c : key) EXPECT_EQ(c, 0);
    kav_mem_secure_zero(nullptr, 10);
    kav_mem_secure_zero(key, 0);
}

TEST(KavCMemory, FailsTheNthAllocationOnceInTestBuilds) {
    // n counts from zero: 2 lets two requests pass and fails the third, at loop index 2. With 9,
    // the five requests run out before the hook fires.
    struct Case { const char *name; int64_t n; int failsAt; };
    const Case kCases[] = {
        {"next request", 0, 0},
        {"third request", 2, 2},
        {"beyond the requests made", 9, -1},
        {"disarmed", -1, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        int failedAt = -1;
        {
            kavtest::FailNthAllocation fail(c.n);
            void *blocks[5] = {};
            for (int i = 0; i < 5; ++i) {
                // Alternate the two counted entry points; a 0-byte request is not counted.
                EXPECT_NE(kav_mem_alloc(0), nullptr);
                blocks[i] = (i % 2 == 0) ? kav_mem_alloc(16) : kav_mem_realloc(nullptr, 16);
                if (blocks[i] == nullptr) {
                    EXPECT_EQ(failedAt, -1) << "fails only once";
                    failedAt = i;
                }
            }
            EXPECT_EQ(fail.fired(), c.failsAt >= 0);
            for (void *b : blocks) kav_mem_free(b);
        }
        EXPECT_EQ(failedAt, c.failsAt);
        void *after = kav_mem_alloc(16);  // the scope disarmed the hook
        EXPECT_NE(after, nullptr);
        kav_mem_free(after);
    }
}

TEST(KavCMemory, FailedReallocKeepsTheOldBlock) {
    uint8_t *p = static_cast<uint8_t *>(kav_mem_alloc(8));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5c, 8);
    {
        kavtest::FailNthAllocation fail(0);
        // The result is not assigned to p, because null here means that the old block is still
        // allocated and still has to be freed through p.
        EXPECT_EQ(kav_mem_realloc(p, 4096), nullptr);
        EXPECT_TRUE(fail.fired());
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0x5c);
    kav_mem_free(p);
}
