// kavCGui/widget/list/KavCGuiList.cpp
#include "kavCGui/widget/list/KavCGuiList.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

namespace {
// Builds list rows out of existing widgets: the list is a flex column, a caption is a label, and a
// button is a flex row holding an image and a label. The three classes add no callbacks or fields
// and take their behaviour from their base classes. The add functions create a row as a child of
// the list and hand it to the caller. Reading a button's text back goes through the button's
// children, as no separate record of the label is kept.
constexpr KavCGuiCoord_t kPct100 = 0x2000 | 100;

// Creation takes two steps, making the object and then initialising it, and the second is skipped
// when the first gives null.
KavCGuiObject_t *createOf(const KavCGuiObjClass_t *cls, KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(cls, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}
}  // namespace

const KavCGuiObjClass_t kav_gui_list_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p
    nullptr,                    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    195,                        // width_def
    260,                        // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    0,                          // instance_size: a plain object
};

// Adds nothing to a label but a class address of its own, by which captions can be told from other
// labels.
const KavCGuiObjClass_t kav_list_text_class = {
    &kav_label_class,           // base_class
    nullptr,                    // core_class_p
    nullptr,                    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    0,                          // width_def: inherited
    0,                          // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    0,                          // instance_size: a label
};

const KavCGuiObjClass_t kav_list_btn_class = {
    &kav_gui_btn_class,         // base_class
    nullptr,                    // core_class_p
    nullptr,                    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb
    0,                          // width_def: inherited
    0,                          // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    0,                          // instance_size: a button
};

KavCGuiObject_t *kav_list_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = createOf(&kav_gui_list_class, parent);
    if (obj != nullptr) kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_COLUMN);
    return obj;
}

KavCGuiObject_t *kav_list_add_text(KavCGuiObject_t *list, const char *text) {
    if (list == nullptr) return nullptr;
    KavCGuiObject_t *obj = createOf(&kav_list_text_class, list);
    if (obj == nullptr) return nullptr;
    kav_label_set_text(obj, text);
    kav_label_set_long_mode(obj, KAV_LABEL_LONG_SCROLL_CIRCULAR);
    // The percent value is 100 combined with the 0x2000 bit, 8292 as a number, so it differs from
    // a plain width of 100.
    kav_gui_obj_set_width(obj, kPct100);
    return obj;
}

KavCGuiObject_t *kav_list_add_btn(KavCGuiObject_t *list, const void *icon, const char *text) {
    if (list == nullptr) return nullptr;
    KavCGuiObject_t *obj = createOf(&kav_list_btn_class, list);
    if (obj == nullptr) return nullptr;
    kav_gui_obj_set_size(obj, kPct100, KAV_SIZE_CONTENT);
    kav_obj_set_flex_flow(obj, KAV_FLEX_FLOW_ROW);
    // The icon is created before the label, so it comes first in the row. If either cannot be
    // made, the button is still returned.
    if (icon != nullptr) {
        KavCGuiObject_t *img = kav_img_create(obj);
        if (img != nullptr) kav_img_set_src(img, icon);
    }
    if (text != nullptr) {
        KavCGuiObject_t *label = kav_label_create(obj);
        if (label != nullptr) {
            kav_label_set_text(label, text);
            kav_label_set_long_mode(label, KAV_LABEL_LONG_SCROLL_CIRCULAR);
            // The label takes the width the icon leaves free, and its text scrolls inside that
            // width.
            kav_obj_set_flex_grow(label, 1);
        }
    }
    return obj;
}

// Searches direct children in order and stops at the first label, so a label added later by the
// caller is not reached when the button was made with a text. The result points into that label's
// own buffer: copy it if it must outlast a text change or the button.
const char *kav_list_get_btn_text(const KavCGuiObject_t *, const KavCGuiObject_t *btn) {
    if (btn == nullptr) return "";
    const uint32_t n = kav_gui_obj_get_child_cnt(btn);
    for (uint32_t i = 0; i < n; ++i) {
        const KavCGuiObject_t *child = kav_gui_obj_get_child(btn, static_cast<int32_t>(i));
        if (kav_gui_obj_check_type(child, &kav_label_class)) {
            const char *t = kav_label_get_text(child);
            return t != nullptr ? t : "";
        }
    }
    return "";
}
