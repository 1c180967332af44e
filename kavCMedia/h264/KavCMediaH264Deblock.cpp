// kavCMedia/h264/KavCMediaH264Deblock.cpp
#include "kavCMedia/h264/KavCMediaH264Deblock.h"

#include "kavCMedia/h264/KavCMediaH264Picture.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const uint8_t kav_h264_alpha[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
    15, 17, 20, 22, 25, 28, 32, 36, 40, 45, 50,  56,  63,  71,  80,  90,  101, 113, 127, 144, 162, 182, 203, 226, 255, 255,
};
const uint8_t kav_h264_beta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18,
};
const uint8_t kav_h264_tc0[52][3] = {
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},  {0, 1, 1},  {0, 1, 1},  {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},  {1, 1, 2},  {1, 1, 2},  {1, 2, 3},
    {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},   {2, 3, 4},  {3, 3, 5},  {3, 4, 6},  {3, 4, 6},
    {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10},  {6, 8, 11}, {6, 8, 13}, {7, 10, 14}, {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
};
const uint8_t kav_h264_chromaQp[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};

namespace {

inline int absInt(int v) { return v < 0 ? -v : v; }

bool mvDiffers(const int16_t a[2], const int16_t b[2], int yLimit) {
    return absInt(a[0] - b[0]) >= 4 || absInt(a[1] - b[1]) >= yLimit;
}

int motionStrength(const KavCMedia_H264BsMotion_t *p, const KavCMedia_H264BsMotion_t *q, int yLimit) {
    const int np = (p->refPicId[0] >= 0) + (p->refPicId[1] >= 0);
    const int nq = (q->refPicId[0] >= 0) + (q->refPicId[1] >= 0);
    if (np != nq) return 1;
    if (np == 0) return 0;
    if (np == 1) {
        const int lp = p->refPicId[0] >= 0 ? 0 : 1, lq = q->refPicId[0] >= 0 ? 0 : 1;
        if (p->refPicId[lp] != q->refPicId[lq]) return 1;
        return mvDiffers(p->mv[lp], q->mv[lq], yLimit) ? 1 : 0;
    }
    const int32_t p0 = p->refPicId[0], p1 = p->refPicId[1], q0 = q->refPicId[0], q1 = q->refPicId[1];
    const bool straightPics = p0 == q0 && p1 == q1, crossedPics = p0 == q1 && p1 == q0;
    if (!straightPics && !crossedPics) return 1;
    const bool straight = mvDiffers(p->mv[0], q->mv[0], yLimit) || mvDiffers(p->mv[1], q->mv[1], yLimit);
    const bool crossed = mvDiffers(p->mv[0], q->mv[1], yLimit) || mvDiffers(p->mv[1], q->mv[0], yLimit);
    if (p0 != p1) return (straightPics ? straight : crossed) ? 1 : 0;
    // Both lists name the one picture on both sides: either pairing may match.
    return straight && crossed ? 1 : 0;
}

// The body of KavCMedia_H264Deblock_boundaryStrength, inline so that the walk
// below, which asks it 32 times a macroblock, pays no call per edge.
inline int strengthOf(const KavCMedia_H264BsMb_t *p, int pBlk, const KavCMedia_H264BsMotion_t *pm,
                      const KavCMedia_H264BsMb_t *q, int qBlk, const KavCMedia_H264BsMotion_t *qm, int flags) {
    const bool mbEdge = (flags & KAV_H264_BS_MB_EDGE) != 0;
    if (p->intra || q->intra || p->spSi || q->spSi) {
        if (!mbEdge) return 3;
        if (flags & KAV_H264_BS_VERTICAL) return 4;
        return !p->fieldMb && !q->fieldMb ? 4 : 3;
    }
    if (((p->nzMask >> pBlk) & 1) || ((q->nzMask >> qBlk) & 1)) return 2;
    if (flags & KAV_H264_BS_MIXED) return 1;
    return motionStrength(pm, qm, q->fieldMb ? 2 : 4);
}

// The portable kernels: deep samples beyond 12 bits and edges that mix the
// strong and the normal filter go through them line by line.
const KavCMedia_H264Dsp_t &scalarDsp() {
    static const KavCMedia_H264Dsp_t t = [] {
        KavCMedia_H264Dsp_t d;
        KavCMedia_H264Dsp_initScalar(&d);
        return d;
    }();
    return t;
}

}  // namespace

int KavCMedia_H264Deblock_boundaryStrength(const KavCMedia_H264BsMb_t *p, int pBlk, const KavCMedia_H264BsMotion_t *pm,
                                           const KavCMedia_H264BsMb_t *q, int qBlk, const KavCMedia_H264BsMotion_t *qm,
                                           int flags) {
    return strengthOf(p, pBlk, pm, q, qBlk, qm, flags);
}

void KavCMedia_H264Deblock_filterEdge(const KavCMedia_H264Dsp_t *dsp, void *q0, ptrdiff_t stride,
                                      const KavCMedia_H264EdgeParams_t *e) {
    if ((e->bS[0] | e->bS[1] | e->bS[2] | e->bS[3]) == 0) return;
    const int shift = e->bitDepth - 8;
    const int indexA = e->qPav + e->offsetA < 0 ? 0 : (e->qPav + e->offsetA > 51 ? 51 : e->qPav + e->offsetA);
    const int indexB = e->qPav + e->offsetB < 0 ? 0 : (e->qPav + e->offsetB > 51 ? 51 : e->qPav + e->offsetB);
    const int alpha = kav_h264_alpha[indexA] << shift;
    const int beta = kav_h264_beta[indexB] << shift;
    if (alpha == 0 || beta == 0) return;

    const int lines = e->lines < 0 ? 0 : (e->lines > 16 ? 16 : e->lines);
    const int log2 = e->log2LinesPerBs;
    const int usedSegs = std::min(4, (lines + (1 << log2) - 1) >> log2);
    const ptrdiff_t across = e->vertical ? 1 : stride, along = e->vertical ? stride : 1;
    const KavCMedia_H264Dsp_t *k = e->bitDepth <= 12 ? dsp : &scalarDsp();
    const int chroma = e->chroma ? 2 : 0;
    if (e->bitDepth == 8) {
        // Per pass ([strong pass]) the bS segments' clipping values as the
        // bytes of a word, 0xFF (-1) where the pass leaves the segment alone;
        // byte k is segment k, and byte i of a line word below is line i
        // (the targets are little-endian). The line words are stored whole:
        // the kernels read them eight at a time, and a read that spans
        // several narrower stores waits for them to drain.
        const uint8_t *row = kav_h264_tc0[indexA];
        const uint8_t normalOf[5] = {0xFF, row[0], row[1], row[2], 0xFF};
        uint32_t seg[2] = {0, 0};
        for (int i = 0; i < 4; ++i) {
            const int bs = std::min(static_cast<int>(e->bS[i]), 4);
            seg[0] |= uint32_t{normalOf[bs]} << (8 * i);
            seg[1] |= (bs == 4 ? 0u : 0xFFu) << (8 * i);
        }
        const uint32_t used = usedSegs == 4 ? 0xFFFFFFFFu : (1u << (8 * usedSegs)) - 1u;
        for (int strong = 0; strong < 2; ++strong) {
            if ((~seg[strong] & used) == 0) continue;  // the pass has no line to filter
            const uint64_t b0 = seg[strong] & 0xFFu, b1 = (seg[strong] >> 8) & 0xFFu;
            const uint64_t b2 = (seg[strong] >> 16) & 0xFFu, b3 = seg[strong] >> 24;
            uint64_t lo = ~uint64_t{0}, hi = ~uint64_t{0};
            if (log2 == 2 && lines == 16) {  // luma and 4:4:4 edges
                lo = (b0 | (b1 << 32)) * 0x01010101u;
                hi = (b2 | (b3 << 32)) * 0x01010101u;
            } else if (log2 == 1 && lines == 8) {  // 4:2:0 chroma edges
                lo = (b0 | (b1 << 16) | (b2 << 32) | (b3 << 48)) * 0x0101u;
            } else {
                const uint64_t bytes[4] = {b0, b1, b2, b3};
                for (int i = 0; i < lines && i < 8; ++i) lo ^= (0xFFu ^ bytes[(i >> log2) & 3]) << (8 * i);
                for (int i = 8; i < lines; ++i) hi ^= (0xFFu ^ bytes[(i >> log2) & 3]) << (8 * (i - 8));
            }
            int8_t tc8[16];
            std::memcpy(tc8, &lo, 8);
            std::memcpy(tc8 + 8, &hi, 8);
            k->deblockEdge(static_cast<uint8_t *>(q0), across, along, lines, alpha, beta, tc8, chroma | strong);
        }
        return;
    }

    // Deep samples: the clipping value of each bS segment in each pass,
    // -1 where the pass leaves the segment alone, spread over the lines.
    int16_t segTc[2][4];
    for (int i = 0; i < 4; ++i) {
        const int bs = e->bS[i];
        segTc[0][i] = bs == 0 || bs >= 4 ? int16_t{-1} : static_cast<int16_t>(kav_h264_tc0[indexA][bs - 1] << shift);
        segTc[1][i] = bs >= 4 ? int16_t{0} : int16_t{-1};
    }
    bool any[2] = {false, false};
    for (int i = 0; i < usedSegs; ++i) {
        any[0] = any[0] || segTc[0][i] >= 0;
        any[1] = any[1] || segTc[1][i] >= 0;
    }
    int16_t tc[2][16];
    for (int i = 0; i < 16; ++i) tc[0][i] = tc[1][i] = -1;
    for (int i = 0; i < lines; ++i) {
        const int segment = (i >> log2) & 3;
        tc[0][i] = segTc[0][segment];
        tc[1][i] = segTc[1][segment];
    }
    for (int strong = 0; strong < 2; ++strong) {
        if (any[strong])
            k->deblockEdge16(static_cast<uint16_t *>(q0), across, along, lines, alpha, beta, tc[strong],
                             chroma | strong, (1 << e->bitDepth) - 1);
    }
}

// --- The walk over a picture ---------------------------------------------

namespace {

using Picture = KavCMedia_H264Picture_t;
using MbInfo = KavCMedia_H264MbInfo_t;
using Params = KavCMedia_H264SliceParams_t;

// The block kernels' descriptions last built in a span. Their thresholds
// follow from the QPs of a macroblock and of its left and top neighbours
// and from the slice's offsets alone (the key); a macroblock with the key of
// the last one rewrites only its strengths.
struct KeptDescriptions {
    uint64_t lumaKey = ~uint64_t{0}, chromaKey = ~uint64_t{0};  // no key has its top byte set
    KavCMedia_H264DeblockMb_t luma;
    KavCMedia_H264DeblockMb_t chroma[2];
};

struct MbEdges {
    const KavCMedia_H264Dsp_t *dsp;
    KeptDescriptions *kept;
    Picture *view;            // where the macroblock's samples are addressed
    Picture *const *fields;   // the frame's two field views (MBAFF)
    uint32_t mbX, mbY, pairY;
    uint32_t bottom;
    const MbInfo *q;
    const MbInfo *left;         // same frame/field kind
    const MbInfo *leftPair[2];  // a left pair of the other kind
    const MbInfo *top;
    bool topMixed;
    const MbInfo *topFields[2];  // the field pair above a top frame macroblock
    // The picture's plane takes the luma block kernel / both chroma planes
    // the chroma one (8-bit 4:2:0, one stride), where no edge joins a field
    // and a frame macroblock.
    bool blockLuma;
    bool blockChromaPair;
};

bool isMbaffFrame(const Picture *pic) {
    return pic->structure == KAV_H264_PICT_FRAME && pic->coding == KAV_H264_CODED_MBAFF;
}

// Whether a macroblock's type leaves all its cells one motion: skipped and
// 16x16 macroblocks write their one partition over every cell (and the
// unused list stays cleared), so their block 0 speaks for the whole record.
constexpr uint32_t kFlatTypes = 1u << KAV_H264_MB_PSKIP | 1u << KAV_H264_MB_P16X16 | 1u << KAV_H264_MB_B16X16;
inline bool typeIsFlat(const MbInfo *m) { return ((kFlatTypes >> (m->type & 31u)) & 1u) != 0 && m->isIntra == 0; }

const MbInfo *edgeNeighbour(const MbInfo *cand, int16_t slice, uint8_t idc) {
    if (cand == nullptr) return nullptr;
    const int16_t s = cand->sliceNum.load(std::memory_order_relaxed);
    if (s < 0 || (idc == 2 && s != slice)) return nullptr;
    return cand;
}

KavCMedia_H264BsMb_t bsMb(const MbInfo *m) {
    KavCMedia_H264BsMb_t r;
    r.intra = m->isIntra != 0;
    r.spSi = m->spSi != 0;
    r.fieldMb = m->fieldMb != 0;
    r.nzMask = m->nzMask;
    return r;
}

KavCMedia_H264BsMotion_t bsMotion(const MbInfo *m, int blk) {
    KavCMedia_H264BsMotion_t r;
    const int b8 = ((blk >> 3) << 1) | ((blk & 3) >> 1);
    for (int l = 0; l < 2; ++l) {
        r.refPicId[l] = m->refPicId[l][b8];
        r.mv[l][0] = m->mv[l][blk][0];
        r.mv[l][1] = m->mv[l][blk][1];
    }
    return r;
}

// Asked eleven times a macroblock on average; forced inline, since the
// compiler's size heuristics would keep it a call.
__attribute__((always_inline)) inline uint8_t bsOf(const MbInfo *p, int pBlk, const MbInfo *q, int qBlk, int flags) {
    const KavCMedia_H264BsMb_t pb = bsMb(p), qb = bsMb(q);
    if (pb.intra || qb.intra || pb.spSi || qb.spSi || (flags & KAV_H264_BS_MIXED) != 0 ||
        ((pb.nzMask >> pBlk) & 1) != 0 || ((qb.nzMask >> qBlk) & 1) != 0)
        return static_cast<uint8_t>(strengthOf(&pb, pBlk, nullptr, &qb, qBlk, nullptr, flags));
    // Both sides predicted from list 0 alone (every edge of a P picture):
    // the one-list case of the motion rule, without building its records.
    const int pb8 = ((pBlk >> 3) << 1) | ((pBlk & 3) >> 1), qb8 = ((qBlk >> 3) << 1) | ((qBlk & 3) >> 1);
    const int32_t p0 = p->refPicId[0][pb8], q0 = q->refPicId[0][qb8];
    if (p0 >= 0 && q0 >= 0 && p->refPicId[1][pb8] < 0 && q->refPicId[1][qb8] < 0) {
        if (p0 != q0) return 1;
        return mvDiffers(p->mv[0][pBlk], q->mv[0][qBlk], qb.fieldMb ? 2 : 4) ? 1 : 0;
    }
    const KavCMedia_H264BsMotion_t pm = bsMotion(p, pBlk), qm = bsMotion(q, qBlk);
    return static_cast<uint8_t>(strengthOf(&pb, pBlk, &pm, &qb, qBlk, &qm, flags));
}

// The four values of one edge, block pBase + k * pStep of p against block
// qBase + k * qStep of q, as the bytes of a word (byte k is value k: the
// targets are little-endian). The per-macroblock tests of bsOf are made once
// for the four.
__attribute__((always_inline)) inline uint32_t edgeStrengths(const MbInfo *p, int pBase, int pStep, const MbInfo *q,
                                                             int qBase, int qStep, int flags) {
    uint32_t out = 0;
    if (p->isIntra || q->isIntra || p->spSi || q->spSi || (flags & KAV_H264_BS_MIXED) != 0) {
        for (int k = 0; k < 4; ++k) out |= uint32_t{bsOf(p, pBase + k * pStep, q, qBase + k * qStep, flags)} << (8 * k);
        return out;
    }
    const uint32_t nzP = p->nzMask, nzQ = q->nzMask;
    const int yLimit = q->fieldMb ? 2 : 4;
    for (int k = 0; k < 4; ++k) {
        const int pBlk = pBase + k * pStep, qBlk = qBase + k * qStep;
        if ((((nzP >> pBlk) | (nzQ >> qBlk)) & 1u) != 0) {
            out |= 2u << (8 * k);
            continue;
        }
        const int pb8 = ((pBlk >> 3) << 1) | ((pBlk & 3) >> 1), qb8 = ((qBlk >> 3) << 1) | ((qBlk & 3) >> 1);
        const int32_t p0 = p->refPicId[0][pb8], q0 = q->refPicId[0][qb8];
        uint32_t v;
        if (p0 >= 0 && q0 >= 0 && p->refPicId[1][pb8] < 0 && q->refPicId[1][qb8] < 0) {
            v = p0 != q0 || mvDiffers(p->mv[0][pBlk], q->mv[0][qBlk], yLimit) ? 1u : 0u;
        } else {
            const KavCMedia_H264BsMotion_t pm = bsMotion(p, pBlk), qm = bsMotion(q, qBlk);
            v = static_cast<uint32_t>(motionStrength(&pm, &qm, yLimit));
        }
        out |= v << (8 * k);
    }
    return out;
}

#if defined(__SSE2__)
// The motion of four cells across four edges, lane k for cell k: the
// referenced pictures and the vectors (x, y as the halves of a lane).
struct Lanes {
    __m128i ref[2];
    __m128i mv[2];
};

inline __m128i allOnes() { return _mm_set1_epi32(-1); }

// -1 in the lanes where a vector component differs by its limit or more
// (lim holds 3 and yLimit - 1). The difference saturates: past 16 bits it
// is far either way.
__attribute__((always_inline)) inline __m128i mvFar(__m128i p, __m128i q, __m128i lim) {
    const __m128i z = _mm_setzero_si128();
    const __m128i d = _mm_subs_epi16(p, q);
    const __m128i a = _mm_max_epi16(d, _mm_subs_epi16(z, d));
    return _mm_andnot_si128(_mm_cmpeq_epi32(_mm_cmpgt_epi16(a, lim), z), allOnes());
}

// -1 in the 16-bit halves where a vector component differs by its limit or
// more (lim holds 3 and yLimit - 1 in each lane); mvFar before its spread
// over the lane, so that several can be joined first.
__attribute__((always_inline)) inline __m128i mvFarHalves(__m128i p, __m128i q, __m128i lim) {
    const __m128i d = _mm_subs_epi16(p, q);
    return _mm_or_si128(_mm_cmpgt_epi16(d, lim), _mm_cmpgt_epi16(_mm_sub_epi16(_mm_setzero_si128(), lim), d));
}

// A lane's picture with every unused list read as -1 (any negative id).
__attribute__((always_inline)) inline __m128i minus1(__m128i r) { return _mm_or_si128(r, _mm_srai_epi32(r, 31)); }

// The motion rule on four lanes: -1 where it gives bS 1. The pictures are
// minus1's; oneList: no lane of either side uses list 1.
__attribute__((always_inline)) inline __m128i motionLanes(const Lanes &p, const Lanes &q, __m128i lim, bool oneList) {
    const __m128i neg = allOnes(), z = _mm_setzero_si128();
    const __m128i p0 = _mm_cmpgt_epi32(p.ref[0], neg), q0 = _mm_cmpgt_epi32(q.ref[0], neg);
    if (oneList) {
        const __m128i differ =
            _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi32(p.ref[0], q.ref[0]), neg), mvFar(p.mv[0], q.mv[0], lim));
        return _mm_or_si128(_mm_xor_si128(p0, q0), _mm_and_si128(p0, differ));
    }
    // A pairing of the lists matches where its pictures are equal (unused
    // lists as -1) and the vectors of the lists p uses are near; bS 1 where
    // none does. Lists used differently leave no pairing of equal pictures,
    // one list each leaves the pairing of the lists used and two different
    // pictures one pairing, so each lane's pictures pick q's vectors for it:
    // as they are where it pairs straight, else crossed. Only one picture in
    // both lists on both sides pairs both ways, and where the straight
    // pairing's vectors are far the crossed one is tried too.
    const __m128i a0 = p.ref[0], a1 = p.ref[1], b0 = q.ref[0], b1 = q.ref[1];
    const __m128i used1 = _mm_cmpgt_epi32(a1, neg);
    const __m128i straight = _mm_and_si128(_mm_cmpeq_epi32(a0, b0), _mm_cmpeq_epi32(a1, b1));
    const __m128i crossed = _mm_and_si128(_mm_cmpeq_epi32(a0, b1), _mm_cmpeq_epi32(a1, b0));
    const __m128i t = _mm_and_si128(straight, _mm_xor_si128(q.mv[0], q.mv[1]));
    const __m128i far = _mm_or_si128(_mm_and_si128(p0, mvFarHalves(p.mv[0], _mm_xor_si128(q.mv[1], t), lim)),
                                     _mm_and_si128(used1, mvFarHalves(p.mv[1], _mm_xor_si128(q.mv[0], t), lim)));
    __m128i still = _mm_and_si128(_mm_or_si128(straight, crossed), _mm_cmpeq_epi32(far, z));
    const __m128i open = _mm_andnot_si128(still, _mm_and_si128(_mm_and_si128(straight, crossed), p0));
    if (_mm_movemask_epi8(open) != 0) {
        const __m128i farCrossed = _mm_or_si128(mvFarHalves(p.mv[0], q.mv[1], lim), mvFarHalves(p.mv[1], q.mv[0], lim));
        still = _mm_or_si128(still, _mm_and_si128(open, _mm_cmpeq_epi32(farCrossed, z)));
    }
    return _mm_andnot_si128(still, neg);
}

// Row r of a macroblock's cells: four vectors, and the pictures of the two
// 8x8 blocks it crosses, each twice.
__attribute__((always_inline)) inline __m128i rowMv(const MbInfo *m, int l, int r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m->mv[l][4 * r]));
}
__attribute__((always_inline)) inline __m128i rowRef(const MbInfo *m, int l, int r) {
    const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&m->refPicId[l][(r >> 1) * 2]));
    return _mm_unpacklo_epi32(two, two);
}

// Four vectors of four -1 / 0 lanes as bytes 1 / 0, lane k of v[i] in byte 4i + k.
inline __m128i movedBytes(const __m128i v[4]) {
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
    return _mm_and_si128(bytes, _mm_set1_epi8(1));
}

// The values of a macroblock's edges where a side is coded: byte i of the
// result 2 where bit order(i) of `bits` is set, else 0. The bits to test
// are given as the 16-bit lanes of lo (bytes 0..7) and hi (bytes 8..15).
__attribute__((always_inline)) inline __m128i twosOf(uint32_t bits, __m128i lo, __m128i hi) {
    const __m128i b = _mm_set1_epi16(static_cast<int16_t>(bits));
    const __m128i set = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(b, lo), lo), _mm_cmpeq_epi16(_mm_and_si128(b, hi), hi));
    return _mm_and_si128(set, _mm_set1_epi8(2));
}
// Byte 4e + k of bsH from bit 4e + k (column k of horizontal edge e).
__attribute__((always_inline)) inline __m128i twosH(uint32_t bits) {
    return twosOf(bits, _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128),
                  _mm_setr_epi16(0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, -0x8000));
}
// Byte 4e + k of bsV from bit 4k + e (row k of vertical edge e).
__attribute__((always_inline)) inline __m128i twosV(uint32_t bits) {
    return twosOf(bits, _mm_setr_epi16(1, 0x10, 0x100, 0x1000, 2, 0x20, 0x200, 0x2000),
                  _mm_setr_epi16(4, 0x40, 0x400, 0x4000, 8, 0x80, 0x800, -0x8000));
}

// Bytes 4r + e to 4e + r.
inline __m128i transpose4x4Bytes(__m128i x) {
    const __m128i half = _mm_unpacklo_epi8(x, _mm_unpackhi_epi64(x, x));
    return _mm_unpacklo_epi8(half, _mm_unpackhi_epi64(half, half));
}

// Whether every block of an inter macroblock has the motion of block 0 (a
// skipped, 16x16 or uniform direct macroblock, the bulk of a desktop
// picture): then the motion rule gives 0 on every inside edge.
bool motionIsFlat(const MbInfo *q) {
    int mask = 0xFFFF;
#pragma GCC unroll 2
    for (int l = 0; l < 2; ++l) {
        const __m128i refs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q->refPicId[l]));
        const __m128i mv0 = _mm_shuffle_epi32(rowMv(q, l, 0), 0);
        __m128i same = _mm_cmpeq_epi32(refs, _mm_shuffle_epi32(refs, 0));
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) same = _mm_and_si128(same, _mm_cmpeq_epi32(rowMv(q, l, r), mv0));
        mask &= _mm_movemask_epi8(same);
    }
    return mask == 0xFFFF;
}

// Whether block 0 of p and of q has the same vectors and pictures in both
// lists, compared as words.
__attribute__((always_inline)) inline bool sameBlock0Motion(const MbInfo *p, const MbInfo *q) {
    uint32_t pm[2], qm[2];
    std::memcpy(&pm[0], p->mv[0][0], 4);
    std::memcpy(&pm[1], p->mv[1][0], 4);
    std::memcpy(&qm[0], q->mv[0][0], 4);
    std::memcpy(&qm[1], q->mv[1][0], 4);
    return ((pm[0] ^ qm[0]) | (pm[1] ^ qm[1]) | static_cast<uint32_t>(p->refPicId[0][0] ^ q->refPicId[0][0]) |
            static_cast<uint32_t>(p->refPicId[1][0] ^ q->refPicId[1][0])) == 0;
}

// Whether no 8x8 block of the macroblock uses list 1.
bool noList1(const MbInfo *m) {
    return (m->refPicId[1][0] & m->refPicId[1][1] & m->refPicId[1][2] & m->refPicId[1][3]) < 0;
}

// The strengths of an inter macroblock's 32 edge segments at once: rows of
// cells against the row above and against themselves moved one cell right.
// The left and top values are meaningful only when those neighbours are
// inter macroblocks of the same kind (the caller's leftOk / topOk).
void interStrengths(const MbInfo *q, const MbInfo *left, const MbInfo *top, uint8_t bsV[4][4], uint8_t bsH[4][4]) {
    const int yLimit = q->fieldMb ? 2 : 4;
    const __m128i lim = _mm_set1_epi32(((yLimit - 1) << 16) | 3);
    const bool oneList = noList1(q) && noList1(left) && noList1(top);
    Lanes rows[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
#pragma GCC unroll 2
        for (int l = 0; l < 2; ++l) {
            rows[r].ref[l] = minus1(rowRef(q, l, r));
            rows[r].mv[l] = rowMv(q, l, r);
        }
    const uint32_t nz = q->nzMask;
    // Bit 4r + e: a side of vertical edge e in row r is coded; bit 4e + k the
    // same for horizontal edge e in column k.
    const uint32_t codedV = nz | ((nz << 1) & 0xEEEEu) | ((uint32_t{left->nzMask} >> 3) & 0x1111u);
    const uint32_t codedH = nz | ((nz << 4) & 0xFFF0u) | (uint32_t{top->nzMask} >> 12);
    __m128i v[4], h[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        Lanes p;
#pragma GCC unroll 2
        for (int l = 0; l < 2; ++l) {
            const int cell = 4 * r + 3;
            int32_t leftMv;
            std::memcpy(&leftMv, left->mv[l][cell], sizeof(leftMv));
            const int32_t leftRef = left->refPicId[l][(r >> 1) * 2 + 1];
            p.mv[l] = _mm_or_si128(_mm_slli_si128(rows[r].mv[l], 4), _mm_cvtsi32_si128(leftMv));
            p.ref[l] = _mm_or_si128(_mm_slli_si128(rows[r].ref[l], 4), _mm_cvtsi32_si128(leftRef < 0 ? -1 : leftRef));
        }
        v[r] = motionLanes(p, rows[r], lim, oneList);
    }
    Lanes above;
#pragma GCC unroll 2
    for (int l = 0; l < 2; ++l) {
        above.ref[l] = minus1(rowRef(top, l, 3));
        above.mv[l] = rowMv(top, l, 3);
    }
#pragma GCC unroll 4
    for (int e = 0; e < 4; ++e) h[e] = motionLanes(e == 0 ? above : rows[e - 1], rows[e], lim, oneList);
    // A coded side gives 2, else the motion 1 or 0; the vertical values came
    // row by row.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bsH), _mm_max_epu8(twosH(codedH), movedBytes(h)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bsV), _mm_max_epu8(twosV(codedV), transpose4x4Bytes(movedBytes(v))));
}

// Lane k of the neighbour's cells that face row k of a macroblock across its
// left edge (column 3: cells 3, 7, 11, 15 in 8x8 blocks 1, 1, 3, 3), and
// column k across its top edge (row 3: cells 12..15 in blocks 2, 2, 3, 3).
__attribute__((always_inline)) inline Lanes leftColumnLanes(const MbInfo *p) {
    Lanes pl;
#pragma GCC unroll 2
    for (int l = 0; l < 2; ++l) {
        const __m128i r01 = _mm_unpackhi_epi32(rowMv(p, l, 0), rowMv(p, l, 1));
        const __m128i r23 = _mm_unpackhi_epi32(rowMv(p, l, 2), rowMv(p, l, 3));
        pl.mv[l] = _mm_unpackhi_epi64(r01, r23);
        const __m128i refs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p->refPicId[l]));
        pl.ref[l] = _mm_shuffle_epi32(refs, _MM_SHUFFLE(3, 3, 1, 1));
    }
    return pl;
}
__attribute__((always_inline)) inline Lanes bottomRowLanes(const MbInfo *p) {
    Lanes pl;
#pragma GCC unroll 2
    for (int l = 0; l < 2; ++l) {
        pl.ref[l] = rowRef(p, l, 3);
        pl.mv[l] = rowMv(p, l, 3);
    }
    return pl;
}

// The motion rule on the left and top macroblock edges of a macroblock q
// whose motion is flat (every cell that of its block 0) against the inter
// neighbours of its kind across them: bytes 0..3 for the rows of the left
// edge, 4..7 for the columns of the top one, 1 where the motion differs,
// else 0 (bytes 8..15 are 0). q's one motion
// settles the rule's case once for both edges, and with two pictures, or one
// list, each lane has one pairing of the lists to test: its pictures pick
// q's vectors for it, so that no lane compares both pairings. Every lane of
// both edges is worked out without a branch, whatever the neighbours' types.
__attribute__((always_inline)) inline __m128i flatEdgesMoved(const MbInfo *q, const MbInfo *left, const MbInfo *top) {
    const Lanes pl[2] = {leftColumnLanes(left), bottomRowLanes(top)};
    const int yLimit = q->fieldMb ? 2 : 4;
    const __m128i lim = _mm_set1_epi32(((yLimit - 1) << 16) | 3), z = _mm_setzero_si128();
    const int32_t r0 = q->refPicId[0][0], r1 = q->refPicId[1][0];
    int32_t qMv[2];
    std::memcpy(&qMv[0], q->mv[0][0], sizeof(qMv[0]));
    std::memcpy(&qMv[1], q->mv[1][0], sizeof(qMv[1]));
    const __m128i m0 = _mm_set1_epi32(qMv[0]), m1 = _mm_set1_epi32(qMv[1]);
    __m128i still[2];
    if (r0 >= 0 && r1 >= 0 && r0 != r1) {
        // Two pictures: a lane matches straight or crossed, never both; q's
        // vectors are swapped where it is not straight.
        const __m128i a0 = _mm_set1_epi32(r0), a1 = _mm_set1_epi32(r1), swap = _mm_xor_si128(m0, m1);
#pragma GCC unroll 2
        for (int e = 0; e < 2; ++e) {
            const Lanes &p = pl[e];
            const __m128i straight = _mm_and_si128(_mm_cmpeq_epi32(p.ref[0], a0), _mm_cmpeq_epi32(p.ref[1], a1));
            const __m128i crossed = _mm_and_si128(_mm_cmpeq_epi32(p.ref[0], a1), _mm_cmpeq_epi32(p.ref[1], a0));
            const __m128i t = _mm_and_si128(straight, swap);
            const __m128i far = _mm_or_si128(mvFarHalves(p.mv[0], _mm_xor_si128(m1, t), lim),
                                             mvFarHalves(p.mv[1], _mm_xor_si128(m0, t), lim));
            still[e] = _mm_and_si128(_mm_or_si128(straight, crossed), _mm_cmpeq_epi32(far, z));
        }
    } else if ((r0 >= 0) != (r1 >= 0)) {
        // One list: the lanes that use q's one picture in one list alone,
        // their vector of that list against q's.
        const __m128i r = _mm_set1_epi32(r0 >= 0 ? r0 : r1), m = r0 >= 0 ? m0 : m1;
#pragma GCC unroll 2
        for (int e = 0; e < 2; ++e) {
            const Lanes &p = pl[e];
            const __m128i by0 = _mm_and_si128(_mm_cmpeq_epi32(p.ref[0], r), _mm_cmpgt_epi32(z, p.ref[1]));
            const __m128i by1 = _mm_and_si128(_mm_cmpeq_epi32(p.ref[1], r), _mm_cmpgt_epi32(z, p.ref[0]));
            const __m128i mv = _mm_xor_si128(p.mv[1], _mm_and_si128(by0, _mm_xor_si128(p.mv[0], p.mv[1])));
            still[e] = _mm_and_si128(_mm_or_si128(by0, by1), _mm_cmpeq_epi32(mvFarHalves(mv, m, lim), z));
        }
    } else {
        // One picture in both lists (or none): the rule in full.
        Lanes ql;
        ql.mv[0] = m0;
        ql.mv[1] = m1;
        ql.ref[0] = _mm_set1_epi32(r0 < 0 ? -1 : r0);
        ql.ref[1] = _mm_set1_epi32(r1 < 0 ? -1 : r1);
#pragma GCC unroll 2
        for (int e = 0; e < 2; ++e) {
            Lanes p = pl[e];
            p.ref[0] = minus1(p.ref[0]);
            p.ref[1] = minus1(p.ref[1]);
            still[e] = _mm_andnot_si128(motionLanes(p, ql, lim, false), allOnes());
        }
    }
    // -1 where still (and in bytes 8..15) as bytes, plus 1.
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(still[0], still[1]), allOnes());
    return _mm_add_epi8(bytes, _mm_set1_epi8(1));
}
#endif

int chromaQp(int qpY, int offset, int qpBdOffsetC) {
    int v = qpY + offset;
    v = v < -qpBdOffsetC ? -qpBdOffsetC : (v > 51 ? 51 : v);
    return v < 0 ? v : kav_h264_chromaQp[v];
}

// The QP a plane filters with: luma QPs for luma and separate planes,
// chroma QPs (offset of the component) otherwise.
struct QpOf {
    bool chroma;
    int offset;
    int qpBdOffsetC;
    int operator()(const MbInfo *m) const { return chroma ? chromaQp(m->qpY, offset, qpBdOffsetC) : m->qpY; }
    int avg(const MbInfo *a, const MbInfo *b) const { return ((*this)(a) + (*this)(b) + 1) >> 1; }
};

// One edge of plane c of `view`, q0 of its first line at (x, y); p is the
// macroblock across a macroblock edge, null for an edge inside q. Most edges
// have bS 0 throughout, and they return before any QP is worked out.
__attribute__((always_inline)) inline void edgeAt(const KavCMedia_H264Dsp_t *dsp, Picture *view, uint32_t c,
                                                  uint32_t x, uint32_t y, bool vertical, bool chromaStyle, int lines,
                                                  const uint8_t bs[4], int log2LinesPerBs, const QpOf &qp,
                                                  const MbInfo *p, const MbInfo *q, const Params &sp) {
    if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0) return;
    KavCMedia_H264EdgeParams_t e;
    e.vertical = vertical;
    e.chroma = chromaStyle;
    e.lines = lines;
    for (int i = 0; i < 4; ++i) e.bS[i] = bs[i];
    e.log2LinesPerBs = log2LinesPerBs;
    e.qPav = p != nullptr ? qp.avg(p, q) : qp(q);
    e.offsetA = sp.alphaOffset;
    e.offsetB = sp.betaOffset;
    e.bitDepth = view->bitDepth[c];
    const size_t bps = view->highBitDepth ? 2 : 1;
    uint8_t *q0 = view->planes[c] + bps * (static_cast<size_t>(y) * view->strides[c] + x);
    KavCMedia_H264Deblock_filterEdge(dsp, q0, static_cast<ptrdiff_t>(view->strides[c]), &e);
}

// Whether a block's edges may go to the block kernels: 8-bit samples and no
// edge that joins a field and a frame macroblock (those are filtered in the
// other view between the block's edges).
bool blockKernelFits(const MbEdges &m, uint32_t c) {
    return m.leftPair[0] == nullptr && m.topFields[0] == nullptr && !m.view->highBitDepth && m.view->bitDepth[c] == 8;
}

uint8_t *planeAt(const Picture *view, uint32_t c, uint32_t x, uint32_t y) {
    return view->planes[c] + static_cast<size_t>(y) * view->strides[c] + x;
}

// An edge's thresholds for the block kernels: alpha, beta and the tc0 row
// (bytes 0..2) of one averaged QP.
struct Thresholds {
    uint32_t tc0;
    int16_t alpha, beta;
};

// The thresholds by indexA / indexB before their clamping to 0..51, offset
// by kIndexBias: an averaged QP and a slice offset are 8-bit values each, so
// that any sum of them is a valid index and the lookup needs no clamp.
// alphaTc0: the tc0 row in bytes 0..2, alpha in bits 32..47.
constexpr int kIndexBias = 256;
struct IndexTables {
    uint64_t alphaTc0[2 * kIndexBias];
    uint8_t beta[2 * kIndexBias];
    uint8_t chromaQp[2 * kIndexBias];  // of 8-bit samples, by QPY + the component's offset
};
const IndexTables kIndexTables = [] {
    IndexTables t{};
    for (int i = 0; i < 2 * kIndexBias; ++i) {
        const int index = std::clamp(i - kIndexBias, 0, 51);
        const uint8_t *tc0 = kav_h264_tc0[index];
        t.alphaTc0[i] = uint64_t{tc0[0]} | uint64_t{tc0[1]} << 8 | uint64_t{tc0[2]} << 16 |
                        uint64_t{kav_h264_alpha[index]} << 32;
        t.beta[i] = kav_h264_beta[index];
        t.chromaQp[i] = kav_h264_chromaQp[index];
    }
    return t;
}();

inline Thresholds thresholdsOf(int qPav, const Params &sp) {
    const uint64_t at = kIndexTables.alphaTc0[qPav + sp.alphaOffset + kIndexBias];
    return {static_cast<uint32_t>(at), static_cast<int16_t>(at >> 32),
            kIndexTables.beta[qPav + sp.betaOffset + kIndexBias]};
}

// The description of a block for the block kernels, its strengths aside:
// every slot gets the inside thresholds but the macroblock edges', vertical
// slot 0 and horizontal slot 4. Slots at bS 0 are skipped by the kernels, so
// their thresholds may be anything; the macroblock edges' are those of q
// alone where the edge is not filtered.
inline void putThresholds(KavCMedia_H264DeblockMb_t *mb, const Thresholds &inside, const Thresholds &left,
                          const Thresholds &top) {
#if defined(__SSE2__)
    const __m128i tc0 = _mm_set1_epi32(static_cast<int>(inside.tc0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->tc0[0]), tc0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->tc0[4]), tc0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->alpha), _mm_set1_epi16(inside.alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->beta), _mm_set1_epi16(inside.beta));
#else
    for (int e = 0; e < 8; ++e) std::memcpy(mb->tc0[e], &inside.tc0, sizeof inside.tc0);
    for (int e = 0; e < 8; ++e) mb->alpha[e] = inside.alpha;
    for (int e = 0; e < 8; ++e) mb->beta[e] = inside.beta;
#endif
    std::memcpy(mb->tc0[0], &left.tc0, sizeof left.tc0);
    std::memcpy(mb->tc0[4], &top.tc0, sizeof top.tc0);
    mb->alpha[0] = left.alpha;
    mb->alpha[4] = top.alpha;
    mb->beta[0] = left.beta;
    mb->beta[4] = top.beta;
}

// The luma-style block of one plane for deblockLumaMb, whole: the strengths
// straight from the macroblock's (every inside edge is given; those the 8x8
// transform leaves alone are cleared, and absent macroblock edges are 0).
// Forced inline, as is filterChromaPair: once a macroblock, where a call
// would store and load again much of what they read.
__attribute__((always_inline)) inline void lumaBlockStrengths(const MbInfo *q, const uint8_t bsV[4][4],
                                                              const uint8_t bsH[4][4], KavCMedia_H264DeblockMb_t *mb) {
    // Values of edges 1 and 3 are bytes 4..7 of each 8-byte word.
#if defined(__SSE2__)
    const __m128i keep = q->transform8x8 ? _mm_set1_epi64x(0xFFFFFFFF) : _mm_set1_epi32(-1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->bS[0]),
                     _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bsV)), keep));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb->bS[4]),
                     _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bsH)), keep));
#else
    uint64_t words[4];
    std::memcpy(words, bsV, 16);
    std::memcpy(words + 2, bsH, 16);
    if (q->transform8x8) {
        for (uint64_t &w : words) w &= 0xFFFFFFFFu;
    }
    std::memcpy(mb->bS, words, sizeof words);
#endif
}

// Whether every value of a macroblock's edges is 0.
__attribute__((always_inline)) inline bool noStrength(const uint8_t bsV[4][4], const uint8_t bsH[4][4]) {
#if defined(__SSE2__)
    const __m128i any = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bsV)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(bsH)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
    uint64_t words[4];
    std::memcpy(words, bsV, 16);
    std::memcpy(words + 2, bsH, 16);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
#endif
}

// What the thresholds of a macroblock's descriptions follow from: the QPs
// of q and of its left and top neighbours (q's own where one is absent, as
// the descriptions take them) and the slice's four offsets.
__attribute__((always_inline)) inline uint64_t thresholdKey(const MbEdges &m, const Params &sp) {
    const MbInfo *q = m.q;
    const MbInfo *left = m.left != nullptr ? m.left : q, *top = m.top != nullptr ? m.top : q;
    uint32_t offsets;
    static_assert(offsetof(Params, chromaQpIndexOffset) == offsetof(Params, alphaOffset) + 2, "offsets side by side");
    std::memcpy(&offsets, &sp.alphaOffset, sizeof offsets);
    return (uint64_t{offsets} << 24) | (uint64_t{static_cast<uint8_t>(top->qpY)} << 16) |
           (uint64_t{static_cast<uint8_t>(left->qpY)} << 8) | static_cast<uint8_t>(q->qpY);
}

__attribute__((always_inline)) inline void lumaBlockEdges(const MbEdges &m, const QpOf &qp, const Params &sp,
                                                          const uint8_t bsV[4][4], const uint8_t bsH[4][4],
                                                          KavCMedia_H264DeblockMb_t *mb) {
    const MbInfo *q = m.q;
    lumaBlockStrengths(q, bsV, bsH, mb);
    const int inside = qp(q);
    const Thresholds in = thresholdsOf(inside, sp);
    putThresholds(mb, in, m.left != nullptr ? thresholdsOf(qp.avg(m.left, q), sp) : in,
                  m.top != nullptr ? thresholdsOf(qp.avg(m.top, q), sp) : in);
}

// The luma-style edges of one plane (luma, 4:4:4 chroma, a separate plane).
void filterFullPlane(const MbEdges &m, uint32_t c, const QpOf &qp, const Params &sp, const uint8_t bsV[4][4],
                     const uint8_t bsH[4][4], const uint8_t bsTF[2][4], const uint8_t bsMix[2][4]) {
    const MbInfo *q = m.q;
    const uint32_t x0 = 16 * m.mbX, y0 = 16 * m.mbY;
    const int step = q->transform8x8 ? 2 : 1;
    if (blockKernelFits(m, c)) {
        // The loops below in one call: vertical edges e at column 4e, then
        // horizontal ones.
        KavCMedia_H264DeblockMb_t mb;
        lumaBlockEdges(m, qp, sp, bsV, bsH, &mb);
        m.dsp->deblockLumaMb(planeAt(m.view, c, x0, y0), static_cast<ptrdiff_t>(m.view->strides[c]), &mb);
        return;
    }
    if (m.leftPair[0] != nullptr) {
        for (uint32_t k = 0; k < 2; ++k) {
            Picture *v = q->fieldMb ? m.view : m.fields[k];
            const uint32_t y = q->fieldMb ? y0 + 8 * k : 16 * m.pairY + 8 * m.bottom;
            edgeAt(m.dsp, v, c, x0, y, true, false, 8, bsMix[k], 1, qp, m.leftPair[k], q, sp);
        }
    }
    for (int e = m.left != nullptr ? 0 : step; e < 4; e += step)
        edgeAt(m.dsp, m.view, c, x0 + 4 * static_cast<uint32_t>(e), y0, true, false, 16, bsV[e], 2, qp,
               e == 0 ? m.left : nullptr, q, sp);
    if (m.topFields[0] != nullptr) {
        for (uint32_t f = 0; f < 2; ++f)
            edgeAt(m.dsp, m.fields[f], c, x0, 16 * m.pairY, false, false, 16, bsTF[f], 2, qp, m.topFields[f], q, sp);
    }
    for (int e = m.top != nullptr ? 0 : step; e < 4; e += step)
        edgeAt(m.dsp, m.view, c, x0, y0 + 4 * static_cast<uint32_t>(e), false, false, 16, bsH[e], 2, qp,
               e == 0 ? m.top : nullptr, q, sp);
}

// The chroma-style edges of a 4:2:0 or 4:2:2 chroma plane.
void filterSubsampledChroma(const MbEdges &m, uint32_t c, const QpOf &qp, const Params &sp, const uint8_t bsV[4][4],
                            const uint8_t bsH[4][4], const uint8_t bsTF[2][4], const uint8_t bsMix[2][4]) {
    const MbInfo *q = m.q;
    const uint32_t sy = m.view->chromaShiftY;
    const uint32_t h = 16u >> sy;
    const uint32_t x0 = 8 * m.mbX, y0 = h * m.mbY;
    if (m.leftPair[0] != nullptr) {
        for (uint32_t k = 0; k < 2; ++k) {
            Picture *v = q->fieldMb ? m.view : m.fields[k];
            const uint32_t y = q->fieldMb ? y0 + ((8 * k) >> sy) : (16 * m.pairY + 8 * m.bottom) >> sy;
            edgeAt(m.dsp, v, c, x0, y, true, true, static_cast<int>(8u >> sy), bsMix[k], static_cast<int>(1 - sy),
                   qp, m.leftPair[k], q, sp);
        }
    }
    const int log2V = sy != 0 ? 1 : 2;
    if (m.left != nullptr) edgeAt(m.dsp, m.view, c, x0, y0, true, true, static_cast<int>(h), bsV[0], log2V, qp, m.left, q, sp);
    edgeAt(m.dsp, m.view, c, x0 + 4, y0, true, true, static_cast<int>(h), bsV[2], log2V, qp, nullptr, q, sp);
    if (m.topFields[0] != nullptr) {
        for (uint32_t f = 0; f < 2; ++f)
            edgeAt(m.dsp, m.fields[f], c, x0, (16 * m.pairY) >> sy, false, true, 8, bsTF[f], 1, qp, m.topFields[f],
                   q, sp);
    }
    if (m.top != nullptr) edgeAt(m.dsp, m.view, c, x0, y0, false, true, 8, bsH[0], 1, qp, m.top, q, sp);
    if (sy != 0) {
        edgeAt(m.dsp, m.view, c, x0, y0 + 4, false, true, 8, bsH[2], 1, qp, nullptr, q, sp);
    } else {
        for (uint32_t e = 1; e < 4; ++e) edgeAt(m.dsp, m.view, c, x0, y0 + 4 * e, false, true, 8, bsH[e], 1, qp, nullptr, q, sp);
    }
}

// The edges of filterSubsampledChroma for both 4:2:0 planes in one call.
// key: thresholdKey's; the descriptions are kept between macroblocks.
__attribute__((always_inline)) inline void filterChromaPair(const MbEdges &m, const Params &sp, const uint8_t bsV[4][4],
                                                            const uint8_t bsH[4][4], uint64_t key) {
    const MbInfo *q = m.q;
    const MbInfo *left = m.left != nullptr ? m.left : q, *top = m.top != nullptr ? m.top : q;
    KavCMedia_H264DeblockMb_t *const mb = m.kept->chroma;
    // Slots 0 and 1 the vertical edges at columns 0 and 4, 4 and 5 the
    // horizontal ones; the kernel reads no other.
#if defined(__SSE2__)
    auto edges02 = [](const uint8_t bs[4][4]) {
        const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bs));
        return _mm_move_epi64(_mm_shuffle_epi32(all, _MM_SHUFFLE(3, 3, 2, 0)));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb[0].bS[0]), edges02(bsV));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mb[0].bS[4]), edges02(bsH));
#else
    uint32_t v0, v2, h0, h2;
    std::memcpy(&v0, bsV[0], 4);
    std::memcpy(&v2, bsV[2], 4);
    std::memcpy(&h0, bsH[0], 4);
    std::memcpy(&h2, bsH[2], 4);
    const uint64_t words[4] = {v0 | uint64_t{v2} << 32, 0, h0 | uint64_t{h2} << 32, 0};
    std::memcpy(mb[0].bS, words, sizeof words);
#endif
    const int offsets = sp.chromaQpIndexOffset[0] == sp.chromaQpIndexOffset[1] ? 1 : 2;
    if (offsets == 2) std::memcpy(mb[1].bS, mb[0].bS, sizeof mb[0].bS);
    if (key != m.kept->chromaKey) {
        m.kept->chromaKey = key;
        for (int c = 0; c < offsets; ++c) {
            const uint8_t *chromaQp = kIndexTables.chromaQp + kIndexBias + sp.chromaQpIndexOffset[c];
            const int inside = chromaQp[q->qpY];
            putThresholds(&mb[c], thresholdsOf(inside, sp), thresholdsOf((chromaQp[left->qpY] + inside + 1) >> 1, sp),
                          thresholdsOf((chromaQp[top->qpY] + inside + 1) >> 1, sp));
        }
    }
    const uint32_t x0 = 8 * m.mbX, y0 = 8 * m.mbY;
    // The usual case: Cr filters with Cb's QPs.
    m.dsp->deblockChromaMb(planeAt(m.view, 1, x0, y0), planeAt(m.view, 2, x0, y0),
                           static_cast<ptrdiff_t>(m.view->strides[1]), &mb[0], &mb[offsets - 1]);
}

void filterChroma(const MbEdges &m, uint32_t chromaFormat, const Params &sp, const uint8_t bsV[4][4],
                  const uint8_t bsH[4][4], const uint8_t bsTF[2][4], const uint8_t bsMix[2][4]);

// Whether the far side p of a macroblock edge of a flat macroblock q leaves
// every value of that edge at 0: absent, or flat too with the same motion and
// no coded block along the edge (edgeNz: p's blocks that face q).
inline bool edgeStill(const MbInfo *p, const MbInfo *q, uint32_t edgeNz) {
    if (p == nullptr) return true;
    if (!typeIsFlat(p) || p->spSi || (p->nzMask & edgeNz) != 0) return false;
    return sameBlock0Motion(p, q);
}

// The bulk of a desktop picture: a skipped macroblock amid macroblocks that
// move alike, where every value is 0 and nothing needs working out.
inline bool mbStill(const MbInfo *q, const MbInfo *left, const MbInfo *top, bool topMixed) {
    return q->nzMask == 0 && typeIsFlat(q) && !q->spSi && !topMixed && edgeStill(left, q, 0x8888u) &&
           edgeStill(top, q, 0xF000u);
}

// The values one by one where mbStill does not settle them.
__attribute__((noinline)) void strengthsOfMb(const MbInfo *q, const MbInfo *left, const MbInfo *top, bool topMixed,
                                             uint8_t bsV[4][4], uint8_t bsH[4][4]);

// mayBeStill: false where the caller found mbStill false already.
void deblockMacroblock(const MbEdges &m, uint32_t plane, uint32_t chromaFormat, const Params &sp, bool mayBeStill) {
    const MbInfo *q = m.q;
    uint8_t bsV[4][4], bsH[4][4], bsTF[2][4] = {}, bsMix[2][4] = {};
    const int mbEdge = KAV_H264_BS_MB_EDGE;
    if (mayBeStill && mbStill(q, m.left, m.top, m.topMixed)) {
        if (m.topFields[0] == nullptr && m.leftPair[0] == nullptr) return;
        std::memset(bsV, 0, sizeof bsV);
        std::memset(bsH, 0, sizeof bsH);
    } else {
        strengthsOfMb(q, m.left, m.top, m.topMixed, bsV, bsH);
    }
    const QpOf lumaQp{false, 0, 0};
    if (m.topFields[0] == nullptr && m.leftPair[0] == nullptr) {
        // No edge of any plane to filter (a skipped macroblock amid alike
        // motion, the bulk of a desktop picture): nothing more to set up.
        if (noStrength(bsV, bsH)) return;
        if (m.blockLuma) {
            // The usual macroblock: no edge of mixed kinds, 8-bit samples.
            KavCMedia_H264DeblockMb_t *const mb = &m.kept->luma;
            lumaBlockStrengths(q, bsV, bsH, mb);
            const uint64_t key = thresholdKey(m, sp);
            if (key != m.kept->lumaKey) {
                m.kept->lumaKey = key;
                const Thresholds in = thresholdsOf(q->qpY, sp);
                putThresholds(mb, in, m.left != nullptr ? thresholdsOf(lumaQp.avg(m.left, q), sp) : in,
                              m.top != nullptr ? thresholdsOf(lumaQp.avg(m.top, q), sp) : in);
            }
            m.dsp->deblockLumaMb(planeAt(m.view, plane, 16 * m.mbX, 16 * m.mbY),
                                 static_cast<ptrdiff_t>(m.view->strides[plane]), mb);
            if (chromaFormat == 0) return;
            if (m.blockChromaPair) {
                filterChromaPair(m, sp, bsV, bsH, key);
                return;
            }
            filterChroma(m, chromaFormat, sp, bsV, bsH, bsTF, bsMix);
            return;
        }
    }
    auto put = [](uint8_t out[4], uint32_t word) { std::memcpy(out, &word, sizeof(word)); };
    if (m.topFields[0] != nullptr) {
        for (int f = 0; f < 2; ++f) put(bsTF[f], edgeStrengths(m.topFields[f], 12, 1, q, 0, 1, mbEdge | KAV_H264_BS_MIXED));
    }
    if (m.leftPair[0] != nullptr) {
        // Eight lines face each left macroblock, one bS per two lines.
        for (int k = 0; k < 2; ++k) {
            const MbInfo *p = m.leftPair[k];
            const bool hard = p->isIntra || q->isIntra || p->spSi || q->spSi;
            for (int s = 0; s < 4; ++s) {
                int pRow, qRow;
                if (q->fieldMb) {
                    pRow = s;
                    qRow = 2 * k + s / 2;
                } else {
                    pRow = 2 * static_cast<int>(m.bottom) + s / 2;
                    qRow = s;
                }
                const bool coded = ((p->nzMask >> (4 * pRow + 3)) & 1) != 0 || ((q->nzMask >> (4 * qRow)) & 1) != 0;
                bsMix[k][s] = static_cast<uint8_t>(hard ? 4 : (coded ? 2 : 1));
            }
        }
    }
    filterFullPlane(m, plane, lumaQp, sp, bsV, bsH, bsTF, bsMix);
    if (chromaFormat == 0) return;
    if (m.blockChromaPair && m.leftPair[0] == nullptr && m.topFields[0] == nullptr) {
        filterChromaPair(m, sp, bsV, bsH, thresholdKey(m, sp));
        return;
    }
    filterChroma(m, chromaFormat, sp, bsV, bsH, bsTF, bsMix);
}

// The chroma planes of a macroblock edge by edge (or 4:4:4 ones as luma).
void filterChroma(const MbEdges &m, uint32_t chromaFormat, const Params &sp, const uint8_t bsV[4][4],
                  const uint8_t bsH[4][4], const uint8_t bsTF[2][4], const uint8_t bsMix[2][4]) {
    const int qpBdOffsetC = 6 * (static_cast<int>(m.view->bitDepth[1]) - 8);
    for (uint32_t c = 1; c < 3; ++c) {
        const QpOf cq{true, sp.chromaQpIndexOffset[c - 1], qpBdOffsetC};
        if (chromaFormat == 3) filterFullPlane(m, c, cq, sp, bsV, bsH, bsTF, bsMix);
        else filterSubsampledChroma(m, c, cq, sp, bsV, bsH, bsTF, bsMix);
    }
}

}  // namespace

namespace {

// Each edge's four values are gathered in a word and stored at once: a byte
// store may alias the macroblock records, and the compiler would read their
// fields again after every one (byte k is value k: the targets are
// little-endian).
inline void putWord(uint8_t out[4], uint32_t word) { std::memcpy(out, &word, sizeof(word)); }

constexpr int kMbEdge = KAV_H264_BS_MB_EDGE, kVertical = KAV_H264_BS_VERTICAL;

uint32_t topEdgeStrengths(const MbInfo *top, const MbInfo *q, bool topMixed) {
    return edgeStrengths(top, 12, 1, q, 0, 1, kMbEdge | (topMixed ? KAV_H264_BS_MIXED : 0));
}

}  // namespace

void KavCMedia_H264Deblock_mbStrengthsByEdge(const MbInfo *q, const MbInfo *left, const MbInfo *top, bool topMixed,
                                             uint8_t bsV[4][4], uint8_t bsH[4][4]) {
    putWord(bsV[0], left != nullptr ? edgeStrengths(left, 3, 4, q, 0, 4, kMbEdge | kVertical) : 0u);
    putWord(bsH[0], top != nullptr ? topEdgeStrengths(top, q, topMixed) : 0u);
    for (int e = 1; e < 4; ++e) {
        putWord(bsV[e], edgeStrengths(q, e - 1, 4, q, e, 4, kVertical));
        putWord(bsH[e], edgeStrengths(q, 4 * (e - 1), 1, q, 4 * e, 1, 0));
    }
}

bool KavCMedia_H264Deblock_mbStrengths(const MbInfo *q, const MbInfo *left, const MbInfo *top, bool topMixed,
                                       uint8_t bsV[4][4], uint8_t bsH[4][4]) {
    if (mbStill(q, left, top, topMixed)) {
        std::memset(bsV, 0, 16);
        std::memset(bsH, 0, 16);
        return false;
    }
    strengthsOfMb(q, left, top, topMixed, bsV, bsH);
    return true;
}

namespace {

void strengthsOfMb(const MbInfo *q, const MbInfo *left, const MbInfo *top, bool topMixed, uint8_t bsV[4][4],
                   uint8_t bsH[4][4]) {
    if (q->isIntra || q->spSi) {
        // Every segment touches an intra (or SP / SI) block: 4 on the
        // macroblock edges, but 3 on a horizontal one with a field side.
        const uint32_t inside = 0x03030303u;
        putWord(bsV[0], left != nullptr ? 0x04040404u : 0u);
        putWord(bsH[0], top == nullptr ? 0u : (!top->fieldMb && !q->fieldMb ? 0x04040404u : inside));
        for (int e = 1; e < 4; ++e) {
            putWord(bsV[e], inside);
            putWord(bsH[e], inside);
        }
        return;
    }
#if defined(__SSE2__)
    const bool leftOk = left != nullptr && !left->isIntra && !left->spSi;
    const bool topOk = top != nullptr && !topMixed && !top->isIntra && !top->spSi;
    if (typeIsFlat(q) || motionIsFlat(q)) {
        // Only the coded blocks decide inside. The macroblock edges are
        // worked out whole (q stands in for a neighbour that is not of its
        // kind; the values of that edge are put right below).
        const MbInfo *const l = leftOk ? left : q, *const t = topOk ? top : q;
        const uint32_t nz = q->nzMask;
        // Bit 4k + e: a side of vertical edge e in row k is coded; bit 4e + k
        // the same for horizontal edge e in column k.
        const uint32_t codedV = nz | ((nz << 1) & 0xEEEEu) | ((uint32_t{l->nzMask} >> 3) & 0x1111u);
        const uint32_t codedH = nz | ((nz << 4) & 0xFFF0u) | (uint32_t{t->nzMask} >> 12);
        // A coded side gives 2, else the motion 1 or 0.
        const __m128i moved = flatEdgesMoved(q, l, t);
        const __m128i left4 = _mm_cvtsi32_si128(_mm_cvtsi128_si32(moved)), top4 = _mm_srli_epi64(moved, 32);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bsV), _mm_max_epu8(twosV(codedV), left4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bsH), _mm_max_epu8(twosH(codedH), top4));
    } else {
        interStrengths(q, leftOk ? left : q, topOk ? top : q, bsV, bsH);
    }
    // An intra (or SP / SI) neighbour gives 4 on the whole edge, but 3 on a
    // horizontal one with a field side.
    if (!leftOk) putWord(bsV[0], left == nullptr ? 0u : (left->isIntra || left->spSi ? 0x04040404u
                                                      : edgeStrengths(left, 3, 4, q, 0, 4, kMbEdge | kVertical)));
    if (!topOk) {
        uint32_t w = 0;
        if (top != nullptr && (top->isIntra || top->spSi)) w = !top->fieldMb && !q->fieldMb ? 0x04040404u : 0x03030303u;
        else if (top != nullptr) w = topEdgeStrengths(top, q, topMixed);
        putWord(bsH[0], w);
    }
#else
    KavCMedia_H264Deblock_mbStrengthsByEdge(q, left, top, topMixed, bsV, bsH);
#endif
}

}  // namespace

uint32_t KavCMedia_H264Deblock_rowCount(const Picture *pic) {
    return isMbaffFrame(pic) ? pic->heightMbs / 2 : pic->heightMbs;
}

#if defined(KAV_TEST_HOOKS)
namespace {
std::atomic<bool> g_skipForTest{false};
}
void _kav_h264_deblock_skip_for_test(bool skip) { g_skipForTest.store(skip); }
#endif

void KavCMedia_H264Deblock_span(const KavCMedia_H264Dsp_t *dsp, Picture *pic, const Params *params, uint32_t row,
                                uint32_t first, uint32_t end) {
#if defined(KAV_TEST_HOOKS)
    if (g_skipForTest.load(std::memory_order_relaxed)) return;
#endif
    const uint32_t W = pic->widthMbs;
    if (end > W) end = W;
    if (row >= KavCMedia_H264Deblock_rowCount(pic)) return;
    const bool mbaff = isMbaffFrame(pic);
    const bool separate = pic->numMbPlanes == 3;
    const uint32_t chromaFormat = separate ? 0u : pic->chromaFormatIdc;
    // Field views share the frame's sample formats and the strides' equality.
    const bool eightBit = !pic->highBitDepth;
    const bool chromaPair = chromaFormat == 1 && pic->chromaShiftY != 0 && eightBit && pic->bitDepth[1] == 8 &&
                            pic->bitDepth[2] == 8 && pic->strides[1] == pic->strides[2];
    KeptDescriptions kept;
    for (uint32_t plane = 0; plane < pic->numMbPlanes; ++plane) {
        const bool blockLuma = eightBit && pic->bitDepth[plane] == 8;
        const MbInfo *mbs = pic->mbs + static_cast<size_t>(plane) * pic->mbPlaneStride;
        auto at = [&](uint32_t x, uint32_t y) { return mbs + static_cast<size_t>(y) * W + x; };
        if (!mbaff) {
            // The usual picture: the neighbours are found and a macroblock
            // whose values are all 0 (most of a desktop picture) is passed
            // over before anything else is set up.
            const MbInfo *const rowMbs = at(0, row), *const above = row > 0 ? at(0, row - 1) : nullptr;
            MbEdges m;
            m.dsp = dsp;
            m.kept = &kept;
            m.view = pic;
            m.fields = pic->fields;
            m.mbY = m.pairY = row;
            m.bottom = 0;
            m.leftPair[0] = m.leftPair[1] = nullptr;
            m.topMixed = false;
            m.topFields[0] = m.topFields[1] = nullptr;
            m.blockLuma = blockLuma;
            m.blockChromaPair = chromaPair;
            for (uint32_t x = first; x < end; ++x) {
                const MbInfo *q = rowMbs + x;
                const int16_t slice = q->sliceNum.load(std::memory_order_relaxed);
                if (slice < 0) continue;
                const Params &sp = params[slice];
                const uint8_t idc = sp.disableDeblockingFilterIdc;
                if (idc == 1) continue;
                const MbInfo *left = x > 0 ? edgeNeighbour(q - 1, slice, idc) : nullptr;
                const MbInfo *top = above != nullptr ? edgeNeighbour(above + x, slice, idc) : nullptr;
                if (mbStill(q, left, top, false)) continue;
                m.mbX = x;
                m.q = q;
                m.left = left;
                m.top = top;
                deblockMacroblock(m, plane, chromaFormat, sp, false);
            }
            continue;
        }
        for (uint32_t x = first; x < end; ++x) {
            for (uint32_t b = 0; b < (mbaff ? 2u : 1u); ++b) {
                MbEdges m;
                m.dsp = dsp;
                m.kept = &kept;
                m.fields = pic->fields;
                m.mbX = x;
                m.pairY = row;
                m.bottom = b;
                m.left = m.top = nullptr;
                m.leftPair[0] = m.leftPair[1] = nullptr;
                m.topFields[0] = m.topFields[1] = nullptr;
                m.topMixed = false;
                m.blockLuma = blockLuma;
                m.blockChromaPair = chromaPair;
                m.q = mbaff ? at(x, 2 * row + b) : at(x, row);
                const int16_t slice = m.q->sliceNum.load(std::memory_order_relaxed);
                if (slice < 0) continue;
                const Params &sp = params[slice];
                const uint8_t idc = sp.disableDeblockingFilterIdc;
                if (idc == 1) continue;
                if (!mbaff) {
                    m.view = pic;
                    m.mbY = row;
                    if (x > 0) m.left = edgeNeighbour(at(x - 1, row), slice, idc);
                    if (row > 0) m.top = edgeNeighbour(at(x, row - 1), slice, idc);
                } else {
                    const bool field = m.q->fieldMb != 0;
                    m.view = field ? pic->fields[b] : pic;
                    m.mbY = field ? row : 2 * row + b;
                    if (x > 0 && edgeNeighbour(at(x - 1, 2 * row), slice, idc) != nullptr) {
                        const MbInfo *lt = at(x - 1, 2 * row), *lb = at(x - 1, 2 * row + 1);
                        if ((lt->fieldMb != 0) == field) {
                            m.left = b != 0 ? lb : lt;
                        } else {
                            m.leftPair[0] = lt;
                            m.leftPair[1] = lb;
                        }
                    }
                    if (!field && b != 0) {
                        m.top = at(x, 2 * row);
                    } else if (row > 0 && edgeNeighbour(at(x, 2 * row - 2), slice, idc) != nullptr) {
                        const MbInfo *at0 = at(x, 2 * row - 2), *ab = at(x, 2 * row - 1);
                        if (field) {
                            m.top = at0->fieldMb != 0 ? (b != 0 ? ab : at0) : ab;
                            m.topMixed = at0->fieldMb == 0;
                        } else if (at0->fieldMb != 0) {
                            m.topFields[0] = at0;
                            m.topFields[1] = ab;
                        } else {
                            m.top = ab;
                        }
                    }
                }
                deblockMacroblock(m, plane, chromaFormat, sp, true);
            }
        }
    }
}

void KavCMedia_H264Deblock_rows(const KavCMedia_H264Dsp_t *dsp, Picture *pic, const Params *params, uint32_t firstRow,
                                uint32_t endRow) {
    for (uint32_t r = firstRow; r < endRow; ++r) KavCMedia_H264Deblock_span(dsp, pic, params, r, 0, pic->widthMbs);
}

void KavCMedia_H264Deblock_picture(const KavCMedia_H264Dsp_t *dsp, Picture *pic, const Params *params) {
    KavCMedia_H264Deblock_rows(dsp, pic, params, 0, KavCMedia_H264Deblock_rowCount(pic));
}
