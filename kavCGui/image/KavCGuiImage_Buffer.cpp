// kavCGui/image/KavCGuiImage_Buffer.cpp
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/util/KavCGui_Math.h"

#include <cstring>

namespace {

// Creates, reads and writes in-memory images of several pixel formats, and maps destination pixels
// of a rotated or zoomed image back to source pixels. The pixel accessors pick a path by format
// family, then let packedAt or pixelAt turn coordinates into a checked offset before they touch
// the data. For drawing, _kav_img_buf_transform_init must first derive the inverse rotation,
// inverse zoom and format flags in the descriptor. _kav_img_buf_transform then runs per
// destination pixel, leaves colour and opacity in that same descriptor, and returns false when
// there is nothing to draw.
struct CfInfo {
    uint8_t bpp;
    bool alpha;
    bool keyed;
};
constexpr CfInfo kCf[15] = {
    {0, false, false}, {0, false, false}, {0, true, false}, {0, false, true},  {32, false, false},
    {32, true, false}, {32, false, true}, {1, true, false}, {2, true, false},  {4, true, false},
    {8, true, false},  {1, true, false},  {2, true, false}, {4, true, false},  {8, true, false},
};

// The three family tests compare ranges, so the formats of a family must stay numbered
// consecutively.
bool isIndexed(KavCGuiImgCf_t cf) { return cf >= KAV_IMG_CF_INDEX_1 && cf <= KAV_IMG_CF_INDEX_8; }
bool isAlphaOnly(KavCGuiImgCf_t cf) { return cf >= KAV_IMG_CF_ALPHA_1 && cf <= KAV_IMG_CF_ALPHA_8; }
bool isTrueColor(KavCGuiImgCf_t cf) { return cf >= KAV_IMG_CF_COLOR && cf <= KAV_IMG_CF_COLOR_KEYED; }

// Bytes of palette before the rows of an indexed image.
uint32_t paletteBytes(KavCGuiImgCf_t cf) {
    // Each palette entry takes 4 bytes and there are 2^bpp of them: 4 bits per pixel give 16
    // entries, hence 64 bytes.
    switch (cf) {
    case KAV_IMG_CF_INDEX_1: return 8;
    case KAV_IMG_CF_INDEX_2: return 16;
    case KAV_IMG_CF_INDEX_4: return 64;
    case KAV_IMG_CF_INDEX_8: return 1024;
    default: return 0;
    }
}

// Where a packed (1, 2, 4 or 8 bits) pixel lies: its byte and its shift.
// False when (x, y) is outside the image or its data.
bool packedAt(const KavCGuiImgDsc_t *dsc, int32_t x, int32_t y, uint32_t *byte, uint32_t *shift, uint32_t *bpp) {
    const uint32_t w = dsc->header.w, h = dsc->header.h;
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= w || static_cast<uint32_t>(y) >= h) return false;
    *bpp = kav_img_cf_get_px_size(static_cast<KavCGuiImgCf_t>(dsc->header.cf));
    // Rows start on whole bytes. With 4 bits per pixel and a width of 5 the stride is (20 + 7) / 8
    // = 3; pixel (3, 2) starts at bit 12 of its row, so it lies in byte 64 + 6 + 1 = 71 with shift
    // 0.
    const uint32_t stride = (w * *bpp + 7u) / 8u;
    const uint32_t bit = static_cast<uint32_t>(x) * *bpp;
    *byte = paletteBytes(static_cast<KavCGuiImgCf_t>(dsc->header.cf)) + static_cast<uint32_t>(y) * stride + bit / 8u;
    *shift = 8u - *bpp - (bit % 8u);  // most significant bits first
    // The outputs are already written when this fails, so callers must test the result before
    // using them.
    return *byte < dsc->data_size;
}

// Offset of a 32-bit pixel, false outside the image or its data.
bool pixelAt(const KavCGuiImgDsc_t *dsc, int32_t x, int32_t y, uint32_t *ofs) {
    const uint32_t w = dsc->header.w, h = dsc->header.h;
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= w || static_cast<uint32_t>(y) >= h) return false;
    *ofs = (static_cast<uint32_t>(y) * w + static_cast<uint32_t>(x)) * 4u;
    // All four bytes must fit, because callers copy a whole 32-bit pixel from this offset.
    return *ofs + 4u <= dsc->data_size;
}

KavCGuiColor_t colorOf(uint32_t full) {
    KavCGuiColor_t c;
    c.full = full;
    return c;
}

}  // namespace

uint8_t kav_img_cf_get_px_size(KavCGuiImgCf_t cf) { return cf < 15 ? kCf[cf].bpp : 0; }
bool kav_img_cf_has_alpha(KavCGuiImgCf_t cf) { return cf < 15 && kCf[cf].alpha; }
bool kav_img_cf_is_chroma_keyed(KavCGuiImgCf_t cf) { return cf < 15 && kCf[cf].keyed; }

// Returns 0 for an empty side or an unknown format, which kav_img_buf_alloc takes as a refusal.
// Indexed sizes include the palette.
uint32_t kav_img_buf_get_img_size(KavCGuiCoord_t w, KavCGuiCoord_t h, KavCGuiImgCf_t cf) {
    if (w <= 0 || h <= 0) return 0;
    const uint32_t W = static_cast<uint32_t>(w), H = static_cast<uint32_t>(h);
    switch (cf) {
    case KAV_IMG_CF_COLOR:
    case KAV_IMG_CF_COLOR_ALPHA:
    case KAV_IMG_CF_COLOR_KEYED: return W * H * 4u;
    // Packed rows are counted as W / 8 + 1 bytes, which is one more than the stride in packedAt
    // when the width fills whole bytes: 16 pixels at 1 bit count 3 bytes but use 2. Rows are still
    // addressed by the smaller stride, so the surplus gathers at the end of the data.
    case KAV_IMG_CF_INDEX_1: return H * (W / 8u + 1u) + 8u;
    case KAV_IMG_CF_INDEX_2: return H * (W / 4u + 1u) + 16u;
    case KAV_IMG_CF_INDEX_4: return H * (W / 2u + 1u) + 64u;
    case KAV_IMG_CF_INDEX_8: return W * H + 1024u;
    case KAV_IMG_CF_ALPHA_1: return H * (W / 8u + 1u);
    case KAV_IMG_CF_ALPHA_2: return H * (W / 4u + 1u);
    case KAV_IMG_CF_ALPHA_4: return H * (W / 2u + 1u);
    case KAV_IMG_CF_ALPHA_8: return W * H;
    default: return 0;
    }
}

KavCGuiImgDsc_t *kav_img_buf_alloc(KavCGuiCoord_t w, KavCGuiCoord_t h, KavCGuiImgCf_t cf) {
    // The header keeps 11 bits a side: a larger side would be stored cut.
    if (w > static_cast<KavCGuiCoord_t>(KAV_IMG_SIDE_MAX) || h > static_cast<KavCGuiCoord_t>(KAV_IMG_SIDE_MAX)) return nullptr;
    const uint32_t size = kav_img_buf_get_img_size(w, h, cf);
    if (size == 0) return nullptr;
    auto *dsc = static_cast<KavCGuiImgDsc_t *>(kav_mem_alloc(sizeof(KavCGuiImgDsc_t)));
    if (dsc == nullptr) return nullptr;
    auto *data = static_cast<uint8_t *>(kav_mem_alloc(size));
    // The descriptor was allocated first and has no owner yet, so it must be released here or it
    // would leak.
    if (data == nullptr) {
        kav_mem_free(dsc);
        return nullptr;
    }
    // Zeroed data makes a new image start with palette entries, indices, colours and alpha all 0.
    std::memset(data, 0, size);
    std::memset(dsc, 0, sizeof *dsc);
    dsc->header.cf = cf & 0x1Fu;
    dsc->header.w = static_cast<uint32_t>(w) & 0x7FFu;
    dsc->header.h = static_cast<uint32_t>(h) & 0x7FFu;
    dsc->data_size = size;
    dsc->data = data;
    return dsc;
}

void kav_img_buf_free(KavCGuiImgDsc_t *dsc) {
    if (dsc == nullptr) return;
    // The pixels are released along with the descriptor, so both must have come from
    // kav_mem_alloc, as kav_img_buf_alloc arranges. A descriptor that merely points at constant or
    // borrowed pixels must not be passed.
    kav_mem_free(const_cast<uint8_t *>(dsc->data));
    kav_mem_free(dsc);
}

// What comes back depends on the format: a stored colour for true colour, the palette index in
// `full` for indexed images, and the caller's own `color` for alpha-only ones, which store none.
KavCGuiColor_t kav_img_buf_get_px_color(const KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y,
                                        KavCGuiColor_t color) {
    if (dsc == nullptr || dsc->data == nullptr) return colorOf(0xFF000000u);
    const KavCGuiImgCf_t cf = static_cast<KavCGuiImgCf_t>(dsc->header.cf);
    if (isTrueColor(cf)) {
        uint32_t ofs;
        if (!pixelAt(dsc, x, y, &ofs)) return colorOf(0xFF000000u);
        KavCGuiColor_t c;
        std::memcpy(&c, dsc->data + ofs, 4);
        // Alpha is forced to opaque here even for the alpha format; the stored value comes from
        // kav_img_buf_get_px_alpha.
        c.ch.alpha = 255;
        return c;
    }
    if (isIndexed(cf)) {
        uint32_t byte, shift, bpp;
        if (!packedAt(dsc, x, y, &byte, &shift, &bpp)) return colorOf(0);
        return colorOf((dsc->data[byte] >> shift) & ((1u << bpp) - 1u));
    }
    if (isAlphaOnly(cf)) return color;
    return colorOf(0xFF000000u);
}

KavCGuiOpa_t kav_img_buf_get_px_alpha(const KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    if (dsc == nullptr || dsc->data == nullptr) return KAV_OPA_COVER;
    const KavCGuiImgCf_t cf = static_cast<KavCGuiImgCf_t>(dsc->header.cf);
    if (cf == KAV_IMG_CF_COLOR_ALPHA) {
        uint32_t ofs;
        return pixelAt(dsc, x, y, &ofs) ? dsc->data[ofs + 3] : static_cast<KavCGuiOpa_t>(KAV_OPA_TRANSP);
    }
    if (isAlphaOnly(cf)) {
        uint32_t byte, shift, bpp;
        if (!packedAt(dsc, x, y, &byte, &shift, &bpp)) return KAV_OPA_TRANSP;
        const uint32_t v = (dsc->data[byte] >> shift) & ((1u << bpp) - 1u);
        // Small values are stretched so that the largest one becomes fully opaque: 2 bits give 0,
        // 85, 170 and 255, and 4 bits give 15 * 17 = 255.
        switch (bpp) {
        case 1: return v ? 255 : 0;
        case 2: return static_cast<KavCGuiOpa_t>(v * 0x55u);
        case 4: return static_cast<KavCGuiOpa_t>(v * 17u);
        default: return static_cast<KavCGuiOpa_t>(v);
        }
    }
    return KAV_OPA_COVER;
}

void kav_img_buf_set_px_color(KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiColor_t c) {
    if (dsc == nullptr || dsc->data == nullptr) return;
    auto *data = const_cast<uint8_t *>(dsc->data);
    const KavCGuiImgCf_t cf = static_cast<KavCGuiImgCf_t>(dsc->header.cf);
    if (isTrueColor(cf)) {
        uint32_t ofs;
        if (!pixelAt(dsc, x, y, &ofs)) return;
        // The stored alpha survives a colour write, so colour and alpha can be set in either
        // order.
        if (cf == KAV_IMG_CF_COLOR_ALPHA) c.ch.alpha = data[ofs + 3];
        std::memcpy(data + ofs, &c, 4);
    } else if (isIndexed(cf)) {
        uint32_t byte, shift, bpp;
        if (!packedAt(dsc, x, y, &byte, &shift, &bpp)) return;
        // Only this pixel's bits may change, since its neighbours share the byte. Writing index 1
        // at 2 bits with shift 4 uses mask 0x30 and turns 0xFF into 0xDF. Index bits beyond the
        // pixel width are dropped.
        const uint32_t mask = ((1u << bpp) - 1u) << shift;
        data[byte] = static_cast<uint8_t>((data[byte] & ~mask) | ((c.full << shift) & mask));
    }
}

void kav_img_buf_set_px_alpha(KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiOpa_t opa) {
    if (dsc == nullptr || dsc->data == nullptr) return;
    auto *data = const_cast<uint8_t *>(dsc->data);
    const KavCGuiImgCf_t cf = static_cast<KavCGuiImgCf_t>(dsc->header.cf);
    if (cf == KAV_IMG_CF_COLOR_ALPHA) {
        uint32_t ofs;
        if (pixelAt(dsc, x, y, &ofs)) data[ofs + 3] = opa;
    } else if (isAlphaOnly(cf)) {
        uint32_t byte, shift, bpp;
        if (!packedAt(dsc, x, y, &byte, &shift, &bpp)) return;
        const uint32_t mask = ((1u << bpp) - 1u) << shift;
        // The top bits of the opacity are kept: 200 becomes 12 in a 4-bit image and reads back as
        // 12 * 17 = 204.
        const uint32_t v = static_cast<uint32_t>(opa) >> (8u - bpp);
        data[byte] = static_cast<uint8_t>((data[byte] & ~mask) | ((v << shift) & mask));
    }
}

void kav_img_buf_set_palette(KavCGuiImgDsc_t *dsc, uint8_t id, KavCGuiColor_t c) {
    if (dsc == nullptr || dsc->data == nullptr) return;
    const KavCGuiImgCf_t cf = static_cast<KavCGuiImgCf_t>(dsc->header.cf);
    if (!isIndexed(cf)) return;
    // The entry count is 2, 4, 16 or 256 by format. An id beyond it would overwrite pixel rows, so
    // it is ignored.
    const uint32_t entries = paletteBytes(cf) / 4u;
    if (id >= entries || static_cast<uint32_t>(id) * 4u + 4u > dsc->data_size) return;
    std::memcpy(const_cast<uint8_t *>(dsc->data) + static_cast<uint32_t>(id) * 4u, &c, 4);
}

namespace {

// sin(a + r/10 degrees) * 1024 from the whole-degree table, for a + r/10 = the given tenths.
int32_t interpolate(int32_t sinA, int32_t sinB, int32_t r) { return ((sinA * (10 - r) + sinB * r) / 10) >> 5; }

// An int16_t angle in tenths holds at most 3276 whole degrees, so the offsets of up to 91 added by
// the callers still fit.
int16_t deg(int32_t a) { return static_cast<int16_t>(a); }

}  // namespace

// Gives the bounding box, relative to the image's top left corner, of the image after zooming and
// rotating about the pivot. Zoom 256 is the natural size. A null result or pivot leaves everything
// untouched.
void _kav_img_buf_get_transformed_area(KavCGuiArea_t *res, KavCGuiCoord_t w, KavCGuiCoord_t h, int16_t angle,
                                       uint16_t zoom, const KavCGuiPoint_t *pivot) {
    if (res == nullptr || pivot == nullptr) return;
    if (angle == 0 && zoom == 256) {
        kav_area_set(res, 0, 0, kav_coord_add(w, -1), kav_coord_add(h, -1));
        return;
    }
    const int32_t px = pivot->x, py = pivot->y, z = zoom;
    // Edges are taken relative to the pivot, scaled, and widened by 1 on the low side and 2 on the
    // high side to leave room for rounding. With width 100, pivot 50 and zoom 512 they are -101
    // and 102, so adding the pivot back gives -51 to 152.
    const int32_t x1 = ((-px * z) >> 8) - 1, y1 = ((-py * z) >> 8) - 1;
    const int32_t x2 = ((z * (w - px)) >> 8) + 2, y2 = ((z * (h - py)) >> 8) + 2;
    if (angle == 0) {
        kav_area_set(res, kav_coord_add(x1, px), kav_coord_add(y1, py), kav_coord_add(x2, px), kav_coord_add(y2, py));
        return;
    }
    const int32_t a = angle / 10, r = angle % 10;
    // The cosine is read from the sine table 90 degrees further on.
    const int32_t sinma = interpolate(kav_trigo_sin(deg(a)), kav_trigo_sin(deg(a + 1)), r);
    const int32_t cosma = interpolate(kav_trigo_sin(deg(a + 90)), kav_trigo_sin(deg(a + 91)), r);
    const int32_t cx[4] = {x1, x2, x1, x2}, cy[4] = {y1, y1, y2, y2};
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; i++) {
        const int32_t xr = px + ((cx[i] * cosma - cy[i] * sinma) >> 10);
        const int32_t yr = py + ((cx[i] * sinma + cy[i] * cosma) >> 10);
        // The first corner seeds all four limits; starting from the zeros instead would force the
        // box to include the origin.
        if (i == 0 || xr < minX) minX = xr;
        if (i == 0 || xr > maxX) maxX = xr;
        if (i == 0 || yr < minY) minY = yr;
        if (i == 0 || yr > maxY) maxY = yr;
    }
    kav_area_set(res, static_cast<KavCGuiCoord_t>(minX), static_cast<KavCGuiCoord_t>(minY),
                 static_cast<KavCGuiCoord_t>(maxX), static_cast<KavCGuiCoord_t>(maxY));
}

// Must run before the first _kav_img_buf_transform and again whenever source, format, angle, zoom
// or pivot changes, because the per-pixel code uses the values derived here.
void _kav_img_buf_transform_init(KavCGuiImgTransformDsc_t *dsc) {
    if (dsc == nullptr) return;
    dsc->pivot_x_256 = dsc->pivot_x * 256;
    dsc->pivot_y_256 = dsc->pivot_y * 256;
    const int32_t a = dsc->angle / 10, r = dsc->angle % 10;
    // This is the sine of the negated angle: drawing goes from a destination pixel back to the
    // source, so the rotation is undone. The neighbouring table entry is therefore one degree
    // lower, not higher.
    dsc->sinma = interpolate(kav_trigo_sin(deg(-a)), kav_trigo_sin(deg(-a - 1)), r);
    dsc->cosma = interpolate(kav_trigo_sin(deg(90 - a)), kav_trigo_sin(deg(89 - a)), r);
    dsc->chroma_keyed = kav_img_cf_is_chroma_keyed(dsc->cf) ? 1 : 0;
    dsc->has_alpha = kav_img_cf_has_alpha(dsc->cf) ? 1 : 0;
    dsc->native_color = isTrueColor(dsc->cf) ? 1 : 0;
    // Native formats without alpha never write res_opa later, so this opaque value is what their
    // callers get.
    dsc->res_opa = KAV_OPA_COVER;
    // This inner descriptor borrows `src` without copying it, letting readPx use the checked
    // accessors for indexed and alpha-only sources. The source must outlive its use.
    std::memset(&dsc->img_dsc, 0, sizeof dsc->img_dsc);
    dsc->img_dsc.header.cf = dsc->cf & 0x1Fu;
    dsc->img_dsc.header.w = static_cast<uint32_t>(dsc->src_w) & 0x7FFu;
    dsc->img_dsc.header.h = static_cast<uint32_t>(dsc->src_h) & 0x7FFu;
    dsc->img_dsc.data_size = kav_img_buf_get_img_size(dsc->src_w, dsc->src_h, dsc->cf);
    dsc->img_dsc.data = static_cast<const uint8_t *>(dsc->src);
    // Zoom 0 shows nothing (no sample finds a pixel) instead of dividing by zero.
    dsc->zoom_inv = dsc->zoom == 0 ? 0u : ((static_cast<uint32_t>(dsc->zoom) >> 1) + 0x200000u) / dsc->zoom;
    // The alpha byte of `color` stays in res_color for sources with native alpha, since the
    // transform replaces only red, green and blue there.
    dsc->res_color = dsc->color;
    // Formats under 8 bits per pixel end up with 0 here, and the transform then counts pxi in
    // pixels instead of bytes.
    dsc->px_size = static_cast<uint8_t>(kav_img_cf_get_px_size(dsc->cf) >> 3);
}

namespace {

struct Sample {
    KavCGuiColor_t color;
    KavCGuiOpa_t opa;
};

// The pixel at (x, y), which the caller has checked lies inside the source.
Sample readPx(const KavCGuiImgTransformDsc_t *dsc, int32_t x, int32_t y) {
    Sample s{dsc->color, KAV_OPA_COVER};
    if (dsc->native_color) {
        // Native pixels are read directly with no test against the data size, so the caller's
        // bounds check is essential. The index is computed in 64 bits so that a large image cannot
        // overflow it.
        const uint8_t *p = static_cast<const uint8_t *>(dsc->src) + (static_cast<int64_t>(x) + static_cast<int64_t>(dsc->src_w) * y) * 4;
        std::memcpy(&s.color, p, 4);
        if (dsc->has_alpha) {
            s.opa = s.color.ch.alpha;
            // Opacity travels separately in `opa`; giving each sample the same alpha byte as
            // res_color keeps the pixel's own alpha out of the colour mixing.
            s.color.ch.alpha = dsc->res_color.ch.alpha;
        }
        return s;
    }
    s.color = kav_img_buf_get_px_color(&dsc->img_dsc, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y), dsc->color);
    s.opa = kav_img_buf_get_px_alpha(&dsc->img_dsc, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
    return s;
}

// The top byte is masked off on both sides, so a key pixel matches whatever its alpha byte holds.
bool isKey(KavCGuiColor_t c) { return (c.full & 0x00FFFFFFu) == (KAV_IMG_CHROMA_KEY_FULL & 0x00FFFFFFu); }

// A neighbour chosen by the fractional position: below 112 the previous
// pixel, above 144 the next, otherwise none (weight 255).
void neighbour(int32_t frac, int32_t *step, uint32_t *weight) {
    // The weight is the share of the pixel itself, not of the neighbour. It is 128 at the very
    // edge (fraction 0 or 255) and rises to 239 at 111 and 238 at 145, so the neighbour counts
    // less towards the centre.
    if (frac < 112) {
        *step = -1;
        *weight = static_cast<uint32_t>(frac - 128) & 0xFFu;
    } else if (frac > 144) {
        *step = 1;
        *weight = static_cast<uint32_t>(127 - frac) & 0xFFu;
    } else {
        *step = 0;
        *weight = 255;
    }
}

// Here `w` is the share of `own` out of 255: 255 beside 0 at weight 128 gives 128.
uint8_t mixOpa(uint32_t own, uint32_t other, uint32_t w) { return static_cast<uint8_t>(kav_color_div255(own * w + other * (255u - w))); }

}  // namespace

// Finds the source pixel for destination pixel (x, y) and leaves it in res_color and res_opa. On
// false the caller must draw nothing, as the result fields may hold stale or rejected values.
bool _kav_img_buf_transform(KavCGuiImgTransformDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    if (dsc == nullptr || dsc->src == nullptr || dsc->zoom == 0) return false;
    int64_t xt = static_cast<int64_t>(x) - dsc->pivot_x;
    int64_t yt = static_cast<int64_t>(y) - dsc->pivot_y;
    int64_t xs, ys;
    if (dsc->zoom == 256) {
        // The products carry the 1024 scale of the sine, so shifting by 2 leaves 1/256 pixel
        // units, matching pivot_x_256.
        xs = dsc->pivot_x_256 + ((xt * dsc->cosma - yt * dsc->sinma) >> 2);
        ys = dsc->pivot_y_256 + ((xt * dsc->sinma + yt * dsc->cosma) >> 2);
    } else {
        // zoom_inv is 256 / zoom with 13 fraction bits, so shifting by 5 leaves 1/256 pixels. At
        // zoom 512 it is 4096, and a point 10 pixels from the pivot becomes 1280, which is 5
        // source pixels.
        xt = (xt * dsc->zoom_inv) >> 5;
        yt = (yt * dsc->zoom_inv) >> 5;
        if (dsc->angle != 0) {
            xs = dsc->pivot_x_256 + ((xt * dsc->cosma - yt * dsc->sinma) >> 10);
            ys = dsc->pivot_y_256 + ((yt * dsc->cosma + xt * dsc->sinma) >> 10);
        } else {
            xs = dsc->pivot_x_256 + xt;
            ys = dsc->pivot_y_256 + yt;
        }
    }
    // The sign is tested on the full value and the upper bound on whole pixels; everything after
    // this relies on xs_int and ys_int lying inside the source.
    if (xs < 0 || ys < 0 || (xs >> 8) >= dsc->src_w || (ys >> 8) >= dsc->src_h) return false;
    dsc->xs = static_cast<int32_t>(xs);
    dsc->ys = static_cast<int32_t>(ys);
    dsc->xs_int = static_cast<int32_t>(xs >> 8);
    dsc->ys_int = static_cast<int32_t>(ys >> 8);
    dsc->pxi = static_cast<uint32_t>((static_cast<int64_t>(dsc->xs_int) + static_cast<int64_t>(dsc->src_w) * dsc->ys_int) *
                                     (dsc->px_size ? dsc->px_size : 1));

    const Sample own = readPx(dsc, dsc->xs_int, dsc->ys_int);
    if (dsc->native_color && dsc->has_alpha) {
        dsc->res_color.ch.blue = own.color.ch.blue;
        dsc->res_color.ch.green = own.color.ch.green;
        dsc->res_color.ch.red = own.color.ch.red;
        dsc->res_opa = own.opa;
    } else if (dsc->native_color) {
        dsc->res_color = own.color;
    } else {
        dsc->res_color = own.color;
        dsc->res_opa = own.opa;
    }
    // Keyed pixels are dropped before any smoothing, while the colour is still exactly the stored
    // one.
    if (dsc->chroma_keyed && isKey(dsc->res_color)) return false;
    if (!dsc->antialias) return true;

    int32_t xn, yn;
    uint32_t xr, yr;
    // The low 8 bits are the position within the pixel. One horizontal and one vertical neighbour
    // are blended in turn, with no diagonal one.
    neighbour(dsc->xs & 0xFF, &xn, &xr);
    neighbour(dsc->ys & 0xFF, &yn, &yr);
    // A neighbour outside the image is the pixel itself.
    if (dsc->xs_int + xn < 0 || dsc->xs_int + xn >= dsc->src_w) xn = 0;
    // A step of 0 makes the later mix blend the pixel with itself, so the weight needs no change.
    if (dsc->ys_int + yn < 0 || dsc->ys_int + yn >= dsc->src_h) yn = 0;
    const Sample h = readPx(dsc, dsc->xs_int + xn, dsc->ys_int);
    const Sample v = readPx(dsc, dsc->xs_int, dsc->ys_int + yn);

    KavCGuiColor_t c = dsc->res_color;
    if (dsc->has_alpha) {
        const uint8_t opaH = mixOpa(dsc->res_opa, h.opa, xr);
        const uint8_t opaV = mixOpa(opaH, v.opa, yr);
        // Both the horizontal and the final opacity must be negligible before the pixel is
        // skipped, so one that gains opacity from its vertical neighbour is still drawn.
        if (opaH <= KAV_OPA_MIN && opaV <= KAV_OPA_MIN) return false;
        // A neighbour that is (nearly) transparent lends no colour.
        if (h.opa > KAV_OPA_MIN) c = kav_color_mix(c, h.color, static_cast<uint8_t>(xr));
        if (v.opa > KAV_OPA_MIN) c = kav_color_mix(c, v.color, static_cast<uint8_t>(yr));
        dsc->res_opa = opaV;
    } else {
        c = kav_color_mix(c, h.color, static_cast<uint8_t>(xr));
        c = kav_color_mix(c, v.color, static_cast<uint8_t>(yr));
    }
    dsc->res_color = c;
    return true;
}
