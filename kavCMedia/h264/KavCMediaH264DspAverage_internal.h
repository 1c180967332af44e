// kavCMedia/h264/KavCMediaH264DspAverage_internal.h
// The averaging form of a prediction kernel for the kernel sets (and the
// shapes) that have no fused one: the prediction formed in scratch a 16x16
// tile at a time and averaged into the block by the set's own average. Each
// kernel file compiles it for its own instruction set, so it has internal
// linkage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// One list's weighting in 16-bit lanes: p * weight + round must fit a
// signed lane (weights -128..127, logWD 0..7) and the offset be one.
inline bool weightInLanes(int logWD, int wt, int offset) {
    return wt >= -128 && wt <= 127 && logWD >= 0 && logWD <= 7 && offset >= -32768 && offset <= 32767;
}

// Two lists' weighting in 32-bit lanes, of 16-bit lane pairs (a sample of
// each list) against one pair of weights: the weights must fit 16 bits and
// the rounding 1 << logWD an int. The pair as a 32-bit lane, w0 low.
inline bool biweightInLanes(int logWD, int w0, int w1) {
    return logWD >= 0 && logWD <= 14 && w0 >= -32768 && w0 <= 32767 && w1 >= -32768 && w1 <= 32767;
}
inline int32_t biweightPair(int w0, int w1) {
    return static_cast<int32_t>((static_cast<uint32_t>(w0) & 0xFFFFu) | (static_cast<uint32_t>(w1) << 16));
}

// predict(tile, x, y, tw, th) writes the tw x th prediction of the block's
// samples from (x, y) on into tile (row pitch 16); average is an avg slot,
// which may write over one of its inputs. Each predicted sample depends only
// on its own position, so tiling changes no sample.
template <typename Predict, typename Average>
inline void averagedInTiles(uint8_t *dst, ptrdiff_t ds, int w, int h, Predict predict, Average average) {
    alignas(16) uint8_t tile[16 * 16];
    for (int y = 0; y < h; y += 16)
        for (int x = 0; x < w; x += 16) {
            const int tw = std::min(16, w - x), th = std::min(16, h - y);
            predict(tile, x, y, tw, th);
            uint8_t *d = dst + static_cast<ptrdiff_t>(y) * ds + x;
            average(d, ds, d, ds, tile, 16, tw, th);
        }
}

// Both chroma planes of a block averaged in tiles: chroma(tile, src, tw, th)
// writes the tw x th prediction of one plane from src into tile (row pitch
// 16), the planes sharing the vector and so the fractions.
template <typename Chroma, typename Average>
inline void pairAveragedInTiles(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                                ptrdiff_t ss, int w, int h, Chroma chroma, Average average) {
    for (int c = 0; c < 2; ++c) {
        const uint8_t *src = c == 0 ? srcCb : srcCr;
        averagedInTiles(
            c == 0 ? cb : cr, ds, w, h,
            [&](uint8_t *tile, int x, int y, int tw, int th) {
                chroma(tile, src + static_cast<ptrdiff_t>(y) * ss + x, tw, th);
            },
            average);
    }
}

}  // namespace
