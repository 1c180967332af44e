// kavCMedia/h264/KavCMediaH264MbDirect.cpp
// Direct prediction of B macroblocks: spatial and temporal, the co-located
// macroblock of the first list-1 picture across frames, fields and MBAFF
// frames, and B_Skip.
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"

#include "kavCMedia/h264/KavCMediaH264FrameThreads.h"
#include <cstdlib>
#include <cstring>

using namespace kav::h264mb;

namespace kav::h264mb {

namespace {

int minPositive(int a, int b) { return (a >= 0 && b >= 0) ? std::min(a, b) : std::max(a, b); }

// The body of KavCMedia_H264Mb_scaleTemporalMv, inline in the direct paths
// that run for every temporal direct block.
__attribute__((always_inline)) inline void scaleTemporal(bool copy, int32_t dsf, const int32_t mvCol[2], int32_t mvL0[2],
                                                        int32_t mvL1[2]) {
    for (int c = 0; c < 2; ++c) {
        const int32_t l0 = copy ? mvCol[c] : (dsf * mvCol[c] + 128) >> 8;
        mvL1[c] = copy ? 0 : l0 - mvCol[c];
        mvL0[c] = l0;
    }
}

}  // namespace

SpatialDirect spatialDirectMb(const Walk &w) {
    SpatialDirect d{};
    if (!w.mbaff) {
        // Outside MBAFF frames A, B and C (or D) are fixed cells of the
        // neighbour records, and the whole-macroblock prediction asks for the
        // same three: read once for both, as words.
        const MbInfo *c = w.nC != nullptr ? w.nC : w.nD;
        const uint32_t cCell = w.nC != nullptr ? 12 : 15;
        MvWord n[2][3];
        for (uint32_t l = 0; l < 2; ++l) {
            n[l][0] = recordMvWord(w.nA, l, 3);
            n[l][1] = recordMvWord(w.nB, l, 12);
            n[l][2] = recordMvWord(c, l, cCell);
            d.ref[l] = minPositive(n[l][0].ref, minPositive(n[l][1].ref, n[l][2].ref));
        }
        if (d.ref[0] < 0 && d.ref[1] < 0) {
            d.ref[0] = d.ref[1] = 0;
            return d;
        }
        const int32_t none[2] = {0, 0};
        for (uint32_t l = 0; l < 2; ++l)
            if (d.ref[l] >= 0)
                addMvd(predictMvWord(n[l][0], n[l][1], n[l][2], w.nA != nullptr, w.nB != nullptr, c != nullptr,
                                     d.ref[l], kMedian),
                       none, d.mv[l]);
        return d;
    }
    for (uint32_t l = 0; l < 2; ++l) {
        const MvNb a = neighbourMv(w, l, -1, 0), b = neighbourMv(w, l, 0, -1);
        MvNb c = neighbourMv(w, l, 4, -1);
        if (!c.avail) c = neighbourMv(w, l, -1, -1);
        d.ref[l] = minPositive(a.ref, minPositive(b.ref, c.ref));
    }
    if (d.ref[0] < 0 && d.ref[1] < 0) {
        d.ref[0] = d.ref[1] = 0;
        return d;
    }
    for (uint32_t l = 0; l < 2; ++l)
        if (d.ref[l] >= 0) {
            // The whole-macroblock prediction: its neighbours all lie
            // outside the macroblock.
            predictMv(w, l, 0, 0, 4, d.ref[l], kMedian, d.mv[l]);
        }
    return d;
}

namespace {

enum VertScale { kOneToOne, kFrmToFld, kFldToFrm };

// The block of the first list-1 picture that direct prediction copies its
// motion from, and how its vertical motion converts.
struct Colocated {
    bool intra;
    int ref;
    int32_t mv[2];
    int32_t picId;
    VertScale scale;
};

// Frame-parallel decoding: waits until the picture that holds record cm of
// frame store f has published the macroblock row of that record.
void awaitRecord(const Walk &w, const Picture *f, const MbInfo *cm) {
    if (w.s->ft == nullptr || f->widthMbs == 0 || f->mbPlaneStride == 0) return;
    const size_t idx = static_cast<size_t>(cm - f->mbs) % f->mbPlaneStride;
    if (f->coding == KAV_H264_CODED_FIELDS) {
        const size_t half = f->mbPlaneStride / 2;
        const uint32_t parity = idx >= half ? 1u : 0u;
        const int64_t row = static_cast<int64_t>((idx - parity * half) / f->widthMbs);
        KavCMedia_H264FrameThreads_awaitRows(w.s->ft, f->fields[parity], 16 * row + 15);
        return;
    }
    KavCMedia_H264FrameThreads_awaitRows(w.s->ft, f, 16 * static_cast<int64_t>(idx / f->widthMbs) + 15);
}

// Macroblock `addr` of picture F: pair order in MBAFF frames.
const MbInfo *colMbAt(const Picture *f, bool pairOrder, uint32_t addr) {
    if (!pairOrder) return f->mbs + addr;
    const uint32_t W = f->widthMbs, pair = addr / 2;
    return f->mbs + static_cast<size_t>(2 * (pair / W) + (addr & 1)) * W + pair % W;
}

// The motion of the co-located 4x4 block at sample (xCol, yM) of macroblock
// cm: list 0 when cm used it there, else list 1; none for intra.
__attribute__((always_inline)) inline void colocatedMotionAt(const MbInfo *cm, int xCol, int yM, int *ref,
                                                             int32_t mv[2], int32_t *picId) {
    *ref = -1;
    mv[0] = mv[1] = 0;
    *picId = -1;
    if (cm->isIntra) return;
    const uint32_t cb8 = static_cast<uint32_t>((xCol >> 3) + 2 * (yM >> 3));
    const uint32_t cell = static_cast<uint32_t>(4 * (yM >> 2) + (xCol >> 2));
    const uint32_t l = cm->refIdx[0][cb8] >= 0 ? 0 : 1;
    *ref = cm->refIdx[l][cb8];
    mv[0] = cm->mv[l][cell][0];
    mv[1] = cm->mv[l][cell][1];
    *picId = cm->refPicId[l][cb8];
}

Colocated colocated(const Walk &w, int xCol, int yCol) {
    const Picture *l1 = w.refList[1][0];
    const Picture *f = l1->frame != nullptr ? l1->frame : l1;
    const uint32_t W = w.w, cur = w.mbAddr;
    const bool complete = f->fieldsDecoded == 3 && f->coding != KAV_H264_CODED_FIELDS;
    const bool fFields = !complete;
    // The field of F nearer in order to the current frame.
    const auto nearer = [&]() -> const Picture * {
        const int64_t topAbs = std::llabs(static_cast<int64_t>(f->topPoc) - w.frame->poc);
        const int64_t botAbs = std::llabs(static_cast<int64_t>(f->bottomPoc) - w.frame->poc);
        return f->fields[botAbs <= topAbs ? 1 : 0];
    };
    const MbInfo *cm = nullptr;
    int yM = yCol;
    VertScale scale = kOneToOne;
    if (w.pic->structure != KAV_H264_PICT_FRAME && !w.mbaff) {
        // A field picture.
        if (fFields || l1->structure == KAV_H264_PICT_FRAME) {
            cm = l1->mbs + cur;
        } else if (f->coding == KAV_H264_CODED_MBAFF) {
            awaitRecord(w, f, colMbAt(f, true, 2 * cur + 1));
            if (colMbAt(f, true, 2 * cur)->fieldMb) {
                cm = colMbAt(f, true, 2 * cur + (w.pic->structure == KAV_H264_PICT_BOTTOM ? 1 : 0));
            } else {
                cm = colMbAt(f, true, 2 * cur + static_cast<uint32_t>(yCol / 8));
                yM = (2 * yCol) % 16;
                scale = kFrmToFld;
            }
        } else {
            cm = f->mbs + 2 * W * (cur / W) + cur % W + W * static_cast<uint32_t>(yCol / 8);
            yM = (2 * yCol) % 16;
            scale = kFrmToFld;
        }
    } else if (w.mbaff) {
        if (fFields) {
            const Picture *fld = w.mbField ? f->fields[w.bottom] : nearer();
            cm = fld->mbs + cur / 2;
            if (!w.mbField) {
                yM = 8 * static_cast<int>(cur % 2) + 4 * (yCol / 8);
                scale = kFldToFrm;
            }
        } else {
            if (f->coding == KAV_H264_CODED_MBAFF) awaitRecord(w, f, colMbAt(f, true, cur | 1u));
            const bool colField = f->coding == KAV_H264_CODED_MBAFF && colMbAt(f, true, cur)->fieldMb;
            if (w.mbField == colField) {
                cm = colMbAt(f, true, cur);
            } else if (!w.mbField) {
                cm = colMbAt(f, true, 2 * (cur / 2) + (nearer() == f->fields[1] ? 1 : 0));
                yM = 8 * static_cast<int>(cur % 2) + 4 * (yCol / 8);
                scale = kFldToFrm;
            } else {
                cm = colMbAt(f, true, 2 * (cur / 2) + static_cast<uint32_t>(yCol / 8));
                yM = (2 * yCol) % 16;
                scale = kFrmToFld;
            }
        }
    } else if (fFields) {
        cm = nearer()->mbs + W * (cur / (2 * W)) + cur % W;
        yM = 8 * static_cast<int>((cur / W) % 2) + 4 * (yCol / 8);
        scale = kFldToFrm;
    } else {
        cm = f->mbs + cur;
    }
    // Separate colour planes keep one set of records per plane, a frame's
    // plane stride apart in the frame and in its field views alike.
    cm += static_cast<size_t>(w.colourPlane) * f->mbPlaneStride;
    awaitRecord(w, f, cm);
    Colocated c{true, -1, {0, 0}, -1, scale};
    colocatedMotionAt(cm, xCol, yM, &c.ref, c.mv, &c.picId);
    c.intra = cm->isIntra != 0;
    return c;
}

// Temporal direct: the list-0 index of the picture the co-located block
// referred to, seen as the current macroblock sees pictures.
int temporalRefIdx0(const Walk &w, const Colocated &c) {
    if (c.ref < 0 || c.picId < 0) return 0;
    if (w.mbaff && w.mbField) {
        const int32_t frameId = c.picId / 3 * 3;
        const Picture *const *frames = w.s->refLists[0][0];
        for (uint32_t i = 0; i < std::min<uint32_t>(w.s->sh->numRefIdxActive[0], 32); ++i)
            if (frames[i] != nullptr && frames[i]->id == frameId) {
                const uint32_t parity = static_cast<uint32_t>(c.picId % 3) - 1;
                const uint32_t other = c.scale == kOneToOne && c.picId % 3 != 0 && parity != w.bottom ? 1 : 0;
                return static_cast<int>(2 * i + other);
            }
        return 0;
    }
    int32_t want = c.picId;
    if (c.scale == kFrmToFld) want = c.picId / 3 * 3 + (w.pic->structure == KAV_H264_PICT_BOTTOM ? 2 : 1);
    else if (c.scale == kFldToFrm) want = c.picId / 3 * 3;
    for (uint32_t i = 0; i < std::min<uint32_t>(w.numRefActive[0], 32); ++i) {
        const Picture *rp = w.refList[0][i];
        if (rp != nullptr && rp->id == want) return static_cast<int>(i);
    }
    return 0;
}

// The list-0 index and the vector scale of temporal direct for the
// co-located reference of c, from the slice's table: the list search and
// the division are done once per slice and reference, not per block. A
// block with no list-0 or list-1 motion maps like list-0 index 0: one table
// slot for it too.
__attribute__((noinline)) const Walk::TemporalMap &fillTemporalMap(Walk &w, const Colocated &c, uint32_t slot);

// Inline: a slot is filled once per slice and reference and read for every
// temporal direct block; the filling is out of line.
__attribute__((always_inline)) inline const Walk::TemporalMap &temporalMap(Walk &w, Colocated c) {
    if (c.ref < 0 || c.picId < 0) c.picId = -1;
    const uint8_t mbField = w.mbField ? 1 : 0, bottom = static_cast<uint8_t>(w.bottom);
    const uint32_t slot = static_cast<uint32_t>(c.picId) & 15u;
    const Walk::TemporalMap &m = w.temporalMap[slot];
    if ((static_cast<uint32_t>(w.temporalMapFilled) >> slot & 1u) != 0 && m.picId == c.picId &&
        m.lists == static_cast<const void *>(w.refList) && m.pic == w.pic && m.scale == static_cast<uint8_t>(c.scale) &&
        m.mbField == mbField && m.bottom == bottom)
        return m;
    return fillTemporalMap(w, c, slot);
}

const Walk::TemporalMap &fillTemporalMap(Walk &w, const Colocated &c, uint32_t slot) {
    const void *lists = w.refList;
    const uint8_t mbField = w.mbField ? 1 : 0, bottom = static_cast<uint8_t>(w.bottom);
    Walk::TemporalMap &m = w.temporalMap[slot];
    m.lists = lists;
    m.pic = w.pic;
    m.picId = c.picId;
    m.scale = static_cast<uint8_t>(c.scale);
    m.mbField = mbField;
    m.bottom = bottom;
    m.ref0 = temporalRefIdx0(w, c);
    m.copy = true;
    m.dsf = 256;
    const Picture *p0 = w.refList[0][m.ref0];
    if (p0 == nullptr) {
        m.ref0 = -1;
    } else {
        const int32_t poc1 = w.refList[1][0]->poc;
        m.copy = w.refLong[0][m.ref0] != 0 || pocDiff(poc1, p0->poc) == 0;
        if (!m.copy) m.dsf = KavCMedia_H264Mb_distScaleFactor(w.pic->poc, p0->poc, poc1);
    }
    w.temporalMapFilled = static_cast<uint16_t>(w.temporalMapFilled | (1u << slot));
    return m;
}

}  // namespace

bool directBlock(Walk &w, uint32_t b8, const SpatialDirect &sd) {
    const Picture *l1 = w.refList[1][0];
    if (l1 == nullptr) return false;
    const bool inference = w.s->sps->direct8x8Inference;
    const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
    // With 8x8 inference every 4x4 block of b8 reads the same co-located
    // corner, so the motion is derived once for all four.
    const int side = inference ? 2 : 1;
    for (int k = 0; k < (inference ? 1 : 4); ++k) {
        const int x4 = bx + (k & 1), y4 = by + (k >> 1);
        const int xCol = inference ? (bx >> 1) * 12 : 4 * x4, yCol = inference ? (by >> 1) * 12 : 4 * y4;
        const Colocated col = colocated(w, xCol, yCol);
        int ref[2];
        int32_t mv[2][2] = {{0, 0}, {0, 0}};
        if (w.s->sh->directSpatialMvPred) {
            ref[0] = sd.ref[0];
            ref[1] = sd.ref[1];
            const bool colZero = !w.refLong[1][0] && !col.intra && col.ref == 0 && col.mv[0] >= -1 &&
                                 col.mv[0] <= 1 && col.mv[1] >= -1 && col.mv[1] <= 1;
            for (uint32_t l = 0; l < 2; ++l)
                if (ref[l] >= 0 && !(ref[l] == 0 && colZero)) {
                    mv[l][0] = sd.mv[l][0];
                    mv[l][1] = sd.mv[l][1];
                }
        } else {
            int32_t colMv[2] = {col.mv[0], col.mv[1]};
            if (col.scale == kFrmToFld) colMv[1] /= 2;
            else if (col.scale == kFldToFrm) colMv[1] *= 2;
            ref[0] = 0;
            ref[1] = 0;
            if (!col.intra) {
                const Walk::TemporalMap &m = temporalMap(w, col);
                if (m.ref0 < 0) return false;
                ref[0] = m.ref0;
                scaleTemporal(m.copy, m.dsf, colMv, mv[0], mv[1]);
            }
        }
        for (uint32_t l = 0; l < 2; ++l) {
            if (ref[l] < 0) {
                clearList(w, l, x4, y4, side, side);
                continue;
            }
            const int32_t v[2] = {static_cast<int16_t>(mv[l][0]), static_cast<int16_t>(mv[l][1])};
            // Reference index per 8x8 block: every 4x4 of it has the same.
            setMotion(w, l, x4, y4, side, side, ref[l], v);
        }
    }
    w.mb->directMask = static_cast<uint8_t>(w.mb->directMask | (1u << b8));
    // With inference the block has one motion and is predicted whole;
    // otherwise it is queued 4x4 by 4x4 and reconstruction joins the blocks
    // that agree.
    if (inference) queueMc(w, bx, by, 2, 2);
    else
        for (int k = 0; k < 4; ++k) queueMc(w, bx + (k & 1), by + (k >> 1), 1, 1);
    return true;
}

namespace {

// Skipped and 16x16 macroblocks have their one partition written over every
// cell.
inline bool oneMotionMb(const MbInfo *m) {
    constexpr uint32_t kOneMotion = 1u << KAV_H264_MB_PSKIP | 1u << KAV_H264_MB_P16X16 | 1u << KAV_H264_MB_B16X16;
    return ((kOneMotion >> (m->type & 31u)) & 1u) != 0;
}

// Temporal direct with 8x8 inference in a frame picture whose co-located
// frame was coded as a frame: one co-located macroblock for all four 8x8
// blocks, and when their motion agrees (a co-located 16x16 partition, or
// intra) one motion and one prediction for the whole macroblock. False
// when the case does not apply or a block cannot be derived: the block by
// block path then does the work and reports the fault as it always has.
bool temporalDirectFrameMb(Walk &w) {
    const Picture *l1 = w.refList[1][0];
    if (l1 == nullptr || !w.s->sps->direct8x8Inference || w.mbaff || w.pic->structure != KAV_H264_PICT_FRAME)
        return false;
    const Picture *f = l1->frame != nullptr ? l1->frame : l1;
    if (f->fieldsDecoded != 3 || f->coding == KAV_H264_CODED_FIELDS) return false;
    const MbInfo *cm = f->mbs + w.mbAddr + static_cast<size_t>(w.colourPlane) * f->mbPlaneStride;
    awaitRecord(w, f, cm);
    // A co-located macroblock of one motion has the same in every corner:
    // derived once.
    const uint32_t corners = cm->isIntra || oneMotionMb(cm) ? 1 : 4;
    int ref0[4];
    int32_t mv[4][2][2];
    for (uint32_t b8 = 0; b8 < corners; ++b8) {
        ref0[b8] = 0;
        mv[b8][0][0] = mv[b8][0][1] = mv[b8][1][0] = mv[b8][1][1] = 0;
        if (cm->isIntra) continue;
        Colocated c{false, -1, {0, 0}, -1, kOneToOne};
        colocatedMotionAt(cm, 12 * static_cast<int>(b8 & 1), 12 * static_cast<int>(b8 >> 1), &c.ref, c.mv, &c.picId);
        const Walk::TemporalMap &m = temporalMap(w, c);
        if (m.ref0 < 0) return false;
        ref0[b8] = m.ref0;
        scaleTemporal(m.copy, m.dsf, c.mv, mv[b8][0], mv[b8][1]);
    }
    bool same = true;
    for (uint32_t b8 = 1; b8 < corners; ++b8)
        same = same && ref0[b8] == ref0[0] && std::memcmp(mv[b8], mv[0], sizeof(mv[0])) == 0;
    w.mb->directMask = static_cast<uint8_t>(w.mb->directMask | 0xFu);
    if (same) {
        setMotion(w, 0, 0, 0, 4, 4, ref0[0], mv[0][0]);
        setMotion(w, 1, 0, 0, 4, 4, 0, mv[0][1]);
        queueMc(w, 0, 0, 4, 4);
        return true;
    }
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
        setMotion(w, 0, bx, by, 2, 2, ref0[b8], mv[b8][0]);
        setMotion(w, 1, bx, by, 2, 2, 0, mv[b8][1]);
        queueMc(w, bx, by, 2, 2);
    }
    return true;
}

// Spatial direct in the same case as temporalDirectFrameMb: the indices
// and vectors of sd are the macroblock's; only the co-located "still" test
// differs between the four 8x8 blocks, and it matters only to a list whose
// index is 0. The co-located record is read only then, and when the four
// blocks agree the macroblock gets one motion and one prediction.
bool spatialDirectFrameMb(Walk &w, const SpatialDirect &sd) {
    const Picture *l1 = w.refList[1][0];
    if (l1 == nullptr || !w.s->sps->direct8x8Inference || w.mbaff || w.pic->structure != KAV_H264_PICT_FRAME)
        return false;
    const Picture *f = l1->frame != nullptr ? l1->frame : l1;
    if (f->fieldsDecoded != 3 || f->coding == KAV_H264_CODED_FIELDS) return false;
    // Bit b8: the co-located corner block of b8 is still on its first
    // reference (colZeroFlag).
    uint32_t still = 0;
    if ((sd.ref[0] == 0 || sd.ref[1] == 0) && !w.refLong[1][0]) {
        const MbInfo *cm = f->mbs + w.mbAddr + static_cast<size_t>(w.colourPlane) * f->mbPlaneStride;
        awaitRecord(w, f, cm);
        if (!cm->isIntra) {
            // A co-located macroblock of one motion is still in all four
            // corners or in none.
            const uint32_t corners = oneMotionMb(cm) ? 1 : 4;
            for (uint32_t b8 = 0; b8 < corners; ++b8) {
                int ref;
                int32_t mv[2], picId;
                colocatedMotionAt(cm, 12 * static_cast<int>(b8 & 1), 12 * static_cast<int>(b8 >> 1), &ref, mv, &picId);
                if (ref == 0 && mv[0] >= -1 && mv[0] <= 1 && mv[1] >= -1 && mv[1] <= 1) still |= 1u << b8;
            }
            if (corners == 1 && still != 0) still = 0xF;
        }
    }
    w.mb->directMask = static_cast<uint8_t>(w.mb->directMask | 0xFu);
    // The still blocks change only a list whose index is 0 and whose vector
    // is not zero already.
    const int32_t zero[2] = {0, 0};
    const bool agree = still == 0 || still == 0xF ||
                       !((sd.ref[0] == 0 && (sd.mv[0][0] | sd.mv[0][1]) != 0) ||
                         (sd.ref[1] == 0 && (sd.mv[1][0] | sd.mv[1][1]) != 0));
    if (agree) {
        for (uint32_t l = 0; l < 2; ++l) {
            if (sd.ref[l] < 0) {
                clearList(w, l, 0, 0, 4, 4);
                continue;
            }
            setMotion(w, l, 0, 0, 4, 4, sd.ref[l], (sd.ref[l] == 0 && (still & 1u) != 0) ? zero : sd.mv[l]);
        }
        queueMc(w, 0, 0, 4, 4);
        return true;
    }
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
        for (uint32_t l = 0; l < 2; ++l) {
            if (sd.ref[l] < 0) {
                clearList(w, l, bx, by, 2, 2);
                continue;
            }
            setMotion(w, l, bx, by, 2, 2, sd.ref[l], (sd.ref[l] == 0 && (still >> b8 & 1u) != 0) ? zero : sd.mv[l]);
        }
        queueMc(w, bx, by, 2, 2);
    }
    return true;
}

}  // namespace

bool decodeDirectMb(Walk &w) {
    if (!w.s->sh->directSpatialMvPred && temporalDirectFrameMb(w)) return true;
    const SpatialDirect sd = w.s->sh->directSpatialMvPred ? spatialDirectMb(w) : SpatialDirect{};
    if (w.s->sh->directSpatialMvPred && spatialDirectFrameMb(w, sd)) return true;
    for (uint32_t b8 = 0; b8 < 4; ++b8)
        if (!directBlock(w, b8, sd)) return false;
    return true;
}

void decodeBSkip(Walk &w) {
    w.mb->type = KAV_H264_MB_BSKIP;
    w.mb->skip = 1;
    w.mb->qpY = static_cast<int8_t>(w.qp);
    decodeDirectMb(w);
}

}  // namespace kav::h264mb

int32_t KavCMedia_H264Mb_distScaleFactor(int32_t curPoc, int32_t poc0, int32_t poc1) {
    const int32_t tb = pocDiff(curPoc, poc0), td = pocDiff(poc1, poc0);
    if (td == 0) return 256;
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp<int32_t>((tb * tx + 32) >> 6, -1024, 1023);
}

void KavCMedia_H264Mb_scaleTemporalMv(bool copy, int32_t dsf, const int32_t mvCol[2], int32_t mvL0[2],
                                      int32_t mvL1[2]) {
    scaleTemporal(copy, dsf, mvCol, mvL0, mvL1);
}

void KavCMedia_H264Mb_temporalDirectMv(int32_t curPoc, int32_t poc0, int32_t poc1, bool longTerm0,
                                       const int32_t mvCol[2], int32_t mvL0[2], int32_t mvL1[2]) {
    const bool copy = longTerm0 || pocDiff(poc1, poc0) == 0;
    KavCMedia_H264Mb_scaleTemporalMv(copy, copy ? 256 : KavCMedia_H264Mb_distScaleFactor(curPoc, poc0, poc1), mvCol,
                                     mvL0, mvL1);
}

void KavCMedia_H264Mb_colocatedMotion(const KavCMedia_H264MbInfo_t *col, uint32_t b8, uint32_t k, bool inference,
                                      int *ref, int32_t mv[2], int32_t *picId) {
    const int bx = 2 * static_cast<int>(b8 & 1), by = 2 * static_cast<int>(b8 >> 1);
    // With direct_8x8_inference the 8x8 block takes the motion of its corner
    // 4x4 block, the one at the macroblock's outer corner.
    const int xCol = inference ? (bx >> 1) * 12 : 4 * (bx + static_cast<int>(k & 1));
    const int yCol = inference ? (by >> 1) * 12 : 4 * (by + static_cast<int>(k >> 1));
    colocatedMotionAt(col, xCol, yCol, ref, mv, picId);
}
