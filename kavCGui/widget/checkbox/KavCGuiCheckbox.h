// kavCGui/widget/checkbox/KavCGuiCheckbox.h
#pragma once
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The check box: a square marker followed by a text; a click toggles
// KAV_STATE_CHECKED. Its text is either its own copy or a caller's buffer
// that it never frees. As a core object ("KavCCheckBox") it compares and
// hashes by its checked state and text and clones into a new box under the
// same parent. GUI thread only.

typedef struct KavCGuiCheckbox_t {
    KavCGuiObject_t obj;
    char *text;  // null: no text (drawn and measured as empty)
    uint8_t static_txt : 1;
} KavCGuiCheckbox_t;

extern const KavCGuiObjClass_t kav_checkbox_class;
extern const KavCObject_class_t kav_core_checkbox_class;

KavCGuiObject_t *kav_checkbox_create(KavCGuiObject_t *parent);  // null without memory
void kav_checkbox_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_checkbox_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_checkbox_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// Copies text; without memory the box is left without text (the old copy
// freed). A null text changes nothing.
void kav_checkbox_set_text(KavCGuiObject_t *obj, const char *text);
// Shows the caller's text, which must outlive the box or the next setter.
void kav_checkbox_set_text_static(KavCGuiObject_t *obj, const char *text);
const char *kav_checkbox_get_text(const KavCGuiObject_t *obj);

// A checked box is greater; then the texts decide (null counts as "").
KavCObjectComparison_t kav_checkbox_core_compare(const void *a, const void *b);
// 0x9E3779B1 when checked, else 0; then h = h * 31 + byte over the text.
uint32_t kav_checkbox_core_hash(const void *obj);
// A new box under the same parent, checked like the source, with a copy of
// an owned text or the same static pointer; null when it cannot be made.
void *kav_checkbox_core_clone(const void *obj);
