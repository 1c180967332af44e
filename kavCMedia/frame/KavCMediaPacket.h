// kavCMedia/frame/KavCMediaPacket.h
#pragma once
#include "kavCMedia/frame/KavCMediaImageFrame.h"

// Reference-counted compressed media: for video one H.264 access unit (or a
// run of whole NAL units) in Annex B form. At most 64 MiB.

typedef enum KavCMedia_CodecType : uint32_t {
    // Both KavCMedia_Packet_create and KavCMedia_Packet_wrap refuse this value with KAV_PARAM_ERR;
    // KavCMedia_Packet_getCodecType returns it for a null packet.
    KAV_MEDIA_CODEC_TYPE_UNKNOWN = 0,
    KAV_MEDIA_CODEC_TYPE_H264 = 1,
    KAV_MEDIA_CODEC_TYPE_H265 = 2,
    KAV_MEDIA_CODEC_TYPE_MJPEG = 3,
    KAV_MEDIA_CODEC_TYPE_AAC = 4,
    KAV_MEDIA_CODEC_TYPE_OPUS = 5,
    KAV_MEDIA_CODEC_TYPE_PCM = 6,
} KavCMedia_CodecType_t;

// 64 * 1024 * 1024, inclusive. The H.264 packer counts the three start code bytes of each unit
// towards it, and the stream assembler applies it to the bytes it holds.
enum : size_t { KAV_MEDIA_MAX_PACKET_SIZE = 67108864u };

typedef struct KavCMedia_Packet {
    // Must stay first, because destroyPacket casts its address back to the packet.
    KavCAtomicObject_t atomic;
    KavCMedia_ImageFrameKind_t mediaKind;
    KavCMedia_CodecType_t codecType;
    KavCMedia_SmpteTimeCode_t timecode;
    uint64_t sequenceNumber;
    // False until set. The H.264 packer sets it when at least one unit in the packet is an IDR
    // slice.
    bool isKeyframe;
    uint8_t *data;
    size_t size;
    // Equals data in a created packet and is null in a wrapped one.
    void *bufferBase;
    // Decides how the buffer is given up: an internal marker for created packets, the caller's
    // function or null for wrapped ones.
    KavCMedia_ImageFrameFreeFunc_t freeFunc;
    void *freeUserData;
} KavCMedia_Packet_t;

kav_c_status_t KavCMedia_Packet_create(KavCMedia_ImageFrameKind_t mediaKind, KavCMedia_CodecType_t codecType,
                                       size_t size, KavCMedia_Packet_t **out_packet);
// With a null freeFunc the caller keeps ownership and must let data outlive every reference.
kav_c_status_t KavCMedia_Packet_wrap(KavCMedia_ImageFrameKind_t mediaKind, KavCMedia_CodecType_t codecType,
                                     uint8_t *data, size_t size, KavCMedia_ImageFrameFreeFunc_t freeFunc,
                                     void *freeUserData, KavCMedia_Packet_t **out_packet);
KavCMedia_Packet_t *KavCMedia_Packet_retain(KavCMedia_Packet_t *packet);
void KavCMedia_Packet_release(KavCMedia_Packet_t **packet);
int32_t KavCMedia_Packet_getReferenceCount(const KavCMedia_Packet_t *packet);

KavCMedia_ImageFrameKind_t KavCMedia_Packet_getMediaKind(const KavCMedia_Packet_t *packet);
KavCMedia_CodecType_t KavCMedia_Packet_getCodecType(const KavCMedia_Packet_t *packet);
uint8_t *KavCMedia_Packet_getData(KavCMedia_Packet_t *packet);
const uint8_t *KavCMedia_Packet_getDataConst(const KavCMedia_Packet_t *packet);
size_t KavCMedia_Packet_getSize(const KavCMedia_Packet_t *packet);
bool KavCMedia_Packet_isKeyframe(const KavCMedia_Packet_t *packet);
uint64_t KavCMedia_Packet_getSequenceNumber(const KavCMedia_Packet_t *packet);
void KavCMedia_Packet_setKeyframe(KavCMedia_Packet_t *packet, bool isKeyframe);
void KavCMedia_Packet_setSequenceNumber(KavCMedia_Packet_t *packet, uint64_t seq);
void KavCMedia_Packet_setTimecode(KavCMedia_Packet_t *packet, const KavCMedia_SmpteTimeCode_t *tc);
void KavCMedia_Packet_getTimecode(const KavCMedia_Packet_t *packet, KavCMedia_SmpteTimeCode_t *out_tc);
