// kavCMedia/h264/KavCMediaH264ParamSets.cpp
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <algorithm>
#include <cstring>

// Reads H.264 sequence and picture parameter sets from a bit reader and derives from them what
// slices need: scaling lists, the slice group map and the picture buffer size. A field outside its
// checked range ends the parse, and an overrun is tested at the end because reads past the end
// need not fail by themselves. How a PPS reads can depend on its SPS, so it keeps a copy of its
// bytes for another parse, and its scaling lists stay raw until both sets are at hand. The tables
// here use the same entry order as the parsed lists.
const uint8_t kav_h264_defaultScaling4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t kav_h264_defaultScaling4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t kav_h264_defaultScaling8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kav_h264_defaultScaling8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

namespace {

using Bits = KavCMedia_H264Bits_t;

uint32_t u(Bits *b, unsigned n) { return KavCMedia_H264Bits_read(b, n); }
bool flag(Bits *b) { return KavCMedia_H264Bits_readBit(b) != 0; }
int32_t se(Bits *b) { return KavCMedia_H264Bits_readSe(b); }
bool longCode(const Bits *b) { return KavCMedia_H264Bits_nextUeIsLong(b); }

// ue(v) of a field whose range is far below 65535: a long code fails at once.
bool ueShort(Bits *b, uint32_t *v) {
    // On failure *v keeps its old value and the code has not been consumed.
    if (longCode(b)) return false;
    *v = KavCMedia_H264Bits_readUe(b);
    return true;
}
// Does not refuse long codes and returns true in every case; the HRD and VUI parsers use it to
// step over values they discard.
bool ue(Bits *b, uint32_t *v) {
    *v = KavCMedia_H264Bits_readUe(b);
    return true;
}

// Profiles whose SPS carries chroma format, bit depths and scaling lists. For the others parseSps
// keeps the inferred 4:2:0 at 8 bits.
bool isHighProfile(uint32_t p) {
    switch (p) {
        case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 134: case 135: case 138:
        case 139: case 244:
            return true;
        default:
            return false;
    }
}

// Lists as coded, before any fallback. Flags 0 to 5 belong to l4 and 6 to 11 to l8; a list's bytes
// matter only when it is present and not marked useDefault.
struct ScalingParse {
    uint8_t l4[6][16];
    uint8_t l8[6][64];
    bool present[12];
    bool useDefault[12];
};

// Each entry is coded as a difference from the one before, starting from 8. A next value of 0 ends
// the coded part and the last value fills the rest: deltas 8 and -16 give 16, then 0, so all
// entries are 16.
bool parseScalingList(Bits *b, uint8_t *list, uint32_t count, bool *useDefault) {
    int32_t lastScale = 8, nextScale = 8;
    for (uint32_t j = 0; j < count; ++j) {
        // Once nextScale is 0 no more bits are read. If that happens at j == 0 (delta -8),
        // useDefault stays true because later rounds skip this block.
        if (nextScale != 0) {
            if (longCode(b)) return false;
            const int32_t delta = se(b);  // past the end reads as 0
            if (delta < -128 || delta > 127) return false;
            // Adding 256 keeps the left operand of % positive: 1 - 128 + 256 = 129. Without it C++
            // could give a negative remainder.
            nextScale = (lastScale + delta + 256) % 256;
            *useDefault = (j == 0 && nextScale == 0);
        }
        // A 0 is never stored, so every entry is in 1..255.
        list[j] = static_cast<uint8_t>(nextScale == 0 ? lastScale : nextScale);
        lastScale = list[j];
    }
    return true;
}

// Clears all 12 flags even when count is 6 or 8, so lists that are not coded count as absent and
// resolveLists fills them by fallback.
bool parseScalingMatrix(Bits *b, uint32_t count, ScalingParse *sp) {
    std::memset(sp->present, 0, sizeof sp->present);
    std::memset(sp->useDefault, 0, sizeof sp->useDefault);
    for (uint32_t i = 0; i < count; ++i) {
        sp->present[i] = flag(b);
        if (!sp->present[i]) continue;
        const bool ok = i < 6 ? parseScalingList(b, sp->l4[i], 16, &sp->useDefault[i])
                              : parseScalingList(b, sp->l8[i - 6], 64, &sp->useDefault[i]);
        if (!ok) return false;
    }
    return true;
}

// Turns coded lists into 12 usable ones. Absent lists copy an earlier result, so the loops must
// run upwards: with only list 1 present, 0 takes fb4Intra, 2 copies 1, 3 takes fb4Inter, and 4 and
// 5 repeat it.
void resolveLists(const uint8_t (*in4)[16], const uint8_t (*in8)[64], const bool *present, const bool *useDefault,
                  const uint8_t *fb4Intra, const uint8_t *fb4Inter, const uint8_t *fb8Intra, const uint8_t *fb8Inter,
                  uint8_t out4[6][16], uint8_t out8[6][64]) {
    for (int i = 0; i < 6; ++i) {
        if (present[i]) {
            // This flag selects the standard's table, not the fallback passed in, which may be the
            // SPS's own list.
            if (useDefault[i]) {
                std::memcpy(out4[i], i < 3 ? kav_h264_defaultScaling4x4Intra : kav_h264_defaultScaling4x4Inter, 16);
            } else {
                std::memcpy(out4[i], in4[i], 16);
            }
        } else if (i == 0) {
            std::memcpy(out4[i], fb4Intra, 16);
        } else if (i == 3) {
            std::memcpy(out4[i], fb4Inter, 16);
        } else {
            std::memcpy(out4[i], out4[i - 1], 16);
        }
    }
    // The 8x8 lists alternate Intra and Inter, so an absent one copies from two places back: 4
    // copies 2, and 5 copies 3.
    for (int k = 0; k < 6; ++k) {
        if (present[6 + k]) {
            if (useDefault[6 + k]) {
                std::memcpy(out8[k], (k & 1) == 0 ? kav_h264_defaultScaling8x8Intra : kav_h264_defaultScaling8x8Inter,
                            64);
            } else {
                std::memcpy(out8[k], in8[k], 64);
            }
        } else if (k == 0) {
            std::memcpy(out8[k], fb8Intra, 64);
        } else if (k == 1) {
            std::memcpy(out8[k], fb8Inter, 64);
        } else {
            std::memcpy(out8[k], out8[k - 2], 64);
        }
    }
}

// Reads the HRD block only to move past it; nothing is stored. False means the count is unusable,
// so the position of whatever follows is unknown.
bool parseHrd(Bits *b) {
    uint32_t cpbCnt = 0;
    // Taken before the read, which moves the position: a last code ending exactly at the end would
    // otherwise look like a missing one.
    const bool pastEnd = b->pos >= b->sizeBits;
    if (!ueShort(b, &cpbCnt)) return false;
    if (pastEnd) cpbCnt = 0;  // one entry assumed; the position is already past the end
    if (cpbCnt > 31) return false;
    u(b, 8);
    uint32_t v;
    // The coded count is one less than the number of entries, hence <=.
    for (uint32_t i = 0; i <= cpbCnt; ++i) {
        ue(b, &v);
        ue(b, &v);
        flag(b);
    }
    // Four 5-bit length fields, skipped together.
    u(b, 20);
    return true;
}

// Walks the VUI in order to reach the reordering limits, the only values kept. Errors just return:
// the SPS stays valid with bitstreamRestriction false, and dpbFrames then works from the level.
void parseVui(Bits *b, KavCMedia_H264Sps_t *sps) {
    uint32_t v;
    if (flag(b)) {
        // Aspect ratio code 255 means an explicit ratio follows, as two 16-bit numbers.
        if (u(b, 8) == 255) u(b, 32);
    }
    if (flag(b)) flag(b);
    if (flag(b)) {
        u(b, 4);
        if (flag(b)) u(b, 24);
    }
    if (flag(b)) {
        ue(b, &v);
        ue(b, &v);
    }
    if (flag(b)) {
        u(b, 32);
        u(b, 32);
        flag(b);
    }
    const bool nal = flag(b);
    if (nal && !parseHrd(b)) return;
    const bool vcl = flag(b);
    if (vcl && !parseHrd(b)) return;
    // This flag is coded only when at least one HRD block was; reading it unconditionally would
    // shift everything after it.
    if (nal || vcl) flag(b);
    flag(b);
    if (!flag(b)) return;
    flag(b);
    ue(b, &v);
    ue(b, &v);
    ue(b, &v);
    ue(b, &v);
    uint32_t reorder = KavCMedia_H264Bits_readUe(b);
    uint32_t decBuf = KavCMedia_H264Bits_readUe(b);
    // Checked before anything is stored, so an overrun anywhere in the VUI cannot pass off made-up
    // values as the stream's limits.
    if (reorder > 16 || decBuf > 16 || KavCMedia_H264Bits_overrun(b)) return;
    sps->bitstreamRestriction = true;
    sps->maxNumReorderFrames = reorder;
    sps->maxDecFrameBuffering = decBuf;
}

}  // namespace

// Fills the set in coded order; fields that are not coded keep 0 or an inferred value. After an
// error the struct is only partly filled and must not be used.
kav_c_status_t KavCMedia_H264Syntax_parseSps(KavCMedia_H264Bits_t *b, KavCMedia_H264Sps_t *sps) {
    std::memset(static_cast<void *>(sps), 0, sizeof(*sps));
    sps->profileIdc = u(b, 8);
    sps->constraintFlags = u(b, 8);
    sps->levelIdc = u(b, 8);
    if (!ueShort(b, &sps->spsId) || sps->spsId > 31) return KAV_FORMAT_ERR;
    sps->chromaFormatIdc = 1;
    sps->bitDepthLuma = sps->bitDepthChroma = 8;
    ScalingParse sp;
    std::memset(&sp, 0, sizeof sp);
    if (isHighProfile(sps->profileIdc)) {
        if (!ueShort(b, &sps->chromaFormatIdc) || sps->chromaFormatIdc > 3) return KAV_FORMAT_ERR;
        if (sps->chromaFormatIdc == 3) sps->separateColourPlane = flag(b);
        uint32_t dl = 0, dc = 0;
        if (!ueShort(b, &dl) || !ueShort(b, &dc) || dl > 6 || dc > 6) return KAV_FORMAT_ERR;
        sps->bitDepthLuma = dl + 8;
        sps->bitDepthChroma = dc + 8;
        sps->transformBypass = flag(b);
        sps->scalingMatrixPresent = flag(b);
        if (sps->scalingMatrixPresent) {
            // Only 4:4:4 codes all six 8x8 lists. Otherwise the last four are absent and
            // resolveLists copies them from the first two.
            if (!parseScalingMatrix(b, sps->chromaFormatIdc == 3 ? 12 : 8, &sp)) return KAV_FORMAT_ERR;
            resolveLists(sp.l4, sp.l8, sp.present, sp.useDefault, kav_h264_defaultScaling4x4Intra,
                         kav_h264_defaultScaling4x4Inter, kav_h264_defaultScaling8x8Intra,
                         kav_h264_defaultScaling8x8Inter, sps->scaling4x4, sps->scaling8x8);
        }
    }
    // Flat lists of 16 stand in for a missing matrix, so resolveScaling can copy from the SPS
    // without a special case.
    if (!sps->scalingMatrixPresent) {
        std::memset(sps->scaling4x4, 16, sizeof sps->scaling4x4);
        std::memset(sps->scaling8x8, 16, sizeof sps->scaling8x8);
    }
    uint32_t v = 0;
    // Coded less 4, so the accepted lengths are 4 to 16 bits.
    if (!ueShort(b, &v) || v > 12) return KAV_FORMAT_ERR;
    sps->log2MaxFrameNum = v + 4;
    if (!ueShort(b, &sps->pocType)) return KAV_FORMAT_ERR;
    if (sps->pocType == 0) {
        if (!ueShort(b, &v) || v > 12) return KAV_FORMAT_ERR;
        sps->log2MaxPocLsb = v + 4;
    } else if (sps->pocType == 1) {
        sps->deltaPicOrderAlwaysZero = flag(b);
        sps->offsetForNonRefPic = se(b);
        sps->offsetForTopToBottomField = se(b);
        if (!ueShort(b, &sps->numRefFramesInPocCycle) || sps->numRefFramesInPocCycle > 255) return KAV_FORMAT_ERR;
        int64_t sum = 0;
        for (uint32_t i = 0; i < sps->numRefFramesInPocCycle; ++i) {
            sps->offsetForRefFrame[i] = se(b);
            sum += sps->offsetForRefFrame[i];
        }
        // 255 offsets of up to 2^31 can pass 32 bits; such a cycle cannot be
        // counted with and is refused rather than wrapped.
        if (sum < INT32_MIN || sum > INT32_MAX) return KAV_FORMAT_ERR;
        sps->expectedDeltaPerPocCycle = static_cast<int32_t>(sum);
    } else if (sps->pocType != 2) {
        return KAV_FORMAT_ERR;
    }
    if (!ueShort(b, &sps->maxNumRefFrames) || sps->maxNumRefFrames > 16) return KAV_FORMAT_ERR;
    sps->gapsInFrameNumAllowed = flag(b);
    // Widened before the + 1, so the largest 32-bit value cannot wrap to a width or height of 0.
    const uint64_t w = static_cast<uint64_t>(KavCMedia_H264Bits_readUe(b)) + 1;
    const uint64_t h = static_cast<uint64_t>(KavCMedia_H264Bits_readUe(b)) + 1;
    sps->frameMbsOnly = flag(b);
    if (!sps->frameMbsOnly) sps->mbAdaptiveFrameField = flag(b);
    // Without frameMbsOnly a map unit covers two macroblock rows: h = 34 gives 68 rows, or 1088
    // luma lines.
    const uint64_t fh = h * (sps->frameMbsOnly ? 1 : 2);
    // Each factor is bounded before the product, which could otherwise pass 64 bits. The limit
    // also lets later code multiply the sizes in 32 bits, and both are at least 1, so dividing by
    // them is defined.
    if (w > KAV_H264_MAX_FRAME_MBS || fh > KAV_H264_MAX_FRAME_MBS || w * fh > KAV_H264_MAX_FRAME_MBS)
        return KAV_FORMAT_ERR;
    sps->widthMbs = static_cast<uint32_t>(w);
    sps->heightMapUnits = static_cast<uint32_t>(h);
    sps->frameHeightMbs = static_cast<uint32_t>(fh);
    sps->direct8x8Inference = flag(b);
    if (flag(b)) {
        sps->cropLeft = KavCMedia_H264Bits_readUe(b);
        sps->cropRight = KavCMedia_H264Bits_readUe(b);
        sps->cropTop = KavCMedia_H264Bits_readUe(b);
        sps->cropBottom = KavCMedia_H264Bits_readUe(b);
        // Crop offsets count units of 2 luma samples where chroma is subsampled, and vertical
        // units double when fields are allowed. In progressive 4:2:0, cropBottom 4 removes 8
        // lines: 1088 becomes 1080. The >= test leaves at least one column and one line.
        const uint64_t cux = (sps->chromaFormatIdc == 1 || sps->chromaFormatIdc == 2) ? 2 : 1;
        const uint64_t cuy = (sps->frameMbsOnly ? 1u : 2u) * (sps->chromaFormatIdc == 1 ? 2u : 1u);
        if (cux * (static_cast<uint64_t>(sps->cropLeft) + sps->cropRight) >= 16 * w ||
            cuy * (static_cast<uint64_t>(sps->cropTop) + sps->cropBottom) >= 16 * fh)
            return KAV_FORMAT_ERR;
    }
    if (KavCMedia_H264Bits_overrun(b)) return KAV_FORMAT_ERR;
    if (b->pos >= b->sizeBits) return KAV_OK;  // ends right after the cropping: no VUI flag
    if (flag(b)) parseVui(b, sps);
    return KAV_OK;
}

namespace {

// Parses into a set that is either zeroed or the result of an earlier parse, since it frees the
// old sliceGroupId. After an error the set may still own buffers, so it must go through freePps.
kav_c_status_t parsePpsBody(Bits *b, bool chroma444, KavCMedia_H264Pps_t *pps) {
    // The kept bytes must survive the clearing below: they are needed for later parses, and the
    // reader may be running over this very buffer.
    uint8_t *keepRbsp = pps->rbsp;
    const size_t keepSize = pps->rbspSize;
    kav_mem_free(pps->sliceGroupId);
    std::memset(static_cast<void *>(pps), 0, sizeof(*pps));
    pps->rbsp = keepRbsp;
    pps->rbspSize = keepSize;
    pps->parsedFor444 = chroma444;
    if (longCode(b)) return KAV_FORMAT_ERR;
    pps->ppsId = KavCMedia_H264Bits_readUe(b);
    if (!ueShort(b, &pps->spsId)) return KAV_FORMAT_ERR;
    if (pps->ppsId > 255 || pps->spsId > 31) return KAV_FORMAT_ERR;
    pps->entropyCodingMode = flag(b);
    pps->bottomFieldPicOrderInFramePresent = flag(b);
    uint32_t v = 0;
    if (!ueShort(b, &v) || v > 7) return KAV_FORMAT_ERR;
    pps->numSliceGroups = v + 1;
    if (pps->numSliceGroups > 1) {
        if (!ueShort(b, &pps->sliceGroupMapType) || pps->sliceGroupMapType > 6) return KAV_FORMAT_ERR;
        switch (pps->sliceGroupMapType) {
            case 0:
                for (uint32_t g = 0; g < pps->numSliceGroups; ++g) {
                    v = KavCMedia_H264Bits_readUe(b);
                    if (v > KAV_H264_MAX_FRAME_MBS - 1) return KAV_FORMAT_ERR;
                    // Stored plus one, so no run is empty; the type 0 fill relies on that to make
                    // progress.
                    pps->sliceGroupRunLength[g] = v + 1;
                }
                break;
            case 2:
                // The last group has no rectangle: it is the background for everything the others
                // leave uncovered.
                for (uint32_t g = 0; g + 1 < pps->numSliceGroups; ++g) {
                    pps->sliceGroupTopLeft[g] = KavCMedia_H264Bits_readUe(b);
                    pps->sliceGroupBottomRight[g] = KavCMedia_H264Bits_readUe(b);
                }
                break;
            case 3: case 4: case 5:
                pps->sliceGroupChangeDirection = flag(b);
                v = KavCMedia_H264Bits_readUe(b);
                if (v > KAV_H264_MAX_FRAME_MBS - 1) return KAV_FORMAT_ERR;
                pps->sliceGroupChangeRate = v + 1;
                break;
            case 6: {
                v = KavCMedia_H264Bits_readUe(b);
                // The overrun test comes before the allocation, so a truncated count fails without
                // taking memory.
                if (v > KAV_H264_MAX_FRAME_MBS - 1 || KavCMedia_H264Bits_overrun(b)) return KAV_FORMAT_ERR;
                const uint32_t n = v + 1;
                pps->sliceGroupId = static_cast<uint8_t *>(kav_mem_alloc(n));
                if (pps->sliceGroupId == nullptr) return KAV_MEM_ERR;
                pps->sliceGroupIdCount = n;
                // Finds the smallest width that can hold every group number, at least 1 bit: 2
                // groups need 1 bit, 5 groups need 3.
                unsigned bits = 1;
                while ((1u << bits) < pps->numSliceGroups) ++bits;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t id = u(b, bits);
                    // With 5 groups the 3-bit codes 5 to 7 name no group and become 0, so the
                    // stored ids are all below numSliceGroups.
                    pps->sliceGroupId[i] = static_cast<uint8_t>(id < pps->numSliceGroups ? id : 0);
                }
                break;
            }
            default:
                break;
        }
    }
    for (int l = 0; l < 2; ++l) {
        if (!ueShort(b, &v) || v > 31) return KAV_FORMAT_ERR;
        pps->numRefIdxDefaultActive[l] = v + 1;
    }
    pps->weightedPred = flag(b);
    pps->weightedBipredIdc = u(b, 2);
    const int32_t qp = se(b);
    const int32_t qs = se(b);
    const int32_t cqp = se(b);
    // The lower QP limit is -(26 + 36), the one for 14-bit luma: the real bit depth is in the SPS,
    // which is not at hand here.
    if (pps->weightedBipredIdc == 3 || qp < -62 || qp > 25 || cqp < -12 || cqp > 12) return KAV_FORMAT_ERR;
    pps->picInitQp = 26 + qp;
    pps->picInitQs = 26 + qs;
    // Both offsets start equal; the second changes only if the optional tail below is coded.
    pps->chromaQpIndexOffset[0] = pps->chromaQpIndexOffset[1] = cqp;
    pps->deblockingFilterControlPresent = flag(b);
    pps->constrainedIntraPred = flag(b);
    pps->redundantPicCntPresent = flag(b);
    if (KavCMedia_H264Bits_moreRbspData(b)) {
        pps->transform8x8Mode = flag(b);
        pps->picScalingMatrixPresent = flag(b);
        if (pps->picScalingMatrixPresent) {
            ScalingParse sp;
            std::memset(&sp, 0, sizeof sp);
            // The 8x8 list count depends on the SPS's chroma format: 6, 8 or 12 lists in all. A
            // wrong guess misplaces every later bit, which is why parsePps may try both.
            const uint32_t count = 6 + (pps->transform8x8Mode ? (chroma444 ? 6u : 2u) : 0u);
            if (!parseScalingMatrix(b, count, &sp)) return KAV_FORMAT_ERR;
            // Stored unresolved, because the fallback for absent lists depends on the SPS in use.
            std::memcpy(pps->picScaling4x4, sp.l4, sizeof sp.l4);
            std::memcpy(pps->picScaling8x8, sp.l8, sizeof sp.l8);
            std::memcpy(pps->picScalingListPresent, sp.present, sizeof sp.present);
            std::memcpy(pps->picScalingUseDefault, sp.useDefault, sizeof sp.useDefault);
        }
        // The tail must still hold the second chroma offset. Having no bits left for it is an
        // error, often a sign that too many lists were read.
        if (b->pos >= b->sizeBits || longCode(b)) return KAV_FORMAT_ERR;
        const int32_t c2 = se(b);
        if (c2 < -12 || c2 > 12) return KAV_FORMAT_ERR;
        pps->chromaQpIndexOffset[1] = c2;
    }
    return KavCMedia_H264Bits_overrun(b) ? KAV_FORMAT_ERR : KAV_OK;
}

}  // namespace

// Parses a set again once the chroma format is known. The PPS id must start at the first bit of
// rbsp, which may be the set's own kept copy, as parsePpsBody preserves it.
kav_c_status_t KavCMedia_H264Syntax_parsePpsFor(const uint8_t *rbsp, size_t size, bool chroma444,
                                                KavCMedia_H264Pps_t *pps) {
    Bits b;
    KavCMedia_H264Bits_init(&b, rbsp, size);
    return parsePpsBody(&b, chroma444, pps);
}

// Clears pps without freeing, so it must own no buffers on entry. The copy of the bytes belongs to
// the set from here on, also after a format error, until freePps.
kav_c_status_t KavCMedia_H264Syntax_parsePps(KavCMedia_H264Bits_t *b, KavCMedia_H264Sps_t *const *spsTable,
                                             KavCMedia_H264Pps_t *pps) {
    std::memset(static_cast<void *>(pps), 0, sizeof(*pps));
    // Keep the RBSP from the reader's position on, so that the set can be
    // read again for another chroma format.
    const size_t startByte = b->pos / 8;
    const size_t total = b->sizeBits / 8;
    const size_t size = startByte < total ? total - startByte : 0;
    // Eight zero bytes follow the data but are not counted in rbspSize; they also make the
    // allocation non-empty when no data is left.
    pps->rbsp = static_cast<uint8_t *>(kav_mem_alloc(size + 8));
    if (pps->rbsp == nullptr) return KAV_MEM_ERR;
    if (size > 0) std::memcpy(pps->rbsp, b->data + startByte, size);
    std::memset(pps->rbsp + size, 0, 8);
    pps->rbspSize = size;
    Bits own;
    KavCMedia_H264Bits_init(&own, pps->rbsp, size);
    // The copy starts on a whole byte, so the bit offset carries over: position 19 becomes byte 2,
    // bit 3.
    own.pos = b->pos % 8;
    // The SPS id is the second field: peek it to pick the first reading.
    Bits peek = own;
    KavCMedia_H264Bits_readUe(&peek);
    const uint32_t spsId = KavCMedia_H264Bits_readUe(&peek);
    // An id out of range, a null table or an empty entry gives no SPS; the first reading then
    // assumes the format is not 4:4:4.
    const KavCMedia_H264Sps_t *sps = spsId < KAV_H264_MAX_SPS && spsTable != nullptr ? spsTable[spsId] : nullptr;
    const bool first444 = sps != nullptr && sps->chromaFormatIdc == 3;
    // Saved before the first parse moves own, so a second one starts at the same bit.
    Bits again = own;
    kav_c_status_t st = parsePpsBody(&own, first444, pps);
    // Only with both flags set does the chroma format change what is read, so otherwise a second
    // try would fail the same way. The body stores the flags before it can fail on the lists.
    if (st == KAV_FORMAT_ERR && pps->picScalingMatrixPresent && pps->transform8x8Mode) {
        // The set may belong to an SPS that is not here yet or will change:
        // it is kept when it reads correctly the other way, and read again
        // when it is used.
        st = parsePpsBody(&again, !first444, pps);
    }
    b->pos = own.pos + startByte * 8;
    return st;
}

// Frees the set with the two buffers it owns and clears the caller's pointer, so a repeated call
// does nothing.
void KavCMedia_H264Syntax_freePps(KavCMedia_H264Pps_t **pps) {
    if (pps == nullptr || *pps == nullptr) return;
    kav_mem_free((*pps)->sliceGroupId);
    kav_mem_free((*pps)->rbsp);
    kav_mem_free(*pps);
    *pps = nullptr;
}

// Gives the final lists for an SPS and PPS pair. The result depends on both, so it must be worked
// out again when either changes.
void KavCMedia_H264Syntax_resolveScaling(const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Pps_t *pps,
                                         uint8_t out4x4[6][16], uint8_t out8x8[6][64]) {
    // The SPS keeps Intra Y, Cb, Cr, Inter Y, Cb, Cr: the same order as out4x4.
    if (!pps->picScalingMatrixPresent) {
        std::memcpy(out4x4, sps->scaling4x4, sizeof sps->scaling4x4);
        std::memcpy(out8x8, sps->scaling8x8, sizeof sps->scaling8x8);
        return;
    }
    // Absent PPS lists fall back to the SPS's lists if it coded a matrix, else to the standard's
    // tables, not to the flat 16s the SPS then holds.
    if (sps->scalingMatrixPresent) {
        resolveLists(pps->picScaling4x4, pps->picScaling8x8, pps->picScalingListPresent, pps->picScalingUseDefault,
                     sps->scaling4x4[0], sps->scaling4x4[3], sps->scaling8x8[0], sps->scaling8x8[1], out4x4, out8x8);
    } else {
        resolveLists(pps->picScaling4x4, pps->picScaling8x8, pps->picScalingListPresent, pps->picScalingUseDefault,
                     kav_h264_defaultScaling4x4Intra, kav_h264_defaultScaling4x4Inter, kav_h264_defaultScaling8x8Intra,
                     kav_h264_defaultScaling8x8Inter, out4x4, out8x8);
    }
}

// Writes one group number per map unit, so map needs widthMbs * heightMapUnits bytes, which is
// half the frame's macroblocks when frameMbsOnly is false.
void KavCMedia_H264Syntax_mapUnitSliceGroups(const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Pps_t *pps,
                                             uint32_t sliceGroupChangeCycle, uint8_t *map) {
    const uint32_t W = sps->widthMbs, H = sps->heightMapUnits;
    const uint32_t size = W * H;
    std::memset(map, 0, size);
    const uint32_t groups = pps->numSliceGroups;
    if (groups <= 1) return;
    // A 64-bit product, cut to the map size, so a large cycle cannot wrap and group 0 cannot
    // exceed the map.
    const uint64_t prod = static_cast<uint64_t>(sliceGroupChangeCycle) * pps->sliceGroupChangeRate;
    const uint32_t unitsIn0 = static_cast<uint32_t>(std::min<uint64_t>(prod, size));
    const uint32_t dir = pps->sliceGroupChangeDirection ? 1u : 0u;
    // Size of the leading part in types 4 and 5. With 99 units and 30 in group 0, it is 30 for
    // direction 0 and 69 for direction 1.
    const uint32_t upperLeft = dir ? size - unitsIn0 : unitsIn0;
    switch (pps->sliceGroupMapType) {
        // Repeats the runs until the map is full: lengths 3 and 2 give 0 0 0 1 1 0 0 0 and so on.
        // The last run is cut at the end.
        case 0: {
            uint32_t i = 0;
            while (i < size) {
                for (uint32_t g = 0; g < groups && i < size; ++g) {
                    for (uint32_t j = 0; j < pps->sliceGroupRunLength[g] && i + j < size; ++j)
                        map[i + j] = static_cast<uint8_t>(g);
                    i += pps->sliceGroupRunLength[g];
                }
            }
            break;
        }
        // Scatters the groups by shifting each row: with W = 4 and 2 groups, row 0 is 0 1 0 1 and
        // row 1 is 1 0 1 0.
        case 1:
            for (uint32_t i = 0; i < size; ++i)
                map[i] = static_cast<uint8_t>(((i % W) + (((i / W) * groups) / 2)) % groups);
            break;
        case 2:
            std::memset(map, static_cast<int>(groups - 1), size);
            // Painted from the highest group down, so where rectangles overlap the lowest number
            // wins.
            for (uint32_t g = groups - 1; g-- > 0;) {
                const uint32_t yTop = pps->sliceGroupTopLeft[g] / W, xTop = pps->sliceGroupTopLeft[g] % W;
                const uint32_t yBot = pps->sliceGroupBottomRight[g] / W, xBot = pps->sliceGroupBottomRight[g] % W;
                // The limits on y and x keep writes inside the map whatever corners were coded; a
                // rectangle with swapped corners paints nothing.
                for (uint32_t y = yTop; y <= yBot && y < H; ++y)
                    for (uint32_t x = xTop; x <= xBot && x < W; ++x) map[y * W + x] = static_cast<uint8_t>(g);
            }
            break;
        // Grows group 0 as a spiral from the centre over a map of 1s; the direction flag reverses
        // the turn. On 11 x 11 with direction 0 the path starts (5,5), (4,5), (4,4), (5,4), (6,4),
        // (6,5).
        case 3: {
            std::memset(map, 1, size);
            int64_t x = (static_cast<int64_t>(W) - dir) / 2, y = (static_cast<int64_t>(H) - dir) / 2;
            int64_t leftBound = x, topBound = y, rightBound = x, bottomBound = y;
            int64_t xDir = static_cast<int64_t>(dir) - 1, yDir = dir;
            for (uint32_t k = 0; k < unitsIn0;) {
                const bool vacant = map[y * W + x] == 1;
                if (vacant) map[y * W + x] = 0;
                // On reaching a bound the walk pushes it out by one, steps there and turns. Bounds
                // are held to the map, so the index stays valid at the edges.
                if (xDir == -1 && x == leftBound) {
                    leftBound = std::max<int64_t>(leftBound - 1, 0);
                    x = leftBound;
                    xDir = 0;
                    yDir = 2 * static_cast<int64_t>(dir) - 1;
                } else if (xDir == 1 && x == rightBound) {
                    rightBound = std::min<int64_t>(rightBound + 1, W - 1);
                    x = rightBound;
                    xDir = 0;
                    yDir = 1 - 2 * static_cast<int64_t>(dir);
                } else if (yDir == -1 && y == topBound) {
                    topBound = std::max<int64_t>(topBound - 1, 0);
                    y = topBound;
                    xDir = 1 - 2 * static_cast<int64_t>(dir);
                    yDir = 0;
                } else if (yDir == 1 && y == bottomBound) {
                    bottomBound = std::min<int64_t>(bottomBound + 1, H - 1);
                    y = bottomBound;
                    xDir = 2 * static_cast<int64_t>(dir) - 1;
                    yDir = 0;
                } else {
                    x += xDir;
                    y += yDir;
                }
                // Counts only newly taken units, since the walk can cross old ones along an edge.
                // It ends because unitsIn0 is at most the map size.
                k += vacant ? 1 : 0;
            }
            break;
        }
        case 4:
            // Direction 1 puts group 1 first, so in the example of 99 units the last 30 are group
            // 0.
            for (uint32_t i = 0; i < size; ++i) map[i] = static_cast<uint8_t>(i < upperLeft ? dir : 1 - dir);
            break;
        // The same split as type 4, but k counts down the columns, so the border between the
        // groups runs vertically.
        case 5: {
            uint32_t k = 0;
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t y = 0; y < H; ++y, ++k) map[y * W + x] = static_cast<uint8_t>(k < upperLeft ? dir : 1 - dir);
            break;
        }
        case 6: {
            // The id list may be shorter or longer than the map; units without an id keep the 0
            // set at the start.
            const uint32_t n = std::min(size, pps->sliceGroupIdCount);
            std::memcpy(map, pps->sliceGroupId, n);
            break;
        }
        default:
            break;
    }
}

// Frames the picture buffer must hold, from 1 to 16: the level's macroblock budget divided by the
// frame size. Level 40 at 120 x 68 gives 32768 / 8160 = 4.
uint32_t KavCMedia_H264Syntax_dpbFrames(const KavCMedia_H264Sps_t *sps) {
    static const struct { uint32_t level, maxDpbMbs; } levels[20] = {
        {9, 396},      {10, 396},     {11, 900},     {12, 2376},    {13, 2376},   {20, 2376},   {21, 4752},
        {22, 8100},    {30, 8100},    {31, 18000},   {32, 20480},   {40, 32768},  {41, 32768},  {42, 34816},
        {50, 110400},  {51, 184320},  {52, 184320},  {60, 696320},  {61, 696320}, {62, 696320}};
    uint32_t level = sps->levelIdc;
    // Level 1b is coded in these profiles as 11 with this flag set. Entry 9 holds its smaller
    // budget: 396 / 99 = 4 frames for a 99-macroblock picture, not 9.
    if (level == 11 && (sps->constraintFlags & 0x10) &&
        (sps->profileIdc == 66 || sps->profileIdc == 77 || sps->profileIdc == 88))
        level = 9;
    // Used for a level that is not in the table: the largest size.
    uint32_t frames = 16;
    for (const auto &l : levels) {
        if (l.level == level) {
            frames = l.maxDpbMbs / (sps->widthMbs * sps->frameHeightMbs);
            break;
        }
    }
    // A limit stated by the stream replaces the level's, but the reference frame count below still
    // sets a minimum.
    if (sps->bitstreamRestriction) frames = sps->maxDecFrameBuffering;
    if (frames == 0 && sps->maxNumRefFrames == 0) return 1;
    return std::min<uint32_t>(std::max(frames, sps->maxNumRefFrames), 16);
}

// Returns a fixed text for a combination it refuses, or null when none of its tests applies; the
// caller does not free it.
const char *KavCMedia_H264Syntax_unsupportedReason(const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Pps_t *pps,
                                                   const KavCMedia_H264SliceHeader_t *sh) {
    // NAL type 2 is data partition A, which comes first and carries the slice header.
    if (sh->nalUnitType == 2 && pps->entropyCodingMode) return "slice data partitioning with CABAC";
    if (sh->sliceType == KAV_H264_SLICE_SP || sh->sliceType == KAV_H264_SLICE_SI) {
        if (pps->entropyCodingMode || pps->transform8x8Mode || sps->separateColourPlane || sps->chromaFormatIdc != 1 ||
            sps->bitDepthLuma != 8 || sps->bitDepthChroma != 8)
            return "SP/SI slices with coding tools outside the Extended profile";
    }
    return nullptr;
}
