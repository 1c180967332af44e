// kavCGui/widget/label/KavCGuiLabel.h
#pragma once
#include "kavCCoreLib/foundation/KavCObject.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/draw/KavCDrawLabel.h"

#include <cstdarg>
#include <cstdint>

// The label: a UTF-8 text in one object that sizes itself to the text, breaks
// lines inside its content width and handles text that does not fit by
// wrapping, three dots, back-and-forth or circular scrolling, or clipping.
// It answers where a letter is and which letter lies under a point. As a
// core object ("KavCLabel") its identity is its long mode, recolour flag
// and text.

typedef uint8_t KavCGuiLabelLongMode_t;
enum : uint8_t {
    KAV_LABEL_LONG_WRAP = 0,
    KAV_LABEL_LONG_DOT = 1,
    KAV_LABEL_LONG_SCROLL = 2,
    KAV_LABEL_LONG_SCROLL_CIRCULAR = 3,
    KAV_LABEL_LONG_CLIP = 4,
};

#define KAV_LABEL_POS_LAST 0xFFFFu
#define KAV_LABEL_TEXT_SELECTION_OFF 0xFFFFu
#define KAV_LABEL_DOTS_NONE 0xFFFFFFFFu

typedef struct KavCGuiLabel_t {
    KavCGuiObject_t obj;
    char *text;
    union {
        char *tmp_ptr;  // dot_save_on_heap
        char tmp[8];
    } dot_save;
    uint32_t dots_end;  // letter just past the dots, KAV_LABEL_DOTS_NONE without
    KavCGuiDrawLabelHint_t hint;
    uint32_t sel_start;
    uint32_t sel_end;
    KavCGuiPoint_t offset;
    uint8_t long_mode : 3;
    uint8_t static_text : 1;
    uint8_t recolor : 1;
    uint8_t unlimited : 1;
    uint8_t dot_save_on_heap : 1;
} KavCGuiLabel_t;

extern const KavCGuiObjClass_t kav_label_class;
extern const KavCObject_class_t kav_core_label_class;

KavCGuiObject_t *kav_label_create(KavCGuiObject_t *parent);  // null without memory
void kav_label_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_label_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_label_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// Copies the text; null or the label's own text re-reads the current one.
void kav_label_set_text(KavCGuiObject_t *obj, const char *text);
void kav_label_set_text_fmt(KavCGuiObject_t *obj, const char *fmt, ...);
// The caller keeps the text alive; the label never writes into it.
void kav_label_set_text_static(KavCGuiObject_t *obj, const char *text);
void kav_label_set_long_mode(KavCGuiObject_t *obj, KavCGuiLabelLongMode_t mode);
void kav_label_set_recolor(KavCGuiObject_t *obj, bool on);
void kav_label_set_text_sel_start(KavCGuiObject_t *obj, uint32_t index);
void kav_label_set_text_sel_end(KavCGuiObject_t *obj, uint32_t index);

// The label's buffer itself, dots included while they are shown.
char *kav_label_get_text(const KavCGuiObject_t *obj);
KavCGuiLabelLongMode_t kav_label_get_long_mode(const KavCGuiObject_t *obj);
bool kav_label_get_recolor(const KavCGuiObject_t *obj);
uint32_t kav_label_get_text_selection_start(const KavCGuiObject_t *obj);
uint32_t kav_label_get_text_selection_end(const KavCGuiObject_t *obj);

// Top-left of a letter relative to the content area.
void kav_label_get_letter_pos(const KavCGuiObject_t *obj, uint32_t char_id, KavCGuiPoint_t *pos);
// Letter under a point relative to the label's top-left.
uint32_t kav_label_get_letter_on(const KavCGuiObject_t *obj, const KavCGuiPoint_t *pos_in);
// Whether a letter lies under a point relative to the content area.
bool kav_label_is_char_under_pos(const KavCGuiObject_t *obj, const KavCGuiPoint_t *pos);

void kav_label_ins_text(KavCGuiObject_t *obj, uint32_t pos, const char *txt);  // pos KAV_LABEL_POS_LAST appends
void kav_label_cut_text(KavCGuiObject_t *obj, uint32_t pos, uint32_t cnt);
void kav_label_revert_dots(KavCGuiObject_t *obj);

KavCObjectComparison_t kav_label_core_compare(const void *a, const void *b);
uint32_t kav_label_core_hash(const void *obj);
void *kav_label_core_clone(const void *obj);
