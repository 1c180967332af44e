// kavCGui/widget/list/KavCGuiList.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

// The list: a scrolling flex column of captions (list texts) and buttons,
// each button with an optional icon and a text.

extern const KavCGuiObjClass_t kav_gui_list_class;
extern const KavCGuiObjClass_t kav_list_text_class;
extern const KavCGuiObjClass_t kav_list_btn_class;

KavCGuiObject_t *kav_list_create(KavCGuiObject_t *parent);  // null without memory
// A caption row: a copy of text, scrolling circularly when it does not fit.
KavCGuiObject_t *kav_list_add_text(KavCGuiObject_t *list, const char *text);
// A button row with an optional icon (an image source) and text; null when
// the button cannot be made (an icon or a text that cannot be made is left out).
KavCGuiObject_t *kav_list_add_btn(KavCGuiObject_t *list, const void *icon, const char *text);
// The text of the button's first label child; "" when it has none.
const char *kav_list_get_btn_text(const KavCGuiObject_t *list, const KavCGuiObject_t *btn);
