// kavCGui/core/KavCGuiRefr.h
#pragma once
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/util/KavCGuiArea.h"

typedef struct _KavCGuiDisp_t KavCGuiDisp_t;
typedef struct _KavCGuiTimer_t KavCGuiTimer_t;
typedef struct _KavCGuiObject_t KavCGuiObject_t;
typedef struct _KavCGuiDrawCtx_t KavCGuiDrawCtx_t;

// Invalidation and refresh. Whoever changes something on screen marks an
// area invalid; the display's refresh timer later lays the screens out,
// joins the invalid areas where that saves pixels, draws each one (in bands
// when the draw buffer is smaller than the screen) starting at the topmost
// object that covers it, and flushes the drawn pixels to the driver; the
// last flush of a refresh is marked as such.

// The refresh timer's callback; its user data is the display (a null timer
// refreshes the default display).
void _kav_disp_refr_timer(KavCGuiTimer_t *timer);
// One animation step, then the refresh of the display (every display when
// null) at once.
void kav_refr_now(KavCGuiDisp_t *disp);
// Draw one object (with its children), or one object followed by everything
// drawn above it, into the draw context.
void kav_refr_obj(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj);
void kav_refr_obj_and_children(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *top_obj);
// The object of obj's subtree from which drawing `area` must start because
// it covers the area wholly, or null.
KavCGuiObject_t *kav_refr_get_top_obj(const KavCGuiArea_t *area, KavCGuiObject_t *obj);
void _kav_refr_init(void);
KavCGuiDisp_t *_kav_refr_get_disp_refreshing(void);
void _kav_refr_set_disp_refreshing(KavCGuiDisp_t *disp);
