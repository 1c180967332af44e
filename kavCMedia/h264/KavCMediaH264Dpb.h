// kavCMedia/h264/KavCMediaH264Dpb.h
#pragma once
#include "kavCMedia/frame/KavCMediaImageFrame.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <cstdint>

struct KavCMedia_H264Engine;

// The picture record of the decoded picture buffer. This first form holds
// what the engine needs to find picture boundaries; samples, macroblock
// records and field views join it with the macroblock layer.
typedef struct KavCMedia_H264Picture {
    uint32_t widthMbs;
    uint32_t heightMbs;
    uint8_t numMbPlanes;
    uint32_t mbsDecoded;
    uint32_t frameNum;
    uint8_t structure;  // KAV_H264_PICT_TOP, _BOTTOM or _FRAME
    int32_t id;
    // The packet that brought the picture's first slice: its frame carries it.
    KavCMedia_SmpteTimeCode_t timecode;
    uint64_t sequenceNumber;
} KavCMedia_H264Picture_t;

enum : uint8_t { KAV_H264_PICT_TOP = 1, KAV_H264_PICT_BOTTOM = 2, KAV_H264_PICT_FRAME = 3 };

// The whole buffer is bounded before anything is allocated: the cropped
// picture by the frame limits, and all slots together by this budget.
enum : uint64_t { KAV_H264_MAX_DPB_BYTES = 2147483648ull };
enum : uint32_t { KAV_H264_MAX_SLOTS = 34 };

// Sample bytes of one picture slot for this SPS (all planes, samples of 1 or
// 2 bytes).
uint64_t KavCMedia_H264Dpb_slotBytes(const KavCMedia_H264Sps_t *sps);
// KAV_MEM_ERR (logged) when the set's pictures or buffer would pass the
// limits; then nothing is activated. workerSlots: the slots frame workers
// add beyond the DPB, the current picture and a held field.
kav_c_status_t KavCMedia_H264Dpb_checkLimits(const KavCMedia_H264Sps_t *sps, uint32_t workerSlots);

kav_c_status_t KavCMedia_H264Dpb_configure(struct KavCMedia_H264Engine *engine, const KavCMedia_H264Sps_t *sps);
kav_c_status_t KavCMedia_H264Dpb_startPicture(struct KavCMedia_H264Engine *engine);
kav_c_status_t KavCMedia_H264Dpb_finishPicture(struct KavCMedia_H264Engine *engine);
kav_c_status_t KavCMedia_H264Dpb_flushOutput(struct KavCMedia_H264Engine *engine);
void KavCMedia_H264Dpb_release(struct KavCMedia_H264Engine *engine);
