// kavCGui/draw/KavCGuiPixelRun.cpp
#include "kavCGui/draw/KavCGuiPixelRun.h"

#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <atomic>
#include <cstring>

namespace {

void tintScalar(KavCGuiColor_t *pixels, KavCGuiColor_t color, KavCGuiOpa_t opa, uint32_t count) {
    if (pixels == nullptr) return;
    for (uint32_t i = 0; i < count; i++) pixels[i] = kav_pixel_tint_one(pixels[i], color, opa);
}

// Opaque stretches are copied whole because kav_pixel_lay_over_one would return the source pixel
// for them anyway.
void layOverScalar(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count) {
    if (dst == nullptr || src == nullptr) return;
    uint32_t i = 0;
    while (i < count) {
        if (src[i].ch.alpha == 255) {  // a run of opaque source pixels is one copy
            uint32_t j = i + 1;
            while (j < count && src[j].ch.alpha == 255) j++;
            std::memmove(dst + i, src + i, (j - i) * sizeof(KavCGuiColor_t));
            i = j;
            continue;
        }
        // Source channels are already multiplied by their alpha, so they are added unscaled: 64 at
        // alpha 128 over 200 gives 200 * 127 / 255 = 99, plus 64 = 163.
        dst[i] = kav_pixel_lay_over_one(dst[i], src[i]);
        i++;
    }
}

// Has no null check, unlike tintScalar, so callers going straight through the table must pass
// valid pointers.
void tintMaskedScalar(KavCGuiColor_t *pixels, KavCGuiColor_t color, const KavCGuiOpa_t *mask, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) pixels[i] = kav_pixel_tint_one(pixels[i], color, mask[i]);
}

// The direction is a template parameter, so the test for leaving the column is settled outside the
// loop. The walk is kept in locals and written back once at the end.
template <bool kRightward>
uint32_t tintEdgeWalkOf(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint32_t *covers,
                        KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t most, bool *left) {
    KavCGuiColor_t whole = color;
    whole.ch.alpha = 255;
    int64_t rem = walk->rem, a = walk->a, b = walk->b;
    uint32_t n = 0;
    for (;; pixels += stride) {
        // Both offsets lie within 0 .. 256 while the row is in the column, so the sum stays within
        // the table's 0 .. 512.
        const uint32_t e = covers[a + b];
        pixels[0] = kav_pixel_tint_one(pixels[0], color, e >> 8 & 0xFFu);
        // With len = 2 there are no pixels between the two edges and this loop does not run.
        for (uint32_t i = 1; i + 1 < len; i++) pixels[i] = whole;
        pixels[len - 1] = kav_pixel_tint_one(pixels[len - 1], color, e >> 24);
        // Tested before stepping, so a walk stopped by the limit still holds the row just drawn.
        if (++n == most) break;
        // With dy = 4, step_q = 10, step_r = 3, rem = 2 and b = 50, the remainder reaches 5 and
        // carries: b becomes 61 and rem 1. *left is set but never cleared here, so the caller must
        // start it as false.
        if (!kav_edge_walk_step<kRightward>(*walk, rem, a, b)) {
            *left = true;
            break;
        }
    }
    walk->rem = rem;
    walk->a = a;
    walk->b = b;
    return n;
}

// Reads nothing past a run: `spare` is for the vector kernels.
uint32_t tintEdgeWalkScalar(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint32_t *covers,
                            KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t, uint32_t most, bool *left) {
    return walk->step_q >= 0 ? tintEdgeWalkOf<true>(pixels, stride, color, covers, walk, len, most, left)
                             : tintEdgeWalkOf<false>(pixels, stride, color, covers, walk, len, most, left);
}

void copyOpaqueScalar(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count) {
    // Sets the alpha byte and keeps the colour: 0x00123456 becomes 0xFF123456.
    for (uint32_t i = 0; i < count; i++) dst[i].full = src[i].full | 0xFF000000u;
}

KavCGuiPixelRunOps_t makeDefault() {
    KavCGuiPixelRunOps_t ops;
    // The scalar set goes first because the later calls may leave entries untouched; this way no
    // pointer is ever unset.
    kav_pixel_run_ops_fill_scalar(&ops);
    kav_pixel_run_ops_fill_sse2(&ops);
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) kav_pixel_run_ops_fill_avx2(&ops);
    return ops;
}

const KavCGuiPixelRunOps_t kDefault = makeDefault();
// Null means kDefault is in use.
std::atomic<const KavCGuiPixelRunOps_t *> gForced{nullptr};

}  // namespace

void kav_pixel_run_ops_fill_scalar(KavCGuiPixelRunOps_t *ops) {
    ops->tint = tintScalar;
    ops->layOver = layOverScalar;
    ops->tintMasked = tintMaskedScalar;
    ops->copyOpaque = copyOpaqueScalar;
    ops->tintEdgeWalk = tintEdgeWalkScalar;
}

const KavCGuiPixelRunOps_t *kav_pixel_run_ops(void) {
    // Acquire pairs with the release store in kav_pixel_run_ops_force, so a forced table's
    // contents are visible along with its pointer.
    const KavCGuiPixelRunOps_t *forced = gForced.load(std::memory_order_acquire);
    return forced != nullptr ? forced : &kDefault;
}

#if defined(KAV_TEST_HOOKS)
// Keeps the pointer, not a copy, so the table must outlive its use.
void kav_pixel_run_ops_force(const KavCGuiPixelRunOps_t *ops) { gForced.store(ops, std::memory_order_release); }
#endif

void KavCGuiPixelRun_tint(KavCGuiColor_t *pixels, KavCGuiColor_t color, KavCGuiOpa_t opa, uint32_t count) {
    if (pixels == nullptr || count == 0) return;
    kav_pixel_run_ops()->tint(pixels, color, opa, count);
}

void KavCGuiPixelRun_layOver(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count) {
    if (dst == nullptr || src == nullptr || count == 0) return;
    kav_pixel_run_ops()->layOver(dst, src, count);
}

// Constant, whichever table is in use.
uint32_t KavCGuiPixelRun_step(void) { return 4; }
