// kavCMedia/h264/KavCMediaH264MbNeighbours.cpp
// Where the current macroblock lies and which neighbours it sees: address to
// position, the neighbours A to D in frames, fields and MBAFF frames (the
// table of neighbour locations), and the inferred field flag of a pair.
#include "kavCMedia/h264/KavCMediaH264Mb_internal.h"

KavCMedia_H264MbaffNeighbour_t KavCMedia_H264Mb_mbaffNeighbour(bool curField, bool curBottom, const int8_t pairField[4],
                                                               int xN, int yN, int maxW, int maxH) {
    KavCMedia_H264MbaffNeighbour_t r{KAV_H264_PAIR_NONE, 0, 0};
    int yM = yN;
    const bool frameMb = !curField, top = !curBottom;
    const auto pick = [&](uint8_t pair, bool bottom) {
        r.pair = pairField[pair - KAV_H264_PAIR_A] < 0 ? static_cast<uint8_t>(KAV_H264_PAIR_NONE) : pair;
        r.bottom = bottom ? 1 : 0;
    };
    const auto isField = [&](uint8_t pair) { return pairField[pair - KAV_H264_PAIR_A] > 0; };
    if (yN >= maxH || (xN >= maxW && yN >= 0)) return r;
    if (xN < 0 && yN < 0) {
        if (frameMb && top) {
            pick(KAV_H264_PAIR_D, true);
        } else if (frameMb) {
            pick(KAV_H264_PAIR_A, isField(KAV_H264_PAIR_A));
            if (isField(KAV_H264_PAIR_A)) yM = (yN + maxH) >> 1;
        } else {
            pick(KAV_H264_PAIR_D, !top || !isField(KAV_H264_PAIR_D));
            if (top && !isField(KAV_H264_PAIR_D)) yM = 2 * yN;
        }
    } else if (xN < 0) {
        const bool aField = isField(KAV_H264_PAIR_A);
        if (aField == curField) {
            pick(KAV_H264_PAIR_A, !top);
        } else if (frameMb) {
            pick(KAV_H264_PAIR_A, (yN & 1) != 0);
            yM = top ? yN >> 1 : (yN + maxH) >> 1;
        } else {
            pick(KAV_H264_PAIR_A, yN >= maxH / 2);
            yM = (2 * yN + (curBottom ? 1 : 0)) % maxH;
        }
    } else if (xN < maxW && yN >= 0) {
        r.pair = KAV_H264_PAIR_CUR;
        r.bottom = curBottom ? 1 : 0;
    } else if (xN < maxW && frameMb && !top) {
        r.pair = KAV_H264_PAIR_CUR;
        r.bottom = 0;
    } else {
        // Above (B) or above right (C); a bottom frame macroblock has no C.
        const uint8_t pair = xN < maxW ? KAV_H264_PAIR_B : KAV_H264_PAIR_C;
        if (pair == KAV_H264_PAIR_C && frameMb && !top) return r;
        pick(pair, frameMb || !top || !isField(pair));
        if (!frameMb && top && !isField(pair)) yM = 2 * yN;
    }
    if (r.pair != KAV_H264_PAIR_NONE) r.yW = (yM + maxH) % maxH;
    return r;
}

namespace kav::h264mb {

// The macroblock holding luma (or chroma, with the block's maxW x maxH) sample
// (xN, yN) relative to the current macroblock of an MBAFF frame, and the row
// yW of that sample inside it; null when not available.
const MbInfo *neighbourMbaff(const Walk &w, int xN, int yN, int maxW, int maxH, int *yW) {
    const MbInfo *pairs[4] = {w.pairA, w.pairB, w.pairC, w.pairD};
    int8_t kinds[4];
    for (int k = 0; k < 4; ++k) kinds[k] = static_cast<int8_t>(pairs[k] == nullptr ? -1 : (pairs[k]->fieldMb ? 1 : 0));
    const KavCMedia_H264MbaffNeighbour_t n =
        KavCMedia_H264Mb_mbaffNeighbour(w.mbField, w.bottom != 0, kinds, xN, yN, maxW, maxH);
    if (n.pair == KAV_H264_PAIR_NONE) return nullptr;
    *yW = n.yW;
    const MbInfo *t = n.pair == KAV_H264_PAIR_CUR ? w.mb - (w.bottom ? w.w : 0) : pairs[n.pair - KAV_H264_PAIR_A];
    return n.bottom ? t + w.w : t;
}

// The top macroblock of the pair at (x, pair row y) when it belongs to the
// current slice.
const MbInfo *availablePair(const Walk &w, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(w.w) || 2 * y >= static_cast<int32_t>(w.h)) return nullptr;
    const MbInfo *m = mbAt(w, 2 * static_cast<uint32_t>(y) * w.w + static_cast<uint32_t>(x));
    return m->sliceNum.load(std::memory_order_relaxed) == w.sliceNum ? m : nullptr;
}

// Positions the current macroblock of an MBAFF frame (address in pair
// order); mbField must already hold the pair's field decoding flag.
void placeMbaff(Walk &w) {
    const uint32_t pair = w.mbAddr / 2;
    w.bottom = w.mbAddr & 1;
    w.mbX = pair % w.w;
    w.pairRow = pair / w.w;
    w.mb = mbAt(w, (2 * w.pairRow + w.bottom) * w.w + w.mbX);
    const int32_t x = static_cast<int32_t>(w.mbX), y = static_cast<int32_t>(w.pairRow);
    w.pairA = availablePair(w, x - 1, y);
    w.pairB = availablePair(w, x, y - 1);
    w.pairC = availablePair(w, x + 1, y - 1);
    w.pairD = availablePair(w, x - 1, y - 1);
    w.pic = w.mbField ? w.frame->fields[w.bottom] : w.frame;
    w.mbY = w.mbField ? w.pairRow : 2 * w.pairRow + w.bottom;
    const uint32_t set = w.mbField ? 1 + w.bottom : 0;
    w.refList = w.s->refLists[set];
    w.refLong = w.s->refLongTerm[set];
    for (uint32_t l = 0; l < 2; ++l) w.numRefActive[l] = w.s->sh->numRefIdxActive[l] << (w.mbField ? 1 : 0);
    w.fieldScan = w.mbField;
    int yW;
    w.nA = neighbourMbaff(w, -1, 0, 16, 16, &yW);
    w.nB = neighbourMbaff(w, 0, -1, 16, 16, &yW);
    w.nC = neighbourMbaff(w, 16, -1, 16, 16, &yW);
    w.nD = neighbourMbaff(w, -1, -1, 16, 16, &yW);
}

// The field decoding flag of a pair that carries none: the left pair's, else
// the upper pair's, when they belong to the slice; else frame.
bool inferMbField(const Walk &w, uint32_t addr) {
    const uint32_t pair = addr / 2;
    const int32_t x = static_cast<int32_t>(pair % w.w), y = static_cast<int32_t>(pair / w.w);
    const MbInfo *n = availablePair(w, x - 1, y);
    if (n == nullptr) n = availablePair(w, x, y - 1);
    return n != nullptr && n->fieldMb != 0;
}

}  // namespace kav::h264mb
