/*
 * Drives a text box widget through the routes a user or caller has: key events, clipboard pastes,
 * direct calls, a pointer and a keypad. Most tests build a box with make, feed it scripted steps,
 * then compare the real text, the label's shown text, the cursor and the events collected in
 * heard_. Later sections search freed memory blocks for password letters, fail one allocation
 * after another, and read pixels back from the headless window. Waiting is done with runMs, and a
 * layout update must come before label coordinates are used.
 */
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCCoreLib/memory/KavCMemory_internal.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCGui/window/KavCClipboard.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "KavGuiTestClipboard.h"
#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"
#include "KavTestSupport.h"

namespace {

const KavCGuiFont_t *font() { return &kav_font_brae_sans_14; }
// Lists both cases because the filter compares letters as they are: "0xg1 Z-2" typed into a box
// with this set leaves "012".
const char kHex[] = "0123456789abcdefABCDEF";
// U+2022 in UTF-8: three bytes but one letter, so lengths of shown text have to be compared in
// letters, not bytes.
const std::string kBullet = "\xE2\x80\xA2";

// What the box announced.
struct Heard {
    // Each entry is a copy of the announced text, so it can be compared after the event is over.
    std::vector<std::string> inserts;  // KAV_EVENT_INSERT texts
    int changed = 0;
    int ready = 0;
    // A KAV_EVENT_INSERT handler's answer: null leaves the change alone.
    const char *replace = nullptr;
};

// The target check drops events that merely pass through the box from its child label; otherwise
// one change could be counted twice. The user data is the fixture's heard_, which tests reset by
// assignment so that the registered pointer stays good.
void heardCb(KavCGuiEvent_t *e) {
    auto *h = static_cast<Heard *>(kav_gui_event_get_user_data(e));
    if (kav_gui_event_get_target(e) != kav_gui_event_get_current_target(e)) return;
    switch (kav_gui_event_get_code(e)) {
    case KAV_EVENT_INSERT:
        h->inserts.emplace_back(static_cast<const char *>(kav_gui_event_get_param(e)));
        // The box is given the pointer itself, so replace has to point at text that lasts through
        // the event; the tests use string literals.
        if (h->replace != nullptr) kav_textbox_set_insert_replace(kav_gui_event_get_target(e), h->replace);
        break;
    case KAV_EVENT_VALUE_CHANGED:
        ++h->changed;
        break;
    case KAV_EVENT_READY:
        ++h->ready;
        break;
    default:
        break;
    }
}

// A letter as the key code that carries it (its bytes, first lowest).
uint32_t packed(const std::string &letter) {
    uint32_t k = 0;
    // The cast through uint8_t matters where char is signed: 0xC2 would widen to 0xFFFFFFC2 and
    // swamp the higher bytes. For "\xC2\xA9" the result is 0xC2 | 0xA9 << 8 = 0xA9C2.
    for (size_t i = 0; i < letter.size() && i < 4; ++i) k |= static_cast<uint32_t>(static_cast<uint8_t>(letter[i])) << (8 * i);
    return k;
}

// Cuts UTF-8 text into one string per letter. kav_txt_utf8_next moves i past the letter at i, and
// the bytes between the old and the new i are that letter: "a\xC3\xA9" gives a string of one byte
// and a string of two.
std::vector<std::string> lettersOf(const std::string &s) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < s.size();) {
        const uint32_t from = i;
        kav_txt_utf8_next(s.c_str(), &i);
        out.push_back(s.substr(from, i - from));
    }
    return out;
}

// Takes a string rather than a char because a bullet is three bytes long; n of 0 gives an empty
// string.
std::string repeat(const std::string &s, size_t n) {
    std::string r;
    for (size_t k = 0; k < n; ++k) r += s;
    return r;
}

// One step of a script: a key code, letters typed as key codes, or a paste.
struct Step {
    enum Kind { Key, Type, Paste } kind;
    // Read for Key steps; Type and Paste steps read text instead and leave this at 0.
    uint32_t key;
    std::string text;
};
// K sends a raw code, T sends one packed key per letter, and P fills the clipboard first and then
// sends the paste key. A script that has to paste what it cut or copied uses K(5), since P would
// overwrite the clipboard.
Step K(uint32_t k) { return {Step::Key, k, {}}; }
Step T(const std::string &t) { return {Step::Type, 0, t}; }
Step P(const std::string &t) { return {Step::Paste, 0, t}; }

// The defaults describe a plain multi-line box with no filter: accepted as null takes every valid
// letter and maxLength 0 sets no limit. Selection is on here although a new box has it off,
// because many key scripts select.
struct Config {
    bool oneLine = false;
    const char *accepted = nullptr;
    uint32_t maxLength = 0;
    bool password = false;
    bool selection = true;
};

class TextboxTest : public kavtest::GuiTest {
protected:
    // The base fixture comes up first and goes down last, so the clipboard double is installed
    // only while the toolkit is running.
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        kavtest::TestClipboard::install();
    }
    void TearDown() override {
        kavtest::TestClipboard::uninstall();
        kavtest::GuiTest::TearDown();
    }
    // Builds a box on the test's screen from a Config. Filters and modes are in place before the
    // test supplies text, so everything it enters goes through them. The layout update at the end
    // gives the box and its label real coordinates before anyone measures or clicks.
    KavCGuiObject_t *make(const Config &c = Config{}) {
        KavCGuiObject_t *tb = kav_textbox_create(screen());
        EXPECT_NE(tb, nullptr);
        kav_obj_set_style_text_font(tb, font(), 0);
        kav_gui_obj_set_size(tb, 200, 100);
        kav_textbox_set_one_line(tb, c.oneLine);
        kav_textbox_set_accepted_chars(tb, c.accepted);
        kav_textbox_set_max_length(tb, c.maxLength);
        kav_textbox_set_password_mode(tb, c.password);
        kav_textbox_set_text_selection(tb, c.selection);
        // Every box made in one test reports to the same heard_, so a test that counts events
        // clears it first, as SetTextThroughTheFilters does before each of its two boxes.
        kav_gui_obj_add_event_cb(tb, heardCb, KAV_EVENT_ALL, &heard_);
        kav_gui_obj_update_layout(screen());
        return tb;
    }
    // Sends the event straight to the box, past groups and input devices;
    // KeypadEscapeCancelsWithoutALetter covers the full route. The parameter points at this
    // function's own k and is good only during the call.
    static void key(KavCGuiObject_t *tb, uint32_t k) { kav_gui_event_send(tb, KAV_EVENT_KEY, &k); }
    static void type(KavCGuiObject_t *tb, const std::string &s) {
        for (const std::string &l : lettersOf(s)) key(tb, packed(l));
    }
    // Replaces whatever the clipboard held, then sends code 5, the box's paste key. The whole text
    // therefore arrives as one paste and not as typed letters.
    static void paste(KavCGuiObject_t *tb, const std::string &s) {
        kavtest::TestClipboard::set(s.c_str());
        key(tb, 5);
    }
    static void run(KavCGuiObject_t *tb, const std::vector<Step> &steps) {
        for (const Step &s : steps) {
            if (s.kind == Step::Key) key(tb, s.key);
            if (s.kind == Step::Type) type(tb, s.text);
            if (s.kind == Step::Paste) paste(tb, s.text);
        }
    }
    // The label's text, which in password mode holds bullets, while real returns what was entered.
    // Comparing the two is how the password tests tell hiding apart from losing letters.
    static std::string shown(KavCGuiObject_t *tb) { return kav_label_get_text(kav_textbox_get_label(tb)); }
    static std::string real(KavCGuiObject_t *tb) { return kav_textbox_get_text(tb); }
    // The bounds exactly as the label stores them, as letter indexes. They are not sorted, and
    // both are KAV_TEXTBOX_SEL_NONE when nothing is selected.
    static std::pair<uint32_t, uint32_t> selection(KavCGuiObject_t *tb) {
        KavCGuiObject_t *l = kav_textbox_get_label(tb);
        return {kav_label_get_text_selection_start(l), kav_label_get_text_selection_end(l)};
    }
    // Boxes hold its address as event user data, so it is reset by assigning a fresh Heard and not
    // by swapping in another object.
    Heard heard_;
};

// ---- the text, the cursor and the keys --------------------------------

TEST_F(TextboxTest, NewBoxDefaults) {
    KavCGuiGroup_t *g = kav_gui_group_create();
    kav_gui_group_set_default(g);
    KavCGuiObject_t *tb = kav_textbox_create(screen());
    ASSERT_NE(tb, nullptr);
    // The default group matters only while the box is created. Clearing it here keeps the toolkit
    // from holding g as its default after the test deletes it at the end.
    kav_gui_group_set_default(nullptr);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(tb), 260);
    EXPECT_EQ(kav_gui_obj_get_height(tb), 130);
    EXPECT_EQ(kav_gui_obj_get_group(tb), g);  // joins the default group
    ASSERT_EQ(kav_gui_obj_get_child_cnt(tb), 1u);
    KavCGuiObject_t *l = kav_textbox_get_label(tb);
    EXPECT_EQ(kav_gui_obj_get_child(tb, 0), l);
    EXPECT_TRUE(kav_gui_obj_check_type(l, &kav_label_class));
    EXPECT_EQ(kav_gui_obj_get_width(l), kav_gui_obj_get_content_width(tb));
    EXPECT_STREQ(kav_textbox_get_text(tb), "");
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 0u);
    EXPECT_TRUE(kav_textbox_get_cursor_click_pos(tb));
    // This default of 1.5 s is why the password tests run 1600 ms before they expect bullets only.
    EXPECT_EQ(kav_textbox_get_password_show_time(tb), 1500);
    EXPECT_FALSE(kav_textbox_get_password_mode(tb));
    EXPECT_FALSE(kav_textbox_get_one_line(tb));
    EXPECT_FALSE(kav_textbox_get_text_selection(tb));
    EXPECT_EQ(kav_textbox_get_max_length(tb), 0u);
    EXPECT_EQ(kav_textbox_get_accepted_chars(tb), nullptr);
    EXPECT_STREQ(kav_textbox_get_placeholder_text(tb), "");
    EXPECT_TRUE(kav_gui_obj_has_flag(tb, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS));
    EXPECT_EQ(kav_textbox_get_current_char(tb), 0u);
    kav_gui_group_del(g);
}

TEST_F(TextboxTest, BulletDependsOnTheFont) {
    KavCGuiObject_t *tb = make();
    KavCGuiFontGlyphDsc_t g;
    // The expected bullet is worked out from the font itself, so the test holds whether or not the
    // font contains U+2022. A glyph counts only if the lookup also names the font it came from.
    const bool hasBullet = kav_font_get_glyph_dsc(font(), &g, 0x2022, 0) && g.resolved_font != nullptr;
    EXPECT_EQ(std::string(kav_textbox_get_password_bullet(tb)), hasBullet ? kBullet : "*");
    // Changing the font changes the answer at once: without a set bullet, the getter looks at the
    // current font on every call. The symbol font has no U+2022, hence the '*'.
    kav_obj_set_style_text_font(tb, &kav_font_symbols_14, 0);
    EXPECT_STREQ(kav_textbox_get_password_bullet(tb), "*");
    kav_textbox_set_password_bullet(tb, "#");
    EXPECT_STREQ(kav_textbox_get_password_bullet(tb), "#");
    // Null removes the bullet that was set and returns to the choice made from the font, here '*'
    // again.
    kav_textbox_set_password_bullet(tb, nullptr);
    EXPECT_STREQ(kav_textbox_get_password_bullet(tb), "*");
    kav_textbox_set_password_bullet(tb, nullptr);  // nothing set: nothing to do
    EXPECT_STREQ(kav_textbox_get_password_bullet(tb), "*");
}

// One row of the table below. The cursor is counted in letters: a four-byte emoji leaves it at 1.
struct KeyCase {
    const char *name;
    Config cfg;
    std::vector<Step> steps;
    std::string text;     // the real text afterwards
    uint32_t cursor;
    int ready;
};

// Each row runs its script in a fresh box. The codes' effects can be read from the rows: 6 selects
// all, 28 and 29 extend the selection left and right, 14 selects to the start and 0xC00 to the
// end, while 1, 4 and 5 copy, cut and paste.
TEST_F(TextboxTest, KeysEditTheText) {
    // Cut and paste, traced: "abcd" with the cursor at 4, two 28s select "cd", 4 cuts it and
    // leaves "ab", Home goes to 0, and 5 pastes to give "cdab" with the cursor at 2. In the arrow
    // row, "ac", Left and "b" give "abc" with the cursor at 2; two 0x500 take it to 0 and one
    // 0x600 to 1.
    Config multi;
    Config one;
    one.oneLine = true;
    // The malformed row covers one way each of breaking UTF-8, lowest byte first: 0x41FF starts
    // with 0xFF, which begins no letter; 0xC3 is a lead byte alone; 0x41C3 is a lead byte followed
    // by 'A'; 0x80E0 is a three-byte lead with one byte missing; the last is ED A0 80, a
    // surrogate. None of them may leave a byte in the text.
    const KeyCase kCases[] = {
        {"typed letters", multi, {T("abc")}, "abc", 3, 0},
        {"backspace deletes before the cursor", multi, {T("abc"), K(KAV_KEY_LEFT), K(KAV_KEY_BACKSPACE)}, "ac", 1, 0},
        {"backspace at 0 does nothing", multi, {T("ab"), K(KAV_KEY_HOME), K(KAV_KEY_BACKSPACE)}, "ab", 0, 0},
        {"delete after the cursor", multi, {T("abc"), K(KAV_KEY_HOME), K(KAV_KEY_DEL)}, "bc", 0, 0},
        {"delete at the end does nothing", multi, {T("abc"), K(KAV_KEY_DEL)}, "abc", 3, 0},
        {"home and end", multi, {T("bc"), K(KAV_KEY_HOME), T("a"), K(KAV_KEY_END), T("d")}, "abcd", 4, 0},
        {"ctrl home and end", multi, {T("bc"), K(0x900), T("a"), K(0xA00), T("d")}, "abcd", 4, 0},
        {"arrows and ctrl arrows", multi, {T("ac"), K(KAV_KEY_LEFT), T("b"), K(0x500), K(0x500), K(0x600)}, "abc", 1, 0},
        {"left at 0 stays", multi, {K(KAV_KEY_LEFT), T("x")}, "x", 1, 0},
        {"enter inserts a line break", multi, {T("a"), K(KAV_KEY_ENTER), T("b")}, "a\nb", 3, 0},
        {"enter in one-line mode is ready", one, {T("a"), K(KAV_KEY_ENTER), T("b")}, "ab", 2, 1},
        {"carriage return in one-line mode inserts nothing", one, {T("ab"), K('\r')}, "ab", 2, 0},
        {"escape is never a letter", multi, {T("a"), K(KAV_KEY_ESC), T("b")}, "ab", 2, 0},
        {"control codes are never letters", multi, {K(1 + 0), K(7), K(11), K(12), K(16), K(21), K(26), K(31)}, "", 0, 0},
        {"tab is a letter", multi, {T("a"), K('\t'), T("b")}, "a\tb", 3, 0},
        {"packed two-byte letter", multi, {K(0xA9C2)}, "\xC2\xA9", 1, 0},
        {"packed four-byte letter", multi, {K(packed("\xF0\x9F\x98\x80"))}, "\xF0\x9F\x98\x80", 1, 0},
        {"code with a low zero byte is ignored", multi, {T("a"), K(0x1200)}, "a", 1, 0},
        {"malformed packed letters are refused", multi, {K(0x41FF), K(0xC3), K(0x41C3), K(0x80E0), K(0xA0EDu | 0x800000u)}, "", 0, 0},
        {"select all then type replaces", multi, {T("abc"), K(6), T("x")}, "x", 1, 0},
        {"select left then type replaces", multi, {T("abc"), K(28), K(28), T("X")}, "aX", 2, 0},
        {"select to start then backspace", multi, {T("abc"), K(KAV_KEY_LEFT), K(14), K(KAV_KEY_BACKSPACE)}, "c", 0, 0},
        {"select to end then delete", multi, {T("abc"), K(KAV_KEY_HOME), K(29), K(0xC00), K(KAV_KEY_DEL)}, "", 0, 0},
        {"select right and back clears", multi, {T("abc"), K(KAV_KEY_HOME), K(29), K(28), T("x")}, "xabc", 1, 0},
        {"carriage return replaces a selection with nothing", one, {T("abc"), K(6), K('\r')}, "", 0, 0},
        {"escape leaves a selection alone", one, {T("abc"), K(6), K(KAV_KEY_ESC)}, "abc", 3, 0},
        {"cut and paste", multi, {T("abcd"), K(28), K(28), K(4), K(KAV_KEY_HOME), K(5)}, "cdab", 2, 0},
        {"copy and paste", multi, {T("ab"), K(6), K(1), K(KAV_KEY_END), K(5)}, "abab", 4, 0},
        {"paste replaces the selection", multi, {P("xy"), T("ab"), K(6), K(5)}, "xy", 2, 0},
    };
    for (const KeyCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // Ready events are counted per row, so the count from the row before must go first.
        heard_ = Heard{};
        KavCGuiObject_t *tb = make(c.cfg);
        run(tb, c.steps);
        EXPECT_EQ(real(tb), c.text);
        EXPECT_EQ(kav_textbox_get_cursor_pos(tb), c.cursor);
        EXPECT_EQ(heard_.ready, c.ready);
        kav_gui_obj_del(tb);
    }
}

// The connect screen's three fields, as the user fills them.
struct FieldCase {
    const char *name;
    std::vector<Step> steps;
    std::string text;
    // Left empty in the plain fields' rows, where the label is compared with text instead.
    std::string shownAfterHiding;  // the label once every letter is hidden
};

TEST_F(TextboxTest, TheViewersThreeFields) {
    Config host;
    host.oneLine = true;
    // Copies host so that one-line mode carries over; all three fields then drop line breaks and
    // answer Enter with a ready event.
    Config pin = host;
    pin.accepted = kHex;
    pin.maxLength = 64;
    Config pw = host;
    pw.password = true;
    pw.maxLength = 255;
    // 16 digits times 4 is 64, exactly the field's maximum. Adding "012345" makes 70, of which the
    // last six must be dropped, and a single further typed digit is already too many.
    const std::string hex64 = repeat("0123456789abcdef", 4);
    // Filtering works letter by letter and keeps what is left: pasting "a", ESC, "[2Jb", 0xFF,
    // 0xC3 and 0x07 gives "a[2Jb", since only the ESC itself is a control code. " de\tad\r\nBE EF
    // " becomes "deadBEEF". The six bytes of "p\xC3\xA4\xE2\x82\xAC" are three letters, so three
    // bullets.
    const std::vector<std::pair<Config, std::vector<FieldCase>>> fields = {
        {host,
         {
             {"typed address", {T("192.168.1.20:4791")}, "192.168.1.20:4791", ""},
             {"pasted with a line break", {P("10.0.0.1\r\n")}, "10.0.0.1", ""},
             {"pasted break inside", {T("a"), P("b\nc\r"), T("d")}, "abcd", ""},
             {"escape and control codes", {T("box"), K(KAV_KEY_ESC), K(3 + 4), T("1")}, "box1", ""},
             {"pasted control codes and malformed bytes", {P(std::string("a\x1b[2Jb\xff\xc3") + "\x07")}, "a[2Jb", ""},
             {"retyped after select all", {T("old"), K(6), T("new")}, "new", ""},
             {"emoji paste", {P("\xF0\x9F\x98\x80x")}, "\xF0\x9F\x98\x80x", ""},
         }},
        {pin,
         {
             {"hex digits typed", {T("DEADbeef")}, "DEADbeef", ""},
             {"other letters refused", {T("0xg1 Z-2")}, "012", ""},
             {"paste of 70 digits keeps 64", {P(hex64 + "012345")}, hex64, ""},
             {"the 65th typed digit is refused", {P(hex64), T("7")}, hex64, ""},
             {"paste with spaces, tabs and breaks", {P(" de\tad\r\nBE EF ")}, "deadBEEF", ""},
             {"escape is no digit", {T("a"), K(KAV_KEY_ESC), T("b")}, "ab", ""},
         }},
        {pw,
         {
             {"typed", {T("s3cr3t!")}, "s3cr3t!", repeat(kBullet, 7)},
             {"backspace", {T("abc"), K(KAV_KEY_BACKSPACE)}, "ab", repeat(kBullet, 2)},
             {"escape is no letter", {T("pw"), K(KAV_KEY_ESC)}, "pw", repeat(kBullet, 2)},
             {"pasted with a break", {P("hunter2\n")}, "hunter2", repeat(kBullet, 7)},
             {"300 letters keep 255", {P(repeat("x", 300))}, repeat("x", 255), repeat(kBullet, 255)},
             {"typed after a paste", {P("ab"), T("cd"), K(KAV_KEY_LEFT), K(KAV_KEY_DEL)}, "abc", repeat(kBullet, 3)},
             {"non-ASCII letters", {T("p\xC3\xA4\xE2\x82\xAC")}, "p\xC3\xA4\xE2\x82\xAC", repeat(kBullet, 3)},
         }},
    };
    for (const auto &field : fields) {
        for (const FieldCase &c : field.second) {
            SCOPED_TRACE(c.name);
            heard_ = Heard{};
            KavCGuiObject_t *tb = make(field.first);
            run(tb, c.steps);
            EXPECT_EQ(real(tb), c.text);
            // Every script here ends with the cursor behind the last letter, so its position
            // equals the length in letters. The row with Left and Delete fits too: "abcd" with the
            // cursor at 3 loses the 'd' and becomes "abc", still at 3.
            EXPECT_EQ(kav_textbox_get_cursor_pos(tb), kav_txt_utf8_get_length(c.text.c_str()));
            if (field.first.password) {
                // Longer than the 1500 ms show time, so the last typed letter has turned into a
                // bullet as well.
                runMs(1600);
                EXPECT_EQ(shown(tb), c.shownAfterHiding);
            } else {
                EXPECT_EQ(shown(tb), c.text);
            }
            // Enter must report ready exactly once and leave the text as it was; a line break
            // slipping in would show in the comparison that follows.
            key(tb, KAV_KEY_ENTER);
            EXPECT_EQ(heard_.ready, 1);
            EXPECT_EQ(real(tb), c.text);
            kav_gui_obj_del(tb);
        }
    }
}

TEST_F(TextboxTest, RefusedLettersStillAnnounceTheInsertion) {
    Config pin;
    pin.oneLine = true;
    pin.accepted = kHex;
    pin.maxLength = 64;
    KavCGuiObject_t *tb = make(pin);
    // Fills the box to its limit. With filters set, the text goes in letter by letter and raises
    // events of its own, so heard_ is cleared only after this call.
    kav_textbox_set_text(tb, repeat("a", 64).c_str());
    heard_ = Heard{};
    key(tb, 'b');
    // The insert event is sent before the limit is checked: the handler hears "b", yet neither the
    // text nor the change count moves.
    EXPECT_EQ(heard_.inserts, std::vector<std::string>{"b"});
    EXPECT_EQ(heard_.changed, 0);
    EXPECT_EQ(real(tb), repeat("a", 64));
}

TEST_F(TextboxTest, SetTextThroughTheFilters) {
    Config pin;
    pin.accepted = kHex;
    KavCGuiObject_t *tb = make(pin);
    heard_ = Heard{};
    kav_textbox_set_text(tb, "12 zz ab");
    EXPECT_EQ(real(tb), "12ab");
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 4u);
    // '1', '2', 'a' and 'b' pass while the two spaces and two 'z' do not, so 4 + 1 = 5.
    EXPECT_EQ(heard_.changed, 5);  // one per accepted letter and one at the end

    // Without filters the text goes in whole, once.
    KavCGuiObject_t *plain = make();
    heard_ = Heard{};
    kav_textbox_set_text(plain, "two\nlines");
    EXPECT_EQ(real(plain), "two\nlines");
    EXPECT_EQ(kav_textbox_get_cursor_pos(plain), 9u);
    EXPECT_EQ(heard_.changed, 1);
    // Setting text without filters raises no insert event, so an insert handler cannot see or
    // replace text set this way.
    EXPECT_TRUE(heard_.inserts.empty());
}

TEST_F(TextboxTest, InsertHandlerBlocksOrReplaces) {
    KavCGuiObject_t *tb = make();
    // An empty replacement cancels the insertion, unlike null, which lets it through. The change
    // count therefore stays at 0 for all three letters.
    heard_.replace = "";
    type(tb, "ab");
    key(tb, 'x');
    EXPECT_EQ(real(tb), "");
    EXPECT_EQ(heard_.changed, 0);
    heard_.replace = "Z";
    type(tb, "ab");
    // A replacement is announced again; the handler then answers "Z" to "Z", the same text, and
    // that settles it. Each of the two typed letters becomes one Z.
    EXPECT_EQ(real(tb), "ZZ");
    // The whole text is announced once here, so nine letters are replaced by a single Z.
    kav_textbox_add_text(tb, "long text");
    EXPECT_EQ(real(tb), "ZZZ");
    // A deletion announces 127 and may be refused.
    heard_.replace = "";
    heard_.inserts.clear();
    key(tb, KAV_KEY_BACKSPACE);
    EXPECT_EQ(heard_.inserts, std::vector<std::string>{"\x7f"});
    EXPECT_EQ(real(tb), "ZZZ");
    // The same text as sent goes on as planned.
    heard_.replace = "q";
    key(tb, 'q');
    EXPECT_EQ(real(tb), "ZZZq");
}

TEST_F(TextboxTest, CursorPositions) {
    KavCGuiObject_t *tb = make();
    kav_textbox_set_text(tb, "abcdef");
    kav_textbox_set_cursor_pos(tb, -1);
    // Negative positions count back from the end: 6 - 1 = 5. -100 falls below the start and stops
    // at 0, and 1000 stops at the length, 6.
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 5u);
    // Moves the cursor away from the end first, so that the next call has something to do.
    kav_textbox_set_cursor_pos(tb, 2);
    kav_textbox_set_cursor_pos(tb, KAV_TEXTBOX_CURSOR_LAST);
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 6u);
    kav_textbox_set_cursor_pos(tb, -100);
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 0u);
    kav_textbox_set_cursor_pos(tb, 1000);
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 6u);
}

TEST_F(TextboxTest, CurrentCharStepsBackFromTheCursorsByte) {
    KavCGuiObject_t *tb = make();
    // The literal is split before the "b" because a hex escape takes every hex digit that follows,
    // and 'b' is one: joined up, "\xACb" would be read as one oversized escape.
    kav_textbox_set_text(tb, "a\xC3\xA9\xE2\x82\xAC" "b");
    // The current character is the one before the cursor, so position 0 has none and gives 0. At
    // position 3 the byte offset is 1 + 2 + 3 = 6, and stepping back must cross all three bytes to
    // reach U+20AC.
    const uint32_t expected[] = {0, 'a', 0xE9, 0x20AC, 'b'};
    for (uint32_t p = 0; p < 5; ++p) {
        kav_textbox_set_cursor_pos(tb, static_cast<int32_t>(p));
        EXPECT_EQ(kav_textbox_get_current_char(tb), expected[p]) << p;
    }
    kav_textbox_set_password_mode(tb, true);  // the real letters, not the bullets
    kav_textbox_set_cursor_pos(tb, 3);
    EXPECT_EQ(kav_textbox_get_current_char(tb), 0x20ACu);
}

TEST_F(TextboxTest, UpAndDownKeepTheColumn) {
    KavCGuiObject_t *tb = make();
    kav_textbox_set_text(tb, "abcdef\nab\nabcdef");
    // The lines start at 0, 7 and 10, and 5 is column 5. The middle line has only two letters, so
    // Down stops at 7 + 2 = 9; the next Down returns to column 5 at 10 + 5 = 15. A column taken
    // from the cursor at 9 would give 12.
    kav_textbox_set_cursor_pos(tb, 5);
    key(tb, KAV_KEY_DOWN);
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 9u);  // the end of the short line
    key(tb, KAV_KEY_DOWN);
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 15u);  // the column survived
    key(tb, KAV_KEY_DOWN);
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 15u);  // no line below
    key(tb, KAV_KEY_UP);
    key(tb, KAV_KEY_UP);
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 5u);
    key(tb, 31);  // select down
    EXPECT_EQ(selection(tb), std::make_pair(5u, 9u));
    key(tb, 30);  // and back up
    // Back at 5, the moving end meets the fixed one, and the selection is cleared altogether and
    // not kept as an empty range 5 to 5.
    EXPECT_EQ(selection(tb), std::make_pair(KAV_TEXTBOX_SEL_NONE, KAV_TEXTBOX_SEL_NONE));
}

TEST_F(TextboxTest, SelectionCalls) {
    KavCGuiObject_t *tb = make();
    kav_textbox_set_text(tb, "hello");
    kav_textbox_set_text_selection(tb, false);
    kav_textbox_select_all(tb);  // only with selection on
    EXPECT_FALSE(kav_textbox_text_is_selected(tb));
    kav_textbox_set_text_selection(tb, true);
    kav_textbox_select_all(tb);
    EXPECT_EQ(selection(tb), std::make_pair(0u, 5u));
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 5u);
    EXPECT_EQ(kavtest::takeText(kav_textbox_get_selected_text(tb)), "hello");
    kav_textbox_set_text_selection(tb, false);  // switching off clears it
    EXPECT_FALSE(kav_textbox_text_is_selected(tb));
    EXPECT_EQ(kav_textbox_get_selected_text(tb), nullptr);
    kav_textbox_set_text_selection(tb, true);
    // The bounds are set on the label directly, which allows states that keys do not leave behind,
    // such as an empty range here and a reversed one below.
    kav_label_set_text_sel_start(kav_textbox_get_label(tb), 2);
    kav_label_set_text_sel_end(kav_textbox_get_label(tb), 2);
    EXPECT_EQ(kav_textbox_get_selected_text(tb), nullptr);  // an empty range
    kav_textbox_del_selection(tb);  // equal bounds only clear
    EXPECT_FALSE(kav_textbox_text_is_selected(tb));
    EXPECT_EQ(real(tb), "hello");
    // Reversed bounds, 4 to 1, must work like 1 to 4: letters 1, 2 and 3 ("ell") go, "ho" stays,
    // and the cursor lands on the lower bound.
    kav_label_set_text_sel_start(kav_textbox_get_label(tb), 4);
    kav_label_set_text_sel_end(kav_textbox_get_label(tb), 1);
    kav_textbox_del_selection(tb);
    EXPECT_EQ(real(tb), "ho");
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 1u);
    kav_textbox_set_text(tb, "");
    kav_textbox_select_all(tb);  // an empty text selects nothing
    EXPECT_FALSE(kav_textbox_text_is_selected(tb));
}

TEST_F(TextboxTest, PasswordLettersShowForAWhileThenBullets) {
    Config pw;
    pw.password = true;
    KavCGuiObject_t *tb = make(pw);
    type(tb, "ab");
    EXPECT_EQ(shown(tb), kBullet + "b");  // only the latest letter is readable
    // Typing "c" restarts the wait for all readable letters. It is typed at 1000 ms, so at 2000 ms
    // it is 1.0 s old and still shown, and at 2600 ms it is 1.6 s old and hidden.
    runMs(1000);
    type(tb, "c");
    EXPECT_EQ(shown(tb), repeat(kBullet, 2) + "c");
    runMs(1000);  // 1.5 s after the last letter, not the first
    EXPECT_EQ(shown(tb), repeat(kBullet, 2) + "c");
    runMs(600);
    EXPECT_EQ(shown(tb), repeat(kBullet, 3));
    EXPECT_EQ(real(tb), "abc");

    // Copy and cut leave the clipboard and the text alone.
    kavtest::TestClipboard::set("before");
    // Select all, copy, cut: in password mode the last two must do nothing, so the clipboard still
    // reads "before" afterwards.
    key(tb, 6);
    key(tb, 1);
    key(tb, 4);
    EXPECT_EQ(kavtest::TestClipboard::text(), "before");
    EXPECT_EQ(real(tb), "abc");
    // The selection of a password is still its real letters.
    EXPECT_EQ(kavtest::takeText(kav_textbox_get_selected_text(tb)), "abc");

    // Show time 0 hides at once; switching off shows the real text.
    kav_textbox_set_password_show_time(tb, 0);
    // Clears the selection left by code 6; otherwise "d" would replace the whole password instead
    // of being appended.
    key(tb, KAV_KEY_END);
    type(tb, "d");
    EXPECT_EQ(shown(tb), repeat(kBullet, 4));
    kav_textbox_set_password_mode(tb, false);
    EXPECT_EQ(shown(tb), "abcd");
    EXPECT_EQ(real(tb), "abcd");
    kav_textbox_set_password_mode(tb, true);
    EXPECT_EQ(shown(tb), repeat(kBullet, 4));
    kav_textbox_set_password_bullet(tb, "x-");  // each letter shows the bullet's first letter
    EXPECT_EQ(shown(tb), "xxxx");
    // One shown letter per real letter keeps the label's letter positions valid for the cursor and
    // the selection, even when the set bullet is two letters long.
    EXPECT_EQ(kav_txt_utf8_get_length(shown(tb).c_str()), kav_txt_utf8_get_length(real(tb).c_str()));
}

TEST_F(TextboxTest, PlaceholderAndOneLineAndAlign) {
    KavCGuiObject_t *tb = make();
    kav_textbox_set_placeholder_text(tb, "Host");
    EXPECT_STREQ(kav_textbox_get_placeholder_text(tb), "Host");
    kav_textbox_set_placeholder_text(tb, "");
    EXPECT_STREQ(kav_textbox_get_placeholder_text(tb), "");
    kav_textbox_set_one_line(tb, true);
    kav_gui_obj_update_layout(screen());
    KavCGuiObject_t *l = kav_textbox_get_label(tb);
    EXPECT_EQ(kav_gui_obj_get_height(tb), font()->line_height);
    kav_textbox_set_text(tb, repeat("w", 100).c_str());
    // Gives the scrolling towards the cursor time to finish before its end position is compared.
    runMs(500);
    EXPECT_GT(kav_gui_obj_get_width(l), kav_gui_obj_get_content_width(tb));  // no wrapping
    // The cursor at the end is scrolled into view.
    EXPECT_EQ(kav_obj_get_scroll_x(tb), kav_gui_obj_get_width(l) - kav_gui_obj_get_content_width(tb));
    kav_textbox_set_one_line(tb, false);
    kav_gui_obj_update_layout(screen());
    // Without one-line mode the label takes the box's content width again, so the long text wraps.
    EXPECT_EQ(kav_gui_obj_get_width(l), kav_gui_obj_get_content_width(tb));
    EXPECT_EQ(kav_gui_obj_get_height(tb), 130);  // the local height is gone: the class's
    kav_textbox_set_align(tb, KAV_TEXT_ALIGN_CENTER);
    // Alignment takes effect in two places: as the text alignment of the box and as the label's
    // own position inside it. Setting only one would leave either the lines or the label off
    // centre.
    EXPECT_EQ(kav_obj_get_style_prop(tb, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_ALIGN).num, KAV_TEXT_ALIGN_CENTER);
    EXPECT_EQ(kav_obj_get_style_prop(l, KAV_GUI_PART_MAIN, KAV_STYLE_ALIGN).num, KAV_ALIGN_TOP_MID);
}

}  // namespace

// ---- password memory ----------------------------------------------------

namespace {

// Letters no other block of the toolkit holds: runic (U+16A0..), typed one
// by one, and an ASCII needle pasted whole.
const std::string kRunes = "\xE1\x9A\xA0\xE1\x9A\xA1\xE1\x9A\xA2\xE1\x9A\xA3\xE1\x9A\xA4\xE1\x9A\xA5";
const std::string kNeedle = "nEEdle-7f3a9c";

// Tells whether a block still holds password letters. One rune is enough (E1 9A and any
// continuation byte), because typed letters reach memory one at a time, while the needle has to be
// found whole. Writing i + 2 < n keeps the reads inside the block and also handles blocks shorter
// than three bytes, where n - 2 would wrap around.
bool holdsSecret(const char *b, size_t n) {
    for (size_t i = 0; i + 2 < n; ++i)
        if (static_cast<uint8_t>(b[i]) == 0xE1 && static_cast<uint8_t>(b[i + 1]) == 0x9A &&
            (static_cast<uint8_t>(b[i + 2]) & 0xC0) == 0x80)
            return true;
    return std::search(b, b + n, kNeedle.begin(), kNeedle.end()) != b + n;
}

// Watches the allocator for the scope: every block freed (or moved by a
// realloc) is searched for the password's letters.
class FreedBlocksWatch {
public:
    // Registers the address of watch_, which in turn carries this, so the object has to stay where
    // it is until stop. Blocks allocated before this point are not tracked, which is why a test
    // creates the watch ahead of its box.
    FreedBlocksWatch() { kav_mem_test_watch(&watch_); }
    ~FreedBlocksWatch() { stop(); }
    // Can be called twice: a test stops the watch before reading the count, and the destructor
    // stops it again.
    void stop() { kav_mem_test_watch(nullptr); }
    int unwiped() const { return unwiped_; }

private:
    // The release callback receives no size, so it is recorded here; a block handed out again at
    // the same address gets its new size.
    static void allocated(void *block, size_t size, void *ud) {
        static_cast<FreedBlocksWatch *>(ud)->live_[block] = size;
    }
    static void releasing(void *block, void *ud) {
        auto *self = static_cast<FreedBlocksWatch *>(ud);
        const auto it = self->live_.find(block);
        // A block allocated before the watch began has no known size, so it cannot be searched.
        if (it == self->live_.end()) return;
        // Runs while the block is still readable. An owner must have wiped it by now, as a wipe
        // after the release would come too late to count.
        if (holdsSecret(static_cast<const char *>(block), it->second)) ++self->unwiped_;
        self->live_.erase(it);
    }
    std::map<void *, size_t> live_;
    int unwiped_ = 0;
    const kav_mem_test_watch_t watch_{allocated, releasing, this};
};

// The box as the viewer shows it: in the default theme, drawn.
class ThemedTextboxTest : public TextboxTest {
protected:
    // Set in the constructor, so the flag is in place before SetUp runs.
    ThemedTextboxTest() { keepTheme_ = true; }
};

}  // namespace

TEST_F(ThemedTextboxTest, EveryFreedBlockThatHeldPasswordLettersIsZero) {
    // Both paths for incoming text are needed: with a maximum length it goes in letter by letter,
    // without one it goes in whole, and each leaves different temporary blocks behind.
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "with a maximum length" : "without filters");
        FreedBlocksWatch watch;
        Config pw;
        pw.oneLine = true;
        pw.password = true;
        pw.maxLength = filtered ? 255 : 0;
        KavCGuiObject_t *tb = make(pw);
        kav_gui_group_focus_obj(tb);
        // The steps from here on grow, shrink, replace and redraw the text, so that real text,
        // label text and temporary copies are all reallocated while they hold letters. Six runes
        // less one by Backspace and one by Delete leave four; the needle is then pasted in front
        // of them.
        type(tb, kRunes);  // grows the real text letter by letter
        kav_refr_now(disp_);
        key(tb, KAV_KEY_LEFT);
        key(tb, KAV_KEY_BACKSPACE);  // shrinks it
        key(tb, KAV_KEY_HOME);
        key(tb, KAV_KEY_DEL);
        paste(tb, kNeedle);
        kav_refr_now(disp_);
        runMs(1600);  // the readable letters turn into bullets
        key(tb, 6);
        key(tb, KAV_KEY_BACKSPACE);
        // Puts back 13 + 6 letters after the deletion, and typing the runes once more makes 25,
        // below the limit of 255, so both passes expect the same text.
        kav_textbox_set_text(tb, (kNeedle + kRunes).c_str());
        type(tb, kRunes);
        kav_textbox_set_one_line(tb, false);  // the label re-reads its text
        kav_gui_obj_update_layout(screen());
        kav_refr_now(disp_);
        EXPECT_EQ(real(tb), kNeedle + kRunes + kRunes);
        // The box is deleted while the watch is still on, so its last buffers are searched too.
        kav_gui_obj_del(tb);  // the label still shows the latest letter
        kavtest::TestClipboard::text().clear();
        watch.stop();
        EXPECT_EQ(watch.unwiped(), 0);
    }
}

// ---- running out of memory ----------------------------------------------

namespace {

// The shown text, the real text and the mode agree: in password mode every
// shown letter is a bullet (or the '*' of the fall-back) or the real letter
// at its place, and there are as many as real ones.
void expectConsistent(KavCGuiObject_t *tb) {
    // Reads the widget's own fields, since the separate copy of the real text has no getter. That
    // copy exists exactly while password mode is on; a failed switch must not leave one without
    // the other.
    const auto *t = reinterpret_cast<const KavCGuiTextbox_t *>(tb);
    const std::string shownText = kav_label_get_text(kav_textbox_get_label(tb));
    EXPECT_EQ(t->password_mode != 0, t->password_text != nullptr);
    const std::string realText = kav_textbox_get_text(tb);
    const std::vector<std::string> s = lettersOf(shownText);
    const std::vector<std::string> r = lettersOf(realText);
    // The cursor counts letters, so its limit is the number of letters and not the number of
    // bytes.
    EXPECT_LE(kav_textbox_get_cursor_pos(tb), r.size());
    if (!t->password_mode) {
        EXPECT_EQ(shownText, realText);
        return;
    }
    // Must be an ASSERT: the loop below indexes r by positions in s. It ends this helper only, and
    // the calling test carries on.
    ASSERT_EQ(s.size(), r.size()) << shownText << " / " << realText;
    for (size_t i = 0; i < s.size(); ++i)
        EXPECT_TRUE(s[i] == kBullet || s[i] == "*" || s[i] == r[i]) << i << ": " << s[i];
}

// Stricter than expectConsistent, which also accepts readable letters; an empty text counts as
// hidden.
bool allHidden(KavCGuiObject_t *tb) {
    for (const std::string &l : lettersOf(kav_label_get_text(kav_textbox_get_label(tb))))
        if (l != kBullet && l != "*") return false;
    return true;
}

struct OomCase {
    const char *name;
    bool password;          // the box starts with "abc" in this mode, every letter hidden
    // A plain function pointer, so the operations are lambdas without captures and get the box as
    // their argument.
    void (*op)(KavCGuiObject_t *tb);
    // The last entry is the result when no allocation fails; any entries before it are allowed
    // only after a failure.
    std::vector<std::string> outcomes;  // the real texts the operation may leave
    int mode;               // the mode it leaves on success: 0 plain, 1 password, -1 as before
};

}  // namespace

TEST_F(TextboxTest, RunningOutOfMemoryLeavesTextAndModeConsistent) {
    // The two deletion rows list a single outcome: removing letters has to succeed even when
    // memory runs out. The switches of password mode likewise allow only "abc", whichever mode the
    // box ends up in.
    const OomCase kCases[] = {
        {"typed letter", true, [](KavCGuiObject_t *tb) { key(tb, 'd'); }, {"abc", "abcd"}, -1},
        {"pasted text", true, [](KavCGuiObject_t *tb) { paste(tb, "x\x1by"); }, {"abc", "abcxy"}, -1},
        {"backspace", true, [](KavCGuiObject_t *tb) { key(tb, KAV_KEY_BACKSPACE); }, {"ab"}, -1},
        {"select all and delete", true, [](KavCGuiObject_t *tb) { key(tb, 6); key(tb, KAV_KEY_DEL); }, {""}, -1},
        {"set text", true, [](KavCGuiObject_t *tb) { kav_textbox_set_text(tb, "hello"); }, {"abc", "hello"}, -1},
        {"hiding the letters", true, [](KavCGuiObject_t *tb) { key(tb, 'd'); runMs(1600); }, {"abc", "abcd"}, -1},
        {"password mode on", false, [](KavCGuiObject_t *tb) { kav_textbox_set_password_mode(tb, true); }, {"abc"}, 1},
        {"password mode off", true, [](KavCGuiObject_t *tb) { kav_textbox_set_password_mode(tb, false); }, {"abc"}, 0},
        {"plain typed letter", false, [](KavCGuiObject_t *tb) { key(tb, 'd'); }, {"abc", "abcd"}, -1},
        {"plain set text", false, [](KavCGuiObject_t *tb) { kav_textbox_set_text(tb, "x\ty"); }, {"abc", "x\ty"}, -1},
    };
    for (const OomCase &c : kCases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        // Every round builds a fresh box and fails the n-th allocation of the operation, n
        // counting up from 0. The first round in which the operation finishes before its n-th
        // allocation has met every earlier failure point, and ends the loop. The upper bound only
        // keeps the loop finite.
        for (int64_t n = 0; n < 10000; ++n) {
            Config cfg;
            cfg.password = c.password;
            KavCGuiObject_t *tb = make(cfg);
            // With show time 0, "abc" is hidden as it is entered; the normal 1500 ms is then
            // restored, so the operation runs under ordinary timing.
            kav_textbox_set_password_show_time(tb, 0);
            kav_textbox_set_text(tb, "abc");
            kav_textbox_set_password_show_time(tb, 1500);
            bool fired = false;
            {
                // The failure is armed for the operation alone; building the box before it and
                // checking it afterwards get their memory as usual.
                kavtest::FailNthAllocation fail(n);
                c.op(tb);
                fired = fail.disarm();
            }
            expectConsistent(tb);
            const std::string got = real(tb);
            EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), got), c.outcomes.end()) << got;
            if (!fired) {
                EXPECT_EQ(got, c.outcomes.back());
                if (c.mode >= 0) {
                    EXPECT_EQ(kav_textbox_get_password_mode(tb), c.mode == 1);
                }
            }
            // Asks the box and not the row, since an operation that failed may have left either
            // mode. Even after a failure, no letter may stay readable past the show time.
            if (kav_textbox_get_password_mode(tb)) {
                runMs(1600);
                EXPECT_TRUE(allHidden(tb));
            }
            kav_gui_obj_del(tb);
            if (!fired) break;
            ++failures;
        }
        // Guards against a row that proves nothing: at least one allocation inside the operation
        // must really have failed.
        EXPECT_GT(failures, 0);
    }
}

// ---- the pointer --------------------------------------------------------

namespace {

class TextboxPointerTest : public TextboxTest {
protected:
    void SetUp() override {
        TextboxTest::SetUp();
        // The device is created once the base fixture is up and reset before it goes down; the
        // optional is what allows this order.
        ptr_.emplace(KAV_INDEV_TYPE_POINTER, runMs);
        ASSERT_NE(ptr_->indev(), nullptr);
    }
    void TearDown() override {
        ptr_.reset();
        TextboxTest::TearDown();
    }
    void at(KavCGuiIndevState_t state, KavCGuiPoint_t p) { ptr_->at(state, p); }
    void click(KavCGuiPoint_t p) {
        at(KAV_INDEV_STATE_PRESSED, p);
        at(KAV_INDEV_STATE_RELEASED, p);
    }
    // A point inside letter i of the box's first line.
    static KavCGuiPoint_t onLetter(KavCGuiObject_t *tb, uint32_t i) {
        // Letter positions are relative to the label, so its screen corner is added; 2 right and 5
        // down move the point off the letter's edge. Needs an up-to-date layout and a letter on
        // the first line.
        KavCGuiObject_t *l = kav_textbox_get_label(tb);
        KavCGuiPoint_t p;
        kav_label_get_letter_pos(l, i, &p);
        return {static_cast<KavCGuiCoord_t>(l->coords.x1 + p.x + 2), static_cast<KavCGuiCoord_t>(l->coords.y1 + 5)};
    }
    std::optional<kavtest::TestIndev> ptr_;
};

}  // namespace

TEST_F(TextboxPointerTest, ClicksPlaceTheCursor) {
    Config noSelection;
    noSelection.selection = false;
    KavCGuiObject_t *tb = make(noSelection);
    // The padding leaves a strip of the box around the label. The clicks 5 pixels to either side
    // of the label land in these 10 pixels, on the box itself, and must still move the cursor to
    // the start or the end.
    kav_obj_set_style_pad_left(tb, 10, 0);
    kav_obj_set_style_pad_right(tb, 10, 0);
    kav_obj_set_style_pad_top(tb, 10, 0);
    kav_gui_obj_set_pos(tb, 10, 10);
    kav_textbox_set_text(tb, "hello world");
    kav_gui_obj_update_layout(screen());
    KavCGuiObject_t *l = kav_textbox_get_label(tb);
    click(onLetter(tb, 6));
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 6u);
    click({static_cast<KavCGuiCoord_t>(l->coords.x1 - 5), static_cast<KavCGuiCoord_t>(l->coords.y1 + 5)});
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 0u);  // left of the label
    click({static_cast<KavCGuiCoord_t>(l->coords.x2 + 5), static_cast<KavCGuiCoord_t>(l->coords.y1 + 5)});
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 11u);  // right of it
    kav_textbox_set_cursor_click_pos(tb, false);
    click(onLetter(tb, 2));
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 11u);
    EXPECT_FALSE(kav_textbox_text_is_selected(tb));  // selection is off
}

TEST_F(TextboxPointerTest, DraggingSelectsWithoutScrollingTheParents) {
    KavCGuiObject_t *tb = make();
    kav_gui_obj_set_pos(tb, 10, 10);
    kav_textbox_set_text(tb, "hello world");
    kav_gui_obj_update_layout(screen());
    // The press fixes one end of the selection at letter 1. While it lasts, the box gives up its
    // scroll chain flags so that the drag does not move its parents; the release restores them.
    at(KAV_INDEV_STATE_PRESSED, onLetter(tb, 1));
    EXPECT_FALSE(kav_gui_obj_has_flag_any(tb, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
    // Reports the pointer letter by letter while it stays pressed, as a real drag would. The
    // moving end stops at 7, so "ello w" is selected, letters 1 to 6, and Backspace then leaves
    // "h" and "orld".
    for (uint32_t i = 2; i <= 7; ++i) at(KAV_INDEV_STATE_PRESSED, onLetter(tb, i));
    EXPECT_EQ(selection(tb), std::make_pair(1u, 7u));
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 7u);
    at(KAV_INDEV_STATE_RELEASED, onLetter(tb, 7));
    EXPECT_TRUE(kav_gui_obj_has_flag(tb, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
    EXPECT_EQ(selection(tb), std::make_pair(1u, 7u));
    EXPECT_EQ(kavtest::takeText(kav_textbox_get_selected_text(tb)), "ello w");
    key(tb, KAV_KEY_BACKSPACE);
    EXPECT_EQ(real(tb), "horld");
    // A click without a drag selects nothing.
    click(onLetter(tb, 3));
    EXPECT_FALSE(kav_textbox_text_is_selected(tb));
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 3u);
}

// ---- drawing ------------------------------------------------------------

namespace {

// The headless window's picture after the refresh.
KavCGuiColor_t pixelAt(int32_t x, int32_t y) {
    // Points outside the picture give a zero colour instead of reading past the buffer, so the
    // counting loops may run over an edge. Rows follow one another, so a pixel sits at y * w + x.
    int32_t w = 0;
    int32_t h = 0;
    const KavCGuiColor_t *px = kav_video_headless_pixels(&w, &h);
    if (px == nullptr || x < 0 || y < 0 || x >= w || y >= h) return KavCGuiColor_t{};
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
}

}  // namespace

TEST_F(ThemedTextboxTest, CursorShowsWhileFocusedAndBlinks) {
    KavCGuiObject_t *tb = make();
    kav_textbox_set_text(tb, "ab");
    kav_gui_obj_update_layout(screen());
    // Unfocused: the cursor part has no style, so nothing is drawn.
    EXPECT_EQ(kav_obj_get_style_prop(tb, KAV_GUI_PART_CURSOR, KAV_STYLE_BORDER_WIDTH).num, 0);
    // Both steps are needed: the state selects the theme's focused cursor style, and the event
    // tells the box that it has gained focus.
    kav_gui_obj_add_state(tb, KAV_STATE_FOCUSED);
    kav_gui_event_send(tb, KAV_EVENT_FOCUSED, nullptr);
    EXPECT_EQ(kav_obj_get_style_prop(tb, KAV_GUI_PART_CURSOR, KAV_STYLE_ANIM_TIME).num, 400);
    const auto *t = reinterpret_cast<const KavCGuiTextbox_t *>(tb);
    kav_refr_now(disp_);
    // The caret is the left border of the cursor area, in the text colour.
    KavCGuiObject_t *l = kav_textbox_get_label(tb);
    // The cursor area is relative to the label, so the label's corner is added to get window
    // coordinates. The middle of the caret's height keeps the sample clear of its ends.
    const int32_t cx = l->coords.x1 + t->cursor_area.x1;
    const int32_t cy = l->coords.y1 + (t->cursor_area.y1 + t->cursor_area.y2) / 2;
    const KavCGuiColor_t caret = kav_obj_get_style_prop(tb, KAV_GUI_PART_CURSOR, KAV_STYLE_BORDER_COLOR).color;
    // The mask leaves out the top byte, so only the colour itself is compared.
    EXPECT_EQ(pixelAt(cx, cy).full & 0xFFFFFFu, caret.full & 0xFFFFFFu);
    EXPECT_TRUE(t->cursor_show);
    // Hidden for 400 ms, shown for 400 ms.
    runMs(420);
    EXPECT_FALSE(t->cursor_show);
    kav_refr_now(disp_);
    EXPECT_NE(pixelAt(cx, cy).full & 0xFFFFFFu, caret.full & 0xFFFFFFu);
    runMs(400);
    EXPECT_TRUE(t->cursor_show);
    // Every move shows it at once.
    runMs(400);
    EXPECT_FALSE(t->cursor_show);
    key(tb, KAV_KEY_LEFT);
    EXPECT_TRUE(t->cursor_show);
}

TEST_F(ThemedTextboxTest, PlaceholderShowsOnlyWhileEmpty) {
    KavCGuiObject_t *tb = make();
    kav_obj_set_style_text_font(tb, font(), KAV_GUI_PART_CUSTOM_FIRST);
    // A colour nothing else has, so that its pixels are the placeholder's.
    kav_obj_set_style_text_color(tb, kav_color_hex(0xFF0000), KAV_GUI_PART_CUSTOM_FIRST);
    kav_textbox_set_placeholder_text(tb, "WWWW");
    kav_gui_obj_update_layout(screen());
    // Repaints the display, then counts the pixels in the box whose red exceeds green by more than
    // 60. The margin lets partly covered edge pixels count while greys do not.
    const auto reddish = [&]() {
        kav_refr_now(disp_);
        int n = 0;
        for (int32_t y = tb->coords.y1; y <= tb->coords.y2; ++y)
            for (int32_t x = tb->coords.x1; x <= tb->coords.x2; ++x) {
                const KavCGuiColor_t c = pixelAt(x, y);
                n += c.ch.red > c.ch.green + 60 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(reddish(), 20);
    type(tb, "x");
    EXPECT_EQ(reddish(), 0);
    key(tb, KAV_KEY_BACKSPACE);
    EXPECT_GT(reddish(), 20);
    kav_textbox_set_placeholder_text(tb, "");
    EXPECT_EQ(reddish(), 0);
}

// Escape from a keypad is a command (KEY 27, then CANCEL), never a letter.
TEST_F(TextboxTest, KeypadEscapeCancelsWithoutALetter) {
    // Held in an optional so that the device can be destroyed before the group it is linked to, in
    // the order used at the end of the test.
    std::optional<kavtest::TestIndev> kp(std::in_place, KAV_INDEV_TYPE_KEYPAD, runMs);
    KavCGuiGroup_t *g = kav_gui_group_create();
    Config host;
    host.oneLine = true;
    KavCGuiObject_t *tb = make(host);
    int cancels = 0;
    kav_gui_obj_add_event_cb(tb, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); },
                             KAV_EVENT_CANCEL, &cancels);
    kav_gui_group_add_obj(g, tb);
    kav_indev_set_group(kp->indev(), g);
    // Sends h, Escape, i and Enter through device and group. Escape must raise one cancel event
    // and leave no letter between the other two; Enter must give one ready event.
    for (const uint32_t k : {static_cast<uint32_t>('h'), static_cast<uint32_t>(KAV_KEY_ESC), static_cast<uint32_t>('i'),
                             static_cast<uint32_t>(KAV_KEY_ENTER)})
        kp->key(k);
    EXPECT_EQ(real(tb), "hi");
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(heard_.ready, 1);
    kp.reset();
    kav_gui_group_del(g);
}

// ---- texts from outside and unruly handlers ------------------------------

TEST_F(TextboxTest, SetTextKeepsOnlyLettersTheBoxTakes) {
    Config one;
    one.oneLine = true;
    KavCGuiObject_t *tb = make(one);
    kav_textbox_set_text(tb, "host\r\n.example\x1b\x07\tX\xff\xc3\xa4\xed\xa0\x80\xf4\x90\x80\x80\xc0\xafZ");
    // Dropped are the line break (one-line mode), ESC and 0x07, the stray 0xFF, the surrogate ED
    // A0 80, F4 90 80 80 beyond U+10FFFF, and the overlong C0 AF. The tab and the two-byte letter
    // stay, which makes 4 + 8 + 1 + 1 + 1 + 1 = 16 letters.
    EXPECT_EQ(real(tb), "host.example\tX\xc3\xa4Z");
    EXPECT_EQ(kav_textbox_get_cursor_pos(tb), 16u);
    kav_textbox_add_text(tb, "\x01\x02");  // nothing left to insert: nothing happens
    EXPECT_EQ(real(tb), "host.example\tX\xc3\xa4Z");
    KavCGuiObject_t *multi = make();
    kav_textbox_set_text(multi, "a\r\nb\x1b");
    // A multi-line box keeps both characters of the line break and loses only the ESC.
    EXPECT_EQ(real(multi), "a\r\nb");
}

TEST_F(TextboxTest, AnInsertHandlerThatAlwaysReplacesEnds) {
    KavCGuiObject_t *tb = make();
    // Every replacement stays alive while the box uses it.
    static std::deque<std::string> grown;
    // Static because the handler is a lambda without captures. A deque leaves its existing
    // elements in place when one is added at the end, so earlier c_str pointers stay good; a
    // vector could move short strings along with the characters stored inside them.
    grown.clear();
    kav_gui_obj_add_event_cb(
        tb,
        [](KavCGuiEvent_t *e) {
            // Each answer differs from what was announced ("a", "ax", "axx" and so on), so the
            // exchange never settles by itself and only the box's own limit ends it.
            grown.push_back(std::string(static_cast<const char *>(kav_gui_event_get_param(e))) + "x");
            kav_textbox_set_insert_replace(kav_gui_event_get_target(e), grown.back().c_str());
        },
        KAV_EVENT_INSERT, nullptr);
    key(tb, 'a');
    EXPECT_EQ(real(tb), "");  // every replacement was replaced again, until the box gave up
    EXPECT_LE(grown.size(), 10u);
    EXPECT_GE(grown.size(), 2u);
}

TEST_F(TextboxTest, AHandlerMayDeleteTheBox) {
    for (const KavCGuiEventCode_t code : {KAV_EVENT_INSERT, KAV_EVENT_VALUE_CHANGED}) {
        Config pin;
        // The filter makes the paste go in letter by letter, so the box is deleted with five
        // letters still to come, and the paste code must notice that and stop. The insert event
        // comes before the text changes and the value event after it, so the two rounds interrupt
        // it at different points.
        pin.accepted = kHex;
        KavCGuiObject_t *tb = make(pin);
        kav_gui_obj_add_event_cb(tb, [](KavCGuiEvent_t *e) { kav_gui_obj_del(kav_gui_event_get_target(e)); }, code,
                                 nullptr);
        paste(tb, "abcdef");  // letter by letter: the first one's events delete it
        // Asks the screen, because tb no longer points at a living object here.
        EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
    }
}

TEST_F(TextboxTest, CursorAtTheEndOfAFullLineStandsAtTheNextLine) {
    KavCGuiObject_t *tb = make();
    // A line exactly as wide as the box: the cursor after it has no room.
    KavCGuiPoint_t size{0, 0};
    // Measured without wrapping, so the width is exactly that of the four letters and becomes the
    // width of the box.
    kav_txt_get_size(&size, "mmmm", font(), 0, 0, 8191, KAV_TEXT_FLAG_NO_WRAP);
    kav_gui_obj_set_width(tb, size.x);
    kav_gui_obj_update_layout(screen());
    const auto *t = reinterpret_cast<const KavCGuiTextbox_t *>(tb);
    kav_textbox_set_text(tb, "mmmm");
    // The letters fill the line completely, so the cursor after them moves to the start of the
    // next line although the text has no line break.
    EXPECT_EQ(t->cursor_area.y1, font()->line_height);
    EXPECT_EQ(t->cursor_area.x1, 0);
    kav_textbox_set_one_line(tb, true);  // one line never breaks
    // Moves the cursor away and back, so that its area is worked out again under one-line mode.
    kav_textbox_set_cursor_pos(tb, 0);
    kav_textbox_set_cursor_pos(tb, KAV_TEXTBOX_CURSOR_LAST);
    EXPECT_EQ(t->cursor_area.y1, 0);
    EXPECT_EQ(t->cursor_area.x1, size.x);
}

TEST_F(ThemedTextboxTest, ABlockCursorDrawsItsLetterInItsColours) {
    KavCGuiObject_t *tb = make();
    // The selector joins part and state, so these colours apply to the cursor only while the box
    // is focused, and the state has to be added before drawing.
    kav_obj_set_style_bg_opa(tb, 255, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_CURSOR) | KAV_STATE_FOCUSED);
    kav_obj_set_style_bg_color(tb, kav_color_hex(0x0000FF), static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_CURSOR) | KAV_STATE_FOCUSED);
    kav_obj_set_style_text_color(tb, kav_color_hex(0x00FF00), static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_CURSOR) | KAV_STATE_FOCUSED);
    kav_obj_set_style_text_font(tb, font(), KAV_GUI_PART_CURSOR);
    kav_textbox_set_text(tb, "WWW");
    // Places the block on the second W, a wide letter that leaves enough pixels of both letter and
    // background to count.
    kav_textbox_set_cursor_pos(tb, 1);
    kav_gui_obj_add_state(tb, KAV_STATE_FOCUSED);
    kav_gui_event_send(tb, KAV_EVENT_FOCUSED, nullptr);
    kav_refr_now(disp_);
    const auto *t = reinterpret_cast<const KavCGuiTextbox_t *>(tb);
    KavCGuiObject_t *l = kav_textbox_get_label(tb);
    int blue = 0;
    int green = 0;
    for (int32_t y = t->cursor_area.y1; y <= t->cursor_area.y2; ++y)
        for (int32_t x = t->cursor_area.x1; x <= t->cursor_area.x2; ++x) {
            const KavCGuiColor_t c = pixelAt(l->coords.x1 + x, l->coords.y1 + y);
            // The thresholds count only nearly pure colours; the smoothed edges of the letter,
            // which mix both, fall in neither group.
            blue += (c.ch.blue > 200 && c.ch.green < 60) ? 1 : 0;
            green += (c.ch.green > 200 && c.ch.blue < 60) ? 1 : 0;
        }
    EXPECT_GT(blue, 20);   // the block
    EXPECT_GT(green, 10);  // the letter under it
    // The byte offset equals the letter index here only because the letter before the cursor takes
    // a single byte.
    EXPECT_EQ(t->cursor_byte_pos, 1u);
}
