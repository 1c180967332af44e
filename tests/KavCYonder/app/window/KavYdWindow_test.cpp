// tests/KavCYonder/app/window/KavYdWindow_test.cpp
// The window part of the program on the headless display: a window closed
// while --test steps remain is no passed test, and every way out releases
// what the window part made.
#include "KavCYonder/app/KavYdMain_internal.h"
#include "KavCYonder/app/KavYdScreen.h"
#include "KavCYonder/link/KavYdLink_internal.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

bool dropFrame(void *, const uint8_t *, size_t) { return true; }

// A link without a thread or a box: the box never welcomes, so the steps
// never start.
KavYdLink *silentLink(const KavYdLinkOptions *options) {
    KavYdTransport t{dropFrame, nullptr};
    return _kav_yd_link_create(options, &t);
}

// A link that cannot be started (no socket, no thread).
KavYdLink *noLink(const KavYdLinkOptions *) { return nullptr; }

// The user closes the window once it is up (the view has taken its layer);
// until then this looks again at the loop's next turn, for 20 s at most.
std::chrono::steady_clock::time_point g_closeBy;
void closeWhenShown(void *) {
    if (kav_video_headless_layer_calls() == 0 && std::chrono::steady_clock::now() < g_closeBy) {
        KavCGuiApplication_post(closeWhenShown, nullptr);
        return;
    }
    kav_video_headless_request_close();
}

// The password the first connection was started with, then no link.
std::string g_startPassword;
KavYdLink *passwordLink(const KavYdLinkOptions *options) {
    g_startPassword = options->password != nullptr ? options->password : "(null)";
    return nullptr;
}

// The ways out of the window part reachable without a box. Each must leave
// nothing behind: the view's layer given back before the video ended, the
// toolkit and the video ended (the next row starts both again in the same
// process).
struct WayOut {
    const char *name;
    KavYdLink *(*start)(const KavYdLinkOptions *);
    bool closeWindow;  // the user closes the window once it is up
    int code;
    const char *line;  // a line the run writes to standard output, or null
};
const WayOut kWaysOut[] = {
    {"a window closed before the steps end", silentLink, true, 2,
     "dizureruz: --test: the window was closed before the steps ended\n"},
    {"a link that cannot start", noLink, false, KAV_APP_EXIT_SOFTWARE, nullptr},
};

// The settings of a run that names its box on the command line.
void boxOnTheCommandLine(YdSettings *s, uint16_t port) {
    s->opt.viewer = "KavCYonder";
    s->opt.shrink = 2;
    s->opt.fps = 30;
    s->opt.qp = 28;
    s->opt.port = port;
    s->opt.input = true;
    strcpy(s->host, "192.168.1.20");
    strcpy(s->pinHex, std::string(64, 'a').c_str());
    memset(s->opt.pin, 0xAA, sizeof(s->opt.pin));
}

TEST(KavYdWindow, EveryWayOutEndsWithTheViewTheToolkitAndTheVideoReleased) {
    for (const WayOut &row : kWaysOut) {
        SCOPED_TRACE(row.name);
        YdSettings s{};
        boxOnTheCommandLine(&s, 4790);
        s.steps = KavYdSteps_create("wait:10 key:A");
        ASSERT_NE(s.steps, nullptr);
        _kav_yd_screen_setLinkStart(row.start);
        kav_video_headless_fake_layers(true);
        if (row.closeWindow) {
            g_closeBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            ASSERT_TRUE(KavCGuiApplication_post(closeWhenShown, nullptr));
        }
        int code = -1;
        std::string out;
        {
            kavtest::CaptureFd capture(1);
            code = ydWindowMain(nullptr, &s);
            out = capture.text();
        }
        _kav_yd_screen_setLinkStart(nullptr);
        std::erase(out, '\r');
        EXPECT_EQ(code, row.code);
        if (row.line != nullptr) {
            EXPECT_NE(out.find(row.line), std::string::npos) << out;
        }
        EXPECT_EQ(s.steps, nullptr) << "the window part took the steps";
        EXPECT_GT(kav_video_headless_layer_calls(), 0u) << "the view never took a layer";
        EXPECT_EQ(kav_video_headless_layers_at_exit(), 0) << "the video ended before the view gave its layer back";
        EXPECT_EQ(kav_video_headless_pixels(nullptr, nullptr), nullptr) << "the video was not ended";
        EXPECT_FALSE(kav_gui_is_initialized()) << "the toolkit was not ended";
        kav_video_headless_fake_layers(false);
        ydSettingsClear(&s);
    }
}

// The box the command line names gets the password file's password: the
// window part hands it over with that box's address, port and pin.
TEST(KavYdWindow, ThePasswordFileGoesToTheBoxTheCommandLineNames) {
    YdSettings s{};
    boxOnTheCommandLine(&s, 4791);
    strcpy(s.password, "from-file");
    g_startPassword.clear();
    _kav_yd_screen_setLinkStart(passwordLink);
    int code = -1;
    {
        kavtest::CaptureFd capture(1);
        code = ydWindowMain(nullptr, &s);
    }
    _kav_yd_screen_setLinkStart(nullptr);
    EXPECT_EQ(code, KAV_APP_EXIT_SOFTWARE);  // the link did not start
    EXPECT_EQ(g_startPassword, "from-file");
    ydSettingsClear(&s);
}

}  // namespace
