// kavCGui/indev/KavCGuiIndev.cpp
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"

#include <cstring>

namespace {

// Keeps the registered input devices in one list, newest first, and sets up a timer for each that
// reads it through its driver record. The record belongs to the caller and must outlive the
// device, which holds only a pointer to it. An event-driven device goes from polling to rest once
// it is idle, with its timer paused, until a wake resumes it. Other functions act on the object
// under a screen point, pass event codes to the active device's driver and find the device for a
// focus group.
constexpr uint32_t kReadPeriodMs = 30;

KavCLinkList_t indev_ll{};

KavCGuiIndev_t *indevOfDriver(const KavCGuiIndevDrv_t *driver) {
    if (driver == nullptr) return nullptr;
    for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i))
        if (i->driver == driver) return i;
    return nullptr;
}

}  // namespace

void _kav_indev_core_init(void) { _kavCLinkList_init(&indev_ll, sizeof(KavCGuiIndev_t)); }

void _kav_indev_core_deinit(void) {
    while (KavCGuiIndev_t *i = kav_indev_get_next(nullptr)) kav_indev_delete(i);
}

// Must run before the caller fills in its own fields, since it wipes the whole record first.
void kav_indev_drv_init(KavCGuiIndevDrv_t *driver) {
    if (driver == nullptr) return;
    std::memset(static_cast<void *>(driver), 0, sizeof *driver);
    driver->scroll_limit = 10;
    driver->scroll_throw = 10;
    driver->gesture_min_velocity = 3;
    driver->gesture_limit = 50;
    driver->long_press_time = 400;
    driver->long_press_repeat_time = 100;
}

KavCGuiIndev_t *kav_indev_drv_register(KavCGuiIndevDrv_t *driver) {
    if (driver == nullptr) return nullptr;
    if (driver->disp == nullptr) driver->disp = kav_disp_get_default();
    if (driver->disp == nullptr) return nullptr;
    if (indev_ll.n_size == 0) _kav_indev_core_init();
    KavCGuiIndev_t *indev = static_cast<KavCGuiIndev_t *>(_KavCLinkList_ins_head(&indev_ll));
    if (indev == nullptr) return nullptr;
    std::memset(static_cast<void *>(indev), 0, sizeof *indev);
    indev->driver = driver;
    indev->proc.reset_query = 1;
    driver->read_timer = kav_timer_create(kav_indev_read_timer_cb, kReadPeriodMs, indev);
    if (driver->read_timer == nullptr) {
        // A device that is never read is of no use: leave nothing behind.
        _KavCLinkList_remove(&indev_ll, indev);
        kav_mem_free(indev);
        return nullptr;
    }
    return indev;
}

// The device keeps its group, event-driven mode and place in the list; driver and timer are
// replaced.
void kav_indev_drv_update(KavCGuiIndev_t *indev, KavCGuiIndevDrv_t *new_drv) {
    if (indev == nullptr || new_drv == nullptr) return;
    if (indev->driver->read_timer != nullptr) {
        kav_timer_del(indev->driver->read_timer);
        indev->driver->read_timer = nullptr;
    }
    if (new_drv->disp == nullptr) new_drv->disp = kav_disp_get_default();
    if (new_drv->disp == nullptr) {
        // The old driver stays in place without a timer, so no timer reads the device.
        indev->proc.disabled = 1;
        return;
    }
    indev->driver = new_drv;
    new_drv->read_timer = kav_timer_create(kav_indev_read_timer_cb, kReadPeriodMs, indev);
    // Without a timer the device cannot be read: it stays disabled rather
    // than look alive.
    if (new_drv->read_timer == nullptr) indev->proc.disabled = 1;
    indev->proc.reset_query = 1;
    // The new timer starts unpaused; a stale flag would keep _KavCGuiInput_rest from pausing it.
    indev->proc.waiting = 0;
}

void kav_indev_delete(KavCGuiIndev_t *indev) {
    if (indev == nullptr) return;
    // The timer holds the device as its user data, so it goes before the memory does.
    if (indev->driver != nullptr && indev->driver->read_timer != nullptr) {
        kav_timer_del(indev->driver->read_timer);
        indev->driver->read_timer = nullptr;
    }
    _KavCLinkList_remove(&indev_ll, indev);
    kav_mem_free(indev);
}

KavCGuiIndev_t *kav_indev_get_next(KavCGuiIndev_t *indev) {
    if (indev == nullptr) return static_cast<KavCGuiIndev_t *>(_KavCLinkList_get_head(&indev_ll));
    return static_cast<KavCGuiIndev_t *>(_KavCLinkList_get_next(&indev_ll, indev));
}

// Fills data with the last known point or key first, so a read callback that reports only the
// state leaves the position or key unchanged.
void _kav_indev_read(KavCGuiIndev_t *indev, KavCGuiIndevData_t *data) {
    std::memset(static_cast<void *>(data), 0, sizeof *data);
    const KavCGuiIndevType_t type = indev->driver->type;
    if (type == KAV_INDEV_TYPE_POINTER)
        data->point = indev->proc.types.pointer.last_raw_point;
    else if (type == KAV_INDEV_TYPE_KEYPAD)
        data->key = indev->proc.types.keypad.last_key;
    else if (type == KAV_INDEV_TYPE_ENCODER)
        data->key = KAV_KEY_ENTER;
    if (indev->driver->read_cb != nullptr) indev->driver->read_cb(indev->driver, data);
}

KavCGuiTimer_t *kav_indev_get_read_timer(KavCGuiDisp_t *disp) {
    // This is the display's refresh timer; a device's own timer is in its driver's read_timer.
    return disp != nullptr ? disp->refr_timer : nullptr;
}

void KavCGuiInput_notify(void) {
    for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i))
        _KavCGuiInput_wake(i);
}

bool KavCGuiInput_isWaiting(const KavCGuiIndev_t *indev) { return indev != nullptr && indev->proc.waiting; }

void KavCGuiInput_setEventDriven(KavCGuiIndev_t *indev, bool on) {
    if (indev == nullptr) return;
    indev->proc.event_driven = on ? 1 : 0;
    // A resting device would otherwise stay paused until the next notify, although it is to be
    // polled again.
    if (!on) _KavCGuiInput_wake(indev);
}

int32_t KavCGuiInput_setDriverEventDriven(KavCGuiIndevDrv_t *driver, bool on) {
    KavCGuiIndev_t *indev = indevOfDriver(driver);
    if (indev == nullptr) return 0;
    KavCGuiInput_setEventDriven(indev, on);
    return 1;  // the device was found and set
}

// Pauses the timer only when nothing is left to process: released, no reset or wait pending, and
// no object still pressed or scrolling. Encoders and buttons never rest here.
void _KavCGuiInput_rest(KavCGuiIndev_t *indev) {
    _kav_indev_proc_t &p = indev->proc;
    if (!p.event_driven || p.waiting || indev->driver->read_timer == nullptr) return;
    if (p.state != KAV_INDEV_STATE_RELEASED || p.reset_query || p.wait_until_release) return;
    switch (indev->driver->type) {
        case KAV_INDEV_TYPE_POINTER:
            if (p.types.pointer.act_obj != nullptr || p.types.pointer.scroll_obj != nullptr) return;
            break;
        case KAV_INDEV_TYPE_KEYPAD:
            if (p.types.keypad.last_state != KAV_INDEV_STATE_RELEASED) return;
            break;
        default: return;
    }
    p.waiting = 1;
    kav_timer_pause(indev->driver->read_timer);
}

void _KavCGuiInput_wake(KavCGuiIndev_t *indev) {
    if (indev == nullptr || !indev->proc.waiting) return;
    indev->proc.waiting = 0;
    if (indev->driver->read_timer != nullptr) {
        kav_timer_resume(indev->driver->read_timer);
        // Due at once, so the input is not left waiting for another 30 ms period.
        kav_timer_ready(indev->driver->read_timer);
    }
}

// The top layer lies above the active screen, so its objects win at the same point.
KavCGuiObject_t *KavCGuiInput_objectAt(KavCGuiDisp_t *disp, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    if (disp == nullptr) disp = kav_disp_get_default();
    if (disp == nullptr) return nullptr;
    KavCGuiPoint_t p{x, y};
    KavCGuiObject_t *obj = kav_indev_search_obj(kav_disp_get_layer_top(disp), &p);
    if (obj == nullptr) obj = kav_indev_search_obj(kav_disp_get_scr_act(disp), &p);
    return obj;
}

// Climbs from the object under the point to the first scrollable one with room in the wanted
// direction. With dy = -40, a list already at its bottom has no room below and its parent is
// tried; with dx = 5 and only vertical room, the scroll is by 0 and -40.
int32_t KavCGuiInput_scrollAt(KavCGuiDisp_t *disp, KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiCoord_t dx,
                              KavCGuiCoord_t dy) {
    if (dx == 0 && dy == 0) return 0;
    for (KavCGuiObject_t *o = KavCGuiInput_objectAt(disp, x, y); o != nullptr; o = kav_gui_obj_get_parent(o)) {
        if (!kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_SCROLLABLE)) continue;
        const KavCGuiDir_t dir = kav_obj_get_scroll_dir(o);
        const bool ver = dy != 0 && (dir & KAV_DIR_VER) != 0 &&
                         (dy > 0 ? kav_obj_get_scroll_top(o) : kav_obj_get_scroll_bottom(o)) > 0;
        const bool hor = dx != 0 && (dir & KAV_DIR_HOR) != 0 &&
                         (dx > 0 ? kav_obj_get_scroll_left(o) : kav_obj_get_scroll_right(o)) > 0;
        if (ver) {
            kav_obj_scroll_by_bounded(o, hor ? dx : static_cast<KavCGuiCoord_t>(0), dy, false);
            return 1;
        }
        if (hor) {
            kav_obj_scroll_by_bounded(o, dx, 0, false);
            return 1;
        }
    }
    return 0;
}

int32_t KavCGuiInput_contextAt(KavCGuiIndevDrv_t *driver, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    KavCGuiObject_t *obj = KavCGuiInput_objectAt(driver != nullptr ? driver->disp : nullptr, x, y);
    if (obj == nullptr) return 0;
    // Written only for pointers: in the shared union act_point would overwrite a keypad's last
    // state and key. It is stored before the event, so the handler finds it.
    if (driver != nullptr && driver->type == KAV_INDEV_TYPE_POINTER) {
        KavCGuiIndev_t *indev = indevOfDriver(driver);
        if (indev != nullptr) indev->proc.types.pointer.act_point = KavCGuiPoint_t{x, y};
    }
    kav_gui_event_send(obj, KAV_EVENT_LONG_PRESSED, nullptr);
    return 1;
}

void _kav_indev_feedback(uint32_t code) {
    KavCGuiIndev_t *indev = kav_indev_get_act();
    if (indev != nullptr && indev->driver->feedback_cb != nullptr)
        indev->driver->feedback_cb(indev->driver, static_cast<uint8_t>(code & 0xFFu));
}

// Must test the same conditions as _kav_indev_feedback, or callers relying on it would skip codes
// a driver wants.
bool _kav_indev_feedback_idle(void) {
    const KavCGuiIndev_t *indev = kav_indev_get_act();
    return indev == nullptr || indev->driver->feedback_cb == nullptr;
}

// A keypad ends the search at once; among encoders, or among the others, the last one met, which
// is the oldest, is kept. With no device in the group, the newest of all is returned.
KavCGuiIndev_t *_kav_indev_of_group(const KavCGuiGroup_t *group) {
    KavCGuiIndev_t *enc = nullptr, *other = nullptr;
    for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i)) {
        if (i->group != group) continue;
        const KavCGuiIndevType_t t = kav_indev_get_type(i);
        if (t == KAV_INDEV_TYPE_KEYPAD) return i;
        if (t == KAV_INDEV_TYPE_ENCODER)
            enc = i;
        else
            other = i;
    }
    if (enc != nullptr) return enc;
    if (other != nullptr) return other;
    return kav_indev_get_next(nullptr);
}

// Compares the group by address only and leaves the clearing to kav_indev_set_group.
void _kav_indev_group_deleted(const KavCGuiGroup_t *group) {
    for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i))
        if (i->group == group) kav_indev_set_group(i, nullptr);
}
