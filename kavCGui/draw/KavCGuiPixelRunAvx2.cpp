// kavCGui/draw/KavCGuiPixelRunAvx2.cpp
#include "kavCGui/draw/KavCGuiPixelRun_internal.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

namespace {

// A steep line's rows two to a register, one in each 128-bit lane, taken as
// four pixels from the row's first on: the first pixel in dword 0 and the
// last in dword kLast. Only those two are blended: their channels are spread
// to 16-bit lanes as (pixel - 128, colour - 128) byte pairs, so that one
// multiply-add by the coverage pairs (255 - m, m) of the cover table gives
// colour * m + pixel * (255 - m) - 128 * 255, within a signed 16-bit lane
// whatever the bytes. With kWindow the four pixels lie in the buffer's row
// and are loaded and stored whole: the pixels between the first and the last
// become the colour, those after the last are written back as they were read.
// Without it (a run of another length, or one that ends too near the end of
// the row) the two edge pixels are gathered to dwords 0 and 1 and stored
// alone, the pixels between written apart. kLen is the run's length when
// known at compile time, else 0.
template <uint32_t kLen, bool kWindow>
struct EdgeRows {
    static_assert(!kWindow || (kLen >= 2 && kLen <= 4), "a window holds the whole run");
    static constexpr int kLast = kWindow ? static_cast<int>(kLen) - 1 : 1;
    __m256i edges, bias, spread, offset, k32897, colour, colourWords;
    KavCGuiColor_t whole;
    uint32_t end;  // the last pixel's index in the run

    EdgeRows(KavCGuiColor_t color, uint32_t len) {
        color.ch.alpha = 255;
        whole = color;
        end = (kLen != 0 ? kLen : len) - 1;
        constexpr char l = static_cast<char>(4 * kLast);
        edges = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, l, -1, l + 1, -1, l + 2, -1, l + 3, -1,  //
                                 0, -1, 1, -1, 2, -1, 3, -1, l, -1, l + 1, -1, l + 2, -1, l + 3, -1);
        // The colour's bytes, less 128, above each pixel byte less 128.
        const __m256i c = _mm256_set1_epi32(static_cast<int>(color.full));
        bias = _mm256_xor_si256(_mm256_unpacklo_epi8(_mm256_setzero_si256(), c), _mm256_set1_epi8(-128));
        // The cover entry's bytes (255 - first, first, 255 - last, last) to
        // the 16-bit lanes of the first pixel's channels, then the last's.
        spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,  //
                                  0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
        offset = _mm256_set1_epi16(128 * 255);
        k32897 = _mm256_set1_epi16(static_cast<short>(32897));
        colour = c;
        colourWords = _mm256_unpacklo_epi8(c, _mm256_setzero_si256());
    }

    // Rows p and p1 with the cover entries at c0 and c1 (c1 readable for 16
    // bytes: the table's padding).
    [[gnu::always_inline]] void two(KavCGuiColor_t *p, KavCGuiColor_t *p1, const uint32_t *c0,
                                    const uint32_t *c1) const {
        const __m256i w = _mm256_shuffle_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(*c0))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(c1)), 1),
            spread);
        const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(load(p)), load(p1), 1);
        const __m256i out = finish(px, mix(px, w));
        put(p, _mm256_castsi256_si128(out));
        put(p1, _mm256_extracti128_si256(out, 1));
    }
    // One row alone (the last rows of a column).
    [[gnu::always_inline]] void one(KavCGuiColor_t *p, const uint32_t *c0) const {
        const __m256i w = _mm256_shuffle_epi8(_mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(*c0))), spread);
        const __m256i px = _mm256_castsi128_si256(load(p));
        put(p, _mm256_castsi256_si128(finish(px, mix(px, w))));
    }

private:
    // The edge pixels blended, 16-bit lanes: floor((y + 128 * 255) / 255)
    // is the mix the scalar kernel makes, y + 128 * 255 lying in 0 .. 65025.
    __m256i mix(__m256i px, __m256i w) const {
        const __m256i y = _mm256_maddubs_epi16(w, _mm256_xor_si256(_mm256_shuffle_epi8(px, edges), bias));
        return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(y, offset), k32897), 7);
    }
    // The blended edges back among the row's pixels, as the row is stored.
    __m256i finish(__m256i px, __m256i e) const {
        if (!kWindow) return _mm256_packus_epi16(e, e);
        if (kLast == 1) return _mm256_blend_epi32(_mm256_packus_epi16(e, e), px, 0xCC);
        if (kLast == 2)
            return _mm256_unpackhi_epi32(_mm256_packus_epi16(colourWords, e), _mm256_blend_epi32(colour, px, 0x88));
        return _mm256_shuffle_epi32(_mm256_packus_epi16(e, colourWords), _MM_SHUFFLE(1, 3, 2, 0));
    }
    __m128i load(const KavCGuiColor_t *p) const {
        if (kWindow) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + end, 4);
        return _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(first)), static_cast<int>(last), 1);
    }
    void put(KavCGuiColor_t *p, __m128i v) const {
        if (kWindow) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
            return;
        }
        for (uint32_t i = 1; i < end; i++) p[i] = whole;
        const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(v)),
                       last = static_cast<uint32_t>(_mm_extract_epi32(v, 1));
        std::memcpy(p, &first, 4);
        std::memcpy(p + end, &last, 4);
    }
};

// The walk with its remainder kept less dy (rem - dy, wrapping): adding the
// step's remainder carries out of 64 bits exactly when the scalar walk
// carries into b, so a step is an add, the remainder taken back by dy when
// it carried, and an add of that carry into b. GCC turns a select on the
// carry into a branch, which mispredicts on the walk's near-even carries;
// the four instructions are written out where the compiler takes them.
// The remainder's part of a step; the carry it leaves is added into b by
// the instruction after it.
#define KAV_EDGE_REST_STEP                                                                                        \
    "add %[stepR], %[rest]\n\t"                                                                                   \
    "lea (%[rest],%[negDy]), %[t]\n\t"                                                                            \
    "cmovc %[t], %[rest]\n\t"

struct WalkSteps {
    uint64_t stepR, negDy, stepQ;
    explicit WalkSteps(const KavCGuiEdgeWalk_t &w)
        : stepR(static_cast<uint64_t>(w.step_r)), negDy(static_cast<uint64_t>(-w.dy)),
          stepQ(static_cast<uint64_t>(w.step_q)) {}
    // The next row's b from this row's; `rest` (the remainder less dy) moves on with it.
    [[gnu::always_inline]] int64_t next(uint64_t &rest, int64_t b) const {
        uint64_t nb = static_cast<uint64_t>(b), t;
        __asm__(KAV_EDGE_REST_STEP "adc %[stepQ], %[nb]"
                : [rest] "+&r"(rest), [nb] "+&r"(nb), [t] "=&r"(t)
                : [stepR] "m"(stepR), [negDy] "r"(negDy), [stepQ] "m"(stepQ)
                : "cc");
        return static_cast<int64_t>(nb);
    }
    // Four steps from b: the indexes (a + b) of the first three rows they
    // reach, a and b moved on to the fourth. Written out whole, a and b
    // trade two registers and no value is copied twice.
    [[gnu::always_inline]] void four(uint64_t &rest, int64_t &a, int64_t &b, int64_t &s1, int64_t &s2,
                                     int64_t &s3) const {
        uint64_t t;
        __asm__("mov %[b], %[a]\n\t" KAV_EDGE_REST_STEP "adc %[stepQ], %[a]\n\t"
                "lea (%[b],%[a]), %[s1]\n\t"
                "mov %[a], %[b]\n\t" KAV_EDGE_REST_STEP "adc %[stepQ], %[b]\n\t"
                "lea (%[a],%[b]), %[s2]\n\t"
                "mov %[b], %[a]\n\t" KAV_EDGE_REST_STEP "adc %[stepQ], %[a]\n\t"
                "lea (%[b],%[a]), %[s3]\n\t"
                "mov %[a], %[b]\n\t" KAV_EDGE_REST_STEP "adc %[stepQ], %[b]"
                : [rest] "+&r"(rest), [a] "=&r"(a), [b] "+&r"(b), [t] "=&r"(t), [s1] "=&r"(s1), [s2] "=&r"(s2),
                  [s3] "=&r"(s3)
                : [stepR] "m"(stepR), [negDy] "r"(negDy), [stepQ] "m"(stepQ)
                : "cc");
    }
};
#undef KAV_EDGE_REST_STEP

// How many rows from the walk's current one (which lies in the column) do,
// found by dividing rather than by stepping: b of the row j rows on is
// b + floor((rem + j e) / dy) with e = step_q dy + step_r, so the first row
// whose b or whose top (the b of the row before) has crossed a border is a
// quotient. b's quotient has dy more in its numerator than the top's: with
// the top's row q + 2 from the numerator q e + r, b's is
// q + 1 + floor((r + dy) / e), so the first of the two is q + 2 when r + dy
// reaches e and q + 1 before, one division for both.
// T is a type the products fit.
template <bool kRightward, class T>
T rowsInColumnOf(const KavCGuiEdgeWalk_t &w, T cap) {
    const T dy = w.dy, rem = w.rem, b = w.b;
    T e, onBorder;
    if (kRightward) {
        e = T{w.step_q} * dy + w.step_r;
        if (e == 0) return b >= 256 ? 1 : cap;  // b stays where it is
        // The top reaches 256 j2 = floor((onBorder - 1) / e) + 2 rows on;
        // b passes 256 a dy later.
        onBorder = (256 - b) * dy - rem - 1;
    } else {
        e = -(T{w.step_q} * dy + w.step_r);  // > 0: the offsets go down every row on average
        // The top reaches 0 or less j2 = floor(onBorder / e) + 2 rows on; b
        // goes below 0 a dy later.
        onBorder = (b - 1) * dy + rem;
    }
    if (onBorder < 0) return 1;  // the next row's top is on the border already
    const T q = onBorder / e, j = q + (onBorder - q * e + dy >= e ? 2 : 1);
    return j < cap ? j : cap;
}

template <bool kRightward>
uint32_t rowsInColumn(const KavCGuiEdgeWalk_t &w, uint32_t most) {
    // Lines on the screen stay far inside the 64-bit bounds; other walks
    // take the wide products.
    constexpr int64_t kNarrow = int64_t{1} << 30;
    const bool narrow = w.dy <= kNarrow && w.step_q <= kNarrow && w.step_q >= -kNarrow && w.b <= kNarrow &&
                        w.b >= -kNarrow;
    return narrow ? static_cast<uint32_t>(rowsInColumnOf<kRightward, int64_t>(w, most))
                  : static_cast<uint32_t>(rowsInColumnOf<kRightward, __int128>(w, most));
}

// The rows that lie in the column, up to the count, two to a blend; each
// row's cover entry is found as the walk steps to it.
template <uint32_t kLen, bool kWindow>
[[gnu::noinline]] uint32_t walkRows(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color,
                                    const uint32_t *coverOf, KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t n,
                                    bool leaves) {
    const EdgeRows<kLen, kWindow> rows(color, len);
    const WalkSteps steps(*walk);
    uint64_t rest = static_cast<uint64_t>(walk->rem - walk->dy);
    int64_t a = walk->a, b = walk->b;
    // Every row but the last is followed by its step: four a turn, then the
    // two and the one left over, the last row with the one when there is.
    const uint32_t stepped = n - 1;
    KavCGuiColor_t *const fours = pixels + int64_t{stepped / 4} * 4 * stride;
    while (pixels != fours) {
        const int64_t s0 = a + b;
        int64_t s1, s2, s3;
        steps.four(rest, a, b, s1, s2, s3);
        rows.two(pixels, pixels + stride, coverOf + s0, coverOf + s1);
        rows.two(pixels + 2 * stride, pixels + 3 * stride, coverOf + s2, coverOf + s3);
        pixels += 4 * stride;
    }
    if (stepped & 2) {
        const int64_t b1 = steps.next(rest, b), b2 = steps.next(rest, b1);
        rows.two(pixels, pixels + stride, coverOf + (a + b), coverOf + (b + b1));
        pixels += 2 * stride;
        a = b1;
        b = b2;
    }
    if (stepped & 1) {
        const int64_t b1 = steps.next(rest, b);
        rows.two(pixels, pixels + stride, coverOf + (a + b), coverOf + (b + b1));
        a = b;
        b = b1;
    } else {
        rows.one(pixels, coverOf + (a + b));
    }
    if (leaves) {  // into the row outside the column
        const int64_t b1 = steps.next(rest, b);
        a = b;
        b = b1;
    }
    walk->rem = static_cast<int64_t>(rest - steps.negDy);
    walk->a = a;
    walk->b = b;
    return n;
}

// A run of two to four pixels is taken as a window of four when that many
// pixels from its first lie in the buffer's row.
template <uint32_t kLen, bool kRightward>
uint32_t tintEdgeWalkOf(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint32_t *coverOf,
                        KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t spare, uint32_t most, bool *left) {
    const uint32_t n = rowsInColumn<kRightward>(*walk, most);
    const bool leaves = n < most;  // out of the column before the count ran out
    if (leaves) *left = true;
    if constexpr (kLen != 0) {
        if (kLen == 4 || spare >= 4 - kLen)
            return walkRows<kLen, true>(pixels, stride, color, coverOf, walk, len, n, leaves);
    }
    return walkRows<kLen, false>(pixels, stride, color, coverOf, walk, len, n, leaves);
}

struct Walks {
    template <uint32_t kLen, bool kRightward>
    static constexpr auto of = tintEdgeWalkOf<kLen, kRightward>;
};

}  // namespace

void kav_pixel_run_ops_fill_avx2(KavCGuiPixelRunOps_t *ops) { ops->tintEdgeWalk = kav_edge_walk_by_shape<Walks>; }

#else

void kav_pixel_run_ops_fill_avx2(KavCGuiPixelRunOps_t *) {}

#endif
