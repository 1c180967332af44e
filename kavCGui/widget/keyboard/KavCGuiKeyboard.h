// kavCGui/widget/keyboard/KavCGuiKeyboard.h
#pragma once
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"

#include <cstdint>

// The on-screen keyboard: a button matrix with four fixed key maps (lower
// case, upper case, special characters, digits) that types into a text box.
// A key inserts its text at the box's cursor, the backspace key deletes,
// the new-line key sends KAV_EVENT_READY to the box, and four keys switch
// maps. Keys type on press and repeat on a long press. A text box deleted
// while attached is forgotten, never written. GUI thread only.

typedef uint8_t KavCGuiKeyboardMode_t;
enum : uint8_t {
    KAV_KEYBOARD_MODE_LOWER = 0,
    KAV_KEYBOARD_MODE_UPPER = 1,
    KAV_KEYBOARD_MODE_SPECIAL = 2,
    KAV_KEYBOARD_MODE_NUMBER = 3,
};

// The icon-font texts of the case, backspace and new-line keys.
#define KAV_KEYBOARD_KEY_CASE "\xEF\x81\xB7"
#define KAV_KEYBOARD_KEY_BACKSPACE "\xEF\x95\x9A"
#define KAV_KEYBOARD_KEY_NEW_LINE "\xEF\xA2\xA2"

typedef struct KavCGuiKeyboard_t {
    KavCGuiBtnmatrix_t btnm;
    KavCGuiObject_t *ta;  // the text box typed into, null for none
    uint8_t mode;
    uint8_t press_switched : 1;  // the press under way switched the map
} KavCGuiKeyboard_t;

extern const KavCGuiObjClass_t kav_keyboard_class;

KavCGuiObject_t *kav_keyboard_create(KavCGuiObject_t *parent);  // null without memory
void kav_keyboard_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_keyboard_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kav_keyboard_set_textarea(KavCGuiObject_t *obj, KavCGuiObject_t *textarea);  // null detaches
KavCGuiObject_t *kav_keyboard_get_textarea(const KavCGuiObject_t *obj);
// Stores the mode as given; 1 upper, 2 special, 3 number, anything else the lower map.
void kav_keyboard_set_mode(KavCGuiObject_t *obj, KavCGuiKeyboardMode_t mode);
KavCGuiKeyboardMode_t kav_keyboard_get_mode(const KavCGuiObject_t *obj);
