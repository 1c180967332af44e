/*
 * Drives pointer, button, encoder and keypad devices with scripted readings and checks the events,
 * focus changes and device state that result. A test calls read(), which stores the next reading
 * in a ScriptedDriver and runs the clock for 30 ms; the library then fetches it through the
 * driver's callback and sends events to objects. recordCb, attached to the screen and to the
 * objects made by box(), appends the input events to g_events, where codesOf() and count() look
 * them up. Tests clear that list after set-up reads so that only the steps of interest are judged.
 * The keypad tests build on the same fixture and add a group of three objects.
 */
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/notification/KavCGuiNotification.h"
#include "kavCGui/screen/KavCGuiScreen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One recorded event: which object, which code, when, with which key.
struct Ev {
    // May point to an object deleted since. It serves for comparing addresses and must not be
    // dereferenced.
    KavCGuiObject_t *obj;
    KavCGuiEventCode_t code;
    uint32_t tick;
    uint32_t key;
    // Time and key are left out, so two events are equal when the same object got the same code.
    bool operator==(const Ev &o) const { return obj == o.obj && code == o.code; }
};

// Global because event callbacks are plain functions. The fixture empties it before and after each
// test.
std::vector<Ev> g_events;

// Relies on the order of the event enum: the codes from PRESSED to LEAVE form one block, and
// CANCEL and READY lie outside it. Drawing, layout and deletion events would otherwise flood the
// exact sequences compared below.
bool isInputCode(KavCGuiEventCode_t c) {
    return (c >= KAV_EVENT_PRESSED && c <= KAV_EVENT_LEAVE) || c == KAV_EVENT_CANCEL || c == KAV_EVENT_READY;
}

void recordCb(KavCGuiEvent_t *e) {
    const KavCGuiEventCode_t c = kav_gui_event_get_code(e);
    if (!isInputCode(c)) return;
    // Bubbled events are recorded once, at their target.
    if (kav_gui_event_get_current_target(e) != kav_gui_event_get_target(e)) return;
    g_events.push_back({kav_gui_event_get_target(e), c, kav_tick_get(), kav_gui_event_get_key(e)});
}

// A driver whose readings the test scripts.
struct ScriptedDriver {
    // The library passes only this member's address to read(), which casts it back to the whole
    // struct, so it has to come first.
    KavCGuiIndevDrv_t drv{};
    KavCGuiIndevData_t next{};
    int reads = 0;
    static void read(KavCGuiIndevDrv_t *d, KavCGuiIndevData_t *data) {
        ScriptedDriver *s = reinterpret_cast<ScriptedDriver *>(d);
        const KavCGuiPoint_t preset = data->point;
        *data = s->next;
        // Copying the whole reading also overwrites the point that the caller had filled in.
        // Devices other than pointers do not report a point of their own, so theirs is put back.
        if (s->drv.type != KAV_INDEV_TYPE_POINTER) data->point = preset;
        ++s->reads;
    }
    explicit ScriptedDriver(KavCGuiIndevType_t type) {
        // Writes the defaults and so must run before the type and the callback are set.
        // Registration is left to the test, which may first set a feedback callback or never
        // register at all.
        kav_indev_drv_init(&drv);
        drv.type = type;
        drv.read_cb = read;
    }
    // The device must not outlive its driver.
    ~ScriptedDriver() {
        // Searches the device list instead of keeping a handle, because a test may have deleted
        // the device, failed to register it or moved it to another driver. The successor is
        // fetched before the deletion, as the deleted node can no longer be asked for it.
        for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr;) {
            KavCGuiIndev_t *after = kav_indev_get_next(i);
            if (i->driver == &drv) kav_indev_delete(i);
            i = after;
        }
    }
    // A copy would have a drv at another address, which no device refers to, while the device went
    // on reading the original.
    ScriptedDriver(const ScriptedDriver &) = delete;
    ScriptedDriver &operator=(const ScriptedDriver &) = delete;
};
// Guards the cast in read(): a member placed before drv would make it compute a wrong address.
static_assert(offsetof(ScriptedDriver, drv) == 0, "the driver comes first");

class KavCGuiIndevTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since screen() is needed for attaching the recorder.
        kavtest::GuiTest::SetUp();
        g_events.clear();
        // Presses that hit no box go to the screen, so it is recorded as well.
        kav_gui_obj_add_event_cb(screen(), recordCb, KAV_EVENT_ALL, nullptr);
    }
    void TearDown() override {
        g_events.clear();
        kavtest::GuiTest::TearDown();
    }
    // The position is relative to the parent, so a box at (10, 10) inside one at (100, 100) starts
    // at (110, 110) on the screen.
    KavCGuiObject_t *box(KavCGuiObject_t *parent, int16_t x, int16_t y, int16_t w, int16_t h) {
        KavCGuiObject_t *o = kav_gui_obj_create(parent);
        kav_gui_obj_set_pos(o, x, y);
        kav_gui_obj_set_size(o, w, h);
        kav_gui_obj_add_event_cb(o, recordCb, KAV_EVENT_ALL, nullptr);
        // Focus follows presses only where a test asks for it.
        kav_gui_obj_clear_flag(o, KAV_GUI_OBJ_FLAG_CLICK_FOCUSABLE);
        // Puts the coordinates in force at once, so that a press in the very next read can hit the
        // object.
        kav_gui_obj_update_layout(o);
        return o;
    }
    // Sets the next reading and lets the read timer run once.
    void read(ScriptedDriver &d, KavCGuiIndevState_t state, int16_t x = 0, int16_t y = 0, uint32_t key = 0) {
        // Fields not set here, such as enc_diff and btn_id, keep their value from one reading to
        // the next until the test changes them.
        d.next.state = state;
        d.next.point = KavCGuiPoint_t{x, y};
        d.next.key = key;
        runMs(30);
    }
    // Gives the codes in the order received; nullptr selects the events of every object.
    static std::vector<KavCGuiEventCode_t> codesOf(KavCGuiObject_t *obj) {
        std::vector<KavCGuiEventCode_t> v;
        for (const Ev &e : g_events)
            if (obj == nullptr || e.obj == obj) v.push_back(e.code);
        return v;
    }
    static int count(KavCGuiObject_t *obj, KavCGuiEventCode_t code) {
        int n = 0;
        for (const Ev &e : g_events) n += (e.obj == obj && e.code == code) ? 1 : 0;
        return n;
    }
};

TEST_F(KavCGuiIndevTest, DriverDefaultsAndRegistration) {
    KavCGuiIndevDrv_t d;
    // Fills the struct with a non-zero pattern, so a field that the init call forgot to write
    // cannot pass as a zero or null default.
    std::memset(static_cast<void *>(&d), 0xA5, sizeof d);
    kav_indev_drv_init(&d);
    EXPECT_EQ(d.type, KAV_INDEV_TYPE_NONE);
    EXPECT_EQ(d.read_cb, nullptr);
    EXPECT_EQ(d.feedback_cb, nullptr);
    EXPECT_EQ(d.disp, nullptr);
    EXPECT_EQ(d.read_timer, nullptr);
    EXPECT_EQ(d.scroll_limit, 10);
    EXPECT_EQ(d.scroll_throw, 10);
    EXPECT_EQ(d.gesture_min_velocity, 3);
    EXPECT_EQ(d.gesture_limit, 50);
    EXPECT_EQ(d.long_press_time, 400);
    EXPECT_EQ(d.long_press_repeat_time, 100);

    ScriptedDriver a(KAV_INDEV_TYPE_POINTER), b(KAV_INDEV_TYPE_KEYPAD);
    KavCGuiIndev_t *ia = kav_indev_drv_register(&a.drv);
    KavCGuiIndev_t *ib = kav_indev_drv_register(&b.drv);
    ASSERT_NE(ia, nullptr);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(a.drv.disp, disp_);
    EXPECT_NE(a.drv.read_timer, nullptr);
    EXPECT_EQ(kav_indev_get_next(nullptr), ib);  // newest first
    EXPECT_EQ(kav_indev_get_next(ib), ia);
    EXPECT_EQ(kav_indev_get_next(ia), nullptr);
    EXPECT_EQ(kav_indev_get_read_timer(disp_), disp_->refr_timer);
    kav_indev_delete(ib);
    // Deleting the newest device makes the older one the head of the list again, and the driver of
    // the deleted one loses its timer pointer.
    EXPECT_EQ(kav_indev_get_next(nullptr), ia);
    EXPECT_EQ(b.drv.read_timer, nullptr);

    ScriptedDriver never(KAV_INDEV_TYPE_POINTER);
    // The setting belongs to a device and not to its driver. A driver that was never registered,
    // or a null one, therefore changes nothing and returns 0.
    EXPECT_EQ(KavCGuiInput_setDriverEventDriven(&never.drv, true), 0);
    EXPECT_EQ(KavCGuiInput_setDriverEventDriven(nullptr, false), 0);
    EXPECT_EQ(KavCGuiInput_setDriverEventDriven(&a.drv, true), 1);
    EXPECT_TRUE(ia->proc.event_driven);

    // Repeats the registration with allocations made to fail. Either no failure struck and the
    // device exists, or the call returns null and leaves no trace: no timer in the driver, and ia
    // still at the head of the device list.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        ScriptedDriver c(KAV_INDEV_TYPE_POINTER);
        KavCGuiIndev_t *ic = kav_indev_drv_register(&c.drv);
        // The injected failure is switched off before anything is checked, so it cannot strike in
        // the checks or the clean-up.
        if (!fail.disarm()) {
            ASSERT_NE(ic, nullptr);
            kav_indev_delete(ic);
            return;
        }
        EXPECT_EQ(ic, nullptr);
        EXPECT_EQ(c.drv.read_timer, nullptr);
        EXPECT_EQ(kav_indev_get_next(nullptr), ia);
    });
}

TEST_F(KavCGuiIndevTest, UpdatingTheDriverAndWaitingForARelease) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    ScriptedDriver d1(KAV_INDEV_TYPE_POINTER), d2(KAV_INDEV_TYPE_POINTER);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&d1.drv);
    runMs(30);
    // Moves the living device to another driver: the old driver loses its read timer and the new
    // one gets one, while the device itself stays the same.
    kav_indev_drv_update(indev, &d2.drv);
    EXPECT_EQ(d1.drv.read_timer, nullptr);
    ASSERT_NE(d2.drv.read_timer, nullptr);
    EXPECT_EQ(indev->driver, &d2.drv);
    // If this count still grew after the switch, the old driver's callback would still be in use.
    const int before = d1.reads;
    g_events.clear();
    read(d2, KAV_INDEV_STATE_PRESSED, 120, 120);
    EXPECT_EQ(d1.reads, before);
    EXPECT_EQ(count(a, KAV_EVENT_PRESSED), 1);
    // Waiting for the release: the rest of this press reports nothing.
    kav_indev_wait_release(indev);
    // The wait covers the held read and the release that ends it, so neither RELEASED nor CLICKED
    // reaches the object for this press.
    read(d2, KAV_INDEV_STATE_PRESSED, 120, 120);
    read(d2, KAV_INDEV_STATE_RELEASED, 120, 120);
    EXPECT_EQ(count(a, KAV_EVENT_CLICKED), 0);
    EXPECT_EQ(count(a, KAV_EVENT_RELEASED), 0);
    // The next press is an ordinary one again.
    read(d2, KAV_INDEV_STATE_PRESSED, 120, 120);
    read(d2, KAV_INDEV_STATE_RELEASED, 120, 120);
    EXPECT_EQ(count(a, KAV_EVENT_CLICKED), 1);
    kav_indev_delete(indev);
}

TEST(KavCGuiIndevNoDisplay, RegisteringWithoutADisplayMakesNothing) {
    // A plain TEST without the fixture, because the fixture creates a display. It must therefore
    // start and stop the library itself.
    kav_gui_init();
    int timers = 0;
    // Counts the timers up here and down again after the failed registration. A result of 0 shows
    // that no read timer was left behind and none was lost.
    for (KavCGuiTimer_t *t = kav_timer_get_next(nullptr); t != nullptr; t = kav_timer_get_next(t)) ++timers;
    ScriptedDriver a(KAV_INDEV_TYPE_POINTER);
    EXPECT_EQ(kav_indev_drv_register(&a.drv), nullptr);
    EXPECT_EQ(a.drv.read_timer, nullptr);
    EXPECT_EQ(kav_indev_get_next(nullptr), nullptr);
    for (KavCGuiTimer_t *t = kav_timer_get_next(nullptr); t != nullptr; t = kav_timer_get_next(t)) --timers;
    EXPECT_EQ(timers, 0);
    kav_deinit();
}

TEST_F(KavCGuiIndevTest, ShortClickAndLongPressTimelines) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    ASSERT_NE(kav_indev_drv_register(&d.drv), nullptr);
    runMs(30);  // the first read applies the initial reset
    g_events.clear();

    read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
    read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
    read(d, KAV_INDEV_STATE_RELEASED, 120, 120);
    // The first pressed read sends both PRESSED and PRESSING, the second only PRESSING. The
    // release sends the last three codes in one read.
    EXPECT_EQ(codesOf(a), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_PRESSED, KAV_EVENT_PRESSING, KAV_EVENT_PRESSING,
                                                           KAV_EVENT_RELEASED, KAV_EVENT_SHORT_CLICKED,
                                                           KAV_EVENT_CLICKED}));

    g_events.clear();
    const uint32_t start = kav_tick_get();
    // 34 reads, the last one 1020 ms after start. With reads exactly every 30 ms, the press is
    // seen at 30 and the long press at 450, the first read more than 400 ms after the press.
    // Repeats follow at 570, 690, 810 and 930, the four required below.
    for (int t = 0; t < 1000; t += 30) read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
    read(d, KAV_INDEV_STATE_RELEASED, 120, 120);
    ASSERT_EQ(count(a, KAV_EVENT_LONG_PRESSED), 1);
    std::vector<uint32_t> repeats;
    for (const Ev &e : g_events) {
        if (e.code == KAV_EVENT_LONG_PRESSED) {
            EXPECT_GT(e.tick - start, 400u);
            // The allowance is two read periods: one until the press is first seen, and one
            // because the time limit can pass between reads.
            EXPECT_LE(e.tick - start, 400u + 60u);
        }
        if (e.code == KAV_EVENT_LONG_PRESSED_REPEAT) repeats.push_back(e.tick);
    }
    ASSERT_GE(repeats.size(), 4u);
    for (size_t k = 1; k < repeats.size(); ++k) {
        // A repeat needs more than 100 ms and can only be noticed at a read, so each gap may run
        // up to one period over.
        EXPECT_GT(repeats[k] - repeats[k - 1], 100u);
        EXPECT_LE(repeats[k] - repeats[k - 1], 130u);
    }
    EXPECT_EQ(count(a, KAV_EVENT_SHORT_CLICKED), 0);
    // A long press gives up only the short click; the release still ends with CLICKED.
    EXPECT_EQ(codesOf(a).back(), KAV_EVENT_CLICKED);
    EXPECT_EQ(count(a, KAV_EVENT_RELEASED), 1);
}

TEST_F(KavCGuiIndevTest, MovingOntoAnotherObjectLosesThePressUnlessLocked) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    KavCGuiObject_t *b = box(screen(), 200, 100, 50, 50);
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    ASSERT_NE(kav_indev_drv_register(&d.drv), nullptr);
    runMs(30);
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "press lock" : "no press lock");
        if (locked)
            kav_gui_obj_add_flag(a, KAV_GUI_OBJ_FLAG_PRESS_LOCK);
        else
            kav_gui_obj_clear_flag(a, KAV_GUI_OBJ_FLAG_PRESS_LOCK);
        g_events.clear();
        read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
        // The pointer jumps from a onto b in a single read while it stays pressed. The press lock
        // of a decides which of them owns the rest of the press.
        read(d, KAV_INDEV_STATE_PRESSED, 220, 120);
        read(d, KAV_INDEV_STATE_RELEASED, 220, 120);
        if (locked) {
            EXPECT_EQ(count(a, KAV_EVENT_PRESS_LOST), 0);
            EXPECT_EQ(count(a, KAV_EVENT_CLICKED), 1);
            EXPECT_EQ(count(b, KAV_EVENT_PRESSED), 0);
        } else {
            // Without the lock a gets PRESS_LOST in place of a click, and b is pressed and clicked
            // as if the press had begun on it.
            EXPECT_EQ(count(a, KAV_EVENT_PRESS_LOST), 1);
            EXPECT_EQ(count(a, KAV_EVENT_CLICKED), 0);
            EXPECT_EQ(count(b, KAV_EVENT_PRESSED), 1);
            EXPECT_EQ(count(b, KAV_EVENT_CLICKED), 1);
        }
    }
}

TEST_F(KavCGuiIndevTest, SwipeSendsOneGestureToTheFirstObjectThatDoesNotBubbleIt) {
    KavCGuiObject_t *parent = box(screen(), 0, 0, 400, 300);
    // Objects pass gestures on to their parent by default, as the assertion on child confirms.
    // Clearing the flag makes parent the place where the gesture stops.
    kav_gui_obj_clear_flag(parent, KAV_GUI_OBJ_FLAG_GESTURE_BUBBLE);
    KavCGuiObject_t *child = box(parent, 0, 0, 400, 300);
    ASSERT_TRUE(kav_gui_obj_has_flag(child, KAV_GUI_OBJ_FLAG_GESTURE_BUBBLE));
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&d.drv);
    runMs(30);
    g_events.clear();
    // 12 moves of 5 pixels exceed the minimum speed of 3 and add up to 60, past the gesture limit
    // of 50. The moves left after the limit must not send a second gesture.
    for (int x = 10; x <= 10 + 60; x += 5) read(d, KAV_INDEV_STATE_PRESSED, static_cast<int16_t>(x), 50);
    EXPECT_EQ(count(parent, KAV_EVENT_GESTURE), 1);
    EXPECT_EQ(count(child, KAV_EVENT_GESTURE), 0);
    EXPECT_EQ(kav_indev_get_gesture_dir(indev), KAV_DIR_RIGHT);
    read(d, KAV_INDEV_STATE_RELEASED, 70, 50);

    // Slow movement restarts the sum: no gesture.
    g_events.clear();
    // The path of 90 pixels would be long enough, but 2 pixels per read are below the minimum
    // speed, so the sum never builds up.
    for (int y = 10; y <= 100; y += 2) read(d, KAV_INDEV_STATE_PRESSED, 50, static_cast<int16_t>(y));
    EXPECT_EQ(count(parent, KAV_EVENT_GESTURE), 0);
    read(d, KAV_INDEV_STATE_RELEASED, 50, 100);
}

TEST_F(KavCGuiIndevTest, RotatedDisplayTurnsThePoint) {
    KavCGuiObject_t *corner = box(screen(), 790, 470, 10, 10);
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&d.drv);
    // Set directly in the display driver without an update call; the next reading already uses the
    // new value.
    drv_.rotated = 2;
    runMs(30);
    g_events.clear();
    read(d, KAV_INDEV_STATE_PRESSED, 0, 0);
    KavCGuiPoint_t p{};
    kav_indev_get_point(indev, &p);
    // A half turn on the 800 x 480 display sends (0, 0) to the opposite corner: 800 - 1 - 0 = 799
    // and 480 - 1 - 0 = 479, inside the corner box.
    EXPECT_EQ(p.x, 799);
    EXPECT_EQ(p.y, 479);
    EXPECT_EQ(count(corner, KAV_EVENT_PRESSED), 1);
    // Ends the press before the rotation changes, so that the press and its release are turned the
    // same way.
    read(d, KAV_INDEV_STATE_RELEASED, 0, 0);
    drv_.rotated = 1;
    read(d, KAV_INDEV_STATE_RELEASED, 10, 20);
    kav_indev_get_point(indev, &p);
    // A quarter turn swaps the axes: x = 480 - 1 - 20 = 459 comes from the raw y, and y = 10 is
    // the raw x.
    EXPECT_EQ(p.x, 480 - 1 - 20);
    EXPECT_EQ(p.y, 10);
    drv_.rotated = 0;
}

// Deletes the object from inside its own handler when the chosen event arrives. It travels as user
// data, so it has to outlive the object it is attached to.
struct DeleteOn {
    KavCGuiEventCode_t code;
    static void cb(KavCGuiEvent_t *e) {
        const DeleteOn *d = static_cast<const DeleteOn *>(kav_gui_event_get_user_data(e));
        if (kav_gui_event_get_code(e) == d->code) kav_gui_obj_del(kav_gui_event_get_current_target(e));
    }
};

TEST_F(KavCGuiIndevTest, ObjectsDeletedWhilePressedGetNoMoreEvents) {
    // One case for each stage of a press, from the first contact to the events sent by the
    // release. The code that sends the next event must notice each time that the object has gone.
    const KavCGuiEventCode_t kCodes[] = {KAV_EVENT_PRESSED, KAV_EVENT_PRESSING, KAV_EVENT_LONG_PRESSED,
                                         KAV_EVENT_RELEASED, KAV_EVENT_SHORT_CLICKED};
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    ASSERT_NE(kav_indev_drv_register(&d.drv), nullptr);
    runMs(30);
    for (const KavCGuiEventCode_t code : kCodes) {
        SCOPED_TRACE(code);
        KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
        DeleteOn del{code};
        // Added after the recorder that box() attached, so the deleting event is written to
        // g_events before the object disappears.
        kav_gui_obj_add_event_cb(a, DeleteOn::cb, KAV_EVENT_ALL, &del);
        g_events.clear();
        // 90 ms make three pressed reads, enough for PRESSED and PRESSING. LONG_PRESSED needs more
        // than 400 ms, and 500 gives 17 reads, or 510 ms.
        const int hold = code == KAV_EVENT_LONG_PRESSED ? 500 : 90;
        for (int t = 0; t < hold; t += 30) read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
        read(d, KAV_INDEV_STATE_RELEASED, 120, 120);
        // The deleting event was the last one the object received.
        ASSERT_FALSE(g_events.empty());
        // Other objects, such as the screen, may be recorded later, so the last event of a is
        // searched for and not simply taken from the end.
        size_t last = 0;
        for (size_t k = 0; k < g_events.size(); ++k)
            if (g_events[k].obj == a) last = k;
        EXPECT_EQ(g_events[last].code, code);
        EXPECT_FALSE(kav_gui_obj_is_valid(a));
    }
    // Deleted between reads, by something other than its handlers.
    KavCGuiObject_t *b = box(screen(), 100, 100, 50, 50);
    read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
    kav_gui_obj_del(b);
    // Drops the events that b received while it existed. From here on its address is only
    // compared, and none of the new events may carry it.
    g_events.clear();
    read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
    read(d, KAV_INDEV_STATE_RELEASED, 120, 120);
    for (const Ev &e : g_events) EXPECT_NE(e.obj, b);
}

TEST_F(KavCGuiIndevTest, ButtonDevicesForgetDeletedObjects) {
    static const KavCGuiPoint_t kPoints[] = {{120, 120}, {220, 120}};
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    KavCGuiObject_t *b = box(screen(), 200, 100, 50, 50);
    ScriptedDriver d(KAV_INDEV_TYPE_BUTTON);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&d.drv);
    // Button devices report an id, and this table turns it into a point: id 0 is (120, 120) on a,
    // id 1 is (220, 120) on b.
    kav_indev_set_button_points(indev, kPoints);
    runMs(30);
    g_events.clear();
    d.next.btn_id = 0;
    read(d, KAV_INDEV_STATE_PRESSED);
    EXPECT_EQ(count(a, KAV_EVENT_PRESSED), 1);
    EXPECT_EQ(indev->proc.types.pointer.act_obj, a);
    kav_gui_obj_del(a);
    // Checked straight after the deletion with no read between, so the deletion itself has to
    // clear the pointers and not the next processing pass.
    EXPECT_EQ(indev->proc.types.pointer.act_obj, nullptr);
    EXPECT_EQ(indev->proc.types.pointer.last_obj, nullptr);
    EXPECT_EQ(indev->proc.types.pointer.last_pressed, nullptr);
    // Closes the press whose object is gone. The click on b afterwards shows that the device still
    // works normally.
    read(d, KAV_INDEV_STATE_RELEASED);
    d.next.btn_id = 1;
    read(d, KAV_INDEV_STATE_PRESSED);
    read(d, KAV_INDEV_STATE_RELEASED);
    EXPECT_EQ(count(b, KAV_EVENT_CLICKED), 1);
}

TEST_F(KavCGuiIndevTest, EventDrivenPointerRestsWhenIdleAndWakesOnInput) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&d.drv);
    KavCGuiInput_setEventDriven(indev, true);
    runMs(30);
    // A released reading leaves nothing to follow, so the device stops polling and waits for a
    // notification.
    read(d, KAV_INDEV_STATE_RELEASED, 10, 10);
    EXPECT_TRUE(KavCGuiInput_isWaiting(indev));
    const int reads = d.reads;
    // Ten read periods pass, and a device that still polled would raise the count.
    runMs(300);
    EXPECT_EQ(d.reads, reads);

    d.next.state = KAV_INDEV_STATE_PRESSED;
    d.next.point = KavCGuiPoint_t{120, 120};
    KavCGuiInput_notify();
    EXPECT_FALSE(KavCGuiInput_isWaiting(indev));
    runMs(1);  // read at the next timer pass, not a period later
    EXPECT_EQ(d.reads, reads + 1);
    EXPECT_EQ(count(a, KAV_EVENT_PRESSED), 1);
    for (int k = 0; k < 5; ++k) runMs(30);  // pressed: polled every 30 ms
    // One read from the wake-up and five from the polling while pressed make six. The device must
    // not go back to waiting before the release.
    EXPECT_EQ(d.reads, reads + 6);
    EXPECT_FALSE(KavCGuiInput_isWaiting(indev));
    read(d, KAV_INDEV_STATE_RELEASED, 120, 120);
    EXPECT_TRUE(KavCGuiInput_isWaiting(indev));
    EXPECT_EQ(count(a, KAV_EVENT_CLICKED), 1);

    kav_indev_wait_release(indev);  // wakes it
    EXPECT_FALSE(KavCGuiInput_isWaiting(indev));
    KavCGuiInput_setEventDriven(indev, false);
    // With event-driven reading off, the same released readings that used to put the device to
    // rest leave it polling.
    for (int k = 0; k < 3; ++k) read(d, KAV_INDEV_STATE_RELEASED, 10, 10);
    EXPECT_FALSE(KavCGuiInput_isWaiting(indev));
    // Disabling stops the reads altogether: three periods pass without one. Enabling brings them
    // back within a period.
    kav_indev_enable(indev, false);
    const int before = d.reads;
    runMs(90);
    EXPECT_EQ(d.reads, before);
    kav_indev_enable(indev, true);
    runMs(30);
    EXPECT_GT(d.reads, before);
}

TEST_F(KavCGuiIndevTest, ObjectAtAndContextAt) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    KavCGuiObject_t *inner = box(a, 10, 10, 10, 10);
    KavCGuiObject_t *top = box(kav_disp_get_layer_top(disp_), 300, 300, 20, 20);
    // A null display stands for the default one. The inner box covers 110 to 119 on the screen, so
    // (115, 115) finds the deepest object and not its parent.
    EXPECT_EQ(KavCGuiInput_objectAt(nullptr, 115, 115), inner);
    EXPECT_EQ(KavCGuiInput_objectAt(disp_, 140, 140), a);
    EXPECT_EQ(KavCGuiInput_objectAt(disp_, 310, 310), top);
    EXPECT_EQ(KavCGuiInput_objectAt(disp_, 700, 10), screen());
    kav_gui_obj_add_flag(a, KAV_GUI_OBJ_FLAG_HIDDEN);
    // Hiding a also hides its child, so the search falls through to the screen. An object that
    // merely is not clickable, as inner below, is passed over in favour of its parent.
    EXPECT_EQ(KavCGuiInput_objectAt(disp_, 115, 115), screen());
    kav_gui_obj_clear_flag(a, KAV_GUI_OBJ_FLAG_HIDDEN);
    kav_gui_obj_clear_flag(inner, KAV_GUI_OBJ_FLAG_CLICKABLE);
    EXPECT_EQ(KavCGuiInput_objectAt(disp_, 115, 115), a);

    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&d.drv);
    g_events.clear();
    EXPECT_EQ(KavCGuiInput_contextAt(&d.drv, 140, 141), 1);
    // Without any read or press before it, the call sends LONG_PRESSED as its only input event, to
    // the object under the point.
    EXPECT_EQ(codesOf(nullptr), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_LONG_PRESSED}));
    EXPECT_EQ(g_events[0].obj, a);
    KavCGuiPoint_t p{};
    // The given point also becomes the device's current point, so a handler that asks the device
    // gets the right position.
    kav_indev_get_point(indev, &p);
    EXPECT_EQ(p.x, 140);
    EXPECT_EQ(p.y, 141);
    // Works without a driver too; the object is then looked up in the same way, the top layer
    // included.
    EXPECT_EQ(KavCGuiInput_contextAt(nullptr, 310, 310), 1);
    EXPECT_EQ(g_events.back().obj, top);
    kav_gui_obj_clear_flag(screen(), KAV_GUI_OBJ_FLAG_CLICKABLE);
    // The point hits only the screen, which no longer takes clicks, so there is no receiver and
    // the result is 0.
    EXPECT_EQ(KavCGuiInput_contextAt(nullptr, 700, 10), 0);
}

TEST_F(KavCGuiIndevTest, PointerNotificationsCarryThePoint) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    ASSERT_NE(kav_indev_drv_register(&d.drv), nullptr);
    std::vector<std::pair<int, int>> points;
    // The delegate is a function without captures, so the list reaches it through the user
    // pointer. ctx must live until the delegate is removed at the end.
    struct Ctx { std::vector<std::pair<int, int>> *points; };
    Ctx ctx{&points};
    KavCGuiDelegate_t *h = KavCGuiObject_addDelegate(
        a, KAV_GUI_NOTE_CLICKED,
        [](KavCGuiNotification_t *n, void *u) { static_cast<Ctx *>(u)->points->push_back({n->x, n->y}); }, &ctx);
    runMs(30);
    read(d, KAV_INDEV_STATE_PRESSED, 121, 122);
    read(d, KAV_INDEV_STATE_RELEASED, 123, 124);
    ASSERT_EQ(points.size(), 1u);
    // The press was at (121, 122) and the release at (123, 124). The notification carries the
    // latter, the position at the time of the click.
    EXPECT_EQ(points[0], std::make_pair(123, 124));
    // Removed while ctx still exists, because the object itself lives on until the fixture is torn
    // down.
    KavCGuiObject_removeDelegate(h);
}

// Whether an object's draw-part events reach only its class, asked and then
// sent: each answer with the codes the sends gave the feedback callback.
std::vector<uint8_t> g_feedback;
// Each entry pairs the answer to the question with the number of feedback codes that the two sends
// really produced.
std::vector<std::pair<bool, size_t>> g_asked;
KavCGuiObject_t *g_quiet = nullptr;
void askAndSend() {
    // Asks before sending, so that the answer can be checked against what then happens. If it says
    // only the class is reached, the sends must add no feedback code.
    const bool only = kav_gui_event_reaches_only_class(g_quiet, KAV_EVENT_DRAW_PART_BEGIN, KAV_EVENT_DRAW_PART_END);
    const size_t before = g_feedback.size();
    kav_gui_event_send(g_quiet, KAV_EVENT_DRAW_PART_BEGIN, nullptr);
    kav_gui_event_send(g_quiet, KAV_EVENT_DRAW_PART_END, nullptr);
    g_asked.emplace_back(only, g_feedback.size() - before);
}

// Asked while a device is read (from a press callback) and outside: the
// events are heard exactly while a device with a feedback callback is read.
TEST_F(KavCGuiIndevTest, PartEventsOfAQuietObjectReachTheFeedbackOfTheDeviceBeingRead) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    g_quiet = kav_gui_obj_create(screen());
    kav_gui_obj_clear_flag(g_quiet, KAV_GUI_OBJ_FLAG_CLICKABLE);  // the presses go to a
    // Runs askAndSend() in the middle of a read, when the device counts as the one being
    // processed.
    kav_gui_obj_add_event_cb(a, [](KavCGuiEvent_t *) { askAndSend(); }, KAV_EVENT_PRESSED, nullptr);
    for (const bool withFeedback : {true, false}) {
        SCOPED_TRACE(withFeedback ? "feedback" : "no feedback");
        ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
        if (withFeedback) d.drv.feedback_cb = [](KavCGuiIndevDrv_t *, uint8_t code) { g_feedback.push_back(code); };
        ASSERT_NE(kav_indev_drv_register(&d.drv), nullptr);
        runMs(30);
        g_asked.clear();
        read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
        read(d, KAV_INDEV_STATE_RELEASED, 120, 120);
        askAndSend();  // outside the read
        ASSERT_EQ(g_asked.size(), 2u);
        // Inside the read, a feedback callback makes the answer false and hears both events,
        // giving {false, 2}. Without a callback it is {true, 0}.
        EXPECT_EQ(g_asked[0], std::make_pair(!withFeedback, withFeedback ? size_t{2} : size_t{0}));
        // Outside a read no device is active, so the result is {true, 0} even when a feedback
        // callback is installed.
        EXPECT_EQ(g_asked[1], std::make_pair(true, size_t{0}));
    }
    g_feedback.clear();
}

struct FeedbackLog {
    KavCGuiIndevDrv_t drv;  // first: the callback gets the driver
    std::vector<uint8_t> codes;
};

TEST_F(KavCGuiIndevTest, FeedbackSeesEveryEventOfTheActiveDevice) {
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    // Static so that the lambda can use it without a capture, as a plain function pointer is
    // needed. It is cleared because its contents would outlast a run of the test.
    static std::vector<uint8_t> codes;
    codes.clear();
    d.drv.feedback_cb = [](KavCGuiIndevDrv_t *, uint8_t code) { codes.push_back(code); };
    ASSERT_NE(kav_indev_drv_register(&d.drv), nullptr);
    runMs(30);
    read(d, KAV_INDEV_STATE_PRESSED, 120, 120);
    read(d, KAV_INDEV_STATE_RELEASED, 120, 120);
    EXPECT_NE(std::find(codes.begin(), codes.end(), KAV_EVENT_PRESSED), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), KAV_EVENT_CLICKED), codes.end());
    // The same event sent by hand, with no device being processed, must leave this count as it is.
    const size_t n = codes.size();
    kav_gui_event_send(a, KAV_EVENT_CLICKED, nullptr);  // outside processing
    EXPECT_EQ(codes.size(), n);
}

TEST_F(KavCGuiIndevTest, ACursorFollowsThePointerFromTheSystemLayer) {
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&d.drv);
    KavCGuiObject_t *cursor = box(screen(), 0, 0, 4, 4);
    KavCGuiObject_t *a = box(screen(), 100, 100, 50, 50);
    // Moves the cursor from the screen to the system layer and makes it unclickable. It lies right
    // under the pointer and would otherwise catch every press itself.
    kav_indev_set_cursor(indev, cursor);
    EXPECT_EQ(kav_gui_obj_get_parent(cursor), kav_disp_get_layer_sys(disp_));
    EXPECT_FALSE(kav_gui_obj_has_flag(cursor, KAV_GUI_OBJ_FLAG_CLICKABLE));
    runMs(30);
    g_events.clear();
    read(d, KAV_INDEV_STATE_PRESSED, 120, 121);
    // The read only sets a new position; the layout update carries it over into coords, which are
    // compared next.
    kav_gui_obj_update_layout(cursor);
    EXPECT_EQ(cursor->coords.x1, 120);
    EXPECT_EQ(cursor->coords.y1, 121);
    EXPECT_EQ(count(a, KAV_EVENT_PRESSED), 1);  // the cursor is not what is pressed
    read(d, KAV_INDEV_STATE_RELEASED, 120, 121);
    kav_gui_obj_del(cursor);  // the device forgets it
    EXPECT_EQ(indev->cursor, nullptr);
    // A further read shows that the device carries on with no cursor to move.
    read(d, KAV_INDEV_STATE_RELEASED, 10, 10);
}

TEST_F(KavCGuiIndevTest, EncoderStepsMoveTheFocusOrEditTheFocused) {
    KavCGuiGroup_t *g = kav_gui_group_create();
    KavCGuiObject_t *objs[3];
    for (int k = 0; k < 3; ++k) {
        objs[k] = box(screen(), static_cast<int16_t>(10 + 60 * k), 10, 50, 50);
        // Leaves plain objects that cannot scroll; for these, Enter gives the press and click
        // sequence expected below.
        kav_gui_obj_clear_flag(objs[k], KAV_GUI_OBJ_FLAG_SCROLLABLE);
        kav_gui_group_add_obj(g, objs[k]);
    }
    ScriptedDriver enc(KAV_INDEV_TYPE_ENCODER);
    KavCGuiIndev_t *indev = kav_indev_drv_register(&enc.drv);
    kav_indev_set_group(indev, g);
    runMs(30);
    // The first object added holds the focus, so two steps lead from objs[0] to objs[2], and one
    // step back then leads to objs[1].
    enc.next.enc_diff = 2;
    read(enc, KAV_INDEV_STATE_RELEASED);
    EXPECT_EQ(kav_gui_group_get_focused(g), objs[2]);
    enc.next.enc_diff = -1;
    read(enc, KAV_INDEV_STATE_RELEASED);
    EXPECT_EQ(kav_gui_group_get_focused(g), objs[1]);
    // The count stays in the scripted reading, so it is reset here. Otherwise every following read
    // would turn the encoder again.
    enc.next.enc_diff = 0;
    g_events.clear();
    read(enc, KAV_INDEV_STATE_PRESSED, 0, 0, KAV_KEY_ENTER);  // a plain object: pressed and clicked
    read(enc, KAV_INDEV_STATE_RELEASED, 0, 0, KAV_KEY_ENTER);
    EXPECT_EQ(codesOf(objs[1]), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_PRESSED, KAV_EVENT_RELEASED,
                                                                 KAV_EVENT_SHORT_CLICKED, KAV_EVENT_CLICKED}));
    // In edit mode the steps are keys for the focused object.
    kav_gui_group_set_editing(g, true);
    g_events.clear();
    enc.next.enc_diff = 3;
    read(enc, KAV_INDEV_STATE_RELEASED);
    EXPECT_EQ(kav_gui_group_get_focused(g), objs[1]);
    // Each of the three steps is sent as a key of its own, and a positive count gives RIGHT. The
    // focus stays where it is.
    EXPECT_EQ(count(objs[1], KAV_EVENT_KEY), 3);
    EXPECT_EQ(g_events.back().key, KAV_KEY_RIGHT);
    enc.next.enc_diff = 0;
    // The device goes first, so that it never refers to a deleted group.
    kav_indev_delete(indev);
    kav_gui_group_del(g);
}

// ---- keypad -------------------------------------------------------------

class KavCGuiKeypadTest : public KavCGuiIndevTest {
protected:
    void SetUp() override {
        KavCGuiIndevTest::SetUp();
        group_ = kav_gui_group_create();
        for (int k = 0; k < 3; ++k) {
            objs_[k] = box(screen(), static_cast<int16_t>(10 + 60 * k), 10, 50, 50);
            // The first member added becomes the focused one, which the tests below take as their
            // starting point.
            kav_gui_group_add_obj(group_, objs_[k]);
        }
        indev_ = kav_indev_drv_register(&kp_.drv);
        kav_indev_set_group(indev_, group_);
        // Lets the first read apply the device's initial reset, then drops the focus events from
        // building the group, so each test starts with an empty list.
        runMs(30);
        g_events.clear();
    }
    void key(KavCGuiIndevState_t state, uint32_t k) { read(kp_, state, 0, 0, k); }
    ScriptedDriver kp_{KAV_INDEV_TYPE_KEYPAD};
    KavCGuiGroup_t *group_ = nullptr;
    KavCGuiObject_t *objs_[3] = {};
    KavCGuiIndev_t *indev_ = nullptr;
};

TEST_F(KavCGuiKeypadTest, EnterAndEscapeTimelines) {
    KavCGuiObject_t *f = objs_[0];
    ASSERT_EQ(kav_gui_group_get_focused(group_), f);
    key(KAV_INDEV_STATE_PRESSED, KAV_KEY_ENTER);
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_ENTER);
    // KEY comes before PRESSED, and unlike a pointer the keypad sends no PRESSING.
    EXPECT_EQ(codesOf(f), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_KEY, KAV_EVENT_PRESSED, KAV_EVENT_RELEASED,
                                                           KAV_EVENT_SHORT_CLICKED, KAV_EVENT_CLICKED}));
    EXPECT_EQ(g_events[0].key, KAV_KEY_ENTER);
    g_events.clear();
    key(KAV_INDEV_STATE_PRESSED, KAV_KEY_ESC);
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_ESC);
    // Escape is complete with the press: KEY, then CANCEL. Its release adds nothing.
    EXPECT_EQ(codesOf(f), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_KEY, KAV_EVENT_CANCEL}));
    EXPECT_EQ(g_events[0].key, KAV_KEY_ESC);
    g_events.clear();
    key(KAV_INDEV_STATE_PRESSED, 'a');
    key(KAV_INDEV_STATE_RELEASED, 'a');
    EXPECT_EQ(codesOf(f), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_KEY}));
    EXPECT_EQ(g_events[0].key, static_cast<uint32_t>('a'));
    // The device still reports the last key after it has been released.
    EXPECT_EQ(kav_indev_get_key(indev_), static_cast<uint32_t>('a'));

    // Enter held: long press then repeats; the release clicks without a short click.
    g_events.clear();
    // 21 reads hold the key for 600 ms after the press is seen. The long press comes after 420 and
    // a repeat after 540, so at least one fits in.
    for (int t = 0; t <= 600; t += 30) key(KAV_INDEV_STATE_PRESSED, KAV_KEY_ENTER);
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_ENTER);
    EXPECT_EQ(count(f, KAV_EVENT_LONG_PRESSED), 1);
    EXPECT_GE(count(f, KAV_EVENT_LONG_PRESSED_REPEAT), 1);
    EXPECT_EQ(count(f, KAV_EVENT_SHORT_CLICKED), 0);
    EXPECT_EQ(count(f, KAV_EVENT_CLICKED), 1);
}

TEST_F(KavCGuiKeypadTest, TabMovesTheFocusAndRepeatsWhenHeld) {
    key(KAV_INDEV_STATE_PRESSED, KAV_KEY_NEXT);
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_NEXT);
    EXPECT_EQ(kav_gui_group_get_focused(group_), objs_[1]);
    // The Tab move consumes the key: the objects see only the change of focus and no KEY event.
    EXPECT_EQ(codesOf(objs_[0]), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_DEFOCUSED}));
    EXPECT_EQ(codesOf(objs_[1]), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_FOCUSED}));
    key(KAV_INDEV_STATE_PRESSED, KAV_KEY_PREV);
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_PREV);
    EXPECT_EQ(kav_gui_group_get_focused(group_), objs_[0]);

    // An object that takes Tab keys gets them as keys.
    kav_gui_obj_add_flag(objs_[0], KAV_GUI_OBJ_FLAG_TAB_KEYS);
    g_events.clear();
    key(KAV_INDEV_STATE_PRESSED, KAV_KEY_NEXT);
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_NEXT);
    EXPECT_EQ(kav_gui_group_get_focused(group_), objs_[0]);
    EXPECT_EQ(codesOf(objs_[0]), (std::vector<KavCGuiEventCode_t>{KAV_EVENT_KEY}));
    kav_gui_obj_clear_flag(objs_[0], KAV_GUI_OBJ_FLAG_TAB_KEYS);

    // Held for a second: a move at the press, then one about every 100 ms
    // from about 400 ms on.
    g_events.clear();
    const uint32_t start = kav_tick_get();
    std::vector<uint32_t> moves;
    // 34 reads again. The group has only three members, so five or more moves are possible only
    // because the focus wraps around from the last to the first.
    for (int t = 0; t < 1000; t += 30) key(KAV_INDEV_STATE_PRESSED, KAV_KEY_NEXT);
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_NEXT);
    for (const Ev &e : g_events)
        if (e.code == KAV_EVENT_FOCUSED) moves.push_back(e.tick - start);
    ASSERT_GE(moves.size(), 5u);
    // The first move comes with the first read, one period after start. The second must wait for
    // the long press time, and later ones for the repeat time.
    EXPECT_LE(moves[0], 30u);
    EXPECT_GT(moves[1], 400u);
    for (size_t k = 2; k < moves.size(); ++k) {
        EXPECT_GT(moves[k] - moves[k - 1], 100u);
        EXPECT_LE(moves[k] - moves[k - 1], 130u);
    }
}

TEST_F(KavCGuiKeypadTest, DeletingTheFocusedObjectFromItsKeyHandler) {
    // The handler deletes its own object on KEY, before the keypad goes on to send PRESSED to the
    // same object.
    DeleteOn del{KAV_EVENT_KEY};
    kav_gui_obj_add_event_cb(objs_[0], DeleteOn::cb, KAV_EVENT_ALL, &del);
    key(KAV_INDEV_STATE_PRESSED, KAV_KEY_ENTER);  // KEY deletes it: no PRESSED follows
    // (its deletion takes the focus from it: DEFOCUSED comes on the way out)
    EXPECT_EQ(count(objs_[0], KAV_EVENT_KEY), 1);
    EXPECT_EQ(count(objs_[0], KAV_EVENT_PRESSED), 0);
    EXPECT_EQ(kav_gui_group_get_obj_count(group_), 2u);
    // The group still has two members, and one of them must have taken over the focus.
    EXPECT_NE(kav_gui_group_get_focused(group_), nullptr);
    // The release belongs to a press whose object is gone and must pass quietly. The 'x' then
    // shows that keys reach the new focused object.
    key(KAV_INDEV_STATE_RELEASED, KAV_KEY_ENTER);
    key(KAV_INDEV_STATE_PRESSED, 'x');
    key(KAV_INDEV_STATE_RELEASED, 'x');
    EXPECT_EQ(g_events.back().code, KAV_EVENT_KEY);
    EXPECT_EQ(g_events.back().obj, kav_gui_group_get_focused(group_));
}

TEST_F(KavCGuiKeypadTest, DeletingTheGroupLeavesTheKeypadWithoutOne) {
    kav_gui_group_del(group_);
    group_ = nullptr;
    // Deleting the group clears the device's reference to it, so later reads do not touch freed
    // memory.
    EXPECT_EQ(indev_->group, nullptr);
    // Drops whatever the deletion itself sent, so an empty list at the end means that the key
    // reached no object.
    g_events.clear();
    key(KAV_INDEV_STATE_PRESSED, 'a');
    key(KAV_INDEV_STATE_RELEASED, 'a');
    EXPECT_TRUE(g_events.empty());
}

TEST_F(KavCGuiKeypadTest, ClickingAFocusableMemberFocusesIt) {
    ScriptedDriver d(KAV_INDEV_TYPE_POINTER);
    ASSERT_NE(kav_indev_drv_register(&d.drv), nullptr);
    // box() had cleared this flag, so it is set again here for the presses to move the focus.
    for (KavCGuiObject_t *o : objs_) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_CLICK_FOCUSABLE);
    runMs(30);
    // objs_[2] begins at x = 10 + 2 * 60 = 130 and is 50 wide, so 140 is inside it. The pointer
    // has no group of its own, yet the click moves the focus in the object's group.
    read(d, KAV_INDEV_STATE_PRESSED, 140, 20);  // objs_[2]
    read(d, KAV_INDEV_STATE_RELEASED, 140, 20);
    EXPECT_EQ(kav_gui_group_get_focused(group_), objs_[2]);
    // An object outside any group is told directly; the member of the
    // group keeps its focus there and is told that the press left.
    KavCGuiObject_t *loose = box(screen(), 300, 300, 50, 50);
    kav_gui_obj_add_flag(loose, KAV_GUI_OBJ_FLAG_CLICK_FOCUSABLE);
    g_events.clear();
    read(d, KAV_INDEV_STATE_PRESSED, 310, 310);
    read(d, KAV_INDEV_STATE_RELEASED, 310, 310);
    EXPECT_EQ(count(objs_[2], KAV_EVENT_LEAVE), 1);
    EXPECT_EQ(count(objs_[2], KAV_EVENT_DEFOCUSED), 0);
    EXPECT_EQ(count(loose, KAV_EVENT_FOCUSED), 1);
}

}  // namespace
