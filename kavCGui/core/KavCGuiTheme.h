// kavCGui/core/KavCGuiTheme.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The theme chain that styles new objects: a display holds one theme; a
// theme may name a parent theme applied before it.

typedef struct _KavCGuiTheme_t KavCGuiTheme_t;
typedef struct _KavCGuiFont_t KavCGuiFont_t;
typedef struct _KavCGuiDisp_t KavCGuiDisp_t;
typedef void (*KavCGuiThemeApplyCb_t)(KavCGuiTheme_t *theme, KavCGuiObject_t *obj);

struct _KavCGuiTheme_t {
    KavCGuiThemeApplyCb_t apply_cb;
    KavCGuiTheme_t *parent;
    void *user_data;
    KavCGuiDisp_t *disp;
    KavCGuiColor_t color_primary;
    KavCGuiColor_t color_secondary;
    const KavCGuiFont_t *font_small;
    const KavCGuiFont_t *font_normal;
    const KavCGuiFont_t *font_large;
    uint32_t flags;
};

KavCGuiTheme_t *kav_theme_get_from_obj(const KavCGuiObject_t *obj);
void kav_theme_apply(KavCGuiObject_t *obj);
void kav_theme_set_parent(KavCGuiTheme_t *theme, KavCGuiTheme_t *parent);
void kav_theme_set_apply_cb(KavCGuiTheme_t *theme, KavCGuiThemeApplyCb_t apply_cb);
const KavCGuiFont_t *kav_theme_get_font_small(const KavCGuiObject_t *obj);
const KavCGuiFont_t *kav_theme_get_font_normal(const KavCGuiObject_t *obj);
const KavCGuiFont_t *kav_theme_get_font_large(const KavCGuiObject_t *obj);
KavCGuiColor_t kav_theme_get_color_primary(const KavCGuiObject_t *obj);
KavCGuiColor_t kav_theme_get_color_secondary(const KavCGuiObject_t *obj);

// The theme every new display starts with comes from whoever provides it (the
// toolkit's start-up installs the default theme), so that the display knows no
// theme of its own: `make` gives the theme for a display being registered
// (null when it cannot be made, which refuses the display), `forget` hears of
// a display being removed. Installed once; null callbacks leave new displays
// without a theme.
typedef KavCGuiTheme_t *(*KavCGuiThemeForDispCb_t)(KavCGuiDisp_t *disp);
typedef void (*KavCGuiThemeForgetDispCb_t)(const KavCGuiDisp_t *disp);
void _kav_theme_set_disp_provider(KavCGuiThemeForDispCb_t make, KavCGuiThemeForgetDispCb_t forget);
bool _kav_theme_has_disp_provider(void);
KavCGuiTheme_t *_kav_theme_for_new_disp(KavCGuiDisp_t *disp);
void _kav_theme_forget_disp(const KavCGuiDisp_t *disp);
