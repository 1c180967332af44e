// The Win32 input driver fed by real input: xdotool, run on the host through
// the tool bridge, types and clicks into a shown window on wine's X server,
// and a test widget records what reaches it. Keys reach the window only once
// it has the focus (windowfocus --sync). AltGr cannot be typed there; the
// message-driven tests cover it.
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCWin32Input.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Seen {
    std::vector<uint32_t> keys;
    int pressed = 0, released = 0, clicked = 0, longPressed = 0;
};

void recordCb(KavCGuiEvent_t *e) {
    Seen *s = static_cast<Seen *>(kav_gui_event_get_user_data(e));
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_KEY: s->keys.push_back(kav_gui_event_get_key(e)); break;
        case KAV_EVENT_PRESSED: ++s->pressed; break;
        case KAV_EVENT_RELEASED: ++s->released; break;
        case KAV_EVENT_CLICKED: ++s->clicked; break;
        case KAV_EVENT_LONG_PRESSED: ++s->longPressed; break;
        default: break;
    }
}

class XdotoolInput : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        const char *display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0' || !kavtest::canRunTools())
            GTEST_SKIP() << "needs wine's X display and the host's xdotool";
        display_ = display;
        // xvfb-run guards its server with an authority file of its own.
        const char *authority = std::getenv("XAUTHORITY");
        if (authority != nullptr && *authority != '\0') environment_ = "XAUTHORITY='" + std::string(authority) + "' ";
        if (!xdo("version")) GTEST_SKIP() << "xdotool does not run";
        _win32input_reset();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KavCXdotoolInputWnd";
        RegisterClassW(&wc);
        title_ = "kav xdotool input " + std::to_string(GetCurrentProcessId());
        const std::wstring wtitle(title_.begin(), title_.end());
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, wtitle.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 420,
                                320, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        ASSERT_TRUE(win32input_set_window(hwnd_));
        ShowWindow(hwnd_, SW_SHOW);
        UpdateWindow(hwnd_);
        pump(200);
        std::string out;
        ASSERT_TRUE(xdo("search --sync --name '^" + title_ + "$'", &out));
        window_ = out.substr(0, out.find('\n'));
        ASSERT_FALSE(window_.empty());
        ASSERT_TRUE(xdo("windowfocus --sync " + window_));
        pump(200);

        // The devices keep pointers to their driver records.
        kav_indev_drv_init(&keypadDrv_);
        keypadDrv_.type = KAV_INDEV_TYPE_KEYPAD;
        keypadDrv_.read_cb = win32input_keypad_read;
        keypad_ = kav_indev_drv_register(&keypadDrv_);
        kav_indev_drv_init(&pointerDrv_);
        pointerDrv_.type = KAV_INDEV_TYPE_POINTER;
        pointerDrv_.read_cb = win32input_mouse_read;
        pointer_ = kav_indev_drv_register(&pointerDrv_);
        group_ = kav_gui_group_create();
        target_ = kav_gui_obj_create(screen());
        kav_gui_obj_set_pos(target_, 250, 0);
        kav_gui_obj_set_size(target_, 100, 100);
        kav_gui_obj_add_flag(target_, KAV_GUI_OBJ_FLAG_CLICKABLE);
        kav_gui_obj_add_event_cb(target_, recordCb, KAV_EVENT_ALL, &seen_);
        kav_gui_group_add_obj(group_, target_);
        kav_indev_set_group(keypad_, group_);
        runMs(30);
        _win32input_reset();
    }
    void TearDown() override {
        if (group_ != nullptr) kav_gui_group_del(group_);
        if (keypad_ != nullptr) kav_indev_delete(keypad_);
        if (pointer_ != nullptr) kav_indev_delete(pointer_);
        win32input_set_window(nullptr);
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
        _win32input_reset();
        kavtest::GuiTest::TearDown();
    }

    bool xdo(const std::string &args, std::string *out = nullptr) {
        return kavtest::runCommand(environment_ + "DISPLAY='" + display_ + "' xdotool " + args, "", out);
    }
    // Dispatches the window's messages for `ms`, running the GUI between them.
    void pump(int ms) {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
        do {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            if (keypad_ != nullptr) runMs(10);
            Sleep(2);
        } while (GetTickCount64() < end);
    }
    // Pumps until `done` holds (at most 3 s: a loaded machine delivers X
    // input late), then a little longer to catch anything that follows.
    template <typename Done>
    void pumpUntil(Done done) {
        const ULONGLONG end = GetTickCount64() + 3000;
        while (!done() && GetTickCount64() < end) pump(10);
        pump(60);
    }
    // The window's client point (x, y) in xdotool's terms.
    std::string at(int x, int y) const {
        return "mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y);
    }

    std::string display_, environment_, title_, window_;
    HWND hwnd_ = nullptr;
    KavCGuiIndevDrv_t keypadDrv_{}, pointerDrv_{};
    KavCGuiIndev_t *keypad_ = nullptr;
    KavCGuiIndev_t *pointer_ = nullptr;
    KavCGuiGroup_t *group_ = nullptr;
    KavCGuiObject_t *target_ = nullptr;
    Seen seen_;
};

// Letters beyond ASCII cannot be typed this way: xdotool maps a key code to
// them only while it sends the key, and wine, which translates key codes by
// the layout it found at start, delivers nothing for it (nor for a mapping
// made beforehand). Typed text with surrogate pairs is driven by WM_CHAR in
// the message tests.
TEST_F(XdotoolInput, KeysWithModifiers) {
    struct Case {
        const char *args;
        std::vector<uint32_t> keys;
    };
    const Case kCases[] = {
        {"key shift+Left", {28}},
        {"key ctrl+c", {1}},
        {"key ctrl+alt+c", {1}},
        {"key ctrl+shift+Left", {0x700}},
        {"key F5", {0x2500}},
        {"key shift+a", {'A'}},
        {"key BackSpace", {KAV_KEY_BACKSPACE}},
    };
    // The first key after the focus came is sometimes lost under wine.
    ASSERT_TRUE(xdo("key shift"));
    pump(200);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.args);
        seen_.keys.clear();
        ASSERT_TRUE(xdo(c.args));
        pumpUntil([&] { return seen_.keys.size() >= c.keys.size(); });
        EXPECT_EQ(seen_.keys, c.keys);
    }
}

TEST_F(XdotoolInput, AFloodOfKeysLosesNoRelease) {
    std::string flood = "key --delay 0";
    for (int i = 0; i < 150; ++i) flood += " BackSpace";
    ASSERT_TRUE(xdo(flood));
    // Everything queued at once, read only afterwards: the ring fills.
    kav_indev_enable(keypad_, false);
    // Until the keys stop coming (300 ms without a message, 5 s at most).
    MSG m;
    ULONGLONG quietSince = GetTickCount64();
    const ULONGLONG end = quietSince + 5000;
    while (GetTickCount64() - quietSince < 300 && GetTickCount64() < end) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
            quietSince = GetTickCount64();
        }
        Sleep(5);
    }
    int held = 0, presses = 0;
    while (_win32input_keys_waiting() > 0) {
        KavCGuiIndevData_t d{};
        win32input_keypad_read(nullptr, &d);
        ASSERT_EQ(d.key, static_cast<uint32_t>(KAV_KEY_BACKSPACE));
        // A refused press may leave its release alone; a release is never lost.
        if (d.state == KAV_INDEV_STATE_PRESSED) {
            ++presses;
            ++held;
        } else if (held > 0) {
            --held;
        }
        ASSERT_LE(held, 1);
    }
    EXPECT_GT(presses, 0);
    EXPECT_EQ(held, 0);  // the last press was released
    kav_indev_enable(keypad_, true);
}

TEST_F(XdotoolInput, WheelDragAndRightClick) {
    KavCGuiObject_t *list = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(list, 200, 200);
    KavCGuiObject_t *content = kav_gui_obj_create(list);
    kav_gui_obj_set_size(content, 150, 900);
    kav_gui_obj_update_layout(screen());
    Seen onContent;
    kav_gui_obj_add_event_cb(content, recordCb, KAV_EVENT_ALL, &onContent);
    kav_obj_scroll_by_bounded(list, 0, -300, false);

    ASSERT_TRUE(xdo(at(40, 40) + " click 5"));  // one notch down
    pumpUntil([&] { return kav_obj_get_scroll_top(list) != 300; });
    EXPECT_EQ(kav_obj_get_scroll_top(list), 300 + 48);
    ASSERT_TRUE(xdo(at(40, 40) + " click 4 click 4"));
    pumpUntil([&] { return kav_obj_get_scroll_top(list) <= 300 - 48; });
    EXPECT_EQ(kav_obj_get_scroll_top(list), 300 - 48);

    // A drag of 60 pixels upwards scrolls the list down, and clicks nothing.
    const KavCGuiCoord_t before = kav_obj_get_scroll_top(list);
    ASSERT_TRUE(xdo(at(60, 150) + " mousedown 1"));
    pump(60);
    for (int step = 1; step <= 6; ++step) {
        ASSERT_TRUE(xdo(at(60, 150 - 10 * step)));
        pump(40);
    }
    ASSERT_TRUE(xdo("mouseup 1"));
    pumpUntil([&] { return kav_obj_get_scroll_top(list) > before + 30; });
    pump(300);  // a throw, if any, runs out
    EXPECT_GT(kav_obj_get_scroll_top(list), before + 30);
    EXPECT_EQ(onContent.clicked, 0);

    // A right click is a long press, at once.
    ASSERT_TRUE(xdo(at(300, 50) + " click 3"));
    pumpUntil([&] { return seen_.longPressed > 0; });
    EXPECT_EQ(seen_.longPressed, 1);

    ASSERT_TRUE(xdo(at(300, 50) + " click 1"));
    pumpUntil([&] { return seen_.clicked > 0; });
    EXPECT_EQ(seen_.clicked, 1);
}

// Not a timed test: it prints how long an X key press took to become
// KAV_EVENT_KEY under wine, from the moment xdotool was asked (the bridge
// and xdotool's start included) and from the moment the thread took the key
// message from its queue (the driver, the wake, one loop step, the read and
// the dispatch).
TEST_F(XdotoolInput, KeyPressToKeyEventLatency) {
    static std::atomic<bool> sent;
    static LARGE_INTEGER sentAt, takenAt, arrived;
    kav_gui_obj_add_event_cb(
        target_, [](KavCGuiEvent_t *) { QueryPerformanceCounter(&arrived); }, KAV_EVENT_KEY, nullptr);
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    auto ms = [&](LARGE_INTEGER from, LARGE_INTEGER to) {
        return static_cast<double>(to.QuadPart - from.QuadPart) * 1e3 / static_cast<double>(freq.QuadPart);
    };
    std::vector<double> fromRequest, fromQueue;
    constexpr int kRounds = 20;
    for (int k = 0; k < kRounds; ++k) {
        arrived.QuadPart = 0;
        takenAt.QuadPart = 0;
        sent = false;
        std::thread t([&] {
            QueryPerformanceCounter(&sentAt);
            sent = true;
            xdo("key x");
        });
        while (!sent.load()) Sleep(0);
        const ULONGLONG end = GetTickCount64() + 2000;
        while (arrived.QuadPart == 0 && GetTickCount64() < end) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                if (m.message == WM_KEYDOWN && takenAt.QuadPart == 0) QueryPerformanceCounter(&takenAt);
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            KavCGuiApplication_step(0);
            Sleep(0);
        }
        t.join();
        ASSERT_NE(arrived.QuadPart, 0) << "key " << k << " never arrived";
        ASSERT_NE(takenAt.QuadPart, 0);
        fromRequest.push_back(ms(sentAt, arrived));
        fromQueue.push_back(ms(takenAt, arrived));
        pump(20);
    }
    std::sort(fromRequest.begin(), fromRequest.end());
    std::sort(fromQueue.begin(), fromQueue.end());
    std::printf("X key press to KAV_EVENT_KEY under wine (%d keys): from the key message taken off the queue "
                "p50 %.3f ms, p99 %.3f ms; from asking xdotool p50 %.1f ms, p99 %.1f ms\n",
                kRounds, fromQueue[fromQueue.size() / 2], fromQueue[fromQueue.size() * 99 / 100],
                fromRequest[fromRequest.size() / 2], fromRequest[fromRequest.size() * 99 / 100]);
}

}  // namespace
