// kavCGui/window/KavCGuiSurface.cpp
#include "kavCGui/window/KavCGuiSurface.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/draw/KavCGuiPixelRun.h"

#include <cstring>

namespace {

// Must stay a power of two: surfBucket masks with kBuckets - 1.
constexpr uint32_t kBuckets = 512;
constexpr uint64_t kMaxSurfacePixels = 16777216u;

// One per object drawn through _KavCGuiSurface_draw, linked both in a hash bucket and in the list
// of all records. Null pixels mean that no surface is held at the moment; the record outlives its
// pixels after an eviction or a refusal.
struct Record {
    const KavCGuiObject_t *object;
    KavCGuiColor_t *pixels;
    int32_t width, height;
    // The whole surface must be redrawn; dirty and its area matter only while this is 0.
    uint8_t stale;
    uint8_t dirty;
    KavCGuiArea_t dirty_area;  // relative to the surface's top-left corner
    // Set once a drawing has punched a hole, and kept until the record is destroyed, so the object
    // isn't tried again on each frame.
    uint8_t refused;
    uint8_t holed;
    // Its drawing is on the call stack: the pixels must not be evicted or the record freed.
    uint8_t busy;
    uint8_t forgotten;  // the object went away while its surface was being drawn
    uint32_t stamp;
    Record *bucket_next;
    Record *all_next;
};

Record *buckets[kBuckets];
Record *all = nullptr;
uint64_t budget = KAV_SURFACE_DEFAULT_BUDGET;
uint32_t use_count = 0;
// The innermost surface being drawn. Kept objects may nest, so surfRedraw saves and restores it.
Record *being_drawn = nullptr;
// The object whose own surface ignores changes for now; the surfaces of its ancestors still take
// them.
const KavCGuiObject_t *moving = nullptr;
KavCGuiSurfaceStats_t stats;

uint32_t surfBucket(const KavCGuiObject_t *obj) {
    // Drops the low address bits, which alignment makes alike for many objects, before the
    // multiplication spreads the rest.
    const uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(obj) >> 4);
    return (key * 0x9E3779B1u) & (kBuckets - 1);
}

Record *surfFind(const KavCGuiObject_t *obj) {
    for (Record *r = buckets[surfBucket(obj)]; r != nullptr; r = r->bucket_next)
        if (r->object == obj) return r;
    return nullptr;
}

uint64_t surfBytes(const Record *r) {
    return static_cast<uint64_t>(r->width) * static_cast<uint64_t>(r->height) * sizeof(KavCGuiColor_t);
}

void surfFreePixels(Record *r) {
    if (r->pixels == nullptr) return;
    kav_mem_free(r->pixels);
    r->pixels = nullptr;
    stats.surfaces -= 1;
    // Computed from the record's width and height, so the pixels must be freed before a new size
    // is written there.
    stats.bytes -= surfBytes(r);
}

void surfUnlinkBucket(Record *r, const KavCGuiObject_t *obj) {
    for (Record **p = &buckets[surfBucket(obj)]; *p != nullptr; p = &(*p)->bucket_next) {
        if (*p == r) {
            *p = r->bucket_next;
            return;
        }
    }
}

void surfDestroy(Record *r) {
    surfFreePixels(r);
    // A forgotten record has no object and is already out of its bucket.
    if (r->object != nullptr) surfUnlinkBucket(r, r->object);
    for (Record **p = &all; *p != nullptr; p = &(*p)->all_next) {
        if (*p == r) {
            *p = r->all_next;
            break;
        }
    }
    if (being_drawn == r) being_drawn = nullptr;
    kav_mem_free(r);
}

// Evicts least recently used surfaces until `n` more bytes fit the budget;
// `except` (the surface about to be drawn) is never evicted.
bool surfMakeRoom(uint64_t n, const Record *except) {
    // With a budget of 100, 80 held and 30 wanted, surfaces go until at most 70 remain. It fails
    // when only busy or excepted ones are left; those evicted by then stay evicted.
    while (stats.bytes + n > budget) {
        Record *oldest = nullptr;
        for (Record *r = all; r != nullptr; r = r->all_next) {
            if (r->pixels == nullptr || r->busy || r == except) continue;
            // Signed difference: the use counter may wrap.
            if (oldest == nullptr || static_cast<int32_t>(r->stamp - oldest->stamp) < 0) oldest = r;
        }
        if (oldest == nullptr) return false;
        surfFreePixels(oldest);
        // The pixels are gone, so the next drawing must start from nothing.
        oldest->stale = 1;
        stats.evictions += 1;
    }
    return true;
}

// The object's coordinates widened on each side by its extra draw size. Surfaces are sized and
// positioned by this rectangle, not by the bare coordinates.
KavCGuiArea_t surfExtArea(const KavCGuiObject_t *obj) {
    KavCGuiArea_t a = obj->coords;
    const KavCGuiCoord_t e = _kav_gui_obj_get_ext_draw_size(obj);
    kav_area_increase(&a, e, e);
    return a;
}

// Draws the stale or dirty part of the surface through the plain drawing
// function, with the context pointed at the surface and no outside masks.
void surfRedraw(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *obj, Record *r, const KavCGuiArea_t &ext,
                KavCGuiSurfacePlainDraw_t plain) {
    KavCGuiArea_t redraw = ext;
    if (!r->stale) {
        KavCGuiArea_t d = r->dirty_area;
        // From surface coordinates back to the screen: with ext at (100,50), (5,5)-(9,9) becomes
        // (105,55)-(109,59).
        kav_area_move(&d, ext.x1, ext.y1);
        if (!_kav_area_intersect(&redraw, &d, &ext)) {
            r->dirty = 0;
            return;
        }
    }
    const size_t stride = static_cast<size_t>(r->width);
    const size_t rowBytes = static_cast<size_t>(kav_area_get_width(&redraw)) * sizeof(KavCGuiColor_t);
    // Cleared to transparent first, or the old picture would show wherever the new drawing is
    // see-through or leaves gaps.
    for (int32_t y = redraw.y1; y <= redraw.y2; ++y)
        std::memset(r->pixels + static_cast<size_t>(y - ext.y1) * stride + static_cast<size_t>(redraw.x1 - ext.x1), 0,
                    rowBytes);

    void *savedBuf = ctx->buf;
    KavCGuiArea_t *savedBufArea = ctx->buf_area;
    const KavCGuiArea_t *savedClip = ctx->clip_area;
    KavCGuiDrawMaskStash_t savedMasks;
    _kav_draw_mask_stash(&savedMasks);
    Record *savedBeingDrawn = being_drawn;

    // The context points at this local copy only until the saved fields are put back below.
    KavCGuiArea_t surfArea = ext;
    ctx->buf = r->pixels;
    ctx->buf_area = &surfArea;
    ctx->clip_area = &redraw;
    // Cleared before the drawing, not after: a change or a punch reported while it runs must
    // remain set. _KavCGuiSurface_changed also skips stale records, so stale has to be 0 by then.
    r->stale = 0;
    r->dirty = 0;
    r->holed = 0;
    r->busy = 1;
    being_drawn = r;
    plain(ctx, obj);
    r->busy = 0;
    being_drawn = savedBeingDrawn;
    _kav_draw_mask_unstash(&savedMasks);
    ctx->buf = savedBuf;
    ctx->buf_area = savedBufArea;
    ctx->clip_area = savedClip;
    stats.redraws += 1;
    stats.pixels_redrawn += kav_area_get_size(&redraw);
}

// One row of a masked composition: runs the masks leave whole are laid over
// as runs, the rest is blended pixel by pixel with the mask's value.
void surfLayOverMasked(KavCGuiColor_t *dst, const KavCGuiColor_t *src, const KavCGuiOpa_t *mask, uint32_t len,
                       const KavCGuiPixelRunOps_t *ops) {
    uint32_t i = 0;
    while (i < len) {
        if (mask[i] == 255) {
            uint32_t j = i + 1;
            while (j < len && mask[j] == 255) ++j;
            ops->layOver(dst + i, src + i, j - i);
            i = j;
            continue;
        }
        const uint32_t m = mask[i];
        const KavCGuiColor_t s = src[i];
        // The mask scales the source's alpha and colour alike; the colour isn't multiplied by
        // alpha here, so it is taken as already multiplied. With mask 128, an opaque source red of
        // 200 over an opaque 100 gives a = 128 and 100 + 49 = 149, and the alpha stays 128 + 127 =
        // 255.
        const uint32_t a = s.ch.alpha * m / 255u;
        if (a > 0) {
            KavCGuiColor_t &d = dst[i];
            auto ch = [m, a](uint32_t sc, uint32_t dc) {
                const uint32_t v = sc * m / 255u + dc * (255u - a) / 255u;
                return static_cast<uint8_t>(v > 255u ? 255u : v);
            };
            d.ch.blue = ch(s.ch.blue, d.ch.blue);
            d.ch.green = ch(s.ch.green, d.ch.green);
            d.ch.red = ch(s.ch.red, d.ch.red);
            const uint32_t na = a + d.ch.alpha * (255u - a) / 255u;
            d.ch.alpha = static_cast<uint8_t>(na > 255u ? 255u : na);
        }
        ++i;
    }
}

// Lays the surface over the context's buffer inside ext, clip and buffer
// areas; false when the row mask could not be had.
bool surfCompose(KavCGuiDrawCtx_t *ctx, const Record *r, const KavCGuiArea_t &ext) {
    KavCGuiArea_t a;
    // Nothing to show counts as success.
    if (!_kav_area_intersect(&a, &ext, ctx->clip_area) || !_kav_area_intersect(&a, &a, ctx->buf_area)) return true;
    if (ctx->wait_for_finish != nullptr) ctx->wait_for_finish(ctx);
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    const KavCGuiArea_t &b = *ctx->buf_area;
    const size_t bufStride = static_cast<size_t>(kav_area_get_width(&b));
    const size_t srcStride = static_cast<size_t>(r->width);
    const uint32_t len = static_cast<uint32_t>(kav_area_get_width(&a));
    const KavCGuiPixelRunOps_t *ops = kav_pixel_run_ops();
    KavCGuiColor_t *buf = static_cast<KavCGuiColor_t *>(ctx->buf);
    const bool masked = kav_draw_mask_is_any(&a);
    KavCGuiOpa_t *mask = nullptr;
    if (masked) {
        mask = static_cast<KavCGuiOpa_t *>(kav_mem_buf_get(len));
        if (mask == nullptr) return false;
    }
    auto release = kav::scope_exit([&] { kav_mem_buf_release(mask); });
    for (int32_t y = a.y1; y <= a.y2; ++y) {
        KavCGuiColor_t *dst = buf + static_cast<size_t>(y - b.y1) * bufStride + static_cast<size_t>(a.x1 - b.x1);
        const KavCGuiColor_t *src =
            r->pixels + static_cast<size_t>(y - ext.y1) * srcStride + static_cast<size_t>(a.x1 - ext.x1);
        if (masked) {
            // Refilled for each row, because applying the masks changes the buffer.
            std::memset(mask, 0xFF, len);
            const kav_draw_mask_res_t res = kav_draw_mask_apply(mask, a.x1, static_cast<KavCGuiCoord_t>(y),
                                                                static_cast<KavCGuiCoord_t>(len));
            // A fully masked row is skipped and a partly masked one blended by mask value; with
            // other results the row is laid over whole, as without masks.
            if (res == KAV_DRAW_MASK_RES_TRANSPARENT) continue;
            if (res == KAV_DRAW_MASK_RES_CHANGED) {
                surfLayOverMasked(dst, src, mask, len, ops);
                continue;
            }
        }
        ops->layOver(dst, src, len);
    }
    stats.compositions += 1;
    stats.pixels_composed += kav_area_get_size(&a);
    stats.us_composing += static_cast<uint64_t>(KavCMonotonicClock_elapsedUs(start));
    return true;
}

}  // namespace

// Turning it on only sets the flag; the record is made by the first drawing. Turning it off frees
// the surface at once, unless it is being drawn, since surfRedraw is still using the record.
void KavCGuiObject_setKept(KavCGuiObject_t *obj, bool kept) {
    if (obj == nullptr || KavCGuiObject_isKept(obj) == kept) return;
    if (kept) {
        obj->flags |= KAV_GUI_OBJ_FLAG_KEPT;
        return;
    }
    obj->flags &= ~static_cast<KavCGuiObjFlag_t>(KAV_GUI_OBJ_FLAG_KEPT);
    Record *r = surfFind(obj);
    if (r != nullptr && !r->busy) surfDestroy(r);
}

bool KavCGuiObject_isKept(const KavCGuiObject_t *obj) {
    return obj != nullptr && (obj->flags & KAV_GUI_OBJ_FLAG_KEPT) != 0;
}

void KavCGuiSurface_setBudget(uint64_t bytes) {
    budget = bytes;
    // Evicts at once down to the new budget. A budget of 0 drops every surface that isn't being
    // drawn and also turns keeping off.
    surfMakeRoom(0, nullptr);
}

void KavCGuiSurface_getStats(KavCGuiSurfaceStats_t *out) {
    if (out != nullptr) *out = stats;
}

// True means the object is dealt with: composed, outside the clip, or deleted by its own drawing.
// False leaves it to the caller to draw it plainly. The surface is redrawn only where stale or
// dirty, then laid over the buffer.
bool _KavCGuiSurface_draw(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *obj, KavCGuiSurfacePlainDraw_t plain) {
    if (ctx == nullptr || obj == nullptr || plain == nullptr) return false;
    if (ctx->buf == nullptr || ctx->buf_area == nullptr || ctx->clip_area == nullptr) return false;
    if (budget == 0 || (obj->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE)) return false;

    Record *r = surfFind(obj);
    if (r != nullptr && r->refused) return false;
    if (r == nullptr) {
        r = static_cast<Record *>(kav_mem_alloc(sizeof(Record)));
        if (r == nullptr) return false;
        std::memset(r, 0, sizeof *r);
        r->object = obj;
        const uint32_t b = surfBucket(obj);
        r->bucket_next = buckets[b];
        buckets[b] = r;
        r->all_next = all;
        all = r;
    }
    // Asked again from within its own drawing: refuse, so the surface is not drawn into itself.
    if (r->busy) return false;

    const KavCGuiArea_t ext = surfExtArea(obj);
    KavCGuiArea_t seen;
    if (!_kav_area_intersect(&seen, &ext, ctx->clip_area)) return true;
    const int32_t w = static_cast<int32_t>(ext.x2) - ext.x1 + 1;
    const int32_t h = static_cast<int32_t>(ext.y2) - ext.y1 + 1;
    if (w <= 0 || h <= 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxSurfacePixels) return false;

    // A new size makes the old pixels useless, whereas a mere change of position keeps them.
    if (r->pixels != nullptr && (r->width != w || r->height != h)) surfFreePixels(r);
    if (r->pixels == nullptr) {
        const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * sizeof(KavCGuiColor_t);
        // The budget is compared first, so a surface that can never fit doesn't evict all the
        // others in vain.
        if (budget < bytes || !surfMakeRoom(bytes, r)) return false;
        r->pixels = static_cast<KavCGuiColor_t *>(kav_mem_alloc(static_cast<size_t>(bytes)));
        if (r->pixels == nullptr) return false;
        r->width = w;
        r->height = h;
        r->stale = 1;
        stats.surfaces += 1;
        stats.bytes += bytes;
    }

    if (r->stale || r->dirty) {
        const KavCMonotonicTick_t start = KavCMonotonicClock_now();
        surfRedraw(ctx, obj, r, ext, plain);
        stats.us_redrawing += static_cast<uint64_t>(KavCMonotonicClock_elapsedUs(start));
        // Checked before anything else, because obj may no longer exist after its drawing.
        if (r->forgotten) {
            // The object was deleted by its own drawing: nothing is left to show.
            surfDestroy(r);
            return true;
        }
        // Laying transparent pixels over the buffer would not clear what is beneath, so a picture
        // with a hole can't be shown from a surface.
        if (r->holed) {
            r->refused = 1;
            surfFreePixels(r);
            return false;
        }
    }
    if (!surfCompose(ctx, r, ext)) return false;
    // Marks the surface as the most recently used, which surfMakeRoom goes by.
    r->stamp = ++use_count;
    return true;
}

// Makes the same lasting tests as _KavCGuiSurface_draw without drawing. An object without a record
// yet counts as yes; a later drawing may still fail for lack of memory or budget.
bool _KavCGuiSurface_stands(const KavCGuiObject_t *obj) {
    if (!KavCGuiObject_isKept(obj) || (obj->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE) || budget == 0) return false;
    const Record *r = surfFind(obj);
    return r == nullptr || !r->refused;
}

void _KavCGuiSurface_changed(const KavCGuiObject_t *obj, const KavCGuiArea_t *area) {
    if (all == nullptr || obj == nullptr || area == nullptr) return;
    // Walks up to the root because each kept ancestor's surface may contain these pixels too.
    for (const KavCGuiObject_t *o = obj; o != nullptr; o = kav_gui_obj_get_parent(o)) {
        if (!KavCGuiObject_isKept(o) || o == moving) continue;
        Record *r = surfFind(o);
        // Without pixels, or when stale, the whole surface is redrawn anyway.
        if (r == nullptr || r->pixels == nullptr || r->stale) continue;
        const KavCGuiArea_t ext = surfExtArea(o);
        KavCGuiArea_t hit;
        if (!_kav_area_intersect(&hit, area, &ext)) continue;
        // Stored relative to the surface, so the area stays right if the object moves before it is
        // redrawn.
        kav_area_move(&hit, static_cast<KavCGuiCoord_t>(-ext.x1), static_cast<KavCGuiCoord_t>(-ext.y1));
        // Several changes grow into one bounding box, which may redraw more than changed.
        if (r->dirty)
            _kav_area_join(&r->dirty_area, &r->dirty_area, &hit);
        else
            r->dirty_area = hit;
        r->dirty = 1;
    }
}

// Returns the previous object so that the caller can put it back afterwards; null ends the
// exemption.
const KavCGuiObject_t *_KavCGuiSurface_moving(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *prev = moving;
    moving = obj;
    return prev;
}

// Needed before an object's memory is reused: records are found by address, so a new object at the
// same place would otherwise get the old picture.
void _KavCGuiSurface_forget(const KavCGuiObject_t *obj) {
    if (obj == nullptr) return;
    if (moving == obj) moving = nullptr;
    Record *r = surfFind(obj);
    if (r == nullptr) return;
    if (r->busy) {
        // Its drawing is still on the stack: unhook it now, free it when the
        // drawing returns.
        surfUnlinkBucket(r, obj);
        r->object = nullptr;
        r->forgotten = 1;
        return;
    }
    surfDestroy(r);
}

// Marks only the innermost surface. When that one is refused and its object is drawn plainly
// instead, the punch runs again and marks the surface around it. Null means that no surface is
// being drawn.
void *_KavCGuiSurface_holed(void) {
    if (being_drawn == nullptr) return nullptr;
    being_drawn->holed = 1;
    return being_drawn;
}
