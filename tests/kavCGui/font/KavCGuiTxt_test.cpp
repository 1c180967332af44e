// tests/kavCGui/font/KavCGuiTxt_test.cpp
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/font/KavCGuiTxt.h"

#include "KavTestSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Its line height of 16 pixels is the base of the heights expected in the size tests below.
const KavCGuiFont_t *f14 = &kav_font_brae_sans_14;

TEST(KavCGuiTxt, Utf8Decoding) {
    uint32_t i = 0;
    // The lead byte gives 3 and the continuation 0x29, so the letter is 3 * 64 + 41 = 233, or
    // 0xE9.
    EXPECT_EQ(kav_txt_utf8_next("\xC3\xA9", &i), 0xE9u);
    EXPECT_EQ(i, 2u);
    i = 0;
    // The literal is split because a hex escape takes in as many hex digits as follow, and 'A'
    // would be read as one of them.
    const char *bad = "\xC3" "A";
    EXPECT_EQ(kav_txt_utf8_next(bad, &i), 0u);
    // Only the bad lead byte is consumed, so the 'A' behind it is not lost and is decoded by the
    // next call.
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(kav_txt_utf8_next(bad, &i), uint32_t{'A'});
    EXPECT_EQ(kav_txt_utf8_next("\xF0\x9F\x98\x80", nullptr), 0x1F600u);
    i = 0;
    EXPECT_EQ(kav_txt_utf8_next("\xFF", &i), 0u);
    EXPECT_EQ(i, 1u);
    // A lead byte at the end whose continuations are missing stops at the NUL.
    const char tail[] = "ab\xE2";
    i = 2;
    EXPECT_EQ(kav_txt_utf8_next(tail, &i), 0u);
    EXPECT_EQ(i, 3u);  // just after the lead byte: the NUL is next, never passed
    EXPECT_EQ(kav_txt_utf8_get_byte_id(tail, 10), 3u);
    // The cut sequence counts as two one-byte letters, so asking for letter 5 stops at the end of
    // the string, byte 2.
    EXPECT_EQ(kav_txt_utf8_get_byte_id("\xE2\x82", 5), 2u);
    EXPECT_EQ(kav_txt_utf8_get_length(tail), 3u);
    EXPECT_EQ(kav_txt_utf8_get_char_id("a\xC3\xA9z", 3), 2u);
    EXPECT_EQ(kav_txt_utf8_get_byte_id("a\xC3\xA9z", 2), 3u);
    i = 3;
    // The index names the byte after the wanted letter. From 3, the start of 'z', it steps back
    // over both bytes of the accented letter to 1.
    EXPECT_EQ(kav_txt_utf8_prev("a\xC3\xA9z", &i), 0xE9u);
    EXPECT_EQ(i, 1u);
    i = 0;
    EXPECT_EQ(kav_txt_utf8_prev("abc", &i), 0u);
    EXPECT_EQ(kav_txt_utf8_size("\x80"), 0);
    EXPECT_EQ(kav_txt_utf8_size("\xF4"), 4);
}

TEST(KavCGuiTxt, Utf8EncodingRoundTripsEveryCodePoint) {
    // The packed value holds the first UTF-8 byte lowest: E2 82 AC becomes 0xAC82E2.
    EXPECT_EQ(kav_txt_unicode_to_utf8(0x20AC), 0xAC82E2u);
    EXPECT_EQ(kav_txt_unicode_to_utf8(0x110000), 0u);
    EXPECT_EQ(kav_txt_utf8_conv_wc(0xC3A9), 0xA9C3u);
    EXPECT_EQ(kav_txt_utf8_conv_wc('A'), uint32_t{'A'});
    // Starts at 1 because 0 would end the string. Up to 0x20000 no code point is skipped,
    // surrogates included, so neither direction may refuse those; above that, steps of 97 keep the
    // run short.
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x20000 ? 1 : 97)) {
        const uint32_t packed = kav_txt_unicode_to_utf8(cp);
        char buf[5] = {};
        // Copying the integer as bytes gives the right string only on a little-endian machine. The
        // fifth byte of buf stays 0 and terminates a four-byte letter.
        std::memcpy(buf, &packed, 4);
        uint32_t i = 0;
        ASSERT_EQ(kav_txt_utf8_next(buf, &i), cp);
        ASSERT_EQ(i, static_cast<uint32_t>(std::strlen(buf)));
    }
}

// Cuts the text by calling the line breaker again from where the last line ended. Breaks and
// spaces stay in the pieces, so joined together they give the text back.
std::vector<std::string> lines(const std::string &text, int width, KavCGuiTextFlag_t flag = 0) {
    std::vector<std::string> out;
    uint32_t at = 0;
    while (at < text.size()) {
        const uint32_t n = _kav_txt_get_next_line(text.c_str() + at, f14, 0, static_cast<KavCGuiCoord_t>(width), nullptr, flag);
        // A zero length would make the loop endless. Stopping here leaves lines missing, which the
        // comparisons then show.
        if (n == 0) break;
        out.push_back(text.substr(at, n));
        at += n;
    }
    return out;
}

TEST(KavCGuiTxt, LineBreakingPartCases) {
    // Widths are measured, not written as pixels, so the cases sit exactly on the limits of
    // whatever the font's advances are.
    const int hello = kav_txt_get_width("Hello", 5, f14, 0, 0);
    const int helloSp = kav_txt_get_width("Hello ", 6, f14, 0, 0);
    const int world = kav_txt_get_width("world", 5, f14, 0, 0);
    ASSERT_LT(hello, helloSp);
    // Holds 'Hello ' but not 'Hello world'.
    EXPECT_EQ(lines("Hello world", helloSp + world - 1), (std::vector<std::string>{"Hello ", "world"}));
    // Holds 'Hello' but not 'Hello ' (the space measured with the word).
    EXPECT_EQ(lines("Hello world", hello)[0], "Hello");
    EXPECT_EQ(lines("Hello world", hello)[1][0], ' ');
    // A word wider than the line is cut at the last letter that fits.
    const int abc = kav_txt_get_width("abc", 3, f14, 0, 0);
    EXPECT_EQ(lines("abcdef", abc)[0], "abc");
    // A line takes at least one letter even when none fits, which is what keeps callers that loop
    // over a text moving forward.
    EXPECT_EQ(lines("abc", 1), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lines("abc", 0), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lines("ab\r\ncd", 200), (std::vector<std::string>{"ab\r\n", "cd"}));
    // A trailing break yields no further line here, although kav_txt_get_size counts the empty
    // line after it.
    EXPECT_EQ(lines("ab\ncd\n", 200), (std::vector<std::string>{"ab\n", "cd\n"}));
    EXPECT_EQ(lines("a b\nc", 1000, KAV_TEXT_FLAG_NO_WRAP), (std::vector<std::string>{"a b\n", "c"}));
    KavCGuiCoord_t used = 0;
    _kav_txt_get_next_line("ab\ncd", f14, 0, 100, &used, KAV_TEXT_FLAG_UNLIMITED);
    // With unlimited width the line is not measured and -1 comes back, so a caller that needs the
    // width must measure the line itself.
    EXPECT_EQ(used, -1);
    _kav_txt_get_next_line("ab cd", f14, 0, 1000, &used, 0);
    EXPECT_EQ(used, kav_txt_get_width("ab cd", 5, f14, 0, 0));
}

TEST(KavCGuiTxt, RecolourCommand) {
    // The count of 17 is in bytes of the raw text, with the command's characters included although
    // they add no width.
    EXPECT_EQ(kav_txt_get_width("#ff0000 red# text", 17, f14, 0, KAV_TEXT_FLAG_RECOLOR),
              kav_txt_get_width("red text", 8, f14, 0, 0));
    EXPECT_EQ(kav_txt_get_width("a##b", 4, f14, 0, KAV_TEXT_FLAG_RECOLOR), kav_txt_get_width("a#b", 3, f14, 0, 0));
    KavCGuiTxtCmdState_t st = KAV_TXT_CMD_NONE;
    const char *cmd = "#12 x#";
    std::string shown;
    // The state carries over between calls, so it must start as none and see the characters in
    // order. '#' opens the command, "12" is its parameter, the space ends that, 'x' is shown and
    // the last '#' closes it.
    for (const char *p = cmd; *p; p++)
        if (!_kav_txt_is_cmd(&st, static_cast<uint8_t>(*p))) shown += *p;
    EXPECT_EQ(shown, "x");
    EXPECT_EQ(st, KAV_TXT_CMD_NONE);
}

TEST(KavCGuiTxt, SizesAndLetterSpace) {
    KavCGuiPoint_t s;
    kav_txt_get_size(&s, "a\n", f14, 0, 0, 100, 0);
    EXPECT_EQ(s.y, 32);
    kav_txt_get_size(&s, "", f14, 0, 0, 100, 0);
    // An empty text is still one line high, whereas the null text below has no height.
    EXPECT_EQ(s.y, 16);
    EXPECT_EQ(s.x, 0);
    kav_txt_get_size(&s, "ab\ncd", f14, 0, 5, 100, 0);
    EXPECT_EQ(s.y, 16 + 5 + 16);
    EXPECT_EQ(s.x, std::max(kav_txt_get_width("ab", 2, f14, 0, 0), kav_txt_get_width("cd", 2, f14, 0, 0)));
    // Letter space after every letter with a width but the last.
    EXPECT_EQ(kav_txt_get_width("abc", 3, f14, 3, 0), kav_txt_get_width("abc", 3, f14, 0, 0) + 6);
    kav_txt_get_size(&s, nullptr, f14, 0, 0, 100, 0);
    EXPECT_EQ(s.y, 0);
    // Height stops short of 32767.
    std::string many(5000, '\n');
    kav_txt_get_size(&s, many.c_str(), f14, 0, 0, 100, 0);
    // 5000 lines of 16 pixels would be 80000, too much for the coordinate. Counting stops at the
    // last line that fits: 2047 * 16 = 32752.
    EXPECT_GT(s.y, 32000);
    EXPECT_LE(s.y, 32767);
}

// A font that gives every letter an advance, the line breaks too, that
// depends on the following letter (a kerning of every pair), so that no
// letter of a line may go unmeasured or be measured with another neighbour.
bool everyLetterGlyph(const KavCGuiFont_t *, KavCGuiFontGlyphDsc_t *dsc, uint32_t letter, uint32_t next) {
    std::memset(dsc, 0, sizeof *dsc);
    // The advance is 0 to 8 whole pixels and changes with the neighbour: 'a' before 'b' gives 973
    // % 9 = 1, before 'c' 976 % 9 = 4.
    dsc->adv_w = static_cast<uint16_t>((letter * 7u + next * 3u) % 9u);
    dsc->box_w = dsc->adv_w;
    dsc->box_h = 12;
    dsc->bpp = 1;
    return true;
}
const KavCGuiFont_t kEveryLetterFont = {everyLetterGlyph, nullptr, 16, 12, 0, 0, 1, nullptr, nullptr};

// The size as the rule defines it: each line from the line breaking,
// measured on its own with kav_txt_get_width.
KavCGuiPoint_t sizeByTheRule(const char *text, const KavCGuiFont_t *font, KavCGuiCoord_t ls, KavCGuiCoord_t lineSpace,
                             KavCGuiCoord_t maxWidth, KavCGuiTextFlag_t flag) {
    if ((flag & KAV_TEXT_FLAG_UNLIMITED) != 0) maxWidth = KAV_COORD_MAX;
    // Heights are summed in 32 bits so that a sum beyond 32767 can be compared before it is
    // narrowed to a coordinate.
    const int32_t lineH = font->line_height;
    if (text[0] == '\0') return {0, static_cast<KavCGuiCoord_t>(lineH)};
    int32_t height = 0, width = 0;
    uint32_t start = 0;
    while (text[start] != '\0') {
        const uint32_t len = _kav_txt_get_next_line(text + start, font, ls, maxWidth, nullptr, flag);
        if (len == 0 || height + lineH + lineSpace > 32767) break;
        height += lineH + lineSpace;
        width = std::max<int32_t>(width, kav_txt_get_width(text + start, len, font, ls, flag));
        start += len;
    }
    // Text ending in a break has an empty last line that the loop never sees, so it is added here
    // under the same height limit.
    if (start > 0 && (text[start - 1] == '\n' || text[start - 1] == '\r') && height + lineH + lineSpace <= 32767)
        height += lineH + lineSpace;
    // The loop adds line space after each line, the last included. Two lines of 16 with space 5
    // give 42 - 5 = 37.
    height -= lineSpace;
    if (height <= 0) height = lineH;
    return {static_cast<KavCGuiCoord_t>(width), static_cast<KavCGuiCoord_t>(height)};
}

// kav_txt_get_size takes each line's width from its breaking: over random
// texts of words, breaks of every kind, recolour commands (whole, cut short
// and doubled '#'), multi-byte and invalid bytes, every flag, letter and
// line spaces and widths from none to unlimited, in every built-in font and
// one that measures every letter, it gives the rule's size.
TEST(KavCGuiTxt, SizeIsTheRulesSizeOverRandomTexts) {
    static const char *const kTokens[] = {"a",   "box", "screen", "W",   "\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD",
                                          " ",   "  ",  ",",      ".",   "-",        "_",              "\n",
                                          "\r", "\r\n", "\n\n", "#ff0000 ", "#12 ", "#",            "##",
                                          "\xFF", "\x80", "\xE2\x82", "\t", "\xF0\x9F\x98\x80"};
    const KavCGuiFont_t *const kFonts[] = {&kav_font_brae_sans_14, &kav_font_brae_sans_22, &kav_font_symbols_14,
                                           &kEveryLetterFont};
    const KavCGuiTextFlag_t kFlags[] = {KAV_TEXT_FLAG_NONE, KAV_TEXT_FLAG_RECOLOR, KAV_TEXT_FLAG_UNLIMITED,
                                        KAV_TEXT_FLAG_NO_WRAP, KAV_TEXT_FLAG_RECOLOR | KAV_TEXT_FLAG_NO_WRAP};
    const int kWidths[] = {-1, 0, 1, 3, 17, 40, 100, 300, 8191};
    // The fixed seed makes the texts repeatable, so the iteration number in a failure message is
    // enough to find the case again.
    kavtest::Rng rng(7124);
    for (int iter = 0; iter < 3000; iter++) {
        std::string text;
        const uint64_t tokens = rng.below(70);
        for (uint64_t t = 0; t < tokens; t++) text += kTokens[rng.below(sizeof kTokens / sizeof kTokens[0])];
        // The bounds 4, 5 and 9 in these picks are the lengths of the arrays above and have to
        // change with them.
        const KavCGuiFont_t *font = kFonts[rng.below(4)];
        const KavCGuiTextFlag_t flag = kFlags[rng.below(5)];
        const auto maxWidth = static_cast<KavCGuiCoord_t>(kWidths[rng.below(9)]);
        // Gives letter spaces from -2 to 5. The cast to int comes before the subtraction because
        // the random value is unsigned and would wrap below zero.
        const auto ls = static_cast<KavCGuiCoord_t>(static_cast<int>(rng.below(8)) - 2);
        const auto lineSpace = static_cast<KavCGuiCoord_t>(rng.below(4));
        KavCGuiPoint_t got;
        kav_txt_get_size(&got, text.c_str(), font, ls, lineSpace, maxWidth, flag);
        const KavCGuiPoint_t want = sizeByTheRule(text.c_str(), font, ls, lineSpace, maxWidth, flag);
        ASSERT_EQ(got.x, want.x) << "iter " << iter << " width " << maxWidth << " ls " << ls << " flag " << int(flag);
        ASSERT_EQ(got.y, want.y) << "iter " << iter;
    }
}

TEST(KavCGuiTxt, InsertCutAndFormat) {
    char buf[32] = "h\xC3\xA9llo";
    // Positions count letters, not bytes: 2 is behind the two-byte letter, at byte 3. The text
    // grows in place, so buf needs the spare room.
    _kav_txt_ins(buf, 2, "XY");
    EXPECT_STREQ(buf, "h\xC3\xA9XYllo");
    _kav_txt_cut(buf, 1, 3);
    EXPECT_STREQ(buf, "hllo");
    // A count that runs past the end removes just what is left, and a position past the end, as in
    // the next insert, appends.
    _kav_txt_cut(buf, 3, 10);
    EXPECT_STREQ(buf, "hll");
    _kav_txt_ins(buf, 99, "!");
    EXPECT_STREQ(buf, "hll!");
    // Wraps the va_list function so it can be called with plain arguments. The returned string
    // belongs to the caller, who releases it with kav_mem_free.
    auto fmt = [](const char *f, ...) {
        va_list ap;
        va_start(ap, f);
        char *t = _kav_txt_set_text_vfmt(f, ap);
        va_end(ap);
        return t;
    };
    char *t = fmt("%d-%s", 42, "x");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "42-x");
    kav_mem_free(t);
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        char *r = fmt("%05d", 7);
        // disarm reports whether the allocation failure struck. If it did, the formatter must
        // return null, and that null is then handed to kav_mem_free as well.
        if (!fail.disarm()) {
            EXPECT_STREQ(r, "00007");
        } else {
            EXPECT_EQ(r, nullptr);
        }
        kav_mem_free(r);
    });
}

TEST(KavCGuiTxt, LabelDescriptorDefaults) {
    KavCGuiDrawLabelDsc_t d;
    // Filling the descriptor with a pattern first exposes a checked field that the init leaves
    // untouched, which zeroed memory would hide for the fields expected to be 0.
    std::memset(&d, 0xAB, sizeof d);
    kav_draw_label_dsc_init(&d);
    EXPECT_EQ(d.font, f14);
    EXPECT_EQ(d.sel_start, 0xFFFFu);
    EXPECT_EQ(d.sel_end, 0xFFFFu);
    EXPECT_EQ(d.color.full, 0xFF000000u);
    EXPECT_EQ(d.sel_bg_color.full, 0xFF2196F3u);
    EXPECT_EQ(d.opa, 255);
    EXPECT_EQ(d.line_space, 0);
    EXPECT_EQ(d.flag, 0);
    EXPECT_EQ(d.decor, 0);
}

}  // namespace

namespace {
// Line breaking over random texts and widths against python3's model of the
// rule with the same font's advances and kerning.
TEST(KavCGuiTxt, LineBreakingMatchesPythonModel) {
    const auto cases = kavtest::oracleCases("gui_txt_lines", 5, 1500);
    for (const auto &c : cases) {
        const int width = std::stoi(c[0]);
        const KavCGuiCoord_t ls = static_cast<KavCGuiCoord_t>(std::stoi(c[1]));
        const KavCGuiTextFlag_t flag = static_cast<KavCGuiTextFlag_t>(std::stoi(c[2]));
        const std::string text = kavtest::oracleBytes(c[3]);
        std::string got;
        uint32_t at = 0;
        while (at < text.size()) {
            const uint32_t n = _kav_txt_get_next_line(text.c_str() + at, f14, ls, static_cast<KavCGuiCoord_t>(width), nullptr, flag);
            // Must end the test at once, since a zero length would leave the loop at the same
            // position for good.
            ASSERT_GT(n, 0u);
            // Builds the byte lengths as a comma list to match the oracle's last column: "Hello "
            // and "world" would give "6,5".
            got += (got.empty() ? "" : ",") + std::to_string(n);
            at += n;
        }
        ASSERT_EQ(got, c[4]) << "width " << width << " ls " << ls << " flag " << int(flag) << " text " << c[3];
    }
}
}  // namespace
