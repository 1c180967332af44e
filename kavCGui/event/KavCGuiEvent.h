// kavCGui/event/KavCGuiEvent.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCGui/core/KavCGuiObjectRecord.h"

#include <cstdint>

// GUI events: a code sent to a target object, dispatched per object through
// its preprocess callbacks, its class handler chain and its ordinary
// callbacks, and possibly passed on to the parent (bubbling). Dispatch is
// re-entrant: callbacks may send events, add or remove callbacks and delete
// objects; a deleted object is never touched again by the dispatch, and the
// sender learns it from a 0 result. GUI thread only; nothing is allocated
// while an event is dispatched.

typedef uint32_t KavCGuiEventCode_t;
enum : uint32_t {
    KAV_EVENT_ALL = 0,
    KAV_EVENT_PRESSED = 1,
    KAV_EVENT_PRESSING = 2,
    KAV_EVENT_PRESS_LOST = 3,
    KAV_EVENT_SHORT_CLICKED = 4,
    KAV_EVENT_LONG_PRESSED = 5,
    KAV_EVENT_LONG_PRESSED_REPEAT = 6,
    KAV_EVENT_CLICKED = 7,
    KAV_EVENT_RELEASED = 8,
    KAV_EVENT_SCROLL_BEGIN = 9,
    KAV_EVENT_SCROLL_END = 10,
    KAV_EVENT_SCROLL = 11,
    KAV_EVENT_GESTURE = 12,
    KAV_EVENT_KEY = 13,
    KAV_EVENT_FOCUSED = 14,
    KAV_EVENT_DEFOCUSED = 15,
    KAV_EVENT_LEAVE = 16,
    KAV_EVENT_HIT_TEST = 17,
    KAV_EVENT_COVER_CHECK = 18,
    KAV_EVENT_REFR_EXT_DRAW_SIZE = 19,
    KAV_EVENT_DRAW_MAIN_BEGIN = 20,
    KAV_EVENT_DRAW_MAIN = 21,
    KAV_EVENT_DRAW_MAIN_END = 22,
    KAV_EVENT_DRAW_POST_BEGIN = 23,
    KAV_EVENT_DRAW_POST = 24,
    KAV_EVENT_DRAW_POST_END = 25,
    KAV_EVENT_DRAW_PART_BEGIN = 26,
    KAV_EVENT_DRAW_PART_END = 27,
    KAV_EVENT_VALUE_CHANGED = 28,
    KAV_EVENT_INSERT = 29,
    KAV_EVENT_REFRESH = 30,
    KAV_EVENT_READY = 31,
    KAV_EVENT_CANCEL = 32,
    KAV_EVENT_DELETE = 33,
    KAV_EVENT_CHILD_CHANGED = 34,
    KAV_EVENT_CHILD_CREATED = 35,
    KAV_EVENT_CHILD_DELETED = 36,
    KAV_EVENT_SCREEN_UNLOAD_START = 37,
    KAV_EVENT_SCREEN_LOAD_START = 38,
    KAV_EVENT_SCREEN_LOADED = 39,
    KAV_EVENT_SCREEN_UNLOADED = 40,
    KAV_EVENT_SIZE_CHANGED = 41,
    KAV_EVENT_STYLE_CHANGED = 42,
    KAV_EVENT_LAYOUT_CHANGED = 43,
    KAV_EVENT_GET_SELF_SIZE = 44,
    _KAV_EVENT_LAST = 45,
    KAV_EVENT_PREPROCESS = 0x80,  // in filters only
};

// Key codes carried by KAV_EVENT_KEY; every other code (printable letters,
// the editing chords of the Windows keyboard driver) passes through as is.
enum : uint32_t {
    KAV_KEY_HOME = 2,
    KAV_KEY_END = 3,
    KAV_KEY_BACKSPACE = 8,
    KAV_KEY_NEXT = 9,
    KAV_KEY_ENTER = 10,
    KAV_KEY_PREV = 11,
    KAV_KEY_UP = 17,
    KAV_KEY_DOWN = 18,
    KAV_KEY_RIGHT = 19,
    KAV_KEY_LEFT = 20,
    KAV_KEY_ESC = 27,
    KAV_KEY_DEL = 127,
};

// Lives on the sender's stack for the duration of kav_gui_event_send.
struct _KavCGuiEvent_t {
    KavCGuiObject_t *target;
    KavCGuiObject_t *current_target;  // moves up while bubbling
    KavCGuiEventCode_t code;
    void *user_data;  // the running callback's; null while a class handler runs
    void *param;
    struct _KavCGuiEvent_t *prev;  // the event in flight when this one was sent
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

typedef void (*KavCGuiEventCb_t)(KavCGuiEvent_t *e);

// filter: 0 every code, else a code in the low seven bits; bit 0x80 marks a
// preprocess callback (0x80 alone: preprocess for every code).
struct _KavCGuiEventDsc_t {
    KavCGuiEventCb_t cb;
    void *user_data;
    uint8_t filter;
    uint8_t deleted : 1;
};

// Parameter of KAV_EVENT_HIT_TEST.
typedef struct KavCGuiHitTestInfo_t {
    const KavCGuiPoint_t *point;
    bool res;
} KavCGuiHitTestInfo_t;

// Parameter of KAV_EVENT_COVER_CHECK: res 0 covers, 1 does not, 2 masked.
typedef uint8_t KavCGuiCoverRes_t;
enum : uint8_t { KAV_COVER_RES_COVER = 0, KAV_COVER_RES_NOT_COVER = 1, KAV_COVER_RES_MASKED = 2 };
typedef struct KavCGuiCoverCheckInfo_t {
    KavCGuiCoverRes_t res;
    const KavCGuiArea_t *area;
} KavCGuiCoverCheckInfo_t;

// 1 when obj is still valid afterwards; a null object gives 1 and sends nothing.
kav_res_t kav_gui_event_send(KavCGuiObject_t *obj, KavCGuiEventCode_t code, void *param);
// True when sending any code from low to high to obj now would run nothing
// but obj's class handlers: no callback of obj takes such a code, none of
// them goes on to a parent, and the hooks ignore each. A sender whose class
// handlers do nothing with those codes may then leave the sends out, as long
// as nothing it runs in between can add a callback or wake a hook.
bool kav_gui_event_reaches_only_class(const KavCGuiObject_t *obj, KavCGuiEventCode_t low, KavCGuiEventCode_t high);
kav_res_t kav_gui_obj_event_base(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

KavCGuiObject_t *kav_gui_event_get_target(const KavCGuiEvent_t *e);
KavCGuiObject_t *kav_gui_event_get_current_target(const KavCGuiEvent_t *e);
KavCGuiEventCode_t kav_gui_event_get_code(const KavCGuiEvent_t *e);  // bit 0x80 cleared
void *kav_gui_event_get_param(const KavCGuiEvent_t *e);
void *kav_gui_event_get_user_data(const KavCGuiEvent_t *e);
void kav_gui_event_stop_bubbling(KavCGuiEvent_t *e);
void kav_gui_event_stop_processing(KavCGuiEvent_t *e);

// Parameter getters that check the code first (null or 0 for other codes).
// The types behind the untyped ones come with the input devices, the draw
// descriptors and the draw context.
void *kav_gui_event_get_indev(const KavCGuiEvent_t *e);
void *kav_gui_event_get_draw_part_dsc(const KavCGuiEvent_t *e);
void *kav_gui_event_get_draw_ctx(const KavCGuiEvent_t *e);
const KavCGuiArea_t *kav_gui_event_get_old_size(const KavCGuiEvent_t *e);
uint32_t kav_gui_event_get_key(const KavCGuiEvent_t *e);
void *kav_gui_event_get_scroll_anim(const KavCGuiEvent_t *e);
KavCGuiPoint_t *kav_gui_event_get_self_size_info(const KavCGuiEvent_t *e);
KavCGuiHitTestInfo_t *kav_gui_event_get_hit_test_info(const KavCGuiEvent_t *e);
const KavCGuiArea_t *kav_gui_event_get_cover_area(const KavCGuiEvent_t *e);
void kav_gui_event_set_ext_draw_size(KavCGuiEvent_t *e, KavCGuiCoord_t size);
void kav_gui_event_set_cover_res(KavCGuiEvent_t *e, KavCGuiCoverRes_t res);

// What a dispatch tells the layers above the events (input devices and
// notifications), which the start-up installs: `step` runs before each
// object's handlers, `sent` after a dispatch that left the target alive
// (and always after the delete event). Null callbacks are skipped.
// `ignores` answers whether step and sent would do nothing for a code right
// now; without it a sender must assume that they act on every code.
typedef struct KavCGuiEventHooks_t {
    void (*step)(KavCGuiEventCode_t code);
    void (*sent)(KavCGuiObject_t *obj, KavCGuiEventCode_t code, void *param);
    bool (*ignores)(KavCGuiEventCode_t code);
} KavCGuiEventHooks_t;
// Copies the callbacks; null clears them.
void _kav_gui_event_set_hooks(const KavCGuiEventHooks_t *hooks);

KavCGuiEventCode_t kav_gui_event_register_id(void);  // 46, 47, ... for the life of the process

// Marks every event in flight whose target or current target is obj.
void _kav_gui_event_mark_deleted(KavCGuiObject_t *obj);
// The innermost event in flight (null when none), and the chain of records
// that deletion pushes to watch objects while they are being deleted.
KavCGuiEvent_t *_kav_gui_event_get_head(void);
void _kav_gui_event_push(KavCGuiEvent_t *e);
void _kav_gui_event_pop(KavCGuiEvent_t *e);

// Callbacks. The returned descriptor stays valid until the next addition to
// that object; null (nothing added) when memory runs out or the object has
// 255 descriptors already.
_KavCGuiEventDsc_t *kav_gui_obj_add_event_cb(KavCGuiObject_t *obj, KavCGuiEventCb_t cb, KavCGuiEventCode_t filter,
                                             void *user_data);
bool kav_gui_obj_remove_event_cb(KavCGuiObject_t *obj, KavCGuiEventCb_t cb);
bool kav_gui_obj_remove_event_cb_with_user_data(KavCGuiObject_t *obj, KavCGuiEventCb_t cb, void *user_data);
bool kav_gui_obj_remove_event_dsc(KavCGuiObject_t *obj, _KavCGuiEventDsc_t *dsc);
void *kav_gui_obj_get_event_user_data(const KavCGuiObject_t *obj, KavCGuiEventCb_t cb);
bool kav_gui_obj_has_event_cb_for(const KavCGuiObject_t *obj, KavCGuiEventCode_t low, KavCGuiEventCode_t high);
void kav_gui_obj_compact_deleted_event_dsc(KavCGuiObject_t *obj);
