// kavCGui/window/KavCGuiSurface.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// Kept surfaces: an object marked kept is drawn once, with its children,
// into an offscreen premultiplied BGRA surface of its own; later refreshes
// compose that surface instead of running its draw handlers, and changes
// inside it redraw only their dirty rectangle. Surfaces live within a byte
// budget, least recently used evicted first. An object that punches a hole
// for a video layer is never kept again. Every obstacle (no budget, too
// large, no memory, busy, refused) makes the object draw plainly.
// GUI thread only.

typedef struct _KavCGuiDrawCtx_t KavCGuiDrawCtx_t;

typedef struct KavCGuiSurfaceStats_t {
    uint32_t surfaces;          // holding pixels
    uint64_t bytes;             // pixels held
    uint64_t redraws;
    uint64_t pixels_redrawn;
    uint64_t compositions;
    uint64_t pixels_composed;
    uint64_t us_redrawing;
    uint64_t us_composing;
    uint64_t evictions;
} KavCGuiSurfaceStats_t;

enum : uint64_t { KAV_SURFACE_DEFAULT_BUDGET = 268435456u };

// Draws one object and its children the plain way into the context.
typedef void (*KavCGuiSurfacePlainDraw_t)(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj);

void KavCGuiObject_setKept(KavCGuiObject_t *obj, bool kept);
bool KavCGuiObject_isKept(const KavCGuiObject_t *obj);
void KavCGuiSurface_setBudget(uint64_t bytes);  // 0 switches keeping off
void KavCGuiSurface_getStats(KavCGuiSurfaceStats_t *stats);

// True when the object was handled (drawn, or nothing to draw); false when
// the caller must draw it plainly.
bool _KavCGuiSurface_draw(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj, KavCGuiSurfacePlainDraw_t plain_draw);
// True when the object is drawn from a surface (the cover search does not
// look inside it).
bool _KavCGuiSurface_stands(const KavCGuiObject_t *obj);
// Marks `area` (absolute) dirty in the surfaces of the object and of its
// kept ancestors.
void _KavCGuiSurface_changed(const KavCGuiObject_t *obj, const KavCGuiArea_t *area);
// Makes `obj` the object being moved (so moving a kept object does not dirty
// its own surface) and returns the previous one.
const KavCGuiObject_t *_KavCGuiSurface_moving(const KavCGuiObject_t *obj);
void _KavCGuiSurface_forget(const KavCGuiObject_t *obj);  // the object is being deleted
// The compositor's punch: marks the surface being drawn as holed and returns
// it (null when none is being drawn).
void *_KavCGuiSurface_holed(void);
