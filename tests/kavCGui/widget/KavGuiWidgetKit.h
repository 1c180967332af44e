/*
 * Feeds widgets scripted input readings and keeps what they draw and report. A helper such as
 * click or turn stores a reading in an InjectedDevice, registers its driver on first use and runs
 * the loop for 30 ms so that the reading is taken. Flushed areas go through recordingFlush into
 * one static picture, which at reads back. Keypad and encoder share one group, made on first use,
 * and TearDown deletes the devices before that group. Values that listen picks up gather in heard_
 * in the order of the events.
 */
#pragma once
// What the value-widget tests share: the flushed picture of the screen, the
// injected pointer, keypad and encoder, and a recorder of the events a
// widget reports with their values.
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace kavtest {

struct InjectedDevice {
    KavCGuiIndevDrv_t drv{};
    KavCGuiIndevData_t next{};
    // Key, state and point stay in next and are reported again at each read until a helper changes
    // them, so a press holds until its release.
    static void read(KavCGuiIndevDrv_t *d, KavCGuiIndevData_t *data) {
        auto *self = reinterpret_cast<InjectedDevice *>(d);
        *data = self->next;
        self->next.enc_diff = 0;  // a turn is read once
    }
};
static_assert(offsetof(InjectedDevice, drv) == 0, "the driver comes first");

class WidgetTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The picture is static and outlives a test, so it is refilled here; otherwise at could
        // return pixels that an earlier test drew.
        picture().assign(static_cast<size_t>(width_ * height_), KavCGuiColor_t{});
        pictureWidth() = width_;
        drv_.flush_cb = recordingFlush;
    }
    void TearDown() override {
        // A set read_cb marks a device that attach has registered; the devices a test never used
        // are passed over.
        for (InjectedDevice *d : {&ptr_, &keys_, &enc_})
            if (d->drv.read_cb != nullptr) kav_indev_delete(indevOf(d));
        if (group_ != nullptr) kav_gui_group_del(group_);
        GuiTest::TearDown();
    }

    // Static because recordingFlush is a plain callback with no fixture to reach; every test of
    // the process shares this picture.
    static std::vector<KavCGuiColor_t> &picture() {
        static std::vector<KavCGuiColor_t> p;
        return p;
    }
    static int32_t &pictureWidth() {
        static int32_t w = 0;
        return w;
    }
    // px holds just the flushed area, packed row by row. For an area that starts at (10, 5) and is
    // 4 wide, pixel (12, 6) is px[1 * 4 + 2] = px[6].
    static void recordingFlush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *px) {
        const int32_t aw = kav_area_get_width(area);
        for (int32_t y = area->y1; y <= area->y2; ++y)
            for (int32_t x = area->x1; x <= area->x2; ++x)
                picture()[static_cast<size_t>(y * pictureWidth() + x)] =
                    px[static_cast<size_t>((y - area->y1) * aw + (x - area->x1))];
        // Told after the copy, since px is not read any more from here on.
        kav_disp_flush_ready(drv);
    }
    // RGB of a pixel of the last flushed picture.
    uint32_t at(int x, int y) const { return picture()[static_cast<size_t>(y * width_ + x)].full & 0xFFFFFFu; }
    void redraw() {
        kav_gui_obj_invalidate(screen());
        kav_refr_now(disp_);
    }
    // Draws only what was invalidated.
    void refresh() { kav_refr_now(disp_); }

    // ---- input ------------------------------------------------------------
    KavCGuiIndev_t *indevOf(InjectedDevice *d) {
        // Matches by the driver's address, so the InjectedDevice must stay where it was when it
        // was registered. Null means that it never was.
        for (KavCGuiIndev_t *i = kav_indev_get_next(nullptr); i != nullptr; i = kav_indev_get_next(i))
            if (i->driver == &d->drv) return i;
        return nullptr;
    }
    KavCGuiIndev_t *attach(InjectedDevice *d, KavCGuiIndevType_t type) {
        // Registers once; later calls just find the device again, so each helper can call attach
        // first.
        if (d->drv.read_cb == nullptr) {
            kav_indev_drv_init(&d->drv);
            d->drv.type = type;
            d->drv.read_cb = InjectedDevice::read;
            EXPECT_NE(kav_indev_drv_register(&d->drv), nullptr);
        }
        KavCGuiIndev_t *indev = indevOf(d);
        if (type != KAV_INDEV_TYPE_POINTER) {
            if (group_ == nullptr) group_ = kav_gui_group_create();
            kav_indev_set_group(indev, group_);
        }
        return indev;
    }
    // One pointer reading at p, then 30 ms of loop.
    void pointer(KavCGuiIndevState_t state, KavCGuiPoint_t p) {
        attach(&ptr_, KAV_INDEV_TYPE_POINTER);
        ptr_.next.state = state;
        ptr_.next.point = p;
        runMs(30);
    }
    void press(int x, int y) { pointer(KAV_INDEV_STATE_PRESSED, pt(x, y)); }
    void release(int x, int y) { pointer(KAV_INDEV_STATE_RELEASED, pt(x, y)); }
    void click(int x, int y) {
        press(x, y);
        release(x, y);
    }
    // A key pressed and released on a keypad whose group holds the focus.
    void key(uint32_t k) {
        attach(&keys_, KAV_INDEV_TYPE_KEYPAD);
        keys_.next.key = k;
        keys_.next.state = KAV_INDEV_STATE_PRESSED;
        runMs(30);
        keys_.next.state = KAV_INDEV_STATE_RELEASED;
        runMs(30);
    }
    void turn(int16_t diff) {
        attach(&enc_, KAV_INDEV_TYPE_ENCODER);
        enc_.next.enc_diff = diff;
        enc_.next.state = KAV_INDEV_STATE_RELEASED;
        runMs(30);
    }
    void encoderClick() {
        attach(&enc_, KAV_INDEV_TYPE_ENCODER);
        enc_.next.key = KAV_KEY_ENTER;  // the encoder's push button
        enc_.next.state = KAV_INDEV_STATE_PRESSED;
        runMs(30);
        enc_.next.state = KAV_INDEV_STATE_RELEASED;
        runMs(30);
    }
    // For a keypad or an encoder: attach makes group_ for these types and not for a pointer.
    void focusWith(InjectedDevice *d, KavCGuiIndevType_t type, KavCGuiObject_t *obj) {
        attach(d, type);
        kav_gui_group_add_obj(group_, obj);
        kav_gui_group_focus_obj(obj);
    }
    static KavCGuiPoint_t pt(int x, int y) { return {static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y)}; }

    // ---- reported events --------------------------------------------------
    // Records every VALUE_CHANGED of obj with the value read by `read`.
    void listen(KavCGuiObject_t *obj, std::function<int32_t(KavCGuiObject_t *)> read) {
        // There is one reader for the whole fixture: a second listen also changes how the values
        // of the objects listened to earlier are read.
        read_ = std::move(read);
        kav_gui_obj_add_event_cb(
            obj,
            [](KavCGuiEvent_t *e) {
                // The lambda captures nothing, as a C callback requires, and finds the fixture
                // through the user data.
                auto *self = static_cast<WidgetTest *>(kav_gui_event_get_user_data(e));
                self->heard_.push_back(self->read_(kav_gui_event_get_target(e)));
            },
            KAV_EVENT_VALUE_CHANGED, this);
    }

    InjectedDevice ptr_, keys_, enc_;
    KavCGuiGroup_t *group_ = nullptr;
    std::function<int32_t(KavCGuiObject_t *)> read_;
    std::vector<int32_t> heard_;
};

}  // namespace kavtest
