// tests/support/KavDxTestWindow.h
#pragma once
// One Direct3D window with a display for a whole suite (without a window
// manager every window costs seconds to close), its presents captured for
// read-back, and the suites' fixture on it. Windows test programs only.
#include <gtest/gtest.h>

#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/device/driver/KavCDriverDirectX.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kavtest {

struct DxTestWindow {
    bool opened = false;
    std::vector<KavCGuiColor_t> pixels;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;

    // The toolkit, a window of w x h with a full-size draw buffer, the
    // display with the Direct3D flush, and capture on.
    void open(int32_t w, int32_t h) {
        KavCAssert_setHook(continueAfterAssert, nullptr);
        kav_gui_init();
        kav_video_set_open_size(w, h);
        opened = kav_video_init();
        if (!opened) return;
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), KavCGuiColor_t{});
        kav_disp_draw_buf_init(&draw_buf, pixels.data(), nullptr, static_cast<uint32_t>(pixels.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = static_cast<KavCGuiCoord_t>(w);
        drv.ver_res = static_cast<KavCGuiCoord_t>(h);
        drv.draw_buf = &draw_buf;
        drv.flush_cb = kav_video_flush;
        disp = kav_disp_drv_register(&drv);
        directx_test_capture(true);
    }
    void close() {
        if (disp != nullptr) kav_disp_remove(disp);
        disp = nullptr;
        kav_deinit();
        directx_test_capture(false);
        kav_video_exit();
        KavCAssert_setHook(nullptr, nullptr);
    }

    // The core's checks assert before they fail: the tests need the failure path.
    static KavCAssertAction_t continueAfterAssert(const char *, const char *, int, const char *, const char *, void *) {
        return KAV_ASSERT_ACTION_CONTINUE;
    }
};

// The pixel (x, y) of the last captured present as 0xAARRGGBB; 0xDEADBEEF
// outside it or before any.
inline uint32_t dxReadBackAt(int32_t x, int32_t y) {
    int32_t w = 0, h = 0;
    const uint8_t *p = directx_test_read_back(&w, &h);
    if (p == nullptr || x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEFu;
    uint32_t v;
    std::memcpy(&v, p + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4, 4);
    return v;
}

// The fixture of a suite on a w x h window: opened before the suite's first
// test and closed after its last; a test fails at once when it did not open.
// A suite's own SetUp calls this one first and returns on a fatal failure.
template <int32_t kWidth, int32_t kHeight>
class DxWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        win_.open(kWidth, kHeight);
        disp_ = win_.disp;
    }
    static void TearDownTestSuite() {
        win_.close();
        disp_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(win_.opened) << "no window";
        ASSERT_NE(disp_, nullptr);
    }
    // The read-back pixel at (x, y) as 0xAARRGGBB.
    static uint32_t at(int32_t x, int32_t y) { return dxReadBackAt(x, y); }

    static inline DxTestWindow win_;
    static inline KavCGuiDisp_t *disp_ = nullptr;
};

}  // namespace kavtest
