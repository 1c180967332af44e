// kavCGui/draw/KavCGuiPixelRun_internal.h
#pragma once
#include "kavCGui/draw/KavCGuiPixelRun.h"

// The vector edge walks are made for their direction and for the usual run
// lengths of narrow lines (2, 3 and 4 pixels; 0 stands for any other):
// Walks::of<kLen, kRightward> takes the tintEdgeWalk slot's arguments, and
// this picks the one a walk needs.
template <class Walks, bool kRightward>
uint32_t kav_edge_walk_by_len(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint32_t *covers,
                              KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t spare, uint32_t most, bool *left) {
    switch (len) {
    case 2: return Walks::template of<2, kRightward>(pixels, stride, color, covers, walk, len, spare, most, left);
    case 3: return Walks::template of<3, kRightward>(pixels, stride, color, covers, walk, len, spare, most, left);
    case 4: return Walks::template of<4, kRightward>(pixels, stride, color, covers, walk, len, spare, most, left);
    default: return Walks::template of<0, kRightward>(pixels, stride, color, covers, walk, len, spare, most, left);
    }
}

template <class Walks>
uint32_t kav_edge_walk_by_shape(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint32_t *covers,
                                KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t spare, uint32_t most, bool *left) {
    if (walk->step_q >= 0)
        return kav_edge_walk_by_len<Walks, true>(pixels, stride, color, covers, walk, len, spare, most, left);
    return kav_edge_walk_by_len<Walks, false>(pixels, stride, color, covers, walk, len, spare, most, left);
}
