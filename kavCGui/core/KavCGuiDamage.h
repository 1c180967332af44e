// kavCGui/core/KavCGuiDamage.h
#pragma once
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// What the core tells the layers that keep pictures of its objects (the
// offscreen surfaces of kept objects and the compositor above the screen):
// they sit above the core, so they install these callbacks at start-up
// instead of the core calling them. Any callback may be null: the core then
// behaves as if nothing kept a picture. GUI thread only.

typedef struct _KavCGuiObject_t KavCGuiObject_t;
typedef struct _KavCGuiDrawCtx_t KavCGuiDrawCtx_t;
typedef void (*KavCGuiDamagePlainDraw_t)(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj);

typedef struct KavCGuiDamageHooks_t {
    // `area` (absolute) of the object changed.
    void (*changed)(const KavCGuiObject_t *obj, const KavCGuiArea_t *area);
    // Makes `obj` the object being moved and returns the previous one.
    const KavCGuiObject_t *(*moving)(const KavCGuiObject_t *obj);
    // The object is being deleted.
    void (*forget)(const KavCGuiObject_t *obj);
    // Draws a kept object from its picture: false when it must be drawn plainly.
    bool (*draw)(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj, KavCGuiDamagePlainDraw_t plain_draw);
    // True when the object is drawn from its picture.
    bool (*stands)(const KavCGuiObject_t *obj);
    // True when scrolled pixels can be moved instead of redrawn.
    bool (*can_move)(void);
    // The content of `area` (absolute, shifted like the flushes) moved by (dx, dy).
    void (*hint_move)(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
    // Moves the presented picture of `area` (as above) by (dx, dy): false when
    // it cannot, and the area must be redrawn.
    bool (*move_root)(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
    // The default display flushed `area` (shifted by the driver's offsets) of
    // its picture, `hor_res` x `ver_res` pixels.
    void (*screen_flushed)(int32_t hor_res, int32_t ver_res, const KavCGuiArea_t *area);
} KavCGuiDamageHooks_t;

// Copies the callbacks; null clears them all.
void _kav_gui_damage_set_hooks(const KavCGuiDamageHooks_t *hooks);

// The calls the core makes, each doing nothing (or answering false / null)
// where no callback is installed.
void _kav_gui_damage_changed(const KavCGuiObject_t *obj, const KavCGuiArea_t *area);
const KavCGuiObject_t *_kav_gui_damage_moving(const KavCGuiObject_t *obj);
void _kav_gui_damage_forget(const KavCGuiObject_t *obj);
bool _kav_gui_damage_draw(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj, KavCGuiDamagePlainDraw_t plain_draw);
bool _kav_gui_damage_stands(const KavCGuiObject_t *obj);
bool _kav_gui_damage_can_move(void);
void _kav_gui_damage_hint_move(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
bool _kav_gui_damage_move_root(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
void _kav_gui_damage_screen_flushed(int32_t hor_res, int32_t ver_res, const KavCGuiArea_t *area);
