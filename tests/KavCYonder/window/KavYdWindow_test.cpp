// tests/KavCYonder/window/KavYdWindow_test.cpp
// The window part of the program on the headless display: a window closed
// while --test steps remain is no passed test.
#include "KavCYonder/app/KavYdMain_internal.h"
#include "KavCYonder/app/KavYdScreen.h"
#include "KavCYonder/link/KavYdLink_internal.h"

#include "KavTestSupport.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool dropFrame(void *, const uint8_t *, size_t) { return true; }

// A link without a thread or a box: the box never welcomes, so the steps
// never start.
KavYdLink *silentLink(const KavYdLinkOptions *options) {
    KavYdTransport t{dropFrame, nullptr};
    return _kav_yd_link_create(options, &t);
}

void closeWindow(void *) { kav_video_headless_request_close(); }

TEST(KavYdWindow, AWindowClosedBeforeTheStepsEndExitsTwoWithOneLine) {
    YdSettings s{};
    s.opt.viewer = "KavCYonder";
    s.opt.shrink = 2;
    s.opt.fps = 30;
    s.opt.qp = 28;
    s.opt.port = 4790;
    s.opt.input = true;
    strcpy(s.host, "192.168.1.20");
    strcpy(s.pinHex, std::string(64, 'a').c_str());
    memset(s.opt.pin, 0xAA, sizeof(s.opt.pin));
    s.steps = KavYdSteps_create("wait:10 key:A");
    ASSERT_NE(s.steps, nullptr);
    _kav_yd_screen_setLinkStart(silentLink);
    // The user closes the window a little after it opened.
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        KavCGuiApplication_post(closeWindow, nullptr);
        KavCGuiApplication_wake();
    });
    int code = -1;
    std::string out;
    {
        kavtest::CaptureFd capture(1);
        code = ydWindowMain(nullptr, &s);
        out = capture.text();
    }
    closer.join();
    _kav_yd_screen_setLinkStart(nullptr);
    std::erase(out, '\r');
    EXPECT_EQ(code, 2);
    EXPECT_NE(out.find("dizureruz: --test: the window was closed before the steps ended\n"), std::string::npos) << out;
    EXPECT_EQ(s.steps, nullptr) << "the window part took the steps";
    ydSettingsClear(&s);
}

}  // namespace
