// kavCGui/draw/KavCGuiPixelRunSse2.cpp
#include "kavCGui/draw/KavCGuiPixelRun_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace {

// floor(x / 255) for 16-bit lanes x <= 65025: (x * 32897) >> 23.
inline __m128i div255(__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(32897))), 7); }

// Blends one colour at one opacity over a run: each channel becomes floor((colour * opa + pixel *
// (255 - opa)) / 255). The two weights add up to 255, so the sum is at most 65025 and fits an
// unsigned 16-bit lane. With opa 128, colour 200 over pixel 100 gives 25600 + 12700 = 38300, and
// 38300 / 255 rounds down to 150.
void tintSse2(KavCGuiColor_t *pixels, KavCGuiColor_t color, KavCGuiOpa_t opa, uint32_t count) {
    if (pixels == nullptr) return;
    // With the colour's alpha at 255, an opaque destination stays opaque: 255 * opa + 255 * (255 -
    // opa) is 65025, which divides back to 255.
    color.ch.alpha = 255;
    const __m128i zero = _mm_setzero_si128();
    // colour * opa per channel, two pixels' worth of 16-bit lanes.
    const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(color.full)), zero);
    // The opacity is the same for the whole run, so the colour's share is worked out once and only
    // the pixel's share is multiplied in the loop.
    const __m128i cMul = _mm_mullo_epi16(c16, _mm_set1_epi16(static_cast<short>(opa)));
    const __m128i inv = _mm_set1_epi16(static_cast<short>(255 - opa));
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i *p = reinterpret_cast<__m128i *>(pixels + i);
        const __m128i px = _mm_loadu_si128(p);
        const __m128i lo = div255(_mm_add_epi16(cMul, _mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), inv)));
        const __m128i hi = div255(_mm_add_epi16(cMul, _mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), inv)));
        _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
    }
    // The last one to three pixels go through the scalar helper, so no load or store reaches past
    // count.
    for (; i < count; i++) pixels[i] = kav_pixel_tint_one(pixels[i], color, opa);
}

// Four pixels tinted by their four coverage bytes (m4, the first lowest).
struct TintFour {
    __m128i zero, c16, c255, full;
    explicit TintFour(KavCGuiColor_t color) {
        color.ch.alpha = 255;
        zero = _mm_setzero_si128();
        c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(color.full)), zero);
        c255 = _mm_set1_epi16(255);
        full = _mm_set1_epi32(static_cast<int>(color.full));
    }
    void operator()(KavCGuiColor_t *pixels, uint32_t m4) const {
        // No coverage leaves the pixels as they are, without a load or a store.
        if (m4 == 0) return;
        __m128i *p = reinterpret_cast<__m128i *>(pixels);
        // Full coverage would blend to the colour itself (colour * 255 + pixel * 0, over 255), so
        // it is stored without reading the pixels.
        if (m4 == 0xFFFFFFFFu) {
            _mm_storeu_si128(p, full);
            return;
        }
        // Each pixel's coverage in the four 16-bit lanes of its channels.
        const __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(m4)), zero);
        // Coverages m0 m1 m2 m3 become m0 m0 m1 m1 m2 m2 m3 m3 here; the 32-bit unpacks below then
        // give m0 four times and m1 four times in mLo, and m2 and m3 likewise in mHi, one copy per
        // channel.
        const __m128i pairs = _mm_unpacklo_epi16(m16, m16);
        const __m128i mLo = _mm_unpacklo_epi32(pairs, pairs), mHi = _mm_unpackhi_epi32(pairs, pairs);
        const __m128i px = _mm_loadu_si128(p);
        const __m128i lo = div255(_mm_add_epi16(_mm_mullo_epi16(c16, mLo),
                                                _mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), _mm_sub_epi16(c255, mLo))));
        const __m128i hi = div255(_mm_add_epi16(_mm_mullo_epi16(c16, mHi),
                                                _mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), _mm_sub_epi16(c255, mHi))));
        _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
    }
};

void tintMaskedSse2(KavCGuiColor_t *pixels, KavCGuiColor_t color, const KavCGuiOpa_t *mask, uint32_t count) {
    const TintFour four(color);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t m4;
        // The copy lets the mask start at any address; on x86 the first mask byte lands lowest,
        // which is the order TintFour expects.
        std::memcpy(&m4, mask + i, 4);
        four(pixels + i, m4);
    }
    for (; i < count; i++) pixels[i] = kav_pixel_tint_one(pixels[i], color, mask[i]);
}

// The edge pixels of two rows in one register (first row low, each row's
// first pixel before its last), the pixels between stored whole; kLen is the
// run's length when known at compile time (the usual narrow lines), else 0.
template <uint32_t kLen>
struct EdgeRows {
    __m128i zero, c16, c255;
    KavCGuiColor_t whole;
    uint32_t end;
    EdgeRows(KavCGuiColor_t color, uint32_t len) {
        color.ch.alpha = 255;
        whole = color;
        zero = _mm_setzero_si128();
        c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(color.full)), zero);
        c255 = _mm_set1_epi16(255);
        // Index of the last pixel. With kLen fixed, the compiler knows the bounds of the inner
        // loops: for kLen 2, end is 1 and no pixel lies between the edges.
        end = (kLen != 0 ? kLen : len) - 1;
    }
    static __m128i load(const KavCGuiColor_t *p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(static_cast<int>(v));
    }
    static void store(KavCGuiColor_t *p, __m128i v) {
        const uint32_t u = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(p, &u, 4);
    }
    // px and m hold one row's two edge pixels, four 16-bit lanes each; the weights m and 255 - m
    // keep the sum within the range div255 needs.
    __m128i mix(__m128i px, __m128i m) const {
        return div255(_mm_add_epi16(_mm_mullo_epi16(c16, m), _mm_mullo_epi16(px, _mm_sub_epi16(c255, m))));
    }
    // Rows at p and p1 with the coverages f0 l0 f1 l1 in the bytes of e.
    void two(KavCGuiColor_t *p, KavCGuiColor_t *p1, uint32_t e) const {
        const __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(e)), zero);
        const __m128i pairs = _mm_unpacklo_epi16(m16, m16);
        const __m128i mLo = _mm_unpacklo_epi32(pairs, pairs), mHi = _mm_unpackhi_epi32(pairs, pairs);
        // Dword 0 takes the row's first pixel and dword 1 its last, matching mLo and mHi, where
        // the first coverage fills the low four lanes and the last the high four.
        const __m128i row0 = _mm_unpacklo_epi32(load(p), load(p + end));
        const __m128i row1 = _mm_unpacklo_epi32(load(p1), load(p1 + end));
        const __m128i out = _mm_packus_epi16(mix(_mm_unpacklo_epi8(row0, zero), mLo),
                                             mix(_mm_unpacklo_epi8(row1, zero), mHi));
        for (uint32_t i = 1; i < end; i++) p[i] = p1[i] = whole;
        // After packing, the dwords of out are row 0 first, row 0 last, row 1 first, row 1 last;
        // the byte shifts by 4, 8 and 12 bring each to the bottom for its store.
        store(p, out);
        store(p + end, _mm_srli_si128(out, 4));
        store(p1, _mm_srli_si128(out, 8));
        store(p1 + end, _mm_srli_si128(out, 12));
    }
    void one(KavCGuiColor_t *p, uint32_t e) const {
        const __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(e)), zero);
        const __m128i pairs = _mm_unpacklo_epi16(m16, m16);
        const __m128i row0 = _mm_unpacklo_epi32(load(p), load(p + end));
        const __m128i out = _mm_packus_epi16(mix(_mm_unpacklo_epi8(row0, zero), _mm_unpacklo_epi32(pairs, pairs)), zero);
        for (uint32_t i = 1; i < end; i++) p[i] = whole;
        store(p, out);
        store(p + end, _mm_srli_si128(out, 4));
    }
};

// The walk two rows at a time: both rows' coverages first, then one blend.
// It reads nothing past a run, whatever `spare` allows.
template <uint32_t kLen, bool kRightward>
uint32_t tintEdgeWalkOf(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint32_t *coverOf,
                        KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t, uint32_t most, bool *left) {
    const EdgeRows<kLen> rows(color, len);
    // The step reads the walk's fixed values from this copy, while rem, a and b move on as locals
    // and reach *walk only after the loop.
    const KavCGuiEdgeWalk_t w = *walk;
    int64_t rem = w.rem, a = w.a, b = w.b;
    // A row's first coverage in the low byte, its last in the next.
    auto pair = [&] {
        // A cover entry holds, from its low byte, 255 - first, first, 255 - last, last. With first
        // 0x40 and last 0xC0 it is 0xC03F40BF, and the two shifts leave 0xC040. The sum a + b must
        // index a valid entry, so the walk has to start on a row inside the column.
        const uint32_t e = coverOf[a + b];
        return (e >> 8 & 0xFFu) | (e >> 16 & 0xFF00u);
    };
    uint32_t n = 0;
    for (;;) {
        const uint32_t e0 = pair();
        // Checked before stepping: the last row asked for is drawn alone, and the walk stays on
        // that row with *left untouched. At least one row is drawn before any count can stop the
        // loop, so most must be 1 or more.
        if (n + 1 == most) {
            rows.one(pixels, e0);
            n++;
            break;
        }
        // The next row is outside the column, so the row already fetched has no partner and is
        // blended alone.
        if (!kav_edge_walk_step<kRightward>(w, rem, a, b)) {
            rows.one(pixels, e0);
            n++;
            *left = true;
            break;
        }
        const uint32_t e1 = pair();
        // Row 1's pair goes above row 0's, giving the byte order f0 l0 f1 l1. For most = 5, two
        // turns of the loop draw four rows this way and the third ends in the single-row case
        // above.
        rows.two(pixels, pixels + stride, e0 | e1 << 16);
        n += 2;
        pixels += 2 * stride;
        if (n == most) break;
        if (!kav_edge_walk_step<kRightward>(w, rem, a, b)) {
            *left = true;
            break;
        }
    }
    // Written back so that a later call can carry on from where this one stopped.
    walk->rem = rem;
    walk->a = a;
    walk->b = b;
    return n;
}

struct Walks {
    template <uint32_t kLen, bool kRightward>
    static constexpr auto of = tintEdgeWalkOf<kLen, kRightward>;
};

// Lays a source over the destination as src + dst * (255 - alpha) / 255. The source is added
// without being scaled by its alpha, so its colour must already be premultiplied. With alpha 128,
// source 100 over 200 gives 100 + floor(200 * 127 / 255) = 100 + 99 = 199.
void layOverSse2(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count) {
    if (dst == nullptr || src == nullptr) return;
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i c255 = _mm_set1_epi16(255);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i sa = _mm_and_si128(s, alphaMask);
        const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(sa, alphaMask));
        __m128i *dp = reinterpret_cast<__m128i *>(dst + i);
        if (opaque == 0xFFFF) {
            _mm_storeu_si128(dp, s);
            continue;
        }
        const __m128i clear = _mm_cmpeq_epi32(sa, zero);
        // Four fully transparent source pixels change nothing, so the destination is not even
        // loaded.
        if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
        const __m128i d = _mm_loadu_si128(dp);
        // Each pixel's alpha copied into its four bytes.
        __m128i a = _mm_srli_epi32(s, 24);
        // Alpha 0x80 spreads as 0x00000080, 0x00008080, 0x80808080.
        a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
        a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
        const __m128i invLo = _mm_sub_epi16(c255, _mm_unpacklo_epi8(a, zero));
        const __m128i invHi = _mm_sub_epi16(c255, _mm_unpackhi_epi8(a, zero));
        const __m128i lo = div255(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), invLo));
        const __m128i hi = div255(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), invHi));
        // The add saturates, so a source channel greater than its alpha allows ends at 255: 200 +
        // 99 would otherwise wrap to 43.
        const __m128i mixed = _mm_adds_epu8(_mm_packus_epi16(lo, hi), s);
        // Lanes whose source alpha is 0 keep the destination.
        _mm_storeu_si128(dp, _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, mixed)));
    }
    uint32_t j = i;
    while (j < count) {
        if (src[j].ch.alpha == 255) {
            uint32_t k = j + 1;
            while (k < count && src[k].ch.alpha == 255) k++;
            // The move tolerates an overlap of dst and src within this opaque stretch.
            std::memmove(dst + j, src + j, (k - j) * sizeof(KavCGuiColor_t));
            j = k;
            continue;
        }
        dst[j] = kav_pixel_lay_over_one(dst[j], src[j]);
        j++;
    }
}

// Copies pixels with their alpha forced to 255, so 0x00102030 arrives as 0xFF102030. Colour
// channels are not scaled. Neither pointer is tested for null here, unlike in layOverSse2.
void copyOpaqueSse2(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_or_si128(a, alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 4), _mm_or_si128(b, alpha));
    }
    for (; i < count; i++) dst[i].full = src[i].full | 0xFF000000u;
}

}  // namespace

// Sets these five slots and leaves the rest of the table as the caller had it.
void kav_pixel_run_ops_fill_sse2(KavCGuiPixelRunOps_t *ops) {
    ops->copyOpaque = copyOpaqueSse2;
    ops->tint = tintSse2;
    ops->layOver = layOverSse2;
    ops->tintMasked = tintMaskedSse2;
    ops->tintEdgeWalk = kav_edge_walk_by_shape<Walks>;
}

#else

// Without SSE2 the table keeps the entries it came with.
void kav_pixel_run_ops_fill_sse2(KavCGuiPixelRunOps_t *) {}

#endif
