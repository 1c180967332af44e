/*
 * Checks the frame pool through its C interface: buffers are allocated on demand up to a fixed
 * capacity, go back to a free list when a frame is released, and are handed out again with their
 * old contents. The tests also read the pool's own fields to check buffer size and plane offsets.
 * Destroying the pool while frames are out must leave those frames usable, and the last release,
 * on whichever thread, then frees the pool.
 */
#include "kavCMedia/frame/KavCMediaFramePool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(KavCMediaFramePool, CapacityAndReuse) {
    KavCMedia_FramePool_t *pool = nullptr;
    ASSERT_EQ(KavCMedia_FramePool_createVideo(6, 4, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 2, &pool), KAV_OK);
    // The luma plane takes 6 * 4 = 24 bytes and each chroma plane 3 * 2 = 6, so the planes start
    // at 0, 24 and 30 and the buffer is 36 bytes.
    EXPECT_EQ(pool->bufferSize, 24u + 2 * 6);
    EXPECT_EQ(pool->planeOffset[1], 24u);
    EXPECT_EQ(pool->planeOffset[2], 30u);
    EXPECT_EQ(KavCMedia_FramePool_getTotalCount(pool), 0u);  // nothing allocated up front
    KavCMedia_ImageFrame_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &a), KAV_OK);
    ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &b), KAV_OK);
    // Both places are out, so a third acquire fails at once and leaves c null instead of growing
    // the pool.
    EXPECT_EQ(KavCMedia_FramePool_acquire(pool, &c), KAV_MEM_ERR);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(KavCMedia_FramePool_getTotalCount(pool), 2u);
    uint8_t *bufA = KavCMedia_ImageFrame_getPlaneData(a, 0);
    bufA[0] = 0x77;
    EXPECT_EQ(KavCMedia_ImageFrame_getPlaneData(a, 2), bufA + 30);
    KavCMedia_ImageFrame_release(&a);
    EXPECT_EQ(KavCMedia_FramePool_getFreeCount(pool), 1u);
    ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &c), KAV_OK);
    EXPECT_EQ(KavCMedia_ImageFrame_getPlaneData(c, 0), bufA);  // last returned, first reused
    EXPECT_EQ(KavCMedia_ImageFrame_getPlaneData(c, 0)[0], 0x77);  // contents are not cleared
    KavCMedia_ImageFrame_release(&b);
    KavCMedia_ImageFrame_release(&c);
    EXPECT_EQ(KavCMedia_FramePool_getFreeCount(pool), 2u);
    EXPECT_EQ(KavCMedia_FramePool_getCapacity(pool), 2u);
    KavCMedia_FramePool_destroy(&pool);  // nothing out: freed at once (ASan checks)
    EXPECT_EQ(pool, nullptr);
    // The first destroy set pool to null, so this one checks that a repeated destroy does nothing.
    KavCMedia_FramePool_destroy(&pool);
}

TEST(KavCMediaFramePool, OutlivesDestroyUntilLastFrame) {
    KavCMedia_FramePool_t *pool = nullptr;
    ASSERT_EQ(KavCMedia_FramePool_createVideo(16, 16, KAV_MEDIA_PIXEL_FORMAT_GRAY8, 4, &pool), KAV_OK);
    KavCMedia_ImageFrame_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &a), KAV_OK);
    ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &b), KAV_OK);
    ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &c), KAV_OK);
    KavCMedia_ImageFrame_release(&c);  // one on the free list when destroyed
    KavCMedia_FramePool_destroy(&pool);
    // 16 * 16 gray pixels make 256 bytes, so index 255 is the last byte of the buffer.
    KavCMedia_ImageFrame_getPlaneData(a, 0)[255] = 1;  // still valid
    std::thread t([&] { KavCMedia_ImageFrame_release(&a); });
    t.join();
    KavCMedia_ImageFrame_release(&b);  // frees the buffer and the pool; ASan reports a leak otherwise
}

TEST(KavCMediaFramePool, CreateRefusals) {
    KavCMedia_FramePool_t *pool = nullptr;
    EXPECT_EQ(KavCMedia_FramePool_createVideo(16, 16, KAV_MEDIA_PIXEL_FORMAT_GRAY8, 0, &pool), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_FramePool_createVideo(16, 16, KAV_MEDIA_PIXEL_FORMAT_UNKNOWN, 2, &pool), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_FramePool_createVideo(65536, 16, KAV_MEDIA_PIXEL_FORMAT_GRAY8, 2, &pool), KAV_MEM_ERR);
    EXPECT_EQ(KavCMedia_FramePool_createAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S16, 48000, 2, 0, 2, &pool), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_FramePool_createAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_UNKNOWN, 48000, 2, 10, 2, &pool),
              KAV_PARAM_ERR);
    // None of the refused creations above may have written to the output pointer.
    EXPECT_EQ(pool, nullptr);
    ASSERT_EQ(KavCMedia_FramePool_createAudio(KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S16, 48000, 2, 480, 1, &pool), KAV_OK);
    KavCMedia_ImageFrame_t *f = nullptr;
    ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &f), KAV_OK);
    EXPECT_EQ(KavCMedia_ImageFrame_getSampleCount(f), 480u);
    // Two bytes per S16 sample, two channels and 480 samples per channel give 1920 bytes.
    EXPECT_EQ(pool->bufferSize, 2u * 2 * 480);
    KavCMedia_ImageFrame_release(&f);
    KavCMedia_FramePool_destroy(&pool);
}

TEST(KavCMediaFramePool, ConcurrentReleases) {
    KavCMedia_FramePool_t *pool = nullptr;
    ASSERT_EQ(KavCMedia_FramePool_createVideo(32, 32, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 8, &pool), KAV_OK);
    for (int round = 0; round < 50; ++round) {
        std::vector<KavCMedia_ImageFrame_t *> frames(8, nullptr);
        // From the second round on, this succeeds only if each of the eight concurrent releases of
        // the round before gave its place back.
        for (auto &f : frames) ASSERT_EQ(KavCMedia_FramePool_acquire(pool, &f), KAV_OK);
        // In the last round the pool is destroyed while eight frames are out, so the racing
        // releases also decide which thread frees it, and that must happen once.
        if (round == 49) KavCMedia_FramePool_destroy(&pool);
        std::vector<std::thread> threads;
        for (auto &f : frames) threads.emplace_back([&f] { KavCMedia_ImageFrame_release(&f); });
        for (auto &t : threads) t.join();
    }
    EXPECT_EQ(pool, nullptr);
}

}  // namespace
