// kavCMedia/h264/KavCMediaH264MbSliceWalk.cpp
// The walk over one slice's macroblocks: claiming and setting up each
// macroblock, skip runs and flags, the MBAFF field flags, the hand-on to
// reconstruction (here or on the reconstruction thread) and the report to the
// deblocking pipeline.
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"

#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"
#include "kavCMedia/h264/KavCMediaH264ReconThread.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace kav::h264mb;

namespace kav::h264mb {

namespace {

void clearMb(MbInfo *m) {
    m->type = 0;
    m->isIntra = 0;
    m->fieldMb = 0;
    m->spSi = 0;
    m->transform8x8 = 0;
    m->skip = 0;
    m->directMask = 0;
    m->cbp = 0;
    m->chromaPredMode = 0;
    m->cbfDc = 0;
    m->nzMask = 0;
    std::memset(m->cbf, 0, sizeof(m->cbf));
    std::memset(m->intraModes, -1, sizeof(m->intraModes));
    std::memset(m->totalCoeff, 0, sizeof(m->totalCoeff));
    for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t b = 0; b < 4; ++b) {
            m->refIdx[l][b] = -1;
            m->refPicId[l][b] = -1;
        }
#if defined(__SSE2__)
    // A vector store at a time: the compiler would clear these 192 bytes with
    // one string store, whose start-up costs more than the stores themselves
    // on every macroblock.
    static_assert(sizeof(m->mv) == 8 * sizeof(__m128i) && sizeof(m->mvdAbs) == 4 * sizeof(__m128i));
    const __m128i zero = _mm_setzero_si128();
    __m128i *mv = reinterpret_cast<__m128i *>(m->mv), *mvd = reinterpret_cast<__m128i *>(m->mvdAbs);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(mv + k, zero);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(mvd + k, zero);
#else
    std::memset(m->mv, 0, sizeof(m->mv));
    std::memset(m->mvdAbs, 0, sizeof(m->mvdAbs));
#endif
}

void reconstructMb(Walk &w) {
    switch (w.reconKind) {
        case KAV_H264_RECON_INTRA_NXN:
        case KAV_H264_RECON_INTRA16X16: reconstructIntra(w); return;
        case KAV_H264_RECON_SI: reconstructSi(w); return;
        case KAV_H264_RECON_INTER: reconstructInter(w); return;
        default: return;
    }
}

void reportMb(const KavCMedia_H264SliceCtx_t *s, uint32_t row) {
    if (s->deblockLock != nullptr) {
        kav::CondVarGuard g(s->deblockLock);
        KavCMedia_H264DeblockThread_macroblockDone(s->deblock, row);
    } else {
        KavCMedia_H264DeblockThread_macroblockDone(s->deblock, row);
    }
}

// --- The slice loop -----------------------------------------------------

// Takes the macroblock for this slice; false leaves it untouched and stops
// the slice: another slice claimed it first (slice-parallel decoding), or
// its row can no longer be decoded again without the filtered row above
// changing what it predicts from.
bool claimMb(Walk &w) {
    // MBAFF frames address macroblocks pair by pair; their records are kept
    // in picture rows.
    const uint32_t pair = w.mbAddr / 2;
    MbInfo *m = w.mbaff ? mbAt(w, (2 * (pair / w.w) + (w.mbAddr & 1)) * w.w + pair % w.w) : mbAt(w, w.mbAddr);
    if (w.s->claimMbs) {
        int16_t expected = -1;
        if (!m->sliceNum.compare_exchange_strong(expected, w.s->sliceNum)) {
            w.s->conflict = true;
            return false;
        }
        w.fresh = true;
        w.held = m;
        return true;
    }
    w.fresh = m->sliceNum.load(std::memory_order_relaxed) < 0;
    if (w.fresh) return true;
    // The filter works in rows of macroblock pairs in MBAFF frames.
    const uint32_t row = w.mbaff ? w.mbAddr / (2 * w.w) : w.mbAddr / w.w;
    // Its first reconstruction must be in the picture before it is parsed
    // again.
    KavCMedia_H264ReconThread_drain(w.s->recon);
    return KavCMedia_H264DeblockThread_redecode(w.s->deblock, row);
}

void markAllCoeffsUsed(Walk &w) {
    for (uint32_t p = 0; p < 3; ++p) {
        w.used4x4[p] = 0xFFFF;
        w.used8x8[p] = 0xF;
    }
    w.usedDc = 0x7;
}

// Narrows the parts of co to clear to those the reconstructed macroblock can
// have written: its 4x4 blocks with levels (all of an Intra 16x16, whose DC
// reaches every block), its coded 8x8 quadrants, and the chroma DC only with
// a chroma pattern. Levels are parsed only into blocks that have some;
// reconstruction writes only into blocks with levels, and takes the DC it
// lends a chroma block without levels out again. Switching slices
// requantise every block: left whole.
void narrowCoeffsUsed(Walk &w) {
    const MbInfo *m = w.mb;
    if (w.spSlice) return;
    const bool i16 = m->type == KAV_H264_MB_I16X16;
    const uint32_t lumaPlanes = w.chromaArrayType == 3 ? 3 : 1;
    const uint8_t q8 = static_cast<uint8_t>(m->cbp & 15u);
    const bool t8 = m->transform8x8 != 0;
    for (uint32_t p = 0; p < 3; ++p) {
        const bool luma = p < lumaPlanes;
        w.used4x4[p] = luma && !t8 ? (i16 ? uint16_t{0xFFFF} : static_cast<uint16_t>(codedMask(w.blockCoded[p]))) : 0;
        w.used8x8[p] = luma && t8 ? q8 : 0;
    }
    w.usedDc = static_cast<uint8_t>(i16 ? (1u << lumaPlanes) - 1u : 0u);
    if ((w.chromaArrayType == 1 || w.chromaArrayType == 2) && (m->cbp >> 4) != 0) {
        const uint32_t chromaBlocks = w.chromaArrayType == 1 ? 0x0Fu : 0xFFu;
        w.used4x4[1] = static_cast<uint16_t>(codedMask(w.blockCoded[1]) & chromaBlocks);
        w.used4x4[2] = static_cast<uint16_t>(codedMask(w.blockCoded[2]) & chromaBlocks);
        w.usedDc = static_cast<uint8_t>(w.usedDc | 0x6);
    }
}

// Clears Ints 32-bit levels, a vector store at a time: for the 256 bytes of
// an 8x8 block and the 1 KiB of a plane's 4x4 blocks the compiler would use
// a string store, whose start-up costs more than the stores.
template <size_t Ints>
__attribute__((always_inline)) inline void clearLevels(int32_t *p) {
#if defined(__SSE2__)
    static_assert(Ints % 4 == 0);
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 16
    for (size_t k = 0; k < Ints; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + k), zero);
#else
    std::memset(p, 0, Ints * sizeof(int32_t));
#endif
}

void clearUsedCoeffs(Walk &w) {
    KavCMedia_H264Coeffs_t *co = w.co;
    constexpr size_t k4 = sizeof(co->coeff4x4[0][0]) / sizeof(int32_t);
    constexpr size_t k8 = sizeof(co->coeff8x8[0][0]) / sizeof(int32_t);
    constexpr size_t kDc = sizeof(co->dc[0]) / sizeof(int32_t);
    for (uint32_t p = 0; p < 3; ++p) {
        if (w.used4x4[p] == 0xFFFF) {
            for (uint32_t b = 0; b < 16; b += 4) clearLevels<4 * k4>(co->coeff4x4[p][b]);
        } else {
            for (uint32_t m = w.used4x4[p]; m != 0; m &= m - 1) clearLevels<k4>(co->coeff4x4[p][__builtin_ctz(m)]);
        }
        for (uint32_t m = w.used8x8[p]; m != 0; m &= m - 1) clearLevels<k8>(co->coeff8x8[p][__builtin_ctz(m)]);
        if ((w.usedDc >> p) & 1) clearLevels<kDc>(co->dc[p]);
    }
    markAllCoeffsUsed(w);
}

// The levels a reconstructed macroblock of a 4:2:0 picture outside switching
// slices can have left, cleared at once (narrowCoeffsUsed and
// clearUsedCoeffs in one step, without their walk over three planes): the
// blocks with levels of an Intra 16x16 macroblock's luma all, with its DC;
// else the coded 8x8 quadrants or 4x4 blocks; the chroma DC and the coded
// chroma blocks when the pattern has chroma.
void clearReconstructed420(Walk &w) {
    const MbInfo *m = w.mb;
    KavCMedia_H264Coeffs_t *co = w.co;
    constexpr size_t k4 = sizeof(co->coeff4x4[0][0]) / sizeof(int32_t);
    constexpr size_t k8 = sizeof(co->coeff8x8[0][0]) / sizeof(int32_t);
    constexpr size_t kDc = sizeof(co->dc[0]) / sizeof(int32_t);
    if (m->type == KAV_H264_MB_I16X16) {
        for (uint32_t b = 0; b < 16; b += 4) clearLevels<4 * k4>(co->coeff4x4[0][b]);
        clearLevels<kDc>(co->dc[0]);
    } else if ((m->cbp & 15u) != 0) {
        if (m->transform8x8) {
            for (uint32_t q = m->cbp & 15u; q != 0; q &= q - 1) clearLevels<k8>(co->coeff8x8[0][__builtin_ctz(q)]);
        } else {
            for (uint32_t b = codedMask(w.blockCoded[0]); b != 0; b &= b - 1)
                clearLevels<k4>(co->coeff4x4[0][__builtin_ctz(b)]);
        }
    }
    if ((m->cbp >> 4) != 0) {
        for (uint32_t p = 1; p < 3; ++p) {
            clearLevels<kDc>(co->dc[p]);
            for (uint32_t b = codedMask(w.blockCoded[p]) & 0xFu; b != 0; b &= b - 1)
                clearLevels<k4>(co->coeff4x4[p][__builtin_ctz(b)]);
        }
    }
}

// again: the same macroblock set up once more, once its pair's field flag
// is known (it is claimed already).
bool beginMb(Walk &w, bool again = false) {
    if (!again && !claimMb(w)) return false;
    placeMb(w);
    clearMb(w.mb);
    w.mb->fieldMb = w.mbField ? 1 : 0;
    if (w.coeffsDirty) {
        clearUsedCoeffs(w);
        w.coeffsDirty = false;
    }
    std::memset(w.blockCoded, 0, sizeof(w.blockCoded));
    std::memset(w.block8Coded, 0, sizeof(w.block8Coded));
    w.mvDone = 0;
    w.reconKind = KAV_H264_RECON_NONE;
    w.numMc = 0;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    if (again) return true;
    w.prevQpDeltaNz = w.curQpDeltaNz;
    w.curQpDeltaNz = false;
    w.bypass = w.s->sps->transformBypass && w.qp + w.qpBdY == 0;
    w.mb->spSi = w.spSlice ? 1 : 0;
    return true;
}

// Inline: every macroblock ends here, and the call cost as much as the body.
__attribute__((always_inline)) inline void finishMb(Walk &w, bool report) {
    // A plain store is enough: slice threads claimed the record by
    // compare-and-swap already, and no other thread reads it before the
    // hand-off that publishes the macroblock (the deblocker's lock, the
    // reconstruction queue, a frame's row progress).
    w.mb->sliceNum.store(w.s->sliceNum, std::memory_order_relaxed);
    w.held = nullptr;
    if (!w.fresh) return;
    if (report) reportMb(w.s, w.mbaff ? w.pairRow : w.mbY);
    // Slice threads count into their own context; the engine adds up.
    if (!w.s->claimMbs) w.frame->mbsDecoded++;
    w.s->freshMbs++;
}

// A parsed macroblock goes to reconstruction: here and now, or on the
// reconstruction thread, which also tells the deblocker. counted: the
// macroblock is decoded (not the last of a slice read past its end).
void handOn(Walk &w, bool counted) {
    KavCMedia_H264ReconThread_t *t = w.s->recon;
    if (t == nullptr) {
        reconstructMb(w);
        if (w.coeffsDirty) {
            if (w.chromaArrayType == 1 && !w.spSlice) {
                clearReconstructed420(w);
                w.coeffsDirty = false;
            } else {
                narrowCoeffsUsed(w);
            }
        }
        if (counted) finishMb(w, true);
        return;
    }
    KavCMedia_H264MbRecon_t *r = KavCMedia_H264ReconThread_record(t);
    r->pic = w.pic;
    r->mb = w.mb;
    r->mbX = w.mbX;
    r->mbY = w.mbY;
    r->row = w.mbaff ? w.pairRow : w.mbY;
    r->qp = w.qp;
    r->mbField = w.mbField ? 1 : 0;
    r->listSet = static_cast<uint8_t>((w.refList - &w.s->refLists[0][0]) / 2);
    r->reconKind = w.reconKind;
    r->intra16x16Mode = static_cast<uint8_t>(w.intra16Mode);
    r->numMc = w.reconKind == KAV_H264_RECON_INTER ? w.numMc : 0;
    r->bypass = w.bypass;
    r->fresh = counted && w.fresh;
    r->coeffsDirty = w.coeffsDirty;
    std::memcpy(r->intraAvail, w.intraAvail, sizeof(r->intraAvail));
    std::memcpy(r->intraAvailLeft, w.intraAvailLeft, sizeof(r->intraAvailLeft));
    std::memcpy(r->blockCoded, w.blockCoded, sizeof(r->blockCoded));
    std::memcpy(r->mc, w.mc, r->numMc * sizeof(KavCMedia_H264McCall_t));
    if (counted) finishMb(w, false);
    // The next record's buffers are clean: the thread clears what it used.
    w.co = KavCMedia_H264ReconThread_push(t);
    w.coeffsDirty = false;
}

kav_c_status_t decodeMacroblock(Walk &w) {
    w.coeffsDirty = true;
    markAllCoeffsUsed(w);
    if (w.cabac != nullptr) {
        switch (w.sliceType) {
            case KAV_H264_SLICE_I:
                return decodeIntra(w, static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeI(w.cabac, w.nA, w.nB)));
            case KAV_H264_SLICE_P: {
                const uint32_t t = static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeP(w.cabac));
                return t < 5 ? decodeP(w, t) : decodeIntra(w, t - 5);
            }
            case KAV_H264_SLICE_B: {
                const uint32_t t = static_cast<uint32_t>(KavCMedia_H264MbCabac_mbTypeB(w.cabac, w.nA, w.nB));
                return t < 23 ? decodeB(w, t) : decodeIntra(w, t - 23);
            }
            default: return KAV_UNSUPPORTED;
        }
    }
    if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
    const uint32_t t = KavCMedia_H264Bits_readUe(w.b);
    if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
    switch (w.sliceType) {
        case KAV_H264_SLICE_I: return decodeIntra(w, t);
        case KAV_H264_SLICE_P: return t < 5 ? decodeP(w, t) : decodeIntra(w, t - 5);
        case KAV_H264_SLICE_B: return t < 23 ? decodeB(w, t) : decodeIntra(w, t - 23);
        case KAV_H264_SLICE_SP: return t < 5 ? decodeP(w, t) : decodeIntra(w, t - 5);
        case KAV_H264_SLICE_SI: return t == 0 ? decodeSi(w) : decodeIntra(w, t - 1);
        default: return KAV_UNSUPPORTED;
    }
}

// mb_field_decoding_flag: its context counts the field pairs beside and above.
bool readMbFieldCabac(Walk &w, uint32_t addr) {
    const uint32_t pair = addr / 2;
    const int32_t x = static_cast<int32_t>(pair % w.w), y = static_cast<int32_t>(pair / w.w);
    const MbInfo *a = availablePair(w, x - 1, y), *b = availablePair(w, x, y - 1);
    const int inc = (a != nullptr && a->fieldMb) + (b != nullptr && b->fieldMb);
    return KavCMedia_H264Cabac_decision(w.cabac, CTX_MB_FIELD + inc) != 0;
}

// Inline, the slice groups' map asked once per slice: every macroblock
// steps here.
__attribute__((always_inline)) inline uint32_t nextMbAddr(const Walk &w, const uint8_t *groups, uint32_t addr) {
    if (groups == nullptr) return addr + 1;
    const uint32_t total = w.w * w.h;
    uint32_t n = addr + 1;
    while (n < total && groups[n] != groups[addr]) ++n;
    return n;
}

kav_c_status_t decodeSliceMbs(Walk &w, KavCMedia_H264SliceCtx_t *s);

}  // namespace

}  // namespace kav::h264mb

kav_c_status_t KavCMedia_H264Mb_decodeSlice(KavCMedia_H264SliceCtx_t *s) {
    Walk w;
    w.held = nullptr;
    const kav_c_status_t st = decodeSliceMbs(w, s);
    // A claimed macroblock that failed to decode is missing, as in serial
    // decoding: concealed at the end, or decoded by a later slice.
    if (w.held != nullptr) w.held->sliceNum.store(-1);
    return st;
}

namespace kav::h264mb {

namespace {

// What a walk takes from its slice alone.
void initWalk(Walk &w, KavCMedia_H264SliceCtx_t *s) {
    w.s = s;
    w.pic = s->pic;
    w.b = s->bits;
    w.w = w.pic->widthMbs;
    w.h = w.pic->heightMbs;
    w.qp = s->sh->sliceQp;
    w.qpBdY = 6 * (static_cast<int>(s->sps->bitDepthLuma) - 8);
    w.qpBdC = 6 * (static_cast<int>(s->sps->bitDepthChroma) - 8);
    w.chromaArrayType = s->sps->separateColourPlane ? 0 : s->sps->chromaFormatIdc;
    w.colourPlane = s->sps->separateColourPlane ? s->sh->colourPlaneId : 0;
    w.fieldScan = w.pic->structure != KAV_H264_PICT_FRAME;
    w.frame = w.pic;
    w.mbs = w.frame->mbs + static_cast<size_t>(w.colourPlane) * w.frame->mbPlaneStride;
    w.sliceNum = s->sliceNum;
    w.mbaff = w.pic->structure == KAV_H264_PICT_FRAME && s->sps->mbAdaptiveFrameField && !s->sh->fieldPic;
    w.mbField = w.pic->structure != KAV_H264_PICT_FRAME;
    w.bottom = 0;
    w.pairRow = 0;
    w.pairA = w.pairB = w.pairC = w.pairD = nullptr;
    w.placedAddr = UINT32_MAX - 1;
    w.refList = s->refList;
    {
        const ptrdiff_t set = s->refList != nullptr ? (s->refList - &s->refLists[0][0]) / 2 : 0;
        w.refLong = s->refLongTerm[set >= 0 && set < 3 ? set : 0];
    }
    w.intra16Mode = 0;
    const uint32_t sliceType = s->sh->sliceType % 5;
    w.sliceType = sliceType;
    // SP and SI slices are CAVLC only (the engine refuses the rest).
    w.spSlice = (sliceType == KAV_H264_SLICE_SP || sliceType == KAV_H264_SLICE_SI) && !s->pps->entropyCodingMode;
    w.qs = s->sh->sliceQs;
}

kav_c_status_t decodeSliceMbs(Walk &w, KavCMedia_H264SliceCtx_t *s) {
    initWalk(w, s);
    w.numRefActive[0] = s->sh->numRefIdxActive[0];
    w.numRefActive[1] = s->sh->numRefIdxActive[1];
    w.co = s->recon != nullptr ? KavCMedia_H264ReconThread_startSlice(s->recon, s) : &w.own;
    w.coeffsDirty = true;
    markAllCoeffsUsed(w);
    s->freshMbs = 0;
    const uint32_t total = w.w * w.h;
    const uint32_t sliceType = s->sh->sliceType % 5;
    const bool intraSlice = sliceType == KAV_H264_SLICE_I || sliceType == KAV_H264_SLICE_SI;
    const bool isB = s->sh->sliceType % 5 == KAV_H264_SLICE_B;
    uint32_t addr = s->sh->firstMbInSlice * (w.mbaff ? 2u : 1u);
    const uint8_t *const groups = s->mbSliceGroups;
    w.cabac = nullptr;
    w.prevQpDeltaNz = w.curQpDeltaNz = false;
    if (s->pps->entropyCodingMode) {
        KavCMedia_H264Cabac_t cabac;
        w.cabac = &cabac;
        KavCMedia_H264Bits_alignByte(w.b);
        KavCMedia_H264Cabac_initContexts(&cabac, intraSlice ? 0 : static_cast<int>(s->sh->cabacInitIdc) + 1,
                                         s->sh->sliceQp,
                                         w.chromaArrayType == 3 ? 1024 : KAV_H264_CABAC_CONTEXTS_NOT_444);
        KavCMedia_H264Cabac_initEngine(&cabac, w.b);
        // The macroblock layer leaves the reader's pos behind the engine;
        // whoever reads it after the slice finds it up to date.
        const auto sync = kav::scope_exit([&] { KavCMedia_H264Cabac_syncBits(&cabac); });
        bool bottomSkipKnown = false, bottomSkip = false;
        for (;;) {
            if (addr >= total) return KAV_FORMAT_ERR;
            w.mbAddr = addr;
            const bool top = (addr & 1) == 0;
            if (w.mbaff && top) {
                // Until the pair says, its neighbours decide.
                w.mbField = inferMbField(w, addr);
                bottomSkipKnown = false;
            }
            if (!beginMb(w)) return KAV_FORMAT_ERR;
            bool skipped = false;
            if (!intraSlice) {
                if (w.mbaff && !top && bottomSkipKnown) skipped = bottomSkip;
                else skipped = KavCMedia_H264MbCabac_skipFlag(&cabac, isB, w.nA, w.nB) != 0;
            }
            if (w.mbaff && top && skipped) {
                // A skipped top macroblock moves as the pair is coded: read
                // the bottom's skip flag, and its field flag, ahead.
                w.mb->skip = 1;
                w.mbAddr = addr + 1;
                placeMb(w);
                bottomSkip = KavCMedia_H264MbCabac_skipFlag(&cabac, isB, w.nA, w.nB) != 0;
                bottomSkipKnown = true;
                if (!bottomSkip) w.mbField = readMbFieldCabac(w, addr);
                w.mbAddr = addr;
                beginMb(w, true);
            } else if (w.mbaff && !skipped && top) {
                w.mbField = readMbFieldCabac(w, addr);
                beginMb(w, true);
            }
            if (skipped) {
                if (isB) decodeBSkip(w);
                else decodePSkip(w);
            } else {
                const kav_c_status_t st = decodeMacroblock(w);
                if (st != KAV_OK) return st;
            }
            KavCMedia_H264Cabac_syncBits(&cabac);
            if (KavCMedia_H264Bits_overrun(w.b)) {
                handOn(w, false);
                return KAV_FORMAT_ERR;
            }
            handOn(w, true);
            if ((!w.mbaff || !top) && KavCMedia_H264MbCabac_endOfSlice(&cabac)) break;
            addr = nextMbAddr(w, groups, addr);
        }
        KavCMedia_H264Cabac_syncBits(&cabac);
        return KavCMedia_H264Bits_overrun(w.b) ? KAV_FORMAT_ERR : KAV_OK;
    }
    bool prevSkipped = false;
    for (bool more = true; more;) {
        if (addr >= total) return KAV_FORMAT_ERR;
        if (!intraSlice) {
            if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
            const uint32_t run = KavCMedia_H264Bits_readUe(w.b);
            if (KavCMedia_H264Bits_overrun(w.b)) return KAV_FORMAT_ERR;
            for (uint32_t i = 0; i < run; ++i) {
                if (addr >= total) return KAV_FORMAT_ERR;
                w.mbAddr = addr;
                if (w.mbaff && (addr & 1) == 0) {
                    // A skipped top macroblock whose bottom is coded takes
                    // the field flag the bottom carries next.
                    if (i + 1 == run && KavCMedia_H264Bits_moreRbspData(w.b))
                        w.mbField = (KavCMedia_H264Bits_peek32(w.b) >> 31) != 0;
                    else
                        w.mbField = inferMbField(w, addr);
                }
                if (!beginMb(w)) return KAV_FORMAT_ERR;
                if (isB) decodeBSkip(w);
                else decodePSkip(w);
                handOn(w, true);
                addr = nextMbAddr(w, groups, addr);
            }
            if (run > 0 && !KavCMedia_H264Bits_moreRbspData(w.b)) break;
            if (addr >= total) return KAV_FORMAT_ERR;
            prevSkipped = run > 0;
        }
        w.mbAddr = addr;
        if (w.mbaff && ((addr & 1) == 0 || prevSkipped)) w.mbField = KavCMedia_H264Bits_readBit(w.b) != 0;
        prevSkipped = false;
        if (!beginMb(w)) return KAV_FORMAT_ERR;
        const kav_c_status_t st = decodeMacroblock(w);
        if (st != KAV_OK) return st;
        handOn(w, true);
        more = KavCMedia_H264Bits_moreRbspData(w.b);
        addr = nextMbAddr(w, groups, addr);
    }
    return KAV_OK;
}

}  // namespace

}  // namespace kav::h264mb

void KavCMedia_H264Mb_reconstruct(KavCMedia_H264SliceCtx_t *s, const KavCMedia_H264MbRecon_t *r,
                                  KavCMedia_H264Coeffs_t *co) {
    Walk w;
    initWalk(w, s);
    w.co = co;
    w.pic = r->pic;
    w.mb = r->mb;
    w.mbX = r->mbX;
    w.mbY = r->mbY;
    w.qp = r->qp;
    w.mbField = r->mbField != 0;
    w.fieldScan = w.mbField;
    w.refList = s->refLists[r->listSet];
    w.refLong = s->refLongTerm[r->listSet];
    w.reconKind = r->reconKind;
    w.intra16Mode = r->intra16x16Mode;
    w.numMc = r->numMc;
    w.bypass = r->bypass;
    std::memcpy(w.intraAvail, r->intraAvail, sizeof(w.intraAvail));
    std::memcpy(w.intraAvailLeft, r->intraAvailLeft, sizeof(w.intraAvailLeft));
    std::memcpy(w.blockCoded, r->blockCoded, sizeof(w.blockCoded));
    std::memcpy(w.mc, r->mc, r->numMc * sizeof(KavCMedia_H264McCall_t));
    reconstructMb(w);
    if (r->fresh) reportMb(s, r->row);
}
