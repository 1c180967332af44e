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
