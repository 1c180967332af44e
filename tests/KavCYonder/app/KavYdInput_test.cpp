// tests/KavCYonder/app/KavYdInput_test.cpp
// The capture's chords, repeats and letting go, fed as the window procedure
// and the hook feed them (scan codes, deltas, hook records).
#include "KavCYonder/app/KavYdInput_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every sink call as a short text: "k29+" key 29 pressed, "b272-" button 272
// released, "w-1" vertical wheel, "h2" horizontal, "c3" command, "p10,20".
struct Recorder {
    std::vector<std::string> calls;
    KavYdInputSink sink{this, pointer, button, wheel, key, command};

    static Recorder *self(void *u) { return static_cast<Recorder *>(u); }
    static void pointer(void *u, int32_t x, int32_t y) {
        self(u)->calls.push_back("p" + std::to_string(x) + "," + std::to_string(y));
    }
    static void button(void *u, uint32_t code, bool pressed) {
        self(u)->calls.push_back("b" + std::to_string(code) + (pressed ? "+" : "-"));
    }
    static void wheel(void *u, int32_t clicks, bool horizontal) {
        self(u)->calls.push_back((horizontal ? "h" : "w") + std::to_string(clicks));
    }
    static void key(void *u, uint32_t code, bool pressed) {
        self(u)->calls.push_back("k" + std::to_string(code) + (pressed ? "+" : "-"));
    }
    static void command(void *u, KavYdCommand_t c) { self(u)->calls.push_back("c" + std::to_string(static_cast<int>(c))); }
};

// Set-1 scan codes.
constexpr uint32_t kScanCtrl = 0x1D, kScanAlt = 0x38, kScanA = 0x1E, kScanEnter = 0x1C, kScanHome = 0x47,
                   kScanEnd = 0x4F, kScanDelete = 0x53, kScanTab = 0x0F, kScanEsc = 0x01, kScanLeftWin = 0x5B;

class KavYdInput : public ::testing::Test {
protected:
    void SetUp() override { _kav_yd_input_reset(&rec.sink, true); }
    void TearDown() override { _kav_yd_input_reset(nullptr, false); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(rec.calls);
        return out;
    }
    Recorder rec;
};

using Calls = std::vector<std::string>;

TEST_F(KavYdInput, KeyMessagesReachTheSinkOncePerChange) {
    struct Msg {
        uint32_t scan;
        bool extended, pressed, ctrlAlt;
    };
    struct Case {
        const char *name;
        std::vector<Msg> msgs;
        Calls want;
    };
    const Case kCases[] = {
        {"auto-repeat gives one press and one release",
         {{kScanA, false, true, false}, {kScanA, false, true, false}, {kScanA, false, true, false},
          {kScanA, false, false, false}},
         {"k30+", "k30-"}},
        {"a release never pressed is dropped", {{kScanA, false, false, false}}, {}},
        {"extended Delete maps to 111, plain 0x53 to keypad dot 83",
         {{kScanDelete, true, true, false}, {kScanDelete, true, false, false}, {kScanDelete, false, true, false},
          {kScanDelete, false, false, false}},
         {"k111+", "k111-", "k83+", "k83-"}},
        {"Ctrl+Alt+End held with repeat asks once; its release reaches nobody",
         {{kScanCtrl, false, true, false}, {kScanAlt, false, true, true}, {kScanEnd, true, true, true},
          {kScanEnd, true, true, true}, {kScanEnd, true, true, true}, {kScanEnd, true, false, true},
          {kScanAlt, false, false, true}, {kScanCtrl, false, false, false}},
         {"k29+", "k56+", "c3", "k56-", "k29-"}},
        {"Ctrl+Alt+Delete is not a chord of the viewer",
         {{kScanDelete, true, true, true}, {kScanDelete, true, false, true}},
         {"k111+", "k111-"}},
        {"Ctrl+Alt+Enter and keypad Enter: full screen; Home: leave",
         {{kScanEnter, false, true, true}, {kScanEnter, false, false, true}, {kScanEnter, true, true, true},
          {kScanEnter, true, false, true}, {kScanHome, true, true, true}, {kScanHome, true, false, true}},
         {"c2", "c2", "c1"}},
        {"keypad 7 (Home without the extended flag) is no chord",
         {{kScanHome, false, true, true}, {kScanHome, false, false, true}},
         {"k71+", "k71-"}},
        {"a chord key released after Ctrl and Alt is still swallowed",
         {{kScanEnd, true, true, true}, {kScanEnd, true, false, false}, {kScanEnd, true, true, false},
          {kScanEnd, true, false, false}},
         {"c3", "k107+", "k107-"}},
        {"an unmapped scan code goes nowhere", {{0x00, false, true, false}, {0x7F, true, true, false}}, {}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        _kav_yd_input_reset(&rec.sink, true);
        for (const Msg &m : c.msgs) ydKeyMessage(m.scan, m.extended, m.pressed, m.ctrlAlt);
        EXPECT_EQ(take(), c.want);
    }
}

TEST_F(KavYdInput, ChordsNeedASinkThatTakesCommands) {
    KavYdInputSink noCommands = rec.sink;
    noCommands.command = nullptr;
    _kav_yd_input_reset(&noCommands, true);
    ydKeyMessage(kScanEnd, true, true, true);
    ydKeyMessage(kScanEnd, true, false, true);
    EXPECT_EQ(take(), (Calls{"k107+", "k107-"}));
}

TEST_F(KavYdInput, ButtonsTakeTheMouseWhileHeldAndReportEachChangeOnce) {
    ydButton(272, true);
    EXPECT_TRUE(ydInputState()->mouseCaptured);
    ydButton(272, true);  // a second down without an up
    ydButton(276, true);
    ydButton(272, false);
    EXPECT_TRUE(ydInputState()->mouseCaptured) << "276 still held";
    ydButton(276, false);
    EXPECT_FALSE(ydInputState()->mouseCaptured);
    ydButton(273, false);  // never pressed
    ydButton(271, true);
    ydButton(277, true);
    EXPECT_EQ(take(), (Calls{"b272+", "b276+", "b272-", "b276-"}));
}

TEST_F(KavYdInput, LettingGoReleasesEveryKeyThenEveryButton) {
    ydKeyMessage(kScanCtrl, false, true, false);
    ydKeyMessage(kScanA, false, true, false);
    ydButton(273, true);
    ydButton(275, true);
    take();
    ydLetGo();
    EXPECT_EQ(take(), (Calls{"k29-", "k30-", "b273-", "b275-"}));
    EXPECT_FALSE(ydInputState()->mouseCaptured);
    ydLetGo();
    EXPECT_TRUE(take().empty()) << "nothing is held any more";
}

TEST_F(KavYdInput, WheelNotchesCountAsTheBoxCounts) {
    const struct {
        int32_t delta;
        bool horizontal;
        const char *want;
    } kCases[] = {
        {120, false, "w-1"}, {-120, false, "w1"}, {360, false, "w-3"}, {60, false, "w0"},
        {-60, false, "w0"},  {-239, false, "w1"}, {120, true, "h1"},   {-240, true, "h-2"},
    };
    for (const auto &c : kCases) {
        ydWheel(c.delta, c.horizontal);
        EXPECT_EQ(take(), (Calls{c.want})) << c.delta << (c.horizontal ? " horizontal" : "");
    }
}

TEST_F(KavYdInput, TheHookTakesOnlyTheKeysWindowsWouldActOn) {
    struct Case {
        const char *name;
        YdHookKey key;
        bool taken;
        Calls want;
    };
    // vk, scan, extended, pressed, alt flag, Ctrl held
    const Case kCases[] = {
        {"left Windows key", {0x5B, kScanLeftWin, true, true, false, false}, true, {"k125+"}},
        {"its release", {0x5B, kScanLeftWin, true, false, false, false}, true, {"k125-"}},
        {"Tab with Alt", {0x09, kScanTab, false, true, true, false}, true, {"k15+"}},
        {"Tab released with Alt", {0x09, kScanTab, false, false, true, false}, true, {"k15-"}},
        {"Tab alone is the window's", {0x09, kScanTab, false, true, false, false}, false, {}},
        {"Esc with Alt", {0x1B, kScanEsc, false, true, true, false}, true, {"k1+"}},
        {"Esc released with Alt", {0x1B, kScanEsc, false, false, true, false}, true, {"k1-"}},
        {"Esc with Ctrl", {0x1B, kScanEsc, false, true, false, true}, true, {"k1+"}},
        {"Esc released alone is the window's", {0x1B, kScanEsc, false, false, false, false}, false, {}},
        {"a letter is the window's", {0x41, kScanA, false, true, true, true}, false, {}},
        {"a release not held goes on", {0x5C, 0x5C, true, false, false, false}, false, {}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ydHookKey(&c.key), c.taken);
        EXPECT_EQ(take(), c.want);
    }
}

TEST_F(KavYdInput, SwitchingOffLetsGoAndForgetsClaims) {
    ydInputState()->attached = true;
    ydKeyMessage(kScanEnd, true, true, true);  // claimed
    ydKeyMessage(kScanA, false, true, false);
    ydButton(274, true);
    take();
    ydSetActive(false);
    EXPECT_EQ(take(), (Calls{"k30-", "b274-"}));
    EXPECT_FALSE(ydInputState()->active);
    ydSetActive(false);  // unchanged
    ydSetActive(true);
    EXPECT_TRUE(ydInputState()->active);
    // The End release the claim would have swallowed now reaches the box as
    // a key never pressed: dropped, and a new press goes through.
    ydKeyMessage(kScanEnd, true, false, false);
    ydKeyMessage(kScanEnd, true, true, false);
    EXPECT_EQ(take(), (Calls{"k107+"}));
}

TEST_F(KavYdInput, NothingChangesWhileDetached) {
    _kav_yd_input_reset(&rec.sink, false);
    ydSetActive(true);
    EXPECT_FALSE(ydInputState()->active);
    KavYdInputWin_setActive(true);
    EXPECT_FALSE(ydInputState()->active);
}

}  // namespace
