// kavCMedia/frame/KavCMediaPacket.cpp
#include "kavCMedia/frame/KavCMediaPacket.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// Its address also serves as a mark: destroyPacket compares freeFunc with it to tell a block
// allocated by KavCMedia_Packet_create from wrapped memory.
void ownedBlockFree(void *block) { kav_mem_free(block); }

// Registered with the atomic object by newRecord. The buffer goes first and the record last, since
// freeFunc and freeUserData are read from the record. A wrapped packet with a null freeFunc leaves
// its data untouched.
void destroyPacket(KavCAtomicObject_t *atomic) {
    // This cast holds only while atomic is the first member of the packet.
    KavCMedia_Packet_t *p = reinterpret_cast<KavCMedia_Packet_t *>(atomic);
    if (p->freeFunc == ownedBlockFree) {
        kav_mem_free(p->bufferBase);
    } else if (p->freeFunc != nullptr) {
        p->freeFunc(p->freeUserData);
    }
    kav_mem_free(p);
}

// Clearing the record gives every field not set here a defined start: no keyframe, sequence number
// 0, a zero time code and null buffer pointers. Returns null when memory runs out.
KavCMedia_Packet_t *newRecord(KavCMedia_ImageFrameKind_t kind, KavCMedia_CodecType_t codec) {
    auto *p = static_cast<KavCMedia_Packet_t *>(kav_mem_alloc(sizeof(KavCMedia_Packet_t)));
    if (p == nullptr) return nullptr;
    std::memset(static_cast<void *>(p), 0, sizeof(*p));
    // Must follow the memset, which would otherwise wipe out the object state and the destroy
    // callback.
    KavCAtomicObject_init(&p->atomic, destroyPacket);
    p->mediaKind = kind;
    p->codecType = codec;
    return p;
}

}  // namespace

// Allocates the data block, then the record that owns it. The block is not cleared, so the caller
// has to fill all size bytes. On failure *out_packet is not written.
kav_c_status_t KavCMedia_Packet_create(KavCMedia_ImageFrameKind_t mediaKind, KavCMedia_CodecType_t codecType,
                                       size_t size, KavCMedia_Packet_t **out_packet) {
    KAV_CHECK_PARAM(out_packet != NULL);
    KAV_CHECK_PARAM(size > 0);
    if (codecType == KAV_MEDIA_CODEC_TYPE_UNKNOWN) return KAV_PARAM_ERR;
    // The limit itself is allowed: 67108864 bytes pass, 67108865 give KAV_MEM_ERR before anything
    // is allocated.
    if (size > KAV_MEDIA_MAX_PACKET_SIZE) return KAV_MEM_ERR;
    auto *block = static_cast<uint8_t *>(kav_mem_alloc(size));
    if (block == nullptr) return KAV_MEM_ERR;
    KavCMedia_Packet_t *p = newRecord(mediaKind, codecType);
    if (p == nullptr) {
        // No packet owns the block yet, so it has to be freed here.
        kav_mem_free(block);
        return KAV_MEM_ERR;
    }
    p->data = block;
    p->size = size;
    p->bufferBase = block;
    p->freeFunc = ownedBlockFree;
    p->freeUserData = block;
    *out_packet = p;
    return KAV_OK;
}

// Takes the caller's memory without copying it. When this fails freeFunc is not called, so the
// caller still has to dispose of data. bufferBase stays null, as destroyPacket needs it only for
// owned blocks.
kav_c_status_t KavCMedia_Packet_wrap(KavCMedia_ImageFrameKind_t mediaKind, KavCMedia_CodecType_t codecType,
                                     uint8_t *data, size_t size, KavCMedia_ImageFrameFreeFunc_t freeFunc,
                                     void *freeUserData, KavCMedia_Packet_t **out_packet) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_packet != NULL);
    KAV_CHECK_PARAM(size > 0);
    if (codecType == KAV_MEDIA_CODEC_TYPE_UNKNOWN) return KAV_PARAM_ERR;
    if (size > KAV_MEDIA_MAX_PACKET_SIZE) return KAV_MEM_ERR;
    KavCMedia_Packet_t *p = newRecord(mediaKind, codecType);
    if (p == nullptr) return KAV_MEM_ERR;
    p->data = data;
    p->size = size;
    p->freeFunc = freeFunc;
    p->freeUserData = freeUserData;
    *out_packet = p;
    return KAV_OK;
}

KavCMedia_Packet_t *KavCMedia_Packet_retain(KavCMedia_Packet_t *packet) {
    if (packet == nullptr) return nullptr;
    KavCAtomicObject_duplicate(&packet->atomic);
    return packet;
}

// Clears the caller's pointer before giving up the reference, so that variable cannot be used to
// reach a destroyed packet. Other copies of the pointer are not cleared. Null and already released
// pointers are ignored.
void KavCMedia_Packet_release(KavCMedia_Packet_t **packet) {
    if (packet == nullptr || *packet == nullptr) return;
    KavCMedia_Packet_t *p = *packet;
    *packet = nullptr;
    KavCAtomicObject_release(&p->atomic);
}

// A momentary value: other threads may retain or release right after it is read.
int32_t KavCMedia_Packet_getReferenceCount(const KavCMedia_Packet_t *packet) {
    return packet == nullptr ? 0 : KavCAtomicObject_referenceCount(&packet->atomic);
}

// A null packet looks like video here, so the result alone does not prove that there is a packet.
KavCMedia_ImageFrameKind_t KavCMedia_Packet_getMediaKind(const KavCMedia_Packet_t *p) {
    return p == nullptr ? KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO : p->mediaKind;
}
KavCMedia_CodecType_t KavCMedia_Packet_getCodecType(const KavCMedia_Packet_t *p) {
    return p == nullptr ? KAV_MEDIA_CODEC_TYPE_UNKNOWN : p->codecType;
}
uint8_t *KavCMedia_Packet_getData(KavCMedia_Packet_t *p) { return p == nullptr ? nullptr : p->data; }
const uint8_t *KavCMedia_Packet_getDataConst(const KavCMedia_Packet_t *p) { return p == nullptr ? nullptr : p->data; }
size_t KavCMedia_Packet_getSize(const KavCMedia_Packet_t *p) { return p == nullptr ? 0 : p->size; }
bool KavCMedia_Packet_isKeyframe(const KavCMedia_Packet_t *p) { return p != nullptr && p->isKeyframe; }
uint64_t KavCMedia_Packet_getSequenceNumber(const KavCMedia_Packet_t *p) { return p == nullptr ? 0 : p->sequenceNumber; }
// Writes to the record shared by all holders of a reference, so each of them sees the change.
void KavCMedia_Packet_setKeyframe(KavCMedia_Packet_t *p, bool isKeyframe) {
    if (p != nullptr) p->isKeyframe = isKeyframe;
}
void KavCMedia_Packet_setSequenceNumber(KavCMedia_Packet_t *p, uint64_t seq) {
    if (p != nullptr) p->sequenceNumber = seq;
}
void KavCMedia_Packet_setTimecode(KavCMedia_Packet_t *p, const KavCMedia_SmpteTimeCode_t *tc) {
    if (p != nullptr && tc != nullptr) p->timecode = *tc;
}
// For a null packet the output is zeroed, which gives an unknown rate, so the caller does not read
// stale fields.
void KavCMedia_Packet_getTimecode(const KavCMedia_Packet_t *p, KavCMedia_SmpteTimeCode_t *out_tc) {
    if (out_tc == nullptr) return;
    if (p == nullptr) {
        std::memset(out_tc, 0, sizeof(*out_tc));
        return;
    }
    *out_tc = p->timecode;
}
