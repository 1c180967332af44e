// kavCGui/indev/KavCGuiIndev.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// Input devices: the platform fills a driver record with a read callback;
// registering it makes a device that the toolkit reads from its own 30 ms
// timer and turns into events (pointer: press, drag, gesture, long press,
// click; keypad: keys to the focused object of its group, focus moves).
// An event-driven device rests (its timer paused) while idle and is woken by
// KavCGuiInput_notify when the system reports input. GUI thread only.

typedef struct _KavCGuiDisp_t KavCGuiDisp_t;
typedef struct _KavCGuiIndevDrv_t KavCGuiIndevDrv_t;
typedef struct _KavCGuiIndev_t KavCGuiIndev_t;

typedef uint8_t KavCGuiIndevType_t;
enum : uint8_t {
    KAV_INDEV_TYPE_NONE = 0,
    KAV_INDEV_TYPE_POINTER = 1,
    KAV_INDEV_TYPE_KEYPAD = 2,
    KAV_INDEV_TYPE_BUTTON = 3,
    KAV_INDEV_TYPE_ENCODER = 4,
};

typedef uint8_t KavCGuiIndevState_t;
enum : uint8_t { KAV_INDEV_STATE_RELEASED = 0, KAV_INDEV_STATE_PRESSED = 1 };

typedef struct KavCGuiIndevData_t {
    KavCGuiPoint_t point;  // display coordinates
    uint32_t key;
    uint32_t btn_id;
    int16_t enc_diff;
    KavCGuiIndevState_t state;
    bool continue_reading;  // the driver has more: read again at once
} KavCGuiIndevData_t;

struct _KavCGuiIndevDrv_t {
    KavCGuiIndevType_t type;
    void (*read_cb)(KavCGuiIndevDrv_t *drv, KavCGuiIndevData_t *data);
    void (*feedback_cb)(KavCGuiIndevDrv_t *drv, uint8_t code);
    KavCGuiDisp_t *disp;
    KavCGuiTimer_t *read_timer;
    uint8_t scroll_limit;
    uint8_t scroll_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    uint16_t long_press_time;
    uint16_t long_press_repeat_time;
};

typedef struct _kav_indev_proc_t {
    KavCGuiIndevState_t state;
    uint8_t long_pr_sent : 1;
    uint8_t reset_query : 1;
    uint8_t disabled : 1;
    uint8_t wait_until_release : 1;
    uint8_t event_driven : 1;
    uint8_t waiting : 1;
    union {
        struct {
            KavCGuiPoint_t act_point;
            KavCGuiPoint_t last_point;
            KavCGuiPoint_t last_raw_point;
            KavCGuiPoint_t vect;
            KavCGuiPoint_t scroll_sum;
            KavCGuiPoint_t scroll_throw_vect;
            KavCGuiPoint_t scroll_throw_vect_ori;
            KavCGuiObject_t *act_obj;
            KavCGuiObject_t *last_obj;
            KavCGuiObject_t *scroll_obj;
            KavCGuiObject_t *last_pressed;
            KavCGuiArea_t scroll_area;
            KavCGuiPoint_t gesture_sum;
            uint8_t scroll_dir : 4;
            uint8_t gesture_dir : 4;
            uint8_t gesture_sent : 1;
        } pointer;
        struct {
            KavCGuiIndevState_t last_state;
            uint32_t last_key;
        } keypad;
    } types;
    uint32_t pr_timestamp;
    uint32_t longpr_rep_timestamp;
} _kav_indev_proc_t;

struct _KavCGuiIndev_t {
    KavCGuiIndevDrv_t *driver;
    _kav_indev_proc_t proc;
    KavCGuiObject_t *cursor;
    KavCGuiGroup_t *group;
    const KavCGuiPoint_t *btn_points;
};

// Drivers and devices.
void kav_indev_drv_init(KavCGuiIndevDrv_t *driver);
KavCGuiIndev_t *kav_indev_drv_register(KavCGuiIndevDrv_t *driver);  // null: no display or no memory
void kav_indev_drv_update(KavCGuiIndev_t *indev, KavCGuiIndevDrv_t *new_drv);
void kav_indev_delete(KavCGuiIndev_t *indev);
KavCGuiIndev_t *kav_indev_get_next(KavCGuiIndev_t *indev);  // null: the first (newest)
void _kav_indev_read(KavCGuiIndev_t *indev, KavCGuiIndevData_t *data);
KavCGuiTimer_t *kav_indev_get_read_timer(KavCGuiDisp_t *disp);

// Event-driven reading.
void KavCGuiInput_notify(void);
bool KavCGuiInput_isWaiting(const KavCGuiIndev_t *indev);
void KavCGuiInput_setEventDriven(KavCGuiIndev_t *indev, bool on);
int32_t KavCGuiInput_setDriverEventDriven(KavCGuiIndevDrv_t *driver, bool on);
void _KavCGuiInput_rest(KavCGuiIndev_t *indev);
void _KavCGuiInput_wake(KavCGuiIndev_t *indev);

// Acting at a screen point without a device (the platform layer).
KavCGuiObject_t *KavCGuiInput_objectAt(KavCGuiDisp_t *disp, KavCGuiCoord_t x, KavCGuiCoord_t y);
// 1 when an object under the point (or an ancestor) had room and scrolled.
int32_t KavCGuiInput_scrollAt(KavCGuiDisp_t *disp, KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiCoord_t dx,
                              KavCGuiCoord_t dy);
int32_t KavCGuiInput_contextAt(KavCGuiIndevDrv_t *driver, KavCGuiCoord_t x, KavCGuiCoord_t y);

// Processing (the read timer) and accessors for handlers.
void kav_indev_read_timer_cb(KavCGuiTimer_t *timer);
KavCGuiIndev_t *kav_indev_get_act(void);
KavCGuiObject_t *kav_indev_get_obj_act(void);
KavCGuiIndevType_t kav_indev_get_type(const KavCGuiIndev_t *indev);
void kav_indev_enable(KavCGuiIndev_t *indev, bool en);
// Null device: every device. Null object: forget every object; else only
// the fields that hold that object.
void kav_indev_reset(KavCGuiIndev_t *indev, KavCGuiObject_t *obj);
void kav_indev_reset_long_press(KavCGuiIndev_t *indev);
void kav_indev_set_cursor(KavCGuiIndev_t *indev, KavCGuiObject_t *cur_obj);
void kav_indev_set_group(KavCGuiIndev_t *indev, KavCGuiGroup_t *group);
void kav_indev_set_button_points(KavCGuiIndev_t *indev, const KavCGuiPoint_t points[]);
void kav_indev_get_point(const KavCGuiIndev_t *indev, KavCGuiPoint_t *point);
KavCGuiDir_t kav_indev_get_gesture_dir(const KavCGuiIndev_t *indev);
uint32_t kav_indev_get_key(const KavCGuiIndev_t *indev);
KavCGuiDir_t kav_indev_get_scroll_dir(const KavCGuiIndev_t *indev);
KavCGuiObject_t *kav_indev_get_scroll_obj(const KavCGuiIndev_t *indev);
void kav_indev_get_vect(const KavCGuiIndev_t *indev, KavCGuiPoint_t *point);
void kav_indev_wait_release(KavCGuiIndev_t *indev);
KavCGuiObject_t *kav_indev_search_obj(KavCGuiObject_t *obj, KavCGuiPoint_t *point);

// The object model tells the devices about an object being deleted.
void _kav_indev_obj_deleted(KavCGuiObject_t *obj);
// The device a group's focus events name: its keypad, else its encoder, else
// any device of it, else the newest device. Null when there is none.
KavCGuiIndev_t *_kav_indev_of_group(const KavCGuiGroup_t *group);
// A group is being deleted: its devices let go of it.
void _kav_indev_group_deleted(const KavCGuiGroup_t *group);
// Every step of an event's dispatch: the device being read hears the code
// through its driver's feedback callback.
void _kav_indev_feedback(uint32_t code);
// True when _kav_indev_feedback would tell no driver anything now.
bool _kav_indev_feedback_idle(void);

// Start-up and shut-down: the device list (shut-down deletes every device).
void _kav_indev_core_init(void);
void _kav_indev_core_deinit(void);

// Drag scrolling (KavCGuiIndevScroll.cpp): the scroll handler runs at every
// press step, the throw handler at every release step while a scroll lasts.
void _kav_indev_scroll_handler(KavCGuiIndev_t *indev);
void _kav_indev_scroll_throw_handler(KavCGuiIndev_t *indev);
