// kavCGui/widget/win/KavCGuiWinWidget.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The window widget: a container that fills its parent, with a header row
// of a fixed height (child 0: titles and icon buttons, laid out in a row)
// and a content area taking the remaining height (child 1). The flex
// layout places the parts; the default theme styles them by their index.
// GUI thread only.

extern const KavCGuiObjClass_t kav_widget_window_class;

KavCGuiObject_t *kav_widget_window_create(KavCGuiObject_t *parent, int16_t header_height);  // null without memory
void kav_widget_window_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);

KavCGuiObject_t *kav_win_get_header(const KavCGuiObject_t *win);   // null when missing
KavCGuiObject_t *kav_win_get_content(const KavCGuiObject_t *win);  // null when missing
// A label with dots for a long text, taking the header's free width; null
// without memory.
KavCGuiObject_t *kav_win_add_title(KavCGuiObject_t *win, const char *text);
// A button of `width` and the header's height holding a centred image of
// `src`; null without memory.
KavCGuiObject_t *kav_win_add_btn(KavCGuiObject_t *win, const void *src, int16_t width);
