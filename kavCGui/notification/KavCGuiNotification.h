// kavCGui/notification/KavCGuiNotification.h
#pragma once
#include "kavCCoreLib/notification/KavCNotification.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/event/KavCGuiEvent.h"

#include <cstdint>

// GUI notifications: code outside the widget tree follows what happens to
// GUI objects through delegates (a callback for one kind or all, one object
// or all) instead of event callbacks. Selected events are bridged into
// notifications after their dispatch; widgets notify on their own; any
// thread may post one, delivered later on the GUI thread. Nothing is
// allocated while nobody listens for a kind.
//
// Everything runs on the GUI thread except KavCGuiObject_postNotification.

typedef uint32_t KavCGuiNotificationKind_t;
enum : uint32_t {
    KAV_GUI_NOTE_ANY = 0,
    KAV_GUI_NOTE_PRESSED = 1,
    KAV_GUI_NOTE_PRESS_LOST = 2,
    KAV_GUI_NOTE_SHORT_CLICKED = 3,
    KAV_GUI_NOTE_LONG_PRESSED = 4,
    KAV_GUI_NOTE_LONG_PRESSED_REPEAT = 5,
    KAV_GUI_NOTE_CLICKED = 6,
    KAV_GUI_NOTE_RELEASED = 7,
    KAV_GUI_NOTE_SCROLL_BEGIN = 8,
    KAV_GUI_NOTE_SCROLL_END = 9,
    KAV_GUI_NOTE_SCROLL = 10,
    KAV_GUI_NOTE_GESTURE = 11,
    KAV_GUI_NOTE_KEY = 12,
    KAV_GUI_NOTE_FOCUSED = 13,
    KAV_GUI_NOTE_DEFOCUSED = 14,
    KAV_GUI_NOTE_LEAVE = 15,
    KAV_GUI_NOTE_VALUE_CHANGED = 16,
    KAV_GUI_NOTE_INSERT = 17,
    KAV_GUI_NOTE_READY = 18,
    KAV_GUI_NOTE_CANCEL = 19,
    KAV_GUI_NOTE_SIZE_CHANGED = 20,
    KAV_GUI_NOTE_SCREEN_LOADED = 21,
    KAV_GUI_NOTE_SCREEN_UNLOADED = 22,
    KAV_GUI_NOTE_DELETE = 23,
    KAV_GUI_NOTE_VIDEO_FRAME = 24,
    KAV_GUI_NOTE_VIDEO_ENDED = 25,
    KAV_GUI_NOTE_VIDEO_FAILED = 26,
    KAV_GUI_NOTE_LAST = 29,  // 27..29 are free for widgets
};

typedef struct KavCGuiNotification_t {
    KavCNotification_t header;
    uint32_t kind;
    KavCGuiObject_t *object;  // may be null for posted notifications
    int32_t value;            // the key code for KAV_GUI_NOTE_KEY
    int16_t x;                // pointer position for kinds 1..7
    int16_t y;
    void *extra;  // the event parameter for VALUE_CHANGED and INSERT
    struct KavCGuiNotification_t *next;
} KavCGuiNotification_t;

extern const KavCObject_class_t KavCGuiNotification_class;

typedef void (*KavCGuiDelegateCb_t)(KavCGuiNotification_t *n, void *user_data);

typedef struct KavCGuiDelegate_t {
    KavCNotificationObserver_t *observer;
    KavCGuiObject_t *object;  // null: every object
    uint32_t kind;            // 0: every kind
    KavCGuiDelegateCb_t cb;
    void *user_data;
    uint8_t removed;
    struct KavCGuiDelegate_t *next;
} KavCGuiDelegate_t;

KavCNotificationManager_t *KavCGuiNotification_center(void);

// Null when cb is null, kind > 29 or memory runs out.
KavCGuiDelegate_t *KavCGuiObject_addDelegate(KavCGuiObject_t *object, uint32_t kind, KavCGuiDelegateCb_t cb,
                                             void *user_data);
// Ignores null, removed and unknown handles. A delegate removed during a
// delivery is not called again and is freed when the outermost delivery ends.
void KavCGuiObject_removeDelegate(KavCGuiDelegate_t *handle);
uint32_t KavCGuiObject_countDelegates(const KavCGuiObject_t *object);

void KavCGuiObject_notify(KavCGuiObject_t *object, uint32_t kind, int32_t value, void *extra);
// Any thread. False when nothing was queued (kind outside 1..29, no memory,
// the loop refused the post).
bool KavCGuiObject_postNotification(KavCGuiObject_t *object, uint32_t kind, int32_t value);

// Called by the event sender after each dispatch that left the object valid,
// and always for KAV_EVENT_DELETE (which also drops the object's delegates
// and its posted, undelivered notifications).
void KavCGuiNotification_bridgeEvent(KavCGuiObject_t *object, KavCGuiEventCode_t code, void *param);
// False for the codes that the bridge leaves alone whoever listens.
bool KavCGuiNotification_bridgesEvent(KavCGuiEventCode_t code);

// How a posted notification reaches the GUI thread: the application loop,
// which sits above this module, installs its post at start-up. Without one
// every post is refused. Any thread may post while it is installed.
typedef bool (*KavCGuiNotificationPostCb_t)(void (*cb)(void *user_data), void *user_data);
void _KavCGuiNotification_setPoster(KavCGuiNotificationPostCb_t post);

// GUI shut-down: drops every delegate and every queued notification, so that
// nothing refers to objects of the toolkit that is going away.
void _KavCGuiNotification_deinit(void);
