// kavCMedia/h264/KavCMediaH264Syntax.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Bitstream.h"

#include <cstddef>
#include <cstdint>

// Sequence and picture parameter sets and slice headers (ITU-T H.264 7.3.2.1,
// 7.3.2.2, 7.3.3) as the rest of the decoder reads them. Every parser fails
// closed with KAV_FORMAT_ERR and checks each range the later stages rely on.

enum : uint32_t {
    KAV_H264_MAX_SPS = 32,
    KAV_H264_MAX_PPS = 256,
    KAV_H264_MAX_FRAME_MBS = 139264,  // MaxFS of level 6.2
};

typedef struct KavCMedia_H264Sps {
    uint32_t profileIdc;
    uint32_t constraintFlags;
    uint32_t levelIdc;
    uint32_t spsId;
    uint32_t chromaFormatIdc;
    bool separateColourPlane;
    uint32_t bitDepthLuma;
    uint32_t bitDepthChroma;
    bool transformBypass;
    bool scalingMatrixPresent;
    uint8_t scaling4x4[6][16];
    uint8_t scaling8x8[6][64];
    uint32_t log2MaxFrameNum;
    uint32_t pocType;
    uint32_t log2MaxPocLsb;
    bool deltaPicOrderAlwaysZero;
    int32_t offsetForNonRefPic;
    int32_t offsetForTopToBottomField;
    uint32_t numRefFramesInPocCycle;
    int32_t offsetForRefFrame[255];
    int32_t expectedDeltaPerPocCycle;
    uint32_t maxNumRefFrames;
    bool gapsInFrameNumAllowed;
    uint32_t widthMbs;
    uint32_t heightMapUnits;
    uint32_t frameHeightMbs;
    bool frameMbsOnly;
    bool mbAdaptiveFrameField;
    bool direct8x8Inference;
    uint32_t cropLeft;
    uint32_t cropRight;
    uint32_t cropTop;
    uint32_t cropBottom;
    bool bitstreamRestriction;
    uint32_t maxNumReorderFrames;
    uint32_t maxDecFrameBuffering;
    uint32_t serial;
} KavCMedia_H264Sps_t;

typedef struct KavCMedia_H264Pps {
    uint32_t ppsId;
    uint32_t spsId;
    bool entropyCodingMode;
    bool bottomFieldPicOrderInFramePresent;
    uint32_t numSliceGroups;
    uint32_t sliceGroupMapType;
    uint32_t sliceGroupRunLength[8];
    uint32_t sliceGroupTopLeft[8];
    uint32_t sliceGroupBottomRight[8];
    bool sliceGroupChangeDirection;
    uint32_t sliceGroupChangeRate;
    uint32_t sliceGroupIdCount;
    uint8_t *sliceGroupId;
    uint32_t numRefIdxDefaultActive[2];
    bool weightedPred;
    uint32_t weightedBipredIdc;
    int32_t picInitQp;
    int32_t picInitQs;
    int32_t chromaQpIndexOffset[2];
    bool deblockingFilterControlPresent;
    bool constrainedIntraPred;
    bool redundantPicCntPresent;
    bool transform8x8Mode;
    bool picScalingMatrixPresent;
    bool picScalingListPresent[12];
    bool picScalingUseDefault[12];
    uint8_t picScaling4x4[6][16];
    uint8_t picScaling8x8[6][64];
    // How many 8x8 lists the picture matrix was read with depends on the
    // chroma format of the SPS. The set keeps its RBSP so that the engine can
    // read it again with the SPS that is active when the set is used.
    bool parsedFor444;
    uint8_t *rbsp;      // owned, with 8 zero bytes of padding
    size_t rbspSize;    // bytes before the padding
} KavCMedia_H264Pps_t;

typedef enum KavCMedia_H264SliceType : uint32_t {
    KAV_H264_SLICE_P = 0,
    KAV_H264_SLICE_B = 1,
    KAV_H264_SLICE_I = 2,
    KAV_H264_SLICE_SP = 3,
    KAV_H264_SLICE_SI = 4,
} KavCMedia_H264SliceType_t;

typedef struct KavCMedia_H264RefListMod {
    uint32_t idc;
    uint32_t value;
} KavCMedia_H264RefListMod_t;

typedef struct KavCMedia_H264Mmco {
    uint32_t op;
    uint32_t diffPicNumsMinus1;
    uint32_t longTermPicNum;
    uint32_t longTermFrameIdx;
    uint32_t maxLongTermFrameIdxPlus1;
} KavCMedia_H264Mmco_t;

enum : uint32_t { KAV_H264_MAX_REF_LIST_MODS = 33, KAV_H264_MAX_MMCO = 72 };

typedef struct KavCMedia_H264SliceHeader {
    uint32_t nalUnitType;
    uint32_t nalRefIdc;
    bool idr;
    uint32_t firstMbInSlice;
    uint32_t sliceType;
    uint32_t ppsId;
    uint32_t colourPlaneId;
    uint32_t frameNum;
    bool fieldPic;
    bool bottomField;
    uint32_t idrPicId;
    uint32_t pocLsb;
    int32_t deltaPocBottom;
    int32_t deltaPoc[2];
    uint32_t redundantPicCnt;
    bool directSpatialMvPred;
    uint32_t numRefIdxActive[2];
    uint32_t numRefListMods[2];
    KavCMedia_H264RefListMod_t refListMods[2][KAV_H264_MAX_REF_LIST_MODS];
    uint32_t lumaLog2WeightDenom;
    uint32_t chromaLog2WeightDenom;
    int16_t lumaWeight[2][32];
    int16_t lumaOffset[2][32];
    int16_t chromaWeight[2][32][2];
    int16_t chromaOffset[2][32][2];
    // Bit j of list l: entry j's weights give every sample back (weight
    // 2^logWD and offset 0 in each plane), so its prediction needs no
    // weighting. Worked out once from the table above, for each block.
    uint32_t plainWeights[2];
    bool noOutputOfPriorPics;
    bool longTermReference;
    bool adaptiveRefPicMarking;
    uint32_t numMmco;
    KavCMedia_H264Mmco_t mmco[KAV_H264_MAX_MMCO];
    bool hasMmco5;
    uint32_t cabacInitIdc;
    int32_t sliceQp;
    bool spForSwitch;
    int32_t sliceQs;
    uint32_t disableDeblockingFilterIdc;
    int32_t sliceAlphaC0Offset;
    int32_t sliceBetaOffset;
    uint32_t sliceGroupChangeCycle;
} KavCMedia_H264SliceHeader_t;

extern const uint8_t kav_h264_defaultScaling4x4Intra[16];
extern const uint8_t kav_h264_defaultScaling4x4Inter[16];
extern const uint8_t kav_h264_defaultScaling8x8Intra[64];
extern const uint8_t kav_h264_defaultScaling8x8Inter[64];

kav_c_status_t KavCMedia_H264Syntax_parseSps(KavCMedia_H264Bits_t *b, KavCMedia_H264Sps_t *sps);
// spsTable: the engine's 32 stored sets (null entries where none arrived).
// On failure the caller frees the half-filled record with freePps. The set
// keeps a copy of the reader's RBSP (see parsedFor444).
kav_c_status_t KavCMedia_H264Syntax_parsePps(KavCMedia_H264Bits_t *b, KavCMedia_H264Sps_t *const *spsTable,
                                             KavCMedia_H264Pps_t *pps);
// The same from an RBSP, read for the chroma format given (the SPS that is
// active when the set is used).
kav_c_status_t KavCMedia_H264Syntax_parsePpsFor(const uint8_t *rbsp, size_t size, bool chroma444,
                                                KavCMedia_H264Pps_t *pps);
void KavCMedia_H264Syntax_freePps(KavCMedia_H264Pps_t **pps);
// out4x4: Intra Y, Intra Cb, Intra Cr, Inter Y, Inter Cb, Inter Cr; out8x8 as
// scaling8x8. Zig-zag order.
void KavCMedia_H264Syntax_resolveScaling(const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Pps_t *pps,
                                         uint8_t out4x4[6][16], uint8_t out8x8[6][64]);
void KavCMedia_H264Syntax_mapUnitSliceGroups(const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Pps_t *pps,
                                             uint32_t sliceGroupChangeCycle, uint8_t *map);
uint32_t KavCMedia_H264Syntax_dpbFrames(const KavCMedia_H264Sps_t *sps);
const char *KavCMedia_H264Syntax_unsupportedReason(const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Pps_t *pps,
                                                   const KavCMedia_H264SliceHeader_t *sh);
inline uint32_t KavCMedia_H264Syntax_chromaArrayType(const KavCMedia_H264Sps_t *sps) {
    return sps->separateColourPlane ? 0u : sps->chromaFormatIdc;
}

kav_c_status_t KavCMedia_H264Syntax_parseSliceHeaderStart(KavCMedia_H264Bits_t *b, KavCMedia_H264SliceHeader_t *sh);
kav_c_status_t KavCMedia_H264Syntax_parseSliceHeaderRest(KavCMedia_H264Bits_t *b, const KavCMedia_H264Sps_t *sps,
                                                         const KavCMedia_H264Pps_t *pps,
                                                         KavCMedia_H264SliceHeader_t *sh);
