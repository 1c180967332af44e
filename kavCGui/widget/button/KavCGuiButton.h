// kavCGui/widget/button/KavCGuiButton.h
#pragma once
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The button: a container that sizes to its content and takes the pressed,
// focused and checked looks of the theme; the base object draws it and the
// input layer gives it its states. As a core object ("KavCButton") its
// identity for compare and hash is its checked and disabled state.

extern const KavCGuiObjClass_t kav_gui_btn_class;
extern const KavCObject_class_t kav_core_btn_class;

KavCGuiObject_t *kav_btn_create(KavCGuiObject_t *parent);  // null without memory
void kav_btn_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
KavCObjectComparison_t kav_btn_core_compare(const void *a, const void *b);
uint32_t kav_btn_core_hash(const void *obj);
// A new button under the same parent, checked and disabled like the source.
void *kav_btn_core_clone(const void *obj);
