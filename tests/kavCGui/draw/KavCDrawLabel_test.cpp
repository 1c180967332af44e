// tests/kavCGui/draw/KavCDrawLabel_test.cpp
#include "kavCGui/draw/KavCDraw.h"

#include "KavTestSupport.h"

#include <string>
#include <vector>

namespace {

// Draws labels into a context that records the calls instead of painting, then compares positions,
// colours and order with values worked out from the font metrics and the line breaking. The tests
// leave the descriptor's default font in place and measure with this one, so the two must agree,
// and the literal 16 in the expectations is its line height. The last test swaps the recorder for
// the software context and inspects real pixels.
const KavCGuiFont_t *const f14 = &kav_font_brae_sans_14;

struct Letter {
    uint32_t code;
    int x, y;
    uint32_t color;
};
struct Line {
    int x1, y1, x2, y2;
    uint32_t color;
    int width;
};

// A context that records the letters, rectangles and lines a label draws.
struct Recorder {
    // Must stay the first member: self() casts the context's address straight back to the
    // Recorder.
    KavCGuiDrawCtx_t ctx{};
    // Wide enough for the areas used here. The context keeps a pointer to this member, so a test
    // narrows the clip by assigning to it, and a copied Recorder would still point at the
    // original's clip.
    KavCGuiArea_t clip{-2000, -2000, 2000, 2000};
    std::vector<Letter> letters;
    std::vector<KavCGuiArea_t> rects;
    std::vector<uint32_t> rectColors;
    std::vector<Line> lines;
    // The lambdas capture nothing, so they can serve as plain callbacks and find their Recorder
    // through self(). Operations not set here stay null from the ctx{} initialiser.
    Recorder() {
        ctx.clip_area = &clip;
        ctx.draw_letter = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawLabelDsc_t *d, const KavCGuiPoint_t *p, uint32_t l) {
            self(c)->letters.push_back({l, p->x, p->y, d->color.full});
        };
        ctx.draw_rect = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawRectDsc_t *d, const KavCGuiArea_t *a) {
            self(c)->rects.push_back(*a);
            self(c)->rectColors.push_back(d->bg_color.full);
        };
        ctx.draw_line = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawLineDsc_t *d, const KavCGuiPoint_t *p1,
                           const KavCGuiPoint_t *p2) {
            self(c)->lines.push_back({p1->x, p1->y, p2->x, p2->y, d->color.full, d->width});
        };
    }
    static Recorder *self(KavCGuiDrawCtx_t *c) { return reinterpret_cast<Recorder *>(c); }
    // Joins the letters in the order they were drawn, which for right-to-left text is the visual
    // order. The converter packs the UTF-8 bytes into one integer, first byte lowest, so the loop
    // emits from the low end and stops at the first zero byte.
    std::string text() const {
        std::string s;
        for (const Letter &l : letters) {
            const uint32_t u = kav_txt_unicode_to_utf8(l.code);
            for (int b = 0; b < 4 && (u >> (8 * b)) != 0; b++) s += static_cast<char>((u >> (8 * b)) & 0xFF);
        }
        return s;
    }
};

KavCGuiDrawLabelDsc_t labelDsc() {
    KavCGuiDrawLabelDsc_t d;
    kav_draw_label_dsc_init(&d);
    return d;
}

// Measures the whole string as one line, without wrapping; the length passed is in bytes.
int widthOf(const std::string &s, int letterSpace = 0) {
    return kav_txt_get_width(s.c_str(), static_cast<uint32_t>(s.size()), f14, static_cast<KavCGuiCoord_t>(letterSpace),
                             KAV_TEXT_FLAG_NONE);
}

// Each letter sits where the advances of the letters before it on its line
// (kerning and letter space included) put it; lines, as the line breaking
// cuts them, are a pitch apart.
TEST(KavCDrawLabel, LettersFollowTheAdvancesLineByLine) {
    const std::string text = "Hello world, a label of several lines";
    for (const int ls : {0, 3}) {
        for (const int w : {60, 101, 400}) {
            Recorder rec;
            KavCGuiDrawLabelDsc_t d = labelDsc();
            d.letter_space = static_cast<KavCGuiCoord_t>(ls);
            d.line_space = 5;
            // Areas include both edges, hence the - 1: a width of 60 from x = 10 ends at 69.
            const KavCGuiArea_t area{10, 20, static_cast<KavCGuiCoord_t>(10 + w - 1), 400};
            kav_draw_label(&rec.ctx, &d, &area, text.c_str(), nullptr);
            // Spaces at line breaks must be recorded too. With ASCII text that gives one letter
            // per byte, which lets k below advance in step with i.
            ASSERT_EQ(rec.text(), text);
            size_t k = 0;
            int y = 20;
            // The pitch is 16 + 5 = 21, so lines are expected at y = 20, 41, 62 and so on.
            for (uint32_t at = 0; at < text.size(); y += 16 + 5) {
                const uint32_t n = _kav_txt_get_next_line(text.c_str() + at, f14, static_cast<KavCGuiCoord_t>(ls),
                                                          static_cast<KavCGuiCoord_t>(w), nullptr, KAV_TEXT_FLAG_NONE);
                int x = 10;
                for (uint32_t i = at; i < at + n; i++, k++) {
                    const Letter &l = rec.letters[k];
                    EXPECT_EQ(l.y, y) << i;
                    EXPECT_EQ(l.x, x) << i;
                    // The last letter of a line gets 0 as its neighbour, so it is not kerned
                    // against the first letter of the next line.
                    const uint32_t next = i + 1 < at + n ? static_cast<uint8_t>(text[i + 1]) : 0;
                    const int adv = kav_font_get_glyph_width(f14, l.code, next);
                    // Letter space follows only a glyph that has an advance; a zero-width one
                    // moves nothing.
                    if (adv > 0) x += adv + ls;
                }
                at += n;
            }
        }
    }
}

TEST(KavCDrawLabel, AlignmentAndDecoration) {
    const std::string text = "ab\nlonger line";
    const KavCGuiArea_t area{0, 0, 199, 99};
    for (const KavCGuiTextAlign_t align : {KAV_TEXT_ALIGN_LEFT, KAV_TEXT_ALIGN_CENTER, KAV_TEXT_ALIGN_RIGHT}) {
        Recorder rec;
        KavCGuiDrawLabelDsc_t d = labelDsc();
        d.align = align;
        d.decor = KAV_TEXT_DECOR_UNDERLINE | KAV_TEXT_DECOR_STRIKETHROUGH;
        d.color.full = 0xFF123456u;
        kav_draw_label(&rec.ctx, &d, &area, text.c_str(), nullptr);
        const int w1 = widthOf("ab\n"), w2 = widthOf("longer line");
        // The area spans 0 to 199, so it is 200 wide: a line of 40 would start at 0, 80 or 160.
        auto startOf = [&](int lw) { return align == KAV_TEXT_ALIGN_LEFT ? 0 : align == KAV_TEXT_ALIGN_CENTER ? (200 - lw) / 2 : 200 - lw; };
        ASSERT_FALSE(rec.letters.empty());
        EXPECT_EQ(rec.letters[0].x, startOf(w1));
        const Letter *secondLine = nullptr;
        // The first match is the line's leftmost letter, because this text is drawn left to right.
        for (const Letter &l : rec.letters)
            if (l.y == 16) {
                secondLine = &l;
                break;
            }
        ASSERT_NE(secondLine, nullptr);
        EXPECT_EQ(secondLine->x, startOf(w2));
        // Both lines underlined and struck through from their own start.
        ASSERT_EQ(rec.lines.size(), 4u);
        // The baseline lies base_line pixels above the bottom of the line; a negative
        // underline_position moves the rule further down from it.
        const int underY = 16 - f14->base_line - f14->underline_position;
        const int width = f14->underline_thickness > 0 ? f14->underline_thickness : 1;
        // Half the thickness plus half the line height: a thickness of 1 gives 0 + 8 = 8. The
        // strike is recorded before the underline, so entries 0 and 1 belong to the first line, 2
        // and 3 to the second.
        const int strikeY = width / 2 + 16 / 2;
        EXPECT_EQ(rec.lines[0].y1, strikeY);
        EXPECT_EQ(rec.lines[1].y1, underY);
        EXPECT_EQ(rec.lines[1].x1, startOf(w1));
        EXPECT_EQ(rec.lines[3].x1, startOf(w2));
        EXPECT_EQ(rec.lines[3].y1, 16 + underY);
        EXPECT_EQ(rec.lines[3].x2, startOf(w2) + w2 + (widthOf("longer line") == w2 ? 0 : 0));
        EXPECT_EQ(rec.lines[3].color, 0xFF123456u);
        EXPECT_EQ(rec.lines[3].width, width);
    }
}

TEST(KavCDrawLabel, SelectionEitherWayRound) {
    const KavCGuiArea_t area{0, 0, 299, 99};
    // The end is exclusive and the order does not matter: both pairs select letters 2 and 3, "c"
    // and "d".
    for (const auto &sel : {std::pair<uint32_t, uint32_t>{2, 4}, std::pair<uint32_t, uint32_t>{4, 2}}) {
        Recorder rec;
        KavCGuiDrawLabelDsc_t d = labelDsc();
        d.sel_start = sel.first;
        d.sel_end = sel.second;
        d.sel_color.full = 0xFFFF0000u;
        d.line_space = 2;
        kav_draw_label(&rec.ctx, &d, &area, "abcdef", nullptr);
        ASSERT_EQ(rec.letters.size(), 6u);
        for (size_t i = 0; i < 6; i++) EXPECT_EQ(rec.letters[i].color, (i == 2 || i == 3) ? 0xFFFF0000u : 0xFF000000u) << i;
        // One rectangle per selected letter, each ending a pixel before the next letter so that
        // they do not overlap.
        ASSERT_EQ(rec.rects.size(), 2u);
        EXPECT_EQ(rec.rects[0].x1, rec.letters[2].x);
        EXPECT_EQ(rec.rects[0].x2, rec.letters[3].x - 1);
        // The highlight covers the line space as well: 16 + 2 rows, the last being 17.
        EXPECT_EQ(rec.rects[0].y2, 16 + 2 - 1);
        EXPECT_EQ(rec.rectColors[0], kav_palette_main(KAV_PALETTE_BLUE).full);
    }
}

TEST(KavCDrawLabel, RecolourCommands) {
    struct Case { const char *name; const char *text; std::string drawn; std::vector<uint32_t> colors; };
    const uint32_t k = 0xFF000000u, red = 0xFFFF0000u;
    // A command is a hash, six hex digits and a space, none of them drawn; the closing hash
    // returns to the text colour. So "#ff0000 red# text" gives three red letters and then five in
    // black, and in "fz0000" the z reads as 0, giving F00000. The colors list holds one entry per
    // drawn letter, spaces included.
    const Case cases[] = {
        {"a command", "#ff0000 red# text", "red text", {red, red, red, k, k, k, k, k}},
        {"upper-case digits", "#00FF00 g#", "g", {0xFF00FF00u}},
        {"two hashes are one", "a##b", "a#b", {k, k, k}},
        {"a short parameter takes the text colour", "#12 x#", "x", {k}},
        {"a bad digit counts as 0", "#fz0000 y#", "y", {0xFFF00000u}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        KavCGuiDrawLabelDsc_t d = labelDsc();
        d.flag = KAV_TEXT_FLAG_RECOLOR;
        const KavCGuiArea_t area{0, 0, 399, 99};
        kav_draw_label(&rec.ctx, &d, &area, c.text, nullptr);
        EXPECT_EQ(rec.text(), c.drawn);
        std::vector<uint32_t> colors;
        for (const Letter &l : rec.letters) colors.push_back(l.color);
        EXPECT_EQ(colors, c.colors);
    }
}

TEST(KavCDrawLabel, RightToLeftTextIsReorderedAndRightAligned) {
    const std::string A = "\xD7\x90", B = "\xD7\x91";
    Recorder rec;
    KavCGuiDrawLabelDsc_t d = labelDsc();
    // Automatic direction follows the text, which starts with a Hebrew letter, so the line runs
    // right to left: the digits keep their own order but land on the left, and the line ends at
    // the right edge.
    d.bidi_dir = KAV_BASE_DIR_AUTO;
    const KavCGuiArea_t area{0, 0, 299, 99};
    kav_draw_label(&rec.ctx, &d, &area, (A + B + " 12").c_str(), nullptr);
    EXPECT_EQ(rec.text(), "12 " + B + A);
    ASSERT_FALSE(rec.letters.empty());
    EXPECT_EQ(rec.letters[0].x, 300 - widthOf(A + B + " 12"));
}

// Lines above the clip are skipped without drawing, lines below are not
// visited, and the first line reached is remembered in the hint.
TEST(KavCDrawLabel, ClipHintAndNothingCases) {
    std::string text;
    // Each entry must fit the 100-pixel width without wrapping, so that line i sits at -1600 + 16
    // * i.
    for (int i = 0; i < 200; i++) text += "line" + std::to_string(i) + "\n";
    Recorder rec;
    rec.clip = {0, 0, 99, 49};
    KavCGuiDrawLabelDsc_t d = labelDsc();
    const KavCGuiArea_t area{0, -1600, 99, 3000};
    // A line_start of -1 marks the hint as empty; the draw fills it in.
    KavCGuiDrawLabelHint_t hint{-1, 0, 0};
    kav_draw_label(&rec.ctx, &d, &area, text.c_str(), &hint);
    ASSERT_FALSE(rec.letters.empty());
    // Line 99 at -1600 + 99 * 16 = -16 is the first whose bottom reaches the clip.
    EXPECT_EQ(rec.letters.front().y, -16);
    EXPECT_EQ(rec.text().substr(0, 6), "line99");
    int maxY = 0;
    for (const Letter &l : rec.letters) maxY = std::max(maxY, l.y);
    EXPECT_EQ(maxY, 48);  // the next line starts below the clip
    EXPECT_GE(hint.line_start, 0);
    EXPECT_EQ(hint.coord_y, -1600);
    // The stored y is relative to the area's top: -1600 + 576 = -1024, and 576 / 16 = 36 gives the
    // line checked below.
    EXPECT_EQ(hint.y, 576);  // the first line at -1024 or below it
    EXPECT_EQ(text.substr(static_cast<size_t>(hint.line_start), 6), "line36");

    // Drawing again with the hint starts there and draws the same.
    Recorder again;
    again.clip = rec.clip;
    kav_draw_label(&again.ctx, &d, &area, text.c_str(), &hint);
    EXPECT_EQ(again.text(), rec.text());
    ASSERT_FALSE(again.letters.empty());
    EXPECT_EQ(again.letters.front().y, -16);

    // A hint from a longer text is not followed past this one's end.
    KavCGuiDrawLabelHint_t stale{100000, 5000, -1600};
    Recorder shortText;
    shortText.clip = rec.clip;
    const KavCGuiArea_t area2{0, -16, 99, 100};
    // Made equal to the top of area2, so the position agrees and line_start, far past the 7 bytes
    // of this text, is the part that is wrong.
    stale.coord_y = -16;
    kav_draw_label(&shortText.ctx, &d, &area2, "one\ntwo", &stale);
    EXPECT_EQ(shortText.text(), "one\ntwo");

    // Nothing for opacity 2, no font, an empty or null text, no letter operation.
    const KavCGuiArea_t a{0, 0, 99, 49};
    // Shared by the calls below, so one stray letter from any of them fails the check. Each
    // setting is restored before the next is tried, which keeps a single cause per call.
    Recorder none;
    none.clip = {0, 0, 99, 49};
    d.opa = 2;
    kav_draw_label(&none.ctx, &d, &a, "x", nullptr);
    d.opa = 255;
    d.font = nullptr;
    kav_draw_label(&none.ctx, &d, &a, "x", nullptr);
    d.font = f14;
    kav_draw_label(&none.ctx, &d, &a, "", nullptr);
    kav_draw_label(&none.ctx, &d, &a, nullptr, nullptr);
    const KavCGuiArea_t outside{200, 200, 300, 300};
    kav_draw_label(&none.ctx, &d, &outside, "x", nullptr);
    EXPECT_TRUE(none.letters.empty());
    // Nothing could be recorded now, so what counts is that the label returns without calling the
    // null operation.
    none.ctx.draw_letter = nullptr;
    kav_draw_label(&none.ctx, &d, &a, "x", nullptr);
    EXPECT_TRUE(none.letters.empty());
}

// The whole chain on pixels: a label through the software context changes
// only pixels inside its lines, and the No data box shows both words.
TEST(KavCDrawLabel, SoftwareContextDrawsTheErrorBox) {
    std::vector<KavCGuiColor_t> px(80 * 40);
    for (auto &p : px) p.full = 0xFF808080u;
    KavCGuiArea_t bufArea{0, 0, 79, 39};
    KavCGuiDrawSwCtx_t sw{};
    // The initialiser comes first; the buffer, its area and the clip are then filled in on the
    // prepared context.
    kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
    sw.base_draw.buf = px.data();
    sw.base_draw.buf_area = &bufArea;
    sw.base_draw.clip_area = &bufArea;
    KavCGuiDrawImgDsc_t img;
    kav_draw_img_dsc_init(&img);
    const KavCGuiArea_t box{2, 2, 61, 37};
    // The null source is what makes the image draw fall back to the error box.
    kav_draw_img(&sw.base_draw, &img, &box, nullptr);
    // The words wrap onto two lines of 16 rows from the box's top: rows 2 to 17, then 18 to 33.
    int dark[2] = {0, 0};  // dark pixels in the rows of "No" and of "data"
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 80; x++) {
            const KavCGuiColor_t c = px[static_cast<size_t>(y * 80 + x)];
            const bool inBox = x >= 2 && x <= 61 && y >= 2 && y <= 37;
            if (!inBox) {
                ASSERT_EQ(c.full, 0xFF808080u) << x << "," << y;
            } else if (c.ch.red < 128) {
                // The grey surround has red 0x80 = 128, just outside the dark test, so only text
                // counts. No text may reach below the second line.
                ASSERT_LT(y, 2 + 32);
                dark[y < 2 + 16 ? 0 : 1]++;
            }
        }
    EXPECT_GT(dark[0], 10);
    EXPECT_GT(dark[1], 10);
    // A pixel one step in from the bottom right corner, below both words: it must show the box's
    // opaque white, not the grey beneath.
    EXPECT_EQ(px[static_cast<size_t>(36 * 80 + 60)].full, 0xFFFFFFFFu);
}

}  // namespace
