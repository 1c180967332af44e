// kavCMedia/h264/KavCMediaH264MbMvp.cpp
// Motion-vector prediction and the P and B macroblocks that are not direct:
// partitions and sub-partitions, reference indices and vector differences
// (with their CABAC context conditions), the predicted vectors and P_Skip.
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"

namespace kav::h264mb {

namespace {

// The prediction from neighbours A (left) and B (above) already looked up.
void predictMvFrom(const Walk &w, uint32_t list, int x4, int y4, int w4, int ref, Shape shape, const MvNb &a,
                   const MvNb &b, int32_t out[2]) {
    MvNb c = neighbourMv(w, list, x4 + w4, y4 - 1, 3);
    if (!c.avail) c = neighbourMv(w, list, x4 - 1, y4 - 1, 3);
    predictFromNeighbours(a, b, c, ref, shape, out);
}

}  // namespace

void predictMv(const Walk &w, uint32_t list, int x4, int y4, int w4, int ref, Shape shape, int32_t out[2]) {
    predictMvFrom(w, list, x4, y4, w4, ref, shape, neighbourMv(w, list, x4 - 1, y4), neighbourMv(w, list, x4, y4 - 1, 3),
                  out);
}

namespace {

// Partition p of a macroblock split whole (kind 0), into 16x8 halves (1) or
// 8x16 halves (2) outside MBAFF frames, as one word. Its neighbours are
// fixed cells of fixed records, read without locating them; of the
// macroblock's own cells only the first partition's are asked for, and they
// are set by then.
template <int Kind, int P>
__attribute__((always_inline)) inline uint32_t predictPartWord(const Walk &w, uint32_t list, int ref) {
    if constexpr (Kind == 1 && P == 1) {
        // C (right of the macroblock's second row) is never available: D is
        // the left macroblock's cell 7.
        return predictMvWord(recordMvWord(w.nA, list, 11), recordMvWord(w.mb, list, 4), recordMvWord(w.nA, list, 7),
                             w.nA != nullptr, true, w.nA != nullptr, ref, k16x8Bottom);
    } else if constexpr (Kind == 2 && P == 1) {
        const MbInfo *c = w.nC != nullptr ? w.nC : w.nB;
        return predictMvWord(recordMvWord(w.mb, list, 1), recordMvWord(w.nB, list, 14),
                             recordMvWord(c, list, w.nC != nullptr ? 12 : 13), true, w.nB != nullptr, c != nullptr, ref,
                             k8x16Right);
    } else {
        // The first partition: C above-right of its top row, else D.
        const MbInfo *cRec = Kind == 2 ? w.nB : w.nC;
        const MbInfo *c = cRec != nullptr ? cRec : w.nD;
        const uint32_t cCell = cRec != nullptr ? (Kind == 2 ? 14 : 12) : 15;
        constexpr Shape shape = Kind == 0 ? kMedian : (Kind == 1 ? k16x8Top : k8x16Left);
        return predictMvWord(recordMvWord(w.nA, list, 3), recordMvWord(w.nB, list, 12), recordMvWord(c, list, cCell),
                             w.nA != nullptr, w.nB != nullptr, c != nullptr, ref, shape);
    }
}

}  // namespace

void predictMvPartFrame(const Walk &w, uint32_t list, int kind, int p, int ref, int32_t out[2]) {
    uint32_t v;
    if (kind == 0) v = predictPartWord<0, 0>(w, list, ref);
    else if (kind == 1) v = p == 0 ? predictPartWord<1, 0>(w, list, ref) : predictPartWord<1, 1>(w, list, ref);
    else v = p == 0 ? predictPartWord<2, 0>(w, list, ref) : predictPartWord<2, 1>(w, list, ref);
    const int32_t zero[2] = {0, 0};
    addMvd(v, zero, out);
}

__attribute__((noinline)) void setMotionRect(Walk &w, uint32_t list, int x4, int y4, int w4, int h4,
                                             const MotionWords &mw) {
    if (w4 <= 0 || h4 <= 0) return;
    fillMotion(w.mb, list, x4, y4, w4, h4, mw);
    const uint32_t rowBits = ((1u << w4) - 1u) << x4;
    uint32_t done = 0;
    for (int y = y4; y < y4 + h4; ++y) done |= rowBits << (4 * y);
    w.mvDone = static_cast<uint16_t>(w.mvDone | done);
}

namespace {

// A neighbour of a skipped macroblock that holds it still: it predicts from
// the first reference with a zero vector in the given cell.
bool stillOnFirstRef(const MbInfo *n, uint32_t cell, uint32_t b8) {
    uint32_t mv;
    std::memcpy(&mv, n->mv[0][cell], sizeof(mv));
    return !n->isIntra && n->refIdx[0][b8] == 0 && mv == 0;
}

}  // namespace

void decodePSkip(Walk &w) {
    MbInfo *m = w.mb;
    m->type = KAV_H264_MB_PSKIP;
    m->skip = 1;  // qpY is the slice's running QP, set as the macroblock began
    int32_t mv[2] = {0, 0};
    if (!w.mbaff) {
        // Most skipped macroblocks of a still picture stop here: A is cell 3
        // of the left macroblock (its 8x8 block 1), B cell 12 of the upper
        // one (block 2).
        const MbInfo *a = w.nA, *b = w.nB;
        if (a == nullptr || b == nullptr || stillOnFirstRef(a, 3, 1) || stillOnFirstRef(b, 12, 2)) {
            setMotion(w, 0, 0, 0, 4, 4, 0, mv);
            queueMc(w, 0, 0, 4, 4);
            return;
        }
        // Else the median rule of a whole macroblock on the first reference.
        const int32_t none[2] = {0, 0};
        addMvd(predictPartWord<0, 0>(w, 0, 0), none, mv);
        setMotion(w, 0, 0, 0, 4, 4, 0, mv);
        queueMc(w, 0, 0, 4, 4);
        return;
    }
    // A and B as the median prediction asks for them (the row above is
    // the same for every dy).
    const MvNb a = neighbourMv(w, 0, -1, 0), b = neighbourMv(w, 0, 0, -1, 3);
    const bool zero = !a.avail || !b.avail || (a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0) ||
                      (b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0);
    if (!zero) predictMvFrom(w, 0, 0, 0, 4, 0, kMedian, a, b, mv);
    setMotion(w, 0, 0, 0, 4, 4, 0, mv);
    queueMc(w, 0, 0, 4, 4);
}

namespace {

// The neighbour record holding 4x4 cell (x4, y4) relative to the current
// macroblock (inside, left or above, never both outside), and the cell
// inside it; in MBAFF frames the neighbour inside the left / upper pair.
// Inline, frames and fields answered from the fixed neighbours: asked two to
// four times a partition, and the call cost more than the answer.
__attribute__((always_inline)) inline const MbInfo *cabacNeighbour(const Walk &w, int x4, int y4, uint32_t *cell) {
    if (x4 >= 0 && y4 >= 0) {
        *cell = static_cast<uint32_t>(y4 * 4 + x4);
        return w.mb;
    }
    if (!w.mbaff) {
        // The left macroblock's last column, or the upper one's last row.
        *cell = x4 < 0 ? static_cast<uint32_t>(y4 * 4 + 3) : static_cast<uint32_t>(12 + x4);
        return x4 < 0 ? w.nA : w.nB;
    }
    int yW;
    const MbInfo *n = neighbourMbaff(w, x4 < 0 ? -1 : 4 * x4, y4 < 0 ? -1 : 4 * y4, 16, 16, &yW);
    *cell = static_cast<uint32_t>((yW >> 2) * 4 + ((x4 + 4) & 3));
    return n;
}

__attribute__((always_inline)) inline int refIdxCond(const Walk &w, uint32_t list, int x4, int y4) {
    uint32_t cell;
    const MbInfo *n = cabacNeighbour(w, x4, y4, &cell);
    if (n == nullptr || n->skip || n->isIntra) return 0;
    const uint32_t b8 = ((cell >> 3) << 1) | ((cell & 3) >> 1);
    if ((n->directMask >> b8) & 1u) return 0;
    // A field neighbour of a frame macroblock counts its indices in fields.
    const int zero = (w.mbaff && !w.mbField && n->fieldMb) ? 1 : 0;
    return n->refIdx[list][b8] > zero ? 1 : 0;
}

// Both absolute differences of the cell at (x4, y4) as the current
// macroblock counts them, x in the low half and y in the high half, so that
// the two neighbours' sums are one addition (each sum is at most 510).
__attribute__((always_inline)) inline uint32_t mvdAbsAt(const Walk &w, uint32_t list, int x4, int y4) {
    uint32_t cell;
    const MbInfo *n = cabacNeighbour(w, x4, y4, &cell);
    if (n == nullptr) return 0;
    const uint8_t *p = n->mvdAbs[list][cell];
    uint32_t y = p[1];
    // A field neighbour of a frame macroblock counts rows in fields, and
    // the other way round; inside the macroblock nothing is scaled.
    if (w.mbaff && n != w.mb) {
        if (!w.mbField && n->fieldMb) y *= 2;
        else if (w.mbField && !n->fieldMb) y /= 2;
    }
    return p[0] | y << 16;
}

// Records a partition's reference index early, for the contexts of the
// partitions after it: the bytes of its 8x8 blocks in one masked store.
void setPartRefIdx(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, int ref) {
    const uint32_t row = w4 >= 4 ? 0xFFFFu : 0xFFu << (8 * (x4 >> 1));
    const uint32_t mask = h4 >= 4 ? row * 0x10001u : row << (16 * (y4 >> 1));
    uint32_t v;
    std::memcpy(&v, w.mb->refIdx[list], 4);
    v = (v & ~mask) | (static_cast<uint32_t>(static_cast<uint8_t>(ref)) * 0x01010101u & mask);
    std::memcpy(w.mb->refIdx[list], &v, 4);
}

void subPartRect(uint32_t b8, uint32_t sub, int k, int *x4, int *y4, int *w4, int *h4) {
    *x4 = 2 * static_cast<int>(b8 & 1);
    *y4 = 2 * static_cast<int>(b8 >> 1);
    *w4 = *h4 = 2;
    if (sub == 1) {
        *y4 += k;
        *h4 = 1;
    } else if (sub == 2) {
        *x4 += k;
        *w4 = 1;
    } else if (sub == 3) {
        *x4 += k & 1;
        *y4 += k >> 1;
        *w4 = *h4 = 1;
    }
}

__attribute__((noinline)) kav_c_status_t readRefCabac(Walk &w, uint32_t list, int *ref, int x4, int y4, int w4,
                                                     int h4) {
    const int inc = refIdxCond(w, list, x4 - 1, y4) + 2 * refIdxCond(w, list, x4, y4 - 1);
    const int v = KavCMedia_H264MbCabac_refIdx(w.cabac, inc);
    if (static_cast<uint32_t>(v) >= w.numRefActive[list]) return KAV_FORMAT_ERR;
    *ref = v;
    setPartRefIdx(w, list, x4, y4, w4, h4, v);
    return KAV_OK;
}

// Inline: the rectangle is a constant at most sites, and the CAVLC reading
// is a few instructions; the CABAC one is out of line.
__attribute__((always_inline)) inline kav_c_status_t readRef(Walk &w, uint32_t list, bool ref0, int *ref, int x4, int y4,
                                                             int w4, int h4) {
    const uint32_t active = w.numRefActive[list];
    if (active == 0) return KAV_FORMAT_ERR;
    if (active == 1 || ref0) {
        *ref = 0;
        return KAV_OK;
    }
    if (w.cabac != nullptr) return readRefCabac(w, list, ref, x4, y4, w4, h4);
    uint32_t v;
    if (active == 2) {
        if (KavCMedia_H264Bits_nextUeIsLong(w.b)) return KAV_FORMAT_ERR;
        v = KavCMedia_H264Bits_readTe(w.b, 1);
    } else if (!KavCMedia_H264Bits_readUeShort(w.b, &v)) {
        return KAV_FORMAT_ERR;
    }
    if (v >= active) return KAV_FORMAT_ERR;
    *ref = static_cast<int>(v);
    return KAV_OK;
}

// The absolute differences of both components, capped at 255, in every cell
// of the partition: one store per row of cells, the pair repeated across it.
void setMvdAbs(Walk &w, uint32_t list, int x4, int y4, int w4, int h4, const int32_t mvd[2]) {
    const uint8_t pair[2] = {static_cast<uint8_t>(std::min<int32_t>(mvd[0] < 0 ? -mvd[0] : mvd[0], 255)),
                             static_cast<uint8_t>(std::min<int32_t>(mvd[1] < 0 ? -mvd[1] : mvd[1], 255))};
    uint16_t p16;
    std::memcpy(&p16, pair, 2);
    const uint64_t row = p16 * uint64_t{0x0001000100010001};
    for (int y = y4; y < y4 + h4; ++y) {
        uint8_t *d = w.mb->mvdAbs[list][y * 4 + x4];
        if (w4 == 4) std::memcpy(d, &row, 8);
        else if (w4 == 2) std::memcpy(d, &row, 4);
        else std::memcpy(d, &row, 2);
    }
}

// A vector difference beyond the level limits is damage.
inline bool mvdInLimits(int32_t v) { return v >= -32768 && v <= 32767; }

__attribute__((noinline)) bool readMvdCabac(Walk &w, int32_t mvd[2], uint32_t list, int x4, int y4, int w4, int h4) {
    // Both components' neighbours lie outside the partition, so both sums
    // are taken before either component is read.
    const uint32_t sums = mvdAbsAt(w, list, x4 - 1, y4) + mvdAbsAt(w, list, x4, y4 - 1);
    KavCMedia_H264MbCabac_mvd(w.cabac, sums & 0xFFFFu, sums >> 16, mvd);
    if (!mvdInLimits(mvd[0]) || !mvdInLimits(mvd[1])) return false;
    setMvdAbs(w, list, x4, y4, w4, h4, mvd);
    return true;
}

// The CAVLC pair is a few instructions: inline at every site, the CABAC
// reading out of line.
__attribute__((always_inline)) inline bool readMvd(Walk &w, int32_t mvd[2], uint32_t list, int x4, int y4, int w4, int h4) {
    if (w.cabac != nullptr) return readMvdCabac(w, mvd, list, x4, y4, w4, h4);
    KavCMedia_H264Bits_readSePair(w.b, mvd);
    return mvdInLimits(mvd[0]) && mvdInLimits(mvd[1]);
}

// Partition P of a macroblock split whole (Kind 0), into 16x8 halves (1)
// or 8x16 halves (2): its rectangle in 4x4 blocks and its prediction rule.
template <int Kind, int P>
struct Part {
    static constexpr int x4 = Kind == 2 ? 2 * P : 0, y4 = Kind == 1 ? 2 * P : 0;
    static constexpr int w4 = Kind == 2 ? 2 : 4, h4 = Kind == 1 ? 2 : 4;
    static constexpr Shape shape =
        Kind == 0 ? kMedian : (Kind == 1 ? (P == 0 ? k16x8Top : k16x8Bottom) : (P == 0 ? k8x16Left : k8x16Right));
};

// The motion of one list of partition P from its index and difference.
template <int Kind, int P>
__attribute__((always_inline)) inline void setPartMotion(Walk &w, uint32_t list, int ref, const int32_t mvd[2]) {
    using R = Part<Kind, P>;
    int32_t mv[2];
    if (w.mbaff) {
        predictMv(w, list, R::x4, R::y4, R::w4, ref, R::shape, mv);
        mv[0] = static_cast<int16_t>(mv[0] + mvd[0]);
        mv[1] = static_cast<int16_t>(mv[1] + mvd[1]);
    } else {
        addMvd(predictPartWord<Kind, P>(w, list, ref), mvd, mv);
    }
    setMotion(w, list, R::x4, R::y4, R::w4, R::h4, ref, mv);
}

// P_L0_16x16, P_L0_L0_16x8 and P_L0_L0_8x16, and B macroblocks of the same
// shapes with the lists of each partition in pred (bit 0 list 0, bit 1 list
// 1; Lists 1 in P slices):
// indices, differences, then the motion in partition order. Written out
// per shape, so that every rectangle is a constant.
template <int Kind, uint32_t Lists>
kav_c_status_t decodeParts(Walk &w, const uint8_t pred[2]) {
    using R0 = Part<Kind, 0>;
    using R1 = Part<Kind, 1>;
    constexpr bool two = Kind != 0;
    int refs[2][2] = {{-1, -1}, {-1, -1}};
    int32_t mvd[2][2][2] = {};
    kav_c_status_t st;
    for (uint32_t l = 0; l < Lists; ++l) {
        if ((pred[0] >> l) & 1u)
            if ((st = readRef(w, l, false, &refs[l][0], R0::x4, R0::y4, R0::w4, R0::h4)) != KAV_OK) return st;
        if (two && ((pred[1] >> l) & 1u))
            if ((st = readRef(w, l, false, &refs[l][1], R1::x4, R1::y4, R1::w4, R1::h4)) != KAV_OK) return st;
    }
    for (uint32_t l = 0; l < Lists; ++l) {
        if (((pred[0] >> l) & 1u) && !readMvd(w, mvd[l][0], l, R0::x4, R0::y4, R0::w4, R0::h4)) return KAV_FORMAT_ERR;
        if (two && ((pred[1] >> l) & 1u) && !readMvd(w, mvd[l][1], l, R1::x4, R1::y4, R1::w4, R1::h4))
            return KAV_FORMAT_ERR;
    }
    // A list a partition does not use stays as the macroblock's reset left
    // it: no vector, no index, no picture.
    for (uint32_t l = 0; l < Lists; ++l)
        if ((pred[0] >> l) & 1u) setPartMotion<Kind, 0>(w, l, refs[l][0], mvd[l][0]);
    queueMc(w, R0::x4, R0::y4, R0::w4, R0::h4);
    if constexpr (two) {
        for (uint32_t l = 0; l < Lists; ++l)
            if ((pred[1] >> l) & 1u) setPartMotion<Kind, 1>(w, l, refs[l][1], mvd[l][1]);
        queueMc(w, R1::x4, R1::y4, R1::w4, R1::h4);
    }
    return KAV_OK;
}

}  // namespace

kav_c_status_t decodeP(Walk &w, uint32_t mbType) {
    MbInfo *m = w.mb;
    kav_c_status_t st;
    static constexpr uint8_t kTypes[5] = {KAV_H264_MB_P16X16, KAV_H264_MB_P16X8, KAV_H264_MB_P8X16, KAV_H264_MB_P8X8,
                                          KAV_H264_MB_P8X8REF0};
    m->type = kTypes[mbType];
    bool subSmall = false;
    if (mbType < 3) {
        // Only list 0, in one partition or both.
        static constexpr uint8_t kL0[2] = {1, 1};
        st = mbType == 0   ? decodeParts<0, 1>(w, kL0)
             : mbType == 1 ? decodeParts<1, 1>(w, kL0)
                           : decodeParts<2, 1>(w, kL0);
        if (st != KAV_OK) return st;
    } else {
        uint32_t sub[4];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (w.cabac != nullptr) {
                sub[b8] = static_cast<uint32_t>(KavCMedia_H264MbCabac_subMbTypeP(w.cabac));
                subSmall = subSmall || sub[b8] != 0;
                continue;
            }
            if (!KavCMedia_H264Bits_readUeShort(w.b, &sub[b8])) return KAV_FORMAT_ERR;
            if (sub[b8] > 3) return KAV_FORMAT_ERR;
            subSmall = subSmall || sub[b8] != 0;
        }
        int refs[4];
        for (uint32_t b8 = 0; b8 < 4; ++b8)
            if ((st = readRef(w, 0, mbType == 4, &refs[b8], 2 * static_cast<int>(b8 & 1), 2 * static_cast<int>(b8 >> 1),
                              2, 2)) != KAV_OK)
                return st;
        int32_t mvd[4][4][2];
        static constexpr int kNum[4] = {1, 2, 2, 4};
        for (uint32_t b8 = 0; b8 < 4; ++b8)
            for (int k = 0; k < kNum[sub[b8]]; ++k) {
                int x4, y4, w4, h4;
                subPartRect(b8, sub[b8], k, &x4, &y4, &w4, &h4);
                if (!readMvd(w, mvd[b8][k], 0, x4, y4, w4, h4)) return KAV_FORMAT_ERR;
            }
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            for (int k = 0; k < kNum[sub[b8]]; ++k) {
                int x4, y4, w4, h4;
                subPartRect(b8, sub[b8], k, &x4, &y4, &w4, &h4);
                int32_t mv[2];
                predictMv(w, 0, x4, y4, w4, refs[b8], kMedian, mv);
                mv[0] = static_cast<int16_t>(mv[0] + mvd[b8][k][0]);
                mv[1] = static_cast<int16_t>(mv[1] + mvd[b8][k][1]);
                setMotion(w, 0, x4, y4, w4, h4, refs[b8], mv);
                queueMc(w, x4, y4, w4, h4);
            }
        }
    }
    if ((st = readCbp(w, false)) != KAV_OK) return st;
    // P_8x8 with sub-partitions below 8x8 keeps the 4x4 transform.
    if ((m->cbp & 15) != 0 && w.s->pps->transform8x8Mode && !subSmall)
        m->transform8x8 = static_cast<uint8_t>(w.cabac != nullptr ? KavCMedia_H264MbCabac_transform8x8(w.cabac, w.nA, w.nB)
                                                                   : static_cast<int>(KavCMedia_H264Bits_readBit(w.b)));
    m->qpY = static_cast<int8_t>(w.qp);
    if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    w.reconKind = KAV_H264_RECON_INTER;
    return KAV_OK;
}

namespace {

// Prediction of each partition of B_16x16 .. B_Bi_Bi_8x16 (mb_type 1..21):
// bit 0 list 0, bit 1 list 1.
constexpr uint8_t kBPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
constexpr uint8_t kBSubPred[13] = {0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};
constexpr uint8_t kBSubShape[13] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};  // 8x8, 8x4, 4x8, 4x4

}  // namespace

kav_c_status_t decodeB(Walk &w, uint32_t mbType) {
    MbInfo *m = w.mb;
    kav_c_status_t st;
    bool noSmall = true;
    if (mbType == 0) {
        m->type = KAV_H264_MB_B_DIRECT16X16;
        if (!decodeDirectMb(w)) return KAV_FORMAT_ERR;
        noSmall = w.s->sps->direct8x8Inference;
    } else if (mbType < 22) {
        uint8_t pred[2];
        if (mbType <= 3) {
            m->type = KAV_H264_MB_B16X16;
            pred[0] = pred[1] = static_cast<uint8_t>(mbType);
            if ((st = decodeParts<0, 2>(w, pred)) != KAV_OK) return st;
        } else {
            const uint32_t k = mbType - 4;
            pred[0] = kBPairs[k >> 1][0];
            pred[1] = kBPairs[k >> 1][1];
            if (k & 1) {
                m->type = KAV_H264_MB_B8X16;
                st = decodeParts<2, 2>(w, pred);
            } else {
                m->type = KAV_H264_MB_B16X8;
                st = decodeParts<1, 2>(w, pred);
            }
            if (st != KAV_OK) return st;
        }
    } else {
        m->type = KAV_H264_MB_B8X8;
        uint32_t sub[4];
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (w.cabac != nullptr) {
                sub[b8] = static_cast<uint32_t>(KavCMedia_H264MbCabac_subMbTypeB(w.cabac));
            } else {
                if (!KavCMedia_H264Bits_readUeShort(w.b, &sub[b8])) return KAV_FORMAT_ERR;
            }
            if (sub[b8] > 12) return KAV_FORMAT_ERR;
            if (sub[b8] == 0 ? !w.s->sps->direct8x8Inference : kBSubShape[sub[b8]] != 0) noSmall = false;
        }
        int refs[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
        for (uint32_t l = 0; l < 2; ++l)
            for (uint32_t b8 = 0; b8 < 4; ++b8)
                if (kBSubPred[sub[b8]] & (1u << l))
                    if ((st = readRef(w, l, false, &refs[l][b8], 2 * static_cast<int>(b8 & 1),
                                      2 * static_cast<int>(b8 >> 1), 2, 2)) != KAV_OK)
                        return st;
        static constexpr int kNum[4] = {1, 2, 2, 4};
        int32_t mvd[2][4][4][2] = {};
        for (uint32_t l = 0; l < 2; ++l)
            for (uint32_t b8 = 0; b8 < 4; ++b8)
                if (kBSubPred[sub[b8]] & (1u << l))
                    for (int k = 0; k < kNum[kBSubShape[sub[b8]]]; ++k) {
                        int x4, y4, w4, h4;
                        subPartRect(b8, kBSubShape[sub[b8]], k, &x4, &y4, &w4, &h4);
                        if (!readMvd(w, mvd[l][b8][k], l, x4, y4, w4, h4)) return KAV_FORMAT_ERR;
                    }
        SpatialDirect sd{};
        bool anyDirect = false;
        for (uint32_t b8 = 0; b8 < 4; ++b8) anyDirect = anyDirect || sub[b8] == 0;
        if (anyDirect && w.s->sh->directSpatialMvPred) sd = spatialDirectMb(w);
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (sub[b8] == 0) {
                if (!directBlock(w, b8, sd)) return KAV_FORMAT_ERR;
                continue;
            }
            const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
            const uint32_t shape = kBSubShape[sub[b8]];
            for (int k = 0; k < kNum[shape]; ++k) {
                int x4 = bx, y4 = by, w4 = 2, h4 = 2;
                if (shape == 1) {
                    y4 += k;
                    h4 = 1;
                } else if (shape == 2) {
                    x4 += k;
                    w4 = 1;
                } else if (shape == 3) {
                    x4 += k & 1;
                    y4 += k >> 1;
                    w4 = h4 = 1;
                }
                for (uint32_t l = 0; l < 2; ++l) {
                    if (!(kBSubPred[sub[b8]] & (1u << l))) {
                        clearList(w, l, x4, y4, w4, h4);
                        continue;
                    }
                    int32_t mv[2];
                    predictMv(w, l, x4, y4, w4, refs[l][b8], kMedian, mv);
                    mv[0] = static_cast<int16_t>(mv[0] + mvd[l][b8][k][0]);
                    mv[1] = static_cast<int16_t>(mv[1] + mvd[l][b8][k][1]);
                    setMotion(w, l, x4, y4, w4, h4, refs[l][b8], mv);
                }
                queueMc(w, x4, y4, w4, h4);
            }
        }
    }
    if ((st = readCbp(w, false)) != KAV_OK) return st;
    if ((m->cbp & 15) != 0 && w.s->pps->transform8x8Mode && noSmall)
        m->transform8x8 = static_cast<uint8_t>(w.cabac != nullptr ? KavCMedia_H264MbCabac_transform8x8(w.cabac, w.nA, w.nB)
                                                                   : static_cast<int>(KavCMedia_H264Bits_readBit(w.b)));
    m->qpY = static_cast<int8_t>(w.qp);
    if (m->cbp != 0 && (st = readQpDeltaAndResidual(w, false)) != KAV_OK) return st;
    w.reconKind = KAV_H264_RECON_INTER;
    return KAV_OK;
}

}  // namespace kav::h264mb
