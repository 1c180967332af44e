// kavCGui/widget/theme/KavCGuiThemeDefault.h
#pragma once
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiTheme.h"

#include <cstdint>

// The default theme: one static set of shared styles built from the
// display's DPI and size class, a light or dark colour set and two accent
// colours, and the apply callback that adds them to new objects by class,
// part and state. Built by the first display registration; every later
// initialisation rebuilds the same styles in place (they keep their
// addresses while the toolkit runs). GUI thread only.

enum : uint32_t { KAV_THEME_DEFAULT_STYLE_CNT = 76 };

// The style block (null until the first initialisation).
extern KavCGuiStyle_t *_kav_theme_default_styles;

// The theme, or null when its styles cannot be allocated.
KavCGuiTheme_t *kav_theme_default_init(KavCGuiDisp_t *disp, KavCGuiColor_t color_primary,
                                       KavCGuiColor_t color_secondary, bool dark, const KavCGuiFont_t *font);
KavCGuiTheme_t *kav_theme_default_get(void);
bool kav_theme_default_is_inited(void);
// Four colours (screen, card, text, grey) that replace the colour set at the
// next initialisation; null goes back to the set.
void kav_theme_default_set_scheme(const KavCGuiColor_t *scheme);

void theme_apply(KavCGuiTheme_t *theme, KavCGuiObject_t *obj);
KavCGuiColor_t dark_color_filter_cb(const KavCGuiColorFilterDsc_t *dsc, KavCGuiColor_t color, KavCGuiOpa_t opa);
KavCGuiColor_t grey_filter_cb(const KavCGuiColorFilterDsc_t *dsc, KavCGuiColor_t color, KavCGuiOpa_t opa);

// The theme a display being registered takes: the first display builds it
// (blue and red accents, light, the 14 px sans font); later ones share it.
KavCGuiTheme_t *_kav_theme_default_for_disp(KavCGuiDisp_t *disp);
// A display being removed stops being the theme's display.
void _kav_theme_default_forget_disp(const KavCGuiDisp_t *disp);
// GUI shut-down: the styles are freed with every object that used them, so
// that a new start builds the theme afresh.
void _kav_theme_default_deinit(void);
