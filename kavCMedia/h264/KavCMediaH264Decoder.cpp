// kavCMedia/h264/KavCMediaH264Decoder.cpp
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"

kav_c_status_t KavCMedia_H264Decoder_create(KavCMedia_H264Decoder_t **out_decoder) {
    KAV_CHECK_PARAM(out_decoder != NULL);
    *out_decoder = nullptr;
    auto *d = static_cast<KavCMedia_H264Decoder_t *>(kav_mem_alloc(sizeof(KavCMedia_H264Decoder_t)));
    if (d == nullptr) return KAV_MEM_ERR;
    d->engine = nullptr;
    const kav_c_status_t st = KavCMedia_H264Engine_create(&d->engine);
    if (st != KAV_OK) {
        kav_mem_free(d);
        return st;
    }
    *out_decoder = d;
    return KAV_OK;
}

void KavCMedia_H264Decoder_destroy(KavCMedia_H264Decoder_t **decoder) {
    if (decoder == nullptr || *decoder == nullptr) return;
    KavCMedia_H264Engine_destroy(&(*decoder)->engine);
    kav_mem_free(*decoder);
    *decoder = nullptr;
}

kav_c_status_t KavCMedia_H264Decoder_setThreadCount(KavCMedia_H264Decoder_t *decoder, uint32_t threads) {
    KAV_CHECK_PARAM(decoder != NULL);
    KavCMedia_H264Engine_setThreadCount(decoder->engine, threads);
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264Decoder_setFrameThreading(KavCMedia_H264Decoder_t *decoder, bool enable) {
    KAV_CHECK_PARAM(decoder != NULL);
    KavCMedia_H264Engine_setFrameThreading(decoder->engine, enable);
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264Decoder_decodePacket(KavCMedia_H264Decoder_t *decoder, const KavCMedia_Packet_t *packet,
                                                  KavCMedia_ImageFrame_t ***out_frames, uint32_t *out_frameCount) {
    KAV_CHECK_PARAM(decoder != NULL);
    KAV_CHECK_PARAM(packet != NULL);
    KAV_CHECK_PARAM(out_frames != NULL);
    KAV_CHECK_PARAM(out_frameCount != NULL);
    *out_frames = nullptr;
    *out_frameCount = 0;
    if (packet->codecType != KAV_MEDIA_CODEC_TYPE_H264 || packet->mediaKind != KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO)
        return KAV_PARAM_ERR;
    // Pictures take this packet's stamp when they start; frames carry the
    // stamp of their own picture, whichever call outputs them.
    KavCMedia_H264Engine_setPacketStamp(decoder->engine, &packet->timecode, packet->sequenceNumber);
    const kav_c_status_t st = KavCMedia_H264Engine_decode(decoder->engine, packet->data, packet->size);
    // Pictures completed before a later unit failed are handed out all the
    // same: the status tells what went wrong, the frames are good.
    KavCMedia_H264Engine_takeOutput(decoder->engine, out_frames, out_frameCount);
    return st;
}

kav_c_status_t KavCMedia_H264Decoder_flush(KavCMedia_H264Decoder_t *decoder, KavCMedia_ImageFrame_t ***out_frames,
                                           uint32_t *out_frameCount) {
    KAV_CHECK_PARAM(decoder != NULL);
    KAV_CHECK_PARAM(out_frames != NULL);
    KAV_CHECK_PARAM(out_frameCount != NULL);
    const kav_c_status_t st = KavCMedia_H264Engine_flush(decoder->engine);
    KavCMedia_H264Engine_takeOutput(decoder->engine, out_frames, out_frameCount);
    // What the flush itself met is only logged, but the frame workers'
    // verdict on slices of earlier packets is reported here: one thread
    // reported it from those packets' decode calls.
    return KavCMedia_H264_worseStatus(st == KAV_MEM_ERR ? KAV_MEM_ERR : KAV_OK, decoder->engine->flushWorkerStatus);
}

void KavCMedia_H264Decoder_freeFrames(KavCMedia_ImageFrame_t ***frames, uint32_t count) {
    if (frames == nullptr || *frames == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) KavCMedia_ImageFrame_release(&(*frames)[i]);
    kav_mem_free(*frames);
    *frames = nullptr;
}
