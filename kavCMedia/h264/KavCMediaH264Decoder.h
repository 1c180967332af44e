// kavCMedia/h264/KavCMediaH264Decoder.h
#pragma once
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264AnnexB.h"

#include <cstddef>
#include <cstdint>

// The face of the H.264 decoder; the Annex B tools around it (NAL-unit
// search, the cut into access units, the stream assembler) come with it.

struct KavCMedia_H264Engine;

typedef struct KavCMedia_H264Decoder {
    struct KavCMedia_H264Engine *engine;
} KavCMedia_H264Decoder_t;

kav_c_status_t KavCMedia_H264Decoder_create(KavCMedia_H264Decoder_t **out_decoder);
void KavCMedia_H264Decoder_destroy(KavCMedia_H264Decoder_t **decoder);
kav_c_status_t KavCMedia_H264Decoder_setThreadCount(KavCMedia_H264Decoder_t *decoder, uint32_t threads);
kav_c_status_t KavCMedia_H264Decoder_setFrameThreading(KavCMedia_H264Decoder_t *decoder, bool enable);
// Frames handed out carry the time code and sequence number of the packet
// that brought their picture's first slice.
kav_c_status_t KavCMedia_H264Decoder_decodePacket(KavCMedia_H264Decoder_t *decoder, const KavCMedia_Packet_t *packet,
                                                  KavCMedia_ImageFrame_t ***out_frames, uint32_t *out_frameCount);
kav_c_status_t KavCMedia_H264Decoder_flush(KavCMedia_H264Decoder_t *decoder, KavCMedia_ImageFrame_t ***out_frames,
                                           uint32_t *out_frameCount);
void KavCMedia_H264Decoder_freeFrames(KavCMedia_ImageFrame_t ***frames, uint32_t count);
