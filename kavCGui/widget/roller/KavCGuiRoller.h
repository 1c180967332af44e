// kavCGui/widget/roller/KavCGuiRoller.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <cstddef>
#include <cstdint>

// The roller: a label of options, one per line, slides behind a fixed band
// in the middle; a drag or throw snaps the nearest option into the band, a
// click picks the clicked line, arrow keys step. In infinite mode the
// options are repeated (an odd number of pages, 3..15) and the selection is
// kept in the middle copy, so the wheel never reaches an end.

typedef uint8_t KavCGuiRollerMode_t;
enum : uint8_t { KAV_ROLLER_MODE_NORMAL = 0, KAV_ROLLER_MODE_INFINITE = 1 };

typedef struct KavCGuiRoller_t {
    KavCGuiObject_t obj;
    uint16_t option_cnt;      // lines of the label: real count x pages in infinite mode
    uint16_t sel_opt_id;      // selected line of the label
    uint16_t sel_opt_id_ori;  // the line an encoder or a defocus returns to
    uint32_t inf_page_cnt;
    uint8_t mode : 1;
    uint8_t moved : 1;
} KavCGuiRoller_t;

extern const KavCGuiObjClass_t kav_roller_class;
extern const KavCGuiObjClass_t kav_roller_label_class;

KavCGuiObject_t *kav_roller_create(KavCGuiObject_t *parent);  // null without memory
void kav_roller_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_roller_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);
void kav_roller_label_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// Options separated by "\n" (copied). Infinite mode falls back to normal
// mode, with the same options, when fewer than 3 pages fit the 16-bit line
// count or the repeated text cannot be had.
void kav_roller_set_options(KavCGuiObject_t *obj, const char *options, KavCGuiRollerMode_t mode);
void kav_roller_set_selected(KavCGuiObject_t *obj, uint16_t sel_opt, bool anim);
void kav_roller_set_visible_row_count(KavCGuiObject_t *obj, uint8_t row_cnt);

uint16_t kav_roller_get_selected(const KavCGuiObject_t *obj);  // modulo the real count in infinite mode
// The selected option, at most size - 1 bytes and terminated; nothing is
// written for size 0.
void kav_roller_get_selected_str(const KavCGuiObject_t *obj, char *buf, uint32_t size);
const char *kav_roller_get_options(const KavCGuiObject_t *obj);  // the label's text (repeated in infinite mode)
uint16_t kav_roller_get_option_cnt(const KavCGuiObject_t *obj);  // the real count
KavCGuiRollerMode_t kav_roller_get_mode(const KavCGuiObject_t *obj);
uint32_t kav_roller_get_page_cnt(const KavCGuiObject_t *obj);  // 1 in normal mode
