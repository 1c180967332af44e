// kavCGui/widget/msgbox/KavCMessageBox.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The message box: a small window with an optional title and close button,
// a content area with an optional text, and an optional row of buttons (a
// button matrix). Made without a parent it is modal: it sits on a
// full-screen backdrop on the display's top layer, which catches presses
// aimed below it, and closing it deletes the backdrop. The box keeps its own
// copy of the button texts, so the caller's array may go after the call.
// The box does not close itself on a button: handlers read the active
// button and close it.

typedef struct KavCMessageBox_t {
    KavCGuiObject_t obj;
    KavCGuiObject_t *title;
    KavCGuiObject_t *close_btn;
    KavCGuiObject_t *content;
    KavCGuiObject_t *text;
    KavCGuiObject_t *btns;
    char **btn_map;  // owned: the texts' array and the texts in one block
} KavCMessageBox_t;

extern const KavCGuiObjClass_t kavCMessageBox_class;
extern const KavCGuiObjClass_t kavCMessageBox_backdrop_class;
extern const KavCGuiObjClass_t kavCMessageBox_content_class;

// buttons: texts ended by a null or an empty string (null: no buttons).
// Null when the box or any part of it cannot be made (nothing is left).
KavCGuiObject_t *kavCMessageBox(KavCGuiObject_t *parent, const char *title, const char *text,
                                const char *const buttons[], bool add_close_btn);
void kavCMessageBox_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kavCMessageBox_close(KavCGuiObject_t *mbox);
void kavCMessageBox_closeAsync(KavCGuiObject_t *mbox);

KavCGuiObject_t *kavCMessageBox_getTitle(const KavCGuiObject_t *mbox);
KavCGuiObject_t *kavCMessageBox_getCloseButton(const KavCGuiObject_t *mbox);
KavCGuiObject_t *kavCMessageBox_getText(const KavCGuiObject_t *mbox);
KavCGuiObject_t *kavCMessageBox_getContent(const KavCGuiObject_t *mbox);
KavCGuiObject_t *kavCMessageBox_getButtons(const KavCGuiObject_t *mbox);
uint16_t kavCMessageBox_getActiveButton(const KavCGuiObject_t *mbox);        // 0xFFFF without buttons
const char *kavCMessageBox_getActiveButtonText(const KavCGuiObject_t *mbox);  // null without buttons
