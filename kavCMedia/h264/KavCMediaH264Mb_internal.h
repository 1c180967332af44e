// kavCMedia/h264/KavCMediaH264Mb_internal.h
#pragma once
// The macroblock layer's own state and helpers, shared by its files: the
// walk over one slice's macroblocks (KavCMediaH264MbSliceWalk.cpp), the
// neighbours (MbNeighbours), the residual (MbResidual), intra macroblocks
// (MbIntra), motion-vector prediction and the P and B macroblocks (MbMvp),
// the direct modes (MbDirect) and motion compensation (MbInter). The helpers
// every macroblock runs several times are inline here, so that splitting the
// layer into files costs no calls.
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"
#include "kavCMedia/h264/KavCMediaH264CabacMb.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Mb.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kav::h264mb {

using Picture = KavCMedia_H264Picture_t;
using MbInfo = KavCMedia_H264MbInfo_t;

// Raster index of each 4x4 block in parsing order.
constexpr uint8_t kRasterOfBlk[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// QP_C of each qP_I (0..51).
constexpr uint8_t kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                   18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                                   34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// spSi of a macroblock: 1 in an SP or SI slice, 2 for an SI macroblock.
constexpr uint8_t kSiMb = 2;

// A macroblock of the common case of the viewer's streams, an 8-bit 4:2:0
// frame picture whose chroma planes share a stride, worked out for its
// blocks, their lists and planes (KavCMediaH264MbInter.cpp). What depends
// on the picture view and the slice alone is kept from one macroblock to the
// next.
struct Plain420 {
    const Picture *view = nullptr;  // the view the rest was worked out for
    bool usable;  // the view takes this path
    const KavCMedia_H264Dsp_t *dsp;
    int64_t lumaW, lumaH;
    uint32_t mbPx, mbPy;  // the macroblock's first luma sample
    uint8_t *luma, *cb, *cr;  // and where it goes
    ptrdiff_t ys, cs;
    uint32_t mode;  // weighting: as motionCompensateSamples
    const KavCMedia_H264SliceHeader_t *sh;
    bool frameThreads;
    // A whole macroblock of one list goes straight to its prediction: the
    // view takes this path and both bounds below are 0 or above (the largest
    // column and row, less 2, at which a 16x16 window starts whose six-tap
    // margin, two before and three after, lies inside the picture).
    bool wholeMb;
    int64_t wholeMaxX, wholeMaxY;
    uint32_t plainRefs[2];  // by list, the references whose weights change nothing: all without explicit weights
};

// The state of one slice's walk over its macroblocks.
struct Walk {
    KavCMedia_H264SliceCtx_t *s;
    Picture *pic;    // where the current macroblock's samples go: the frame, or a field view
    Picture *frame;  // whose macroblock records the slice walks (s->pic)
    MbInfo *mbs;     // frame's records of the colour plane the slice codes
    int16_t sliceNum;  // s->sliceNum, read for every neighbour
    KavCMedia_H264Bits_t *b;
    uint32_t w, h;  // in macroblocks
    uint32_t mbAddr, mbX, mbY;
    // placeMb's last address in frames and fields (at first one whose next
    // is no address).
    uint32_t placedAddr;
    MbInfo *mb;
    const MbInfo *nA, *nB, *nC, *nD;
    int qp;  // QP_Y
    int qpBdY, qpBdC;
    uint32_t chromaArrayType;
    bool fieldScan;
    bool is8bit;
    int intra16Mode;
    // Where the current macroblock's levels go: own, or the record of the
    // reconstruction thread that will carry the macroblock.
    KavCMedia_H264Coeffs_t *co;
    KavCMedia_H264Coeffs_t own;
    // co may hold levels of the last macroblock: set by every macroblock
    // that can carry a residual, so that the 6 KiB are cleared only after
    // those, not before every skipped macroblock.
    bool coeffsDirty;
    // Which parts of co the last macroblock may have left non-zero, when it
    // reconstructed here: the 4x4 blocks and 8x8 blocks per component and the
    // DC arrays (bit per component). Everything after any other macroblock.
    uint16_t used4x4[3];
    uint8_t used8x8[3];
    uint8_t usedDc;
    // What reconstruction does with the parsed macroblock.
    uint8_t reconKind;
    uint8_t numMc;
    KavCMedia_H264McCall_t mc[16];
    bool intraAvail[4];  // A, B, C, D
    bool intraAvailLeft[2];
    bool blockCoded[3][16];  // per raster 4x4 block (luma) or chroma block
    bool block8Coded[4];
    // Inter partition state of the current macroblock.
    uint16_t mvDone;  // 4x4 blocks whose motion is set
    KavCMedia_H264Cabac_t *cabac;  // null in CAVLC slices
    uint32_t sliceType;            // slice_type % 5, asked for every macroblock
    bool prevQpDeltaNz, curQpDeltaNz;
    // Macroblock-adaptive frame/field frames: the current pair and its
    // neighbouring pairs (top macroblocks, null when not available).
    bool mbaff;
    bool mbField;         // the current macroblock is a field macroblock
    uint32_t bottom;      // the current macroblock is the bottom one of its pair
    uint32_t pairRow;
    const MbInfo *pairA, *pairB, *pairC, *pairD;
    Picture *(*refList)[32];  // the reference lists of the current macroblock
    const uint8_t (*refLong)[32];  // their long-term marks as the lists were built
    uint32_t numRefActive[2];
    bool bypass;  // lossless macroblock: the levels are the residual samples
    // colour_plane_id of a slice of separate colour planes (else 0): added to
    // every plane index, and it picks the plane's macroblock records.
    uint32_t colourPlane;
    bool spSlice;  // SP or SI slice: every macroblock is marked for the deblocking filter
    int qs;        // QS_Y of an SP or SI slice
    bool fresh;  // the current macroblock is decoded for the first time in the picture
    MbInfo *held;  // claimed by compare-and-swap and not yet finished
    // Temporal direct: what a co-located reference maps to in this slice
    // (its list-0 index and the vector scale), kept per slice because it
    // depends only on the slice's lists and the co-located picture; filled
    // on first use (KavCMediaH264MbDirect.cpp).
    struct TemporalMap {
        const void *lists;  // the macroblock's list set: frame or field lists
        const Picture *pic;
        int32_t picId;      // the co-located block's reference
        uint8_t scale, mbField, bottom;
        bool copy;          // long-term or equal order: the vector is not scaled
        int ref0;           // -1: the list-0 picture is missing
        int32_t dsf;
    };
    TemporalMap temporalMap[16];
    Plain420 plain;
    uint16_t temporalMapFilled = 0;  // a bit per slot in use; one store per walk, not the whole table
};

inline MbInfo *mbAt(const Walk &w, uint32_t addr) {
    return w.mbs + addr;
}

// --- Neighbours (KavCMediaH264MbNeighbours.cpp) ----------------------------

// The macroblock holding luma (or chroma, with the block's maxW x maxH) sample
// (xN, yN) relative to the current macroblock of an MBAFF frame, and the row
// yW of that sample inside it; null when not available.
const MbInfo *neighbourMbaff(const Walk &w, int xN, int yN, int maxW, int maxH, int *yW);

// The macroblock holding sample (xN, yN) relative to the current one (left or
// above, or inside), with its row yW; frames, fields and MBAFF frames alike.
// Inline: asked several times a partition, mostly with constant sizes, for
// a few compares.
__attribute__((always_inline)) inline const MbInfo *neighbourAt(const Walk &w, int xN, int yN, int maxW, int maxH,
                                                                int *yW) {
    if (w.mbaff) return neighbourMbaff(w, xN, yN, maxW, maxH, yW);
    *yW = (yN + maxH) % maxH;
    if (yN >= maxH) return nullptr;
    if (xN < 0) return yN < 0 ? w.nD : w.nA;
    if (xN < maxW) return yN < 0 ? w.nB : w.mb;
    return yN < 0 ? w.nC : nullptr;
}

// The top macroblock of the pair at (x, pair row y) when it belongs to the
// current slice.
const MbInfo *availablePair(const Walk &w, int32_t x, int32_t y);
// placeMb of an MBAFF frame (KavCMediaH264MbNeighbours.cpp).
void placeMbaff(Walk &w);

// Positions the current macroblock (mbAddr): its records, its neighbours
// and, in MBAFF frames, its pair, picture view and reference lists. Inline:
// every macroblock comes here, and in frames and fields the call cost a
// fifth of the work.
__attribute__((always_inline)) inline void placeMb(Walk &w) {
    if (w.mbaff) {
        placeMbaff(w);
        return;
    }
    const int16_t slice = w.sliceNum;
    const auto inSlice = [slice](const MbInfo *n) -> const MbInfo * {
        return n->sliceNum.load(std::memory_order_relaxed) == slice ? n : nullptr;
    };
    // The next address of a slice steps along the row (a division costs more
    // than the whole of the rest here), and its neighbours step with it: the
    // last macroblock is A, the last B and C are D and B, and only C is new.
    if (w.mbAddr == w.placedAddr + 1 && w.mbX + 1 < w.w) {
        ++w.mbX;
        w.placedAddr = w.mbAddr;
        MbInfo *m = w.mb + 1;
        w.nA = w.mb;
        w.nD = w.nB;
        w.nB = w.nC;
        w.nC = w.mbY > 0 && w.mbX + 1 < w.w ? inSlice(m - w.w + 1) : nullptr;
        w.mb = m;
        return;
    }
    w.mbX = w.mbAddr % w.w;
    w.mbY = w.mbAddr / w.w;
    w.placedAddr = w.mbAddr;
    MbInfo *m = mbAt(w, w.mbAddr);
    w.mb = m;
    // The neighbours are steps from the macroblock's own record: its address
    // is inside the picture, so only the picture's edges need asking.
    const bool left = w.mbX > 0, up = w.mbY > 0, right = w.mbX + 1 < w.w;
    w.nA = left ? inSlice(m - 1) : nullptr;
    w.nB = up ? inSlice(m - w.w) : nullptr;
    w.nC = up && right ? inSlice(m - w.w + 1) : nullptr;
    w.nD = up && left ? inSlice(m - w.w - 1) : nullptr;
}
// The field decoding flag of a pair that carries none: the left pair's, else
// the upper pair's, when they belong to the slice; else frame.
bool inferMbField(const Walk &w, uint32_t addr);

// Under constrained intra prediction only SI macroblocks predict from SI
// macroblocks.
inline bool hiddenSi(const Walk &w, const MbInfo *n) { return n->spSi == kSiMb && w.mb->spSi != kSiMb; }

// --- Residual (KavCMediaH264MbResidual.cpp) --------------------------------

inline const uint8_t *scan4(const Walk &w) { return w.fieldScan ? kav_h264_fieldScan4x4 : kav_h264_zigzag4x4; }
inline const uint8_t *scan8(const Walk &w) { return w.fieldScan ? kav_h264_fieldScan8x8 : kav_h264_zigzag8x8; }

inline uint8_t *sampleAt(const Walk &w, uint32_t comp, uint32_t x, uint32_t y) {
    const uint32_t plane = comp + w.colourPlane;
    return w.pic->planes[plane] + static_cast<size_t>(y) * w.pic->strides[plane] + x;
}

// Inverse transform and add at sample (x, y) of a plane, in the picture's
// sample size.
inline void idctAdd(const Walk &w, uint32_t comp, uint32_t x, uint32_t y, const int32_t *coeff, bool eight) {
    const uint32_t plane = comp + w.colourPlane;
    const Picture *p = w.pic;
    const KavCMedia_H264Dsp_t *dsp = w.s->dsp;
    const size_t at = static_cast<size_t>(y) * p->strides[plane] + x;
    if (p->highBitDepth) {
        uint16_t *d = reinterpret_cast<uint16_t *>(p->planes[plane]) + at;
        if (eight) dsp->idctAdd8_16(d, p->strides[plane], coeff, p->maxSample[plane]);
        else dsp->idctAdd4_16(d, p->strides[plane], coeff, p->maxSample[plane]);
    } else {
        uint8_t *d = p->planes[plane] + at;
        if (eight) dsp->idctAdd8(d, p->strides[plane], coeff);
        else dsp->idctAdd4(d, p->strides[plane], coeff);
    }
}

inline void putSample(const Walk &w, uint32_t comp, uint32_t x, uint32_t y, uint32_t v) {
    const uint32_t plane = comp + w.colourPlane;
    const Picture *p = w.pic;
    const size_t at = static_cast<size_t>(y) * p->strides[plane] + x;
    if (p->highBitDepth) reinterpret_cast<uint16_t *>(p->planes[plane])[at] = static_cast<uint16_t>(v);
    else p->planes[plane][at] = static_cast<uint8_t>(v);
}

inline int chromaQp(const Walk &w, uint32_t comp) {
    const int off = w.s->pps->chromaQpIndexOffset[comp - 1];
    const int qpi = std::clamp(w.qp + off, -w.qpBdC, 51);
    return (qpi < 0 ? qpi : kChromaQp[qpi]) + w.qpBdC;
}

inline uint32_t getSample(const Walk &w, uint32_t comp, uint32_t x, uint32_t y) {
    const uint32_t plane = comp + w.colourPlane;
    const Picture *p = w.pic;
    const size_t at = static_cast<size_t>(y) * p->strides[plane] + x;
    if (p->highBitDepth) return reinterpret_cast<const uint16_t *>(p->planes[plane])[at];
    return p->planes[plane][at];
}

// How a lossless intra residual accumulates: along columns after vertical
// prediction, along rows after horizontal prediction.
enum Dpcm { kDpcmNone, kDpcmVertical, kDpcmHorizontal };

inline Dpcm dpcmOfMode(int mode, bool chroma) {
    if (chroma) return mode == 1 ? kDpcmHorizontal : (mode == 2 ? kDpcmVertical : kDpcmNone);
    return mode == 0 ? kDpcmVertical : (mode == 1 ? kDpcmHorizontal : kDpcmNone);
}

// QP' of a component coded like luma (Cb and Cr of 4:4:4 take their chroma QP).
inline int planeQp(const Walk &w, uint32_t comp) { return comp == 0 ? w.qp + w.qpBdY : chromaQp(w, comp); }

// The coded 4x4 blocks of a component, a bit per block.
inline uint32_t codedMask(const bool coded[16]) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coded));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_setzero_si128())));
#else
    uint32_t m = 0;
    for (uint32_t r = 0; r < 16; ++r) m |= static_cast<uint32_t>(coded[r]) << r;
    return m;
#endif
}

inline bool any8x8Coded(const Walk &w, uint32_t comp, uint32_t b8) {
    const uint32_t r0 = 8 * (b8 >> 1) + 2 * (b8 & 1);
    return w.blockCoded[comp][r0] || w.blockCoded[comp][r0 + 1] || w.blockCoded[comp][r0 + 4] ||
           w.blockCoded[comp][r0 + 5];
}

kav_c_status_t readCbp(Walk &w, bool intra);
// mb_qp_delta and the residual of the macroblock's coded blocks.
kav_c_status_t readQpDeltaAndResidual(Walk &w, bool i16);
// Adds a lossless residual of bw x bh samples (raster, row pitch `pitch`) at
// (x, y) of a plane. Levels are any 32-bit values, so the running sums are
// 64-bit and every sample is clipped to the plane's range.
void addBypass(const Walk &w, uint32_t plane, uint32_t x, uint32_t y, const int32_t *r, uint32_t pitch, uint32_t bw,
               uint32_t bh, Dpcm dpcm);
// The residual of one 4x4 or 8x8 (eight) transform block blk of a component
// coded like luma, added to the prediction in place.
void addLumaBlock(Walk &w, uint32_t comp, bool intra, bool eight, uint32_t blk, Dpcm dpcm);
void addLuma(Walk &w, bool intra);
void addChroma(Walk &w, bool intra);
// SP and SI macroblocks: the prediction requantised in the transform domain
// (8-bit 4:2:0); matrix 0 intra, 3 inter.
void spLumaBlock(const Walk &w, uint32_t r, bool switching, uint32_t matrix);
void spChroma(const Walk &w, bool switching, uint32_t matrix);
void spInter(const Walk &w);

// --- Intra macroblocks (KavCMediaH264MbIntra.cpp) --------------------------

kav_c_status_t decodeIntra(Walk &w, uint32_t mbType);
kav_c_status_t decodeSi(Walk &w);
void reconstructIntra(Walk &w);
void reconstructSi(Walk &w);

// --- Motion vectors (KavCMediaH264MbMvp.cpp) -------------------------------

struct MvNb {
    bool avail;
    int ref;
    int32_t mv[2];
};

// dy: the sample row inside block row y4 that the neighbour is asked for (A
// takes the partition's top row, C and D the row above it), which tells the
// two macroblocks of a field pair apart beside a frame macroblock. Inline:
// asked two to four times a partition, and most answers are a few compares
// once the position is a constant.
__attribute__((always_inline)) inline MvNb neighbourMv(const Walk &w, uint32_t list, int x4, int y4, int dy = 0) {
    MvNb n{false, -1, {0, 0}};
    const MbInfo *m;
    uint32_t cell;
    if (x4 >= 0 && x4 < 4 && y4 >= 0 && y4 < 4) {
        cell = static_cast<uint32_t>(y4 * 4 + x4);
        if (((w.mvDone >> cell) & 1u) == 0) return n;
        m = w.mb;
    } else {
        if (y4 >= 0 && x4 > 3) return n;
        int yW;
        m = neighbourAt(w, x4 < 0 ? -1 : 4 * x4, y4 < 0 ? -1 : 4 * y4 + dy, 16, 16, &yW);
        if (m == nullptr) return n;
        cell = static_cast<uint32_t>((yW >> 2) * 4 + ((x4 + 4) & 3));
    }
    n.avail = true;
    if (m->isIntra) return n;
    const uint32_t b8 = ((cell >> 3) << 1) | ((cell & 3) >> 1);
    n.ref = m->refIdx[list][b8];
    if (n.ref >= 0) {
        n.mv[0] = m->mv[list][cell][0];
        n.mv[1] = m->mv[list][cell][1];
        // Field and frame neighbours of an MBAFF frame count rows and
        // reference pictures differently.
        if (w.mbaff && w.mbField && !m->fieldMb) {
            n.mv[1] /= 2;
            n.ref *= 2;
        } else if (w.mbaff && !w.mbField && m->fieldMb) {
            n.mv[1] *= 2;
            n.ref >>= 1;
        }
    }
    return n;
}

enum Shape { kMedian, k16x8Top, k16x8Bottom, k8x16Left, k8x16Right };

void predictMv(const Walk &w, uint32_t list, int x4, int y4, int w4, int ref, Shape shape, int32_t out[2]);
// predictMv of partition p of a macroblock split whole (kind 0), into 16x8
// halves (1) or 8x16 halves (2), outside MBAFF frames. Of the macroblock's
// own cells only the first partition's are asked for, and they are set by
// then. The walk predicts through the per-shape forms this one calls; the
// tests hold them to predictMv through it.
void predictMvPartFrame(const Walk &w, uint32_t list, int kind, int p, int ref, int32_t out[2]);

// The predicted vector from neighbours A, B and C (C already replaced by D
// where C is not available). The choice is made with selects, not jumps:
// which neighbour wins varies from partition to partition and a jump on it
// is mispredicted often.
__attribute__((always_inline)) inline void predictFromNeighbours(const MvNb &a, const MvNb &b, const MvNb &c, int ref,
                                                                 Shape shape, int32_t out[2]) {
    const bool eqA = a.ref == ref, eqB = b.ref == ref, eqC = c.ref == ref;
    const int matches = static_cast<int>(eqA) + static_cast<int>(eqB) + static_cast<int>(eqC);
    // The directional shapes take their one neighbour when its index matches.
    const bool dirA = (shape == k16x8Bottom || shape == k8x16Left) && eqA;
    const bool dirB = shape == k16x8Top && eqB;
    const bool dirC = shape == k8x16Right && eqC;
    const bool dir = dirA || dirB || dirC;
    const bool onlyA = !b.avail && !c.avail && a.avail;
    const bool takeA = dirA || (!dir && (onlyA || (matches == 1 && eqA)));
    const bool takeB = dirB || (!dir && !onlyA && matches == 1 && eqB);
    const bool takeC = dirC || (!dir && !onlyA && matches == 1 && eqC);
    for (int k = 0; k < 2; ++k) {
        const int32_t lo = std::min(a.mv[k], b.mv[k]), hi = std::max(a.mv[k], b.mv[k]);
        int32_t v = std::max(lo, std::min(hi, c.mv[k]));
        v = takeC ? c.mv[k] : v;
        v = takeB ? b.mv[k] : v;
        v = takeA ? a.mv[k] : v;
        out[k] = v;
    }
}

// Outside MBAFF frames: neighbour cell `cell` of record m (null: not
// available) as the partition predictions use it, the vector as the
// record's one word (x in the low half): index -1 and a zero vector for an
// intra neighbour or one off the list. Selects, not jumps: intra neighbours
// and unused lists come and go from partition to partition.
struct MvWord {
    int32_t ref;
    uint32_t mv;
};

__attribute__((always_inline)) inline MvWord recordMvWord(const MbInfo *m, uint32_t list, uint32_t cell) {
    if (m == nullptr) return MvWord{-1, 0};
    uint32_t mv;
    std::memcpy(&mv, m->mv[list][cell], sizeof(mv));
    const int32_t ref = m->isIntra ? -1 : m->refIdx[list][((cell >> 3) << 1) | ((cell & 3) >> 1)];
    return MvWord{ref, ref >= 0 ? mv : 0u};
}

// The median of three vector words, component by component.
__attribute__((always_inline)) inline uint32_t medianMvWord(uint32_t a, uint32_t b, uint32_t c) {
#if defined(__SSE2__)
    const __m128i va = _mm_cvtsi32_si128(static_cast<int>(a)), vb = _mm_cvtsi32_si128(static_cast<int>(b));
    const __m128i vc = _mm_cvtsi32_si128(static_cast<int>(c));
    const __m128i lo = _mm_min_epi16(va, vb), hi = _mm_max_epi16(va, vb);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_max_epi16(lo, _mm_min_epi16(hi, vc))));
#else
    uint32_t r = 0;
    for (int k = 0; k < 32; k += 16) {
        const int16_t x = static_cast<int16_t>(a >> k), y = static_cast<int16_t>(b >> k), z = static_cast<int16_t>(c >> k);
        const int16_t v = std::max(std::min(x, y), std::min(std::max(x, y), z));
        r |= static_cast<uint32_t>(static_cast<uint16_t>(v)) << k;
    }
    return r;
#endif
}

// predictFromNeighbours on words, availability apart (C already replaced by
// D). Shape is a constant at every call, which folds the directional rules.
__attribute__((always_inline)) inline uint32_t predictMvWord(MvWord a, MvWord b, MvWord c, bool availA, bool availB,
                                                             bool availC, int ref, Shape shape) {
    const bool eqA = a.ref == ref, eqB = b.ref == ref, eqC = c.ref == ref;
    const bool dirA = (shape == k16x8Bottom || shape == k8x16Left) && eqA;
    const bool dirB = shape == k16x8Top && eqB;
    const bool dirC = shape == k8x16Right && eqC;
    const bool dir = dirA || dirB || dirC;
    const bool onlyA = !availB && !availC && availA;
    const bool single = static_cast<int>(eqA) + static_cast<int>(eqB) + static_cast<int>(eqC) == 1;
    const bool takeA = dirA || (!dir && (onlyA || (single && eqA)));
    const bool takeB = dirB || (!dir && !onlyA && single && eqB);
    const bool takeC = dirC || (!dir && !onlyA && single && eqC);
    uint32_t v = medianMvWord(a.mv, b.mv, c.mv);
    v = takeC ? c.mv : v;
    v = takeB ? b.mv : v;
    return takeA ? a.mv : v;
}

// A predicted word plus a difference, each component wrapped to 16 bits as
// the records keep it.
inline void addMvd(uint32_t pred, const int32_t mvd[2], int32_t out[2]) {
    out[0] = static_cast<int16_t>(static_cast<int16_t>(pred) + mvd[0]);
    out[1] = static_cast<int16_t>(static_cast<int16_t>(pred >> 16) + mvd[1]);
}

// The vector as one word per cell, the index and picture once per 8x8 block:
// the records are written through pointers the compiler cannot tell apart,
// so nothing is read back inside the loops.
struct MotionWords {
    uint32_t mv;
    int8_t ref;
    int32_t picId;
};

inline MotionWords motionWords(const Walk &w, uint32_t list, int ref, const int32_t mv[2]) {
    const Picture *rp = w.refList[list][ref];
    const int16_t pair[2] = {static_cast<int16_t>(mv[0]), static_cast<int16_t>(mv[1])};
    MotionWords r{0, static_cast<int8_t>(ref), rp != nullptr ? rp->id : -1};
    std::memcpy(&r.mv, pair, sizeof(r.mv));
    return r;
}

// mw over the cells of a rectangle of the macroblock's list `list`. An 8x8
// block (direct blocks, the lists a partition leaves unused) without loops.
inline void fillMotion(MbInfo *m, uint32_t list, int x4, int y4, int w4, int h4, const MotionWords &mw) {
    const uint64_t pair = uint64_t{mw.mv} * 0x100000001u;
    if (w4 == 2 && h4 == 2 && ((x4 | y4) & 1) == 0) {
        std::memcpy(m->mv[list][4 * y4 + x4], &pair, sizeof(pair));
        std::memcpy(m->mv[list][4 * y4 + 4 + x4], &pair, sizeof(pair));
        const int b8 = y4 + (x4 >> 1);
        m->refIdx[list][b8] = mw.ref;
        m->refPicId[list][b8] = mw.picId;
        return;
    }
    // The halves of 16x8 and 8x16 macroblocks, without loops over cells
    // and blocks (whose bounds are not constants here: the loops cost more
    // than the stores, and the compiler made calls of the index stores).
    if (w4 == 4 && h4 == 2 && (y4 & 1) == 0) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) std::memcpy(m->mv[list][4 * y4 + 2 * k], &pair, sizeof(pair));
        m->refIdx[list][y4] = m->refIdx[list][y4 + 1] = mw.ref;
        m->refPicId[list][y4] = m->refPicId[list][y4 + 1] = mw.picId;
        return;
    }
    if (w4 == 2 && h4 == 4 && (x4 & 1) == 0) {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y) std::memcpy(m->mv[list][4 * y + x4], &pair, sizeof(pair));
        m->refIdx[list][x4 >> 1] = m->refIdx[list][2 + (x4 >> 1)] = mw.ref;
        m->refPicId[list][x4 >> 1] = m->refPicId[list][2 + (x4 >> 1)] = mw.picId;
        return;
    }
    for (int y = y4; y < y4 + h4; ++y)
        for (int x = x4; x < x4 + w4; ++x) std::memcpy(m->mv[list][y * 4 + x], &mw.mv, sizeof(mw.mv));
    for (int y8 = y4 >> 1; y8 <= (y4 + h4 - 1) >> 1; ++y8)
        for (int x8 = x4 >> 1; x8 <= (x4 + w4 - 1) >> 1; ++x8) {
            m->refIdx[list][2 * y8 + x8] = mw.ref;
            m->refPicId[list][2 * y8 + x8] = mw.picId;
        }
}

__attribute__((noinline)) void setMotionRect(Walk &w, uint32_t list, int x4, int y4, int w4, int h4,
                                             const MotionWords &mw);

// Direct prediction sets its blocks one 8x8 or 4x4 block at a time, skipped
// and 16x16 macroblocks all sixteen at once: those shapes without loops.
// Inline: the shape is a constant at most calls, and a call costs as much as
// the stores.
__attribute__((always_inline)) inline void setMotion(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, int ref, const int32_t mv[2]) {
    const MotionWords mw = motionWords(w, list, ref, mv);
    MbInfo *m = w.mb;
    if (w4 == 1 && h4 == 1) {
        const int cell = 4 * y4 + x4, b8 = 2 * (y4 >> 1) + (x4 >> 1);
        std::memcpy(m->mv[list][cell], &mw.mv, sizeof(mw.mv));
        m->refIdx[list][b8] = mw.ref;
        m->refPicId[list][b8] = mw.picId;
        w.mvDone = static_cast<uint16_t>(w.mvDone | (1u << cell));
    } else if (w4 == 4 && h4 == 4) {
        uint32_t cells[16];
        int32_t ids[4];
        for (int c = 0; c < 16; ++c) cells[c] = mw.mv;
        for (int b = 0; b < 4; ++b) ids[b] = mw.picId;
        std::memcpy(m->mv[list], cells, sizeof(cells));
        std::memset(m->refIdx[list], static_cast<uint8_t>(mw.ref), sizeof(m->refIdx[list]));
        std::memcpy(m->refPicId[list], ids, sizeof(ids));
        w.mvDone = 0xFFFF;
    } else if (w4 == 2 && h4 == 2 && ((x4 | y4) & 1) == 0) {
        // An 8x8 block: every direct block of a B macroblock comes this way,
        // twice.
        fillMotion(m, list, x4, y4, 2, 2, mw);
        w.mvDone = static_cast<uint16_t>(w.mvDone | (0x33u << (4 * y4 + x4)));
    } else if (w4 == 4 && h4 == 2 && (y4 & 1) == 0) {
        fillMotion(m, list, 0, y4, 4, 2, mw);
        w.mvDone = static_cast<uint16_t>(w.mvDone | (0xFFu << (4 * y4)));
    } else if (w4 == 2 && h4 == 4 && (x4 & 1) == 0) {
        fillMotion(m, list, x4, 0, 2, 4, mw);
        w.mvDone = static_cast<uint16_t>(w.mvDone | (0x3333u << x4));
    } else {
        setMotionRect(w, list, x4, y4, w4, h4, mw);
    }
}

// The samples of a plane: bytes, or 16-bit words in deep pictures (whose

inline void clearList(Walk &w, uint32_t list, int x4, int y4, int w4, int h4) {
    if (w4 == 4 && h4 == 4) {
        // The unused list of a one-list 16x16 macroblock: three stores
        // rather than the loops over cells and blocks.
        MbInfo *m = w.mb;
        std::memset(m->mv[list], 0, sizeof(m->mv[list]));
        std::memset(m->refIdx[list], 0xFF, sizeof(m->refIdx[list]));
        std::memset(m->refPicId[list], 0xFF, sizeof(m->refPicId[list]));
        return;
    }
    fillMotion(w.mb, list, x4, y4, w4, h4, MotionWords{0, -1, -1});
}

// A block whose motion is final, predicted when the macroblock is
// reconstructed. No macroblock has more than 16 blocks.
inline void queueMc(Walk &w, int x4, int y4, int w4, int h4) {
    w.reconKind = KAV_H264_RECON_INTER;
    if (w.numMc >= 16) return;
    w.mc[w.numMc++] = KavCMedia_H264McCall_t{static_cast<uint8_t>(x4), static_cast<uint8_t>(y4),
                                             static_cast<uint8_t>(w4), static_cast<uint8_t>(h4)};
}

void decodePSkip(Walk &w);
kav_c_status_t decodeP(Walk &w, uint32_t mbType);
kav_c_status_t decodeB(Walk &w, uint32_t mbType);

// --- Direct prediction (KavCMediaH264MbDirect.cpp) -------------------------

inline int32_t pocDiff(int32_t a, int32_t b) { return std::clamp<int32_t>(a - b, -128, 127); }

// The spatial direct prediction of a macroblock: derived once, used by each
// of its direct 8x8 blocks.
struct SpatialDirect {
    int ref[2];
    int32_t mv[2][2];
};

SpatialDirect spatialDirectMb(const Walk &w);
// Direct prediction of one 8x8 block (b8) of a B macroblock.
bool directBlock(Walk &w, uint32_t b8, const SpatialDirect &sd);
bool decodeDirectMb(Walk &w);
void decodeBSkip(Walk &w);

// --- Motion compensation (KavCMediaH264MbInter.cpp) ------------------------

// The prediction of an inter macroblock from its queued blocks, then its
// residual.
void reconstructInter(Walk &w);

}  // namespace kav::h264mb

#if defined(KAV_TEST_HOOKS)
// Tests only: every inter block takes the general prediction path, so that
// the 8-bit 4:2:0 frame path can be held to it.
void _kav_h264_mc_general_for_test(bool general);
// Tests only: 8-bit 4:2:0 chroma residuals take the general path (the DC
// transform of the transform module and every block through the kernels),
// so that their own path can be held to it.
void _kav_h264_chroma_general_for_test(bool general);
// Tests only: the window of bw x bh samples at (x0, y0) of an 8-bit plane,
// copied to dst with the plane's edge samples repeated where it reaches
// outside (the copy that motion compensation reads such blocks from).
const uint8_t *_kav_h264_fetch_padded_for_test(const uint8_t *plane, size_t stride, int64_t x0, int64_t y0, int bw,
                                               int bh, uint32_t planeW, uint32_t planeH, uint8_t *dst, int dstStride);
#endif
