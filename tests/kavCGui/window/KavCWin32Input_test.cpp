/*
 * Feeds the Win32 input driver by calling its _win32input_on_* handlers directly, with no window
 * or message loop, and checks what comes out of the other end. Keys are taken out by calling the
 * keypad read callback until its ring is empty; mouse and wheel input goes through a registered
 * pointer device, so runMs has to run before its effects show. The driver keeps its state outside
 * the tests, and the fixture therefore resets it around each one. The key translation test needs
 * neither ring nor fixture, since it maps a key and its modifiers straight to a code.
 */
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCGuiTxt.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/window/KavCWin32Input.h"

#include <vector>

namespace {

// Filled by the event callback of PointerRingAndRightClick. It sits at file scope because that
// lambda captures nothing and its user data already carries the vector of codes.
KavCGuiPoint_t g_pointAtEvent{};

// G holds ALT and CTRL as well as ALTGR, because Windows reports AltGr as Ctrl plus the right Alt.
// The AltGr rows thus check that ALTGR overrules the other two: 'C' with C | A is copy, code 1,
// while 'C' with G is 0.
constexpr uint32_t S = KAV_WIN32_MOD_SHIFT, C = KAV_WIN32_MOD_CTRL, A = KAV_WIN32_MOD_ALT,
                   G = KAV_WIN32_MOD_ALTGR | KAV_WIN32_MOD_ALT | KAV_WIN32_MOD_CTRL;

// Virtual keys as winuser.h numbers them (the Windows build checks the
// driver's names against winuser.h itself).
struct KeyCase {
    const char *name;
    uint32_t vk;
    uint32_t mods;
    // Zero means the key gives no code of its own, as for a letter that arrives later as typed
    // text or a key outside the tables.
    uint32_t code;
};
// A Ctrl combination without an entry of its own falls back to the plain code: Ctrl+Tab stays 9,
// Ctrl+F5 stays 0x2500, and Ctrl+Alt+Left gives 20 although Ctrl+Left gives 0x500. The general
// shortcuts carry the lower-case character in their middle byte: Ctrl+B is 0x816200 with 0x62 for
// 'b', and Shift turns the leading 0x81 into 0x85. Numpad plus and the main plus key share one
// character, 0x3D.
const KeyCase kKeys[] = {
    {"Backspace", 0x08, 0, 8},          {"Shift+Backspace", 0x08, S, 8},
    {"Tab", 0x09, 0, 9},                {"Shift+Tab", 0x09, S, 11},
    {"Ctrl+Tab (plain table)", 0x09, C, 9},
    {"Enter", 0x0D, 0, 10},             {"Escape", 0x1B, 0, 27},
    {"Page Up", 0x21, 0, 0x100},        {"Shift+Page Up", 0x21, S, 0x300},
    {"Page Down", 0x22, 0, 0x200},      {"Shift+Page Down", 0x22, S, 0x400},
    {"End", 0x23, 0, 3},                {"Shift+End", 0x23, S, 15},
    {"Home", 0x24, 0, 2},               {"Shift+Home", 0x24, S, 14},
    {"Left", 0x25, 0, 20},              {"Shift+Left", 0x25, S, 28},
    {"Up", 0x26, 0, 17},                {"Shift+Up", 0x26, S, 30},
    {"Right", 0x27, 0, 19},             {"Shift+Right", 0x27, S, 29},
    {"Down", 0x28, 0, 18},              {"Shift+Down", 0x28, S, 31},
    {"Insert", 0x2D, 0, 0x1100},        {"Delete", 0x2E, 0, 127},
    {"F1", 0x70, 0, 0x2100},            {"F5", 0x74, 0, 0x2500},
    {"F12", 0x7B, 0, 0x2C00},           {"Shift+F5", 0x74, S, 0x3500},
    {"Ctrl+Shift+F5", 0x74, C | S, 0x3500}, {"Ctrl+F5", 0x74, C, 0x2500},
    {"C alone (typed text)", 'C', 0, 0}, {"Ctrl+A", 'A', C, 6},
    {"Ctrl+C", 'C', C, 1},              {"Ctrl+V", 'V', C, 5},
    {"Ctrl+X", 'X', C, 4},              {"Ctrl+Left Alt+C", 'C', C | A, 1},
    {"AltGr+C (typed text)", 'C', G, 0}, {"AltGr+A", 'A', G, 0},
    {"AltGr+V", 'V', G, 0},             {"AltGr+X", 'X', G, 0},
    {"AltGr+Q", 'Q', G, 0},             {"Ctrl+Backspace", 0x08, C, 0xF00},
    {"Ctrl+Left", 0x25, C, 0x500},      {"Ctrl+Shift+Left", 0x25, C | S, 0x700},
    {"Ctrl+Right", 0x27, C, 0x600},     {"Ctrl+Shift+Right", 0x27, C | S, 0x800},
    {"Ctrl+Home", 0x24, C, 0x900},      {"Ctrl+Shift+Home", 0x24, C | S, 0xB00},
    {"Ctrl+End", 0x23, C, 0xA00},       {"Ctrl+Shift+End", 0x23, C | S, 0xC00},
    {"Ctrl+Up", 0x26, C, 0x1200},       {"Ctrl+Down", 0x28, C, 0x1300},
    {"Ctrl+Delete", 0x2E, C, 0x1000},   {"Ctrl+Z", 'Z', C, 0xD00},
    {"Ctrl+Shift+Z", 'Z', C | S, 0xE00}, {"Ctrl+Y", 'Y', C, 0xE00},
    {"Ctrl+0", '0', C, 0x813000},       {"Ctrl+Shift+9", '9', C | S, 0x853900},
    {"Ctrl+B", 'B', C, 0x816200},       {"Ctrl+D", 'D', C, 0x816400},
    {"Ctrl+U", 'U', C, 0x817500},       {"Ctrl+Shift+W", 'W', C | S, 0x857700},
    {"Ctrl+numpad plus", 0x6B, C, 0x813D00}, {"Ctrl+Shift+plus", 0xBB, C | S, 0x853D00},
    {"Ctrl+numpad minus", 0x6D, C, 0x812D00}, {"Ctrl+minus", 0xBD, C, 0x812D00},
    {"Ctrl+Alt+Left (plain table)", 0x25, C | A, 20}, {"Alt+B", 'B', A, 0},
    {"unlisted key", 0x91, 0, 0},
};

TEST(KavCWin32InputKeys, TranslatesTheKeyTables) {
    for (const KeyCase &k : kKeys) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(win32input_translate_key(k.vk, k.mods), k.code);
    }
}

struct Read {
    uint32_t key;
    KavCGuiIndevState_t state;
};

// Empties the keypad ring and returns the events in the order they were read.
std::vector<Read> drainKeys() {
    std::vector<Read> out;
    KavCGuiIndevData_t d{};
    do {
        d = KavCGuiIndevData_t{};
        // The count is taken before the read, since the read itself removes an event. A count of
        // zero means the data just read came from an empty ring, so it is thrown away and the loop
        // ends.
        const uint32_t before = _win32input_keys_waiting();
        win32input_keypad_read(nullptr, &d);
        if (before == 0) break;
        out.push_back({d.key, d.state});
    } while (true);
    return out;
}

// The reset follows the base SetUp and precedes the base TearDown, so it runs while the GUI is up.
// Without it, keys or a held button left by one test would show up in the next one's reads.
class KavCWin32InputTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        _win32input_reset();
    }
    void TearDown() override {
        _win32input_reset();
        kavtest::GuiTest::TearDown();
    }
};

TEST_F(KavCWin32InputTest, AFloodOfKeysLosesNoRelease) {
    // A held Shift-less letter chord and Backspace auto-repeating far past
    // the ring's size, then both released.
    _win32input_on_key('Z', C, true);
    for (int k = 0; k < 100; ++k) _win32input_on_key(0x08, 0, true);
    _win32input_on_key(0x08, 0, false);
    _win32input_on_key('Z', C, false);
    // 103 calls were made, yet at most 31 events may come out, so surplus repeats have to be
    // dropped while both releases still get in.
    const std::vector<Read> r = drainKeys();
    ASSERT_FALSE(r.empty());
    EXPECT_LE(r.size(), 31u);
    int zDown = 0, zUp = 0, bsDown = 0, bsUp = 0;
    for (const Read &x : r) {
        // 0xD00 is the code of Ctrl+Z and 8 that of Backspace. The choice of counter takes a
        // nonzero state as pressed, so it relies on the released state being zero.
        if (x.key == 0xD00) (x.state ? zDown : zUp)++;
        if (x.key == 8) (x.state ? bsDown : bsUp)++;
    }
    EXPECT_EQ(zDown, 1);
    EXPECT_EQ(zUp, 1);
    // How many repeats survive depends on the room in the ring, so only one is demanded. The
    // release counts are exact, because a lost release would leave the key held and a second one
    // would be spurious.
    EXPECT_GE(bsDown, 1);
    EXPECT_EQ(bsUp, 1);
    EXPECT_EQ(r.back().state, KAV_INDEV_STATE_RELEASED);

    // Typed characters and presses never take the room kept for releases.
    _win32input_on_key(0x25, 0, true);
    // Each character queues a press and a release, so 40 of them ask for 80 places, more than the
    // ring has. The release of Left, code 20, comes after them and must still find room.
    for (int k = 0; k < 40; ++k) _win32input_on_char('a');
    _win32input_on_key(0x25, 0, false);
    const std::vector<Read> r2 = drainKeys();
    ASSERT_FALSE(r2.empty());
    EXPECT_EQ(r2.back().key, 20u);
    EXPECT_EQ(r2.back().state, KAV_INDEV_STATE_RELEASED);
    size_t typed = 0;
    for (const Read &x : r2) typed += x.key == 'a' ? 1 : 0;
    EXPECT_EQ(typed % 2, 0u);  // whole press/release pairs only
}

TEST_F(KavCWin32InputTest, TypedCharactersAndSurrogates) {
    _win32input_on_char('x');
    _win32input_on_char(0xE4);  // a-umlaut
    // The two halves join to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second low surrogate
    // further down also checks that the stored high half is used up by the first.
    _win32input_on_char(0xD83D);
    _win32input_on_char(0xDE00);  // U+1F600
    _win32input_on_char(0xDE01);  // a low surrogate alone is dropped
    _win32input_on_char(0x1B);    // ESC as a character: control codes are not text
    _win32input_on_char(0x7F);
    _win32input_on_char(0xD83D);
    _win32input_on_char('y');  // a high surrogate without its pair is forgotten
    const std::vector<Read> r = drainKeys();
    const uint32_t umlaut = _kav_txt_unicode_to_encoded(0xE4);
    const uint32_t emoji = _kav_txt_unicode_to_encoded(0x1F600);
    // Four characters survive, x, a-umlaut, the emoji and y, and each gives a press followed by a
    // release. Even indexes are therefore presses and odd ones releases.
    ASSERT_EQ(r.size(), 8u);
    const uint32_t keys[] = {'x', 'x', umlaut, umlaut, emoji, emoji, 'y', 'y'};
    for (size_t k = 0; k < r.size(); ++k) {
        EXPECT_EQ(r[k].key, keys[k]) << k;
        EXPECT_EQ(r[k].state, k % 2 == 0 ? KAV_INDEV_STATE_PRESSED : KAV_INDEV_STATE_RELEASED) << k;
    }
    EXPECT_NE(emoji, 0x1F600u);  // packed UTF-8, not the code point
}

TEST_F(KavCWin32InputTest, PointerRingAndRightClick) {
    KavCGuiObject_t *b = kav_gui_obj_create(screen());
    kav_gui_obj_set_pos(b, 100, 100);
    kav_gui_obj_set_size(b, 50, 50);
    kav_gui_obj_update_layout(b);
    std::vector<KavCGuiEventCode_t> codes;
    kav_gui_obj_add_event_cb(
        b,
        [](KavCGuiEvent_t *e) {
            const KavCGuiEventCode_t c = kav_gui_event_get_code(e);
            kav_indev_get_point(kav_indev_get_act(), &g_pointAtEvent);
            // The range test leans on the order of the event enum, in which the click and
            // long-press codes lie between PRESSED and RELEASED. PRESSING is left out because it
            // repeats while the button is down, which would make the list depend on timing.
            if (c >= KAV_EVENT_PRESSED && c <= KAV_EVENT_RELEASED && c != KAV_EVENT_PRESSING)
                static_cast<std::vector<KavCGuiEventCode_t> *>(kav_gui_event_get_user_data(e))->push_back(c);
        },
        KAV_EVENT_ALL, &codes);
    KavCGuiIndevDrv_t drv;
    kav_indev_drv_init(&drv);
    drv.type = KAV_INDEV_TYPE_POINTER;
    drv.read_cb = win32input_mouse_read;
    KavCGuiIndev_t *indev = kav_indev_drv_register(&drv);
    ASSERT_NE(indev, nullptr);

    _win32input_on_mouse_move(5, 5);  // no button: only the position
    EXPECT_EQ(_win32input_mouse_waiting(), 0u);
    _win32input_on_left_button(110, 110, true);
    _win32input_on_mouse_move(111, 110);
    _win32input_on_mouse_move(112, 110);
    _win32input_on_left_button(112, 110, false);
    // The press, both moves and the release each take a place: with the button down, moves are
    // queued one by one and not merged.
    EXPECT_EQ(_win32input_mouse_waiting(), 4u);
    runMs(30);  // one timer run reads all of them
    EXPECT_EQ(_win32input_mouse_waiting(), 0u);
    EXPECT_EQ(codes, (std::vector<KavCGuiEventCode_t>{KAV_EVENT_PRESSED, KAV_EVENT_RELEASED,
                                                      KAV_EVENT_SHORT_CLICKED, KAV_EVENT_CLICKED}));
    EXPECT_TRUE(indev->proc.event_driven);  // switched on at the first read
    // A second run with nothing queued lets the device go to sleep, which sets up the wake-up
    // check below.
    runMs(30);
    EXPECT_TRUE(KavCGuiInput_isWaiting(indev));

    codes.clear();
    _win32input_on_right_up(120, 130);  // wakes the device
    EXPECT_FALSE(KavCGuiInput_isWaiting(indev));
    // One millisecond has to be enough here, against 30 elsewhere, so waking the device must make
    // it read at once. The right click then arrives as a lone long press, with no press, release
    // or click around it.
    runMs(1);
    EXPECT_EQ(codes, (std::vector<KavCGuiEventCode_t>{KAV_EVENT_LONG_PRESSED}));
    EXPECT_EQ(g_pointAtEvent.x, 120);  // the device's point while the event ran
    EXPECT_EQ(g_pointAtEvent.y, 130);

    // A lost capture releases the button at the last position.
    codes.clear();
    _win32input_on_left_button(120, 120, true);
    // No release is posted by hand. The lost capture has to supply it, and the object then sees
    // the same four events as after an ordinary click.
    _win32input_on_capture_lost();
    runMs(30);
    EXPECT_EQ(codes, (std::vector<KavCGuiEventCode_t>{KAV_EVENT_PRESSED, KAV_EVENT_RELEASED,
                                                      KAV_EVENT_SHORT_CLICKED, KAV_EVENT_CLICKED}));
    kav_indev_delete(indev);
}

TEST_F(KavCWin32InputTest, WheelNotchesScroll48PixelsAndKeepRemainders) {
    // A list 200 high over 600 of content, inside a scrollable parent that
    // has content above it.
    KavCGuiObject_t *outer = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(outer, 400, 400);
    KavCGuiObject_t *outerContent = kav_gui_obj_create(outer);
    kav_gui_obj_set_size(outerContent, 300, 1000);
    KavCGuiObject_t *list = kav_gui_obj_create(outer);
    kav_gui_obj_set_size(list, 200, 200);
    KavCGuiObject_t *content = kav_gui_obj_create(list);
    kav_gui_obj_set_size(content, 150, 600);
    for (KavCGuiObject_t *o : {outer, list}) kav_obj_set_scroll_dir(o, KAV_DIR_VER);
    kav_gui_obj_update_layout(screen());
    // The list can scroll by about 600 - 200 = 400, so 300 stays in bounds and leaves room above
    // for the notches that follow.
    kav_obj_scroll_by_bounded(list, 0, -300, false);
    ASSERT_EQ(kav_obj_get_scroll_top(list), 300);

    KavCGuiIndevDrv_t drv;
    kav_indev_drv_init(&drv);
    drv.type = KAV_INDEV_TYPE_POINTER;
    drv.read_cb = win32input_mouse_read;
    KavCGuiIndev_t *indev = kav_indev_drv_register(&drv);
    const KavCGuiCoord_t cx = static_cast<KavCGuiCoord_t>(list->coords.x1 + 10);
    const KavCGuiCoord_t cy = static_cast<KavCGuiCoord_t>(list->coords.y1 + 10);
    // A full notch of 120 moves 48 pixels, which is delta * 2 / 5. A positive delta scrolls up, so
    // the top goes from 300 to 252.
    _win32input_on_wheel(cx, cy, 120, false);
    runMs(30);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 300 - 48);
    // Three steps of 40 make one notch: 16 pixels each, taking the top from 252 to 236, 220 and
    // 204.
    for (int k = 0; k < 3; ++k) {
        _win32input_on_wheel(cx, cy, 40, false);  // a high-resolution wheel
        runMs(30);
        EXPECT_EQ(kav_obj_get_scroll_top(list), 300 - 48 - 16 * (k + 1));
    }
    // 30 units give 12 pixels, 204 to 192. The single unit is worth 0.4 pixel and moves nothing,
    // but adds to the next 2 units: 3 * 2 / 5 = 1.2, so one more pixel, 191.
    _win32input_on_wheel(cx, cy, 30, false);  // 12 pixels
    _win32input_on_wheel(cx, cy, 1, false);   // below a pixel: kept
    runMs(30);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 300 - 96 - 12);
    _win32input_on_wheel(cx, cy, 2, false);   // with the kept 1: 3 -> 1 pixel
    runMs(30);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 300 - 96 - 13);

    // At the list's top, a notch up scrolls the parent that has content above.
    kav_obj_scroll_to_y(list, 0, false);
    kav_obj_scroll_by_bounded(outer, 0, -100, false);
    // The coordinates are read again because scrolling the parent moved the list. With the parent
    // scrolled by 100, the upper half of the 200-high list is out of view, so the point is taken
    // near its bottom edge.
    const KavCGuiCoord_t lx = static_cast<KavCGuiCoord_t>(list->coords.x1 + 10);
    const KavCGuiCoord_t ly = static_cast<KavCGuiCoord_t>(list->coords.y2 - 10);
    _win32input_on_wheel(lx, ly, 120, false);
    runMs(30);
    EXPECT_EQ(kav_obj_get_scroll_top(list), 0);
    EXPECT_EQ(kav_obj_get_scroll_top(outer), 100 - 48);
    kav_indev_delete(indev);
}

}  // namespace
