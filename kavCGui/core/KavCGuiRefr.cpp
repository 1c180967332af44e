// kavCGui/core/KavCGuiRefr.cpp
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiDamage.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/image/KavCImageDecoder.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns a display's invalid areas into pixels handed to its driver. refrDisplay lays out the
// screens, joins the areas and passes each one left to refrArea, which cuts it into bands that fit
// the draw buffer, unless the driver works on the whole screen. For each band refrPart picks the
// object to start from and draws, then flushPart sends the result, rotated if asked. Drawing
// recurses through drawPlain, which narrows the context's clip area for an object and puts it back
// before it returns. The draw buffer's flushing mark keeps drawing and sending apart, and
// disp_refr names the display being refreshed.
KavCGuiDisp_t *disp_refr = nullptr;
// Reported to monitor_cb. It sums the sizes of the invalid areas left after joining, not the
// pixels really drawn: with full_refresh the whole screen is painted, yet only the areas count.
uint32_t px_num = 0;

// A rotated flush goes out in stripes through this scratch; an area wider
// than it gets a scratch of one source row for the time of its flush.
constexpr int32_t kRotScratchPx = 2560;
// One scratch shared by all rotated flushes, so a stripe must have left it before the next is
// written; sendStripe waits for that.
KavCGuiColor_t rot_scratch[kRotScratchPx];

// Area corners are inclusive, hence the -1: a 320 x 240 display gives 0, 0, 319, 239.
KavCGuiArea_t screenArea(const KavCGuiDisp_t *d) {
    return KavCGuiArea_t{0, 0, static_cast<KavCGuiCoord_t>(kav_disp_get_hor_res(d) - 1),
                         static_cast<KavCGuiCoord_t>(kav_disp_get_ver_res(d) - 1)};
}

// Declared ahead because surfaceDraws passes it on as the plain way to draw, and because it and
// drawChildOf call each other down the tree.
void drawPlain(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *obj);

// A kept object is offered to its offscreen surface first; false means it is
// drawn plainly.
bool surfaceDraws(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *obj) { return _kav_gui_damage_draw(ctx, obj, drawPlain); }
bool surfaceStands(const KavCGuiObject_t *obj) { return _kav_gui_damage_stands(obj); }

bool isHidden(const KavCGuiObject_t *obj) { return (obj->flags & KAV_GUI_OBJ_FLAG_HIDDEN) != 0; }

// Loops until the flushing mark reads 0. Without a wait_cb this is a busy loop; with one, the
// driver gets a call on each turn and can yield or pump its transfer there.
void waitFlushing(KavCGuiDispDrv_t *drv) {
    KavCGuiDispDrawBuf_t *db = drv->draw_buf;
    while (db->flushing.load(std::memory_order_acquire) != 0) {
        if (drv->wait_cb != nullptr) drv->wait_cb(drv);
    }
}

void drawChildOf(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *child) {
    if (isHidden(child)) return;
    if ((child->flags & KAV_GUI_OBJ_FLAG_KEPT) != 0 && surfaceDraws(ctx, child)) return;
    drawPlain(ctx, child);
}

// Sends the main draw events, then draws the children, then sends the post events, so that what an
// object paints in its post phase lies over its children. ctx->clip_area points at locals of this
// call while it runs, so each way out after it was changed must restore clipPrev, or the caller
// would draw through a dead pointer.
void drawPlain(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *obj) {
    const KavCGuiArea_t *const clipPrev = ctx->clip_area;
    KavCGuiArea_t ext = obj->coords;
    const KavCGuiCoord_t extSize = _kav_gui_obj_get_ext_draw_size(obj);
    ext.x1 = kav_coord_add(ext.x1, -extSize);
    ext.y1 = kav_coord_add(ext.y1, -extSize);
    ext.x2 = kav_coord_add(ext.x2, extSize);
    ext.y2 = kav_coord_add(ext.y2, extSize);

    KavCGuiArea_t clipMain;
    // The object's own drawing may reach past its coords by the extra draw size. With coords
    // 10..19 and an extra size of 5 it is clipped to 5..24, cut by the caller's clip.
    const bool mainDrawn = _kav_area_intersect(&clipMain, &ext, clipPrev);
    if (mainDrawn) {
        ctx->clip_area = &clipMain;
        // A handler that deletes the object it draws ends its drawing here.
        if (!kav_gui_event_send(obj, KAV_EVENT_DRAW_MAIN_BEGIN, ctx) ||
            !kav_gui_event_send(obj, KAV_EVENT_DRAW_MAIN, ctx) ||
            !kav_gui_event_send(obj, KAV_EVENT_DRAW_MAIN_END, ctx)) {
            ctx->clip_area = clipPrev;
            return;
        }
    } else if ((obj->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE) == 0) {
        // Nothing of the object is in the clip, and its children may not leave its box, so the
        // whole subtree is skipped. With OVERFLOW_VISIBLE the children are still tried, though the
        // object itself gets no draw events.
        return;
    }

    // Children are held to the object's plain coords, not to the extended area, so they do not
    // paint into its outer margin. With OVERFLOW_VISIBLE they keep the caller's clip unchanged.
    KavCGuiArea_t clipChildren = *clipPrev;
    bool childrenShown = true;
    if ((obj->flags & KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE) == 0)
        childrenShown = _kav_area_intersect(&clipChildren, clipPrev, &obj->coords);
    if (childrenShown) {
        ctx->clip_area = &clipChildren;
        // The child count is read again on each pass, since draw handlers run in between and may
        // change the tree.
        for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i)
            drawChildOf(ctx, kav_gui_obj_get_child(obj, static_cast<int32_t>(i)));
    }

    if (mainDrawn) {
        ctx->clip_area = &clipMain;
        // The chain stops at the first event that returns false, and after it only ctx is touched,
        // because the object may be gone.
        if (kav_gui_event_send(obj, KAV_EVENT_DRAW_POST_BEGIN, ctx) &&
            kav_gui_event_send(obj, KAV_EVENT_DRAW_POST, ctx))
            kav_gui_event_send(obj, KAV_EVENT_DRAW_POST_END, ctx);
    }
    ctx->clip_area = clipPrev;
}

// The flush callback sees the area shifted by the driver's offsets.
void callFlush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t &area, KavCGuiColor_t *px) {
    KavCGuiArea_t shifted = area;
    kav_area_move(&shifted, drv->offset_x, drv->offset_y);
    // The compositor composes kept surfaces over the screen's own picture:
    // it must know every part of it that changed.
    if (disp_refr != nullptr && disp_refr == kav_disp_get_default()) {
        _kav_gui_damage_screen_flushed(drv->hor_res, drv->ver_res, &shifted);
    }
    drv->flush_cb(drv, &shifted, px);
}

// Rotates a w x w block of pixels in place: dst(r, c) = src(c, w - 1 - r)
// for 90 degrees, src(w - 1 - c, r) for 270, the same mapping the stripes use.
void rotateSquare(KavCGuiColor_t *p, int32_t w, bool ccw) {
    // The index is widened to 64 bits before multiplying, so a large block cannot overflow
    // int32_t.
    const auto at = [&](int32_t r, int32_t c) -> KavCGuiColor_t & { return p[static_cast<int64_t>(r) * w + c]; };
    // Walks the rings from the outside in and moves four pixels at a time round a cycle, so one
    // temporary is enough. For w = 3, ring 0 takes j = 0 and 1, two cycles covering the eight
    // outer pixels, and the centre stays. With ccw the rows 1 2 / 3 4 become 2 4 / 1 3.
    for (int32_t i = 0; i < w / 2; ++i) {
        for (int32_t j = i; j < w - 1 - i; ++j) {
            const int32_t n = w - 1;
            if (ccw) {
                const KavCGuiColor_t t = at(i, j);
                at(i, j) = at(j, n - i);
                at(j, n - i) = at(n - i, n - j);
                at(n - i, n - j) = at(n - j, i);
                at(n - j, i) = t;
            } else {
                const KavCGuiColor_t t = at(i, j);
                at(i, j) = at(n - j, i);
                at(n - j, i) = at(n - i, n - j);
                at(n - i, n - j) = at(j, n - i);
                at(j, n - i) = t;
            }
        }
    }
}

// Sends the buffer area turned to the driver's orientation, overwriting px on the way. Half a turn
// needs no second buffer and goes out in one flush. A quarter turn swaps width and height, so it
// goes out as an in-place square where possible and then as stripes through the scratch.
void flushRotated(KavCGuiDispDrv_t *drv, const KavCGuiArea_t &a, KavCGuiColor_t *px, bool last) {
    KavCGuiDispDrawBuf_t *db = drv->draw_buf;
    const int32_t hr = drv->hor_res;
    const int32_t vr = drv->ver_res;
    const int32_t w = kav_area_get_width(&a);
    const int32_t h = kav_area_get_height(&a);
    if (drv->rotated == 2) {
        // Reversing the whole pixel run flips rows and columns at once, which is a half turn. The
        // area is mirrored to match: with hr = 320, columns 0..9 land on 310..319. There is no
        // wait here, as px is the draw buffer itself and the usual waits guard it.
        std::reverse(px, px + static_cast<int64_t>(w) * h);
        const KavCGuiArea_t out{static_cast<KavCGuiCoord_t>(hr - 1 - a.x2), static_cast<KavCGuiCoord_t>(vr - 1 - a.y2),
                                static_cast<KavCGuiCoord_t>(hr - 1 - a.x1), static_cast<KavCGuiCoord_t>(vr - 1 - a.y1)};
        db->flushing.store(1, std::memory_order_release);
        db->flushing_last.store(last ? 1 : 0, std::memory_order_release);
        callFlush(drv, out, px);
        return;
    }
    const bool ccw = drv->rotated == 1;
    // At least one whole source row must fit, or no stripe would ever advance.
    KavCGuiColor_t *scratch = rot_scratch;
    int32_t scratchPx = kRotScratchPx;
    KavCGuiColor_t *wide = nullptr;
    if (w > kRotScratchPx) {
        wide = static_cast<KavCGuiColor_t *>(kav_mem_alloc(static_cast<size_t>(w) * sizeof(KavCGuiColor_t)));
        if (wide == nullptr) {
            KavCLog(1, "refresh: no memory to rotate a %d pixel wide area: it is not flushed\n", static_cast<int>(w));
            // Leaves before the flushing mark is raised: with no callback under way nobody would
            // clear it, and the next wait would not end.
            return;
        }
        scratch = wide;
        scratchPx = w;
    }
    // Gives the place of source rows g..g+m-1 on the driver's screen: they become m columns, w
    // rows high. For ccw, with a.y1 = 0, g = 100 and m = 25, the columns are 100..124; in the
    // other direction they count back from the right edge, so with hr = 320 they are 195..219.
    const auto stripeArea = [&](int32_t g, int32_t m) {
        KavCGuiArea_t out;
        if (ccw) {
            out.y1 = static_cast<KavCGuiCoord_t>(vr - 1 - a.x2);
            out.y2 = static_cast<KavCGuiCoord_t>(vr - 1 - a.x1);
            out.x1 = static_cast<KavCGuiCoord_t>(a.y1 + g);
            out.x2 = static_cast<KavCGuiCoord_t>(a.y1 + g + m - 1);
        } else {
            out.y1 = a.x1;
            out.y2 = a.x2;
            out.x1 = static_cast<KavCGuiCoord_t>(hr - a.y1 - g - m);
            out.x2 = static_cast<KavCGuiCoord_t>(hr - 1 - a.y1 - g);
        }
        return out;
    };
    const auto sendStripe = [&](int32_t g, int32_t m, KavCGuiColor_t *p) {
        db->flushing.store(1, std::memory_order_release);
        // Only the stripe that reaches the area's last row may carry the last mark; otherwise the
        // driver would take the refresh as finished with stripes still to come.
        db->flushing_last.store(last && g + m >= h ? 1 : 0, std::memory_order_release);
        callFlush(drv, stripeArea(g, m), p);
        waitFlushing(drv);
    };
    int32_t g = 0;
    // A square can be turned within the draw buffer, so the first w rows go out in one flush
    // without the scratch. An area wider than high has no such square and uses stripes alone.
    if (w <= h) {
        rotateSquare(px, w, ccw);
        sendStripe(0, w, px);
        g = w;
    }
    while (g < h) {
        // As many whole rows as the scratch holds. With w = 100 and h = 130 the square takes 100
        // rows, then 2560 / 100 = 25 rows go out, then the remaining 5.
        const int32_t m = std::min(scratchPx / w, h - g);
        const KavCGuiColor_t *src = px + static_cast<int64_t>(g) * w;
        for (int32_t j = 0; j < m; ++j) {
            for (int32_t x = 0; x < w; ++x) {
                // The stripe is m pixels wide once turned. Source pixel (j, x) goes to row w - 1 -
                // x, column j for ccw, and to row x, column m - 1 - j otherwise.
                const int64_t idx = ccw ? static_cast<int64_t>(w - 1 - x) * m + j : static_cast<int64_t>(x) * m + (m - 1 - j);
                scratch[idx] = src[static_cast<int64_t>(j) * w + x];
            }
        }
        sendStripe(g, m, scratch);
        g += m;
    }
    kav_mem_free(wide);
}

// Sends what lies in ctx->buf for ctx->buf_area, once the context has finished its pending
// drawing.
void flushPart(KavCGuiDisp_t *d, KavCGuiDrawCtx_t *ctx) {
    KavCGuiDispDrv_t *drv = d->driver;
    KavCGuiDispDrawBuf_t *db = drv->draw_buf;
    if (ctx->wait_for_finish != nullptr) ctx->wait_for_finish(ctx);
    const bool dbl = db->buf1 != nullptr && db->buf2 != nullptr;
    // With two buffers, drawing ran while the other one was perhaps still being sent, so the wait
    // comes here, before the next flush. With a single buffer refrPart has to wait before drawing
    // instead.
    if (dbl) waitFlushing(drv);
    const bool last = db->last_area.load() != 0 && db->last_part.load() != 0;
    // Without a flush callback nobody would ever call flush_ready: the
    // buffer is not marked busy, or the next part would wait for ever.
    if (drv->flush_cb != nullptr) {
        auto *px = static_cast<KavCGuiColor_t *>(ctx->buf);
        if (drv->sw_rotate && drv->rotated != 0) {
            flushRotated(drv, *ctx->buf_area, px, last);
        } else {
            // The marks are set before the callback runs, as the driver may finish inside it.
            // Raising flushing afterwards would undo its clearing, and the next wait would hang.
            db->flushing.store(1, std::memory_order_release);
            db->flushing_last.store(last ? 1 : 0, std::memory_order_release);
            callFlush(drv, *ctx->buf_area, px);
        }
    }
    // Swaps the buffers so that drawing can go on while the other is sent. In direct mode all
    // areas of a refresh belong to one screen-sized buffer, so the swap waits for the last flush.
    if (dbl && !(drv->direct_mode && !last)) db->buf_act = db->buf_act == db->buf1 ? db->buf2 : db->buf1;
}

// Paints the display's background over the buffer area: through the
// context's own background operation when it has one, else the colour with
// the background image at the display's top-left corner over it (an image
// whose header cannot be read leaves the colour alone).
void drawBackground(KavCGuiDisp_t *d, KavCGuiDrawCtx_t *ctx) {
    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    dsc.bg_color = d->bg_color;
    dsc.bg_opa = d->bg_opa;
    if (ctx->draw_bg != nullptr) {
        dsc.bg_img_src = d->bg_img;
        dsc.bg_img_opa = d->bg_opa;
        ctx->draw_bg(ctx, &dsc, ctx->buf_area);
        return;
    }
    // The colour goes under the image too: an image smaller than the screen
    // must not leave the last frame's pixels around it.
    kav_draw_rect(ctx, &dsc, ctx->buf_area);
    KavCGuiImgHeader_t header{};
    if (d->bg_img != nullptr && kav_img_decoder_get_info(d->bg_img, &header) == KAV_RES_OK && header.w != 0 &&
        header.h != 0) {
        KavCGuiDrawImgDsc_t img;
        kav_draw_img_dsc_init(&img);
        img.opa = d->bg_opa;
        const KavCGuiArea_t at{0, 0, static_cast<KavCGuiCoord_t>(header.w - 1), static_cast<KavCGuiCoord_t>(header.h - 1)};
        kav_draw_img(ctx, &img, &at, d->bg_img);
    }
}

// Draws one part: the draw context's buffer area and clip area are set.
void refrPart(KavCGuiDisp_t *d, KavCGuiDrawCtx_t *ctx) {
    KavCGuiDispDrv_t *drv = d->driver;
    KavCGuiDispDrawBuf_t *db = drv->draw_buf;
    if (db->buf2 == nullptr) waitFlushing(drv);
    // A double buffer may have been swapped by the flush of the band before.
    ctx->buf = db->buf_act;

    // Finds for each screen the object that covers the part wholly, so that nothing beneath it
    // need be drawn. The background is painted only when neither screen has one.
    KavCGuiObject_t *topAct = d->act_scr != nullptr ? kav_refr_get_top_obj(ctx->buf_area, d->act_scr) : nullptr;
    KavCGuiObject_t *topPrev = d->prev_scr != nullptr ? kav_refr_get_top_obj(ctx->buf_area, d->prev_scr) : nullptr;
    KavCGuiObject_t *top = topAct;
    if (topAct == nullptr && topPrev == nullptr) {
        drawBackground(d, ctx);
        if (d->prev_scr != nullptr) kav_refr_obj_and_children(ctx, d->prev_scr);
        top = d->act_scr;
    } else if (d->prev_scr != nullptr) {
        // The previous screen goes first, so the active one is painted over it; a screen without a
        // covering object is drawn from its root.
        kav_refr_obj_and_children(ctx, topPrev != nullptr ? topPrev : d->prev_scr);
        top = topAct != nullptr ? topAct : d->act_scr;
    }
    if (top != nullptr) kav_refr_obj_and_children(ctx, top);
    if (d->top_layer != nullptr) kav_refr_obj(ctx, d->top_layer);
    if (d->sys_layer != nullptr) kav_refr_obj(ctx, d->sys_layer);
    // With full_refresh nothing is sent per area: refrDisplay flushes the whole screen once, after
    // all areas are drawn.
    if (!drv->full_refresh) flushPart(d, ctx);
}

// The rows of one band for an area `w` wide and `h` high: what the buffer
// holds, made a whole number of the rounder's rows; 0 when not even one row fits.
int32_t bandRows(KavCGuiDispDrv_t *drv, int32_t w, int32_t h) {
    // Needs w above 0, which refrArea checks before the call.
    const int32_t maxRows = static_cast<int32_t>(std::min<uint64_t>(drv->draw_buf->size / static_cast<uint32_t>(w),
                                                                    static_cast<uint64_t>(h)));
    int32_t rows = maxRows;
    if (rows <= 0 || drv->rounder_cb == nullptr) return rows;
    KavCGuiArea_t probe{};
    // Tries ever fewer rows until the rounded band fits. If the rounder works in steps of 8 and
    // the buffer holds 20 rows, 20 down to 17 all round to 24 and are too many; 16 stays 16 and is
    // returned.
    for (;;) {
        probe = KavCGuiArea_t{0, 0, 0, static_cast<KavCGuiCoord_t>(rows - 1)};
        drv->rounder_cb(drv, &probe);
        if (static_cast<int32_t>(probe.y2) - probe.y1 + 1 <= maxRows) break;
        if (--rows <= 0) return 0;
    }
    return static_cast<int32_t>(probe.y2) + 1;
}

// Draws one invalid area. The context is left pointing at locals of this function, so refrDisplay
// has to set or restore its areas afterwards.
void refrArea(KavCGuiDisp_t *d, KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t &area) {
    KavCGuiDispDrv_t *drv = d->driver;
    KavCGuiDispDrawBuf_t *db = drv->draw_buf;
    const KavCGuiArea_t scr = screenArea(d);
    if (drv->full_refresh || drv->direct_mode) {
        KavCGuiArea_t bufArea = scr;
        // The buffer stands for the whole screen in both modes. Direct mode limits drawing to the
        // invalid area through the clip, while full_refresh redraws everything. In direct mode the
        // last part is simply the last area, as each area is a single part.
        KavCGuiArea_t clip = drv->full_refresh ? scr : area;
        ctx->buf_area = &bufArea;
        ctx->clip_area = &clip;
        db->last_part.store(drv->full_refresh ? 1 : db->last_area.load());
        refrPart(d, ctx);
        return;
    }
    KavCGuiArea_t a = area;
    if (a.y2 > scr.y2) a.y2 = scr.y2;
    const int32_t w = kav_area_get_width(&a);
    const int32_t h = kav_area_get_height(&a);
    if (w <= 0 || h <= 0) return;
    const int32_t rows = bandRows(drv, w, h);
    if (rows <= 0) {
        KavCLog(1, "refresh: the draw buffer (%u px) holds no row of a %d px wide area: the area is not drawn\n",
                static_cast<unsigned>(db->size), static_cast<int>(w));
        return;
    }
    KavCGuiArea_t band;
    ctx->buf_area = &band;
    ctx->clip_area = &band;
    int32_t y = a.y1;
    // Only full bands here; a shorter rest follows below. Rows 0..99 with 40 rows a band give
    // 0..39 and 40..79, then 80..99. Whichever band ends at a.y2 sets last_part, so the mark is
    // set once per area in either case.
    for (; y + rows - 1 <= a.y2; y += rows) {
        band = KavCGuiArea_t{a.x1, static_cast<KavCGuiCoord_t>(y), a.x2, static_cast<KavCGuiCoord_t>(y + rows - 1)};
        if (band.y2 == a.y2) db->last_part.store(1);
        refrPart(d, ctx);
    }
    if (y <= a.y2) {
        band = KavCGuiArea_t{a.x1, static_cast<KavCGuiCoord_t>(y), a.x2, a.y2};
        db->last_part.store(1);
        refrPart(d, ctx);
    }
}

// Merges touching areas when one bigger rectangle costs fewer pixels than both. Two 10 x 10 areas
// shifted by 5 in x join to 150 pixels, less than 200, and merge; shifted by 5 in both directions
// they would need 225 and stay apart. The absorbed one is only flagged, so indexes stay valid.
void refrJoin(KavCGuiDisp_t *d) {
    for (uint32_t i = 0; i < d->inv_p; ++i) {
        if (d->inv_area_joined[i]) continue;
        // Starts at 0 rather than i + 1, because area i may have grown and now reach an earlier
        // one.
        for (uint32_t j = 0; j < d->inv_p; ++j) {
            if (i == j || d->inv_area_joined[j]) continue;
            if (!_kav_area_is_on(&d->inv_areas[i], &d->inv_areas[j])) continue;
            KavCGuiArea_t joined;
            _kav_area_join(&joined, &d->inv_areas[i], &d->inv_areas[j]);
            const uint64_t together = static_cast<uint64_t>(kav_area_get_size(&d->inv_areas[i])) +
                                      kav_area_get_size(&d->inv_areas[j]);
            if (kav_area_get_size(&joined) < together) {
                d->inv_areas[i] = joined;
                d->inv_area_joined[j] = 1;
            }
        }
    }
}

void refrCleanup() {
    kav_mem_buf_free_all();
    _kav_font_clean_up_fmt_txt();
    _kav_draw_mask_cleanup();
}

// One complete refresh of d. The former disp_refr is put back at the end, so a refresh started
// within another leaves the outer one's display in place.
void refrDisplay(KavCGuiDisp_t *d) {
    const uint32_t start = kav_tick_get();
    KavCGuiDisp_t *const outer = disp_refr;
    disp_refr = d;
    // Layout runs before every redraw and may invalidate more; this refresh
    // draws that too, so the timer sleeps only after it (until the next change).
    if (d->act_scr != nullptr) kav_gui_obj_update_layout(d->act_scr);
    if (d->prev_scr != nullptr) kav_gui_obj_update_layout(d->prev_scr);
    if (d->top_layer != nullptr) kav_gui_obj_update_layout(d->top_layer);
    if (d->sys_layer != nullptr) kav_gui_obj_update_layout(d->sys_layer);
    if (d->refr_timer != nullptr) kav_timer_pause(d->refr_timer);
    KavCGuiDispDrv_t *drv = d->driver;
    if (d->act_scr == nullptr || drv->draw_buf == nullptr || drv->draw_ctx == nullptr ||
        drv->draw_buf->buf_act == nullptr) {
        // Nothing can be drawn yet, so the collected areas are dropped rather than kept for a
        // later refresh.
        d->inv_p = 0;
        std::memset(d->inv_area_joined, 0, sizeof d->inv_area_joined);
        disp_refr = outer;
        return;
    }
    refrJoin(d);
    px_num = 0;
    if (d->inv_p != 0) {
        KavCGuiDispDrawBuf_t *db = drv->draw_buf;
        KavCGuiDrawCtx_t *ctx = drv->draw_ctx;
        _kav_disp_sync_draw_ctx(d);
        // Looked up after joining: the final entry may have been absorbed, and since absorbed
        // entries are skipped, a mark tied to it would never be set.
        int32_t lastI = -1;
        for (int32_t i = static_cast<int32_t>(d->inv_p) - 1; i >= 0; --i) {
            if (!d->inv_area_joined[i]) {
                lastI = i;
                break;
            }
        }
        db->last_area.store(0);
        db->last_part.store(0);
        d->rendering_in_progress = 1;
        _kav_draw_sw_set_px_target(drv, drv->set_px_cb);
        // refrArea points these at its own locals, so the old pointers are kept and put back once
        // the areas are drawn.
        KavCGuiArea_t *const bufAreaPrev = ctx->buf_area;
        const KavCGuiArea_t *const clipPrev = ctx->clip_area;
        bool drew = false;
        for (int32_t i = 0; i < static_cast<int32_t>(d->inv_p); ++i) {
            if (d->inv_area_joined[i]) continue;
            if (i == lastI) db->last_area.store(1);
            db->last_part.store(0);
            ctx->buf = db->buf_act;
            refrArea(d, ctx, d->inv_areas[i]);
            px_num += kav_area_get_size(&d->inv_areas[i]);
            drew = true;
        }
        _kav_draw_sw_set_px_target(nullptr, nullptr);
        d->rendering_in_progress = 0;
        if (drew) {
            if (drv->full_refresh) {
                // The one flush of a full_refresh. last_area and last_part are both still 1 from
                // the final area, so it counts as the last.
                KavCGuiArea_t whole = screenArea(d);
                ctx->buf_area = &whole;
                ctx->buf = db->buf_act;
                flushPart(d, ctx);
            }
            std::memset(d->inv_areas, 0, sizeof d->inv_areas);
            std::memset(d->inv_area_joined, 0, sizeof d->inv_area_joined);
            d->inv_p = 0;
            if (drv->monitor_cb != nullptr) drv->monitor_cb(drv, kav_tick_elaps(start), px_num);
        }
        ctx->buf_area = bufAreaPrev;
        ctx->clip_area = clipPrev;
    }
    refrCleanup();
    disp_refr = outer;
}

}  // namespace

void _kav_disp_refr_timer(KavCGuiTimer_t *timer) {
    KavCGuiDisp_t *d = timer != nullptr ? static_cast<KavCGuiDisp_t *>(timer->user_data) : kav_disp_get_default();
    if (d != nullptr) refrDisplay(d);
}

// A display without a refresh timer is passed over, whether it is named or met in the loop.
void kav_refr_now(KavCGuiDisp_t *disp) {
    kav_anim_refr_now();
    if (disp != nullptr) {
        if (disp->refr_timer != nullptr) _kav_disp_refr_timer(disp->refr_timer);
        return;
    }
    for (KavCGuiDisp_t *d = kav_disp_get_next(nullptr); d != nullptr; d = kav_disp_get_next(d))
        if (d->refr_timer != nullptr) _kav_disp_refr_timer(d->refr_timer);
}

void kav_refr_obj(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj) {
    if (draw_ctx == nullptr || obj == nullptr || draw_ctx->clip_area == nullptr || isHidden(obj)) return;
    if ((obj->flags & KAV_GUI_OBJ_FLAG_KEPT) != 0 && surfaceDraws(draw_ctx, obj)) return;
    drawPlain(draw_ctx, obj);
}

// Walks from top_obj up to the root. At each level it draws the siblings that come after the
// child, then sends the parent its post events only, as its main drawing would lie beneath what is
// already painted. With children A, B, C and B as the start, the order is B, C, then the parent's
// post events.
void kav_refr_obj_and_children(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *top_obj) {
    if (draw_ctx == nullptr) return;
    if (top_obj == nullptr) top_obj = disp_refr != nullptr ? disp_refr->act_scr : nullptr;
    if (top_obj == nullptr) return;
    kav_refr_obj(draw_ctx, top_obj);
    KavCGuiObject_t *child = top_obj;
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(child);
    while (parent != nullptr) {
        for (uint32_t i = kav_gui_obj_get_index(child) + 1; i < kav_gui_obj_get_child_cnt(parent); ++i)
            drawChildOf(draw_ctx, kav_gui_obj_get_child(parent, static_cast<int32_t>(i)));
        if (!kav_gui_event_send(parent, KAV_EVENT_DRAW_POST_BEGIN, draw_ctx) ||
            !kav_gui_event_send(parent, KAV_EVENT_DRAW_POST, draw_ctx) ||
            !kav_gui_event_send(parent, KAV_EVENT_DRAW_POST_END, draw_ctx))
            return;
        child = parent;
        parent = kav_gui_obj_get_parent(child);
    }
}

// Goes depth first and prefers a covering child to the object itself, since starting deeper skips
// more drawing. An object that does not contain the area ends the search for its whole subtree, as
// does a MASKED answer.
KavCGuiObject_t *kav_refr_get_top_obj(const KavCGuiArea_t *area, KavCGuiObject_t *obj) {
    if (area == nullptr || obj == nullptr || isHidden(obj)) return nullptr;
    if (!_kav_area_is_in(area, &obj->coords, 0)) return nullptr;
    // Starts out as COVER, so the object counts as covering unless a handler of the event says
    // otherwise.
    KavCGuiCoverCheckInfo_t info{KAV_COVER_RES_COVER, area};
    if (!kav_gui_event_send(obj, KAV_EVENT_COVER_CHECK, &info)) return nullptr;
    if (info.res == KAV_COVER_RES_MASKED) return nullptr;
    // A kept object whose surface stands is not searched inside: starting at one of its children
    // would draw past the surface.
    if (!((obj->flags & KAV_GUI_OBJ_FLAG_KEPT) != 0 && surfaceStands(obj))) {
        // The first child that yields a hit wins; later siblings are painted over it by
        // kav_refr_obj_and_children.
        for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
            KavCGuiObject_t *hit = kav_refr_get_top_obj(area, kav_gui_obj_get_child(obj, static_cast<int32_t>(i)));
            if (hit != nullptr) return hit;
        }
    }
    return info.res == KAV_COVER_RES_COVER ? obj : nullptr;
}

void _kav_refr_init(void) { disp_refr = nullptr; }

KavCGuiDisp_t *_kav_refr_get_disp_refreshing(void) { return disp_refr; }
// Sets the target for drawing done outside refrDisplay and brings the draw context in line with
// it.
void _kav_refr_set_disp_refreshing(KavCGuiDisp_t *disp) {
    disp_refr = disp;
    _kav_disp_sync_draw_ctx(disp);
}
