/*
 * Checks the label widget: its text ownership, its measured size, dots, scrolling, letter lookup,
 * comparing, cloning and behaviour when memory runs out. Most tests create a label on the
 * fixture's screen with a fixed font, run the layout, and then compare the public getters and the
 * label's own fields with values worked out separately. The layout has to run before sizes, dots
 * or animations are read, because they depend on the final box. Scrolling is followed by advancing
 * the test clock in milliseconds. Tests about dots must tell the text on show, which ends in three
 * dots, from the real text, which comes back when the label leaves dot mode.
 */
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

const KavCGuiFont_t *font() { return &kav_font_brae_sans_14; }

// Gives the tests access to fields that have no getter, such as the running offset and the saved
// bytes under the dots. It is valid only for objects that were created as labels.
KavCGuiLabel_t *L(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiLabel_t *>(o); }

class LabelTest : public kavtest::GuiTest {
protected:
    // The font is set before the text, so widths agree with textWidth, which measures in the same
    // font. A null text leaves the label with the text it was created with.
    KavCGuiObject_t *label(const char *text) {
        KavCGuiObject_t *l = kav_label_create(screen());
        EXPECT_NE(l, nullptr);
        kav_obj_set_style_text_font(l, font(), 0);
        if (text != nullptr) kav_label_set_text(l, text);
        return l;
    }
    // Measures on a single line with no letter or line space. A label with a letter space of its
    // own would therefore not match this width.
    static int32_t textWidth(const char *t) {
        KavCGuiPoint_t s;
        kav_txt_get_size(&s, t, font(), 0, 0, 8191, KAV_TEXT_FLAG_NO_WRAP);
        return s.x;
    }
};

TEST_F(LabelTest, NewLabelShowsTextSizedToItAndIsNotClickable) {
    KavCGuiObject_t *l = label(nullptr);
    kav_gui_obj_update_layout(screen());
    EXPECT_STREQ(kav_label_get_text(l), "Text");
    EXPECT_STREQ(l->core.class_p->class_name, "KavCLabel");
    EXPECT_FALSE(kav_gui_obj_has_flag(l, KAV_GUI_OBJ_FLAG_CLICKABLE));
    // No size was set, so the label takes the size of its text: the measured width and one line of
    // height.
    EXPECT_EQ(kav_gui_obj_get_width(l), textWidth("Text"));
    EXPECT_EQ(kav_gui_obj_get_height(l), font()->line_height);
    EXPECT_EQ(kav_label_get_long_mode(l), KAV_LABEL_LONG_WRAP);
    EXPECT_EQ(kav_label_get_text_selection_start(l), KAV_LABEL_TEXT_SELECTION_OFF);
    EXPECT_EQ(kav_label_get_text_selection_end(l), KAV_LABEL_TEXT_SELECTION_OFF);
}

TEST_F(LabelTest, SetTextCopiesAndOwnPointerOnlyRemeasures) {
    KavCGuiObject_t *l = label(nullptr);
    std::string src = "hello world";
    kav_label_set_text(l, src.c_str());
    // Changing the source after the call shows that the label holds its own copy.
    src[0] = 'J';
    EXPECT_STREQ(kav_label_get_text(l), "hello world");
    // The label is handed the pointer it already holds. Freeing the old text before copying the
    // new one would read freed memory, so this case must keep the text and only measure it again.
    kav_label_set_text(l, kav_label_get_text(l));
    EXPECT_STREQ(kav_label_get_text(l), "hello world");
    // This pointer lies inside the label's own buffer, at the "w" of "hello world", so the part
    // has to be copied out before the buffer is freed.
    kav_label_set_text(l, kav_label_get_text(l) + 6);  // a part of its own text
    EXPECT_STREQ(kav_label_get_text(l), "world");
    // The old text is an argument of the format, so the new string must be complete before the old
    // one goes: "world" and 7 give "world-7".
    kav_label_set_text_fmt(l, "%s-%d", kav_label_get_text(l), 7);
    EXPECT_STREQ(kav_label_get_text(l), "world-7");
    static const char kStatic[] = "static";
    kav_label_set_text_static(l, kStatic);
    // Pointers are compared here, not letters, because a static text is used in place and not
    // copied.
    EXPECT_EQ(kav_label_get_text(l), kStatic);
    kav_label_ins_text(l, 0, "x");  // ignored on a caller's text
    kav_label_cut_text(l, 0, 2);
    EXPECT_STREQ(kav_label_get_text(l), "static");
    // With null the text stays as it is, but the label stops borrowing it: the pointer changes and
    // the letters do not.
    kav_label_set_text(l, nullptr);  // takes a copy of its own
    EXPECT_NE(kav_label_get_text(l), kStatic);
    EXPECT_STREQ(kav_label_get_text(l), "static");
    // The label owns its text at this point, so null drops it and leaves no text at all. On a
    // label that borrows a static text the same call only measures again.
    kav_label_set_text_static(l, nullptr);  // an owned text is freed
    EXPECT_EQ(kav_label_get_text(l), nullptr);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(l), 0);
}

// The label's size follows every change of its bytes, those made behind the
// same pointer included (a caller's static text, inserting and cutting).
TEST_F(LabelTest, SizeFollowsEveryChangeOfTheText) {
    static char buf[64] = "short";
    KavCGuiObject_t *l = label(nullptr);
    kav_label_set_text_static(l, buf);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(l), textWidth("short"));
    // The bytes change while the pointer stays the same, so a size remembered by pointer alone
    // would be out of date.
    std::strcpy(buf, "a good deal longer");
    kav_label_set_text_static(l, nullptr);  // the caller's way to say it changed
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(l), textWidth("a good deal longer"));
    kav_label_set_text(l, "ab");
    // The 12 letters go in after the "a", giving "awide lettersb". Cutting 12 letters from
    // position 1 below takes exactly these out again, so the width must return to that of "ab".
    kav_label_ins_text(l, 1, "wide letters");
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(l), textWidth("awide lettersb"));
    kav_label_cut_text(l, 1, 12);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(l), textWidth("ab"));
    kav_label_set_text_fmt(l, "%s%s", "ab", "cdefgh");
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(l), textWidth("abcdefgh"));
    // Another label made where a deleted one was measures its own text.
    kav_gui_obj_del(l);
    // The new label may get the memory of the deleted one. If a measured size were kept by
    // address, it would return the width of the longer text here.
    KavCGuiObject_t *m = label("ab");
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(m), textWidth("ab"));
}

TEST_F(LabelTest, InsertAndCutLetters) {
    KavCGuiObject_t *l = label("añb");
    struct Row {
        bool ins;
        uint32_t pos, cnt;
        const char *txt, *want;
    };
    // The rows run in order on one label, each starting from the text the previous one left.
    // Positions and counts are letters, not bytes: cutting one letter at 3 from "<a|ñb€" removes
    // both bytes of the "ñ". A count past the end is shortened, an insert position past the end
    // appends, and a cut that starts past the end does nothing.
    const std::vector<Row> rows = {
        {true, KAV_LABEL_POS_LAST, 0, "€", "añb€"},  {true, 0, 0, "<", "<añb€"},
        {true, 2, 0, "|", "<a|ñb€"},                  {false, 3, 1, nullptr, "<a|b€"},
        {false, 1, 100, nullptr, "<"},                {true, 100, 0, "end", "<end"},
        {false, 100, 3, nullptr, "<end"},
    };
    for (const Row &r : rows) {
        if (r.ins)
            kav_label_ins_text(l, r.pos, r.txt);
        else
            kav_label_cut_text(l, r.pos, r.cnt);
        EXPECT_STREQ(kav_label_get_text(l), r.want);
    }
    // Inserting "<end" at position 1 of itself gives "<", "<end" and "end". The source lies in the
    // buffer being enlarged and shifted, so it must be kept apart from the move.
    kav_label_ins_text(l, 1, kav_label_get_text(l));  // its own text moves while it grows
    EXPECT_STREQ(kav_label_get_text(l), "<<endend");
}

// A label two lines high and 60 pixels wide in dot mode.
KavCGuiObject_t *dotLabel(KavCGuiObject_t *l) {
    // The height is an exact multiple of the line height, so two lines fit wholly and a third does
    // not. The dots themselves appear once the label is measured, so callers run the layout
    // afterwards.
    kav_gui_obj_set_size(l, 60, static_cast<KavCGuiCoord_t>(2 * font()->line_height));
    kav_label_set_long_mode(l, KAV_LABEL_LONG_DOT);
    return l;
}

TEST_F(LabelTest, DotsReplaceTheLastVisibleLettersAndPutThemBack) {
    const std::vector<std::string> texts = {
        "abcd efgh ijkl mnop qrst uvwx yz",
        "ñññññññññññññññññññññññññññññññññ",
        "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€",
        "a€ñb a€ñb a€ñb a€ñb a€ñb a€ñb a€ñb a€ñb",
        "line one\nline two\nline three\nline four",
        // Dots that must step back from the end over bytes that are not
        // letters of their own (0xFF, a lone continuation) before a final CR.
        "aaaa\nbb\xFF\xFF\r",
        "aaaa\nb\xDE\x22\x93\r",
        "rld, a label te\xFF\xFFT\xDE\x22\x93\r",
    };
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        KavCGuiObject_t *l = dotLabel(label(t.c_str()));
        kav_gui_obj_update_layout(screen());
        const std::string shown = kav_label_get_text(l);
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown.substr(shown.size() - 3), "...");
        // The dots overwrite bytes and are never added at the end, so the shown text cannot be
        // longer than the real one and fits in the same buffer.
        EXPECT_LE(shown.size(), t.size());
        EXPECT_NE(shown, t);
        KavCGuiPoint_t size;
        // The shown text is measured again with wrapping at the content width, to prove that with
        // the dots in place it still takes no more than two lines.
        kav_txt_get_size(&size, shown.c_str(), font(), 0, 0, kav_gui_obj_get_content_width(l), KAV_TEXT_FLAG_NONE);
        EXPECT_LE(size.y, 2 * font()->line_height);
        // A refresh over shown dots (style change) measures the real text.
        kav_obj_set_style_text_letter_space(l, 0, 0);
        kav_label_set_recolor(l, true);
        kav_label_set_recolor(l, false);
        // The getter returns the text with the dots in it, but since it is the label's own pointer
        // the call only measures again. Taking it as a new text would lose the covered letters for
        // good.
        kav_label_set_text(l, kav_label_get_text(l));
        // The expected hash starts from the mode times two, plus 0 because recolour is off, and
        // then takes in the bytes of the real text. It would differ if the label hashed the dots
        // on show.
        uint32_t h = static_cast<uint32_t>(KAV_LABEL_LONG_DOT) * 2u;
        for (char c : t) h = h * 31u + static_cast<unsigned char>(c);
        EXPECT_EQ(kav_label_core_hash(l), h);
        kav_label_set_long_mode(l, KAV_LABEL_LONG_WRAP);
        // Leaving dot mode must bring back the bytes exactly, including those that are not valid
        // letters.
        EXPECT_EQ(std::string(kav_label_get_text(l)), t);
    }
}

// The bytes the dots stand on are saved whole letters at a time (at least the
// four bytes the dots and their NUL cover) and come back byte for byte.
TEST_F(LabelTest, DotsSaveWholeLettersAndPutBackExactlyThoseBytes) {
    const std::vector<std::string> texts = {
        "abcd efgh ijkl mnop qrst uvwx yz",
        "ññññ ññññ ññññ ññññ ññññ ññññ ññññ ññññ",
        "€€€€ €€€€ €€€€ €€€€ €€€€ €€€€ €€€€ €€€€",
        "a\xF0\x9F\x98\x80" "b a\xF0\x9F\x98\x80" "b\na\xF0\x9F\x98\x80" "b\na\xF0\x9F\x98\x80" "b\nab",
        "añ€ añ€ añ€ añ€ añ€ añ€ añ€ añ€ añ€ añ€",
    };
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        KavCGuiObject_t *l = dotLabel(label(t.c_str()));
        kav_gui_obj_update_layout(screen());
        // A text that happened to fit would make the checks below meaningless, so the test stops
        // here unless dots are in place.
        ASSERT_NE(L(l)->dots_end, KAV_LABEL_DOTS_NONE);
        const std::string shown = kav_label_get_text(l);
        const size_t at = shown.size() - 3;
        ASSERT_EQ(shown.substr(at), "...");
        EXPECT_EQ(shown.substr(0, at), t.substr(0, at));
        // dots_end counts letters, not bytes, and stands just after the third dot. It therefore
        // equals the letter count of the whole shown text.
        EXPECT_EQ(kav_txt_utf8_get_length(shown.c_str()), L(l)->dots_end);
        // Whole letters from the dots' first byte until four bytes are covered
        // (the text's NUL counting as a letter of its own).
        size_t end = at;
        // The dots and their NUL cover four bytes, but only whole letters are saved. Four plain
        // letters make 4 bytes and two "ñ" make 4, while one "€" covers only 3, so a second is
        // taken and 6 bytes are saved. At the end of the text the NUL adds one byte and ends the
        // count.
        while (end - at < 4) {
            if (end == t.size()) {
                ++end;
                break;
            }
            const uint8_t lead = static_cast<uint8_t>(t[end]);
            end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        }
        // Such a short run of bytes must fit in the label's built-in buffer, and the comparison
        // below reads that buffer directly.
        ASSERT_FALSE(L(l)->dot_save_on_heap);
        // The NUL is appended so that a range reaching one past the text can still be cut out.
        // Both strings are built by length, since the saved bytes may contain that NUL.
        const std::string replaced = (t + std::string(1, '\0')).substr(at, end - at);
        EXPECT_EQ(std::string(L(l)->dot_save.tmp, end - at), replaced);
        kav_label_revert_dots(l);
        EXPECT_EQ(std::string(kav_label_get_text(l)), t);
        EXPECT_EQ(L(l)->dots_end, KAV_LABEL_DOTS_NONE);
        kav_gui_obj_del(l);
    }
}

TEST_F(LabelTest, DotsNeverWriteIntoAStaticTextAndSkipShortTexts) {
    static const char kLong[] = "a long static text that cannot fit in two short lines";
    KavCGuiObject_t *l = label(nullptr);
    kav_label_set_text_static(l, kLong);
    dotLabel(l);
    kav_gui_obj_update_layout(screen());
    // Dot mode has to write into the text, so the label must have moved to a copy. The caller's
    // array is compared next to show that it was not touched.
    EXPECT_NE(kav_label_get_text(l), kLong);
    EXPECT_STREQ(kLong, "a long static text that cannot fit in two short lines");
    kav_label_set_long_mode(l, KAV_LABEL_LONG_WRAP);
    EXPECT_STREQ(kav_label_get_text(l), kLong);

    KavCGuiObject_t *s = label("abc");
    // The box is far too small for the text, but three letters cannot be shortened by three dots,
    // so the text stays as it is.
    kav_gui_obj_set_size(s, 2, static_cast<KavCGuiCoord_t>(font()->line_height / 2));
    kav_label_set_long_mode(s, KAV_LABEL_LONG_DOT);
    kav_gui_obj_update_layout(screen());
    EXPECT_STREQ(kav_label_get_text(s), "abc");
    EXPECT_EQ(L(s)->dots_end, KAV_LABEL_DOTS_NONE);
}

TEST_F(LabelTest, ScrollRunsAtADpiThirdAndPausesAtEachEnd) {
    // The speeds below rest on this value: a third of 130, rounded down, is 43 pixels a second.
    ASSERT_EQ(kav_disp_get_dpi(disp_), 130u);
    const char *t = "a text that is long";
    const int32_t w = textWidth(t);
    KavCGuiObject_t *l = label(t);
    // Making the label 100 pixels narrower than its text gives a scroll of exactly 100 pixels,
    // whatever the font's widths are.
    kav_gui_obj_set_width(l, static_cast<KavCGuiCoord_t>(w - 100));
    kav_label_set_long_mode(l, KAV_LABEL_LONG_SCROLL);
    kav_gui_obj_update_layout(screen());
    const KavCGuiAnim_t *a = kav_anim_get(l, nullptr);
    ASSERT_NE(a, nullptr);
    // Whole number division: 100 pixels at 43 a second take 100000 / 43 = 2325 ms. The way back
    // takes as long.
    EXPECT_EQ(a->time, 100 * 1000 / 43);
    EXPECT_EQ(a->playback_time, static_cast<uint32_t>(a->time));
    EXPECT_EQ(a->playback_delay, 300u);
    EXPECT_EQ(a->repeat_delay, 300u);
    EXPECT_EQ(a->repeat_cnt, KAV_ANIM_REPEAT_INFINITE);
    // 43 pixels a second: one second in, 43 pixels moved.
    runMs(1000);
    EXPECT_NEAR(L(l)->offset.x, -43, 1);
    // 1000 and 1325 ms add up to the full 2325, so the offset must now be exactly at the end.
    runMs(1325);
    EXPECT_EQ(L(l)->offset.x, -100);
    // 290 ms lie inside the pause of 300, so nothing may move yet. The next step first uses up the
    // remaining 10 ms and then scrolls back for a second, from -100 to about -57.
    runMs(290);
    EXPECT_EQ(L(l)->offset.x, -100);  // the pause at the end
    runMs(10 + 1000);
    EXPECT_NEAR(L(l)->offset.x, -57, 1);
    // The other 1325 ms of the way back bring the offset to 0, where the second pause begins.
    runMs(1325);
    EXPECT_EQ(L(l)->offset.x, 0);
    runMs(290);
    EXPECT_EQ(L(l)->offset.x, 0);  // the pause at the start
    runMs(10 + 1000);
    EXPECT_NEAR(L(l)->offset.x, -43, 1);  // and again, for ever
}

TEST_F(LabelTest, CircularScrollLeavesAGapOfThreeSpaces) {
    const char *t = "a text that is long";
    const int32_t w = textWidth(t);
    KavCGuiObject_t *l = label(t);
    kav_gui_obj_set_width(l, 50);
    kav_label_set_long_mode(l, KAV_LABEL_LONG_SCROLL_CIRCULAR);
    kav_gui_obj_update_layout(screen());
    const KavCGuiAnim_t *a = kav_anim_get(l, nullptr);
    ASSERT_NE(a, nullptr);
    // The gap is counted in widths of a space in the label's font. The second argument is the
    // following letter, so the width is that of a space followed by a space.
    const int32_t gap = 3 * kav_font_get_glyph_width(font(), ' ', ' ');
    EXPECT_GT(gap, 0);
    EXPECT_EQ(a->start_value, 0);
    // One round moves the text by its own width plus the gap. A second copy of the text would then
    // stand exactly where the first began, so the jump back to 0 does not show.
    EXPECT_EQ(a->end_value, -(w + gap));
    EXPECT_EQ(a->time, static_cast<int32_t>(kav_anim_speed_to_time(43, 0, -(w + gap))));
    // A circular run starts over and does not travel back, so it has no playback time.
    EXPECT_EQ(a->playback_time, 0u);
    EXPECT_EQ(a->repeat_cnt, KAV_ANIM_REPEAT_INFINITE);
    // Leaving the mode stops it and puts the text back.
    runMs(500);
    EXPECT_LT(L(l)->offset.x, 0);
    kav_label_set_long_mode(l, KAV_LABEL_LONG_CLIP);
    // The animation must be gone and the offset cleared. An offset left behind would keep the
    // clipped text shifted.
    EXPECT_EQ(kav_anim_get(l, nullptr), nullptr);
    EXPECT_EQ(L(l)->offset.x, 0);
}

// Every long mode on the fake tick: which offset runs, between which ends, for
// how long, with which pauses, and where the text is a quarter into the first
// run and a quarter into the run after it (back for a scroll, again from the
// start for a circular run).
TEST_F(LabelTest, EveryLongModeOnTheFakeTick) {
    ASSERT_EQ(kav_disp_get_dpi(disp_), 130u);
    const char *wide = "a text that is long";
    const char *tall = "one\ntwo\nthree\nfour";
    const int32_t w = textWidth(wide);
    const int32_t lh = font()->line_height;
    const int32_t gap = 3 * kav_font_get_glyph_width(font(), ' ', ' ');
    enum Axis { kNone, kX, kY };
    struct Row {
        const char *name;
        KavCGuiLabelLongMode_t mode;
        const char *text;
        bool rtl;
        uint32_t speedStyle;
        Axis axis;
        int32_t start, end;
    };
    // Wide texts get a box 100 pixels too narrow, which explains the ends of -100. Tall texts have
    // four lines in a box of two: the scroll goes to two minus four lines and one line further,
    // which is -3 line heights, while the circular run covers the four lines and a gap of one.
    // Right to left swaps start and end, so the text first shows its right side.
    const std::vector<Row> rows = {
        {"wrap never runs", KAV_LABEL_LONG_WRAP, wide, false, 0, kNone, 0, 0},
        {"dots never run", KAV_LABEL_LONG_DOT, wide, false, 0, kNone, 0, 0},
        {"clip never runs", KAV_LABEL_LONG_CLIP, wide, false, 0, kNone, 0, 0},
        {"scroll left to right", KAV_LABEL_LONG_SCROLL, wide, false, 0, kX, 0, -100},
        {"scroll right to left", KAV_LABEL_LONG_SCROLL, wide, true, 0, kX, -100, 0},
        {"scroll at the style's speed", KAV_LABEL_LONG_SCROLL, wide, false, 50, kX, 0, -100},
        {"scroll up a tall text", KAV_LABEL_LONG_SCROLL, tall, false, 0, kY, 0, 2 * lh - 4 * lh - lh},
        {"circular left to right", KAV_LABEL_LONG_SCROLL_CIRCULAR, wide, false, 0, kX, 0, -(w + gap)},
        {"circular right to left", KAV_LABEL_LONG_SCROLL_CIRCULAR, wide, true, 0, kX, -(gap + w), 0},
        {"circular up a tall text", KAV_LABEL_LONG_SCROLL_CIRCULAR, tall, false, 0, kY, 0, -(4 * lh + lh)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KavCGuiObject_t *l = label(r.text);
        if (r.rtl) kav_obj_set_style_base_dir(l, KAV_BASE_DIR_RTL, 0);
        if (r.speedStyle != 0) kav_obj_set_style_anim_speed(l, r.speedStyle, 0);
        // Comparing pointers is enough, as the rows use the very same two strings. Only one side
        // is fixed, so the text overflows in one direction and the axis is certain.
        if (r.text == wide)
            kav_gui_obj_set_width(l, static_cast<KavCGuiCoord_t>(w - 100));
        else
            kav_gui_obj_set_height(l, static_cast<KavCGuiCoord_t>(2 * lh));
        // One line of height leaves the wrapped text too tall for its box, so these modes stay
        // still because of what they are and not because the text fits.
        if (r.mode == KAV_LABEL_LONG_DOT || r.mode == KAV_LABEL_LONG_WRAP) kav_gui_obj_set_height(l, static_cast<KavCGuiCoord_t>(lh));
        kav_label_set_long_mode(l, r.mode);
        kav_gui_obj_update_layout(screen());
        const KavCGuiAnim_t *a = kav_anim_get(l, nullptr);
        // Without an animation a full second must change nothing on either axis.
        if (r.axis == kNone) {
            EXPECT_EQ(a, nullptr);
            runMs(1000);
            EXPECT_EQ(L(l)->offset.x, 0);
            EXPECT_EQ(L(l)->offset.y, 0);
            kav_gui_obj_del(l);
            continue;
        }
        ASSERT_NE(a, nullptr);
        const bool circular = r.mode == KAV_LABEL_LONG_SCROLL_CIRCULAR;
        const uint32_t speed = r.speedStyle != 0 ? r.speedStyle : 43;
        const int32_t span = r.end - r.start;
        // The division rounds down like the label's own: 100 pixels take 2325 ms at 43 and 2000 ms
        // at the style's speed of 50. The span may be negative, so its size is taken first.
        const int32_t t = static_cast<int32_t>((span < 0 ? -span : span) * 1000 / static_cast<int32_t>(speed));
        EXPECT_EQ(a->start_value, r.start);
        EXPECT_EQ(a->end_value, r.end);
        EXPECT_EQ(a->time, t);
        // A scroll travels back in the same time and pauses 300 ms at both ends. A circular run
        // has no way back and no pauses.
        EXPECT_EQ(a->playback_time, circular ? 0u : static_cast<uint32_t>(t));
        EXPECT_EQ(a->playback_delay, circular ? 0u : 300u);
        EXPECT_EQ(a->repeat_delay, circular ? 0u : 300u);
        EXPECT_EQ(a->repeat_cnt, KAV_ANIM_REPEAT_INFINITE);
        // These are references into the label, so every check below sees the offset as it stands
        // after the latest run of the clock. They must not be used once the label is deleted.
        const KavCGuiCoord_t &moving = r.axis == kX ? L(l)->offset.x : L(l)->offset.y;
        const KavCGuiCoord_t &still = r.axis == kX ? L(l)->offset.y : L(l)->offset.x;
        runMs(static_cast<uint32_t>(t / 4));
        // A quarter of 2325 ms is 581 ms, about 25 pixels at 43 a second. Rounding of time and
        // offset can each lose a little, hence the tolerance.
        EXPECT_NEAR(moving, r.start + span / 4, 2);
        EXPECT_EQ(still, 0);
        // The rest of the first run (a step never carries past a run's end),
        // then the pause at its end and a quarter of the next.
        runMs(static_cast<uint32_t>(t - t / 4));
        EXPECT_NEAR(moving, r.end, 1);
        // A scroll must first use up its pause. On the way from 0 to -100 and back it then stands
        // near -75, while a circular run stands a quarter from its start again.
        runMs(static_cast<uint32_t>((circular ? 0 : 300) + t / 4));
        EXPECT_NEAR(moving, circular ? r.start + span / 4 : r.end - span / 4, 2);
        EXPECT_EQ(still, 0);
        kav_gui_obj_del(l);
    }
}

TEST_F(LabelTest, ANewTextContinuesAScrollUnderwayAndAModeChangeStopsIt) {
    const char *t = "a text that is long";
    KavCGuiObject_t *l = label(t);
    kav_gui_obj_set_width(l, static_cast<KavCGuiCoord_t>(textWidth(t) - 100));
    kav_label_set_long_mode(l, KAV_LABEL_LONG_SCROLL);
    kav_gui_obj_update_layout(screen());
    runMs(300);
    const KavCGuiCoord_t at = L(l)->offset.x;
    // 300 ms at 43 pixels a second are about 13 pixels, so the run is clearly under way before the
    // text changes.
    EXPECT_LT(at, 0);
    kav_label_set_text(l, "a text that is lone");  // as wide: the run goes on where it was
    const KavCGuiAnim_t *a = kav_anim_get(l, nullptr);
    ASSERT_NE(a, nullptr);
    // The time already run is kept. Starting again would show 0 here and make the text jump back.
    EXPECT_EQ(a->act_time, 300);
    runMs(30);
    // The offset grows more negative along the run. 30 ms are little more than one pixel, so an
    // unchanged value is accepted but a step back is not.
    EXPECT_LE(L(l)->offset.x, at);
    for (KavCGuiLabelLongMode_t m : {KAV_LABEL_LONG_WRAP, KAV_LABEL_LONG_DOT, KAV_LABEL_LONG_CLIP}) {
        // Each round starts a circular run anew, so that every one of the three modes has a moving
        // text to stop.
        kav_label_set_long_mode(l, KAV_LABEL_LONG_SCROLL_CIRCULAR);
        runMs(300);
        kav_label_set_long_mode(l, m);
        EXPECT_EQ(kav_anim_get(l, nullptr), nullptr);
        EXPECT_EQ(L(l)->offset.x, 0);
    }
}

TEST_F(LabelTest, CircularRunTakesItsTemplatesPauseAndPlace) {
    const char *t = "a text that is long";
    KavCGuiAnim_t tmpl;
    kav_anim_init(&tmpl);
    tmpl.repeat_delay = 250;
    // A negative act_time holds the animation at its start until the time reaches 0.
    tmpl.act_time = -40;  // a first pause of 40 ms
    KavCGuiObject_t *l = label(t);
    kav_obj_set_style_anim(l, &tmpl, 0);
    kav_gui_obj_set_width(l, 50);
    kav_label_set_long_mode(l, KAV_LABEL_LONG_SCROLL_CIRCULAR);
    kav_gui_obj_update_layout(screen());
    const KavCGuiAnim_t *a = kav_anim_get(l, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->repeat_delay, 250u);
    EXPECT_EQ(a->act_time, -40);
    // After 30 ms the time stands at -10, so the text must not have moved.
    runMs(30);
    EXPECT_EQ(L(l)->offset.x, 0);  // still in the template's first pause
}

// A label whose paddings exceed its line height: the dots still go at the end
// of the last line that is fully visible, not on a line above it.
TEST_F(LabelTest, DotsGoOnTheLastVisibleLineWhateverThePaddings) {
    const int32_t lh = font()->line_height;
    KavCGuiObject_t *l = label("abcd efgh ijkl mnop qrst uvwx yz abcd efgh ijkl");
    kav_obj_set_style_pad_top(l, static_cast<KavCGuiCoord_t>(2 * lh), 0);
    kav_obj_set_style_pad_left(l, 30, 0);
    kav_gui_obj_set_size(l, 90, static_cast<KavCGuiCoord_t>(4 * lh));  // content: 60 x 2 lines
    kav_label_set_long_mode(l, KAV_LABEL_LONG_DOT);
    kav_gui_obj_update_layout(screen());
    // Confirms the geometry before the dots are checked: four lines of height less two of top
    // padding leave two lines of content.
    ASSERT_EQ(kav_gui_obj_get_content_height(l), 2 * lh);
    const std::string shown = kav_label_get_text(l);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    KavCGuiPoint_t size;
    kav_txt_get_size(&size, shown.c_str(), font(), 0, 0, kav_gui_obj_get_content_width(l), KAV_TEXT_FLAG_NONE);
    // Exactly two lines are expected, not at most two. Dots placed on the first line would pass a
    // looser check.
    EXPECT_EQ(size.y, 2 * lh);
}

// The dots land where the rule puts them, found from the text's start: a
// twin label in wrap mode with the same text, size, paddings and spaces
// answers which letter lies under the probe (a few dots' width short of the
// right edge on the last wholly visible line), and the dots stand from that
// letter (stepped back until three bytes follow). Over random texts of many
// lines, sizes, paddings, letter and line spaces and both text fonts.
TEST_F(LabelTest, DotsLandWhereTheRuleFindsTheProbesLetter) {
    // The list mixes letters of one, two and three bytes with spaces, punctuation, line feeds and
    // a carriage return pair, so that line breaks and letter borders fall in many places.
    static const char *const kWords[] = {"a", "box", "screen", "keyboard", "\xC3\xBC", "\xE2\x82\xAC", " ", ", ", ".\n", "\n",
                                         "\r\n", "connection"};
    const KavCGuiFont_t *const kFonts[] = {&kav_font_brae_sans_14, &kav_font_brae_sans_22};
    // The seed is fixed, so each run builds the same texts and boxes and a failing iteration can
    // be repeated.
    kavtest::Rng rng(9102);
    int dotted = 0;
    for (int iter = 0; iter < 120; iter++) {
        std::string text;
        const uint64_t words = 20 + rng.below(400);
        for (uint64_t w = 0; w < words; w++) text += kWords[rng.below(sizeof kWords / sizeof kWords[0])];
        const KavCGuiFont_t *f = kFonts[rng.below(2)];
        const auto ls = static_cast<KavCGuiCoord_t>(rng.below(4));
        const auto lineSpace = static_cast<KavCGuiCoord_t>(rng.below(5));
        const auto pad = static_cast<KavCGuiCoord_t>(rng.below(12));
        const auto w = static_cast<KavCGuiCoord_t>(60 + rng.below(300)), h = static_cast<KavCGuiCoord_t>(20 + rng.below(300));
        KavCGuiObject_t *labels[2];
        // Both labels get the same settings except for the mode. Number 0 shows the dots, while
        // number 1 keeps the full text, which lets it answer where letters lie.
        for (int k = 0; k < 2; k++) {
            labels[k] = label(nullptr);
            kav_obj_set_style_text_font(labels[k], f, 0);
            kav_obj_set_style_text_letter_space(labels[k], ls, 0);
            kav_obj_set_style_text_line_space(labels[k], lineSpace, 0);
            kav_obj_set_style_pad_top(labels[k], pad, 0);
            kav_obj_set_style_pad_left(labels[k], static_cast<KavCGuiCoord_t>(pad / 2), 0);
            kav_gui_obj_set_size(labels[k], w, h);
            kav_label_set_long_mode(labels[k], k == 0 ? KAV_LABEL_LONG_DOT : KAV_LABEL_LONG_WRAP);
            kav_label_set_text(labels[k], text.c_str());
        }
        kav_gui_obj_update_layout(screen());
        KavCGuiObject_t *twin = labels[1];
        const int32_t cw = kav_gui_obj_get_content_width(twin), ch = kav_gui_obj_get_content_height(twin);
        const int32_t lh = f->line_height, step = lh + lineSpace;
        KavCGuiPoint_t size;
        kav_txt_get_size(&size, text.c_str(), f, ls, lineSpace, static_cast<KavCGuiCoord_t>(cw), KAV_TEXT_FLAG_NONE);
        std::string want = text;
        // Dots are expected only when the wrapped text is taller than the content, is taller than
        // a single line and has more than three letters. Otherwise the text on show must equal the
        // whole text.
        if (ch < size.y && lh < size.y && kav_txt_utf8_get_length(text.c_str()) > 3) {
            const int32_t dotW = kav_font_get_glyph_width(f, '.', '.') + ls;
            // The remainder tells how the content ends. With lines of 16 and a space of 4, a
            // height of 50 leaves 10, so the third line is cut and the probe goes to 50 - 4 - 10 =
            // 36, the bottom of the second line. A height of 58 leaves 18, so the third line fits
            // and the probe goes to 58 + 16 - 18 = 56, its bottom.
            const int32_t r = ch % step;
            // The twin's query takes a point relative to the label: add the paddings.
            const KavCGuiPoint_t probe = {static_cast<KavCGuiCoord_t>(cw - 3 * dotW + pad / 2),
                                          static_cast<KavCGuiCoord_t>((r < lh ? ch - lineSpace - r : ch + lh - r) + pad)};
            uint32_t letter = kav_label_get_letter_on(twin, &probe);
            uint32_t byte = kav_txt_utf8_get_byte_id(text.c_str(), letter);
            // The dots replace existing bytes, so at least three must follow. In a text of 10
            // one-byte letters, a probe that finds letter 9 steps back to 7. The step goes letter
            // by letter so that no letter is split.
            while (text.size() < static_cast<size_t>(byte) + 3 && letter > 0)
                byte = kav_txt_utf8_get_byte_id(text.c_str(), --letter);
            want = text.substr(0, byte) + "...";
            dotted++;
        }
        // The message holds the random sizes and spaces, since the loop's values are otherwise not
        // visible when a case fails.
        ASSERT_EQ(std::string(kav_label_get_text(labels[0])), want)
            << "iter " << iter << " size " << w << "x" << h << " pad " << pad << " ls " << ls << " line space " << lineSpace;
        kav_gui_obj_del(labels[0]);
        kav_gui_obj_del(labels[1]);
    }
    // Guards the test itself: if the random boxes were mostly large enough, the loop would pass
    // while hardly checking any dots.
    EXPECT_GT(dotted, 80);
}

TEST_F(LabelTest, LetterPositionAndLetterUnderItRoundTrip) {
    const std::vector<std::string> texts = {
        "plain ascii text wraps over several lines here",
        "mixed ñ € ü and digits 12345, then more words",
        "two\nlines\n\nwith an empty one",
        "abc \xD7\x90\xD7\x91\xD7\x92 def 123",
    };
    const std::vector<KavCGuiTextAlign_t> aligns = {KAV_TEXT_ALIGN_LEFT, KAV_TEXT_ALIGN_CENTER, KAV_TEXT_ALIGN_RIGHT};
    for (const std::string &t : texts) {
        for (KavCGuiTextAlign_t al : aligns) {
            SCOPED_TRACE(t + " align " + std::to_string(al));
            KavCGuiObject_t *l = label(t.c_str());
            kav_obj_set_style_text_align(l, al, 0);
            kav_obj_set_style_pad_left(l, 5, 0);
            kav_obj_set_style_pad_top(l, 3, 0);
            kav_obj_set_style_text_letter_space(l, 1, 0);
            kav_gui_obj_set_width(l, 120);
            kav_gui_obj_update_layout(screen());
            const uint32_t n = kav_txt_utf8_get_length(t.c_str());
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t b = kav_txt_utf8_get_byte_id(t.c_str(), i);
                // The call moves b on to the next letter, so b is no longer the start of letter i
                // afterwards.
                const uint32_t c = kav_txt_utf8_next(t.c_str(), &b);
                // A line break or a letter without width covers no area, so no point could lead
                // back to it.
                if (c == '\n' || kav_font_get_glyph_width(font(), c, 0) == 0) continue;
                KavCGuiPoint_t p;
                kav_label_get_letter_pos(l, i, &p);
                // Letter positions are relative to the content, while this lookup takes a point
                // relative to the label. The left padding of 5 and the top padding of 3 are added,
                // and one more pixel down puts the point inside the line and not on its edge.
                KavCGuiPoint_t q = {static_cast<KavCGuiCoord_t>(p.x + 5), static_cast<KavCGuiCoord_t>(p.y + 3 + 1)};
                EXPECT_EQ(kav_label_get_letter_on(l, &q), i) << "letter " << i << " at " << p.x << "," << p.y;
                // This query works in content coordinates, so it gets the position without the
                // paddings.
                KavCGuiPoint_t inContent = {p.x, static_cast<KavCGuiCoord_t>(p.y + 1)};
                EXPECT_TRUE(kav_label_is_char_under_pos(l, &inContent));
            }
            KavCGuiPoint_t below = {0, 2000};
            // Below the last line the answer is the letter count, one more than the last valid
            // index, so callers must not use it to read a letter unchecked.
            EXPECT_EQ(kav_label_get_letter_on(l, &below), n);
            kav_gui_obj_del(l);
        }
    }
}

TEST_F(LabelTest, EmptyCentredLabelPutsLetterZeroInTheMiddle) {
    KavCGuiObject_t *l = label("");
    kav_obj_set_style_text_align(l, KAV_TEXT_ALIGN_CENTER, 0);
    kav_gui_obj_set_width(l, 100);
    kav_gui_obj_update_layout(screen());
    // The point starts with values that are not expected, so a call that leaves it unwritten is
    // noticed.
    KavCGuiPoint_t p = {7, 7};
    kav_label_get_letter_pos(l, 0, &p);
    // An empty text has no width, so centring puts its start at half of 100.
    EXPECT_EQ(p.x, 50);
    EXPECT_EQ(p.y, 0);
}

TEST_F(LabelTest, CompareHashAndClone) {
    KavCGuiObject_t *a = label(nullptr);
    KavCGuiObject_t *b = label(nullptr);
    struct Row {
        KavCGuiLabelLongMode_t ma, mb;
        bool ra, rb;
        const char *ta, *tb;
        KavCObjectComparison_t cmp;
    };
    // The long mode decides first, then recolour, then the text. The row with modes 1 and 0 is
    // greater although its recolour and text alone would make it less. No text equals an empty
    // text, and bytes compare unsigned, so 0xC3 ranks above "a".
    const std::vector<Row> rows = {
        {0, 0, false, false, "abc", "abc", KAV_OBJECT_EQUAL_TO},
        {0, 0, false, false, "abc", "abd", KAV_OBJECT_LESS_THAN},
        {0, 0, false, false, "abc", "ab", KAV_OBJECT_GREATER_THAN},
        {1, 0, false, true, "a", "b", KAV_OBJECT_GREATER_THAN},
        {2, 3, true, false, "z", "a", KAV_OBJECT_LESS_THAN},
        {0, 0, false, true, "z", "a", KAV_OBJECT_LESS_THAN},
        {0, 0, false, false, nullptr, "", KAV_OBJECT_EQUAL_TO},
        {0, 0, false, false, nullptr, nullptr, KAV_OBJECT_EQUAL_TO},
        {0, 0, false, false, nullptr, "a", KAV_OBJECT_LESS_THAN},
        {0, 0, false, false, "\xC3\xB1", "a", KAV_OBJECT_GREATER_THAN},
    };
    for (const Row &r : rows) {
        kav_label_set_text(a, r.ta);
        // Null in the ordinary setter keeps the old text, so the static setter is needed to drop
        // it. The second call repeats that on a label that has no text by then.
        if (r.ta == nullptr) kav_label_set_text_static(a, nullptr), kav_label_set_text_static(a, nullptr);
        kav_label_set_text(b, r.tb);
        if (r.tb == nullptr) kav_label_set_text_static(b, nullptr), kav_label_set_text_static(b, nullptr);
        kav_label_set_long_mode(a, r.ma);
        kav_label_set_long_mode(b, r.mb);
        kav_label_set_recolor(a, r.ra);
        kav_label_set_recolor(b, r.rb);
        EXPECT_EQ(kav_label_core_compare(a, b), r.cmp);
        // Swapping the two sides must turn the result round, which the test expresses by changing
        // its sign.
        EXPECT_EQ(kav_label_core_compare(b, a), -r.cmp);
        // The hash is rebuilt by hand: twice the mode plus the recolour bit, then 31 times the
        // value plus each byte. For mode 1 without recolour and the text "a" this is 2 * 31 + 97 =
        // 159. A null text adds nothing, so it hashes like an empty one, as the comparison
        // requires.
        uint32_t h = static_cast<uint32_t>(r.ma) * 2u + (r.ra ? 1u : 0u);
        for (const char *p = r.ta; p != nullptr && *p != '\0'; ++p) h = h * 31u + static_cast<unsigned char>(*p);
        EXPECT_EQ(kav_label_core_hash(a), h);
    }
    static const char kStatic[] = "shared";
    kav_label_set_text_static(a, kStatic);
    kav_label_set_long_mode(a, KAV_LABEL_LONG_CLIP);
    kav_label_set_recolor(a, true);
    auto *c = static_cast<KavCGuiObject_t *>(kav_label_core_clone(a));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(kav_gui_obj_get_parent(c), screen());
    // The clone borrows the same static array, so the pointers are equal. The array must outlive
    // both labels.
    EXPECT_EQ(kav_label_get_text(c), kStatic);
    EXPECT_EQ(kav_label_get_long_mode(c), KAV_LABEL_LONG_CLIP);
    EXPECT_TRUE(kav_label_get_recolor(c));
    EXPECT_EQ(kav_label_core_compare(a, c), KAV_OBJECT_EQUAL_TO);
    // An owned text is copied, and shown dots are not part of it.
    KavCGuiObject_t *d = dotLabel(label("a long owned text that will not fit in two lines"));
    kav_gui_obj_update_layout(screen());
    ASSERT_NE(L(d)->dots_end, KAV_LABEL_DOTS_NONE);
    auto *e = static_cast<KavCGuiObject_t *>(kav_label_core_clone(d));
    ASSERT_NE(e, nullptr);
    // Leaving dot mode shows the clone's real text. If the dots had been cloned as letters, they
    // would still be there.
    kav_label_set_long_mode(e, KAV_LABEL_LONG_WRAP);
    EXPECT_STREQ(kav_label_get_text(e), "a long owned text that will not fit in two lines");
    // The mode is part of both the comparison and the hash, so it must be set back before the two
    // labels can be equal.
    kav_label_set_long_mode(e, KAV_LABEL_LONG_DOT);
    EXPECT_EQ(kav_label_core_compare(d, e), KAV_OBJECT_EQUAL_TO);
    EXPECT_EQ(kav_label_core_hash(d), kav_label_core_hash(e));
}

TEST_F(LabelTest, ClonesShareStaticTextsCopyOwnedOnesAndLeaveDotsOut) {
    static const char kStatic[] = "a static text long enough not to fit in two short lines";
    const char *owned = "an owned text long enough not to fit in two short lines";
    KavCGuiObject_t *panel = kav_gui_obj_create(screen());
    struct Row {
        const char *name;
        const char *text;  // null: no text at all
        bool isStatic;
        KavCGuiLabelLongMode_t mode;
        bool recolor;
        KavCGuiObject_t *parent;
    };
    const std::vector<Row> rows = {
        {"owned text", owned, false, KAV_LABEL_LONG_WRAP, false, screen()},
        {"owned text under dots", owned, false, KAV_LABEL_LONG_DOT, false, screen()},
        {"static text under dots", kStatic, true, KAV_LABEL_LONG_DOT, true, panel},
        {"static text scrolling", kStatic, true, KAV_LABEL_LONG_SCROLL, false, screen()},
        {"no text", nullptr, true, KAV_LABEL_LONG_CLIP, true, panel},
        {"recoloured circular", "#ff0000 red# text", false, KAV_LABEL_LONG_SCROLL_CIRCULAR, true, screen()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KavCGuiObject_t *src = kav_label_create(r.parent);
        ASSERT_NE(src, nullptr);
        kav_obj_set_style_text_font(src, font(), 0);
        // A null text goes through the static setter, the one that removes the text a new label
        // starts with.
        if (r.isStatic)
            kav_label_set_text_static(src, r.text);
        else
            kav_label_set_text(src, r.text);
        kav_label_set_recolor(src, r.recolor);
        kav_gui_obj_set_size(src, 60, static_cast<KavCGuiCoord_t>(2 * font()->line_height));
        kav_label_set_long_mode(src, r.mode);
        kav_gui_obj_update_layout(screen());
        const bool dots = L(src)->dots_end != KAV_LABEL_DOTS_NONE;
        // Only the dot rows may show dots. This also proves that the texts are too long for the
        // box, without which those rows would test a plain copy.
        EXPECT_EQ(dots, r.mode == KAV_LABEL_LONG_DOT) << "the row shows what it names";
        auto *c = static_cast<KavCGuiObject_t *>(kav_label_core_clone(src));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(kav_gui_obj_get_parent(c), r.parent);
        EXPECT_EQ(kav_label_get_long_mode(c), r.mode);
        EXPECT_EQ(kav_label_get_recolor(c), r.recolor);
        EXPECT_EQ(kav_label_core_compare(src, c), KAV_OBJECT_EQUAL_TO);
        EXPECT_EQ(kav_label_core_hash(src), kav_label_core_hash(c));
        if (r.text == nullptr) {
            EXPECT_EQ(kav_label_get_text(c), nullptr);
        } else if (r.isStatic && !dots) {
            EXPECT_EQ(kav_label_get_text(c), r.text);  // shared
        } else {
            EXPECT_NE(kav_label_get_text(c), kav_label_get_text(src));
            // The dots are taken off the clone first, so the comparison shows that the covered
            // letters were cloned as well.
            kav_label_revert_dots(c);
            EXPECT_STREQ(kav_label_get_text(c), r.text);  // the real text, never the dots
        }
        kav_gui_obj_del(c);
        kav_gui_obj_del(src);
    }
}

TEST_F(LabelTest, AllocationFailuresLeaveNoTextOrTheOldOne) {
    KavCGuiObject_t *l = label("before");
    // Fails the first allocation, then the second, and so on, until an attempt finishes without
    // reaching the failing one. The loop thus covers each allocation of the call without knowing
    // how many there are.
    for (int n = 0;; ++n) {
        kavtest::FailNthAllocation fail(n);
        kav_label_set_text(l, "a new text");
        if (!fail.fired()) {
            EXPECT_STREQ(kav_label_get_text(l), "a new text");
            break;
        }
        const char *t = kav_label_get_text(l);
        // The new text may be in place if a later allocation failed, and no text is accepted too.
        // The old text is not, since it may be gone by then.
        EXPECT_TRUE(t == nullptr || std::string(t) == "a new text");
        kav_label_set_text(l, "before");
    }
    kav_label_set_text(l, "grow");
    for (int n = 0;; ++n) {
        kavtest::FailNthAllocation fail(n);
        kav_label_ins_text(l, KAV_LABEL_POS_LAST, " more");
        if (!fail.fired()) {
            EXPECT_STREQ(kav_label_get_text(l), "grow more");
            break;
        }
        // Inserting must leave the old text whole when it fails. This also means the next round
        // starts from "grow" without a reset.
        EXPECT_STREQ(kav_label_get_text(l), "grow");
    }
    for (int n = 0;; ++n) {
        kavtest::FailNthAllocation fail(n);
        KavCGuiObject_t *d = kav_label_create(screen());
        // Creating the label can itself be what failed. There is then nothing to check or delete,
        // and the next round fails a later allocation.
        if (d == nullptr) continue;
        kav_obj_set_style_text_font(d, font(), 0);
        kav_label_set_text_static(d, "a static text that will need its own copy for dots");
        dotLabel(d);
        kav_gui_obj_update_layout(screen());
        // Disarming reports whether the failure was reached and lets the checks and the deletion
        // below run with working memory.
        const bool fired = fail.disarm();
        const char *t = kav_label_get_text(d);
        // While static_text is set the label still points at the caller's array, so the dots must
        // not have been written there. With a copy of its own the label may show dots.
        if (t != nullptr && L(d)->static_text) {
            EXPECT_STREQ(t, "a static text that will need its own copy for dots");  // never written
        }
        kav_gui_obj_del(d);
        if (!fired) break;
    }
}

// Each text operation with every allocation in turn failing: the label keeps
// either the whole new text, the old one or none (as the operation states),
// never a half-written one or dots over a caller's text, and leaks nothing.
TEST_F(LabelTest, EveryTextOperationSurvivesEachAllocationFailing) {
    static const char kStatic[] = "a static text long enough to need dots in two short lines";
    struct Op {
        const char *name;
        void (*prepare)(KavCGuiObject_t *);
        void (*run)(KavCGuiObject_t *);
        std::vector<std::string> allowed;  // "<null>" for no text
    };
    // The first allowed text is the full result, the others are what a failure may leave behind.
    // Inserting "abc" into itself at 1 gives "a", "abc" and "bc", so "aabcbc". The dots row allows
    // one text only, because it ends in wrap mode and must show the static text whether or not a
    // copy could be made.
    const std::vector<Op> ops = {
        {"formatted text", [](KavCGuiObject_t *l) { kav_label_set_text(l, "old"); },
         [](KavCGuiObject_t *l) { kav_label_set_text_fmt(l, "%s %d", "formatted", 42); }, {"formatted 42", "<null>"}},
        {"own pointer of a static text", [](KavCGuiObject_t *l) { kav_label_set_text_static(l, kStatic); },
         [](KavCGuiObject_t *l) { kav_label_set_text(l, kav_label_get_text(l)); }, {kStatic, "<null>"}},
        {"its own text inserted into itself", [](KavCGuiObject_t *l) { kav_label_set_text(l, "abc"); },
         [](KavCGuiObject_t *l) { kav_label_ins_text(l, 1, kav_label_get_text(l)); }, {"aabcbc", "abc"}},
        {"dots over a static text", [](KavCGuiObject_t *l) { kav_label_set_text_static(l, kStatic); },
         [](KavCGuiObject_t *l) {
             dotLabel(l);
             kav_gui_obj_update_layout(kav_gui_obj_get_screen(l));
             kav_label_set_long_mode(l, KAV_LABEL_LONG_WRAP);
         },
         {kStatic}},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        for (int n = 0;; ++n) {
            // A new label for each round keeps the remains of one failure from affecting the next.
            KavCGuiObject_t *l = label(nullptr);
            op.prepare(l);
            bool fired = false;
            {
                // The failure is armed after the label is prepared, so only the allocations of the
                // operation itself are counted.
                kavtest::FailNthAllocation fail(n);
                op.run(l);
                fired = fail.disarm();
            }
            const char *t = kav_label_get_text(l);
            const std::string got = t != nullptr ? std::string(t) : std::string("<null>");
            if (!fired) {
                // Nothing failed in this round, so only the full result will do and the loop has
                // covered the whole operation.
                EXPECT_EQ(got, op.allowed.front());
                kav_gui_obj_del(l);
                break;
            }
            EXPECT_NE(std::find(op.allowed.begin(), op.allowed.end(), got), op.allowed.end()) << "failure " << n;
            // Checked after each failure, because a path that gives up half way could still have
            // written dots into the caller's array.
            EXPECT_STREQ(kStatic, "a static text long enough to need dots in two short lines");
            kav_gui_obj_del(l);
        }
    }
    // A clone either comes whole or not at all.
    KavCGuiObject_t *src = label("a text to clone");
    kav_label_set_long_mode(src, KAV_LABEL_LONG_CLIP);
    for (int n = 0;; ++n) {
        void *c = nullptr;
        bool fired = false;
        {
            kavtest::FailNthAllocation fail(n);
            c = kav_label_core_clone(src);
            fired = fail.disarm();
        }
        // A clone that was returned must be equal to its source even if an allocation failed on
        // the way. Null is accepted only in rounds where the failure was reached.
        if (c != nullptr) {
            EXPECT_EQ(kav_label_core_compare(src, c), KAV_OBJECT_EQUAL_TO);
            kav_gui_obj_del(static_cast<KavCGuiObject_t *>(c));
        }
        if (!fired) {
            EXPECT_NE(c, nullptr);
            break;
        }
    }
}

class ThemedLabelTest : public kavtest::GuiTest {
protected:
    // The flag is set in the constructor because the test framework builds the fixture before it
    // calls SetUp, so the value is in place when the setup runs.
    ThemedLabelTest() { keepTheme_ = true; }
};

TEST_F(ThemedLabelTest, NoThemeStyleOutsideATextBox) {
    KavCGuiObject_t *l = kav_label_create(screen());
    // A local style is set on the object itself and a transition style belongs to a running
    // change. An entry that is neither would have come from the theme.
    for (uint32_t i = 0; i < l->style_cnt; ++i) EXPECT_TRUE(l->styles[i].is_local || l->styles[i].is_trans);
}

}  // namespace
