// kavCGui/util/KavCGui_Math.cpp
#include "kavCGui/util/KavCGui_Math.h"

#include <cstdint>
#include <cstdlib>

// Entry i is round(32767 * sin(i degrees)).
const int16_t sin0_90_table[91] = {
    0, 572, 1144, 1715, 2286, 2856, 3425, 3993, 4560, 5126,
    5690, 6252, 6813, 7371, 7927, 8481, 9032, 9580, 10126, 10668,
    11207, 11743, 12275, 12803, 13328, 13848, 14364, 14876, 15383, 15886,
    16383, 16876, 17364, 17846, 18323, 18794, 19260, 19720, 20173, 20621,
    21062, 21497, 21925, 22347, 22762, 23170, 23571, 23964, 24351, 24730,
    25101, 25465, 25821, 26169, 26509, 26841, 27165, 27481, 27788, 28087,
    28377, 28659, 28932, 29196, 29451, 29697, 29934, 30162, 30381, 30591,
    30791, 30982, 31163, 31335, 31498, 31650, 31794, 31927, 32051, 32165,
    32269, 32364, 32448, 32523, 32587, 32642, 32687, 32722, 32747, 32762,
    32767,
};

// The first step is 95 wide and the others 40, so nearestCubeLevel searches for the closest level
// instead of dividing.
const uint16_t xterm256_cube_levels[6] = {0, 95, 135, 175, 215, 255};

// Folds the angle into the table's quarter turn and then sets the sign: 210 gives -table[30] =
// -16383. The % operator keeps a negative sign, so -30 needs the added 360 to become 330. Table
// entries stop at 32767, so their negatives fit in 16 bits.
int16_t kav_trigo_sin(int16_t angle) {
    int32_t a = angle % 360;
    if (a < 0) a += 360;
    if (a < 90) return sin0_90_table[a];
    if (a < 180) return sin0_90_table[180 - a];
    if (a < 270) return static_cast<int16_t>(-sin0_90_table[a - 180]);
    return static_cast<int16_t>(-sin0_90_table[360 - a]);
}

// Sums the four weighted points and shifts the 1024 scale back out of each product. t must not
// exceed 1024, or r wraps. With t = 512 and the points 0, 0, 1024, 1024 the last two terms give
// 384 + 128 = 512.
uint32_t kav_bezier3(uint32_t t, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3) {
    const uint32_t r = 1024u - t;
    const uint32_t t2 = (t * t) >> 10;
    const uint32_t t3 = (t * t2) >> 10;
    const uint32_t r2 = (r * r) >> 10;
    const uint32_t r3 = (r * r2) >> 10;
    return ((u0 * r3) >> 10) + ((3u * u1 * t * r2) >> 20) + ((3u * u2 * r * t2) >> 20) + ((u3 * t3) >> 10);
}

namespace {
// The truncated ratio 0..45 bent towards the true arctangent.
uint32_t atanCorrected(uint64_t num, uint64_t den) {
    // The caller passes the larger magnitude as den, which keeps the ratio in 0..45 and den above
    // zero. For y = 1, x = 2 the ratio is 22 and the correction makes it 26; the true angle is
    // 26.6.
    const uint32_t r = static_cast<uint32_t>(num * 45u / den);
    if (r <= 1) return r;
    if (r <= 5) return r + 1;
    if (r <= 9) return r + 2;
    if (r <= 14) return r + 3;
    if (r <= 32) return r + 4;
    if (r <= 37) return r + 3;
    if (r <= 41) return r + 2;
    if (r <= 44) return r + 1;
    return r;
}

// Widened before the sign change, because INT32_MIN has no positive 32-bit counterpart.
uint64_t magnitude(int32_t v) { return v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v); }
}  // namespace

// d is the angle to the x axis, 0..90, which the signs then mirror into the right quadrant. A
// point just above the axis, such as y = -1, x = 100, has d = 0 and answers 360, not 0.
uint16_t kav_atan2(int32_t y, int32_t x) {
    const uint64_t ay = magnitude(y), ax = magnitude(x);
    if (ax == 0 && ay == 0) return 0;
    // The ratio's product is taken in 64 bits: 45 x a coordinate overflows 32.
    const uint32_t d = ax >= ay ? atanCorrected(ay, ax) : 90u - atanCorrected(ax, ay);
    uint32_t deg;
    if (x >= 0) deg = y >= 0 ? d : 360u - d;
    else deg = y < 0 ? 180u + d : 180u - d;
    return static_cast<uint16_t>(deg);
}

int32_t kav_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    // Input ranges may run downwards. Equal input ends leave through one of these clamps, so the
    // division below does not see a zero den.
    if (max_in >= min_in) {
        if (x >= max_in) return max_out;
        if (x <= min_in) return min_out;
    } else {
        if (x <= max_in) return max_out;
        if (x >= min_in) return min_out;
    }
    // Each span needs 33 bits, so their product needs 66: wider than 64 when
    // the ranges are that wide. The quotient lies within the output range.
    const int64_t spanIn = static_cast<int64_t>(x) - min_in, spanOut = static_cast<int64_t>(max_out) - min_out;
    const int64_t den = static_cast<int64_t>(max_in) - min_in;
    // Spans of 32 bits multiply within 63, where the same truncating division
    // needs no 128-bit call: the usual case, a pixel span against any values.
    const auto fits32 = [](int64_t v) { return static_cast<uint64_t>(v + INT32_MAX + 1) <= UINT32_MAX; };
    // Truncation pulls the result towards min_out: 5 from 0..100 onto 0..270 gives 13, and onto
    // 270..0 gives 257.
    if (fits32(spanIn) && fits32(spanOut)) return static_cast<int32_t>(spanIn * spanOut / den + min_out);
    __extension__ typedef __int128 wide_t;
    const wide_t num = static_cast<wide_t>(spanIn) * spanOut;
    return static_cast<int32_t>(static_cast<int64_t>(num / den) + min_out);
}

namespace {
uint32_t nearestCubeLevel(uint8_t c) {
    uint32_t best = 0;
    int32_t bestDist = 1 << 30;
    for (uint32_t i = 0; i < 6; i++) {
        const int32_t d = std::abs(static_cast<int32_t>(c) - xterm256_cube_levels[i]);
        if (d < bestDist) {  // strict: the lower level wins a tie
            bestDist = d;
            best = i;
        }
    }
    return best;
}

int32_t sq(int32_t v) { return v * v; }
}  // namespace

// Compares the nearest cube colour with the nearest grey by squared distance. For 128, 128, 128
// the cube offers 135, a distance of 147, while grey level 128 is exact, so the answer is 232 + 12
// = 244.
uint8_t kav_rgb_to_xterm256(uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t ri = nearestCubeLevel(r), gi = nearestCubeLevel(g), bi = nearestCubeLevel(b);
    const uint32_t cubeIndex = 16u + 36u * ri + 6u * gi + bi;
    const int32_t sum = r + g + b;
    int32_t greyLevel, greyIndex;
    // A sum of 743 still gives w = 23 and index 255; 744 would give w = 24 and index 256, which
    // does not fit in the result.
    if (sum > 743) {
        greyLevel = 238;
        greyIndex = 255;
    } else {
        // For sums below 24 the numerator is negative, but -8 / 10 truncates to 0, so w does not
        // drop below the first grey.
        const int32_t w = (sum / 3 - 8) / 10;
        greyLevel = 10 * w + 8;
        greyIndex = 232 + w;
    }
    const int32_t cubeDist = sq(r - xterm256_cube_levels[ri]) + sq(g - xterm256_cube_levels[gi]) +
                             sq(b - xterm256_cube_levels[bi]);
    const int32_t greyDist = sq(r - greyLevel) + sq(g - greyLevel) + sq(b - greyLevel);
    // A tie goes to the cube.
    return static_cast<uint8_t>(cubeDist <= greyDist ? cubeIndex : static_cast<uint32_t>(greyIndex));
}
