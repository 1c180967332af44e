/*
 * Tests the packet record that carries one block of compressed data with its codec, media kind,
 * keyframe flag, sequence number and timecode. Packets either own their bytes or borrow the
 * caller's, and both routes refuse more than 64 MiB. They are counted references like frames:
 * retain adds one, release drops one and clears the caller's pointer.
 */
#include "kavCMedia/frame/KavCMediaPacket.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KavCMediaPacket, CreateLimits) {
    // 67108864 is exactly 64 MiB and still allowed; one byte more gives the memory error. An empty
    // packet or an unknown codec is a parameter error.
    struct Case { size_t size; KavCMedia_CodecType_t codec; kav_c_status_t st; } cases[] = {
        {67108864u, KAV_MEDIA_CODEC_TYPE_H264, KAV_OK},
        {67108865u, KAV_MEDIA_CODEC_TYPE_H264, KAV_MEM_ERR},
        {0, KAV_MEDIA_CODEC_TYPE_H264, KAV_PARAM_ERR},
        {16, KAV_MEDIA_CODEC_TYPE_UNKNOWN, KAV_PARAM_ERR},
        {1, KAV_MEDIA_CODEC_TYPE_PCM, KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        KavCMedia_Packet_t *p = nullptr;
        EXPECT_EQ(KavCMedia_Packet_create(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, c.codec, c.size, &p), c.st);
        if (c.st == KAV_OK) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(KavCMedia_Packet_getSize(p), c.size);
            // Writes up to the last byte, so a buffer shorter than the reported size would be
            // overrun.
            std::memset(KavCMedia_Packet_getData(p), 0xEE, c.size);
            EXPECT_EQ(KavCMedia_Packet_getReferenceCount(p), 1);
        } else {
            EXPECT_EQ(p, nullptr);
        }
        // After a refused create p is null, and releasing it must be harmless.
        KavCMedia_Packet_release(&p);
        EXPECT_EQ(p, nullptr);
    }
}

// The refused wraps come first and leave p null. The oversized one names far more bytes than the
// array has, so the size must be checked without reading the data.
TEST(KavCMediaPacket, WrapBorrowsAndFieldsRoundTrip) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    KavCMedia_Packet_t *p = nullptr;
    EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_UNKNOWN, bytes, 4, nullptr,
                                    nullptr, &p), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, nullptr, 4, nullptr,
                                    nullptr, &p), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, bytes, 67108865u,
                                    nullptr, nullptr, &p), KAV_MEM_ERR);
    // An out-of-range media kind is stored as given.
    ASSERT_EQ(KavCMedia_Packet_wrap(static_cast<KavCMedia_ImageFrameKind_t>(7), KAV_MEDIA_CODEC_TYPE_H264, bytes, 4,
                                    nullptr, nullptr, &p), KAV_OK);
    EXPECT_EQ(KavCMedia_Packet_getMediaKind(p), 7u);
    EXPECT_EQ(KavCMedia_Packet_getDataConst(p), bytes);
    EXPECT_EQ(p->bufferBase, nullptr);
    EXPECT_FALSE(KavCMedia_Packet_isKeyframe(p));
    KavCMedia_Packet_setKeyframe(p, true);
    // Bit 40 would be lost in a 32-bit field.
    KavCMedia_Packet_setSequenceNumber(p, 1ull << 40);
    const KavCMedia_SmpteTimeCode_t tc = {10, 20, 30, 7, KAV_MEDIA_SMPTE_FRAME_RATE_60, false};
    KavCMedia_Packet_setTimecode(p, &tc);
    // A null timecode is ignored and does not clear the stored one, which is why 30 seconds are
    // still read back.
    KavCMedia_Packet_setTimecode(p, nullptr);
    KavCMedia_SmpteTimeCode_t back = {};
    KavCMedia_Packet_getTimecode(p, &back);
    EXPECT_EQ(back.seconds, 30);
    EXPECT_TRUE(KavCMedia_Packet_isKeyframe(p));
    EXPECT_EQ(KavCMedia_Packet_getSequenceNumber(p), 1ull << 40);
    KavCMedia_Packet_t *q = KavCMedia_Packet_retain(p);
    EXPECT_EQ(KavCMedia_Packet_getReferenceCount(p), 2);
    KavCMedia_Packet_release(&q);
    // Drops the last reference. The array lives on the stack and no free function was given, so
    // only the record may be freed.
    KavCMedia_Packet_release(&p);
    EXPECT_EQ(bytes[3], 4);  // the caller's bytes are untouched
    KavCMedia_Packet_release(&p);
    // Reading from a null packet overwrites the output with zeros; back held 30 seconds until now.
    KavCMedia_Packet_getTimecode(nullptr, &back);
    EXPECT_EQ(back.seconds, 0);
    EXPECT_EQ(KavCMedia_Packet_getCodecType(nullptr), KAV_MEDIA_CODEC_TYPE_UNKNOWN);
    EXPECT_EQ(KavCMedia_Packet_getSize(nullptr), 0u);
}

}  // namespace
