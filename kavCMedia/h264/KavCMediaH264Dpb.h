// kavCMedia/h264/KavCMediaH264Dpb.h
#pragma once
#include "kavCMedia/frame/KavCMediaImageFrame.h"
#include "kavCMedia/h264/KavCMediaH264Mb.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <atomic>
#include <cstdint>

struct KavCMedia_H264Engine;

// How far a picture's rows are final, shared by a frame and its views.
typedef struct KavCMedia_H264Progress {
    std::atomic<uint32_t> lines[2];
    std::atomic<uint32_t> jobs;
} KavCMedia_H264Progress_t;

// A frame of the decoded picture buffer, or a field view of one. A frame
// owns its sample block, macroblock records, progress record and views; a
// view points into its frame's.
typedef struct KavCMedia_H264Picture {
    uint8_t *block;  // a frame's one allocation: its planes and records
    uint8_t *planes[3];
    uint32_t strides[3];  // samples
    bool highBitDepth;
    uint8_t bitDepth[3];
    int32_t maxSample[3];
    uint32_t widthMbs;
    uint32_t heightMbs;
    uint8_t chromaFormatIdc;
    uint8_t chromaShiftX, chromaShiftY;
    uint8_t numMbPlanes;
    KavCMedia_H264MbInfo_t *mbs;
    uint32_t mbPlaneStride;
    uint32_t mbsDecoded;
    struct KavCMedia_H264Picture *frame;
    struct KavCMedia_H264Picture *fields[2];
    uint8_t structure;  // KAV_H264_PICT_TOP, _BOTTOM or _FRAME
    uint8_t coding;     // KAV_H264_CODED_FRAME, _FIELDS or _MBAFF
    uint8_t fieldsDecoded;
    int32_t id;
    bool isRef, isLongTerm;
    bool neededForOutput;
    bool nonExisting;
    uint32_t frameNum;
    int32_t frameNumWrap;
    uint32_t longTermFrameIdx;
    int32_t poc, topPoc, bottomPoc;
    uint32_t cropX, cropY, cropWidth, cropHeight;
    KavCMedia_H264Progress_t *progress;
    uint32_t holds;
    // The packet that brought the picture's first slice: its frame carries it.
    KavCMedia_SmpteTimeCode_t timecode;
    uint64_t sequenceNumber;
} KavCMedia_H264Picture_t;

enum : uint8_t { KAV_H264_PICT_TOP = 1, KAV_H264_PICT_BOTTOM = 2, KAV_H264_PICT_FRAME = 3 };
enum : uint8_t { KAV_H264_CODED_FRAME = 0, KAV_H264_CODED_FIELDS = 1, KAV_H264_CODED_MBAFF = 2 };
enum : uint8_t { KAV_H264_MARK_NONE = 0, KAV_H264_MARK_SHORT = 1, KAV_H264_MARK_LONG = 2 };

// The whole buffer is bounded before anything is allocated: the cropped
// picture by the frame limits, and all slots together by this budget.
enum : uint64_t { KAV_H264_MAX_DPB_BYTES = 2147483648ull };
enum : uint32_t { KAV_H264_MAX_SLOTS = 34 };
enum : uint32_t { KAV_H264_ROWS_FRAME_DONE = 0x40000000u, KAV_H264_ROWS_FIELD_DONE = 0x80000000u };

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
kav_c_status_t KavCMedia_H264Dpb_buildRefLists(struct KavCMedia_H264Engine *engine, KavCMedia_H264SliceCtx_t *slice);
kav_c_status_t KavCMedia_H264Dpb_queueOutput(struct KavCMedia_H264Engine *engine, KavCMedia_H264Picture_t *pic);
kav_c_status_t KavCMedia_H264Dpb_pollOutput(struct KavCMedia_H264Engine *engine, bool all);
kav_c_status_t KavCMedia_H264Dpb_flushOutput(struct KavCMedia_H264Engine *engine);
void KavCMedia_H264Dpb_release(struct KavCMedia_H264Engine *engine);
// Every macroblock record of a picture (all planes) as before any slice:
// unclaimed, intra for co-located use, no references.
void KavCMedia_H264Dpb_resetMbRecords(KavCMedia_H264Picture_t *pic);
bool KavCMedia_H264Dpb_conceal(KavCMedia_H264Picture_t *cur, const KavCMedia_H264Picture_t *src, uint32_t frameNum);
void KavCMedia_H264Dpb_setLinesDone(KavCMedia_H264Picture_t *pic, uint32_t lines);
void KavCMedia_H264Dpb_setComplete(KavCMedia_H264Picture_t *pic);
// Marks one field (parity 0 top, 1 bottom) of a frame and derives the
// frame's marking from its two fields.
void KavCMedia_H264Dpb_setFieldMark(KavCMedia_H264Picture_t *frame, uint32_t parity, uint8_t mark);
