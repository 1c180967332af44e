// tests/KavCYonder/app/KavYdInput_test.cpp
// The capture's chords, repeats and letting go, fed as the window procedure
// and the hook feed them (scan codes, deltas, hook records).
#include "KavCYonder/app/KavYdInput_internal.h"

#include <gtest/gtest.h>

#include <sstream>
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
    // One after the other, as the system plays them: a key the hook passes on
    // reaches the window's procedure, then the hook's wake runs.
    // vk, scan, extended, pressed, alt flag, Ctrl held, behind
    const Case kCases[] = {
        {"left Windows key", {0x5B, kScanLeftWin, true, true, false, false, false}, true, {"k125+"}},
        {"its release", {0x5B, kScanLeftWin, true, false, false, false, false}, true, {"k125-"}},
        {"Tab with Alt", {0x09, kScanTab, false, true, true, false, false}, true, {"k15+"}},
        {"Tab released with Alt", {0x09, kScanTab, false, false, true, false, false}, true, {"k15-"}},
        {"Tab alone is the window's", {0x09, kScanTab, false, true, false, false, false}, false, {"k15+"}},
        {"so is its release with Alt down", {0x09, kScanTab, false, false, true, false, false}, false, {"k15-"}},
        {"Esc with Alt", {0x1B, kScanEsc, false, true, true, false, false}, true, {"k1+"}},
        {"Esc released with Alt", {0x1B, kScanEsc, false, false, true, false, false}, true, {"k1-"}},
        {"Esc with Ctrl", {0x1B, kScanEsc, false, true, false, true, false}, true, {"k1+"}},
        {"its release after Ctrl's is the hook's too: the system never saw the press",
         {0x1B, kScanEsc, false, false, false, false, false}, true, {"k1-"}},
        {"Esc alone is the window's", {0x1B, kScanEsc, false, true, false, false, false}, false, {"k1+"}},
        {"Esc released alone is the window's", {0x1B, kScanEsc, false, false, false, false, false}, false, {"k1-"}},
        {"a letter is the window's", {0x41, kScanA, false, true, true, true, false}, false, {"k30+"}},
        {"a release not held goes on", {0x5C, 0x5C, true, false, false, false, false}, false, {}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ydHookKey(&c.key, 0), c.taken);
        EXPECT_TRUE(take().empty()) << "the hook itself calls nobody";
        if (!c.taken) ydWindowKey(c.key.scanCode, c.key.extended, c.key.pressed, 1, false);
        ydKeysDeliver();
        EXPECT_EQ(take(), c.want);
    }
}

// The hook and the window's procedure in the interleavings the system makes
// (the hook sees every key first; the window gets the keys the hook passed
// on, in that order, when its thread reads them), written as steps:
//   h+KEY h-KEY   the hook sees KEY pressed or released, the window in front
//   b+KEY b-KEY   the same with the window behind other windows
//   w+KEY w-KEY   the window's procedure gets KEY's message (w+KEY*N: N
//                 auto-repeats folded into one message)
//   wake          the wake the hook posts
//   timer@N       the clock at N ms and the give-up timer's tick
//   lost          the window loses the keyboard
//   |             a mark among the sink's calls: what came before it
// The hook's Alt flag and Ctrl state follow the keys it saw held; the
// window's Ctrl and Alt state those it got. Each case gives what the hook
// decided for its keys in turn (T taken, P passed on) and what the sink got.
TEST_F(KavYdInput, KeysReachTheSinkInTheOrderPressedWhicheverWayTheyCame) {
    struct Key {
        const char *name;
        uint32_t vk, scan;
        bool extended;
    };
    const Key kKeys[] = {
        {"ctrl", 0xA2, kScanCtrl, false}, {"alt", 0xA4, kScanAlt, false}, {"esc", 0x1B, kScanEsc, false},
        {"tab", 0x09, kScanTab, false},   {"a", 0x41, kScanA, false},      {"lwin", 0x5B, kScanLeftWin, true},
        {"end", 0x23, kScanEnd, true},
    };
    struct Case {
        const char *name;
        const char *steps;
        const char *decided;
        Calls want;
    };
    const Case kCases[] = {
        {"Esc down, Ctrl down, Esc up: the release of a press the window had goes on to it",
         "h+esc w+esc h+ctrl w+ctrl h-esc w-esc h-ctrl w-ctrl", "PPPP", {"k1+", "k29+", "k1-", "k29-"}},
        {"the same with the window's messages after the hook's calls",
         "h+esc h+ctrl h-esc h-ctrl w+esc w+ctrl w-esc w-ctrl", "PPPP", {"k1+", "k29+", "k1-", "k29-"}},
        {"Tab down, Alt down, Tab up", "h+tab w+tab h+alt w+alt h-tab w-tab h-alt w-alt", "PPPP",
         {"k15+", "k56+", "k15-", "k56-"}},
        {"the same with the window's messages after the hook's calls",
         "h+tab h+alt h-tab h-alt w+tab w+alt w-tab w-alt", "PPPP", {"k15+", "k56+", "k15-", "k56-"}},
        {"Ctrl down, Esc down, Esc up, Ctrl up back to back: Esc waits for Ctrl's message",
         "h+ctrl h+esc h-esc h-ctrl wake | w+ctrl w-ctrl", "PTTP", {"|", "k29+", "k1+", "k1-", "k29-"}},
        {"Alt+Tab back to back", "h+alt h+tab h-tab h-alt wake | w+alt w-alt", "PTTP",
         {"|", "k56+", "k15+", "k15-", "k56-"}},
        {"Alt+Tab with Alt let go first: Tab's release is still the hook's", "h+alt h+tab h-alt h-tab w+alt w-alt",
         "PTPT", {"k56+", "k15+", "k56-", "k15-"}},
        {"Alt+Tab held: Tab's repeats after Alt's release stay the hook's",
         "h+alt w+alt h+tab h+tab h-alt w-alt h+tab h-tab wake", "PTTPTT", {"k56+", "k15+", "k56-", "k15-"}},
        {"Tab held in the window, then Alt: its repeats are taken (the system would switch), its release goes on",
         "h+tab w+tab h+alt w+alt h+tab wake h-tab w-tab h-alt w-alt", "PPTPP", {"k15+", "k56+", "k15-", "k56-"}},
        {"the Windows key reaches the sink from the wake, not from inside the hook", "h+lwin | wake h-lwin | wake",
         "TT", {"|", "k125+", "|", "k125-"}},
        {"a key left to the window that never comes is given up after the patience",
         "h+ctrl h+esc wake timer@49 | timer@50 | w+ctrl", "PT", {"|", "k1+", "|", "k29+"}},
        {"a key the window gets after one that never came passes it", "h+a h+ctrl h+esc w+ctrl", "PPT",
         {"k29+", "k1+"}},
        {"auto-repeats folded into one message count as all their presses",
         "h+lwin wake h+a h+a h-lwin w+a*2 | h-a w-a", "TPPTP", {"k125+", "k30+", "k125-", "|", "k30-"}},
        {"losing the keyboard with a taken key waiting: it goes, then everything is let go", "h+ctrl h+esc lost",
         "PT", {"k1+", "k1-"}},
        {"behind other windows no key is the hook's but the release of a press it took",
         "h+lwin wake b+a b-lwin wake b+lwin b-lwin", "TPTPP", {"k125+", "k125-"}},
        {"auto-repeat through the hook and the window: one press, one release",
         "h+a w+a h+a w+a h+a h+a w+a*2 h-a w-a", "PPPPP", {"k30+", "k30-"}},
        {"losing the keyboard lets go of keys from either way", "h+ctrl w+ctrl h+lwin wake lost", "PT",
         {"k29+", "k125+", "k29-", "k125-"}},
        {"a viewer chord is the window's as before",
         "h+ctrl h+alt h+end w+ctrl w+alt w+end h-end w-end h-alt h-ctrl w-alt w-ctrl", "PPPPPP",
         {"k29+", "k56+", "c3", "k56-", "k29-"}},
    };
    auto keyNamed = [&](const std::string &name) -> const Key * {
        for (const Key &k : kKeys) {
            if (name == k.name) return &k;
        }
        return nullptr;
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.steps);
        _kav_yd_input_reset(&rec.sink, true);
        std::string decided;
        bool hookHeld[2] = {}, windowHeld[2] = {};  // Ctrl, Alt
        uint32_t now = 0;
        std::istringstream in(c.steps);
        for (std::string step; in >> step;) {
            if (step == "|") {
                rec.calls.push_back("|");
            } else if (step == "wake") {
                ydKeysDeliver();
            } else if (step == "lost") {
                ydFocusLost();
            } else if (step.rfind("timer@", 0) == 0) {
                now = static_cast<uint32_t>(std::stoul(step.substr(6)));
                ydKeysOverdue(now);
            } else {
                ASSERT_GE(step.size(), 3u) << step;
                const size_t star = step.find('*');
                const Key *k = keyNamed(step.substr(2, star == std::string::npos ? std::string::npos : star - 2));
                ASSERT_NE(k, nullptr) << step;
                const bool pressed = step[1] == '+';
                const int mod = k->scan == kScanCtrl ? 0 : (k->scan == kScanAlt ? 1 : -1);
                if (step[0] == 'w') {
                    const auto repeats =
                        static_cast<uint32_t>(star == std::string::npos ? 1 : std::stoul(step.substr(star + 1)));
                    if (mod >= 0) windowHeld[mod] = pressed;
                    ydWindowKey(k->scan, k->extended, pressed, repeats, windowHeld[0] && windowHeld[1]);
                } else {
                    ASSERT_TRUE(step[0] == 'h' || step[0] == 'b') << step;
                    if (mod >= 0) hookHeld[mod] = pressed;
                    const YdHookKey key{k->vk, k->scan, k->extended, pressed, hookHeld[1], hookHeld[0], step[0] == 'b'};
                    const size_t before = rec.calls.size();
                    decided += ydHookKey(&key, now) ? 'T' : 'P';
                    EXPECT_EQ(rec.calls.size(), before) << step << ": the hook itself calls nobody";
                }
            }
        }
        EXPECT_EQ(decided, c.decided);
        EXPECT_EQ(take(), c.want);
        EXPECT_EQ(ydInputState()->notesTaken, 0u) << "a taken key never delivered";
        EXPECT_FALSE(ydInputState()->keysTimer) << "the timer runs on with nothing to wait for";
    }
}

TEST_F(KavYdInput, AFullRingOfNotesNeitherBlocksNorLosesTheHooksKeys) {
    // Keys left to the window whose messages never come fill the ring: the
    // oldest make room, and a taken key behind them still goes.
    const YdHookKey a{0x41, kScanA, false, true, false, false, false};
    for (uint32_t i = 0; i < 2 * KAV_YD_KEY_NOTES; ++i) EXPECT_FALSE(ydHookKey(&a, 0));
    const YdHookKey win{0x5B, kScanLeftWin, true, true, false, false, false};
    EXPECT_TRUE(ydHookKey(&win, 0));
    EXPECT_TRUE(ydInputState()->keysTimer);
    ydKeysOverdue(KAV_YD_KEY_PATIENCE_MS);
    EXPECT_EQ(take(), (Calls{"k125+"}));
    EXPECT_FALSE(ydInputState()->keysTimer);
    EXPECT_EQ(ydInputState()->noteCount, 0u);

    // A ring full of taken keys (the window has not run since): the next one
    // goes to the system as it is, and so does its release, which the window
    // then delivers; the system saw both.
    _kav_yd_input_reset(&rec.sink, true);
    for (uint32_t i = 0; i < KAV_YD_KEY_NOTES; ++i) EXPECT_TRUE(ydHookKey(&win, 0)) << i;
    EXPECT_FALSE(ydHookKey(&win, 0));
    YdHookKey up = win;
    up.pressed = false;
    EXPECT_FALSE(ydHookKey(&up, 0));
    ydKeysDeliver();
    ydWindowKey(kScanLeftWin, true, true, 1, false);
    ydWindowKey(kScanLeftWin, true, false, 1, false);
    EXPECT_EQ(take(), (Calls{"k125+", "k125-"}));
    EXPECT_EQ(ydInputState()->noteCount, 0u);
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

TEST_F(KavYdInput, SwitchingOffDeliversWhatTheHookTookBeforeLettingGo) {
    ydInputState()->attached = true;
    const YdHookKey ctrl{0xA2, kScanCtrl, false, true, false, false, false};
    const YdHookKey esc{0x1B, kScanEsc, false, true, false, true, false};
    EXPECT_FALSE(ydHookKey(&ctrl, 0));
    EXPECT_TRUE(ydHookKey(&esc, 0));  // waits for Ctrl's message
    ydSetActive(false);
    EXPECT_EQ(take(), (Calls{"k1+", "k1-"}));
    EXPECT_EQ(ydInputState()->noteCount, 0u);
    EXPECT_FALSE(ydInputState()->keysTimer);
    // On again, the hook starts afresh: it no longer holds Esc (the hook was
    // out meanwhile, and the system took the release as it was).
    ydSetActive(true);
    YdHookKey escUp = esc;
    escUp.pressed = false;
    escUp.ctrlHeld = false;
    EXPECT_FALSE(ydHookKey(&escUp, 0));
}

TEST_F(KavYdInput, NothingChangesWhileDetached) {
    _kav_yd_input_reset(&rec.sink, false);
    ydSetActive(true);
    EXPECT_FALSE(ydInputState()->active);
    KavYdInputWin_setActive(true);
    EXPECT_FALSE(ydInputState()->active);
}

}  // namespace
