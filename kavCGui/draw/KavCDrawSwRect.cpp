// kavCGui/draw/KavCDrawSwRect.cpp
#include "kavCGui/draw/KavCDrawSwRect.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/draw/KavCGuiPixelRun.h"
#include "kavCGui/image/KavCImageDecoder.h"

#include <algorithm>
#include <cstring>

namespace {

typedef KavCGuiArea_t Area;

// The largest shadow corner (side of the blur table) drawn: 2048 x 2048
// 16-bit values are 8 MiB of scratch memory, far beyond any real shadow.
constexpr int32_t kMaxShadowCorner = 2048;

int32_t wOf(const Area &a) { return static_cast<int32_t>(a.x2) - a.x1 + 1; }
int32_t hOf(const Area &a) { return static_cast<int32_t>(a.y2) - a.y1 + 1; }

Area mk(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return Area{static_cast<KavCGuiCoord_t>(x1), static_cast<KavCGuiCoord_t>(y1), static_cast<KavCGuiCoord_t>(x2),
                static_cast<KavCGuiCoord_t>(y2)};
}

bool isect(Area *res, const Area &a, const Area &b) { return _kav_area_intersect(res, &a, &b); }

bool holds(const Area &outer, const Area &a) {
    return a.x1 >= outer.x1 && a.y1 >= outer.y1 && a.x2 <= outer.x2 && a.y2 <= outer.y2;
}

// A rounded shape's radius is limited to half its shorter side.
int32_t effRadius(const Area &a, int32_t radius) {
    const int32_t r = std::min(radius, std::min(wOf(a), hOf(a)) / 2);
    return r < 0 ? 0 : r;
}

// The paint of one primitive: colour, opacity and blend mode.
struct Paint {
    KavCGuiDrawCtx_t *ctx;
    KavCGuiColor_t color;
    KavCGuiOpa_t opa;
    KavCGuiBlendMode_t mode;
};

void fill(const Paint &p, const Area &a, KavCGuiOpa_t opa) {
    if (a.x1 > a.x2 || a.y1 > a.y2) return;
    KavCGuiDrawSwBlendDsc_t d;
    std::memset(&d, 0, sizeof d);
    d.blend_area = &a;
    d.color = p.color;
    d.opa = opa;
    d.blend_mode = p.mode;
    kav_draw_sw_blend(p.ctx, &d);
}

// Blends `a` through coverage bytes laid out over `maskArea` (or through
// source pixels over the same area as `a` when `src` is set).
void fillMasked(const Paint &p, const Area &a, const KavCGuiOpa_t *cov, const Area &maskArea, KavCGuiOpa_t opa,
                const KavCGuiColor_t *src = nullptr) {
    if (a.x1 > a.x2 || a.y1 > a.y2) return;
    KavCGuiDrawSwBlendDsc_t d;
    std::memset(&d, 0, sizeof d);
    d.blend_area = &a;
    d.src_buf = src;
    d.color = p.color;
    d.mask_buf = cov;
    d.mask_res = KAV_DRAW_MASK_RES_CHANGED;
    d.mask_area = &maskArea;
    d.opa = opa;
    d.blend_mode = p.mode;
    kav_draw_sw_blend(p.ctx, &d);
}

// A coverage line from the scratch pool, returned when it goes out of scope.
struct ScratchLine {
    KavCGuiOpa_t *p;
    explicit ScratchLine(int32_t w)
        : p(w > 0 ? static_cast<KavCGuiOpa_t *>(kav_mem_buf_get(static_cast<uint32_t>(w))) : nullptr) {}
    ~ScratchLine() { kav_mem_buf_release(p); }
    ScratchLine(const ScratchLine &) = delete;
    ScratchLine &operator=(const ScratchLine &) = delete;
};

// A rounded-rectangle mask registered for the length of a scope.
struct ScopedRadiusMask {
    KavCGuiDrawMaskRadiusParam_t param;
    int16_t id = -1;
    ScopedRadiusMask(const Area &a, int32_t r, bool outer) {
        kav_draw_mask_radius_init(&param, &a, static_cast<KavCGuiCoord_t>(r), outer);
        id = kav_draw_mask_add(&param, nullptr);
    }
    ~ScopedRadiusMask() {
        kav_draw_mask_remove_id(id);
        kav_draw_mask_free_param(&param);
    }
    ScopedRadiusMask(const ScopedRadiusMask &) = delete;
    ScopedRadiusMask &operator=(const ScopedRadiusMask &) = delete;
};

// ------------------------------------------------------------ background

// The widest rounded fill drawn by drawSmallRoundedOpaque (its coverage row
// lives on the stack).
constexpr int32_t kSmallRounded = 256;

#if defined(KAV_TEST_HOOKS)
bool gForceBlender = false;
#else
constexpr bool gForceBlender = false;
#endif

// The widest rounded shape a thread keeps the corner pixels of: a chart's
// dots, or its dots and a line's round ends in turn, are one or two shapes
// over and over.
constexpr int32_t kKeptShapeW = 16;
constexpr int32_t kKeptCells = kKeptShapeW * kKeptShapeW / 2;  // w (h + 1) / 2 or r w, w and h <= kKeptShapeW
// A buffer row holds at most 65536 pixels (16-bit coordinates): the offsets
// of r < kKeptShapeW / 2 rows fit 32 bits.
static_assert(int64_t{kKeptShapeW / 2} * 65536 + kKeptShapeW < INT32_MAX, "kept offsets fit 32 bits");

// The pixels of a rounded shape's first r rows that its radius mask covers,
// as offsets into a buffer `stride` pixels wide from the shape's first row
// and, for the twin in its last r rows (the same rows mirrored), from its
// last row: those covered in part, each with its coverage twice (the twins
// side by side, as they are gathered), and those covered whole. The mask
// reads a row only relative to its rectangle (columns from x1 and x2, rows
// from y1) and gives a pixel its value from its own column alone, so one
// width and radius give these wherever the shape lies. A shape at most
// kKeptShapeW high has its middle rows among the whole pixels too, paired
// the same way (the centre row of an odd count with itself): a dot's one to
// three middle rows are too short to pay for a fill call each. Taller
// shapes are kept without them (their height is no part of the key), so
// narrow bars of many heights share one entry. Zero-initialised per thread
// (no constructor, so no guard on each use).
struct KeptShape {
    int32_t w, h, r;  // w 0: nothing kept; h 0: the middle rows not kept
    int64_t stride;
    int32_t parts, wholes;
    int32_t partAt[kKeptCells][2], wholeAt[kKeptCells][2];
    KavCGuiOpa_t cov[2 * kKeptCells];
};
thread_local KeptShape tKept[2];
thread_local uint32_t tKeptNext;

// The corner pixels of A (at most kKeptShapeW wide) for the effective
// radius r > 0 in a buffer `stride` pixels wide. Without the mask's circle
// tables they are the plain rectangle's, as the mask then gives them, and
// are not kept.
const KeptShape &keptShapeOf(const Area &A, int32_t r, int64_t stride) {
    const int32_t w = wOf(A), h = hOf(A) <= kKeptShapeW ? hOf(A) : 0;
    for (const KeptShape &k : tKept)
        if (k.w == w && k.h == h && k.r == r && k.stride == stride) return k;
    KeptShape &s = tKept[tKeptNext];
    tKeptNext ^= 1u;
    KavCGuiDrawMaskRadiusParam_t param;
    const bool tables = kav_draw_mask_radius_init(&param, &A, static_cast<KavCGuiCoord_t>(r), false);
    auto dropParam = kav::scope_exit([&] { kav_draw_mask_free_param(&param); });
    s.parts = s.wholes = 0;
    auto whole = [&](int32_t i, int32_t x) {
        s.wholeAt[s.wholes][0] = static_cast<int32_t>(i * stride + x);
        s.wholeAt[s.wholes++][1] = static_cast<int32_t>(x - i * stride);
    };
    for (int32_t i = 0; i < r; i++) {
        KavCGuiOpa_t row[kKeptShapeW];
        std::memset(row, KAV_OPA_COVER, static_cast<size_t>(w));
        if (kav_draw_mask_radius(row, A.x1, static_cast<KavCGuiCoord_t>(A.y1 + i), static_cast<KavCGuiCoord_t>(w),
                                 &param) == KAV_DRAW_MASK_RES_TRANSPARENT)
            continue;  // as the row left out
        for (int32_t x = 0; x < w; x++) {
            if (row[x] == KAV_OPA_COVER) {
                whole(i, x);
            } else if (row[x] != 0) {
                s.cov[2 * s.parts] = s.cov[2 * s.parts + 1] = row[x];
                s.partAt[s.parts][0] = static_cast<int32_t>(i * stride + x);
                s.partAt[s.parts++][1] = static_cast<int32_t>(x - i * stride);
            }
        }
    }
    // Row i from the top and its twin h - 1 - i from the bottom, up to the centre.
    for (int32_t i = r; h != 0 && i <= h - 1 - i; i++)
        for (int32_t x = 0; x < w; x++) whole(i, x);
    s.w = tables ? w : 0;
    s.h = h;
    s.r = r;
    s.stride = stride;
    return s;
}

// A kept shape wholly inside the buffer: the pixels its corners cover in
// part gathered into one run for one masked tint (a dot's rows are too
// short to pay for a call each), the rest written whole.
void drawKeptShape(KavCGuiDrawCtx_t *ctx, KavCGuiColor_t color, const Area &A, int32_t r) {
    const KavCGuiArea_t &ba = *ctx->buf_area;
    const int64_t bufW = wOf(ba);
    const KeptShape &s = keptShapeOf(A, r, bufW);
    KavCGuiColor_t *const first = static_cast<KavCGuiColor_t *>(ctx->buf) +
                                  (static_cast<int64_t>(A.y1) - ba.y1) * bufW + (A.x1 - ba.x1);
    KavCGuiColor_t *const last = first + (hOf(A) - 1) * bufW;
    KavCGuiColor_t run[2 * kKeptCells];
    for (int32_t k = 0; k < s.parts; k++) {
        run[2 * k] = first[s.partAt[k][0]];
        run[2 * k + 1] = last[s.partAt[k][1]];
    }
    kav_pixel_run_ops()->tintMasked(run, color, s.cov, static_cast<uint32_t>(2 * s.parts));
    for (int32_t k = 0; k < s.parts; k++) {
        first[s.partAt[k][0]] = run[2 * k];
        last[s.partAt[k][1]] = run[2 * k + 1];
    }
    for (int32_t k = 0; k < s.wholes; k++) {
        first[s.wholeAt[k][0]] = color;
        last[s.wholeAt[k][1]] = color;
    }
    if (s.h != 0) return;
    const uint32_t w = static_cast<uint32_t>(wOf(A));
    for (int32_t y = r; y < hOf(A) - r; y++) kav_color_fill(first + y * bufW, color, w);
}

// A small opaque rounded fill (dots, round line ends) of a context that
// blends in place, with no mask in the table: what the general path below
// draws, its radius mask applied alone to each corner row and the rows
// written as the blender writes a masked opaque colour and an opaque fill,
// without registering the mask or a blend call a row; from the kept corner
// pixels when the buffer and the clip hold the whole shape.
void drawSmallRoundedOpaque(KavCGuiDrawCtx_t *ctx, KavCGuiColor_t color, const Area &A, const Area &D, int32_t r) {
    color.ch.alpha = 255;
    const KavCGuiArea_t &ba = *ctx->buf_area;
    const bool uncut = D.x1 == A.x1 && D.y1 == A.y1 && D.x2 == A.x2 && D.y2 == A.y2 && holds(ba, A);
    if (uncut && wOf(A) <= kKeptShapeW) {
        drawKeptShape(ctx, color, A, r);
        return;
    }
    Area W;
    if (!isect(&W, D, ba)) return;
    KavCGuiDrawMaskRadiusParam_t param;
    kav_draw_mask_radius_init(&param, &A, static_cast<KavCGuiCoord_t>(r), false);
    auto dropParam = kav::scope_exit([&] { kav_draw_mask_free_param(&param); });
    const int64_t bufW = wOf(ba);
    const uint32_t w = static_cast<uint32_t>(wOf(W));
    auto *buf = static_cast<KavCGuiColor_t *>(ctx->buf);
    auto at = [&](int32_t y) { return buf + (static_cast<int64_t>(y) - ba.y1) * bufW + (W.x1 - ba.x1); };
    const KavCGuiPixelRunOps_t *runs = kav_pixel_run_ops();
    KavCGuiOpa_t line[kSmallRounded];
    const int32_t dw = wOf(D);
    // The shape is symmetric: a top row and its bottom twin share one line.
    for (int32_t i = 0; i < r; i++) {
        const int32_t top = A.y1 + i, bottom = A.y2 - i;
        const bool topIn = top >= W.y1 && top <= W.y2, bottomIn = bottom >= W.y1 && bottom <= W.y2;
        if (!topIn && !bottomIn) continue;
        std::memset(line, KAV_OPA_COVER, static_cast<size_t>(dw));
        if (kav_draw_mask_radius(line, D.x1, static_cast<KavCGuiCoord_t>(top), static_cast<KavCGuiCoord_t>(dw), &param) ==
            KAV_DRAW_MASK_RES_TRANSPARENT)
            continue;
        if (topIn) runs->tintMasked(at(top), color, line + (W.x1 - D.x1), w);
        if (bottomIn) runs->tintMasked(at(bottom), color, line + (W.x1 - D.x1), w);
    }
    const int32_t my1 = std::max<int32_t>(A.y1 + r, W.y1), my2 = std::min<int32_t>(A.y2 - r, W.y2);
    for (int32_t y = my1; y <= my2; y++) kav_color_fill(at(y), color, w);
}

void drawBg(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const Area &coords) {
    if (dsc->bg_opa <= KAV_OPA_MIN) return;
    Area A = coords;
    // An opaque border of 2 or more hides the background's outermost pixel;
    // leaving it out keeps the rounded edges from showing through.
    if (dsc->border_width > 1 && dsc->border_opa >= KAV_OPA_MAX && dsc->radius != 0) {
        if (dsc->border_side & KAV_BORDER_SIDE_TOP) A.y1++;
        if (dsc->border_side & KAV_BORDER_SIDE_BOTTOM) A.y2--;
        if (dsc->border_side & KAV_BORDER_SIDE_LEFT) A.x1++;
        if (dsc->border_side & KAV_BORDER_SIDE_RIGHT) A.x2--;
    }
    Area D;
    if (!isect(&D, A, *ctx->clip_area)) return;

    const KavCGuiGradDsc_t &g = dsc->bg_grad;
    const KavCGuiColor_t c = g.dir != KAV_GRAD_DIR_NONE ? g.stops[0].color : dsc->bg_color;
    // One stop, equal stops and directions other than the two fill with the
    // first colour.
    KavCGuiGradDir_t dir = g.dir;
    if (dir != KAV_GRAD_DIR_VER && dir != KAV_GRAD_DIR_HOR) dir = KAV_GRAD_DIR_NONE;
    if (g.stops_count < 2 || g.stops[1].color.full == c.full) dir = KAV_GRAD_DIR_NONE;

    Paint paint{ctx, c, dsc->bg_opa, dsc->blend_mode};
    // One look at an empty mask table answers both questions below.
    const bool anyMask = kav_draw_mask_get_cnt() != 0;
    const bool otherMasks = anyMask && kav_draw_mask_is_any(&A);
    if (!otherMasks && dsc->radius == 0 && dir == KAV_GRAD_DIR_NONE) {
        fill(paint, A, dsc->bg_opa);
        return;
    }

    const int32_t r = effRadius(A, dsc->radius);
    const KavCGuiOpa_t o = dsc->bg_opa >= KAV_OPA_MAX ? KavCGuiOpa_t{KAV_OPA_COVER} : dsc->bg_opa;
    const int32_t dw = wOf(D);
    if (!otherMasks && r > 0 && dir == KAV_GRAD_DIR_NONE && o == KAV_OPA_COVER && paint.mode == KAV_BLEND_MODE_NORMAL &&
        dw <= kSmallRounded && !gForceBlender && !anyMask && kav_draw_sw_blends_in_place(ctx)) {
        drawSmallRoundedOpaque(ctx, c, A, D, r);
        return;
    }
    const bool masked = otherMasks || r > 0;
    ScratchLine line(masked ? dw : 0);
    if (masked && line.p == nullptr) return;
    ScopedRadiusMask *rm = nullptr;
    alignas(ScopedRadiusMask) unsigned char rmStore[sizeof(ScopedRadiusMask)];
    if (masked) rm = new (rmStore) ScopedRadiusMask(A, r, false);
    auto dropMask = kav::scope_exit([&] {
        if (rm != nullptr) rm->~ScopedRadiusMask();
    });

    KavCGuiGradCache_t *grad = dir != KAV_GRAD_DIR_NONE ? kav_gradient_get(&g, static_cast<KavCGuiCoord_t>(wOf(A)),
                                                                            static_cast<KavCGuiCoord_t>(hOf(A)))
                                                        : nullptr;
    auto dropGrad = kav::scope_exit([&] { kav_gradient_cleanup(grad); });
    if (grad == nullptr) dir = KAV_GRAD_DIR_NONE;

    // One row of D, through coverage or not.
    auto row = [&](int32_t y, const KavCGuiOpa_t *cov, KavCGuiOpa_t opa) {
        const Area ra = mk(D.x1, y, D.x2, y);
        const KavCGuiColor_t *src = nullptr;
        if (dir == KAV_GRAD_DIR_HOR) src = grad->map + (D.x1 - A.x1);
        else if (dir == KAV_GRAD_DIR_VER) paint.color = grad->map[y - A.y1];
        if (cov != nullptr) fillMasked(paint, ra, cov, ra, opa, src);
        else if (src != nullptr) fillMasked(paint, ra, nullptr, ra, opa, src);
        else fill(paint, ra, opa);
    };
    auto maskedRow = [&](int32_t y) -> bool {
        std::memset(line.p, o, static_cast<size_t>(dw));
        return kav_draw_mask_apply(line.p, D.x1, static_cast<KavCGuiCoord_t>(y), static_cast<KavCGuiCoord_t>(dw)) !=
               KAV_DRAW_MASK_RES_TRANSPARENT;
    };

    if (otherMasks) {
        for (int32_t y = D.y1; y <= D.y2; y++)
            if (maskedRow(y)) row(y, line.p, KAV_OPA_COVER);
        return;
    }
    // The rounded shape is symmetric: a top row and its bottom twin share one line.
    for (int32_t i = 0; i < r; i++) {
        const int32_t top = A.y1 + i, bottom = A.y2 - i;
        const bool topIn = top >= D.y1 && top <= D.y2, bottomIn = bottom >= D.y1 && bottom <= D.y2;
        if (!topIn && !bottomIn) continue;
        if (!maskedRow(top)) continue;
        if (topIn) row(top, line.p, KAV_OPA_COVER);
        if (bottomIn) row(bottom, line.p, KAV_OPA_COVER);
    }
    const int32_t my1 = std::max<int32_t>(A.y1 + r, D.y1), my2 = std::min<int32_t>(A.y2 - r, D.y2);
    if (my1 > my2) return;
    if (dir == KAV_GRAD_DIR_NONE) {
        fill(paint, mk(D.x1, my1, D.x2, my2), o);
    } else {
        for (int32_t y = my1; y <= my2; y++) row(y, nullptr, o);
    }
}

void drawBgImg(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const Area &coords) {
    if (dsc->bg_img_src == nullptr || dsc->bg_img_opa <= KAV_OPA_MIN) return;
    if (kav_img_src_get_type(dsc->bg_img_src) == KAV_IMG_SRC_SYMBOL) {
        const char *txt = static_cast<const char *>(dsc->bg_img_src);
        KavCGuiPoint_t size;
        kav_txt_get_size(&size, txt, dsc->bg_img_symbol_font, 0, 0, KAV_COORD_MAX, KAV_TEXT_FLAG_NONE);
        const int32_t x = coords.x1 + wOf(coords) / 2 - size.x / 2;
        const int32_t y = coords.y1 + hOf(coords) / 2 - size.y / 2;
        const Area a = mk(x, y, x + size.x - 1, y + size.y - 1);
        KavCGuiDrawLabelDsc_t label;
        kav_draw_label_dsc_init(&label);
        label.font = dsc->bg_img_symbol_font;
        label.color = dsc->bg_img_recolor;
        label.opa = dsc->bg_img_opa;
        kav_draw_label(ctx, &label, &a, txt, nullptr);
        return;
    }
    KavCGuiImgHeader_t header;
    if (!kav_img_decoder_get_info(dsc->bg_img_src, &header)) return;
    KavCGuiDrawImgDsc_t img;
    kav_draw_img_dsc_init(&img);
    img.blend_mode = dsc->blend_mode & 15;
    img.recolor = dsc->bg_img_recolor;
    img.recolor_opa = dsc->bg_img_recolor_opa;
    img.opa = dsc->bg_img_opa;
    const int32_t iw = header.w, ih = header.h;
    if (iw == 0 || ih == 0) return;
    if (!dsc->bg_img_tiled) {
        const int32_t x = coords.x1 - (iw >> 1) + wOf(coords) / 2, y = coords.y1 - (ih >> 1) + hOf(coords) / 2;
        const Area a = mk(x, y, x + iw - 1, y + ih - 1);
        kav_draw_img(ctx, &img, &a, dsc->bg_img_src);
        return;
    }
    // Tiles of the image's size from the top left; the last ones are cut by the clip area only.
    for (int32_t y = coords.y1; y <= coords.y2; y += ih) {
        for (int32_t x = coords.x1; x <= coords.x2; x += iw) {
            const Area a = mk(x, y, x + iw - 1, y + ih - 1);
            Area seen;  // a tile nobody sees is not opened and decoded
            if (isect(&seen, a, *ctx->clip_area)) kav_draw_img(ctx, &img, &a, dsc->bg_img_src);
        }
    }
}

// ------------------------------------------------------------ border ring

void drawBorderGeneric(KavCGuiDrawCtx_t *ctx, const Area &O, const Area &I, int32_t ro, int32_t ri,
                       KavCGuiColor_t color, KavCGuiOpa_t opa, KavCGuiBlendMode_t mode) {
    const Paint paint{ctx, color, opa, mode};
    const bool otherMasks = kav_draw_mask_is_any(&O);
    const bool top = O.y1 <= I.y1, bottom = I.y2 <= O.y2, left = O.x1 <= I.x1, right = I.x2 <= O.x2;
    if (ro == 0 && ri == 0 && !otherMasks) {
        if (top) fill(paint, mk(O.x1, O.y1, O.x2, I.y1 - 1), opa);
        if (bottom) fill(paint, mk(O.x1, I.y2 + 1, O.x2, O.y2), opa);
        const int32_t y1 = std::max(O.y1, I.y1), y2 = std::min(O.y2, I.y2);
        if (left) fill(paint, mk(O.x1, y1, I.x1 - 1, y2), opa);
        if (right) fill(paint, mk(I.x2 + 1, y1, O.x2, y2), opa);
        return;
    }
    Area D;
    if (!isect(&D, O, *ctx->clip_area)) return;
    const int32_t dw = wOf(D);
    ScratchLine line(dw);
    if (line.p == nullptr) return;
    alignas(ScopedRadiusMask) unsigned char outerStore[sizeof(ScopedRadiusMask)];
    ScopedRadiusMask *outer = ro > 0 ? new (outerStore) ScopedRadiusMask(O, ro, false) : nullptr;
    auto dropOuter = kav::scope_exit([&] {
        if (outer != nullptr) outer->~ScopedRadiusMask();
    });
    ScopedRadiusMask inner(I, ri, true);

    const int32_t upper = std::max<int32_t>(I.y1, O.y1 + ro), lower = std::min<int32_t>(I.y2, O.y2 - ro);
    const int32_t lend = std::max<int32_t>(I.x1, O.x1 + ro), rstart = std::min<int32_t>(I.x2, O.x2 - ro);

    // Columns x1..x2 of row y through the masks.
    auto maskedRow = [&](int32_t x1, int32_t x2, int32_t y) {
        x1 = std::max<int32_t>(x1, D.x1);
        x2 = std::min<int32_t>(x2, D.x2);
        if (x1 > x2 || y < D.y1 || y > D.y2) return;
        const int32_t w = x2 - x1 + 1;
        std::memset(line.p, 0xFF, static_cast<size_t>(w));
        if (kav_draw_mask_apply(line.p, static_cast<KavCGuiCoord_t>(x1), static_cast<KavCGuiCoord_t>(y),
                                static_cast<KavCGuiCoord_t>(w)) == KAV_DRAW_MASK_RES_TRANSPARENT)
            return;
        const Area ra = mk(x1, y, x2, y);
        fillMasked(paint, ra, line.p, ra, opa);
    };

    if (otherMasks) {
        for (int32_t y = D.y1; y <= D.y2; y++) {
            if (!top && y < upper) continue;
            if (!bottom && y > lower) break;
            maskedRow(D.x1, D.x2, y);
        }
        return;
    }
    if (top && bottom && left && right && rstart + 1 - lend <= 49) {
        fill(paint, mk(O.x1, upper, I.x1 - 1, lower), opa);
        fill(paint, mk(I.x2 + 1, upper, O.x2, lower), opa);
        const int32_t k = std::max<int32_t>(ro, I.y1 - O.y1);
        for (int32_t i = 0; i < k; i++) {
            const int32_t yt = O.y1 + i, yb = O.y2 - i;
            if (yt > yb) break;  // a band thicker than half the shape is drawn once
            const bool tIn = yt >= D.y1 && yt <= D.y2, bIn = yb != yt && yb >= D.y1 && yb <= D.y2;
            if (!tIn && !bIn) continue;
            std::memset(line.p, 0xFF, static_cast<size_t>(dw));
            if (kav_draw_mask_apply(line.p, D.x1, static_cast<KavCGuiCoord_t>(yt), static_cast<KavCGuiCoord_t>(dw)) ==
                KAV_DRAW_MASK_RES_TRANSPARENT)
                continue;
            if (tIn) fillMasked(paint, mk(D.x1, yt, D.x2, yt), line.p, mk(D.x1, yt, D.x2, yt), opa);
            if (bIn) fillMasked(paint, mk(D.x1, yb, D.x2, yb), line.p, mk(D.x1, yb, D.x2, yb), opa);
        }
        return;
    }
    if (top) fill(paint, mk(lend, O.y1, rstart, I.y1 - 1), opa);
    if (bottom) fill(paint, mk(lend, I.y2 + 1, rstart, O.y2), opa);
    if (left) fill(paint, mk(O.x1, upper, I.x1 - 1, lower), opa);
    if (right) fill(paint, mk(I.x2 + 1, upper, O.x2, lower), opa);
    auto corners = [&](int32_t x1, int32_t x2, bool side) {
        if (top || side)
            for (int32_t y = D.y1; y <= upper - 1; y++) maskedRow(x1, x2, y);
        if (bottom || side)
            for (int32_t y = lower + 1; y <= D.y2; y++) maskedRow(x1, x2, y);
    };
    corners(D.x1, std::min<int32_t>(lend - 1, D.x2), left);
    corners(std::max<int32_t>(rstart + 1, D.x1), D.x2, right);
}

// ------------------------------------------------------------ shadow

// Division by a box width (1..2047) of values below 2^26 as a multiply and
// a shift: exact for that range (Granlund and Montgomery), and a blur table
// holds hundreds of them.
struct WidthDivider {
    uint64_t m;
    explicit WidthDivider(int32_t d) : m(((uint64_t{1} << 37) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d)) {}
    int32_t operator()(int32_t n) const {  // truncating, as C division
        const uint64_t a = static_cast<uint64_t>(n < 0 ? -static_cast<int64_t>(n) : n);
        const int32_t q = static_cast<int32_t>((a * m) >> 37);
        return n < 0 ? -q : q;
    }
};
static_assert(kMaxShadowCorner / 2 + 1 < (1 << 11), "box widths stay below 2^11 for the divider");

// Box blur of the corner table over `size` x `size` 16-bit values with box
// width `sw`, rows right to left, then columns top to bottom.
void shadowBlurCorner(int32_t size, int32_t sw, uint16_t *buf, uint16_t *tmp) {
    const int32_t b = sw >> 1;
    const WidthDivider div(sw);
    for (int32_t i = 0; i < size * size; i++) buf[i] = static_cast<uint16_t>(div(buf[i] * 64));
    for (int32_t y = 0; y < size; y++) {
        uint16_t *row = buf + y * size;
        int32_t sum = sw * row[size - 1];
        for (int32_t x = size - 1; x >= 0; x--) {
            tmp[x] = static_cast<uint16_t>(div(sum));
            if (x + b < size) sum -= row[x + b];
            const int32_t k = x - sw + b;
            sum += row[k < 0 ? 0 : k];
        }
        std::memcpy(row, tmp, static_cast<size_t>(size) * sizeof(uint16_t));
    }
    for (int32_t x = 0; x < size; x++) {
        int32_t sum = sw * buf[x];
        for (int32_t y = 0; y < size; y++) {
            tmp[y] = static_cast<uint16_t>((sum < 0 ? 0 : sum) >> 6);
            const int32_t up = y - b, down = y + sw - b;
            sum -= buf[(up < 0 ? 0 : up) * size + x];
            sum += buf[(down >= size ? size - 1 : down) * size + x];
        }
        for (int32_t y = 0; y < size; y++) buf[y * size + x] = tmp[y];
    }
    for (int32_t i = 0; i < size * size; i++) buf[i] &= 0xFF;
}

void drawShadow(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const Area &coords) {
    const int32_t w = dsc->shadow_width;
    if (w <= 0 || dsc->shadow_opa <= KAV_OPA_MIN) return;
    if (w == 1 && dsc->shadow_spread <= 0 && dsc->shadow_ofs_x == 0 && dsc->shadow_ofs_y == 0) return;

    const int32_t spread = dsc->shadow_spread;
    const Area K = mk(coords.x1 + dsc->shadow_ofs_x - spread, coords.y1 + dsc->shadow_ofs_y - spread,
                      coords.x2 + dsc->shadow_ofs_x + spread, coords.y2 + dsc->shadow_ofs_y + spread);
    if (K.x1 > K.x2 || K.y1 > K.y2) return;
    const int32_t grow = w / 2 + 1;
    const Area S = mk(K.x1 - grow, K.y1 - grow, K.x2 + grow, K.y2 + grow);
    Area D;
    if (!isect(&D, S, *ctx->clip_area)) return;
    const Area B = mk(coords.x1 + 1, coords.y1 + 1, coords.x2 - 1, coords.y2 - 1);
    const int32_t rb = effRadius(B, dsc->radius), rs = effRadius(K, dsc->radius);
    const int32_t cs = w + rs;
    if (cs > kMaxShadowCorner) return;

    // The corner table: cs x cs 16-bit values, later bytes in place.
    const uint32_t cells = static_cast<uint32_t>(cs) * static_cast<uint32_t>(cs);
    auto *tab16 = static_cast<uint16_t *>(kav_mem_buf_get(cells * 2u));
    auto releaseTab = kav::scope_exit([&] { kav_mem_buf_release(tab16); });
    ScratchLine line(std::max(wOf(D), cs * 2));
    if (tab16 == nullptr || line.p == nullptr) return;
    {
        const int32_t q = (w & 1) ? rs + w / 2 - 1 : rs + w / 2 - 2;
        const Area shape = mk(q - wOf(K), w / 2 + 1, q, w / 2 + 1 + hOf(K));
        KavCGuiDrawMaskRadiusParam_t param;
        kav_draw_mask_radius_init(&param, &shape, static_cast<KavCGuiCoord_t>(rs), false);
        for (int32_t ty = 0; ty < cs; ty++) {
            std::memset(line.p, 0xFF, static_cast<size_t>(cs));
            const kav_draw_mask_res_t res = kav_draw_mask_radius(line.p, 0, static_cast<KavCGuiCoord_t>(ty),
                                                                 static_cast<KavCGuiCoord_t>(cs), &param);
            for (int32_t tx = 0; tx < cs; tx++)
                tab16[ty * cs + tx] = res == KAV_DRAW_MASK_RES_TRANSPARENT ? 0 : line.p[tx];
        }
        kav_draw_mask_free_param(&param);
    }
    const int32_t w1 = w >> 1;
    if (w1 > 1) {
        auto *tmp = reinterpret_cast<uint16_t *>(line.p);  // the line holds 2 cs bytes
        shadowBlurCorner(cs, w1, tab16, tmp);
        shadowBlurCorner(cs, w1 + (w & 1), tab16, tmp);
    }
    auto *tab = reinterpret_cast<KavCGuiOpa_t *>(tab16);
    for (uint32_t i = 0; i < cells; i++) tab[i] = static_cast<KavCGuiOpa_t>(tab16[i]);

    const KavCGuiOpa_t opa = dsc->shadow_opa;
    const Paint paint{ctx, dsc->shadow_color, opa, dsc->blend_mode};
    const bool viaMasks = kav_draw_mask_is_any(nullptr) || dsc->bg_opa != KAV_OPA_COVER ||
                          dsc->blend_mode != KAV_BLEND_MODE_NORMAL;
    alignas(ScopedRadiusMask) unsigned char cutStore[sizeof(ScopedRadiusMask)];
    ScopedRadiusMask *cut = viaMasks ? new (cutStore) ScopedRadiusMask(B, rb, true) : nullptr;
    auto dropCut = kav::scope_exit([&] {
        if (cut != nullptr) cut->~ScopedRadiusMask();
    });

    const int32_t midX = S.x1 + wOf(S) / 2, midY = S.y1 + hOf(S) / 2;
    const int32_t tx0 = S.x2 + 1 - cs;  // the table's first column on the right
    // A part clipped to D, or false when nothing of it needs drawing.
    auto part = [&](Area *p, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        if (x1 > x2 || y1 > y2) return false;
        if (!isect(p, mk(x1, y1, x2, y2), D)) return false;
        return !_kav_area_is_in(p, &B, static_cast<KavCGuiCoord_t>(rb));
    };
    // Coverage of a part's row through the masks: `cov` covers columns from
    // `covX`, or null for the constant `v`.
    auto maskedRow = [&](const Area &p, int32_t y, const KavCGuiOpa_t *cov, int32_t covX, KavCGuiOpa_t v) {
        const int32_t pw = wOf(p);
        if (cov != nullptr) std::memcpy(line.p, cov + (p.x1 - covX), static_cast<size_t>(pw));
        else std::memset(line.p, v, static_cast<size_t>(pw));
        if (kav_draw_mask_apply(line.p, p.x1, static_cast<KavCGuiCoord_t>(y), static_cast<KavCGuiCoord_t>(pw)) ==
            KAV_DRAW_MASK_RES_TRANSPARENT)
            return;
        const Area ra = mk(p.x1, y, p.x2, y);
        fillMasked(paint, ra, line.p, ra, opa);
    };
    // Rows of a part whose coverage comes from table rows (rowOf(y)) read
    // from column covX of the screen.
    auto tableRows = [&](const Area &p, int32_t covX, auto rowOf) {
        for (int32_t y = p.y1; y <= p.y2; y++) {
            const KavCGuiOpa_t *cov = tab + rowOf(y) * cs;
            if (viaMasks) {
                maskedRow(p, y, cov, covX, 0);
            } else {
                const Area ra = mk(p.x1, y, p.x2, y);
                fillMasked(paint, ra, cov, mk(covX, y, covX + cs - 1, y), opa);
            }
        }
    };
    // Rows of a side whose coverage is one table value per row.
    auto constRows = [&](const Area &p, auto rowOf) {
        for (int32_t y = p.y1; y <= p.y2; y++) {
            const KavCGuiOpa_t v = tab[rowOf(y) * cs];
            if (viaMasks) {
                maskedRow(p, y, nullptr, 0, v);
            } else {
                fill(paint, mk(p.x1, y, p.x2, y),
                     opa < 254 ? static_cast<KavCGuiOpa_t>((v * opa) >> 8) : v);
            }
        }
    };
    const auto topRow = [&](int32_t y) { return y - S.y1; };
    const auto bottomRow = [&](int32_t y) { return S.y2 - y; };
    const auto lastRow = [&](int32_t) { return cs - 1; };

    const int32_t rx1 = std::max(tx0, midX);
    const int32_t topY2 = std::min<int32_t>(S.y1 + cs - 1, midY), botY1 = std::max<int32_t>(S.y2 + 1 - cs, midY + 1);
    const int32_t sideY1 = std::min<int32_t>(S.y1 + cs, midY + 1), sideY2 = std::max<int32_t>(S.y2 - cs, midY);
    const int32_t lx2 = std::min<int32_t>(S.x1 + cs - 1, midX - 1);
    Area p;
    if (part(&p, rx1, S.y1, S.x2, topY2)) {
        if (viaMasks) tableRows(p, tx0, topRow);
        else fillMasked(paint, p, tab, mk(tx0, S.y1, S.x2, S.y1 + cs - 1), opa);
    }
    if (part(&p, rx1, botY1, S.x2, S.y2)) tableRows(p, tx0, bottomRow);
    if (part(&p, S.x1 + cs, S.y1, S.x2 - cs, topY2)) constRows(p, topRow);
    if (part(&p, S.x1 + cs, botY1, S.x2 - cs, S.y2)) constRows(p, bottomRow);
    if (part(&p, rx1, sideY1, S.x2, sideY2)) tableRows(p, tx0, lastRow);
    // The left-hand parts read the table mirrored.
    for (int32_t ty = 0; ty < cs; ty++) std::reverse(tab + ty * cs, tab + ty * cs + cs);
    if (part(&p, S.x1, sideY1, lx2, sideY2)) tableRows(p, S.x1, lastRow);
    if (part(&p, S.x1, S.y1, lx2, topY2)) {
        if (viaMasks) tableRows(p, S.x1, topRow);
        else fillMasked(paint, p, tab, mk(S.x1, S.y1, S.x1 + cs - 1, S.y1 + cs - 1), opa);
    }
    if (part(&p, S.x1, botY1, lx2, S.y2)) tableRows(p, S.x1, bottomRow);
    if (part(&p, S.x1 + cs, S.y1 + cs, S.x2 - cs, S.y2 - cs)) {
        if (viaMasks) {
            for (int32_t y = p.y1; y <= p.y2; y++) maskedRow(p, y, nullptr, 0, 0xFF);
        } else {
            fill(paint, p, opa);
        }
    }
}

void drawBorder(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const Area &coords) {
    if (dsc->border_opa <= KAV_OPA_MIN || dsc->border_width == 0 || dsc->border_side == 0 || dsc->border_post)
        return;
    const int32_t bw = dsc->border_width;
    const int32_t r = effRadius(coords, dsc->radius);
    const uint8_t side = dsc->border_side;
    const Area I = mk(side & KAV_BORDER_SIDE_LEFT ? coords.x1 + bw : coords.x1 - (r + bw),
                      side & KAV_BORDER_SIDE_TOP ? coords.y1 + bw : coords.y1 - (r + bw),
                      side & KAV_BORDER_SIDE_RIGHT ? coords.x2 - bw : coords.x2 + (r + bw),
                      side & KAV_BORDER_SIDE_BOTTOM ? coords.y2 - bw : coords.y2 + (r + bw));
    drawBorderGeneric(ctx, coords, I, r, std::max<int32_t>(r - bw, 0), dsc->border_color, dsc->border_opa,
                      dsc->blend_mode);
}

void drawOutline(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const Area &coords) {
    const int32_t ow = dsc->outline_width;
    if (ow == 0 || dsc->outline_opa <= KAV_OPA_MIN) return;
    const int32_t pad = dsc->outline_pad - 1;
    const Area I = mk(coords.x1 - pad, coords.y1 - pad, coords.x2 + pad, coords.y2 + pad);
    const Area O = mk(I.x1 - ow, I.y1 - ow, I.x2 + ow, I.y2 + ow);
    int32_t ri = std::min<int32_t>(dsc->radius, std::min(wOf(I), hOf(I)) / 2);
    if (ri < 0) ri = 0;
    drawBorderGeneric(ctx, O, I, ri + ow, ri, dsc->outline_color, dsc->outline_opa, dsc->blend_mode);
}

bool usable(const KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords) {
    return ctx != nullptr && dsc != nullptr && coords != nullptr && ctx->clip_area != nullptr;
}

// A chart's dot: an opaque rounded fill with no shadow, image, border or
// outline, no mask, in a context that blends in place and a clip and buffer
// holding it whole, goes straight to its kept shape, as drawBg's small
// rounded path would draw it, without every layer's set-up (thousands of
// dots a chart make that set-up cost more than the drawing).
bool drawPlainDot(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const Area &A) {
    if (dsc->radius <= 0 || dsc->bg_opa < KAV_OPA_MAX || dsc->bg_grad.dir != KAV_GRAD_DIR_NONE ||
        dsc->blend_mode != KAV_BLEND_MODE_NORMAL || wOf(A) > kKeptShapeW)
        return false;
    if ((dsc->shadow_width > 0 && dsc->shadow_opa > KAV_OPA_MIN) ||
        (dsc->bg_img_src != nullptr && dsc->bg_img_opa > KAV_OPA_MIN) ||
        (dsc->border_width != 0 && dsc->border_opa > KAV_OPA_MIN && dsc->border_side != 0) ||
        (dsc->outline_width != 0 && dsc->outline_opa > KAV_OPA_MIN))
        return false;
    if (gForceBlender || kav_draw_mask_get_cnt() != 0 || !kav_draw_sw_blends_in_place(ctx)) return false;
    const int32_t r = effRadius(A, dsc->radius);
    if (r == 0 || !holds(*ctx->clip_area, A) || !holds(*ctx->buf_area, A)) return false;
    KavCGuiColor_t color = dsc->bg_color;
    color.ch.alpha = 255;
    drawKeptShape(ctx, color, A, r);
    return true;
}

}  // namespace

#if defined(KAV_TEST_HOOKS)
void _kav_draw_sw_rect_force_blender(bool force) { gForceBlender = force; }
#endif

void kav_draw_sw_rect(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords) {
    if (!usable(ctx, dsc, coords) || drawPlainDot(ctx, dsc, *coords)) return;
    drawShadow(ctx, dsc, *coords);
    drawBg(ctx, dsc, *coords);
    drawBgImg(ctx, dsc, *coords);
    drawBorder(ctx, dsc, *coords);
    drawOutline(ctx, dsc, *coords);
}

bool kav_draw_sw_rect_paints_over(const KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc,
                                  const KavCGuiArea_t *coords, const KavCGuiArea_t *inner) {
    if (ctx == nullptr || dsc == nullptr || coords == nullptr || inner == nullptr) return false;
    if (ctx->draw_rect != kav_draw_sw_rect || !kav_draw_sw_blends_in_place(ctx) || kav_draw_mask_get_cnt() != 0)
        return false;
    if (dsc->bg_opa < KAV_OPA_MAX || dsc->blend_mode != KAV_BLEND_MODE_NORMAL || dsc->bg_grad.dir != KAV_GRAD_DIR_NONE)
        return false;
    // What is drawn over the background would leave other colours.
    if (dsc->bg_img_src != nullptr && dsc->bg_img_opa > KAV_OPA_MIN) return false;
    if (dsc->border_width != 0 && dsc->border_opa > KAV_OPA_MIN && dsc->border_side != 0) return false;
    if (dsc->outline_width != 0 && dsc->outline_opa > KAV_OPA_MIN) return false;
    const Area &A = *coords, &I = *inner;
    if (wOf(A) <= 0 || hOf(A) <= 0 || wOf(I) <= 0 || hOf(I) <= 0) return false;
    if (I.x1 < A.x1 || I.x2 > A.x2 || I.y1 < A.y1 || I.y2 > A.y2) return false;
    const int32_t r = effRadius(A, dsc->radius);
    if (r == 0) return true;
    if (wOf(I) > kSmallRounded) return false;
    KavCGuiDrawMaskRadiusParam_t param;
    if (!kav_draw_mask_radius_init(&param, &A, static_cast<KavCGuiCoord_t>(r), false)) {
        kav_draw_mask_free_param(&param);
        return false;
    }
    auto dropParam = kav::scope_exit([&] { kav_draw_mask_free_param(&param); });
    // Both fills cut a row of the first r and its twin of the last r with
    // the upper one's coverage; the rows between are whole.
    KavCGuiOpa_t line[kSmallRounded];
    const int32_t w = wOf(I);
    for (int32_t y = I.y1; y <= I.y2; y++) {
        const int32_t i = std::min<int32_t>(y - A.y1, A.y2 - y);
        if (i >= r) continue;
        std::memset(line, KAV_OPA_COVER, static_cast<size_t>(w));
        kav_draw_mask_radius(line, I.x1, static_cast<KavCGuiCoord_t>(A.y1 + i), static_cast<KavCGuiCoord_t>(w), &param);
        for (int32_t k = 0; k < w; k++)
            if (line[k] != KAV_OPA_COVER) return false;
    }
    return true;
}

void kav_draw_sw_bg(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords) {
    if (!usable(ctx, dsc, coords)) return;
    drawBg(ctx, dsc, *coords);
    drawBgImg(ctx, dsc, *coords);
}
