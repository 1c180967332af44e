// tests/KavCYonder/app/screen/KavYdScreen_test.cpp
// The tick, the connect screen, the top bar and the input sink on the
// headless display, against a scripted link: connections start as threadless
// links whose frames are read back as the box would read them, and the box's
// events are queued by the test. The video view is the real one, its
// decoding held so that what the viewer pushes stays queued and is seen. The
// window's input capture is stood in for here (this program only).
#include "KavCYonder/app/KavYdScreen.h"

#include "KavCYonder/app/KavYdInputWin.h"
#include "KavCYonder/app/KavYdScreen_internal.h"
#include "KavCYonder/link/KavYdLink_internal.h"
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"
#include "MorrowLinux/KavCMwWayland/yd/KavMwYd.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool g_captureOn = false;
int g_captureCalls = 0;

}  // namespace

void KavYdInputWin_setActive(bool active) {
    g_captureOn = active;
    ++g_captureCalls;
}

namespace {

constexpr const char *kPin = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char *kPinUpper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// The box's side of the scripted link: every frame the viewer sends, as
// compact JSON, and the options each connection started with.
struct Box {
    std::vector<std::string> sent;
    KavMwYdReader reader;
    int starts = 0;
    bool refuseStart = false;
    char host[64] = "";
    uint16_t port = 0;
    uint8_t pin[32] = {};
    char password[256] = "";  // wiped by the fixture

    static bool send(void *ctx, const uint8_t *data, size_t len) {
        auto *self = static_cast<Box *>(ctx);
        size_t room = 0;
        uint8_t *dst = KavMwYdReader_space(&self->reader, &room);
        if (room < len) return false;
        memcpy(dst, data, len);
        KavMwYdReader_wrote(&self->reader, len);
        KavMwYdIn item;
        while (KavMwYdReader_next(&self->reader, &item) == 1) {
            char *text = KavCJson_stringify(item.json, false);
            self->sent.push_back(text != nullptr ? text : "?");
            kav_mem_free(text);
            KavMwYdIn_done(&item);
        }
        return true;
    }
    std::vector<std::string> take() { return std::exchange(sent, {}); }
} g_box;

KavYdLink *scriptedStart(const KavYdLinkOptions *o) {
    ++g_box.starts;
    if (g_box.refuseStart) return nullptr;
    snprintf(g_box.host, sizeof g_box.host, "%s", o->host);
    g_box.port = o->port;
    memcpy(g_box.pin, o->pin, sizeof g_box.pin);
    snprintf(g_box.password, sizeof g_box.password, "%s", o->password != nullptr ? o->password : "(null)");
    KavYdTransport t{&Box::send, &g_box};
    return _kav_yd_link_create(o, &t);
}

// A disk that holds each write of the saver while told to.
std::atomic<bool> g_diskHeld{false};
KavCEvent_t *g_diskRelease = nullptr;
KavCEvent_t *g_diskEntered = nullptr;
std::atomic<int> g_diskWrites{0};
bool heldDisk(const KavYdBoxes *boxes, const char *path) {
    g_diskEntered->signal(g_diskEntered);
    if (g_diskHeld.load()) g_diskRelease->waitTimeout(g_diskRelease, 20000);
    ++g_diskWrites;
    return KavYdBoxes_save(boxes, path);
}

std::vector<std::string> g_logs;
void onLog(void *, int level, const char *message) { g_logs.push_back(std::to_string(level) + " " + message); }

std::string pointer(int x, int y) {
    return "{\"type\":\"pointer\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}
std::string button(int code, bool pressed) {
    return "{\"type\":\"button\",\"button\":" + std::to_string(code) + ",\"pressed\":" + (pressed ? "true" : "false") +
           "}";
}
const std::string kAck = R"({"type":"video.ack","credit":1})";

YdApp g_app;

class KavYdScreen : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        _KavCGuiVideoView_testHoldWorkers(true);
        g_captureOn = false;
        g_captureCalls = 0;
        g_box.sent.clear();
        g_box.starts = 0;
        g_box.refuseStart = false;
        ASSERT_EQ(KavMwYdReader_init(&g_box.reader, KAV_MW_DP_SIDE_CLIENT), 0);
        g_logs.clear();
        _kav_yd_screen_setLinkStart(scriptedStart);
        memset(&g_app, 0, sizeof g_app);
        app = &g_app;
        app->logger = KavCLogger_init();
        ASSERT_NE(app->logger, nullptr);
        KavCLogger_setLevel(app->logger, 7);
        KavCLogger_setCallback(app->logger, onLog, nullptr);
        app->lastX = app->lastY = -1;
        app->opt.input = true;
        app->opt.ownPointer = true;
        app->opt.shrink = 2;
        app->opt.fps = 30;
        app->opt.qp = 28;
        app->opt.viewer = "KavCYonder";
        app->inputAttached = true;
        app->sink = KavYdInputSink{app, sinkPointer, sinkButton, sinkWheel, sinkKey, sinkCommand};
        app->view = KavCGuiVideoView_create(screen());
        app->status = kav_label_create(screen());
        ASSERT_TRUE(KavCGuiVideoView_openStream(app->view));
        ASSERT_TRUE(ydBuildPane(app));
        ASSERT_TRUE(ydBuildBar(app));
        ydLayout(app);
        timer.user_data = app;
    }
    void TearDown() override {
        g_diskHeld = false;
        if (g_diskRelease != nullptr) g_diskRelease->signal(g_diskRelease);
        KavYdBoxesSaver_stop(app->boxesSaver, nullptr, nullptr, 0);
        app->boxesSaver = nullptr;
        _kav_yd_boxes_saver_setWriter(nullptr);
        if (app->link != nullptr) KavYdLink_stop(app->link);
        app->link = nullptr;
        KavYdSteps_destroy(app->steps);
        _kav_yd_screen_setLinkStart(nullptr);
        KavCLogger_destroy(app->logger);
        KavMwYdReader_deinit(&g_box.reader);
        kav_mem_secure_zero(g_box.password, sizeof g_box.password);
        kavtest::GuiTest::TearDown();
        _KavCGuiVideoView_testHoldWorkers(false);
    }

    void tick() { ydTick(&timer); }
    uint32_t queued() const { return _KavCGuiVideoView_queuedBytes(app->view); }
    void later(uint32_t ms) { kav_tick_inc(ms); }
    void layout() { kav_gui_obj_update_layout(screen()); }

    std::string title() {
        char t[256];
        ydTitleText(app, t, sizeof t);
        return t;
    }
    static std::string text(KavCGuiObject_t *label) {
        const char *t = label != nullptr ? kav_label_get_text(label) : nullptr;
        return t != nullptr ? t : "";
    }
    static std::string field(KavCGuiObject_t *box) {
        const char *t = kav_textbox_get_text(box);
        return t != nullptr ? t : "";
    }
    static bool hidden(KavCGuiObject_t *obj) { return kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_HIDDEN); }
    bool logged(const std::string &line) const {
        for (const std::string &l : g_logs) {
            if (l == line) return true;
        }
        return false;
    }

    // A connection as the connect screen starts it.
    void connectTo(const char *target, const char *pin) {
        kav_textbox_set_text(app->hostField, target);
        kav_textbox_set_text(app->pinField, pin);
        kav_gui_event_send(app->hostField, KAV_EVENT_READY, nullptr);
    }
    void queue(KavYdEvent ev) {
        ASSERT_NE(app->link, nullptr);
        if (ev.kind == KAV_YD_EV_WELCOME) app->link->welcomed.store(true);
        ASSERT_EQ(ydQueueEvent(app->link, &ev), YD_QUEUED);
    }
    static KavYdEvent welcome(const char *name, int32_t w, int32_t h, int32_t scale, bool input, bool locked) {
        KavYdEvent ev{};
        ev.kind = KAV_YD_EV_WELCOME;
        snprintf(ev.box, sizeof ev.box, "%s", name);
        ev.width = w;
        ev.height = h;
        ev.scale = scale;
        ev.input = input;
        ev.locked = locked;
        return ev;
    }
    static KavYdEvent picture(int32_t w, int32_t h, size_t size = 100) {
        KavYdEvent ev{};
        ev.kind = KAV_YD_EV_PICTURE;
        ev.width = w;
        ev.height = h;
        ev.data = static_cast<uint8_t *>(kav_mem_alloc(size));
        ev.size = size;
        return ev;
    }
    static KavYdEvent message(KavYdEventKind_t kind, const char *textIn, const char *code = "") {
        KavYdEvent ev{};
        ev.kind = kind;
        snprintf(ev.text, sizeof ev.text, "%s", textIn);
        snprintf(ev.code, sizeof ev.code, "%s", code);
        return ev;
    }
    static KavYdEvent state(bool locked) {
        KavYdEvent ev{};
        ev.kind = KAV_YD_EV_STATE;
        ev.locked = locked;
        return ev;
    }
    // Connected to Den (1920x1080, scale 1) with its first picture shown.
    void showing() {
        connectTo("192.168.1.20", kPin);
        ASSERT_NE(app->link, nullptr);
        queue(welcome("Den", 1920, 1080, 1, true, false));
        queue(picture(960, 540));
        tick();
        ASSERT_TRUE(app->showing);
        g_box.take();
    }

    YdApp *app = nullptr;
    KavCGuiTimer_t timer{};
};

// Every text of the screens as the user reads it.
TEST_F(KavYdScreen, TextsAsTheUserReadsThem) {
    std::vector<std::string> labels;
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(app->pane); ++i) {
        KavCGuiObject_t *c = kav_gui_obj_get_child(app->pane, static_cast<int32_t>(i));
        if (kav_gui_obj_check_type(c, &kav_label_class)) labels.push_back(text(c));
    }
    const std::vector<std::string> wantLabels = {
        "Connect to a box",
        "Boxes reached before",
        "Another box: its address",
        "Its pin (empty for a box reached before)",
        "The box's remote password (for a box above too)",
        "",
    };
    EXPECT_EQ(labels, wantLabels);
    EXPECT_STREQ(kav_textbox_get_placeholder_text(app->hostField),
                 "e.g. 192.168.1.20 (192.168.1.20:4791 for another port)");
    EXPECT_STREQ(kav_textbox_get_placeholder_text(app->pinField),
                 "64 hex digits: what `mwremoted --pin` prints on the box");
    EXPECT_STREQ(kav_textbox_get_placeholder_text(app->passwordField),
                 "what its user set with mwremoted --set-password");
    EXPECT_TRUE(kav_textbox_get_password_mode(app->passwordField));
    EXPECT_EQ(kav_textbox_get_max_length(app->passwordField), 255u);
    EXPECT_EQ(kav_textbox_get_max_length(app->pinField), 64u);
    EXPECT_STREQ(kav_textbox_get_accepted_chars(app->pinField), "0123456789abcdefABCDEF");
    EXPECT_TRUE(kav_textbox_get_one_line(app->hostField));

    struct Case { const char *name; const char *typed; const char *pin; const char *status; };
    const Case cases[] = {
        {"address", ":1", kPin, "The box's address: e.g. 192.168.1.20, or 192.168.1.20:4791 for another port."},
        {"pin", "192.168.1.20", "", "The pin is 64 hex digits: what `mwremoted --pin` prints on the box."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectTo(c.typed, c.pin);
        EXPECT_EQ(text(app->paneStatus), c.status);
    }
    g_box.refuseStart = true;
    connectTo("192.168.1.20", kPin);
    EXPECT_EQ(text(app->paneStatus), "The link could not be started.");
    EXPECT_TRUE(logged("3 dizureruz: the link could not be started"));
    g_box.refuseStart = false;

    ydShowConnect(app, "hello");
    KavCGuiObject_t *none = kav_gui_obj_get_child(app->boxList, 0);
    EXPECT_EQ(text(none), "None yet: each box reached is remembered here.");
    EXPECT_EQ(text(app->paneStatus), "hello");

    EXPECT_EQ(title(), "KavCYonder -- connect to a box");
    connectTo("192.168.1.20", kPin);
    EXPECT_EQ(title(), "KavCYonder -- connecting to 192.168.1.20");
    EXPECT_EQ(text(app->status), "Connecting...");
    queue(welcome("Den", 1920, 1080, 2, true, false));
    tick();
    EXPECT_EQ(text(app->status), "Den -- waiting for the picture");
    // The title in each state of a welcomed connection.
    struct TitleCase { const char *box; bool locked, input, closed; const char *want; };
    const TitleCase titles[] = {
        {"Den", false, true, false, "KavCYonder -- Den (1920x1080)"},
        {"Den", true, true, false, "KavCYonder -- Den (1920x1080) -- locked"},
        {"Den", false, false, false, "KavCYonder -- Den (1920x1080) -- view only"},
        {"Den", true, false, false, "KavCYonder -- Den (1920x1080) -- locked -- view only"},
        {"Den", true, false, true, "KavCYonder -- Den (disconnected)"},
        {"", false, true, true, "KavCYonder -- 192.168.1.20 (disconnected)"},
    };
    for (const TitleCase &c : titles) {
        SCOPED_TRACE(c.want);
        snprintf(app->box, sizeof app->box, "%s", c.box);
        app->locked = c.locked;
        app->input = c.input;
        app->closed = c.closed;
        EXPECT_EQ(title(), c.want);
    }
}

TEST_F(KavYdScreen, TitleIsCutAtACharacterBoundary) {
    connectTo("192.168.1.20", kPin);
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // é
    queue(welcome(name.c_str(), 1, 1, 1, true, false));
    tick();
    char t[40];
    ydTitleText(app, t, sizeof t);
    const std::string got = t;
    EXPECT_EQ(got, "KavCYonder -- " + name.substr(0, 24));  // 14 + 24 bytes: the 25th would split a letter
    char one[2];
    ydCopyText(one, sizeof one, "\xC3\xA9");
    EXPECT_STREQ(one, "");
}

// Each event kind's effect on the title, the status label, the log and what
// goes back to the box.
TEST_F(KavYdScreen, EventsOfAConnection) {
    connectTo("192.168.1.20", kPin);
    ASSERT_NE(app->link, nullptr);
    EXPECT_TRUE(hidden(app->pane));
    EXPECT_FALSE(hidden(app->view));
    EXPECT_TRUE(g_captureOn);
    EXPECT_STREQ(g_box.host, "192.168.1.20");
    EXPECT_EQ(g_box.port, 4790);
    EXPECT_EQ(kavtest::hexOf(g_box.pin, 32), kPin);
    EXPECT_TRUE(logged("5 dizureruz: 192.168.1.20:4790, with input, the picture at 1/2, 30 a second"));

    queue(welcome("Den", 3840, 2160, 2, true, false));
    tick();
    EXPECT_TRUE(logged("5 dizureruz: Den: 3840x2160 pixels, scale 2, input taken, unlocked"));
    ASSERT_EQ(app->boxes.count, 1);
    EXPECT_STREQ(app->boxes.box[0].name, "Den");
    EXPECT_STREQ(app->boxes.box[0].pin, kPin);

    queue(message(KAV_YD_EV_ERROR, "slow down (busy)", "busy"));
    tick();
    EXPECT_TRUE(logged("4 dizureruz: the box said: slow down (busy)"));
    EXPECT_EQ(text(app->status), "slow down (busy)");  // no picture yet

    queue(picture(1920, 1080, 300));
    queue(picture(1920, 1080, 200));
    tick();
    EXPECT_EQ(queued(), 500u);
    EXPECT_EQ(g_box.take(), (std::vector<std::string>{kAck, kAck}));
    EXPECT_TRUE(app->showing);
    EXPECT_EQ(text(app->status), "");
    EXPECT_EQ(app->pictures, 2u);
    EXPECT_EQ(app->pictureW, 1920);

    KavCGuiVideoView_close(app->view);  // the view takes nothing now
    queue(picture(1920, 1080));
    tick();
    EXPECT_TRUE(logged("4 dizureruz: a picture the view would not take"));
    EXPECT_EQ(g_box.take(), std::vector<std::string>{kAck});  // the credit comes back all the same

    queue(message(KAV_YD_EV_ERROR, "later (x)", "x"));
    tick();
    EXPECT_EQ(text(app->status), "");  // a picture shows: errors only go to the log

    queue(state(true));
    tick();
    EXPECT_TRUE(logged("5 dizureruz: the session is locked"));
    EXPECT_EQ(title(), "KavCYonder -- Den (3840x2160) -- locked");

    queue(message(KAV_YD_EV_CLOSED, "the box went away"));
    tick();
    EXPECT_TRUE(logged("5 dizureruz: the box went away"));
    EXPECT_EQ(app->link, nullptr);
    EXPECT_FALSE(hidden(app->pane));
    EXPECT_TRUE(hidden(app->view));
    EXPECT_FALSE(g_captureOn);
    EXPECT_EQ(text(app->paneStatus), "Disconnected from Den: the box went away");
    EXPECT_EQ(title(), "KavCYonder -- connect to a box");
    EXPECT_TRUE(KavCGuiVideoView_isOpen(app->view));  // a fresh stream for the next connection
    EXPECT_EQ(kav_gui_group_get_focused(app->group), app->hostField);
}

TEST_F(KavYdScreen, ClosedBeforeTheWelcome) {
    connectTo("192.168.1.20:4791", kPin);
    queue(message(KAV_YD_EV_CLOSED, "192.168.1.20:4791 does not answer"));
    tick();
    EXPECT_EQ(text(app->paneStatus), "Could not connect: 192.168.1.20:4791 does not answer");
    EXPECT_EQ(app->boxes.count, 0);
    EXPECT_EQ(field(app->hostField), "192.168.1.20:4791");  // kept as typed
    EXPECT_EQ(field(app->pinField), "");
}

// A refused password brings the connect screen back filled in, the focus on
// the password.
TEST_F(KavYdScreen, RefusedPasswordRefillsTheScreen) {
    struct Case { const char *typed; const char *refill; };
    const Case cases[] = {{"192.168.1.20:4791", "192.168.1.20:4791"}, {"192.168.1.20", "192.168.1.20"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        kav_textbox_set_text(app->passwordField, "wrong");
        connectTo(c.typed, kPinUpper);
        EXPECT_STREQ(g_box.password, "wrong");
        EXPECT_EQ(field(app->passwordField), "");
        queue(message(KAV_YD_EV_ERROR, "the password is not right (auth)", "auth"));
        queue(message(KAV_YD_EV_CLOSED, "the box closed the link"));
        tick();
        EXPECT_EQ(text(app->paneStatus), "Could not connect: the box closed the link");
        kav_textbox_set_text(app->hostField, "");  // shows the refill is the tick's
        EXPECT_EQ(field(app->pinField), kPinUpper);
        EXPECT_EQ(kav_gui_group_get_focused(app->group), app->passwordField);
        EXPECT_FALSE(app->askPassword);
        // A later ordinary end does not refill.
        connectTo(c.refill, kPin);
        queue(message(KAV_YD_EV_CLOSED, "gone"));
        tick();
        EXPECT_EQ(field(app->pinField), "");
    }
}

TEST_F(KavYdScreen, RefusedPasswordRefillsHostAndPort) {
    connectTo("192.168.1.20:4791", kPin);
    queue(message(KAV_YD_EV_ERROR, "no (auth)", "auth"));
    queue(message(KAV_YD_EV_CLOSED, "closed"));
    kav_textbox_set_text(app->hostField, "something else");
    tick();
    EXPECT_EQ(field(app->hostField), "192.168.1.20:4791");
    EXPECT_EQ(field(app->pinField), kPin);
}

struct TargetCase {
    const char *name;
    std::string typed;
    const char *pin;
    bool starts;
    const char *host;
    uint16_t port;
};

TEST_F(KavYdScreen, HostFieldCases) {
    ASSERT_TRUE(KavYdBoxes_remember(&app->boxes, "Den", "192.168.1.20", 4791, kPin));
    const std::string host63(63, 'h'), host64(64, 'h');
    const std::string otherPin(64, 'e');
    const TargetCase cases[] = {
        {"address", "192.168.1.20", kPin, true, "192.168.1.20", 4790},
        {"address and port", "192.168.1.20:4791", kPin, true, "192.168.1.20", 4791},
        {"highest port", "10.0.0.1:65535", kPin, true, "10.0.0.1", 65535},
        {"leading zeros", "10.0.0.1:04791", kPin, true, "10.0.0.1", 4791},
        {"63 characters", host63, kPin, true, host63.c_str(), 4790},
        {"64 characters", host64, kPin, false, nullptr, 0},
        {"empty", "", kPin, false, nullptr, 0},
        {"colon first", ":4791", kPin, false, nullptr, 0},
        {"colon last", "192.168.1.20:", kPin, false, nullptr, 0},
        {"colon alone", ":", kPin, false, nullptr, 0},
        {"port 0", "192.168.1.20:0", kPin, false, nullptr, 0},
        {"port 65536", "192.168.1.20:65536", kPin, false, nullptr, 0},
        {"port far beyond 32 bits", "192.168.1.20:4294972086", kPin, false, nullptr, 0},
        {"letter in port", "192.168.1.20:47a", kPin, false, nullptr, 0},
        {"two colons", "192.168.1.20:1:2", kPin, false, nullptr, 0},
        {"remembered name, empty pin", "Den", "", true, "192.168.1.20", 4791},
        {"remembered name, typed port", "Den:5000", "", true, "192.168.1.20", 5000},
        {"remembered address, empty pin", "192.168.1.20", "", true, "192.168.1.20", 4791},
        {"remembered name, own pin", "Den", otherPin.c_str(), true, "Den", 4790},
        {"unknown name, empty pin", "Attic", "", false, nullptr, 0},
    };
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = g_box.starts;
        kav_textbox_set_text(app->paneStatus == nullptr ? nullptr : app->hostField, "");
        kav_label_set_text(app->paneStatus, "");
        connectTo(c.typed.c_str(), c.pin);
        EXPECT_EQ(g_box.starts - before, c.starts ? 1 : 0);
        if (c.starts) {
            ASSERT_NE(app->link, nullptr);
            EXPECT_STREQ(g_box.host, c.host);
            EXPECT_EQ(g_box.port, c.port);
            EXPECT_EQ(text(app->paneStatus), "");
            ydShowConnect(app, "");
        } else {
            EXPECT_EQ(app->link, nullptr);
            EXPECT_NE(text(app->paneStatus), "");
        }
    }
    // The field takes at most 255 letters, set or typed: a pasted book is
    // cut to them rather than kept for every draw of the line to reorder.
    kav_textbox_set_text(app->hostField, std::string(300, '(').c_str());
    EXPECT_EQ(field(app->hostField), std::string(255, '('));
    kav_textbox_add_text(app->hostField, "[[[");
    kav_textbox_add_char(app->hostField, '{');
    EXPECT_EQ(field(app->hostField), std::string(255, '('));
    kav_textbox_set_text(app->hostField, "");
}

// A name that two remembered boxes carry (a list written by hand) starts
// nothing and says which boxes share it.
TEST_F(KavYdScreen, SharedNameSaysWhich) {
    ASSERT_TRUE(KavYdBoxes_remember(&app->boxes, "Attic", "10.0.0.3", 4790, kPin));
    app->boxes.box[1] = app->boxes.box[0];
    snprintf(app->boxes.box[1].host, sizeof app->boxes.box[1].host, "10.0.0.4");
    app->boxes.count = 2;
    connectTo("Attic", "");
    EXPECT_EQ(g_box.starts, 0);
    EXPECT_NE(text(app->paneStatus).find("10.0.0.3"), std::string::npos) << text(app->paneStatus);
    EXPECT_NE(text(app->paneStatus).find("10.0.0.4"), std::string::npos);
    connectTo("10.0.0.4", "");
    EXPECT_EQ(g_box.starts, 1);
}

TEST_F(KavYdScreen, PinRules) {
    const std::string pin63(63, 'a'), pin65(65, 'a');
    struct Case { const char *name; std::string pin; bool starts; };
    const Case cases[] = {
        {"lower case", kPin, true},
        {"upper case", kPinUpper, true},
        {"63 digits", pin63, false},
        {"65 digits cut to 64 by the field", pin65, true},
        {"empty, not remembered", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = g_box.starts;
        connectTo("192.168.1.20", c.pin.c_str());
        EXPECT_EQ(g_box.starts - before, c.starts ? 1 : 0);
        if (!c.starts) {
            EXPECT_EQ(text(app->paneStatus), "The pin is 64 hex digits: what `mwremoted --pin` prints on the box.");
        }
        if (app->link != nullptr) ydShowConnect(app, "");
    }
    // A pin typed in upper case is remembered in lower case.
    connectTo("192.168.1.20", kPinUpper);
    queue(welcome("Den", 100, 100, 1, true, false));
    tick();
    ASSERT_EQ(app->boxes.count, 1);
    EXPECT_STREQ(app->boxes.box[0].pin, kPin);
    EXPECT_STREQ(app->pinHex, kPinUpper);
}

TEST_F(KavYdScreen, RememberedBoxesOnTheScreen) {
    kavtest::TempDir dir;
    const std::string path = dir.file("boxes.json");
    snprintf(app->boxesPath, sizeof app->boxesPath, "%s", path.c_str());
    ASSERT_TRUE(KavYdBoxes_remember(&app->boxes, "", "10.0.0.2", 4790, kPin));
    ASSERT_TRUE(KavYdBoxes_remember(&app->boxes, "Den", "192.168.1.20", 4791, kPin));
    ydShowConnect(app, "");
    ASSERT_EQ(kav_gui_obj_get_child_cnt(app->boxList), 2u);
    KavCGuiObject_t *row0 = kav_gui_obj_get_child(app->boxList, 0);
    KavCGuiObject_t *row1 = kav_gui_obj_get_child(app->boxList, 1);
    KavCGuiObject_t *den = kav_gui_obj_get_child(row0, 0);
    EXPECT_EQ(text(kav_gui_obj_get_child(den, 0)), "Den    192.168.1.20:4791");
    EXPECT_EQ(text(kav_gui_obj_get_child(kav_gui_obj_get_child(row1, 0), 0)), "(box)    10.0.0.2");
    EXPECT_EQ(text(kav_gui_obj_get_child(kav_gui_obj_get_child(row1, 1), 0)), "Forget");
    EXPECT_EQ(kav_gui_obj_get_index(app->boxList), 2u);

    kav_gui_event_send(kav_gui_obj_get_child(row1, 1), KAV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(text(app->paneStatus), "Forgot the box (10.0.0.2).");
    EXPECT_EQ(app->boxes.count, 1);
    KavYdBoxes onDisk{};
    ASSERT_TRUE(KavYdBoxes_load(&onDisk, path.c_str()));
    EXPECT_EQ(onDisk.count, 1);
    runMs(1);  // the old list goes

    KavCGuiObject_t *denButton = kav_gui_obj_get_child(kav_gui_obj_get_child(app->boxList, 0), 0);
    kav_gui_event_send(denButton, KAV_EVENT_CLICKED, nullptr);
    ASSERT_NE(app->link, nullptr);
    EXPECT_STREQ(g_box.host, "192.168.1.20");
    EXPECT_EQ(g_box.port, 4791);
    // While a link exists the list does nothing.
    kav_gui_event_send(denButton, KAV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(g_box.starts, 1);

    snprintf(app->boxesPath, sizeof app->boxesPath, "%s", dir.file("no/such/folder/boxes.json").c_str());
    queue(welcome("Den", 10, 10, 1, true, false));
    tick();
    EXPECT_TRUE(logged("4 dizureruz: " + std::string(app->boxesPath) + " could not be written"));
}

// The welcome remembers the box and the saver's thread writes the list:
// the tick that takes the welcome returns while the disk still holds the
// write, a Forget goes the same way, the last list ends on the disk, and a
// write that failed is reported by a later tick.
TEST_F(KavYdScreen, RememberedBoxesAreWrittenOffTheLoop) {
    kavtest::TempDir dir;
    const std::string path = dir.file("boxes.json");
    snprintf(app->boxesPath, sizeof app->boxesPath, "%s", path.c_str());
    g_diskRelease = KavCEvent_create();
    g_diskEntered = KavCEvent_create();
    ASSERT_NE(g_diskRelease, nullptr);
    ASSERT_NE(g_diskEntered, nullptr);
    g_diskWrites = 0;
    g_diskHeld = true;
    _kav_yd_boxes_saver_setWriter(heldDisk);
    app->boxesSaver = KavYdBoxesSaver_start();
    ASSERT_NE(app->boxesSaver, nullptr);
    connectTo("192.168.1.20", kPin);
    queue(welcome("Den", 100, 100, 1, true, false));
    tick();  // returns with the write held
    EXPECT_EQ(app->boxes.count, 1);
    EXPECT_TRUE(app->welcomeTaken);
    KavYdBoxes onDisk{};
    ASSERT_TRUE(KavYdBoxes_load(&onDisk, path.c_str()));
    EXPECT_EQ(onDisk.count, 0);  // not yet
    ASSERT_TRUE(g_diskEntered->waitTimeout(g_diskEntered, 20000));  // the saver holds the first list
    ydShowConnect(app, "");
    connectTo("10.0.0.2", kPin);
    queue(welcome("Lab", 100, 100, 1, true, false));
    tick();
    EXPECT_EQ(app->boxes.count, 2);
    g_diskHeld = false;
    g_diskRelease->signal(g_diskRelease);
    ASSERT_TRUE(KavYdBoxesSaver_waitIdle(app->boxesSaver, 20000));
    ASSERT_TRUE(KavYdBoxes_load(&onDisk, path.c_str()));
    ASSERT_EQ(onDisk.count, 2);
    EXPECT_STREQ(onDisk.box[0].name, "Lab");
    // Forget goes through the saver too.
    ydShowConnect(app, "");
    kav_gui_event_send(kav_gui_obj_get_child(kav_gui_obj_get_child(app->boxList, 0), 1), KAV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(text(app->paneStatus), "Forgot Lab (10.0.0.2).");
    ASSERT_TRUE(KavYdBoxesSaver_waitIdle(app->boxesSaver, 20000));
    ASSERT_TRUE(KavYdBoxes_load(&onDisk, path.c_str()));
    ASSERT_EQ(onDisk.count, 1);
    EXPECT_STREQ(onDisk.box[0].name, "Den");
    // A write that fails is said by the next tick.
    snprintf(app->boxesPath, sizeof app->boxesPath, "%s", dir.file("no/such/folder/boxes.json").c_str());
    connectTo("192.168.1.20", kPin);
    queue(welcome("Den", 10, 10, 1, true, false));
    tick();
    ASSERT_TRUE(KavYdBoxesSaver_waitIdle(app->boxesSaver, 20000));
    tick();
    EXPECT_TRUE(logged("4 dizureruz: " + std::string(app->boxesPath) + " could not be written"));
    KavYdBoxesSaver_stop(app->boxesSaver, nullptr, nullptr, 0);
    app->boxesSaver = nullptr;
    _kav_yd_boxes_saver_setWriter(nullptr);
    g_diskRelease->destroy(g_diskRelease);
    g_diskEntered->destroy(g_diskEntered);
    g_diskRelease = g_diskEntered = nullptr;
    EXPECT_EQ(g_diskWrites.load(), 4);
}

TEST_F(KavYdScreen, CommandsFromTheKeysAndTheBar) {
    showing();
    sinkCommand(app, KAV_YD_CMD_SECURE);
    tick();
    EXPECT_TRUE(logged("5 dizureruz: the secure key to Den"));
    EXPECT_EQ(g_box.take(), std::vector<std::string>{R"({"type":"secure"})"});
    EXPECT_EQ(app->pendingCommand, 0);

    sinkCommand(app, KAV_YD_CMD_FULL_SCREEN);
    tick();
    EXPECT_EQ(app->pendingCommand, 0);
    EXPECT_NE(app->link, nullptr);

    kav_gui_event_send(kav_gui_obj_get_child(app->bar, 3), KAV_EVENT_CLICKED, nullptr);  // Leave
    EXPECT_EQ(app->pendingCommand, KAV_YD_CMD_CONNECT_SCREEN);
    tick();
    EXPECT_TRUE(logged("5 dizureruz: Left Den."));
    EXPECT_EQ(text(app->paneStatus), "Left Den.");
    EXPECT_EQ(app->link, nullptr);

    // View only: no secure key; under test steps: no leaving.
    app->opt.input = false;
    showing();
    EXPECT_EQ(title(), "KavCYonder -- Den (1920x1080) -- view only");
    sinkCommand(app, KAV_YD_CMD_SECURE);
    tick();
    EXPECT_TRUE(g_box.take().empty());
    app->steps = KavYdSteps_create("wait:100000");
    sinkCommand(app, KAV_YD_CMD_CONNECT_SCREEN);
    tick();
    EXPECT_NE(app->link, nullptr);
}

TEST_F(KavYdScreen, InputReachesTheBoxOnlyWhileAPictureShows) {
    connectTo("192.168.1.20", kPin);
    queue(welcome("Den", 1920, 1080, 1, true, false));
    tick();
    layout();
    sinkKey(app, 30, true);
    sinkButton(app, 272, true);
    sinkWheel(app, 1, false);
    sinkPointer(app, 400, 240);
    EXPECT_TRUE(g_box.take().empty());
    queue(picture(960, 540));
    tick();
    g_box.take();
    sinkKey(app, 30, true);
    sinkKey(app, 30, false);
    sinkWheel(app, -2, true);
    EXPECT_EQ(g_box.take(), (std::vector<std::string>{R"({"type":"key","code":30,"pressed":true})",
                                                      R"({"type":"key","code":30,"pressed":false})",
                                                      R"({"type":"wheel","clicks":-2,"horizontal":true})"}));
    sinkButton(app, 272, false);  // its press went before the picture: never sent
    EXPECT_TRUE(g_box.take().empty());
}

// Window points map into the box through the picture's fit, clamped to its
// edges; the same point is not sent twice.
TEST_F(KavYdScreen, PointerFollowsTheFit) {
    showing();
    layout();
    // 800 x 480 view, 960 x 540 picture: 800 x 450 from y 15; the box's
    // logical screen 1920 x 1080.
    struct Case { int32_t x, y; int bx, by; };
    const Case cases[] = {
        {400, 240, 960, 540}, {0, 15, 0, 0},       {0, 0, 0, 0},     {799, 464, 1917, 1077},
        {799, 479, 1917, 1077}, {-5, 600, 0, 1077}, {200, 100, 480, 204},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        app->lastX = app->lastY = -1;
        sinkPointer(app, c.x, c.y);
        EXPECT_EQ(g_box.take(), std::vector<std::string>{pointer(c.bx, c.by)});
    }
    sinkPointer(app, 200, 100);
    EXPECT_TRUE(g_box.take().empty());
    // The view's own size of the picture wins over the announced one.
    KavCMedia_ImageFrame_t *frame = nullptr;
    ASSERT_EQ(KavCMedia_ImageFrame_createVideo(800, 480, KAV_MEDIA_PIXEL_FORMAT_YUV420P, &frame), KAV_OK);
    ASSERT_TRUE(_KavCGuiVideoView_publish(app->view, frame));
    KavCMedia_ImageFrame_release(&frame);
    runMs(10);
    int32_t vw = 0, vh = 0;
    KavCGuiVideoView_getVideoSize(app->view, &vw, &vh);
    ASSERT_EQ(vw, 800);
    app->lastX = app->lastY = -1;
    sinkPointer(app, 400, 0);
    EXPECT_EQ(g_box.take(), std::vector<std::string>{pointer(960, 0)});
    // A box at scale 2 is addressed in its logical pixels.
    app->boxW = 3840;
    app->boxH = 2160;
    app->boxScale = 2;
    sinkPointer(app, 799, 479);
    EXPECT_EQ(g_box.take(), std::vector<std::string>{pointer(1917, 1077)});
}

// The bar shows after the pointer rested 350 ms at the top edge, hides once
// the pointer is dpx(24) below it; what is pressed over it stays here.
TEST_F(KavYdScreen, TopBar) {
    showing();
    layout();
    // 350 ms from whatever millisecond the pointer arrived in, and not at
    // once when a tick falls in that same millisecond.
    const auto shownAfter350 = [&] {
        tick();
        EXPECT_FALSE(app->barShown);
        later(349);
        tick();
        EXPECT_FALSE(app->barShown);
        later(1);
        tick();
        EXPECT_TRUE(app->barShown);
    };
    for (uint32_t parity : {0u, 1u}) {
        SCOPED_TRACE(parity);
        sinkPointer(app, 400, ydDpx(200));
        tick();
        if ((kav_tick_get() & 1u) != parity) later(1);
        sinkPointer(app, 400, ydDpx(3));
        shownAfter350();
    }
    sinkPointer(app, 400, ydDpx(3));
    ASSERT_TRUE(app->barShown);
    EXPECT_FALSE(hidden(app->bar));
    EXPECT_FALSE(hidden(app->barSecure));
    EXPECT_EQ(text(app->barLabel),
              "Den\nCtrl+Alt+Home leaves, Ctrl+Alt+Enter full screen, Ctrl+Alt+End the box's Ctrl+Alt+Del");
    EXPECT_TRUE(app->overBar);
    g_box.take();

    KavCGuiArea_t bar;
    layout();
    kav_gui_obj_get_coords(app->bar, &bar);
    EXPECT_EQ(bar.x2 - bar.x1 + 1, ydDpx(760));
    EXPECT_EQ(bar.y1, 0);
    // A press over the bar is not sent, nor its release; the wheel neither.
    sinkPointer(app, (bar.x1 + bar.x2) / 2, bar.y2);
    EXPECT_TRUE(app->overBar);
    sinkButton(app, 272, true);
    sinkWheel(app, 1, false);
    sinkPointer(app, (bar.x1 + bar.x2) / 2, bar.y2 + 1);
    sinkButton(app, 272, false);
    std::vector<std::string> sent = g_box.take();
    EXPECT_EQ(sent.size(), 1u);  // the move off the bar
    EXPECT_EQ(sent.at(0).find("\"type\":\"pointer\""), 1u);
    // Pressed off the bar, released over it: the release goes.
    sinkButton(app, 273, true);
    sinkPointer(app, (bar.x1 + bar.x2) / 2, bar.y2);
    sinkButton(app, 273, false);
    EXPECT_EQ(g_box.take(), (std::vector<std::string>{button(273, true), button(273, false)}));

    sinkPointer(app, 10, bar.y2 + ydDpx(24));
    tick();
    EXPECT_TRUE(app->barShown);
    sinkPointer(app, 10, bar.y2 + ydDpx(24) + 1);
    tick();
    EXPECT_FALSE(app->barShown);
    EXPECT_TRUE(hidden(app->bar));

    // Leaving the edge early starts the wait again.
    sinkPointer(app, 10, 0);
    later(200);
    sinkPointer(app, 10, ydDpx(3) + 1);
    sinkPointer(app, 10, 0);
    later(200);
    tick();
    EXPECT_FALSE(app->barShown);
    sinkPointer(app, 10, ydDpx(3) + 1);
    sinkPointer(app, 10, 0);
    shownAfter350();
    app->opt.input = false;
    ydShowConnect(app, "");
    showing();
    sinkPointer(app, 10, 0);
    later(400);
    tick();
    EXPECT_TRUE(app->barShown);
    EXPECT_TRUE(hidden(app->barSecure));  // view only: no Ctrl+Alt+Del
}

TEST_F(KavYdScreen, TestStepsEndTheRun) {
    struct Case { const char *name; bool welcome; bool picture; bool close; uint32_t wait; int32_t code; const char *log;
                  uint32_t parity; };
    // The welcome's millisecond, odd or even, is also the first tick's.
    const Case cases[] = {
        {"closed before the welcome", false, false, true, 0, 69, nullptr, 0},
        {"steps done", true, true, false, 5, 0, "5 dizureruz: --test: done, 0 step(s) failed", 0},
        {"closed after the welcome", true, true, true, 5, 2, "3 dizureruz: --test: done, 1 step(s) failed", 0},
        {"no picture after an even welcome", true, false, false, 8000, 2, "3 dizureruz: --test: no picture came", 0},
        {"no picture after an odd welcome", true, false, false, 8000, 2, "3 dizureruz: --test: no picture came", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCGuiApplication_reset();
        g_logs.clear();
        {
            kavtest::CaptureFd out(1);
            app->steps = KavYdSteps_create("wait:1");
            connectTo("192.168.1.20", kPin);
            ASSERT_NE(app->link, nullptr);
            EXPECT_TRUE(app->input);  // steps drive the box even without the window's input
            if ((kav_tick_get() & 1u) != c.parity) later(1);
            if (c.welcome) queue(welcome("Den", 100, 100, 1, true, false));
            if (c.picture) queue(picture(100, 100));
            if (c.close) queue(message(KAV_YD_EV_CLOSED, "gone"));
            tick();
            for (uint32_t t = 0; t < c.wait && !KavCGuiApplication_isQuitting(); ++t) {
                later(1);
                tick();
            }
            if (c.wait >= 8000) {
                EXPECT_EQ(kav_tick_elaps(app->welcomedAt), 8000u);
            }
        }
        EXPECT_TRUE(KavCGuiApplication_isQuitting());
        EXPECT_EQ(KavCGuiApplication_run(), c.code);
        EXPECT_EQ(app->steps, nullptr);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        EXPECT_NE(app->link, nullptr);  // with steps the window stays; the main function ends the link
        KavYdLink_stop(app->link);
        app->link = nullptr;
    }
}

// The password typed on the connect screen reaches the link and is then
// gone: no block of memory handed back to the allocator holds it.
// The video view's worker allocates too: the watch is shared between threads.
std::mutex g_blocksLock;
std::vector<std::pair<void *, size_t>> g_blocks;
int g_leaks = 0;
constexpr char kSecret[] = "Tr0ub4dor&3-horse";
void watchAllocated(void *block, size_t size, void *) {
    std::lock_guard<std::mutex> guard(g_blocksLock);
    g_blocks.emplace_back(block, size);
}
void watchReleasing(void *block, void *) {
    std::lock_guard<std::mutex> guard(g_blocksLock);
    for (auto it = g_blocks.begin(); it != g_blocks.end(); ++it) {
        if (it->first != block) continue;
        const char *p = static_cast<const char *>(block);
        const size_t n = sizeof kSecret - 1;
        for (size_t i = 0; it->second >= n && i <= it->second - n; ++i) {
            if (memcmp(p + i, kSecret, n) == 0) ++g_leaks;
        }
        g_blocks.erase(it);
        return;
    }
}

TEST_F(KavYdScreen, NoFreedBlockHoldsTheTypedPassword) {
    {
        std::lock_guard<std::mutex> guard(g_blocksLock);
        g_blocks.clear();
        g_blocks.reserve(100000);
        g_leaks = 0;
    }
    const kav_mem_test_watch_t watch{watchAllocated, watchReleasing, nullptr};
    kav_mem_test_watch(&watch);
    kav_gui_group_focus_obj(app->passwordField);
    for (const char *c = kSecret; *c != '\0'; ++c) kav_gui_group_send_data(app->group, static_cast<uint8_t>(*c));
    EXPECT_EQ(field(app->passwordField), kSecret);
    kav_textbox_set_text(app->hostField, "192.168.1.20");
    kav_textbox_set_text(app->pinField, kPin);
    kav_gui_event_send(app->pinField, KAV_EVENT_READY, nullptr);
    ASSERT_NE(app->link, nullptr);
    EXPECT_STREQ(g_box.password, kSecret);
    kav_mem_secure_zero(g_box.password, sizeof g_box.password);
    EXPECT_STREQ(app->link->password, kSecret);
    EXPECT_EQ(field(app->passwordField), "");
    EXPECT_EQ(app->opt.password, nullptr);
    runMs(50);  // redraws
    queue(message(KAV_YD_EV_CLOSED, "gone"));
    tick();  // the link is stopped
    EXPECT_EQ(app->link, nullptr);
    runMs(50);
    kav_gui_obj_del(app->pane);
    app->pane = nullptr;
    kav_mem_test_watch(nullptr);
    std::lock_guard<std::mutex> guard(g_blocksLock);
    EXPECT_EQ(g_leaks, 0);
}

// The same with the password from the file: the link gets it and it stays
// only in the record, which the main function wipes.
// The password file's password goes to the box the command line named
// (the same address, port and pin) and to no other: a box reached from the
// connect screen afterwards gets only what is typed for it.
TEST_F(KavYdScreen, PasswordFromTheFileWhenNoneIsTyped) {
    snprintf(app->password, sizeof app->password, "from-file");
    snprintf(app->passwordHost, sizeof app->passwordHost, "192.168.1.20");
    app->passwordPort = 4791;
    ASSERT_TRUE(KavYdLink_parsePin(kPin, app->passwordPin));
    std::string otherPin(kPin);
    otherPin[63] = '0';
    struct Case {
        const char *name;
        const char *target;
        std::string pin;
        const char *typed;
        const char *sent;  // "(null)": no password in the hello
    };
    const Case cases[] = {
        {"the box named, nothing typed", "192.168.1.20:4791", kPin, "", "from-file"},
        {"the box named, its pin in upper case", "192.168.1.20:4791", kPinUpper, "", "from-file"},
        {"the box named, a password typed", "192.168.1.20:4791", kPin, "typed", "typed"},
        {"another address", "192.168.1.21:4791", kPin, "", "(null)"},
        {"another port", "192.168.1.20", kPin, "", "(null)"},
        {"another pin", "192.168.1.20:4791", otherPin, "", "(null)"},
        {"another box, a password typed for it", "192.168.1.21", kPin, "its own", "its own"},
        {"the box named once more", "192.168.1.20:4791", kPin, "", "from-file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ydShowConnect(app, "");
        kav_textbox_set_text(app->passwordField, c.typed);
        const int starts = g_box.starts;
        connectTo(c.target, c.pin.c_str());
        ASSERT_EQ(g_box.starts, starts + 1);
        EXPECT_STREQ(g_box.password, c.sent);
        EXPECT_STREQ(app->password, "from-file");  // kept for the box named
    }
    // A run without --host names no box: the file's password goes nowhere.
    ydShowConnect(app, "");
    app->passwordHost[0] = '\0';
    connectTo("192.168.1.20:4791", kPin);
    EXPECT_STREQ(g_box.password, "(null)");
}

TEST_F(KavYdScreen, LinkEventsWakeTheLoop) {
    connectTo("192.168.1.20", kPin);
    ASSERT_NE(app->link->wakeFn, nullptr);
    queue(welcome("Den", 100, 100, 1, true, false));
    // Taken by the loop's next step, not the tick's next period.
    KavCGuiApplication_step(0);
    EXPECT_EQ(app->boxScale, 1);
}

// A batch larger than one step's budget, queued before the loop ran (one
// wake-up for all of it), is taken over the next steps without the tick.
TEST_F(KavYdScreen, ABatchBeyondTheBudgetIsTakenWithoutTheTick) {
    connectTo("192.168.1.20", kPin);
    ASSERT_NE(app->link, nullptr);
    constexpr int kEvents = KAV_YD_EVENTS_PER_TICK * 2 + 3;
    for (int i = 0; i < kEvents; ++i) {
        KavYdEvent ev{};
        ev.kind = KAV_YD_EV_ERROR;
        snprintf(ev.text, sizeof ev.text, "note %d (x)", i);
        snprintf(ev.code, sizeof ev.code, "x");
        queue(ev);
    }
    for (int step = 0; step < 3; ++step) KavCGuiApplication_step(0);
    size_t taken = 0;
    for (const std::string &l : g_logs) taken += l.find("the box said: note") != std::string::npos ? 1u : 0u;
    EXPECT_EQ(taken, static_cast<size_t>(kEvents));
    EXPECT_TRUE(logged("4 dizureruz: the box said: note 66 (x)"));
}

// Events the link thread queues are taken by the loop's next step: the
// tick never runs here (the loop's clock stands still), so only the link's
// wake-up brings them in.
TEST_F(KavYdScreen, EventsFromTheLinkThreadWakeTheLoop) {
    connectTo("192.168.1.20", kPin);
    ASSERT_NE(app->link, nullptr);
    constexpr int kEvents = 40;
    std::thread linkThread([link = app->link] {
        for (int i = 0; i < kEvents; ++i) {
            KavYdEvent ev{};
            ev.kind = KAV_YD_EV_ERROR;
            snprintf(ev.text, sizeof ev.text, "note %d (x)", i);
            snprintf(ev.code, sizeof ev.code, "x");
            while (ydQueueEvent(link, &ev) != YD_QUEUED) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t taken = 0;
    while (taken < kEvents && std::chrono::steady_clock::now() < deadline) {
        KavCGuiApplication_step(60000);
        taken = 0;
        for (const std::string &l : g_logs) taken += l.find("the box said: note") != std::string::npos ? 1u : 0u;
    }
    linkThread.join();
    EXPECT_EQ(taken, static_cast<size_t>(kEvents));
    EXPECT_TRUE(logged("4 dizureruz: the box said: note 39 (x)"));
}

TEST_F(KavYdScreen, LayoutFollowsTheDisplay) {
    layout();
    KavCGuiArea_t a;
    kav_gui_obj_get_coords(app->view, &a);
    EXPECT_EQ(a.x1, 0);
    EXPECT_EQ(a.x2, 799);
    EXPECT_EQ(a.y2, 479);
    ydShowConnect(app, "");
    layout();
    kav_gui_obj_get_coords(app->pane, &a);
    EXPECT_EQ(a.x2 - a.x1 + 1, ydDpx(520) + ydDpx(48));
    EXPECT_EQ((a.x1 + a.x2 + 1) / 2, 400);
}

}  // namespace
