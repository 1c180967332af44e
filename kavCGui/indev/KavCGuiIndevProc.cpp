// kavCGui/indev/KavCGuiIndevProc.cpp
// Turning what the devices read into events: pointer and button presses,
// gestures, long presses and clicks; keypad and encoder keys for the focused
// object of the device's group.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/screen/KavCGuiScreen.h"

namespace {

// Runs one device's readings through press, release, key or encoder logic and sends the resulting
// events to screen objects or to the focused object of a group. The timer callback at the end
// drives it: it takes one sample, picks the step for the device type, and repeats while the driver
// has more buffered data. State between samples lives in the device's proc, whose union holds
// either pointer or keypad fields depending on the type. Event handlers may delete objects or
// reset the device in the middle of a step, so after a send the steps test reset_query and give up
// at once. The callback then clears the press state before the next sample is handled.
KavCGuiIndev_t *indev_act = nullptr;
// The object being worked on in the current sample. Deleting or resetting from a handler sets it
// to null, so code that runs after a send must read it again instead of trusting a local copy.
KavCGuiObject_t *indev_obj_act = nullptr;

// Guards access to types.pointer. Button devices share the pointer fields because a button press
// is replayed as a press at a fixed point.
bool hasPointerFields(const KavCGuiIndev_t *i) {
    return i->driver->type == KAV_INDEV_TYPE_POINTER || i->driver->type == KAV_INDEV_TYPE_BUTTON;
}

int16_t absCoord(int32_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// Carries out a reset that was asked for earlier. It forgets the press without sending PRESS_LOST
// or RELEASED, so a button still held counts as a new press on the next sample. Both last_pressed
// and wait_until_release survive.
void applyReset(KavCGuiIndev_t *i) {
    _kav_indev_proc_t &p = i->proc;
    if (hasPointerFields(i)) {
        auto &pt = p.types.pointer;
        pt.act_obj = nullptr;
        pt.last_obj = nullptr;
        pt.scroll_obj = nullptr;
        pt.scroll_sum = KavCGuiPoint_t{0, 0};
        pt.scroll_throw_vect = KavCGuiPoint_t{0, 0};
        pt.gesture_sum = KavCGuiPoint_t{0, 0};
        pt.scroll_dir = KAV_DIR_NONE;
    }
    p.pr_timestamp = 0;
    p.longpr_rep_timestamp = 0;
    p.long_pr_sent = 0;
    p.reset_query = 0;
    indev_obj_act = nullptr;
}

// Sends an event for the device being processed; false when processing must
// stop (the object went away or a handler reset the device).
bool send(KavCGuiIndev_t *i, KavCGuiObject_t *obj, KavCGuiEventCode_t code, void *param) {
    // No object counts as success: the caller goes on with its bookkeeping, for example when empty
    // space is pressed.
    if (obj == nullptr) return true;
    kav_gui_event_send(obj, code, param);
    return !i->proc.reset_query;
}

bool sendKey(KavCGuiIndev_t *i, KavCGuiObject_t *obj, uint32_t key) {
    // Handlers receive a pointer to this local, which is valid only until the send returns.
    uint32_t k = key;
    return send(i, obj, KAV_EVENT_KEY, &k);
}

// The system layer is searched first, then the top layer, then the active screen, so an object on
// a higher layer takes the press from whatever lies below it.
KavCGuiObject_t *searchDisplay(KavCGuiDisp_t *d, KavCGuiPoint_t *p) {
    KavCGuiObject_t *obj = kav_indev_search_obj(kav_disp_get_layer_sys(d), p);
    if (obj == nullptr) obj = kav_indev_search_obj(kav_disp_get_layer_top(d), p);
    if (obj == nullptr) obj = kav_indev_search_obj(kav_disp_get_scr_act(d), p);
    return obj;
}

// Focus follows a press onto a click-focusable object.
bool focusOnPress(KavCGuiIndev_t *i, KavCGuiObject_t *target) {
    auto &pt = i->proc.types.pointer;
    // Pressing something that does not take focus leaves last_pressed alone, so the earlier object
    // keeps its focus. Pressing the same object twice sends nothing new.
    if (!kav_gui_obj_has_flag(target, KAV_GUI_OBJ_FLAG_CLICK_FOCUSABLE) || pt.last_pressed == target) return true;
    KavCGuiGroup_t *g = kav_gui_obj_get_group(target);
    KavCGuiObject_t *last = pt.last_pressed;
    // With no earlier object there is nobody to notify. A group does its own focusing; an object
    // without a group gets FOCUSED directly.
    if (last == nullptr) {
        if (g != nullptr)
            kav_gui_group_focus_obj(target);
        else if (!send(i, target, KAV_EVENT_FOCUSED, i))
            return false;
    } else {
        KavCGuiGroup_t *h = kav_gui_obj_get_group(last);
        if (g != h) {
            // An old object inside a group gets LEAVE, as it stays the focused one of its own
            // group; an old object without a group really loses focus and gets DEFOCUSED.
            if (!send(i, last, h != nullptr ? KAV_EVENT_LEAVE : KAV_EVENT_DEFOCUSED, i)) return false;
            if (g != nullptr)
                kav_gui_group_focus_obj(target);
            else if (!send(i, target, KAV_EVENT_FOCUSED, i))
                return false;
        } else if (g != nullptr) {
            // Both objects share one group, so the group call alone handles the change and no
            // events are sent from here.
            kav_gui_group_focus_obj(target);
        } else {
            if (!send(i, last, KAV_EVENT_DEFOCUSED, i)) return false;
            if (!send(i, target, KAV_EVENT_FOCUSED, i)) return false;
        }
    }
    // Covers the branches that went through a group call, whose handlers may have reset the device
    // without a return value to show it.
    if (i->proc.reset_query) return false;
    pt.last_pressed = target;
    return true;
}

// Adds up movement until it is long enough to count as a swipe, then reports it once per press.
// The gesture_sent flag is cleared when a new object is pressed.
void gestureStep(KavCGuiIndev_t *i) {
    auto &pt = i->proc.types.pointer;
    if (pt.gesture_sent) return;
    KavCGuiObject_t *target = pt.act_obj;
    // Climbs past objects that pass gestures on to their parent. If the whole chain up to the root
    // does so, target ends as null and no gesture is reported.
    while (target != nullptr && kav_gui_obj_has_flag(target, KAV_GUI_OBJ_FLAG_GESTURE_BUBBLE))
        target = kav_gui_obj_get_parent(target);
    if (target == nullptr) return;
    const KavCGuiIndevDrv_t *drv = i->driver;
    // A slow sample on both axes restarts the sum, so a long but slow drag is no gesture. With a
    // minimum of 3 and a limit of 50, steps of 20, 20 and 20 reach 60 and fire, while a step of 2
    // in between starts again from 2.
    if (absCoord(pt.vect.x) < drv->gesture_min_velocity && absCoord(pt.vect.y) < drv->gesture_min_velocity)
        pt.gesture_sum = KavCGuiPoint_t{0, 0};
    pt.gesture_sum.x = static_cast<KavCGuiCoord_t>(pt.gesture_sum.x + pt.vect.x);
    pt.gesture_sum.y = static_cast<KavCGuiCoord_t>(pt.gesture_sum.y + pt.vect.y);
    const int16_t ax = absCoord(pt.gesture_sum.x), ay = absCoord(pt.gesture_sum.y);
    if (ax <= drv->gesture_limit && ay <= drv->gesture_limit) return;
    // The longer axis decides the direction; a tie counts as vertical.
    if (ay < ax)
        pt.gesture_dir = pt.gesture_sum.x > 0 ? KAV_DIR_RIGHT : KAV_DIR_LEFT;
    else
        pt.gesture_dir = pt.gesture_sum.y > 0 ? KAV_DIR_BOTTOM : KAV_DIR_TOP;
    pt.gesture_sent = 1;
    // The result can be dropped because pressProc tests reset_query right after this call.
    send(i, target, KAV_EVENT_GESTURE, i);
}

// Handles one pressed sample: finds the target, reports a change of target, updates the movement
// vectors, then tries scrolling, gesture and long press in that order.
void pressProc(KavCGuiIndev_t *i) {
    auto &pt = i->proc.types.pointer;
    _kav_indev_proc_t &p = i->proc;
    indev_obj_act = pt.act_obj;
    // After kav_indev_wait_release the rest of this press is ignored until releaseProc sees the
    // release.
    if (p.wait_until_release) return;

    KavCGuiObject_t *target = pt.act_obj;
    // A running scroll or PRESS_LOCK ties the press to its first object, even when the point
    // slides off it. Otherwise the object under the point is looked up again for each sample.
    const bool keep = pt.act_obj != nullptr && (pt.scroll_obj != nullptr ||
                                                kav_gui_obj_has_flag(pt.act_obj, KAV_GUI_OBJ_FLAG_PRESS_LOCK));
    if (!keep) {
        target = searchDisplay(i->driver->disp, &pt.act_point);
        if (pt.last_obj != nullptr) {
            // A throw of the previous press may still run: this press ends it.
            pt.scroll_throw_vect = KavCGuiPoint_t{0, 0};
            _kav_indev_scroll_throw_handler(i);
            if (p.reset_query) return;
        }
    }

    if (target != pt.act_obj) {
        // Makes the movement of this first sample zero. Without it, the distance from the previous
        // touch would count as a drag on the new object.
        pt.last_point = pt.act_point;
        KavCGuiObject_t *old = pt.act_obj;
        // PRESS_LOST goes out while act_obj still names the old object, so a handler that queries
        // the device sees a consistent state.
        if (old != nullptr && !send(i, old, KAV_EVENT_PRESS_LOST, i)) return;
        pt.act_obj = target;
        pt.last_obj = target;
        indev_obj_act = target;
        if (target != nullptr) {
            // The long press time starts over for each new target, also when the press merely slid
            // onto it from another object.
            p.pr_timestamp = kav_tick_get();
            p.long_pr_sent = 0;
            pt.scroll_dir = KAV_DIR_NONE;
            pt.gesture_dir = KAV_DIR_NONE;
            pt.gesture_sent = 0;
            pt.gesture_sum = KavCGuiPoint_t{0, 0};
            pt.vect = KavCGuiPoint_t{0, 0};
            pt.scroll_sum = KavCGuiPoint_t{0, 0};
            if (!send(i, target, KAV_EVENT_PRESSED, i)) return;
            // A PRESSED handler may have asked to wait for the release; the press is then over for
            // this object and must not move the focus.
            if (!p.wait_until_release && !focusOnPress(i, target)) return;
        }
    }

    pt.vect.x = static_cast<KavCGuiCoord_t>(pt.act_point.x - pt.last_point.x);
    pt.vect.y = static_cast<KavCGuiCoord_t>(pt.act_point.y - pt.last_point.y);
    // Averages the speed by taking half of the new movement and half of the old value. Steady
    // moves of 10 from rest give 5, 7, 8, so one jerky last sample does not decide the throw
    // alone.
    pt.scroll_throw_vect.x = static_cast<KavCGuiCoord_t>((pt.vect.x >> 1) + (pt.scroll_throw_vect.x >> 1));
    pt.scroll_throw_vect.y = static_cast<KavCGuiCoord_t>((pt.vect.y >> 1) + (pt.scroll_throw_vect.y >> 1));
    // Keeps the speed as it was under the press. The throw handler later reduces
    // scroll_throw_vect, while the prediction function still needs the starting value.
    pt.scroll_throw_vect_ori = pt.scroll_throw_vect;

    // Null when empty space is pressed, or when a handler above deleted the object.
    if (indev_obj_act == nullptr) return;
    if (!send(i, indev_obj_act, KAV_EVENT_PRESSING, i)) return;
    if (!p.wait_until_release) {
        _kav_indev_scroll_handler(i);
        if (p.reset_query) return;
    }
    // Once a scroll has begun, the press can no longer become a gesture or a long press.
    if (pt.scroll_obj != nullptr) return;
    gestureStep(i);
    if (p.reset_query || pt.scroll_obj != nullptr) return;
    const uint32_t now = kav_tick_get();
    if (!p.long_pr_sent) {
        if (kav_tick_elaps(p.pr_timestamp) > i->driver->long_press_time) {
            // The flag is set first: a handler that resets the device clears it.
            p.long_pr_sent = 1;
            p.longpr_rep_timestamp = now;
            send(i, indev_obj_act, KAV_EVENT_LONG_PRESSED, i);
        }
    } else if (kav_tick_elaps(p.longpr_rep_timestamp) > i->driver->long_press_repeat_time) {
        // Moving the timestamp forward spaces the repeats: with a repeat time of 100, the next one
        // comes when more than 100 have passed since this one.
        p.longpr_rep_timestamp = now;
        send(i, indev_obj_act, KAV_EVENT_LONG_PRESSED_REPEAT, i);
    }
}

// Handles one released sample. It also runs while the device is idle; act_obj is null by then, so
// no events are sent and only a running throw is advanced.
void releaseProc(KavCGuiIndev_t *i) {
    auto &pt = i->proc.types.pointer;
    _kav_indev_proc_t &p = i->proc;
    // The release that was waited for ends the ignored press silently, with neither RELEASED nor
    // CLICKED.
    if (p.wait_until_release) {
        p.pr_timestamp = 0;
        p.longpr_rep_timestamp = 0;
        p.wait_until_release = 0;
        indev_obj_act = nullptr;
        pt.act_obj = nullptr;
        pt.last_obj = nullptr;
        return;
    }
    indev_obj_act = pt.act_obj;
    if (pt.act_obj != nullptr) {
        KavCGuiObject_t *obj = pt.act_obj;
        if (!send(i, obj, KAV_EVENT_RELEASED, i)) return;
        // A press that turned into a scroll gets RELEASED but no click. After a long press
        // SHORT_CLICKED is left out, while CLICKED is still sent.
        if (pt.scroll_obj == nullptr) {
            if (!p.long_pr_sent && !send(i, obj, KAV_EVENT_SHORT_CLICKED, i)) return;
            if (!send(i, obj, KAV_EVENT_CLICKED, i)) return;
        }
        // Cleared only after the events so handlers can still query the object. Only act_obj is
        // cleared: last_obj stays, and that lets the next press find and stop a throw.
        pt.act_obj = nullptr;
        p.pr_timestamp = 0;
        p.longpr_rep_timestamp = 0;
    }
    // Each released sample moves the throw by one step, until the handler clears scroll_obj.
    if (pt.scroll_obj != nullptr) _kav_indev_scroll_throw_handler(i);
}

void pointerStep(KavCGuiIndev_t *i, const KavCGuiIndevData_t *data) {
    auto &pt = i->proc.types.pointer;
    // Stored before the rotation below, so this field stays in the driver's own coordinates.
    pt.last_raw_point = data->point;
    KavCGuiPoint_t p = data->point;
    const KavCGuiDispDrv_t *dd = i->driver->disp->driver;
    // Rotation 2 mirrors both axes, rotation 1 swaps them with one mirrored, and rotation 3 does
    // both in this order. On a 320 by 240 driver, raw (10, 20) becomes (219, 10) for rotation 1;
    // for rotation 3 it becomes (309, 219) first and then (20, 309).
    if (dd->rotated == 2 || dd->rotated == 3) {
        p.x = static_cast<KavCGuiCoord_t>(dd->hor_res - 1 - p.x);
        p.y = static_cast<KavCGuiCoord_t>(dd->ver_res - 1 - p.y);
    }
    if (dd->rotated == 1 || dd->rotated == 3) {
        const KavCGuiCoord_t x = p.x;
        p.x = static_cast<KavCGuiCoord_t>(dd->ver_res - 1 - p.y);
        p.y = x;
    }
    if (i->cursor != nullptr && (p.x != pt.last_point.x || p.y != pt.last_point.y))
        kav_gui_obj_set_pos(i->cursor, p.x, p.y);
    pt.act_point = p;
    if (i->proc.state == KAV_INDEV_STATE_PRESSED)
        pressProc(i);
    else
        releaseProc(i);
    // Must come after the press handling, which takes the movement as act_point minus last_point.
    pt.last_point = pt.act_point;
}

void buttonStep(KavCGuiIndev_t *i, const KavCGuiIndevData_t *data) {
    // Without a point table the button numbers cannot be placed on the screen, so the sample is
    // ignored.
    if (i->btn_points == nullptr) return;
    auto &pt = i->proc.types.pointer;
    // The number is used directly as an index, so the table needs an entry for each button the
    // driver can report.
    const KavCGuiPoint_t p = i->btn_points[data->btn_id];
    // Going from one button to another with no released sample between them would look like a
    // slide. Releasing first, while act_point still holds the old position, gives the old button's
    // object its click before the new press begins.
    if (i->proc.state == KAV_INDEV_STATE_PRESSED && (p.x != pt.last_point.x || p.y != pt.last_point.y))
        releaseProc(i);
    // The release above may have run a handler that reset the device; the new press then waits for
    // the next sample.
    if (i->proc.reset_query) return;
    pt.act_point = p;
    if (i->proc.state == KAV_INDEV_STATE_PRESSED)
        pressProc(i);
    else
        releaseProc(i);
    pt.last_point = pt.act_point;
}

void focusMove(KavCGuiGroup_t *g, bool next) {
    // Edit mode belongs to the object being left, so it ends before the focus moves on.
    kav_gui_group_set_editing(g, false);
    if (next)
        kav_gui_group_focus_next(g);
    else
        kav_gui_group_focus_prev(g);
}

// The focused object a keypad or encoder reading acts on, or null when the
// reading is swallowed: a press while a release is awaited, no group or no
// focused object. The awaited release itself clears the wait.
KavCGuiObject_t *focusedTarget(KavCGuiIndev_t *i, const KavCGuiIndevData_t *data) {
    _kav_indev_proc_t &p = i->proc;
    if (data->state == KAV_INDEV_STATE_PRESSED && p.wait_until_release) return nullptr;
    if (data->state == KAV_INDEV_STATE_RELEASED && p.wait_until_release) {
        p.wait_until_release = 0;
        p.long_pr_sent = 0;
        p.pr_timestamp = 0;
        // Makes the previous state equal to this one, so the calling step sees no change from
        // pressed to released and sends no click for the awaited release.
        p.types.keypad.last_state = KAV_INDEV_STATE_RELEASED;
    }
    if (i->group == nullptr) return nullptr;
    KavCGuiObject_t *obj = kav_gui_group_get_focused(i->group);
    if (obj != nullptr) indev_obj_act = obj;
    return obj;
}

// Compares the new state with the previous one to tell a fresh press, a held key and a release
// apart, and acts on the group's focused object. ENTER behaves like a pointer press; other keys
// are passed on as KEY events or move the focus.
void keypadStep(KavCGuiIndev_t *i, const KavCGuiIndevData_t *data) {
    _kav_indev_proc_t &p = i->proc;
    auto &kp = p.types.keypad;
    KavCGuiObject_t *obj = focusedTarget(i, data);
    if (obj == nullptr) return;
    KavCGuiGroup_t *g = i->group;

    // The old values are saved before being overwritten, since the branches below depend on the
    // change between them.
    const KavCGuiIndevState_t prevState = kp.last_state;
    const uint32_t prevKey = kp.last_key;
    kp.last_state = data->state;
    kp.last_key = data->key;
    const uint32_t key = data->key;

    if (data->state == KAV_INDEV_STATE_PRESSED && prevState == KAV_INDEV_STATE_RELEASED) {
        p.pr_timestamp = kav_tick_get();
        if (key == KAV_KEY_ENTER) {
            if (!sendKey(i, obj, KAV_KEY_ENTER)) return;
            send(i, obj, KAV_EVENT_PRESSED, i);
        } else if (key == KAV_KEY_ESC) {
            if (!sendKey(i, obj, KAV_KEY_ESC)) return;
            send(i, obj, KAV_EVENT_CANCEL, i);
        } else if (key == KAV_KEY_NEXT || key == KAV_KEY_PREV) {
            // An object with TAB_KEYS wants NEXT and PREV for itself; for others these keys move
            // the focus.
            if (kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_TAB_KEYS))
                sendKey(i, obj, key);
            else
                focusMove(g, key == KAV_KEY_NEXT);
        } else {
            sendKey(i, obj, key);
        }
    } else if (data->state == KAV_INDEV_STATE_PRESSED && prevState == KAV_INDEV_STATE_PRESSED) {
        if (key == KAV_KEY_ENTER && !send(i, obj, KAV_EVENT_PRESSING, i)) return;
        const uint32_t now = kav_tick_get();
        if (!p.long_pr_sent) {
            if (kav_tick_elaps(p.pr_timestamp) > i->driver->long_press_time) {
                // Set for any key, because it also opens the repeat branch below; the LONG_PRESSED
                // event itself is for ENTER alone.
                p.long_pr_sent = 1;
                if (key == KAV_KEY_ENTER) {
                    p.longpr_rep_timestamp = now;
                    send(i, obj, KAV_EVENT_LONG_PRESSED, i);
                }
            }
        } else if (kav_tick_elaps(p.longpr_rep_timestamp) > i->driver->long_press_repeat_time) {
            p.longpr_rep_timestamp = now;
            if (key == KAV_KEY_ENTER)
                send(i, obj, KAV_EVENT_LONG_PRESSED_REPEAT, i);
            else if (key == KAV_KEY_NEXT || key == KAV_KEY_PREV)
                focusMove(g, key == KAV_KEY_NEXT);
            else
                sendKey(i, obj, key);
        }
    } else if (data->state == KAV_INDEV_STATE_RELEASED && prevState == KAV_INDEV_STATE_PRESSED) {
        // The key of the previous sample decides here, as a released sample need not carry the key
        // that was let go.
        if (prevKey == KAV_KEY_ENTER) {
            if (!send(i, obj, KAV_EVENT_RELEASED, i)) return;
            if (!p.long_pr_sent && !send(i, obj, KAV_EVENT_SHORT_CLICKED, i)) return;
            if (!send(i, obj, KAV_EVENT_CLICKED, i)) return;
        }
        p.long_pr_sent = 0;
        p.pr_timestamp = 0;
    }
}

// Turns n steps into focus moves, or into arrow keys in edit mode. For example, 3 moves the focus
// on three times, while -2 in edit mode sends LEFT twice.
void encoderSteps(KavCGuiIndev_t *i, KavCGuiGroup_t *g, int32_t n) {
    for (int32_t k = 0; k < (n < 0 ? -n : n); ++k) {
        // Fetched again for each step, because the step before may have moved the focus, ended
        // edit mode or deleted the object.
        KavCGuiObject_t *obj = kav_gui_group_get_focused(g);
        if (obj == nullptr || i->proc.reset_query) return;
        if (!kav_gui_group_get_editing(g)) {
            if (n > 0)
                kav_gui_group_focus_next(g);
            else
                kav_gui_group_focus_prev(g);
        } else if (!sendKey(i, obj, n > 0 ? KAV_KEY_RIGHT : KAV_KEY_LEFT)) {
            return;
        }
    }
}

// Works like the keypad step, but ENTER also switches between navigating the group and editing the
// focused object. Turning is collected in steps and carried out at the end.
void encoderStep(KavCGuiIndev_t *i, const KavCGuiIndevData_t *data) {
    _kav_indev_proc_t &p = i->proc;
    auto &kp = p.types.keypad;
    KavCGuiObject_t *obj = focusedTarget(i, data);
    if (obj == nullptr) return;
    KavCGuiGroup_t *g = i->group;
    // Turning while the knob is held down is dropped, so a press cannot shift the focus by
    // accident.
    int32_t steps = data->state == KAV_INDEV_STATE_PRESSED ? 0 : data->enc_diff;
    // Scrollable objects count as editable too: in edit mode they receive the arrow keys.
    const bool editable = kav_gui_obj_is_editable(obj) || kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    const KavCGuiIndevState_t prevState = kp.last_state;
    const uint32_t prevKey = kp.last_key;
    kp.last_state = data->state;
    kp.last_key = data->key;
    const uint32_t key = data->key;

    if (data->state == KAV_INDEV_STATE_PRESSED && prevState == KAV_INDEV_STATE_RELEASED) {
        p.pr_timestamp = kav_tick_get();
        if (key == KAV_KEY_ENTER) {
            // An editable object outside edit mode gets no PRESSED, since letting go will only
            // enter edit mode and send no matching RELEASED.
            if ((!editable || kav_gui_group_get_editing(g)) && !send(i, obj, KAV_EVENT_PRESSED, i)) return;
        } else if (key == KAV_KEY_LEFT) {
            // LEFT and RIGHT keys count as one turn step back or forward, so they follow the same
            // path as the knob.
            --steps;
        } else if (key == KAV_KEY_RIGHT) {
            ++steps;
        } else if (key == KAV_KEY_ESC) {
            if (!sendKey(i, obj, KAV_KEY_ESC)) return;
            if (!send(i, obj, KAV_EVENT_CANCEL, i)) return;
        } else if (!sendKey(i, obj, key)) {
            return;
        }
    } else if (data->state == KAV_INDEV_STATE_PRESSED && prevState == KAV_INDEV_STATE_PRESSED) {
        const uint32_t now = kav_tick_get();
        if (!p.long_pr_sent) {
            if (kav_tick_elaps(p.pr_timestamp) > i->driver->long_press_time) {
                p.long_pr_sent = 1;
                p.longpr_rep_timestamp = now;
                if (key == KAV_KEY_ENTER) {
                    if (!editable) {
                        if (!send(i, obj, KAV_EVENT_LONG_PRESSED, i)) return;
                    } else if (kav_gui_group_get_obj_count(g) > 1) {
                        kav_gui_group_set_editing(g, !kav_gui_group_get_editing(g));
                        if (p.reset_query) return;
                        kav_gui_obj_clear_state(obj, KAV_STATE_PRESSED);
                    }
                }
            }
        } else if (kav_tick_elaps(p.longpr_rep_timestamp) > i->driver->long_press_repeat_time) {
            p.longpr_rep_timestamp = now;
            if (key == KAV_KEY_ENTER) {
                if (!send(i, obj, KAV_EVENT_LONG_PRESSED_REPEAT, i)) return;
            } else if (key == KAV_KEY_LEFT) {
                --steps;
            } else if (key == KAV_KEY_RIGHT) {
                ++steps;
            } else if (!sendKey(i, obj, key)) {
                return;
            }
        }
    } else if (data->state == KAV_INDEV_STATE_RELEASED && prevState == KAV_INDEV_STATE_PRESSED) {
        if (prevKey == KAV_KEY_ENTER) {
            // True when this press was already used up by the edit mode toggle of a long press.
            const bool lpInGroup = p.long_pr_sent && kav_gui_group_get_obj_count(g) > 1;
            if (!editable) {
                if (!send(i, obj, KAV_EVENT_RELEASED, i)) return;
                if (!p.long_pr_sent && !send(i, obj, KAV_EVENT_SHORT_CLICKED, i)) return;
                if (!send(i, obj, KAV_EVENT_CLICKED, i)) return;
            } else if (kav_gui_group_get_editing(g)) {
                // An ordinary press in edit mode is a full click followed by the ENTER key. If the
                // long press has just switched editing on, its release must not click as well, so
                // only the pressed look is removed.
                if (!lpInGroup) {
                    if (!send(i, obj, KAV_EVENT_RELEASED, i)) return;
                    if (!send(i, obj, KAV_EVENT_SHORT_CLICKED, i)) return;
                    if (!send(i, obj, KAV_EVENT_CLICKED, i)) return;
                    if (!sendKey(i, obj, KAV_KEY_ENTER)) return;
                } else {
                    kav_gui_obj_clear_state(obj, KAV_STATE_PRESSED);
                }
            } else if (!p.long_pr_sent) {
                kav_gui_group_set_editing(g, true);
                if (p.reset_query) return;
            }
        }
        p.long_pr_sent = 0;
        p.pr_timestamp = 0;
    }
    // Comes last, so a change of edit mode made above already decides whether these steps move the
    // focus or send keys.
    if (steps != 0) encoderSteps(i, g, steps);
}

}  // namespace

// Runs one read cycle for the device in the timer's user_data. While it runs, kav_indev_get_act
// names the device, which lets handlers find out where their event came from.
void kav_indev_read_timer_cb(KavCGuiTimer_t *timer) {
    KavCGuiIndev_t *i = static_cast<KavCGuiIndev_t *>(timer->user_data);
    if (i == nullptr) return;
    indev_act = i;
    auto finish = [&] {
        _KavCGuiInput_rest(i);
        indev_act = nullptr;
        indev_obj_act = nullptr;
    };
    if (i->driver->disp == nullptr) {
        indev_act = nullptr;
        return;
    }
    // Takes care of resets requested between two timer runs, before old press state can meet new
    // data.
    if (i->proc.reset_query) applyReset(i);
    if (i->proc.disabled) {
        finish();
        return;
    }
    KavCGuiIndevData_t data;
    // Drivers that buffer samples are drained in one run, so short presses between two timer ticks
    // are not lost.
    do {
        _kav_indev_read(i, &data);
        // The driver's own read code may have asked for a reset, which has to be applied before
        // the new sample is used.
        if (i->proc.reset_query) applyReset(i);
        indev_obj_act = nullptr;
        i->proc.state = data.state;
        // Pressing or turning the encoder counts as user activity on the display; a pointer that
        // just hovers does not.
        if (data.state == KAV_INDEV_STATE_PRESSED ||
            (i->driver->type == KAV_INDEV_TYPE_ENCODER && data.enc_diff != 0))
            i->driver->disp->last_activity_time = kav_tick_get();
        switch (i->driver->type) {
            case KAV_INDEV_TYPE_POINTER: pointerStep(i, &data); break;
            case KAV_INDEV_TYPE_KEYPAD: keypadStep(i, &data); break;
            case KAV_INDEV_TYPE_ENCODER: encoderStep(i, &data); break;
            case KAV_INDEV_TYPE_BUTTON: buttonStep(i, &data); break;
            default: break;
        }
        // Applied before the next buffered sample, because the steps treat a set reset_query as an
        // order to stop.
        if (i->proc.reset_query) applyReset(i);
    } while (data.continue_reading && !i->proc.disabled);
    finish();
}

// Null outside a read cycle, as the timer callback clears it when it ends.
KavCGuiIndev_t *kav_indev_get_act(void) { return indev_act; }
KavCGuiObject_t *kav_indev_get_obj_act(void) { return indev_obj_act; }
KavCGuiIndevType_t kav_indev_get_type(const KavCGuiIndev_t *indev) {
    return indev != nullptr ? indev->driver->type : static_cast<KavCGuiIndevType_t>(KAV_INDEV_TYPE_NONE);
}

void kav_indev_enable(KavCGuiIndev_t *indev, bool en) {
    if (indev == nullptr) return;
    // Only the flag changes: a press in progress keeps its state, and reading stops once the
    // current sample is done.
    indev->proc.disabled = en ? 0 : 1;
    if (en) _KavCGuiInput_wake(indev);
}

namespace {
void resetOne(KavCGuiIndev_t *i, KavCGuiObject_t *obj) {
    // Just requests the reset, because this may be called from a handler in the middle of a step.
    // The rest is left to applyReset, while pointers to obj are dropped right here so that nothing
    // reaches it in the meantime.
    i->proc.reset_query = 1;
    const KavCGuiIndevType_t t = i->driver->type;
    if (t != KAV_INDEV_TYPE_POINTER && t != KAV_INDEV_TYPE_KEYPAD && t != KAV_INDEV_TYPE_BUTTON) return;
    if (obj == nullptr || i->cursor == obj) i->cursor = nullptr;
    // A keypad's union holds its key state, not these fields.
    if (!hasPointerFields(i)) return;
    auto &pt = i->proc.types.pointer;
    // A null obj matches everything. The focus memory is cleared only here or on deletion, since
    // applyReset leaves it in place.
    if (obj == nullptr || pt.last_pressed == obj) pt.last_pressed = nullptr;
    if (obj == nullptr || pt.act_obj == obj) pt.act_obj = nullptr;
    if (obj == nullptr || pt.last_obj == obj) pt.last_obj = nullptr;
    if (obj == nullptr || pt.scroll_obj == obj) pt.scroll_obj = nullptr;
}
}  // namespace

// A null device resets all devices; a null obj drops all object references instead of those to one
// object.
void kav_indev_reset(KavCGuiIndev_t *indev, KavCGuiObject_t *obj) {
    if (indev == nullptr) {
        for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i))
            resetOne(i, obj);
        indev_obj_act = nullptr;
        return;
    }
    resetOne(indev, obj);
    // Resetting another device must not disturb the object that the current one is working on.
    if (indev_act == indev) indev_obj_act = nullptr;
}

// Drops the references that devices hold to an object being deleted. The object must still be
// readable, because its group is looked up here.
void _kav_indev_obj_deleted(KavCGuiObject_t *obj) {
    for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i)) {
        if (i->cursor == obj) kav_indev_reset(i, obj);
        if (hasPointerFields(i)) {
            auto &pt = i->proc.types.pointer;
            if (pt.act_obj == obj || pt.last_obj == obj || pt.scroll_obj == obj) kav_indev_reset(i, obj);
            // Having been focused earlier is no reason to break off a press, so the reference is
            // dropped without a reset.
            if (pt.last_pressed == obj) pt.last_pressed = nullptr;
        }
        // Keypads and encoders store no object pointers, so they are matched through the group and
        // the object in work.
        if (i->group != nullptr && i->group == kav_gui_obj_get_group(obj) && indev_obj_act == obj)
            kav_indev_reset(i, obj);
    }
    // The object being worked on now must never be touched again, whichever
    // device reached it.
    if (indev_obj_act == obj) indev_obj_act = nullptr;
}

// Restarts the long press count for a press that is still held. It can then raise LONG_PRESSED
// again, and a release before that sends SHORT_CLICKED.
void kav_indev_reset_long_press(KavCGuiIndev_t *indev) {
    if (indev == nullptr) return;
    indev->proc.long_pr_sent = 0;
    indev->proc.pr_timestamp = kav_tick_get();
    indev->proc.longpr_rep_timestamp = kav_tick_get();
}

void kav_indev_set_cursor(KavCGuiIndev_t *indev, KavCGuiObject_t *cur_obj) {
    if (indev == nullptr || indev->driver->type != KAV_INDEV_TYPE_POINTER) return;
    indev->cursor = cur_obj;
    if (cur_obj == nullptr) return;
    // The system layer keeps the cursor above the screen content. The parent is set before the
    // position, which is relative to it.
    kav_gui_obj_set_parent(cur_obj, kav_disp_get_layer_sys(indev->driver->disp));
    kav_gui_obj_set_pos(cur_obj, indev->proc.types.pointer.act_point.x, indev->proc.types.pointer.act_point.y);
    // The cursor sits right at the pressed point on the layer searched first, so it must not be
    // taken as the target.
    kav_gui_obj_clear_flag(cur_obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    kav_gui_obj_add_flag(cur_obj, KAV_GUI_OBJ_FLAG_IGNORE_LAYOUT | KAV_GUI_OBJ_FLAG_FLOATING);
}

void kav_indev_set_group(KavCGuiIndev_t *indev, KavCGuiGroup_t *group) {
    if (indev == nullptr) return;
    const KavCGuiIndevType_t t = indev->driver->type;
    // Other device types ignore the call, as their steps never use a group.
    if (t == KAV_INDEV_TYPE_KEYPAD || t == KAV_INDEV_TYPE_ENCODER) indev->group = group;
}

void kav_indev_set_button_points(KavCGuiIndev_t *indev, const KavCGuiPoint_t points[]) {
    // The pointer is kept, not the points, so the array must live as long as the device uses it.
    if (indev != nullptr && indev->driver->type == KAV_INDEV_TYPE_BUTTON) indev->btn_points = points;
}

// Keypads and encoders have no position and report (-1, -1), which callers can tell apart from the
// (0, 0) given for a null device.
void kav_indev_get_point(const KavCGuiIndev_t *indev, KavCGuiPoint_t *point) {
    if (point == nullptr) return;
    if (indev == nullptr) {
        *point = KavCGuiPoint_t{0, 0};
    } else if (hasPointerFields(indev)) {
        *point = indev->proc.types.pointer.act_point;
    } else {
        *point = KavCGuiPoint_t{-1, -1};
    }
}

KavCGuiDir_t kav_indev_get_gesture_dir(const KavCGuiIndev_t *indev) {
    if (indev == nullptr || !hasPointerFields(indev)) return KAV_DIR_NONE;
    // Keeps its value after the release, until the next press on an object sets it back to none.
    return static_cast<KavCGuiDir_t>(indev->proc.types.pointer.gesture_dir);
}

uint32_t kav_indev_get_key(const KavCGuiIndev_t *indev) {
    return indev != nullptr && indev->driver->type == KAV_INDEV_TYPE_KEYPAD ? indev->proc.types.keypad.last_key : 0;
}

KavCGuiDir_t kav_indev_get_scroll_dir(const KavCGuiIndev_t *indev) {
    if (indev == nullptr || !hasPointerFields(indev)) return KAV_DIR_NONE;
    return static_cast<KavCGuiDir_t>(indev->proc.types.pointer.scroll_dir);
}

KavCGuiObject_t *kav_indev_get_scroll_obj(const KavCGuiIndev_t *indev) {
    // Still set after the release while a throw is running, so it also tells whether scrolling has
    // come to rest.
    return indev != nullptr && hasPointerFields(indev) ? indev->proc.types.pointer.scroll_obj : nullptr;
}

void kav_indev_get_vect(const KavCGuiIndev_t *indev, KavCGuiPoint_t *point) {
    if (point == nullptr) return;
    *point = indev != nullptr && hasPointerFields(indev) ? indev->proc.types.pointer.vect : KavCGuiPoint_t{0, 0};
}

// Drops the rest of the current press: no further events until the release, which is then
// swallowed too. A handler can use it to prevent the click that would follow.
void kav_indev_wait_release(KavCGuiIndev_t *indev) {
    if (indev == nullptr) return;
    indev->proc.wait_until_release = 1;
    _KavCGuiInput_wake(indev);
}

// Finds the deepest object at the point by searching children before the object itself. A hidden
// object takes its whole subtree out of the search.
KavCGuiObject_t *kav_indev_search_obj(KavCGuiObject_t *obj, KavCGuiPoint_t *point) {
    if (obj == nullptr || point == nullptr) return nullptr;
    if (kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN)) return nullptr;
    const bool hit = kav_gui_obj_hit_test(obj, point);
    // Children outside their parent's area can be hit only if the parent lets them overflow
    // visibly.
    if (_kav_area_is_point_on(&obj->coords, point, 0) ||
        kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        // Goes from the last child to the first, so where siblings overlap the later one wins.
        for (int32_t k = static_cast<int32_t>(kav_gui_obj_get_child_cnt(obj)) - 1; k >= 0; --k) {
            KavCGuiObject_t *found = kav_indev_search_obj(kav_gui_obj_get_child(obj, k), point);
            if (found != nullptr) return found;
        }
    }
    return hit ? obj : nullptr;
}
