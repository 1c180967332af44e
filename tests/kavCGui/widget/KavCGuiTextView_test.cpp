/*
 * Drives the text view widget as a user would, with key events, simulated clicks and drags, and
 * drawing, and checks text, cursor, selection, rows and pixels. The fixture makes a view of known
 * font and size on the test screen; the tests then edit it through keys or straight through its
 * buffer. Where no fixed answer is practical, a second view is made from the same text and the two
 * must agree on rows or on every pixel. The pointer fixture adds a simulated input device that
 * lives only while the screen does.
 */
#include "kavCGui/widget/textview/KavCGuiTextView.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/window/KavCClipboard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KavGuiTestClipboard.h"
#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"
#include "KavTestSupport.h"

namespace {

// The test clipboard is installed after the base fixture is up and removed before it goes down, so
// it is in place for the whole life of the views.
class TextViewTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        kavtest::TestClipboard::install();
    }
    void TearDown() override {
        kavtest::TestClipboard::uninstall();
        kavtest::GuiTest::TearDown();
    }
    // Row breaks and widths follow from font and size, so two views made with equal arguments lay
    // out the same text alike. The layout is brought up to date before returning, so callers can
    // read coordinates at once.
    KavCGuiObject_t *make(int32_t w = 300, int32_t h = 200) {
        KavCGuiObject_t *tv = kav_textview_create(screen());
        EXPECT_NE(tv, nullptr);
        kav_obj_set_style_text_font(tv, &kav_font_brae_sans_14, 0);
        kav_gui_obj_set_size(tv, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        kav_gui_obj_update_layout(screen());
        return tv;
    }
    static void set(KavCGuiObject_t *tv, const std::string &t) {
        ASSERT_TRUE(kav_textview_set_text(tv, t.data(), static_cast<uint32_t>(t.size())));
    }
    // The event carries a pointer to the parameter k, which lives only during this call, so
    // handlers must read the code before the send returns.
    static void key(KavCGuiObject_t *tv, uint32_t k) { kav_gui_event_send(tv, KAV_EVENT_KEY, &k); }
    static std::string text(const KavCGuiObject_t *tv) { return kav_textview_get_text(tv); }
    // Pairs each row's start offset with its pixel width, so comparing two views checks both where
    // the rows break and how they were measured. The cast relies on the object being the first
    // part of the text view struct.
    static std::vector<std::pair<uint32_t, int32_t>> rows(const KavCGuiObject_t *tv) {
        const auto *v = reinterpret_cast<const KavCGuiTextView_t *>(tv);
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (uint32_t i = 0; i < v->row_count; ++i) out.emplace_back(v->rows[i].start, v->rows[i].width);
        return out;
    }
    static const KavCGuiTextView_t *tv(const KavCGuiObject_t *o) { return reinterpret_cast<const KavCGuiTextView_t *>(o); }
};

// Adds whole pieces until at least n bytes are reached, so é is never split and the result may be
// up to 3 bytes longer than asked. With n = 0 it is empty. The space is listed twice and so comes
// up twice as often, which gives wrapping more places to break.
std::string randomText(kavtest::Rng &rng, size_t n) {
    static const char *const kPieces[] = {"a", "bc", " ", " ", "word", "\t", "\n", "-", "/", "\xC3\xA9", "Wide", "\n\n"};
    std::string s;
    while (s.size() < n) s += kPieces[rng.below(sizeof kPieces / sizeof kPieces[0])];
    return s;
}

}  // namespace

// After every random edit the rows kept up incrementally equal a full
// layout of the same text, wrapped and not, with line numbers whose gutter
// grows when the line count passes 99.
TEST_F(TextViewTest, IncrementalRowsEqualAFullLayout) {
    kavtest::Rng rng(9109);
    // Mode 0 wraps, mode 1 doesn't, and mode 2 wraps with line numbers. Mode 2 starts from a short
    // text plus 95 line breaks, so the random edits work near the count where the gutter changes.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        KavCGuiObject_t *v = make(220, 150);
        kav_textview_set_wrap(v, mode != 1);
        kav_textview_set_line_numbers(v, mode == 2);
        set(v, randomText(rng, mode == 2 ? 30 : 600) + std::string(mode == 2 ? 95 : 0, '\n'));
        KavCGuiTextBuffer_t *b = kav_textview_get_buffer(v);
        for (int step = 0; step < 120; ++step) {
            const uint32_t len = kav_textbuffer_get_length(b);
            uint32_t s = static_cast<uint32_t>(rng.below(len + 1));
            uint32_t e = std::min<uint32_t>(len, s + static_cast<uint32_t>(rng.below(12)));
            // Going one letter on and one back puts an offset inside a letter on that letter's
            // start: with é in bytes 0 and 1, offset 1 goes to 2 and back to 0. Edits thus don't
            // cut letters apart.
            s = kav_textbuffer_prev_char(b, kav_textbuffer_next_char(b, s));
            e = kav_textbuffer_prev_char(b, kav_textbuffer_next_char(b, e));
            // The buffer refuses a range whose start lies after its end, so the two are put in
            // order first.
            if (s > e) std::swap(s, e);
            // Every third step inserts nothing and so only deletes; about one step in four is an
            // undo instead, which can change a larger stretch than a single edit.
            const std::string ins = step % 3 == 0 ? std::string() : randomText(rng, rng.below(8));
            if (rng.below(4) == 0) {
                kav_textbuffer_undo(b, nullptr);
            } else {
                kav_textbuffer_replace(b, s, e, ins.data(), static_cast<uint32_t>(ins.size()));
            }
            // The second view is given the same buffer after its settings, so its rows come from a
            // full layout. Deleting it at the end of the step must leave the buffer alive, because
            // v goes on using it.
            KavCGuiObject_t *fresh = make(220, 150);
            kav_textview_set_wrap(fresh, mode != 1);
            kav_textview_set_line_numbers(fresh, mode == 2);
            kav_textview_set_buffer(fresh, b);
            ASSERT_EQ(rows(v), rows(fresh)) << "step " << step;
            EXPECT_EQ(tv(v)->gutter_width, tv(fresh)->gutter_width);
            EXPECT_EQ(tv(v)->widest_row, tv(fresh)->widest_row);
            kav_gui_obj_del(fresh);
        }
        if (mode == 2) {
            // Crossing 99 to 100 lines widens the gutter by one digit.
            const int32_t before = tv(v)->gutter_width;
            const uint32_t lines = kav_textbuffer_get_line_count(b);
            // Brings the count to at least 100 lines first, so the set_text that follows has to
            // narrow a three-digit gutter again: 98 breaks make 99 lines.
            std::string more(lines < 100 ? 100 - lines : 0, '\n');
            kav_textbuffer_insert(b, 0, more.data(), static_cast<uint32_t>(more.size()));
            kav_textbuffer_set_text(b, std::string(98, '\n').c_str(), 98);
            EXPECT_EQ(kav_textbuffer_get_line_count(b), 99u);
            const int32_t two = tv(v)->gutter_width;
            kav_textbuffer_insert(b, 0, "\n", 1);
            EXPECT_GT(tv(v)->gutter_width, two);
            (void)before;
        }
        kav_gui_obj_del(v);
    }
}

// A click at the column where an offset is drawn gives that offset back.
TEST_F(TextViewTest, PointAtColumnOfEveryOffsetGivesItBack) {
    for (bool wrap : {true, false}) {
        SCOPED_TRACE(wrap);
        KavCGuiObject_t *v = make(200, 400);
        kav_textview_set_wrap(v, wrap);
        kav_textview_set_line_numbers(v, true);
        set(v, "int main() {\n\treturn a-b/c; // a long comment that wraps around\n}\n\n\xC3\xA9t\xC3\xA9 done");
        KavCGuiTextBuffer_t *b = kav_textview_get_buffer(v);
        KavCGuiArea_t ca{};
        kav_gui_obj_get_content_coords(v, &ca);
        const int32_t rh = kav_textview_get_row_height(v);
        // The end of the text is tested too. next_char can't go past it, so the last step adds 1
        // itself to end the loop.
        for (uint32_t p = 0; p <= kav_textbuffer_get_length(b); p = p == kav_textbuffer_get_length(b) ? p + 1 : kav_textbuffer_next_char(b, p)) {
            const auto *t = tv(v);
            uint32_t r = 0;
            while (r + 1 < t->row_count && t->rows[r + 1].start <= p) ++r;
            const int32_t x = kav_textview_x_of(v, p);
            // x_of measures from where the text begins, so the gutter is added and the scroll
            // offset taken off to get a screen point. The extra pixel in y keeps the point inside
            // the row.
            KavCGuiPoint_t pt{static_cast<KavCGuiCoord_t>(ca.x1 + t->gutter_width + x - kav_obj_get_scroll_x(v)),
                              static_cast<KavCGuiCoord_t>(ca.y1 + static_cast<int32_t>(r) * rh + 1 - kav_obj_get_scroll_y(v))};
            EXPECT_EQ(kav_textview_pos_at_point(v, &pt), p) << "offset " << p;
        }
        // Below the last row: the text end.
        KavCGuiPoint_t below{static_cast<KavCGuiCoord_t>(ca.x1 + 5), static_cast<KavCGuiCoord_t>(ca.y2)};
        // At its first height the content area might end within the rows. Made 2000 high it
        // reaches well below them, and the area is read again because the old one no longer fits.
        kav_gui_obj_set_height(v, 2000);
        kav_gui_obj_update_layout(screen());
        kav_gui_obj_get_content_coords(v, &ca);
        below.y = static_cast<KavCGuiCoord_t>(ca.y2 - 1);
        EXPECT_EQ(kav_textview_pos_at_point(v, &below), kav_textbuffer_get_length(b));
        kav_gui_obj_del(v);
    }
}

TEST_F(TextViewTest, WrapBreaksAfterSpacesAndCutsLongWords) {
    KavCGuiObject_t *v = make(80, 200);
    set(v, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    ASSERT_GT(kav_textview_get_row_count(v), 1u);
    // With no space to break at, the word is cut between letters, and no row may be wider than the
    // wrap width.
    for (const auto &r : rows(v)) EXPECT_LE(r.second, tv(v)->wrap_width);
    set(v, "ab cd ef gh ij kl mn op");
    const auto rs = rows(v);
    ASSERT_GT(rs.size(), 1u);
    // Each continuation row starts after a space; the space stays above.
    for (size_t i = 1; i < rs.size(); ++i) EXPECT_EQ(text(v)[rs[i].first - 1], ' ');
    // The tab width is held within 1 to 16: 0 becomes 1 and 40 becomes 16.
    kav_textview_set_tab_width(v, 0);
    EXPECT_EQ(tv(v)->tab_width, 1u);
    kav_textview_set_tab_width(v, 40);
    EXPECT_EQ(tv(v)->tab_width, 16u);
    // An empty buffer has one row.
    set(v, "");
    EXPECT_EQ(kav_textview_get_row_count(v), 1u);
}

// Scripted keys against the expected text, cursor and selection.
TEST_F(TextViewTest, KeysMoveSelectAndEdit) {
    // The lines start at 0, 18 and 24. The first has four spaces, "indented" from 4, "line" from
    // 13 and its break at 17.
    KavCGuiObject_t *v = make(400, 300);
    set(v, "    indented line\nshort\na much longer line here");
    // Home toggles between the first non-blank and the line start.
    kav_textview_set_cursor(v, 10, false);
    key(v, 2);
    EXPECT_EQ(kav_textview_get_cursor(v), 4u);
    key(v, 2);
    EXPECT_EQ(kav_textview_get_cursor(v), 0u);
    key(v, 2);
    EXPECT_EQ(kav_textview_get_cursor(v), 4u);
    // Shift+Right twice, then Left collapses to the selection start.
    key(v, 29);
    key(v, 29);
    uint32_t s = 0, e = 0;
    EXPECT_TRUE(kav_textview_get_selection(v, &s, &e));
    EXPECT_EQ(s, 4u);
    EXPECT_EQ(e, 6u);
    key(v, 20);
    EXPECT_EQ(kav_textview_get_cursor(v), 4u);
    EXPECT_FALSE(kav_textview_get_selection(v, nullptr, nullptr));
    // Word moves.
    key(v, 0x600);
    EXPECT_EQ(kav_textview_get_cursor(v), 13u);  // past "indented "
    key(v, 0x500);
    EXPECT_EQ(kav_textview_get_cursor(v), 4u);
    // Down through a short line returns to the same pixel column.
    kav_textview_set_cursor(v, 15, false);
    const int32_t x0 = kav_textview_x_of(v, 15);
    key(v, 18);
    EXPECT_EQ(kav_textview_get_cursor(v), 23u);  // end of "short"
    key(v, 18);
    EXPECT_NEAR(kav_textview_x_of(v, kav_textview_get_cursor(v)), x0, 6);
    // Typing merges; Ctrl+Z takes it back.
    kav_textview_set_cursor(v, 0, false);
    key(v, 'x');
    key(v, 'y');
    key(v, 0xAC82E2u);  // "€" packed, first byte lowest
    EXPECT_EQ(text(v).substr(0, 5), "xy\xE2\x82\xAC");
    // One undo takes back all three letters, as they were typed without a break and merged into
    // one record.
    key(v, 0xD00);
    EXPECT_EQ(text(v).substr(0, 4), "    ");
    // Enter copies the indentation before the cursor.
    kav_textview_set_cursor(v, 17, false);  // end of line 0
    key(v, 10);
    EXPECT_EQ(text(v).substr(17, 5), "\n    ");
    kav_textview_set_auto_indent(v, false);
    // The cursor is at 22, after the copied spaces. With auto indent off only a break is added, in
    // front of the one that already ended the line.
    key(v, 10);
    EXPECT_EQ(text(v).substr(17, 7), "\n    \n\n");
    // Unbound codes do nothing.
    const std::string before = text(v);
    key(v, 0x1100);
    key(v, 7);
    EXPECT_EQ(text(v), before);
}

TEST_F(TextViewTest, IndentAndUnindentAreOneUndoStep) {
    KavCGuiObject_t *v = make(400, 300);
    set(v, "one\ntwo\nthree\nfour");
    // The selection touches three lines. Its end lies at column 0 of "four", so that line isn't
    // indented.
    kav_textview_set_selection(v, 1, 14);  // ends at the start of "four"
    key(v, 9);
    EXPECT_EQ(text(v), "\tone\n\ttwo\n\tthree\nfour");
    uint32_t s = 0, e = 0;
    kav_textview_get_selection(v, &s, &e);
    // The selection grows to whole lines: the start goes from 1 to 0 and the end moves by the
    // three tabs, 14 + 3 = 17.
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 17u);
    key(v, 11);
    EXPECT_EQ(text(v), "one\ntwo\nthree\nfour");
    // The first undo takes back the unindent of all three lines at once, the second the indent.
    key(v, 0xD00);
    EXPECT_EQ(text(v), "\tone\n\ttwo\n\tthree\nfour");
    key(v, 0xD00);
    EXPECT_EQ(text(v), "one\ntwo\nthree\nfour");
    // Spaces: unindent removes up to tab width of them.
    kav_textview_set_insert_spaces(v, true);
    set(v, "      x\ny");
    kav_textview_set_cursor(v, 7, false);
    key(v, 11);
    EXPECT_EQ(text(v), "  x\ny");
    // A selection inside one line is replaced by the tab's spaces.
    kav_textview_set_selection(v, 2, 3);
    key(v, 9);
    EXPECT_EQ(text(v), "    \ny");  // up to the next stop: column 2 of 4
}

TEST_F(TextViewTest, ReadOnlyAllowsOnlyMovesAndCopy) {
    KavCGuiObject_t *v = make();
    set(v, "hello world");
    kav_textview_set_read_only(v, true);
    kav_textview_set_selection(v, 0, 5);
    // Code 1 copies, 4 cuts and 5 pastes. Copying works in a read-only view because it leaves the
    // text alone.
    key(v, 1);
    EXPECT_EQ(kavtest::TestClipboard::text(), "hello");
    // Typing, Enter, Tab, cut, paste and undo are among these codes; with a selection set, any
    // that got through would change the text.
    for (uint32_t k : {uint32_t('z'), 8u, 127u, 4u, 5u, 9u, 10u, 0xD00u, 0xE00u, 0xF00u})
        key(v, k);
    EXPECT_EQ(text(v), "hello world");
    key(v, 0xA00);
    EXPECT_EQ(kav_textview_get_cursor(v), 11u);
    kav_textview_set_read_only(v, false);
    kav_textview_set_selection(v, 6, 11);
    key(v, 4);
    EXPECT_EQ(text(v), "hello ");
    EXPECT_EQ(kavtest::TestClipboard::text(), "world");
    key(v, 5);
    // The first paste leaves the cursor after the pasted word, so the second adds to it.
    key(v, 5);
    EXPECT_EQ(text(v), "hello worldworld");
}

TEST_F(TextViewTest, FindReplaceAndReplaceAllTerminate) {
    KavCGuiObject_t *v = make();
    set(v, "cat concat Cat");
    EXPECT_TRUE(kav_textview_find(v, "cat", 0));
    uint32_t s = 0, e = 0;
    kav_textview_get_selection(v, &s, &e);
    EXPECT_EQ(s, 0u);
    // The selection is a match, so it is replaced and the next match gets selected: "dog" takes
    // the same three bytes, and the "cat" inside "concat" is at 7.
    EXPECT_TRUE(kav_textview_replace(v, "cat", "dog", 0));
    EXPECT_EQ(text(v), "dog concat Cat");
    kav_textview_get_selection(v, &s, &e);
    EXPECT_EQ(s, 7u);
    // Replacing by a text holding the needle ends, once per old match.
    EXPECT_EQ(kav_textview_replace_all(v, "cat", "catcat", 0), 2u);
    EXPECT_EQ(text(v), "dog concatcat catcat");
    EXPECT_TRUE(kav_textview_undo(v));
    EXPECT_EQ(text(v), "dog concat Cat");
    EXPECT_EQ(kav_textview_replace_all(v, "", "x", 0), 0u);
    EXPECT_FALSE(kav_textview_find(v, "zebra", KAV_TEXTVIEW_FIND_WRAP));
}

namespace {

class TextViewPointerTest : public TextViewTest {
protected:
    void SetUp() override {
        TextViewTest::SetUp();
        // The input device needs the screen of the base fixture, so it is made after it and, in
        // TearDown, destroyed before it.
        ptr_.emplace(KAV_INDEV_TYPE_POINTER, runMs);
        ASSERT_NE(ptr_->indev(), nullptr);
    }
    void TearDown() override {
        ptr_.reset();
        TextViewTest::TearDown();
    }
    void at(KavCGuiIndevState_t state, KavCGuiPoint_t p, uint32_t ms = 30) { ptr_->at(state, p, ms); }
    // The time goes with the press: a click given 500 ms doesn't join the one before it, while the
    // default 30 does, so callers choose here between a repeated click and a new one.
    void click(KavCGuiPoint_t p, uint32_t ms = 30) {
        at(KAV_INDEV_STATE_PRESSED, p, ms);
        at(KAV_INDEV_STATE_RELEASED, p);
    }
    // A point on offset pos of row `row` (just right of its left edge).
    static KavCGuiPoint_t on(KavCGuiObject_t *v, uint32_t row, uint32_t pos) {
        KavCGuiArea_t ca{};
        kav_gui_obj_get_content_coords(v, &ca);
        return {static_cast<KavCGuiCoord_t>(ca.x1 + kav_textview_x_of(v, pos)),
                static_cast<KavCGuiCoord_t>(ca.y1 + static_cast<int32_t>(row) * kav_textview_get_row_height(v) + 2)};
    }
    std::pair<uint32_t, uint32_t> sel(KavCGuiObject_t *v) {
        uint32_t s = 0, e = 0;
        kav_textview_get_selection(v, &s, &e);
        return {s, e};
    }
    // Held as an optional so that SetUp and TearDown decide when the device lives, rather than the
    // fixture's constructor and destructor.
    std::optional<kavtest::TestIndev> ptr_;
};

}  // namespace

TEST_F(TextViewPointerTest, ClicksSelectWordsLinesAndDragsExtend) {
    KavCGuiObject_t *v = make(400, 300);
    kav_gui_obj_set_pos(v, 10, 10);
    kav_gui_obj_update_layout(screen());
    set(v, "alpha beta gamma\nsecond line");
    // "beta" fills offsets 6 to 9 and the first line break is at 16, so a double click selects [6,
    // 10) and a triple click [0, 17).
    const KavCGuiPoint_t beta = on(v, 0, 7);
    click(beta);
    EXPECT_EQ(kav_textview_get_cursor(v), 7u);
    click(beta);  // double: the word
    EXPECT_EQ(sel(v), std::make_pair(6u, 10u));
    EXPECT_EQ(kav_textview_get_cursor(v), 10u);
    click(beta);  // triple: the line and its break
    EXPECT_EQ(sel(v), std::make_pair(0u, 17u));
    click(beta);  // a fourth is a single click again
    EXPECT_FALSE(kav_textview_get_selection(v, nullptr, nullptr));
    // A double click on a space selects just it.
    click(on(v, 0, 5), 500);
    click(on(v, 0, 5));
    EXPECT_EQ(sel(v), std::make_pair(5u, 6u));
    // Too slow: two single clicks.
    click(on(v, 0, 2), 500);
    click(on(v, 0, 2), 500);
    EXPECT_FALSE(kav_textview_get_selection(v, nullptr, nullptr));
    // Dragging extends the selection and leaves the view scrollable after.
    const bool scrollable = kav_gui_obj_has_flag(v, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    at(KAV_INDEV_STATE_PRESSED, on(v, 0, 1), 500);
    at(KAV_INDEV_STATE_PRESSED, on(v, 1, 20));
    EXPECT_EQ(sel(v).first, 1u);
    // Offset 17 is the start of the second line, so the drag must have carried the selection
    // across the break.
    EXPECT_GT(sel(v).second, 17u);
    at(KAV_INDEV_STATE_RELEASED, on(v, 1, 20));
    EXPECT_EQ(kav_gui_obj_has_flag(v, KAV_GUI_OBJ_FLAG_SCROLLABLE), scrollable);
}

// A view edited by keys draws what a fresh view of the same text, styles
// and selection draws; the selection shows in its background colour.
TEST_F(TextViewTest, EditedViewDrawsLikeAFreshOne) {
    const KavCGuiColor_t red = kav_color_hex(0xFF0000);
    auto styled = [&](KavCGuiObject_t *v) {
        kav_obj_set_style_bg_color(v, red, KAV_GUI_PART_SELECTED);
        kav_obj_set_style_text_color(v, kav_color_hex(0x000000), 0);
        // Two pictures drawn at different moments are compared pixel by pixel, so the cursor part
        // gets an animation time of 0.
        kav_obj_set_style_anim_time(v, 0, KAV_GUI_PART_CURSOR);
        kav_textview_set_line_numbers(v, true);
        KavCGuiTextBuffer_t *b = kav_textview_get_buffer(v);
        KavCGuiTextStyle_t st{};
        st.use_color = 1;
        st.color = kav_color_hex(0x0000FF);
        st.use_bg = 1;
        st.bg_color = kav_color_hex(0x00FF00);
        st.decor = 1;
        // The first style of a buffer gets id 1, the id applied further down. It is added before
        // the text is set and has to outlast that.
        kav_textbuffer_add_style(b, &st);
    };
    KavCGuiObject_t *v = make(300, 200);
    styled(v);
    set(v, "first line\n\tsecond\nthird");
    kav_textview_set_cursor(v, 5, false);
    // The first five codes turn "first line" into "firstX" and "z line": Y is taken back, and
    // Enter splits the line. The rest edit near the end, so rows in two places have been updated
    // step by step.
    for (uint32_t k : {uint32_t('X'), uint32_t('Y'), 8u, 10u, uint32_t('z'), 0xA00u, 127u, 20u, 8u})
        key(v, k);
    const std::string t = text(v);
    kav_textbuffer_apply_style(kav_textview_get_buffer(v), 1, 13, 17);
    kav_textview_set_selection(v, 2, 9);
    kav_refr_now(disp_);
    // The pixels are copied because the next refresh draws over them. The first view is then
    // deleted, so the second is drawn alone in the same place.
    const std::vector<KavCGuiColor_t> edited = pixels_;
    kav_gui_obj_del(v);

    KavCGuiObject_t *w = make(300, 200);
    styled(w);
    set(w, t);
    kav_textbuffer_apply_style(kav_textview_get_buffer(w), 1, 13, 17);
    kav_textview_set_selection(w, 2, 9);
    kav_refr_now(disp_);
    size_t differ = 0, selected = 0, green = 0;
    for (size_t i = 0; i < pixels_.size(); ++i) {
        differ += (pixels_[i].full & 0xFFFFFFu) != (edited[i].full & 0xFFFFFFu);
        selected += (pixels_[i].full & 0xFFFFFFu) == 0xFF0000u;
        green += (pixels_[i].full & 0xFFFFFFu) == 0x00FF00u;
    }
    EXPECT_EQ(differ, 0u);
    // Two blank pictures would be equal as well; these counts make sure that the selection and the
    // styled background were really drawn.
    EXPECT_GT(selected, 50u);
    EXPECT_GT(green, 20u);
}

// Under every allocation failure, edits through the view happen whole or
// not at all, and the rows kept equal a full layout of the text once
// memory is back.
TEST_F(TextViewTest, EditsSurviveAllocationFailures) {
    const std::string base = "one two three\n\tfour five\nsix";
    KavCGuiObject_t *v = make(120, 200);
    int64_t n = 0;
    // Round n makes allocation n fail. The loop ends with the first round in which no failure
    // fired, since the edits then needed no more than n allocations.
    for (; n < 400; ++n) {
        set(v, base);
        kav_textview_set_cursor(v, 4, false);
        bool fired = false;
        {
            kavtest::FailNthAllocation fail(n);
            for (uint32_t k : {uint32_t('X'), 10u, 9u, 8u, 0xD00u, 0xE00u}) key(v, k);
            // 200 letters without a space make both the text and the list of rows grow, so
            // failures can hit either.
            kav_textview_insert_text(v, std::string(200, 'w').c_str());
            fired = fail.disarm();
        }
        const std::string t = text(v);
        KavCGuiObject_t *fresh = make(120, 200);
        set(fresh, t);
        // One more edit lets a view whose rows were cut short catch up.
        kav_textview_set_cursor(fresh, kav_textview_get_cursor(v), false);
        key(v, 'q');
        key(fresh, 'q');
        ASSERT_EQ(text(v), text(fresh)) << n;
        ASSERT_EQ(rows(v), rows(fresh)) << n;
        kav_gui_obj_del(fresh);
        if (!fired) break;
    }
    EXPECT_GT(n, 5);  // the edits did allocate
    // Staying below 400 shows that the loop ended by running out of allocations, not by reaching
    // its limit.
    EXPECT_LT(n, 400);
}

TEST_F(TextViewTest, PagesScrollKeysAndGotoLine) {
    KavCGuiObject_t *v = make(300, 200);
    std::string t;
    // Each of the 100 lines ends with a break, so there is an empty one after them, with index
    // 100.
    for (int i = 0; i < 100; ++i) t += "line " + std::to_string(i) + "\n";
    set(v, t);
    const int32_t rh = kav_textview_get_row_height(v);
    // A page is one row less than the number that fit, so one row stays in sight, but at least one
    // row.
    const int32_t page = std::max(1, kav_gui_obj_get_content_height(v) / rh - 1);
    key(v, 0x200);
    uint32_t line = 0, col = 0;
    kav_textview_get_cursor_line_col(v, &line, &col);
    EXPECT_EQ(line, static_cast<uint32_t>(page));
    EXPECT_EQ(col, 0u);
    // Ctrl+Down scrolls one row without moving the cursor; Ctrl+Up back.
    const uint32_t cursor = kav_textview_get_cursor(v);
    const int32_t y0 = kav_obj_get_scroll_y(v);
    key(v, 0x1300);
    EXPECT_EQ(kav_obj_get_scroll_y(v), y0 + rh);
    EXPECT_EQ(kav_textview_get_cursor(v), cursor);
    key(v, 0x1200);
    EXPECT_EQ(kav_obj_get_scroll_y(v), y0);
    key(v, 0x100);
    EXPECT_EQ(kav_textview_get_cursor(v), 0u);
    // Going to a line centres it; past the end means the last line.
    kav_textview_goto_line(v, 60);
    kav_textview_get_cursor_line_col(v, &line, nullptr);
    EXPECT_EQ(line, 60u);
    // The row's top edge is put at half the height of the content area, which is why no half row
    // appears in the sum.
    EXPECT_EQ(kav_obj_get_scroll_y(v), 60 * rh - kav_gui_obj_get_content_height(v) / 2);
    kav_textview_goto_line(v, 5000);
    kav_textview_get_cursor_line_col(v, &line, nullptr);
    EXPECT_EQ(line, 100u);
    // The cursor event follows every move.
    int moves = 0;
    // The lambda captures nothing, so it can serve as a plain C callback; the counter reaches it
    // through the user data.
    kav_gui_obj_add_event_cb(
        v, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); },
        kav_textview_event_cursor(), &moves);
    key(v, 0x900);
    key(v, 0x900);  // no move, no event
    key(v, 0xC00);
    // The first 0x900 moves the cursor and the second finds it already there. 0xC00 selects the
    // whole text and moves it again, which makes two events.
    EXPECT_EQ(moves, 2);
    char *sel = kav_textview_get_selected_text(v);
    EXPECT_EQ(kavtest::takeText(sel), t);
}
