#pragma once
// A pointer input device whose next reading a test sets; each step advances
// the fake clock by one read period so the device reads it.
#include "KavGuiTestFixture.h"

#include "kavCGui/indev/KavCGuiIndev.h"

namespace kavtest {

struct TestPointer {
    KavCGuiIndevDrv_t drv{};
    KavCGuiIndevData_t next{};
    KavCGuiIndev_t *indev = nullptr;
    static void read(KavCGuiIndevDrv_t *d, KavCGuiIndevData_t *data) {
        *data = reinterpret_cast<TestPointer *>(d)->next;
    }
    TestPointer() {
        kav_indev_drv_init(&drv);
        drv.type = KAV_INDEV_TYPE_POINTER;
        drv.read_cb = read;
        indev = kav_indev_drv_register(&drv);
    }
    ~TestPointer() { kav_indev_delete(indev); }
    TestPointer(const TestPointer &) = delete;
    TestPointer &operator=(const TestPointer &) = delete;
    // Sets the reading and lets the device read it once.
    template <typename Runner>
    void at(Runner run, KavCGuiIndevState_t s, int x, int y) {
        next.state = s;
        next.point = KavCGuiPoint_t{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y)};
        run(30);
    }
};

}  // namespace kavtest
