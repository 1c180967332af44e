// kavCGui/widget/win/KavCGuiWinWidget.cpp
#include "kavCGui/widget/win/KavCGuiWinWidget.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

namespace {
// The header height handed from the create call to the constructor.
int16_t create_header_height = 0;
}  // namespace

// The null destructor and event callbacks and the plain object size mean a window keeps no state
// of its own; its parts are found only by child index.
const KavCGuiObjClass_t kav_widget_window_class = {
    &kav_gui_obj_class,             // base_class
    nullptr,                        // core_class_p
    kav_widget_window_constructor,  // gui_constructor_cb
    nullptr,                        // gui_destructor_cb
    nullptr,                        // gui_event_cb
    kav_pct(100),                   // width_def
    kav_pct(100),                   // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,      // editable
    KAV_GUI_OBJ_CLASS_INHERIT,      // group_def
    sizeof(KavCGuiObject_t),        // instance_size
};

KavCGuiObject_t *kav_widget_window_create(KavCGuiObject_t *parent, int16_t header_height) {
    // The constructor's signature has no room for a height, so this must be set before the init
    // call below. A window of this class created any other way gets the height left by the last
    // call here.
    create_header_height = header_height;
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_widget_window_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_widget_window_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    const KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    // Copies the parent's present width and height as plain numbers, so a later resize of the
    // parent is not carried over by this call.
    if (parent != nullptr) kav_gui_obj_set_size(obj, kav_gui_obj_get_width(parent), kav_gui_obj_get_height(parent));
    kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_COLUMN);
    // The header must be created before the content, because the getters look them up as child 0
    // and child 1. If either creation fails, the constructor just returns and the create call
    // still hands out the window, without that part.
    KavCGuiObject_t *header = kav_gui_obj_create(obj);
    if (header == nullptr) return;
    kav_gui_obj_set_size(header, kav_pct(100), create_header_height);
    kav_obj_set_flex_flow(header, KAV_FLEX_FLOW_ROW);
    kav_obj_set_flex_align(header, KAV_FLEX_ALIGN_START, KAV_FLEX_ALIGN_CENTER, KAV_FLEX_ALIGN_CENTER);
    KavCGuiObject_t *content = kav_gui_obj_create(obj);
    if (content == nullptr) return;
    // Only the content grows in the column, so it takes the height the header leaves: about 440 of
    // 480 with a header of 40, before any padding or gaps.
    kav_obj_set_flex_grow(content, 1);
    kav_gui_obj_set_width(content, kav_pct(100));
}

KavCGuiObject_t *kav_win_get_header(const KavCGuiObject_t *win) {
    return win != nullptr ? kav_gui_obj_get_child(win, 0) : nullptr;
}

KavCGuiObject_t *kav_win_get_content(const KavCGuiObject_t *win) {
    return win != nullptr ? kav_gui_obj_get_child(win, 1) : nullptr;
}

KavCGuiObject_t *kav_win_add_title(KavCGuiObject_t *win, const char *text) {
    KavCGuiObject_t *header = kav_win_get_header(win);
    if (header == nullptr) return nullptr;
    KavCGuiObject_t *title = kav_label_create(header);
    if (title == nullptr) return nullptr;
    kav_label_set_long_mode(title, KAV_LABEL_LONG_DOT);
    kav_label_set_text(title, text);
    // The title takes the row's free width, so buttons added after it end up at the right end and
    // those added before it stay on the left.
    kav_obj_set_flex_grow(title, 1);
    return title;
}

KavCGuiObject_t *kav_win_add_btn(KavCGuiObject_t *win, const void *src, int16_t width) {
    KavCGuiObject_t *header = kav_win_get_header(win);
    if (header == nullptr) return nullptr;
    KavCGuiObject_t *btn = kav_btn_create(header);
    if (btn == nullptr) return nullptr;
    kav_gui_obj_set_size(btn, width, kav_pct(100));
    KavCGuiObject_t *img = kav_img_create(btn);
    if (img == nullptr) {
        // Removes the half-built button, so a failed call leaves no empty one in the header.
        kav_gui_obj_del(btn);
        return nullptr;
    }
    kav_img_set_src(img, src);
    kav_gui_obj_align(img, KAV_ALIGN_CENTER, 0, 0);
    return btn;
}
