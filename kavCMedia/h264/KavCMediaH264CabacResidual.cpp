// kavCMedia/h264/KavCMediaH264CabacResidual.cpp
#include "kavCMedia/h264/KavCMediaH264CabacResidual.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <algorithm>
#include <cstring>

const uint16_t kav_h264_cabacCbfBase[14] = {85, 89, 93, 97, 101, 1012, 460, 464, 468, 1016, 472, 476, 480, 1020};
const uint16_t kav_h264_cabacSigBase[14] = {105, 120, 134, 149, 152, 402, 484, 499, 513, 660, 528, 543, 557, 718};
const uint16_t kav_h264_cabacSigBaseField[14] = {277, 292, 306, 321, 324, 436, 776,
                                                 791, 805, 675, 820, 835, 849, 733};
const uint16_t kav_h264_cabacLastBase[14] = {166, 181, 195, 210, 213, 417, 572, 587, 601, 690, 616, 631, 645, 748};
const uint16_t kav_h264_cabacLastBaseField[14] = {338, 353, 367, 382, 385, 451, 864,
                                                  879, 893, 699, 908, 923, 937, 757};
const uint16_t kav_h264_cabacAbsBase[14] = {227, 237, 247, 257, 266, 426, 952, 962, 972, 708, 982, 992, 1002, 766};

const uint8_t kav_h264_cabacSigCtx8x8[64] = {
    0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,  4,  4,  4,  4,  3,  3,
    6,  7,  7,  7,  8,  9,  10, 9,  8,  7,  7,  6,  11, 12, 13, 11, 6,  7,  8,  9,  14, 10,
    9,  8,  6,  11, 12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12, 0,
};
const uint8_t kav_h264_cabacSigCtx8x8Field[64] = {
    0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,  6,  9,  10, 10, 8,  11,
    12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10,
    8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14, 0,
};
const uint8_t kav_h264_cabacLastCtx8x8[64] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 0,
};

namespace {

// Raster position of the 4x4 block decoded i-th (8x8 quadrants in turn).
constexpr uint8_t kRasterOfBlk[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
constexpr int kCatDc[3] = {0, 6, 10};
constexpr int kCatAc[3] = {1, 7, 11};
constexpr int kCat4x4[3] = {2, 8, 12};
constexpr int kCat8x8[3] = {5, 9, 13};
// An escape suffix with this many leading ones cannot come from a conforming
// level; stopping here also keeps every sum far inside 32 bits.
constexpr int kMaxEscapeOnes = 25;

// Every helper below reads the records through the context's record type.
template <typename M>
using Ctx = KavCMedia_H264CabacResidualCtxOf<M>;

// The engine is held in locals while a macroblock's blocks are read.
using Engine = KavCMedia_H264CabacEngine_t;

KAV_H264_CABAC_INLINE int engineDecision(Engine &e, uint8_t *st) { return KavCMedia_H264CabacEngine_decision(e, st); }
KAV_H264_CABAC_INLINE int engineBypass(Engine &e) { return KavCMedia_H264CabacEngine_bypass(e); }
KAV_H264_CABAC_INLINE int32_t engineSign(Engine &e, int32_t level) {
    return KavCMedia_H264CabacEngine_bypassSign(e, level);
}
KAV_H264_CABAC_INLINE int32_t engineSignOfOne(Engine &e) { return KavCMedia_H264CabacEngine_bypassSignOfOne(e); }

template <typename M>
inline int cabacUnavailable(const Ctx<M> *s) { return s->mb->isIntra ? 1 : 0; }

// The macroblock layer's record has no flag of its own for I_PCM.
inline bool isPcm(const KavCMedia_H264CabacMb_t *m) { return m->iPcm; }
inline bool isPcm(const KavCMedia_H264MbInfo_t *m) { return m->type == KAV_H264_MB_IPCM; }

// The neighbour (or current) macroblock holding luma 4x4 block (col, row) with
// col or row possibly -1, and the block's row/column inside it.
template <typename M>
inline const M *lumaBlockOwner(const Ctx<M> *s, int col, int row, int *outCol, int *outRow) {
    if (col < 0) {
        *outCol = 3;
        *outRow = s->leftRow[row];
        return s->left[row];
    }
    if (row < 0) {
        *outCol = col;
        *outRow = 3;
        return s->mbB;
    }
    *outCol = col;
    *outRow = row;
    return s->mb;
}

// The coded_block_flags of a neighbour's 4x4 luma blocks of plane pl as its
// condition bits (raster order): a block of an uncoded quadrant is 0, all
// are 1 for I_PCM and, when the neighbour is missing, for an intra
// macroblock.
template <typename M>
KAV_H264_CABAC_INLINE uint32_t cbfConds4x4(const Ctx<M> *s, const M *n, int pl) {
    // Luma quadrants of a coded block pattern as their 4x4 blocks.
    static constexpr uint16_t kQuadrantBlocks[16] = {
        0x0000, 0x0033, 0x00CC, 0x00FF, 0x3300, 0x3333, 0x33CC, 0x33FF,
        0xCC00, 0xCC33, 0xCCCC, 0xCCFF, 0xFF00, 0xFF33, 0xFFCC, 0xFFFF,
    };
    if (n == nullptr) return cabacUnavailable(s) ? 0xFFFFu : 0u;
    if (isPcm(n)) return 0xFFFFu;
    return n->cbf[pl] & kQuadrantBlocks[n->cbp & 15u];
}

// The 4x4 blocks of a macroblock with the bottom row of the one above and
// the right column of the ones to the left, five bits a row: bit 6 + 5 * row
// + col holds block (col, row) of the macroblock, bits 1..4 the row above,
// bits 5, 10, 15, 20 the column to the left. A block's two neighbour flags
// are then one shift away whichever side they come from, and the grid is
// filled once a macroblock rather than looked up at each edge block.
constexpr uint8_t kGridOfBlk[16] = {6, 7, 11, 12, 8, 9, 13, 14, 16, 17, 21, 22, 18, 19, 23, 24};

template <typename M>
KAV_H264_CABAC_INLINE uint32_t cbfEdgeGrid(const Ctx<M> *s, int pl) {
    uint32_t grid = ((cbfConds4x4(s, s->mbB, pl) >> 12) & 0xFu) << 1;
    static constexpr uint8_t kOwnRows[4] = {0, 1, 2, 3};
    if (s->left[0] == s->left[1] && s->left[2] == s->left[3] && s->left[0] == s->left[2] &&
        std::memcmp(s->leftRow, kOwnRows, 4) == 0) {
        // One left neighbour row for row: its bits 3, 7, 11 and 15 move up
        // by 2, 3, 4 and 5 in one multiply (the products do not overlap).
        grid |= ((cbfConds4x4(s, s->left[0], pl) & 0x8888u) * 0x3Cu) & 0x108420u;
    } else {
        // The row of a missing neighbour is whatever its lookup left (its
        // conditions are all equal): kept to 0..3 for the shift.
        for (int row = 0; row < 4; ++row)
            grid |= ((cbfConds4x4(s, s->left[row], pl) >> ((s->leftRow[row] & 3u) * 4 + 3)) & 1u) << (5 * row + 5);
    }
    return grid;
}

template <typename M>
int cbfCond8x8(const Ctx<M> *s, int pl, int col, int row) {
    int c, r;
    const M *n = lumaBlockOwner(s, col, row, &c, &r);
    if (n == nullptr) return cabacUnavailable(s);
    if (isPcm(n)) return 1;
    if (((n->cbp >> ((r >> 1) * 2 + (c >> 1))) & 1) == 0) return 0;
    if (!n->transform8x8) return 0;
    return (n->cbf[pl] >> (r * 4 + c)) & 1;
}

template <typename M>
int cbfCondDc(const Ctx<M> *s, const M *n, int pl) {
    if (n == nullptr) return cabacUnavailable(s);
    if (isPcm(n)) return 1;
    // Only an Intra 16x16 neighbour has its DC bit set, so the bit is the answer.
    return (n->cbfDc >> pl) & 1;
}

template <typename M>
int cbfCondChromaDc(const Ctx<M> *s, const M *n, int c) {
    if (n == nullptr) return cabacUnavailable(s);
    if (isPcm(n)) return 1;
    if ((n->cbp >> 4) == 0) return 0;
    return (n->cbfDc >> (1 + c)) & 1;
}

template <typename M>
int cbfCondChromaAc(const Ctx<M> *s, const M *n, int c, int blk) {
    if (n == nullptr) return cabacUnavailable(s);
    if (isPcm(n)) return 1;
    if ((n->cbp >> 4) != 2) return 0;
    return (n->cbf[1 + c] >> blk) & 1;
}

// The shapes of block the significance map is read for.
enum Shape { kShape4x4, kShape8x8, kShapeChromaDc };

// The first context state of each syntax element of one category, in frame
// or field form: worked out once for the category's blocks of a
// macroblock rather than from the tables at every block.
struct CatStates {
    uint8_t *cbf, *sig, *last, *abs;
};

inline CatStates catStates(const Engine &e, bool mbField, int cat) {
    return CatStates{e.state + kav_h264_cabacCbfBase[cat],
                     e.state + (mbField ? kav_h264_cabacSigBaseField[cat] : kav_h264_cabacSigBase[cat]),
                     e.state + (mbField ? kav_h264_cabacLastBaseField[cat] : kav_h264_cabacLastBase[cat]),
                     e.state + kav_h264_cabacAbsBase[cat]};
}

// The last-flag contexts of a 4x4 or DC block sit a fixed distance above its
// significance contexts, in frame and field form alike: 61 for luma and for
// 4:2:0 / 4:2:2 chroma, 88 for the Cb and Cr planes of 4:4:4. Addressed from
// the significance pointer, the significance loop needs one base register
// less, and GCC no longer spills one there (4.3 M instructions of the
// desktop stream).
constexpr ptrdiff_t kLastAfterSigLuma = 61;
constexpr ptrdiff_t kLastAfterSigCbCr = 88;

// One block into `dst`, which the caller has cleared: the level of scanning
// position k goes to dst[scan[k]], so the macroblock's raster arrays are
// written directly and only where a coefficient is not zero. The number of
// significant coefficients, 0 when coded_block_flag is 0, -1 for a too-long
// escape. The shape and, but for chroma DC, the coefficient count are
// constants of each call site, so that the loops know their bounds and the
// context arithmetic of the other shapes is not there. hasFlag: whether
// coded_block_flag is read (an 8x8 block has one only in 4:4:4).
// kLastAfterSig: the distance above, or 0 to take the last flags' contexts
// from cs (8x8 blocks, and single blocks of any category).
template <Shape kShape, int kMax, ptrdiff_t kLastAfterSig = 0>
KAV_H264_CABAC_INLINE int decodeBlock(Engine &e, bool mbField, const CatStates &cs, bool hasFlag, int cbfInc,
                                      int32_t *dst, const uint8_t *scan, int maxNumCoeff = kMax) {
    if (hasFlag && !engineDecision(e, cs.cbf + cbfInc)) return 0;

    // Counts and places in pointer width, and the scanning position as an
    // index running up to 0 from below the last position, so that the loops
    // neither widen an index nor compare with their end.
    uint8_t pos[64];
    ptrdiff_t n = 0;
    constexpr bool kDc = kShape == kShapeChromaDc;
    const ptrdiff_t end = (kDc ? maxNumCoeff : kMax) - 1;
    uint8_t *const sigEnd = cs.sig + (kDc ? 0 : end);
    uint8_t *const lastEnd = kLastAfterSig != 0 ? sigEnd + kLastAfterSig : cs.last + (kDc ? 0 : end);
    const uint8_t *const scanEnd = scan + end;
    ptrdiff_t j = -end;
    if constexpr (kShape == kShape8x8) {
        const uint8_t *const sigMap = (mbField ? kav_h264_cabacSigCtx8x8Field : kav_h264_cabacSigCtx8x8) + end;
        const uint8_t *const lastMap = kav_h264_cabacLastCtx8x8 + end;
        for (; j != 0; ++j) {
            if (!engineDecision(e, cs.sig + sigMap[j])) continue;
            pos[n++] = scanEnd[j];
            if (engineDecision(e, cs.last + lastMap[j])) break;
        }
    } else if constexpr (kDc) {
        // 4:2:0 has one context per position (the last two share one); 4:2:2
        // steps every two positions.
        const int shift = maxNumCoeff == 8 ? 1 : 0;
        for (; j != 0; ++j) {
            const ptrdiff_t q = (end + j) >> shift;
            const ptrdiff_t inc = q < 2 ? q : 2;
            if (!engineDecision(e, sigEnd + inc)) continue;
            pos[n++] = scanEnd[j];
            if (engineDecision(e, lastEnd + inc)) break;
        }
    } else {
        for (; j != 0; ++j) {
            if (!engineDecision(e, sigEnd + j)) continue;
            pos[n++] = scanEnd[j];
            if (engineDecision(e, lastEnd + j)) break;
        }
    }
    // Without a last flag set, the final position is significant.
    if (j == 0) pos[n++] = scanEnd[0];

    // Levels in reverse scanning order. The contexts follow the count of
    // levels equal to 1 until the first level above 1, and after it only the
    // count of levels above 1, so the two stretches are two loops with a
    // context pointer each that steps up to its cap: no state to look up per
    // coefficient, and the common level of 1 costs one decision and a sign.
    uint8_t *const absState = cs.abs;
    const int count = static_cast<int>(n);
    ptrdiff_t k = n - 1;
    uint8_t *first = absState + 1;
    uint8_t *const firstLast = absState + 4;
    for (;;) {
        if (engineDecision(e, first)) break;
        dst[pos[k]] = engineSignOfOne(e);
        if (--k < 0) return count;
        first = std::min(first + 1, firstLast);
    }
    // Chroma DC caps the count of levels above 1 at 3.
    uint8_t *const gt1Last = absState + (kShape == kShapeChromaDc ? 8 : 9);
    uint8_t *gt1 = absState + 5;
    for (;;) {
        // The first bin of this level was 1.
        int32_t level = 2;
        while (level < 15 && engineDecision(e, gt1)) ++level;
        if (level == 15) {
            int ones = 0;
            int32_t suffix = 0;
            while (engineBypass(e)) {
                suffix += int32_t{1} << ones;
                if (++ones == kMaxEscapeOnes) return -1;
            }
            int32_t rest = 0;
            for (int b = 0; b < ones; ++b) rest = (rest << 1) | engineBypass(e);
            level += suffix + rest;
        }
        gt1 = std::min(gt1 + 1, gt1Last);
        dst[pos[k]] = engineSign(e, level);
        for (;;) {
            if (--k < 0) return count;
            if (engineDecision(e, absState)) break;
            dst[pos[k]] = engineSignOfOne(e);
        }
    }
}

template <ptrdiff_t kLastAfterSig, typename M>
KAV_H264_CABAC_INLINE kav_c_status_t parseLuma(Engine &e, const Ctx<M> *s, int pl, bool intra16x16) {
    M *mb = s->mb;
    KavCMedia_H264Coeffs_t *co = s->coeffs;
    if (intra16x16) {
        const int cbfInc = cbfCondDc(s, s->mbA, pl) + 2 * cbfCondDc(s, s->mbB, pl);
        const int n = decodeBlock<kShape4x4, 16, kLastAfterSig>(e, s->mbField, catStates(e, s->mbField, kCatDc[pl]), true, cbfInc, co->dc[pl],
                                                 kav_h264_identityScan);
        if (n < 0) return KAV_FORMAT_ERR;
        if (n > 0) mb->cbfDc = static_cast<uint8_t>(mb->cbfDc | (1u << pl));
    }
    const uint32_t cbp = mb->cbp & 0xFu;
    if (cbp == 0) return KAV_OK;
    // The plane's flags gather in a register and go to the record at the
    // end, also when a block fails.
    uint32_t cbf = mb->cbf[pl];
    const uint32_t before = cbf;
    kav_c_status_t st = KAV_OK;
    if (mb->transform8x8) {
        const bool hasFlag = s->chromaArrayType == 3;
        const CatStates cs = catStates(e, s->mbField, kCat8x8[pl]);
        for (int b8 = 0; b8 < 4; ++b8) {
            if (((cbp >> b8) & 1) == 0) continue;
            const int col = 2 * (b8 & 1), row = 2 * (b8 >> 1);
            int cbfInc = 0;
            if (hasFlag) cbfInc = cbfCond8x8(s, pl, col - 1, row) + 2 * cbfCond8x8(s, pl, col, row - 1);
            const int n = decodeBlock<kShape8x8, 64>(e, s->mbField, cs, hasFlag, cbfInc, co->coeff8x8[pl][b8], s->scan8x8);
            if (n < 0) {
                st = KAV_FORMAT_ERR;
                break;
            }
            if (n == 0) continue;  // only 4:4:4 has a flag that can say "not coded"
            const int base = row * 4 + col;
            // The four 4x4 places of the block: two pairs of bytes.
            const uint16_t pair = static_cast<uint16_t>(n * 0x0101);
            std::memcpy(&mb->totalCoeff[pl][base], &pair, 2);
            std::memcpy(&mb->totalCoeff[pl][base + 4], &pair, 2);
            cbf |= 0x33u << base;
            // The next blocks' flag contexts read this one's from the record.
            mb->cbf[pl] = static_cast<uint16_t>(cbf);
        }
    } else {
        const CatStates cs = catStates(e, s->mbField, intra16x16 ? kCatAc[pl] : kCat4x4[pl]);
        uint32_t grid = cbfEdgeGrid(s, pl);
        // Flags already set (none after a reset) take their grid places.
        for (uint32_t rest = cbf; rest != 0; rest &= rest - 1) {
            const int r = __builtin_ctz(rest);
            grid |= 1u << (r + 6 + (r >> 2));
        }
        for (int b8 = 0; b8 < 4 && st == KAV_OK; ++b8) {
            if (((cbp >> b8) & 1) == 0) continue;
            for (int i = 4 * b8; i < 4 * b8 + 4; ++i) {
                const int r = kRasterOfBlk[i];
                // Inside the macroblock a block's flag is its bit: blocks of
                // uncoded 8x8 quadrants have none.
                const uint32_t near = grid >> (kGridOfBlk[i] - 5);
                const int cbfInc = static_cast<int>(((near >> 4) & 1u) + 2 * (near & 1u));
                const int n = intra16x16 ? decodeBlock<kShape4x4, 15, kLastAfterSig>(e, s->mbField, cs, true, cbfInc, co->coeff4x4[pl][r],
                                                                       s->scan4x4 + 1)
                                         : decodeBlock<kShape4x4, 16, kLastAfterSig>(e, s->mbField, cs, true, cbfInc, co->coeff4x4[pl][r],
                                                                       s->scan4x4);
                if (n < 0) {
                    st = KAV_FORMAT_ERR;
                    break;
                }
                if (n == 0) continue;
                mb->totalCoeff[pl][r] = static_cast<uint8_t>(n);
                cbf |= 1u << r;
                grid |= 1u << kGridOfBlk[i];
            }
        }
    }
    mb->cbf[pl] = static_cast<uint16_t>(cbf);
    if (pl == 0) mb->nzMask = static_cast<uint16_t>(mb->nzMask | (cbf & ~before));
    return st;
}

template <typename M>
KAV_H264_CABAC_INLINE kav_c_status_t parseChroma(Engine &e, const Ctx<M> *s) {
    M *mb = s->mb;
    KavCMedia_H264Coeffs_t *co = s->coeffs;
    const int numC8x8 = s->chromaArrayType == 2 ? 2 : 1;
    const int numBlk = 4 * numC8x8;
    const int pattern = mb->cbp >> 4;
    if (pattern == 0) return KAV_OK;
    const CatStates dc = catStates(e, s->mbField, KAV_H264_CAT_CHROMA_DC);
    for (int c = 0; c < 2; ++c) {
        const int cbfInc = cbfCondChromaDc(s, s->mbA, c) + 2 * cbfCondChromaDc(s, s->mbB, c);
        const int n =
            decodeBlock<kShapeChromaDc, 8, kLastAfterSigLuma>(e, s->mbField, dc, true, cbfInc, co->dc[1 + c], kav_h264_identityScan, numBlk);
        if (n < 0) return KAV_FORMAT_ERR;
        if (n > 0) mb->cbfDc = static_cast<uint8_t>(mb->cbfDc | (1u << (1 + c)));
    }
    if (pattern != 2) return KAV_OK;
    const int topBlkRow = numBlk / 2 - 1;  // bottom chroma row of the macroblock above
    const CatStates ac = catStates(e, s->mbField, KAV_H264_CAT_CHROMA_AC);
    for (int c = 0; c < 2; ++c) {
        for (int blk = 0; blk < numBlk; ++blk) {
            const int col = blk & 1, row = blk >> 1;
            const int condA = col == 0 ? cbfCondChromaAc(s, s->leftC[row], c, s->leftRowC[row] * 2 + 1)
                                       : cbfCondChromaAc(s, mb, c, blk - 1);
            const int condB = row == 0 ? cbfCondChromaAc(s, s->mbB, c, topBlkRow * 2 + col)
                                       : cbfCondChromaAc(s, mb, c, blk - 2);
            const int n =
                decodeBlock<kShape4x4, 15, kLastAfterSigLuma>(e, s->mbField, ac, true, condA + 2 * condB, co->coeff4x4[1 + c][blk], s->scan4x4 + 1);
            if (n < 0) return KAV_FORMAT_ERR;
            if (n == 0) continue;
            mb->totalCoeff[1 + c][blk] = static_cast<uint8_t>(n);
            mb->cbf[1 + c] = static_cast<uint16_t>(mb->cbf[1 + c] | (1u << blk));
        }
    }
    return KAV_OK;
}

// The Cb and Cr planes of 4:4:4 out of line, taking the engine from the
// record: a second inlined copy of the luma loops, or an engine whose
// address escapes, would crowd the 4:2:0 path out of its registers.
template <typename M>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
kav_c_status_t parseCbCr(const Ctx<M> *s, bool intra16x16) {
    Engine e = KavCMedia_H264CabacEngine_load(s->cabac);
    kav_c_status_t st = KAV_OK;
    for (int pl = 1; pl < s->numComponents && st == KAV_OK; ++pl)
        st = parseLuma<kLastAfterSigCbCr>(e, s, pl, intra16x16);
    KavCMedia_H264CabacEngine_store(e, s->cabac);
    return st;
}

template <typename M>
KAV_H264_CABAC_INLINE kav_c_status_t parseMb(const Ctx<M> *s, bool intra16x16) {
    Engine e = KavCMedia_H264CabacEngine_load(s->cabac);
    kav_c_status_t st = parseLuma<kLastAfterSigLuma>(e, s, 0, intra16x16);
    if (st == KAV_OK && s->numComponents > 1) {
        KavCMedia_H264CabacEngine_store(e, s->cabac);
        st = parseCbCr(s, intra16x16);
        e = KavCMedia_H264CabacEngine_load(s->cabac);
    }
    if (st == KAV_OK && (s->chromaArrayType == 1 || s->chromaArrayType == 2)) st = parseChroma(e, s);
    KavCMedia_H264CabacEngine_store(e, s->cabac);
    if (st != KAV_OK) return st;
    return KavCMedia_H264Bits_overrun(s->cabac->bits) ? KAV_FORMAT_ERR : KAV_OK;
}

}  // namespace

int KavCMedia_H264CabacResidual_block(const KavCMedia_H264CabacResidualCtx_t *s, int cat, int cbfInc, int32_t *coeff,
                                      int maxNumCoeff) {
    for (int i = 0; i < maxNumCoeff; ++i) coeff[i] = 0;
    Engine e = KavCMedia_H264CabacEngine_load(s->cabac);
    int n;
    const bool is8x8 = cat == 5 || cat == 9 || cat == 13;
    const CatStates cs = catStates(e, s->mbField, cat);
    if (is8x8)
        n = decodeBlock<kShape8x8, 64>(e, s->mbField, cs, s->chromaArrayType == 3, cbfInc, coeff, kav_h264_identityScan);
    else if (cat == KAV_H264_CAT_CHROMA_DC)
        n = decodeBlock<kShapeChromaDc, 8>(e, s->mbField, cs, true, cbfInc, coeff, kav_h264_identityScan, maxNumCoeff);
    else if (maxNumCoeff == 15)
        n = decodeBlock<kShape4x4, 15>(e, s->mbField, cs, true, cbfInc, coeff, kav_h264_identityScan);
    else
        n = decodeBlock<kShape4x4, 16>(e, s->mbField, cs, true, cbfInc, coeff, kav_h264_identityScan);
    KavCMedia_H264CabacEngine_store(e, s->cabac);
    return n;
}

kav_c_status_t KavCMedia_H264CabacResidual_parse(const KavCMedia_H264CabacResidualCtx_t *s, bool intra16x16) {
    return parseMb(s, intra16x16);
}

kav_c_status_t KavCMedia_H264CabacResidual_parse(const KavCMedia_H264CabacResidualMbCtx_t *s, bool intra16x16) {
    return parseMb(s, intra16x16);
}
