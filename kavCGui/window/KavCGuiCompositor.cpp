// kavCGui/window/KavCGuiCompositor.cpp
#include "kavCGui/window/KavCGuiCompositor.h"

#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/window/KavCGuiSurface.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Slot i belongs to surface id i + 1. A free slot is all zeros, so it is also invisible and has no
// size.
struct SurfaceSlot {
    uint8_t in_use;
    uint8_t visible;
    int32_t x, y, width, height;
    uint8_t opacity;
};

struct State {
    int32_t screen_w = 0;
    int32_t screen_h = 0;
    // While set, the whole screen counts as changed and single damages and moves are not
    // collected. It starts true so that the first report covers everything;
    // KavCGuiCompositor_takeReport clears it.
    bool everything = true;
    uint32_t damage_count = 0;
    KavCGuiCompositorRect_t damage[KAV_COMPOSITOR_MAX_DAMAGE];
    uint32_t move_count = 0;
    KavCGuiCompositorMove_t moves[KAV_COMPOSITOR_MAX_MOVES];
    uint32_t serial = 0;
    SurfaceSlot surfaces[KAV_COMPOSITOR_MAX_SURFACES];
};

State state;
KavCOnce_t once = {};
KavCMutex_t *lock = nullptr;
// The mover and the two counters are atomics because they are used outside the lock.
std::atomic<KavCGuiCompositorMover_t> root_mover{nullptr};
std::atomic<uint64_t> moves_done{0};
std::atomic<uint64_t> pixels_moved{0};

void compMakeLock() { lock = KavCMutex_create(); }

// The lock, made once; null only when the mutex could not be made, in which
// case every locked operation does nothing rather than race.
KavCMutex_t *compLock() {
    KavCOnce_call(&once, compMakeLock);
    return lock;
}

// Clips an inclusive rectangle given in 64 bits to the screen; false when
// nothing is left (or no screen size is known).
bool compClip(int64_t x1, int64_t y1, int64_t x2, int64_t y2, KavCGuiCompositorRect_t *out) {
    if (state.screen_w <= 0 || state.screen_h <= 0) return false;
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    // The last column is width - 1: on a 1920-pixel screen, 1900..1999 becomes 1900..1919.
    x2 = std::min<int64_t>(x2, state.screen_w - 1);
    y2 = std::min<int64_t>(y2, state.screen_h - 1);
    if (x1 > x2 || y1 > y2) return false;
    // The screen size came from a 16-bit resolution, so the corners fit.
    *out = {static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2), static_cast<int16_t>(y2)};
    return true;
}

bool compContains(const KavCGuiCompositorRect_t &outer, const KavCGuiCompositorRect_t &inner) {
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

// The caller holds the lock. The list keeps no rectangle that lies inside another: a new one
// already covered is dropped, and a new one removes those it covers. Adding (0,0)-(99,99) to a
// list with (10,10)-(20,20) leaves just the larger.
void compAddDamage(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (state.everything) return;
    KavCGuiCompositorRect_t r;
    if (!compClip(x1, y1, x2, y2, &r)) return;
    for (uint32_t i = 0; i < state.damage_count; ++i)
        if (compContains(state.damage[i], r)) return;
    // Compacts in place; kept can't pass i, so no entry is overwritten before it is read.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < state.damage_count; ++i)
        if (!compContains(r, state.damage[i])) state.damage[kept++] = state.damage[i];
    state.damage_count = kept;
    if (kept < KAV_COMPOSITOR_MAX_DAMAGE) {
        state.damage[state.damage_count++] = r;
        return;
    }
    // The list is full: everything is merged into one bounding box. This may report pixels that
    // did not change, but it loses none that did.
    KavCGuiCompositorRect_t box = r;
    for (uint32_t i = 0; i < kept; ++i) {
        const KavCGuiCompositorRect_t &d = state.damage[i];
        box.x1 = std::min(box.x1, d.x1);
        box.y1 = std::min(box.y1, d.y1);
        box.x2 = std::max(box.x2, d.x2);
        box.y2 = std::max(box.y2, d.y2);
    }
    state.damage[0] = box;
    state.damage_count = 1;
}

// The rectangle is where the pixels are now. Dropping a move costs only the chance to copy: the
// tile map consults moves just for tiles that damage meets, and without a move these stay DAMAGED.
void compAddMove(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t dx, int64_t dy) {
    if (state.everything || (dx == 0 && dy == 0)) return;
    // Offsets are stored in 16 bits; a larger one is dropped rather than cut to a wrong value.
    if (dx < INT16_MIN || dx > INT16_MAX || dy < INT16_MIN || dy > INT16_MAX) return;
    KavCGuiCompositorRect_t r;
    if (!compClip(x1, y1, x2, y2, &r)) return;
    if (state.move_count >= KAV_COMPOSITOR_MAX_MOVES) return;
    state.moves[state.move_count++] = {r.x1, r.y1, r.x2, r.y2, static_cast<int16_t>(dx), static_cast<int16_t>(dy)};
}

// Damages a surface's rectangle when it is shown with a positive size.
void compDamageSlot(const SurfaceSlot &s) {
    if (!s.visible || s.width <= 0 || s.height <= 0) return;
    // Widened to 64 bits before adding, so a surface near the int32_t limit doesn't overflow. The
    // corners are inclusive: x 10 with width 5 covers 10..14.
    compAddDamage(s.x, s.y, static_cast<int64_t>(s.x) + s.width - 1, static_cast<int64_t>(s.y) + s.height - 1);
}

// Null for id 0, an id out of range or a free slot. The pointer is good only while the lock is
// held.
SurfaceSlot *compSlot(int32_t id) {
    if (id < 1 || id > static_cast<int32_t>(KAV_COMPOSITOR_MAX_SURFACES)) return nullptr;
    SurfaceSlot *s = &state.surfaces[id - 1];
    return s->in_use ? s : nullptr;
}

// Sharing a single pixel is enough, since both rectangles are inclusive. The second loop bound
// keeps a report with too large a count from being read past its array.
bool compTileMeetsDamage(const KavCGuiCompositorReport_t *r, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    for (uint32_t i = 0; i < r->damage_count && i < KAV_COMPOSITOR_MAX_DAMAGE; ++i) {
        const KavCGuiCompositorRect_t &d = r->damage[i];
        if (d.x1 <= x2 && d.x2 >= x1 && d.y1 <= y2 && d.y2 >= y1) return true;
    }
    return false;
}

}  // namespace

void KavCGuiCompositor_setScreenSize(int32_t width, int32_t height) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    // Repeating the same size must not force a full redraw.
    if (width == state.screen_w && height == state.screen_h) return;
    state.screen_w = width;
    state.screen_h = height;
    // Pending rectangles were clipped to the old size, so they are dropped in favour of the whole
    // screen.
    state.everything = true;
    state.damage_count = 0;
    state.move_count = 0;
}

// Hands out the lowest free id, so the id of a removed surface is soon used again. The new surface
// is invisible and without size; it causes no damage until it is placed.
int32_t KavCGuiCompositor_addSurface(void) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return -1;
    kav::MutexGuard guard(m);
    for (uint32_t i = 0; i < KAV_COMPOSITOR_MAX_SURFACES; ++i) {
        SurfaceSlot &s = state.surfaces[i];
        if (s.in_use) continue;
        s = SurfaceSlot{};
        s.opacity = 255;
        s.in_use = 1;
        return static_cast<int32_t>(i + 1);
    }
    return -1;
}

void KavCGuiCompositor_removeSurface(int32_t id) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    SurfaceSlot *s = compSlot(id);
    if (s == nullptr) return;
    // Before the slot is cleared, because the rectangle is read from it: what lay beneath must be
    // shown again.
    compDamageSlot(*s);
    *s = SurfaceSlot{};
}

void KavCGuiCompositor_placeSurface(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    SurfaceSlot *s = compSlot(id);
    if (s == nullptr) return;
    const uint8_t vis = visible ? 1 : 0;
    // An unchanged placement adds nothing, so callers may repeat it freely.
    if (s->x == x && s->y == y && s->width == width && s->height == height && s->visible == vis) return;
    const SurfaceSlot old = *s;
    s->x = x;
    s->y = y;
    s->width = width;
    s->height = height;
    s->visible = vis;
    // Both rectangles change: the old one is uncovered and the new one covered. A 100 x 50 surface
    // going from (10,10) to (30,10) damages x 10..109 and 30..129, and adds a move of 30..129 with
    // dx 20.
    compDamageSlot(old);
    compDamageSlot(*s);
    // Only a surface shown before and after at the same size has pixels that can be said to have
    // moved.
    const bool moved = old.visible && vis && old.width == width && old.height == height && width > 0 && height > 0;
    if (moved) {
        compAddMove(x, y, static_cast<int64_t>(x) + width - 1, static_cast<int64_t>(y) + height - 1,
                    static_cast<int64_t>(x) - old.x, static_cast<int64_t>(y) - old.y);
    }
}

// The value itself is not part of a report; a consumer sees only that the surface's rectangle
// changed.
void KavCGuiCompositor_setSurfaceOpacity(int32_t id, uint8_t opacity) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    SurfaceSlot *s = compSlot(id);
    if (s == nullptr || s->opacity == opacity) return;
    s->opacity = opacity;
    compDamageSlot(*s);
}

void KavCGuiCompositor_damageSurface(int32_t id, const KavCGuiArea_t *area) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    if (id == 0) {
        if (area == nullptr)
            compAddDamage(0, 0, static_cast<int64_t>(state.screen_w) - 1, static_cast<int64_t>(state.screen_h) - 1);
        else
            compAddDamage(area->x1, area->y1, area->x2, area->y2);
        return;
    }
    const SurfaceSlot *s = compSlot(id);
    if (s != nullptr) compDamageSlot(*s);
}

// Adds no damage of its own. The caller must damage the area as well, or the tile map leaves its
// tiles CLEAN.
void KavCGuiCompositor_hintMove(const KavCGuiArea_t *area, int32_t dx, int32_t dy) {
    if (area == nullptr) return;
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    compAddMove(area->x1, area->y1, area->x2, area->y2, dx, dy);
}

// Copies and clears under one lock, so a change lands in exactly one report. When the lock could
// not be made, the report is left as the caller passed it.
void KavCGuiCompositor_takeReport(KavCGuiCompositorReport_t *report) {
    if (report == nullptr) return;
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    report->serial = ++state.serial;
    report->screen_w = state.screen_w;
    report->screen_h = state.screen_h;
    report->everything = state.everything;
    report->damage_count = state.damage_count;
    std::memcpy(report->damage, state.damage, state.damage_count * sizeof state.damage[0]);
    report->move_count = state.move_count;
    std::memcpy(report->moves, state.moves, state.move_count * sizeof state.moves[0]);
    state.everything = false;
    state.damage_count = 0;
    state.move_count = 0;
}

void KavCGuiCompositor_reset(void) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return;
    kav::MutexGuard guard(m);
    // Frees every surface id and forgets the screen size, so the size must be set again before a
    // tile map can be made. The mover and the move counters are outside this state and survive.
    state = State{};
}

uint32_t KavCGuiCompositor_countSurfaces(void) {
    KavCMutex_t *m = compLock();
    if (m == nullptr) return 0;
    kav::MutexGuard guard(m);
    uint32_t n = 0;
    for (const SurfaceSlot &s : state.surfaces) n += s.in_use ? 1u : 0u;
    return n;
}

uint32_t KavCGuiCompositor_blocks(const KavCGuiCompositorReport_t *report, uint32_t side,
                                  KavCGuiCompositorTile_t *tiles, uint32_t capacity) {
    // Works on the caller's report alone and so needs no lock. A caller can pass null tiles first
    // to learn the count, then call again with an array that large.
    if (report == nullptr || side == 0 || report->screen_w <= 0 || report->screen_h <= 0) return 0;
    const int64_t w = report->screen_w;
    const int64_t h = report->screen_h;
    // Rounded up, so the last column and row may be partial: 1920 x 1080 with side 64 gives 30
    // columns and 17 rows, the last row covering y 1024..1079.
    const uint64_t cols = (static_cast<uint64_t>(w) + side - 1) / side;
    const uint64_t rows = (static_cast<uint64_t>(h) + side - 1) / side;
    const uint64_t count = cols * rows;
    if (count > UINT32_MAX) return 0;
    if (tiles == nullptr || capacity < count) return static_cast<uint32_t>(count);
    const uint32_t moveCount = std::min<uint32_t>(report->move_count, KAV_COMPOSITOR_MAX_MOVES);
    KavCGuiCompositorTile_t *t = tiles;
    for (uint64_t r = 0; r < rows; ++r) {
        const int64_t y1 = static_cast<int64_t>(r * side);
        const int64_t y2 = std::min<int64_t>(y1 + side - 1, h - 1);
        for (uint64_t c = 0; c < cols; ++c, ++t) {
            const int64_t x1 = static_cast<int64_t>(c * side);
            const int64_t x2 = std::min<int64_t>(x1 + side - 1, w - 1);
            *t = KavCGuiCompositorTile_t{};
            if (report->everything) {
                t->state = KAV_COMPOSITOR_TILE_DAMAGED;
                continue;
            }
            if (!compTileMeetsDamage(report, x1, y1, x2, y2)) continue;
            t->state = KAV_COMPOSITOR_TILE_DAMAGED;
            // Newest move first. A tile counts as moved only when it lies wholly inside the move's
            // rectangle and its whole source is on screen; otherwise an older move is tried. With
            // dx 20, the tile at x 0..63 would come from -20..43, so that move is passed over.
            for (uint32_t i = moveCount; i-- > 0;) {
                const KavCGuiCompositorMove_t &mv = report->moves[i];
                if (x1 < mv.x1 || y1 < mv.y1 || x2 > mv.x2 || y2 > mv.y2) continue;
                const int64_t sx1 = x1 - mv.dx, sy1 = y1 - mv.dy, sx2 = x2 - mv.dx, sy2 = y2 - mv.dy;
                if (sx1 < 0 || sy1 < 0 || sx2 > w - 1 || sy2 > h - 1) continue;
                t->state = KAV_COMPOSITOR_TILE_MOVED;
                t->dx = mv.dx;
                t->dy = mv.dy;
                break;
            }
        }
    }
    return static_cast<uint32_t>(count);
}

bool KavCGuiCompositor_canPunch(void) { return true; }

bool KavCGuiCompositor_punch(KavCGuiDrawCtx_t *draw_ctx, const KavCGuiArea_t *area) {
    if (draw_ctx == nullptr || area == nullptr || draw_ctx->buf == nullptr || draw_ctx->buf_area == nullptr ||
        draw_ctx->clip_area == nullptr)
        return false;
    // Drawing still under way must land first, or it could cover the hole afterwards.
    if (draw_ctx->wait_for_finish != nullptr) draw_ctx->wait_for_finish(draw_ctx);
    // Tells the kept surface being drawn, if there is one, that it can't be kept. This comes
    // before the clipping, so a punch that is clipped away entirely still counts.
    _KavCGuiSurface_holed();
    KavCGuiArea_t a;
    if (!_kav_area_intersect(&a, area, draw_ctx->clip_area)) return true;
    if (!_kav_area_intersect(&a, &a, draw_ctx->buf_area)) return true;
    const KavCGuiArea_t &b = *draw_ctx->buf_area;
    const size_t stride = static_cast<size_t>(kav_area_get_width(&b));
    const size_t rowBytes = static_cast<size_t>(kav_area_get_width(&a)) * sizeof(KavCGuiColor_t);
    KavCGuiColor_t *px = static_cast<KavCGuiColor_t *>(draw_ctx->buf);
    for (int32_t y = a.y1; y <= a.y2; ++y)
        std::memset(px + static_cast<size_t>(y - b.y1) * stride + static_cast<size_t>(a.x1 - b.x1), 0, rowBytes);
    return true;
}

void KavCGuiCompositor_setMover(KavCGuiCompositorMover_t mover) { root_mover.store(mover); }

bool KavCGuiCompositor_canMove(void) { return root_mover.load() != nullptr; }

// The mover runs first and outside the lock, so a consumer taking a report isn't held up by the
// copy. When it refuses, nothing is recorded or counted.
bool KavCGuiCompositor_moveRoot(const KavCGuiArea_t *area, int32_t dx, int32_t dy) {
    const KavCGuiCompositorMover_t mover = root_mover.load();
    if (area == nullptr || mover == nullptr || (dx == 0 && dy == 0)) return false;
    if (area->x1 > area->x2 || area->y1 > area->y2) return false;
    if (!mover(area, dx, dy)) return false;
    KavCMutex_t *m = compLock();
    if (m != nullptr) {
        kav::MutexGuard guard(m);
        // Both are needed: the damage makes the tile map look at these tiles, and the move lets it
        // mark them MOVED.
        compAddDamage(area->x1, area->y1, area->x2, area->y2);
        compAddMove(area->x1, area->y1, area->x2, area->y2, dx, dy);
    }
    moves_done.fetch_add(1);
    pixels_moved.fetch_add(static_cast<uint64_t>(kav_area_get_width(area)) *
                           static_cast<uint64_t>(kav_area_get_height(area)));
    return true;
}

// Two separate loads: a move finished in between may show in one number and not the other.
void KavCGuiCompositor_getMoveStats(uint64_t *moves, uint64_t *pixels) {
    if (moves != nullptr) *moves = moves_done.load();
    if (pixels != nullptr) *pixels = pixels_moved.load();
}
