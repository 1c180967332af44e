// kavCGui/window/KavCGuiCompositor.h
#pragma once
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// The account of what changed on screen: rectangles redrawn (damage),
// rectangles whose pixels moved by an offset (moves) and up to 32 placed
// surfaces that other components show over or under the GUI. A consumer
// takes a report of the changes since the last one and may turn it into a
// tile map. The compositor also moves screen pixels through an installed
// mover (the presenter's copy inside the GUI texture) and punches fully
// transparent holes into the GUI picture for video layers under it.
//
// Everything but the mover, the punch, the tile map and the move counters
// takes the compositor's lock, so a consumer thread may take reports while
// the GUI thread adds changes. The mover and the punch run on the GUI thread.

typedef struct _KavCGuiDrawCtx_t KavCGuiDrawCtx_t;

enum : uint32_t {
    KAV_COMPOSITOR_MAX_DAMAGE = 48,
    KAV_COMPOSITOR_MAX_MOVES = 16,
    KAV_COMPOSITOR_MAX_SURFACES = 32,
};

typedef struct KavCGuiCompositorRect_t {
    int16_t x1, y1, x2, y2;  // inclusive
} KavCGuiCompositorRect_t;

typedef struct KavCGuiCompositorMove_t {
    int16_t x1, y1, x2, y2;  // where the pixels are now, inclusive
    int16_t dx, dy;          // they came from (x - dx, y - dy)
} KavCGuiCompositorMove_t;

// Only the first damage_count rectangles and move_count moves are written.
typedef struct KavCGuiCompositorReport_t {
    uint32_t serial;
    int32_t screen_w;
    int32_t screen_h;
    bool everything;
    uint32_t damage_count;
    KavCGuiCompositorRect_t damage[KAV_COMPOSITOR_MAX_DAMAGE];
    uint32_t move_count;
    KavCGuiCompositorMove_t moves[KAV_COMPOSITOR_MAX_MOVES];
} KavCGuiCompositorReport_t;

typedef uint8_t KavCGuiCompositorTileState_t;
enum : uint8_t {
    KAV_COMPOSITOR_TILE_CLEAN = 0,
    KAV_COMPOSITOR_TILE_DAMAGED = 1,
    KAV_COMPOSITOR_TILE_MOVED = 2,
};

typedef struct KavCGuiCompositorTile_t {
    KavCGuiCompositorTileState_t state;
    int16_t dx, dy;  // for moved tiles
} KavCGuiCompositorTile_t;

// The mover copies the pixels at (x - dx, y - dy) to every (x, y) of the
// area; false when it refuses.
typedef bool (*KavCGuiCompositorMover_t)(const KavCGuiArea_t *area, int32_t dx, int32_t dy);

// Surface ids are 1..32; id 0 stands for the screen itself.
void KavCGuiCompositor_setScreenSize(int32_t width, int32_t height);
int32_t KavCGuiCompositor_addSurface(void);  // -1 when all 32 are in use
void KavCGuiCompositor_removeSurface(int32_t id);
void KavCGuiCompositor_placeSurface(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool visible);
void KavCGuiCompositor_setSurfaceOpacity(int32_t id, uint8_t opacity);
// Id 0 damages `area` (null: the whole screen); another id damages that
// surface's rectangle when it is in use and visible (`area` unused).
void KavCGuiCompositor_damageSurface(int32_t id, const KavCGuiArea_t *area);
void KavCGuiCompositor_hintMove(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
void KavCGuiCompositor_takeReport(KavCGuiCompositorReport_t *report);
void KavCGuiCompositor_reset(void);
uint32_t KavCGuiCompositor_countSurfaces(void);
// Tiles of `side` pixels, row by row; returns columns x rows (0 for a null
// report, side 0 or no screen) and fills only when `tiles` holds them all.
uint32_t KavCGuiCompositor_blocks(const KavCGuiCompositorReport_t *report, uint32_t side,
                                  KavCGuiCompositorTile_t *tiles, uint32_t capacity);
bool KavCGuiCompositor_canPunch(void);
// Makes the part of `area` inside the context's clip and buffer areas fully
// transparent; false for a context that cannot be drawn into.
bool KavCGuiCompositor_punch(KavCGuiDrawCtx_t *draw_ctx, const KavCGuiArea_t *area);
void KavCGuiCompositor_setMover(KavCGuiCompositorMover_t mover);
bool KavCGuiCompositor_canMove(void);
bool KavCGuiCompositor_moveRoot(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
void KavCGuiCompositor_getMoveStats(uint64_t *moves, uint64_t *pixels);
