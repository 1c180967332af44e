// kavCGui/widget/button/KavCGuiButton.cpp
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/core/KavCGuiObjTree.h"

#include <cstdint>

namespace {
// Defines the button as a GUI class on top of the base object, paired with a core class that
// supplies its compare, clone and hash callbacks. Creation allocates through the GUI class and
// then initialises, while the constructor only adjusts scroll flags. Compare, hash and clone all
// read the state through the one mask below, so a bit added to it changes all three together.
constexpr KavCGuiState_t kIdentityStates = KAV_STATE_CHECKED | KAV_STATE_DISABLED;

KavCGuiState_t identity(const void *obj) {
    return static_cast<KavCGuiState_t>(static_cast<const KavCGuiObject_t *>(obj)->state & kIdentityStates);
}
}  // namespace

const KavCObject_class_t kav_core_btn_class = {
    &kavCObject_class,     // base_class
    "KavCButton",          // class_name
    nullptr,               // constructor_cb
    nullptr,               // destructor_cb
    nullptr,               // user_data
    nullptr,               // mylogger
    nullptr,               // event_cb
    kav_btn_core_compare,  // compare_cb
    kav_btn_core_clone,    // clone_cb
    kav_btn_core_hash,     // hash_cb
    nullptr,               // print_on_cb
    0,                     // width_def
    0,                     // height_def
    0,                     // instance_size
};

// The instance size is the base object's, so a button has no fields of its own; adding one means
// changing this size too.
const KavCGuiObjClass_t kav_gui_btn_class = {
    &kav_gui_obj_class,             // base_class
    &kav_core_btn_class,            // core_class_p
    kav_btn_constructor,            // gui_constructor_cb
    nullptr,                        // gui_destructor_cb
    nullptr,                        // gui_event_cb: the base object's serves
    KAV_SIZE_CONTENT,               // width_def
    KAV_SIZE_CONTENT,               // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,      // editable
    KAV_GUI_OBJ_CLASS_TRUE,         // group_def
    sizeof(KavCGuiObject_t),        // instance_size
};

KavCGuiObject_t *kav_btn_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_gui_btn_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_btn_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS);
}

KavCObjectComparison_t kav_btn_core_compare(const void *a, const void *b) {
    // Only the masked bits count: two buttons that differ in any other state bit still compare
    // equal. The order is that of the masked numbers.
    const uint32_t x = identity(a);
    const uint32_t y = identity(b);
    return x < y ? KAV_OBJECT_LESS_THAN : x > y ? KAV_OBJECT_GREATER_THAN : KAV_OBJECT_EQUAL_TO;
}

uint32_t kav_btn_core_hash(const void *obj) {
    const auto *o = static_cast<const KavCGuiObject_t *>(obj);
    // The class address is mixed in, cut to 32 bits, so the value may differ between runs and must
    // not be stored.
    return identity(obj) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(o->class_p));
}

void *kav_btn_core_clone(const void *obj) {
    const auto *src = static_cast<const KavCGuiObject_t *>(obj);
    // The copy comes from kav_btn_create, so it gets the plain button class whatever the source's
    // class is, and children or styles of the source are not carried over.
    KavCGuiObject_t *copy = kav_btn_create(kav_gui_obj_get_parent(src));
    if (copy != nullptr && (src->state & kIdentityStates) != 0)
        kav_gui_obj_add_state(copy, static_cast<KavCGuiState_t>(src->state & kIdentityStates));
    return copy;
}
