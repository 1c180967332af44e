// kavCMedia/h264/KavCMediaH264SliceHeader.cpp
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

namespace {

using Bits = KavCMedia_H264Bits_t;

// SP slices follow the P path everywhere below: reference counts, list changes, weights and the
// CABAC index. They differ later, where an SP slice reads extra QS fields.
bool isP(uint32_t t) { return t == KAV_H264_SLICE_P || t == KAV_H264_SLICE_SP; }
bool isB(uint32_t t) { return t == KAV_H264_SLICE_B; }
bool isIntra(uint32_t t) { return t == KAV_H264_SLICE_I || t == KAV_H264_SLICE_SI; }

// Reads the reference list changes of one list up to the closing idc 3. False refuses the header.
// If the data runs out at the leading flag, the answer is still true, and the overrun check that
// ends parseSliceHeaderRest does the refusing.
bool parseRefListMods(Bits *b, KavCMedia_H264SliceHeader_t *sh, int list) {
    sh->numRefListMods[list] = 0;
    if (KavCMedia_H264Bits_readBit(b) == 0 || KavCMedia_H264Bits_overrun(b)) return true;
    for (;;) {
        if (KavCMedia_H264Bits_nextUeIsLong(b)) return false;
        const uint32_t idc = KavCMedia_H264Bits_readUe(b);
        if (KavCMedia_H264Bits_overrun(b)) return false;
        if (idc == 3) return true;
        if (idc > 3) return false;
        // Tested after the idc 3 exit and before the append, so a table that is exactly full may
        // still be closed, while one more entry is refused before it could be written past the
        // array.
        if (sh->numRefListMods[list] >= KAV_H264_MAX_REF_LIST_MODS) return false;
        KavCMedia_H264RefListMod_t &m = sh->refListMods[list][sh->numRefListMods[list]++];
        m.idc = idc;
        // Stored as read. Its meaning depends on idc, and no range is checked here.
        m.value = KavCMedia_H264Bits_readUe(b);
    }
}

// Builds one bit mask per list: bit j is set when entry j has weight 1 << denominator and offset 0
// in luma and both chroma planes. With a luma denominator of 5, a plain luma weight is 32. All 32
// entries are tested whatever numRefIdxActive says, so bits beyond the active count reflect what
// the struct held before and say nothing about this slice.
void markPlainWeights(KavCMedia_H264SliceHeader_t *sh) {
    // A table refused for its denominator keeps the value it refused, which
    // no shift may take: then no entry counts as plain.
    if (sh->lumaLog2WeightDenom > 7 || sh->chromaLog2WeightDenom > 7) {
        sh->plainWeights[0] = sh->plainWeights[1] = 0;
        return;
    }
    const int32_t lumaOne = 1 << sh->lumaLog2WeightDenom, chromaOne = 1 << sh->chromaLog2WeightDenom;
    for (int l = 0; l < 2; ++l) {
        uint32_t mask = 0;
        for (uint32_t j = 0; j < 32; ++j) {
            bool plain = sh->lumaWeight[l][j] == lumaOne && sh->lumaOffset[l][j] == 0;
            for (int c = 0; c < 2; ++c)
                plain = plain && sh->chromaWeight[l][j][c] == chromaOne && sh->chromaOffset[l][j][c] == 0;
            // The one being shifted is unsigned because j reaches 31, the top bit of the mask.
            if (plain) mask |= uint32_t{1} << j;
        }
        sh->plainWeights[l] = mask;
    }
}

// Fills the denominators and the weights of the active entries, so numRefIdxActive and sliceType
// must be final before the call. A false return can leave the table half written.
bool readPredWeightTable(Bits *b, const KavCMedia_H264Sps_t *sps, KavCMedia_H264SliceHeader_t *sh) {
    const bool chroma = KavCMedia_H264Syntax_chromaArrayType(sps) != 0;
    if (KavCMedia_H264Bits_nextUeIsLong(b)) return false;
    sh->lumaLog2WeightDenom = KavCMedia_H264Bits_readUe(b);
    if (sh->lumaLog2WeightDenom > 7) return false;
    // Without chroma the denominator stays 0, so the loop below stores chroma weights of 1 << 0 =
    // 1 with offset 0. markPlainWeights then finds chroma plain, and luma alone decides.
    sh->chromaLog2WeightDenom = 0;
    if (chroma) {
        if (KavCMedia_H264Bits_nextUeIsLong(b)) return false;
        sh->chromaLog2WeightDenom = KavCMedia_H264Bits_readUe(b);
        if (sh->chromaLog2WeightDenom > 7) return false;
    }
    const int lists = isB(sh->sliceType) ? 2 : 1;
    for (int l = 0; l < lists; ++l) {
        for (uint32_t j = 0; j < sh->numRefIdxActive[l]; ++j) {
            // Defaults go in first, and a set flag overwrites them. At denominator 7 the default
            // is 128, one above the largest weight the stream can code, which is why the range
            // check applies to coded values and not to this one.
            sh->lumaWeight[l][j] = static_cast<int16_t>(1 << sh->lumaLog2WeightDenom);
            sh->lumaOffset[l][j] = 0;
            for (int c = 0; c < 2; ++c) {
                sh->chromaWeight[l][j][c] = static_cast<int16_t>(1 << sh->chromaLog2WeightDenom);
                sh->chromaOffset[l][j][c] = 0;
            }
            if (KavCMedia_H264Bits_readBit(b)) {
                // Declarators in one declaration are evaluated left to right, so the weight is
                // read before the offset, as the stream orders them. Passing both reads as
                // arguments of one call would lose that order.
                const int32_t w = KavCMedia_H264Bits_readSe(b), o = KavCMedia_H264Bits_readSe(b);
                if (w < -128 || w > 127 || o < -128 || o > 127) return false;
                sh->lumaWeight[l][j] = static_cast<int16_t>(w);
                sh->lumaOffset[l][j] = static_cast<int16_t>(o);
            }
            if (chroma && KavCMedia_H264Bits_readBit(b)) {
                for (int c = 0; c < 2; ++c) {
                    const int32_t w = KavCMedia_H264Bits_readSe(b), o = KavCMedia_H264Bits_readSe(b);
                    if (w < -128 || w > 127 || o < -128 || o > 127) return false;
                    sh->chromaWeight[l][j][c] = static_cast<int16_t>(w);
                    sh->chromaOffset[l][j][c] = static_cast<int16_t>(o);
                }
            }
        }
    }
    return true;
}

// The table, and the entries that change no sample as it leaves them (also
// when it is refused part way).
bool parsePredWeightTable(Bits *b, const KavCMedia_H264Sps_t *sps, KavCMedia_H264SliceHeader_t *sh) {
    const bool ok = readPredWeightTable(b, sps, sh);
    markPlainWeights(sh);
    return ok;
}

// An IDR picture carries two flags and no commands. Other reference pictures may carry a list of
// commands ended by op 0, which is appended to mmco. numMmco and hasMmco5 must be cleared
// beforehand, as parseSliceHeaderRest does.
bool parseDecRefPicMarking(Bits *b, KavCMedia_H264SliceHeader_t *sh) {
    if (sh->idr) {
        sh->noOutputOfPriorPics = KavCMedia_H264Bits_readBit(b) != 0;
        sh->longTermReference = KavCMedia_H264Bits_readBit(b) != 0;
        return true;
    }
    sh->adaptiveRefPicMarking = KavCMedia_H264Bits_readBit(b) != 0;
    if (!sh->adaptiveRefPicMarking) return true;
    for (;;) {
        if (b->pos >= b->sizeBits) return true;  // the final overrun check refuses the header
        if (KavCMedia_H264Bits_nextUeIsLong(b)) return false;
        const uint32_t op = KavCMedia_H264Bits_readUe(b);
        if (op == 0) return true;
        if (op > 6) return false;
        // Op 0 has already left the loop, so a list of exactly KAV_H264_MAX_MMCO commands can
        // still be closed. One more command is refused before the array is touched.
        if (sh->numMmco >= KAV_H264_MAX_MMCO || KavCMedia_H264Bits_overrun(b)) return false;
        KavCMedia_H264Mmco_t &m = sh->mmco[sh->numMmco++];
        // Clears the operands first, so those that this op does not carry read as 0.
        m = {op, 0, 0, 0, 0};
        switch (op) {
            case 1: m.diffPicNumsMinus1 = KavCMedia_H264Bits_readUe(b); break;
            case 2: m.longTermPicNum = KavCMedia_H264Bits_readUe(b); break;
            case 3:
                m.diffPicNumsMinus1 = KavCMedia_H264Bits_readUe(b);
                m.longTermFrameIdx = KavCMedia_H264Bits_readUe(b);
                break;
            case 4: m.maxLongTermFrameIdxPlus1 = KavCMedia_H264Bits_readUe(b); break;
            // Op 5 has no operand. The flag records its presence so that users need not search the
            // list.
            case 5: sh->hasMmco5 = true; break;
            case 6: m.longTermFrameIdx = KavCMedia_H264Bits_readUe(b); break;
            default: break;
        }
    }
}

}  // namespace

// Reads just far enough to learn the PPS id, because the layout of the remaining fields depends on
// the PPS and SPS. The caller looks those up and continues with parseSliceHeaderRest on the same
// reader. The idr and nalRefIdc members are not set by either function, yet the second one reads
// them, so they must be filled in before it runs.
kav_c_status_t KavCMedia_H264Syntax_parseSliceHeaderStart(KavCMedia_H264Bits_t *b, KavCMedia_H264SliceHeader_t *sh) {
    sh->firstMbInSlice = KavCMedia_H264Bits_readUe(b);
    const uint32_t type = KavCMedia_H264Bits_readUe(b);
    if (b->pos >= b->sizeBits) return KAV_FORMAT_ERR;
    if (KavCMedia_H264Bits_nextUeIsLong(b)) return KAV_FORMAT_ERR;
    sh->ppsId = KavCMedia_H264Bits_readUe(b);
    if (type > 9 || sh->ppsId > 255 || KavCMedia_H264Bits_overrun(b)) return KAV_FORMAT_ERR;
    // Types 5 to 9 repeat 0 to 4, so 7 becomes 2. Later code can compare against the five base
    // values.
    sh->sliceType = type % 5;
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264Syntax_parseSliceHeaderRest(KavCMedia_H264Bits_t *b, const KavCMedia_H264Sps_t *sps,
                                                         const KavCMedia_H264Pps_t *pps,
                                                         KavCMedia_H264SliceHeader_t *sh) {
    // Many fields are present only under some condition, and these values stand for the absent
    // ones. Clearing also matters when a header struct is reused, since numMmco is counted upwards
    // from here. The weight table, its denominators and plainWeights are not cleared: they are
    // written only when the slice carries a table.
    sh->colourPlaneId = sh->frameNum = sh->idrPicId = sh->pocLsb = 0;
    sh->fieldPic = sh->bottomField = false;
    sh->deltaPocBottom = sh->deltaPoc[0] = sh->deltaPoc[1] = 0;
    sh->redundantPicCnt = 0;
    sh->directSpatialMvPred = false;
    sh->numRefIdxActive[0] = sh->numRefIdxActive[1] = 0;
    sh->numRefListMods[0] = sh->numRefListMods[1] = 0;
    sh->noOutputOfPriorPics = sh->longTermReference = sh->adaptiveRefPicMarking = false;
    sh->numMmco = 0;
    sh->hasMmco5 = false;
    sh->cabacInitIdc = 0;
    sh->spForSwitch = false;
    sh->sliceQs = 0;
    sh->disableDeblockingFilterIdc = 0;
    sh->sliceAlphaC0Offset = sh->sliceBetaOffset = 0;
    sh->sliceGroupChangeCycle = 0;

    if (sps->separateColourPlane) {
        // Two bits can hold 3, but there are only three colour planes, 0 to 2.
        sh->colourPlaneId = KavCMedia_H264Bits_read(b, 2);
        if (sh->colourPlaneId == 3) return KAV_FORMAT_ERR;
    }
    sh->frameNum = KavCMedia_H264Bits_read(b, sps->log2MaxFrameNum);
    if (!sps->frameMbsOnly) {
        sh->fieldPic = KavCMedia_H264Bits_readBit(b) != 0;
        if (sh->fieldPic) sh->bottomField = KavCMedia_H264Bits_readBit(b) != 0;
    }
    if (sh->idr) sh->idrPicId = KavCMedia_H264Bits_readUe(b);
    if (sps->pocType == 0) {
        sh->pocLsb = KavCMedia_H264Bits_read(b, sps->log2MaxPocLsb);
        // A field picture has a single field, so no distance between top and bottom is coded for
        // it.
        if (pps->bottomFieldPicOrderInFramePresent && !sh->fieldPic) sh->deltaPocBottom = KavCMedia_H264Bits_readSe(b);
    } else if (sps->pocType == 1 && !sps->deltaPicOrderAlwaysZero) {
        sh->deltaPoc[0] = KavCMedia_H264Bits_readSe(b);
        if (pps->bottomFieldPicOrderInFramePresent && !sh->fieldPic) sh->deltaPoc[1] = KavCMedia_H264Bits_readSe(b);
    }
    if (pps->redundantPicCntPresent) sh->redundantPicCnt = KavCMedia_H264Bits_readUe(b);
    if (isB(sh->sliceType)) sh->directSpatialMvPred = KavCMedia_H264Bits_readBit(b) != 0;
    if (isP(sh->sliceType) || isB(sh->sliceType)) {
        sh->numRefIdxActive[0] = pps->numRefIdxDefaultActive[0];
        sh->numRefIdxActive[1] = isB(sh->sliceType) ? pps->numRefIdxDefaultActive[1] : 0;
        if (KavCMedia_H264Bits_readBit(b)) {
            if (isP(sh->sliceType) && KavCMedia_H264Bits_nextUeIsLong(b)) return KAV_FORMAT_ERR;
            // Widened before adding one, so a coded 0xFFFFFFFF becomes 2^32 and fails the limit
            // instead of wrapping to 0 and passing.
            const uint64_t n0 = static_cast<uint64_t>(KavCMedia_H264Bits_readUe(b)) + 1;
            uint64_t n1 = 0;
            if (isB(sh->sliceType)) n1 = static_cast<uint64_t>(KavCMedia_H264Bits_readUe(b)) + 1;
            const uint64_t limit = sh->fieldPic ? 32 : 16;
            if (n0 > limit || n1 > limit) return KAV_FORMAT_ERR;
            sh->numRefIdxActive[0] = static_cast<uint32_t>(n0);
            if (isB(sh->sliceType)) sh->numRefIdxActive[1] = static_cast<uint32_t>(n1);
        }
        // Checked again because the PPS defaults did not go through the test above. A default of
        // 20 entries is fine for a field but refused for a frame that does not override it. The
        // weight table loops rely on this bound.
        const uint32_t limit = sh->fieldPic ? 32 : 16;
        if (sh->numRefIdxActive[0] > limit || sh->numRefIdxActive[1] > limit) return KAV_FORMAT_ERR;
        if (!parseRefListMods(b, sh, 0)) return KAV_FORMAT_ERR;
        if (isB(sh->sliceType) && !parseRefListMods(b, sh, 1)) return KAV_FORMAT_ERR;
    }
    // Bi-prediction mode 1 sends explicit weights. Mode 2 derives them from picture distances, so
    // no table is in the stream.
    if ((pps->weightedPred && isP(sh->sliceType)) || (pps->weightedBipredIdc == 1 && isB(sh->sliceType))) {
        if (!parsePredWeightTable(b, sps, sh)) return KAV_FORMAT_ERR;
    }
    if (sh->nalRefIdc != 0 && !parseDecRefPicMarking(b, sh)) return KAV_FORMAT_ERR;
    if (pps->entropyCodingMode && !isIntra(sh->sliceType)) {
        if (KavCMedia_H264Bits_nextUeIsLong(b)) return KAV_FORMAT_ERR;
        sh->cabacInitIdc = KavCMedia_H264Bits_readUe(b);
        if (sh->cabacInitIdc > 2) return KAV_FORMAT_ERR;
    }
    // The sum is taken in 64 bits, so an extreme coded delta cannot overflow before the range
    // test. The lower bound falls by 6 for each luma bit above 8: 8-bit video allows 0 to 51,
    // 10-bit video -12 to 51.
    const int64_t qp = static_cast<int64_t>(pps->picInitQp) + KavCMedia_H264Bits_readSe(b);
    if (qp < -6 * (static_cast<int64_t>(sps->bitDepthLuma) - 8) || qp > 51) return KAV_FORMAT_ERR;
    sh->sliceQp = static_cast<int32_t>(qp);
    if (sh->sliceType == KAV_H264_SLICE_SP) sh->spForSwitch = KavCMedia_H264Bits_readBit(b) != 0;
    // SP and SI slices carry a second quantiser, whose range stays 0 to 51 at any bit depth. The
    // switch flag before it exists for SP alone.
    if (sh->sliceType == KAV_H264_SLICE_SP || sh->sliceType == KAV_H264_SLICE_SI) {
        const int64_t qs = static_cast<int64_t>(pps->picInitQs) + KavCMedia_H264Bits_readSe(b);
        if (qs < 0 || qs > 51) return KAV_FORMAT_ERR;
        sh->sliceQs = static_cast<int32_t>(qs);
    }
    if (pps->deblockingFilterControlPresent) {
        if (KavCMedia_H264Bits_nextUeIsLong(b)) return KAV_FORMAT_ERR;
        sh->disableDeblockingFilterIdc = KavCMedia_H264Bits_readUe(b);
        if (sh->disableDeblockingFilterIdc > 2) return KAV_FORMAT_ERR;
        // With the filter off (1) the offsets are not in the stream and keep the 0 set at the top.
        if (sh->disableDeblockingFilterIdc != 1) {
            const int32_t a = KavCMedia_H264Bits_readSe(b), bb = KavCMedia_H264Bits_readSe(b);
            if (a < -6 || a > 6 || bb < -6 || bb > 6) return KAV_FORMAT_ERR;
            // The stream codes half the offset: 3 gives 6, and the stored range is -12 to 12.
            sh->sliceAlphaC0Offset = 2 * a;
            sh->sliceBetaOffset = 2 * bb;
        }
    }
    if (pps->numSliceGroups > 1 && pps->sliceGroupMapType >= 3 && pps->sliceGroupMapType <= 5) {
        // Finds the field's width: the smallest n for which rate << n reaches size + rate, that
        // is, log2(size / rate + 1) rounded up. For 99 map units and a rate of 10 the target is
        // 109, and 20, 40 and 80 fall short while 160 does not, so n is 4. Starting at 1 skips
        // nothing, since a non-empty picture needs at least one bit. The rate must not be 0, or
        // the loop has no end.
        const uint64_t size = static_cast<uint64_t>(sps->widthMbs) * sps->heightMapUnits;
        const uint64_t rate = pps->sliceGroupChangeRate;
        unsigned n = 1;
        while ((rate << n) < size + rate) ++n;
        sh->sliceGroupChangeCycle = KavCMedia_H264Bits_read(b, n);
    }
    // Most reads above do not test for the end of the data themselves, so this check decides for
    // them. After any error the header may be partly filled and must not be used.
    return KavCMedia_H264Bits_overrun(b) ? KAV_FORMAT_ERR : KAV_OK;
}
