// kavCGui/draw/KavCGuiPixelRunAvx2.cpp
#include "kavCGui/draw/KavCGuiPixelRun_internal.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

namespace {

// floor(x / 255) for 16-bit lanes x <= 65025: (x * 32897) >> 23.
inline __m256i div255(__m256i x) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(32897))), 7);
}

// The edge pixels of four rows in one register: rows 0 and 1 in the low
// half, 2 and 3 in the high one, each row's first pixel before its last. The
// pixels between are stored whole; kLen is the run's length when known at
// compile time (the usual narrow lines), else 0.
template <uint32_t kLen>
struct EdgeRows4 {
    __m256i c16, c255, zero, spreadLo, spreadHi;
    KavCGuiColor_t whole;
    uint64_t whole2;
    uint32_t end;
    EdgeRows4(KavCGuiColor_t color, uint32_t len) {
        color.ch.alpha = 255;
        whole = color;
        whole2 = uint64_t{color.full} * 0x100000001ull;
        zero = _mm256_setzero_si256();
        c16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(color.full)), zero);
        c255 = _mm256_set1_epi16(255);
        // Coverage bytes f0 l0 f1 l1 f2 l2 f3 l3 (in both halves) to the
        // 16-bit lanes of the unpacked pixels: the low unpack holds rows 0
        // and 2, the high one rows 1 and 3; -1 makes the upper byte 0.
        spreadLo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1,  //
                                    4, -1, 4, -1, 4, -1, 4, -1, 5, -1, 5, -1, 5, -1, 5, -1);
        spreadHi = _mm256_setr_epi8(2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1,  //
                                    6, -1, 6, -1, 6, -1, 6, -1, 7, -1, 7, -1, 7, -1, 7, -1);
        end = (kLen != 0 ? kLen : len) - 1;
    }
    static uint32_t load(const KavCGuiColor_t *p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void store(KavCGuiColor_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
    __m256i mix(__m256i px, __m256i m) const {
        return div255(_mm256_add_epi16(_mm256_mullo_epi16(c16, m), _mm256_mullo_epi16(px, _mm256_sub_epi16(c255, m))));
    }
    void between(KavCGuiColor_t *p) const {
        if (kLen == 3) {
            p[1] = whole;
        } else if (kLen == 4) {
            std::memcpy(p + 1, &whole2, 8);
        } else {
            for (uint32_t i = 1; i < end; i++) p[i] = whole;
        }
    }
    __m128i halfOf(const KavCGuiColor_t *p, const KavCGuiColor_t *p1) const {
        __m128i h = _mm_cvtsi32_si128(static_cast<int>(load(p)));
        h = _mm_insert_epi32(h, static_cast<int>(load(p + end)), 1);
        h = _mm_insert_epi32(h, static_cast<int>(load(p1)), 2);
        return _mm_insert_epi32(h, static_cast<int>(load(p1 + end)), 3);
    }
    void storeHalf(KavCGuiColor_t *p, KavCGuiColor_t *p1, __m128i h) const {
        store(p, static_cast<uint32_t>(_mm_cvtsi128_si32(h)));
        store(p + end, static_cast<uint32_t>(_mm_extract_epi32(h, 1)));
        store(p1, static_cast<uint32_t>(_mm_extract_epi32(h, 2)));
        store(p1 + end, static_cast<uint32_t>(_mm_extract_epi32(h, 3)));
    }
    // Rows p, p + stride, .. p + 3 stride with the coverage pairs of e, the
    // first row's in the low 16 bits.
    [[gnu::always_inline]] void four(KavCGuiColor_t *p, int64_t stride, uint64_t e) const {
        KavCGuiColor_t *p1 = p + stride, *p2 = p1 + stride, *p3 = p2 + stride;
        const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(halfOf(p, p1)), halfOf(p2, p3), 1);
        const __m256i m = _mm256_set1_epi64x(static_cast<long long>(e));
        const __m256i lo = mix(_mm256_unpacklo_epi8(px, zero), _mm256_shuffle_epi8(m, spreadLo));
        const __m256i hi = mix(_mm256_unpackhi_epi8(px, zero), _mm256_shuffle_epi8(m, spreadHi));
        const __m256i out = _mm256_packus_epi16(lo, hi);
        between(p);
        between(p1);
        between(p2);
        between(p3);
        storeHalf(p, p1, _mm256_castsi256_si128(out));
        storeHalf(p2, p3, _mm256_extracti128_si256(out, 1));
    }
    // One row alone (the last rows of a column, fewer than four).
    void one(KavCGuiColor_t *p, uint32_t e, KavCGuiColor_t color) const {
        between(p);
        p[0] = kav_pixel_tint_one(p[0], color, e & 0xFFu);
        p[end] = kav_pixel_tint_one(p[end], color, e >> 8);
    }
};

// Four rows' coverages gathered while the walk is stepped as the scalar
// kernel steps it, then one blend of the four. The offsets only move one
// way, so when the fourth step stays in the column the three before it did:
// a batch is stepped without looking and checked once. A batch that leaves
// the column, and the last rows the count allows, are taken again from their
// first row one by one.
template <uint32_t kLen, bool kRightward>
uint32_t tintEdgeWalkOf(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint16_t *pairOf,
                        KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t most, bool *left) {
    const EdgeRows4<kLen> rows(color, len);
    const KavCGuiEdgeWalk_t w = *walk;
    KavCGuiEdgeWalk_t now = w;  // the walk's state, handed back at the end
    int64_t &rem = now.rem, &a = now.a, &b = now.b;
    uint32_t n = 0;
    auto pair = [&] { return uint64_t{pairOf[(a + b) >> 1]}; };
    auto step = [&] { return kav_edge_walk_step<kRightward>(w, rem, a, b); };
    while (most - n > 4) {
        const int64_t rem0 = rem, a0 = a, b0 = b;
        step();
        const int64_t b1 = b;
        step();
        const int64_t b2 = b;
        step();
        const int64_t b3 = b;
        if (!step()) {
            rem = rem0;
            a = a0;
            b = b0;
            break;
        }
        // Looked up once the rows are known to be in the column: the
        // offsets of a row outside it may lie beyond the table.
        const uint64_t e = uint64_t{pairOf[(a0 + b0) >> 1]} | uint64_t{pairOf[(b0 + b1) >> 1]} << 16 |
                           uint64_t{pairOf[(b1 + b2) >> 1]} << 32 | uint64_t{pairOf[(b2 + b3) >> 1]} << 48;
        rows.four(pixels, stride, e);
        n += 4;
        pixels += 4 * stride;
    }
    for (;;) {
        rows.one(pixels, static_cast<uint32_t>(pair()), color);
        if (++n == most) break;
        pixels += stride;
        if (!step()) {
            *left = true;
            break;
        }
    }
    *walk = now;
    return n;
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
