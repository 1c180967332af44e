// kavCMedia/h264/KavCMediaH264Picture.h
#pragma once
#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include <atomic>
#include <cstdint>

// The picture record of the decoded picture buffer: what every stage that
// reads or writes a picture's samples and macroblock records needs, without
// the buffer's operations (KavCMediaH264Dpb.h).

// One record per macroblock and colour plane of every picture: what the
// macroblock's neighbours, later pictures, the deblocking filter and
// concealment read of it.
typedef struct KavCMedia_H264MbInfo {
    // -1 while the macroblock is not decoded; slice threads claim
    // macroblocks by compare-and-swap on it.
    std::atomic<int16_t> sliceNum;
    uint8_t type;
    uint8_t isIntra;
    uint8_t fieldMb;
    uint8_t spSi;
    uint8_t transform8x8;
    int8_t qpY;
    uint8_t skip;
    uint8_t directMask;
    uint8_t cbp;
    uint8_t chromaPredMode;
    uint8_t cbfDc;
    uint16_t nzMask;
    uint16_t cbf[3];
    // Everything a reset writes shares the first cache line of the record
    // (records are line-aligned, five lines each), so that resetting a
    // picture's records misses once per macroblock rather than twice.
    int8_t refIdx[2][4];
    int32_t refPicId[2][4];
    int8_t intraModes[16];
    uint8_t totalCoeff[3][16];
    int16_t mv[2][16][2];
    uint8_t mvdAbs[2][16][2];
} KavCMedia_H264MbInfo_t;

enum : uint8_t {
    KAV_H264_MB_I4X4 = 0,
    KAV_H264_MB_I8X8 = 1,
    KAV_H264_MB_I16X16 = 2,
    KAV_H264_MB_IPCM = 3,
    KAV_H264_MB_P16X16 = 4,
    KAV_H264_MB_P16X8 = 5,
    KAV_H264_MB_P8X16 = 6,
    KAV_H264_MB_P8X8 = 7,
    KAV_H264_MB_P8X8REF0 = 8,
    KAV_H264_MB_PSKIP = 9,
    KAV_H264_MB_B_DIRECT16X16 = 10,
    KAV_H264_MB_B16X16 = 11,
    KAV_H264_MB_B16X8 = 12,
    KAV_H264_MB_B8X16 = 13,
    KAV_H264_MB_B8X8 = 14,
    KAV_H264_MB_BSKIP = 15,
};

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
    struct KavCMedia_H264MbInfo *mbs;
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
    // A frame that goes out as soon as it is complete gets its output frame
    // at its start, and its rows are copied into it right behind the
    // deblocking filter, while they are still in cache (null otherwise);
    // earlyLines: the output frame's leading luma lines copied so far.
    KavCMedia_ImageFrame_t *early;
    uint32_t earlyLines;
} KavCMedia_H264Picture_t;

enum : uint8_t { KAV_H264_PICT_TOP = 1, KAV_H264_PICT_BOTTOM = 2, KAV_H264_PICT_FRAME = 3 };
enum : uint8_t { KAV_H264_CODED_FRAME = 0, KAV_H264_CODED_FIELDS = 1, KAV_H264_CODED_MBAFF = 2 };
enum : uint32_t { KAV_H264_MAX_SLOTS = 34 };
enum : uint32_t { KAV_H264_ROWS_FRAME_DONE = 0x40000000u, KAV_H264_ROWS_FIELD_DONE = 0x80000000u };

// Copies one macroblock's samples of the components [c0, c1) from src (or
// mid-grey without one) at macroblock (mbx, mby) of the pictures given
// (frames or views).
void KavCMedia_H264Picture_fillMb(KavCMedia_H264Picture_t *dst, const KavCMedia_H264Picture_t *src, uint32_t mbx,
                                  uint32_t mby, uint32_t c0, uint32_t c1);
// Copies the output frame's luma lines [from, to) and the chroma rows under
// them from the picture's cropped area (for a frame of one decoded field,
// that field's lines twice), shifted up to the frame's bit depth when the
// planes' depths differ. Successive calls ending where the last began copy
// every row once; `to` at the frame's height copies the last chroma rows.
void KavCMedia_H264Picture_copyLines(const KavCMedia_H264Picture_t *pic, KavCMedia_ImageFrame_t *frame, uint32_t from,
                                     uint32_t to);
// After the deblocking filter finished the picture's leading `mbRows`
// macroblock rows: copies into pic->early the lines that no later filtering
// changes. Nothing without an early frame.
void KavCMedia_H264Picture_copyBehindFilter(KavCMedia_H264Picture_t *pic, uint32_t mbRows);
// Every macroblock record of a picture (all planes) as before any slice:
// unclaimed, intra for co-located use, no references.
void KavCMedia_H264Dpb_resetMbRecords(KavCMedia_H264Picture_t *pic);
// Fills the macroblocks no slice decoded from src (mid-grey without one);
// false when every macroblock was decoded.
bool KavCMedia_H264Dpb_conceal(KavCMedia_H264Picture_t *cur, const KavCMedia_H264Picture_t *src, uint32_t frameNum);
// Publishes the first `lines` luma lines of a picture (frame lines of a
// frame, the field's own of a field) as final, or the whole picture.
void KavCMedia_H264Dpb_setLinesDone(KavCMedia_H264Picture_t *pic, uint32_t lines);
void KavCMedia_H264Dpb_setComplete(KavCMedia_H264Picture_t *pic);
