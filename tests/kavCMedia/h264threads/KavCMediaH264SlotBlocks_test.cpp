// tests/kavCMedia/h264threads/KavCMediaH264SlotBlocks_test.cpp
// The start-up helper that writes a new decoder's first output frame and
// slot block: what it hands back, that a frame taken right after it is the
// one it wrote, and that a decoder's first pictures use both.
#include "kavCMedia/h264/KavCMediaH264SlotBlocks.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Pool {
    KavCMedia_FramePool_t *p = nullptr;
    Pool(uint32_t w, uint32_t h) {
        EXPECT_EQ(KavCMedia_FramePool_createVideo(w, h, KAV_MEDIA_PIXEL_FORMAT_YUV420P, 8, &p), KAV_OK);
    }
    ~Pool() { KavCMedia_FramePool_destroy(&p); }
};

// Access units of a stream as the viewer gets them.
std::vector<KavCMedia_Packet_t *> accessUnits(const std::vector<uint8_t> &bytes, size_t most) {
    std::vector<KavCMedia_Packet_t *> units;
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    if (KavCMedia_H264StreamAssembler_create(&a) != KAV_OK) return units;
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    if (KavCMedia_H264StreamAssembler_feed(a, bytes.data(), bytes.size(), &packets, &n) == KAV_OK) {
        for (uint32_t i = 0; i < n; ++i) {
            if (units.size() < most) {
                units.push_back(packets[i]);
                packets[i] = nullptr;
            }
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, n);
    }
    KavCMedia_H264StreamAssembler_destroy(&a);
    return units;
}

}  // namespace

// The touched memory is written when awaitTouch returns and the frame is
// back in the pool when awaitFrame does, so the next acquire takes it instead
// of a fresh buffer; the block is whole, zeroed and starts on a page; parts
// not asked for are skipped. Many rounds, so ThreadSanitizer sees the
// hand-over races.
TEST(H264SlotWarmer, PartsAreWrittenBeforeTheirAwaitsReturnAndTheBlockIsWhole) {
    struct Case {
        size_t touch;
        bool pool;
        size_t bytes;
    };
    for (const Case &c : {Case{70000, true, 3u << 20}, Case{0, true, 0}, Case{1, false, 5000}, Case{0, true, 4096},
                          Case{4096, false, 0}}) {
        for (int round = 0; round < 8; ++round) {
            Pool pool(64, 48);
            std::vector<uint8_t> touched(c.touch + 1, 0xab);
            KavCMedia_H264SlotWarmer_t *w = nullptr;
            ASSERT_EQ(KavCMedia_H264SlotWarmer_start(c.touch > 0 ? touched.data() : nullptr, c.touch,
                                                     c.pool ? pool.p : nullptr, c.bytes, 7, &w),
                      KAV_OK);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->slot, 7u);
            KavCMedia_H264SlotWarmer_awaitTouch(w);
            for (size_t i = 0; i < c.touch; ++i) ASSERT_EQ(touched[i], 0) << i;
            EXPECT_EQ(touched[c.touch], 0xab);  // not a byte beyond
            KavCMedia_H264SlotWarmer_awaitFrame(w);
            KavCMedia_H264SlotWarmer_awaitFrame(w);  // a second wait returns at once
            if (c.pool) {
                EXPECT_EQ(KavCMedia_FramePool_getTotalCount(pool.p), 1u);
                EXPECT_EQ(KavCMedia_FramePool_getFreeCount(pool.p), 1u);
                KavCMedia_ImageFrame_t *f = nullptr;
                ASSERT_EQ(KavCMedia_FramePool_acquire(pool.p, &f), KAV_OK);
                EXPECT_EQ(KavCMedia_FramePool_getTotalCount(pool.p), 1u);
                EXPECT_EQ(KavCMedia_ImageFrame_getPlaneData(f, 0)[0], 0);
                KavCMedia_ImageFrame_release(&f);
            }
            KavCMedia_H264SlotWarmer_join(w);
            if (c.bytes == 0) {
                EXPECT_EQ(w->raw, nullptr);
            } else {
                ASSERT_NE(w->raw, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(w->base) % 4096, 0u);
                EXPECT_GE(w->base, w->raw);
                for (size_t i = 0; i < c.bytes; i += 997) ASSERT_EQ(w->base[i], 0) << i;
                EXPECT_EQ(w->base[c.bytes - 1], 0);
            }
            KavCMedia_H264SlotWarmer_destroy(&w);
            EXPECT_EQ(w, nullptr);
        }
    }
    KavCMedia_H264SlotWarmer_destroy(nullptr);
    KavCMedia_H264SlotWarmer_awaitTouch(nullptr);
    KavCMedia_H264SlotWarmer_awaitFrame(nullptr);
    KavCMedia_H264SlotWarmer_join(nullptr);
}

// A new decoder with threads to spare copies its first picture into the
// frame the helper wrote (the pool holds one buffer, not a fresh second one)
// and decodes its first two pictures into the helper's blocks, also when the
// helper is late; one thread starts no helper. Frames are freed at once, as
// the decoding tool does.
TEST(H264SlotWarmer, DecoderFirstPicturesUseTheWrittenMemory) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_lowdelay_desktop.264"), &bytes));
    struct Undelay {
        ~Undelay() { _kav_h264_slot_warmer_delay_for_test(0); }
    } undelay;
    for (const uint32_t delayMs : {0u, 200u}) {
        _kav_h264_slot_warmer_delay_for_test(delayMs);
        for (const uint32_t threads : {1u, 2u, 4u}) {
            for (const bool frameThreads : {false, true}) {
                SCOPED_TRACE(testing::Message() << "delay " << delayMs << " threads " << threads << " frames "
                                                << frameThreads);
                std::vector<KavCMedia_Packet_t *> units = accessUnits(bytes, 3);
                ASSERT_EQ(units.size(), 3u);
                KavCMedia_H264Decoder_t *dec = nullptr;
                ASSERT_EQ(KavCMedia_H264Decoder_create(&dec), KAV_OK);
                KavCMedia_H264Decoder_setThreadCount(dec, threads);
                KavCMedia_H264Decoder_setFrameThreading(dec, frameThreads);
                const KavCMedia_H264Engine_t *e = dec->engine;
                uint32_t frames = 0;
                for (size_t i = 0; i < units.size(); ++i) {
                    KavCMedia_ImageFrame_t **out = nullptr;
                    uint32_t count = 0;
                    EXPECT_EQ(KavCMedia_H264Decoder_decodePacket(dec, units[i], &out, &count), KAV_OK);
                    frames += count;
                    KavCMedia_H264Decoder_freeFrames(&out, count);
                    if (i == 0) {
                        EXPECT_EQ(e->warmer != nullptr, threads >= 2) << threads;
                    }
                }
                KavCMedia_ImageFrame_t **out = nullptr;
                uint32_t count = 0;
                EXPECT_EQ(KavCMedia_H264Decoder_flush(dec, &out, &count), KAV_OK);
                frames += count;
                KavCMedia_H264Decoder_freeFrames(&out, count);
                EXPECT_EQ(frames, 3u);
                ASSERT_NE(e->outPool, nullptr);
                if (!frameThreads) {
                    EXPECT_EQ(KavCMedia_FramePool_getTotalCount(e->outPool), 1u) << threads;
                }
                EXPECT_GE(e->numFrames, 2u);
                if (threads >= 2) {
                    ASSERT_NE(e->warmer, nullptr);
                    EXPECT_EQ(e->warmer->firstRaw, nullptr) << "the first slot did not take the lent block";
                    EXPECT_EQ(e->warmer->raw, nullptr) << "the second slot did not take the written block";
                }
                KavCMedia_H264Decoder_destroy(&dec);
                for (KavCMedia_Packet_t *&p : units) KavCMedia_Packet_release(&p);
            }
        }
    }
}
