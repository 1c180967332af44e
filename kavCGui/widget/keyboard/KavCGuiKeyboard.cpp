// kavCGui/widget/keyboard/KavCGuiKeyboard.cpp
#include "kavCGui/widget/keyboard/KavCGuiKeyboard.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"

#include <cstring>

namespace {

#define CASE_KEY KAV_KEYBOARD_KEY_CASE
#define BKSP_KEY KAV_KEYBOARD_KEY_BACKSPACE
#define NL_KEY KAV_KEYBOARD_KEY_NEW_LINE

// The texts double as commands: onValue recognises the case, backspace, new line, "1#" and "ABC"
// keys by comparing strings. A label changed here must be changed there too, or the key would type
// its own label.
const char *const kb_map_lower[] = {
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "\n",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "\n",
    CASE_KEY, "z", "x", "c", "v", "b", "n", "m", BKSP_KEY, "\n",
    "1#", ",", " ", ".", NL_KEY, ""};

const char *const kb_map_upper[] = {
    "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "\n",
    "A", "S", "D", "F", "G", "H", "J", "K", "L", "\n",
    CASE_KEY, "Z", "X", "C", "V", "B", "N", "M", BKSP_KEY, "\n",
    "1#", ",", " ", ".", NL_KEY, ""};

const char *const kb_map_special[] = {
    "\\", "@", "$", "{", "}", "[", "]", "\n",
    "~", "^", "&", "_", ";", ":", "\n",
    "\"", "'", "`", "|", BKSP_KEY, "\n",
    "ABC", ",", " ", ".", NL_KEY, ""};

const char *const kb_map_number[] = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\n",
    "+", "-", "/", "*", "=", "%", "!", "?", "\n",
    "#", "<", ">", "(", ")", BKSP_KEY, "\n",
    "ABC", ",", " ", ".", NL_KEY, ""};

KavCGuiKeyboard_t *asKb(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiKeyboard_t *>(obj); }
const KavCGuiKeyboard_t *asKb(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiKeyboard_t *>(obj); }

// A mode without a map of its own falls back to the lower case letters, so the result is never
// null.
const char *const *mapOf(uint8_t mode) {
    switch (mode) {
    case KAV_KEYBOARD_MODE_UPPER: return kb_map_upper;
    case KAV_KEYBOARD_MODE_SPECIAL: return kb_map_special;
    case KAV_KEYBOARD_MODE_NUMBER: return kb_map_number;
    default: return kb_map_lower;
    }
}

bool is(const char *txt, const char *key) { return std::strcmp(txt, key) == 0; }

// A key that changes the map ends its press for the keys: other keys now
// lie under the finger, and the held pointer would slide onto one and press
// it (and a held mode key would switch again on every repeat).
void switchMap(KavCGuiKeyboard_t *kb, KavCGuiKeyboardMode_t mode) {
    kav_keyboard_set_mode(&kb->btnm.obj, mode);
    // Set after the map change and held until the press ends or a new one begins;
    // kav_keyboard_event reads it to hold back the repeats.
    kb->press_switched = 1;
}

// The attached text box, if it still exists as one.
KavCGuiObject_t *liveTextbox(KavCGuiKeyboard_t *kb) {
    if (kb->ta == nullptr) return nullptr;
    // Validity is tested before the type, because the type check has to look into the object. A
    // failed check also clears ta, so the stale pointer isn't tried again on the next key.
    if (!kav_gui_obj_is_valid(kb->ta) || !kav_gui_obj_check_type(kb->ta, &kav_textbox_class)) {
        kb->ta = nullptr;
        return nullptr;
    }
    return kb->ta;
}

// Turns the selected key into an action. Keys that change the map are handled first and return, so
// they work without a text box; everything after them needs one.
void onValue(KavCGuiKeyboard_t *kb) {
    KavCGuiObject_t *obj = &kb->btnm.obj;
    const uint16_t sel = kav_btnmatrix_get_selected_btn(obj);
    if (sel == KAV_BTNMATRIX_BTN_NONE) return;
    const char *txt = kav_btnmatrix_get_btn_text(obj, sel);
    if (txt == nullptr) return;
    if (is(txt, CASE_KEY)) {
        // From lower case the key goes to upper case, and from any other mode back to lower case.
        switchMap(kb, kb->mode == KAV_KEYBOARD_MODE_LOWER ? KAV_KEYBOARD_MODE_UPPER : KAV_KEYBOARD_MODE_LOWER);
        return;
    }
    if (is(txt, "1#")) {
        switchMap(kb, KAV_KEYBOARD_MODE_NUMBER);
        return;
    }
    if (is(txt, "ABC")) {
        switchMap(kb, KAV_KEYBOARD_MODE_LOWER);
        return;
    }
    // In the number map the number sign leads to the special characters.
    if (is(txt, "#") && kb->mode == KAV_KEYBOARD_MODE_NUMBER) {
        switchMap(kb, KAV_KEYBOARD_MODE_SPECIAL);
        return;
    }
    KavCGuiObject_t *ta = liveTextbox(kb);
    if (ta == nullptr) return;
    // Backspace and new line must be picked out before the last branch, which inserts the key's
    // text as it stands. The new line key adds no character; it sends READY to the text box.
    if (is(txt, BKSP_KEY)) kav_textbox_del_char(ta);
    else if (is(txt, NL_KEY)) kav_gui_event_send(ta, KAV_EVENT_READY, nullptr);
    else kav_textbox_add_text(ta, txt);
}

}  // namespace

// No destructor is needed for the fields set here: the text box is only referenced, and the maps
// are static.
const KavCGuiObjClass_t kav_keyboard_class = {
    &kav_btnmatrix_class,        // base_class
    nullptr,                     // core_class_p
    kav_keyboard_constructor,    // gui_constructor_cb
    nullptr,                     // gui_destructor_cb
    kav_keyboard_event,          // gui_event_cb
    0,                           // width_def: the button matrix's
    0,                           // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,   // editable
    KAV_GUI_OBJ_CLASS_INHERIT,   // group_def
    sizeof(KavCGuiKeyboard_t),   // instance_size
};

KavCGuiObject_t *kav_keyboard_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_keyboard_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_keyboard_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiKeyboard_t *kb = asKb(obj);
    kb->ta = nullptr;
    kb->mode = KAV_KEYBOARD_MODE_LOWER;
    kb->press_switched = 0;
    kav_btnmatrix_set_map(obj, kb_map_lower);
}

void kav_keyboard_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    KavCGuiKeyboard_t *kb = asKb(kav_gui_event_get_current_target(e));
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    // A new press starts with working keys, even if the previous one ended without a release or a
    // lost press reaching this handler.
    if (code == KAV_EVENT_PRESSED) kb->press_switched = 0;
    if (kb->press_switched && (code == KAV_EVENT_PRESSING || code == KAV_EVENT_LONG_PRESSED_REPEAT)) {
        // The object still takes the press; the keys of the new map do not.
        kav_gui_obj_event_base(&kav_btnmatrix_class, e);
        return;
    }
    if (kav_gui_obj_event_base(&kav_keyboard_class, e) != KAV_RES_OK) return;
    // Cleared only after the base has run. If handling the release reports a value that switches
    // the map, the flag set during that nested event is cleared here as well.
    if (code == KAV_EVENT_RELEASED || code == KAV_EVENT_PRESS_LOST) kb->press_switched = 0;
    if (code != KAV_EVENT_VALUE_CHANGED) return;
    onValue(kb);
}

void kav_keyboard_set_textarea(KavCGuiObject_t *obj, KavCGuiObject_t *textarea) {
    // Stores the pointer without taking ownership or checking its type; liveTextbox does the check
    // each time a key needs the text box.
    if (obj != nullptr) asKb(obj)->ta = textarea;
}

// Returns the stored pointer as it is, without the check in liveTextbox, so it may name an object
// that has since been deleted.
KavCGuiObject_t *kav_keyboard_get_textarea(const KavCGuiObject_t *obj) { return obj != nullptr ? asKb(obj)->ta : nullptr; }

// Leaves press_switched alone, so a call from application code changes the map without holding
// back the current press; only switchMap does that.
void kav_keyboard_set_mode(KavCGuiObject_t *obj, KavCGuiKeyboardMode_t mode) {
    if (obj == nullptr) return;
    asKb(obj)->mode = mode;
    kav_btnmatrix_set_map(obj, mapOf(mode));
}

KavCGuiKeyboardMode_t kav_keyboard_get_mode(const KavCGuiObject_t *obj) {
    return obj != nullptr ? asKb(obj)->mode : static_cast<KavCGuiKeyboardMode_t>(KAV_KEYBOARD_MODE_LOWER);
}
