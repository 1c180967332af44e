// kavCGui/core/KavCGuiTheme.cpp
#include "kavCGui/core/KavCGuiTheme.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/hal/KavCGuiDisp.h"

namespace {

// Finds the theme of an object through its display and applies it together with its parents, and
// gives out theme fonts and colours with fixed fallbacks. Themes for new displays come from a pair
// of callbacks held here, which must be installed before a display can get one.
KavCGuiThemeForDispCb_t disp_theme_make = nullptr;
KavCGuiThemeForgetDispCb_t disp_theme_forget = nullptr;

void themeApplyChain(KavCGuiTheme_t *th, KavCGuiObject_t *obj) {
    // Parents first; a chain that loops back on itself is cut where it does.
    KavCGuiTheme_t *chain[16];
    // Collected from child to parent, then run backwards so that a theme can override its parent.
    // For A with parent B whose parent is A again, the list is A, B and the calls are B, A.
    // Ancestors past the sixteenth are left out.
    uint32_t n = 0;
    for (KavCGuiTheme_t *t = th; t != nullptr && n < 16; t = t->parent) {
        bool seen = false;
        for (uint32_t i = 0; i < n; ++i) seen = seen || chain[i] == t;
        if (seen) break;
        chain[n++] = t;
    }
    while (n-- > 0)
        if (chain[n]->apply_cb != nullptr) chain[n]->apply_cb(chain[n], obj);
}

}  // namespace

KavCGuiTheme_t *kav_theme_get_from_obj(const KavCGuiObject_t *obj) {
    KavCGuiDisp_t *d = obj != nullptr ? kav_gui_obj_get_disp(obj) : kav_disp_get_default();
    return d != nullptr ? d->theme : nullptr;
}

// Without a theme the object keeps its styles; they are removed only when a theme is there to
// replace them.
void kav_theme_apply(KavCGuiObject_t *obj) {
    KavCGuiTheme_t *th = kav_theme_get_from_obj(obj);
    if (th == nullptr) return;
    kav_obj_remove_style(obj, nullptr, KAV_GUI_SELECTOR_ANY);
    themeApplyChain(th, obj);
}

void kav_theme_set_parent(KavCGuiTheme_t *theme, KavCGuiTheme_t *parent) { theme->parent = parent; }
void kav_theme_set_apply_cb(KavCGuiTheme_t *theme, KavCGuiThemeApplyCb_t apply_cb) { theme->apply_cb = apply_cb; }

// The fallback serves only a missing theme: a null font inside a theme is returned as it is.
const KavCGuiFont_t *kav_theme_get_font_small(const KavCGuiObject_t *obj) {
    const KavCGuiTheme_t *th = kav_theme_get_from_obj(obj);
    return th != nullptr ? th->font_small : _kav_style_default_font();
}

const KavCGuiFont_t *kav_theme_get_font_normal(const KavCGuiObject_t *obj) {
    const KavCGuiTheme_t *th = kav_theme_get_from_obj(obj);
    return th != nullptr ? th->font_normal : _kav_style_default_font();
}

const KavCGuiFont_t *kav_theme_get_font_large(const KavCGuiObject_t *obj) {
    const KavCGuiTheme_t *th = kav_theme_get_from_obj(obj);
    return th != nullptr ? th->font_large : _kav_style_default_font();
}

KavCGuiColor_t kav_theme_get_color_primary(const KavCGuiObject_t *obj) {
    const KavCGuiTheme_t *th = kav_theme_get_from_obj(obj);
    return th != nullptr ? th->color_primary : kav_palette_main(KAV_PALETTE_BLUE_GREY);
}

KavCGuiColor_t kav_theme_get_color_secondary(const KavCGuiObject_t *obj) {
    const KavCGuiTheme_t *th = kav_theme_get_from_obj(obj);
    return th != nullptr ? th->color_secondary : kav_palette_main(KAV_PALETTE_BLUE);
}

void _kav_theme_set_disp_provider(KavCGuiThemeForDispCb_t make, KavCGuiThemeForgetDispCb_t forget) {
    disp_theme_make = make;
    disp_theme_forget = forget;
}

bool _kav_theme_has_disp_provider(void) { return disp_theme_make != nullptr; }

// Null means either no provider or a failed one; _kav_theme_has_disp_provider tells them apart.
KavCGuiTheme_t *_kav_theme_for_new_disp(KavCGuiDisp_t *disp) {
    return disp_theme_make != nullptr ? disp_theme_make(disp) : nullptr;
}

void _kav_theme_forget_disp(const KavCGuiDisp_t *disp) {
    if (disp_theme_forget != nullptr) disp_theme_forget(disp);
}
