// kavCGui/core/KavCGuiDamage.cpp
#include "kavCGui/core/KavCGuiDamage.h"

namespace {

// Holds the one table of callbacks through which the core reports changes to the layers that keep
// pictures of objects. Each forwarder tests its own entry, so a partly filled table works, and a
// missing entry gives the answer that leads to plain redrawing.
KavCGuiDamageHooks_t hooks{};

}  // namespace

// The table is copied, so the caller's struct need not outlive the call.
void _kav_gui_damage_set_hooks(const KavCGuiDamageHooks_t *h) { hooks = h != nullptr ? *h : KavCGuiDamageHooks_t{}; }

void _kav_gui_damage_changed(const KavCGuiObject_t *obj, const KavCGuiArea_t *area) {
    if (hooks.changed != nullptr) hooks.changed(obj, area);
}

const KavCGuiObject_t *_kav_gui_damage_moving(const KavCGuiObject_t *obj) {
    return hooks.moving != nullptr ? hooks.moving(obj) : nullptr;
}

void _kav_gui_damage_forget(const KavCGuiObject_t *obj) {
    if (hooks.forget != nullptr) hooks.forget(obj);
}

// The null test comes first, so false covers both a missing callback and one that declined.
bool _kav_gui_damage_draw(KavCGuiDrawCtx_t *draw_ctx, KavCGuiObject_t *obj, KavCGuiDamagePlainDraw_t plain_draw) {
    return hooks.draw != nullptr && hooks.draw(draw_ctx, obj, plain_draw);
}

bool _kav_gui_damage_stands(const KavCGuiObject_t *obj) { return hooks.stands != nullptr && hooks.stands(obj); }

bool _kav_gui_damage_can_move(void) { return hooks.can_move != nullptr && hooks.can_move(); }

void _kav_gui_damage_hint_move(const KavCGuiArea_t *area, int32_t dx, int32_t dy) {
    if (hooks.hint_move != nullptr) hooks.hint_move(area, dx, dy);
}

bool _kav_gui_damage_move_root(const KavCGuiArea_t *area, int32_t dx, int32_t dy) {
    return hooks.move_root != nullptr && hooks.move_root(area, dx, dy);
}

void _kav_gui_damage_screen_flushed(int32_t hor_res, int32_t ver_res, const KavCGuiArea_t *area) {
    if (hooks.screen_flushed != nullptr) hooks.screen_flushed(hor_res, ver_res, area);
}
