#pragma once
// Input devices for GUI tests: a pointer and a keypad whose next reading the
// test sets, registered on the default display. A step runs one read period
// of the fake clock (see GuiTest::runMs).
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <cstddef>
#include <cstdint>

namespace kavtest {

class TestIndev {
public:
    using StepFn = void (*)(uint32_t ms);
    TestIndev(KavCGuiIndevType_t type, StepFn step) : step_(step) {
        kav_indev_drv_init(&dev_.drv);
        dev_.drv.type = type;
        dev_.drv.read_cb = Dev::read;
        indev_ = kav_indev_drv_register(&dev_.drv);
    }
    ~TestIndev() {
        if (indev_ != nullptr) kav_indev_delete(indev_);
    }
    TestIndev(const TestIndev &) = delete;
    TestIndev &operator=(const TestIndev &) = delete;

    KavCGuiIndev_t *indev() const { return indev_; }

    // Pointer.
    void press(KavCGuiCoord_t x, KavCGuiCoord_t y) { at(KAV_INDEV_STATE_PRESSED, x, y); }
    void release(KavCGuiCoord_t x, KavCGuiCoord_t y) { at(KAV_INDEV_STATE_RELEASED, x, y); }
    void click(KavCGuiCoord_t x, KavCGuiCoord_t y) {
        press(x, y);
        release(x, y);
    }
    // A reading at (x, y) followed by `ms` of loop.
    void at(KavCGuiIndevState_t state, KavCGuiCoord_t x, KavCGuiCoord_t y, uint32_t ms = 30) {
        dev_.next.state = state;
        dev_.next.point = {x, y};
        step_(ms);
    }
    void at(KavCGuiIndevState_t state, KavCGuiPoint_t p, uint32_t ms = 30) { at(state, p.x, p.y, ms); }

    // Keypad: one key pressed and released.
    void key(uint32_t k) {
        dev_.next.key = k;
        dev_.next.state = KAV_INDEV_STATE_PRESSED;
        step_(30);
        dev_.next.state = KAV_INDEV_STATE_RELEASED;
        step_(30);
    }

private:
    struct Dev {
        KavCGuiIndevDrv_t drv{};
        KavCGuiIndevData_t next{};
        static void read(KavCGuiIndevDrv_t *d, KavCGuiIndevData_t *data) { *data = reinterpret_cast<Dev *>(d)->next; }
    };
    static_assert(offsetof(Dev, drv) == 0, "the driver comes first");
    Dev dev_;
    KavCGuiIndev_t *indev_ = nullptr;
    StepFn step_;
};

}  // namespace kavtest
