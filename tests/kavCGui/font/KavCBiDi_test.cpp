// tests/kavCGui/font/KavCBiDi_test.cpp
#include "kavCGui/font/KavCBiDi.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Hebrew letters alef, bet, gimel.
const std::string A = "\xD7\x90", B = "\xD7\x91", G = "\xD7\x92";

// Runs one paragraph through the reordering and returns the visual text, with the position map on
// request. Both buffers start with fill values, so bytes or entries left unwritten do not pass for
// results. The text is measured in bytes but the map in letters: two Hebrew letters are 4 bytes
// and 2 entries.
std::string para(const std::string &in, KavCGuiBaseDir_t dir, std::vector<uint16_t> *map = nullptr) {
    std::string out(in.size() + 1, '\x7F');
    std::vector<uint16_t> m(in.size() + 1, 0xABCD);
    _kav_bidi_process_paragraph(in.c_str(), out.data(), static_cast<uint32_t>(in.size()), dir, m.data(),
                                static_cast<uint16_t>(kav_txt_utf8_get_length(in.c_str())));
    // The visual text has as many bytes as the input, so the terminator must be exactly here; the
    // fill value 0x7F would reveal a missing one.
    EXPECT_EQ(out[in.size()], '\0');
    out.resize(in.size());
    if (map != nullptr) {
        // Cuts off the surplus entries, because the buffer was sized by bytes and may be longer
        // than the number of letters.
        m.resize(kav_txt_utf8_get_length(in.c_str()));
        *map = m;
    }
    return out;
}

TEST(KavCBiDi, LetterClassesAndBaseDirection) {
    EXPECT_EQ(kav_bidi_get_letter_dir(0x05D0), KAV_BASE_DIR_RTL);
    // 0x05EA is the last code of this right-to-left range and 0x05EB the first one after it, which
    // falls back to left-to-right.
    EXPECT_EQ(kav_bidi_get_letter_dir(0x05EA), KAV_BASE_DIR_RTL);
    EXPECT_EQ(kav_bidi_get_letter_dir(0x05EB), KAV_BASE_DIR_LTR);
    EXPECT_EQ(kav_bidi_get_letter_dir(0x0627), KAV_BASE_DIR_RTL);
    EXPECT_EQ(kav_bidi_get_letter_dir(0x202E), KAV_BASE_DIR_RTL);
    EXPECT_EQ(kav_bidi_get_letter_dir(0xFB50), KAV_BASE_DIR_RTL);
    EXPECT_EQ(kav_bidi_get_letter_dir(0xFEFF), KAV_BASE_DIR_RTL);
    // The cast to uint8_t in the loop keeps a signed char from being extended when it is passed as
    // a letter code.
    for (const char c : std::string(" \t\n\r.,:;'`!?%/\\-=()[]{}<>#&$|\"@"))
        EXPECT_EQ(kav_bidi_get_letter_dir(static_cast<uint8_t>(c)), KAV_BASE_DIR_NEUTRAL) << c;
    for (char c = '0'; c <= '9'; c++) EXPECT_EQ(kav_bidi_get_letter_dir(static_cast<uint8_t>(c)), KAV_BASE_DIR_WEAK);
    EXPECT_EQ(kav_bidi_get_letter_dir('a'), KAV_BASE_DIR_LTR);
    // The asterisk is not among the neutral characters, and what belongs to no other class counts
    // as left-to-right.
    EXPECT_EQ(kav_bidi_get_letter_dir('*'), KAV_BASE_DIR_LTR);

    // Digits are weak and spaces neutral, so neither decides the direction. Without a strong
    // letter the result is left-to-right; otherwise the first strong one wins, even if another
    // direction follows.
    EXPECT_EQ(_kav_bidi_detect_base_dir("12 34 5"), KAV_BASE_DIR_LTR);
    EXPECT_EQ(_kav_bidi_detect_base_dir(("12 " + A + "x").c_str()), KAV_BASE_DIR_RTL);
    EXPECT_EQ(_kav_bidi_detect_base_dir("12 x"), KAV_BASE_DIR_LTR);
    // Both arguments are read and written: AUTO is replaced by what the text calls for, while an
    // explicit value must come back unchanged. They are set again before each call, because the
    // previous call has overwritten them.
    KavCGuiTextAlign_t align = KAV_TEXT_ALIGN_AUTO;
    KavCGuiBaseDir_t dir = KAV_BASE_DIR_AUTO;
    kav_bidi_calculate_align(&align, &dir, (A + B).c_str());
    EXPECT_EQ(dir, KAV_BASE_DIR_RTL);
    EXPECT_EQ(align, KAV_TEXT_ALIGN_RIGHT);
    align = KAV_TEXT_ALIGN_AUTO;
    dir = KAV_BASE_DIR_AUTO;
    kav_bidi_calculate_align(&align, &dir, "abc");
    EXPECT_EQ(align, KAV_TEXT_ALIGN_LEFT);
    align = KAV_TEXT_ALIGN_CENTER;
    dir = KAV_BASE_DIR_RTL;
    kav_bidi_calculate_align(&align, &dir, "abc");
    EXPECT_EQ(align, KAV_TEXT_ALIGN_CENTER);
    EXPECT_EQ(dir, KAV_BASE_DIR_RTL);
}

TEST(KavCBiDi, ReordersRuns) {
    struct Case { const char *name; std::string in; KavCGuiBaseDir_t dir; std::string out; };
    // In a reversed run letters change order but a number stays readable: A, space, $1,5.2, %,
    // space, B becomes B, space, %, $1,5.2, space, A. A bracket changes place and shape: A ( B ) G
    // reversed is G ) B ( A, and mirroring turns that into G ( B ) A.
    const Case cases[] = {
        {"Latin in a right-to-left base stays one run", "abc", KAV_BASE_DIR_RTL, "abc"},
        {"Hebrew then digits", A + B + G + "12", KAV_BASE_DIR_LTR, G + B + A + "12"},
        {"digits inside the Hebrew run keep their order", A + B + "12" + G, KAV_BASE_DIR_LTR, G + "12" + B + A},
        {"a number with separators (a trailing sign is not part of it)", A + " $1,5.2% " + B, KAV_BASE_DIR_LTR, B + " %$1,5.2 " + A},
        {"brackets mirror in a reversed run", A + "(" + B + ")" + G, KAV_BASE_DIR_LTR, G + "(" + B + ")" + A},
        {"an overlong '<' is copied whole, not mirrored", A + "\xC0\xBC" + B, KAV_BASE_DIR_LTR, B + "\xC0\xBC" + A},
        {"mixed, left-to-right base", "ab " + A + B + " cd", KAV_BASE_DIR_LTR, "ab " + B + A + " cd"},
        {"mixed, right-to-left base", A + " ab " + B, KAV_BASE_DIR_RTL, B + " ab " + A},
        {"automatic base from the first strong letter", "12 " + A + B, KAV_BASE_DIR_AUTO, B + A + " 12"},
        {"plain Latin", "hello, world (1)", KAV_BASE_DIR_LTR, "hello, world (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(para(c.in, c.dir), c.out);
    }
    // Brackets nested deeper than the stack holds: nothing is lost.
    const std::string deep = A + std::string(70, '[') + "(x)" + std::string(70, ']') + B;
    std::string got = para(deep, KAV_BASE_DIR_LTR);
    std::string a = got, b = deep;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

// The bracket pairing as first written, straight from its rules: an opener
// whose closer follows somewhere in the paragraph takes the base direction
// when a letter of it lies before that closer (or at the paragraph's
// start), else the class of the nearest strong letter before it (WEAK
// without one), and goes on the stack; a closer matching the top of the
// stack takes its direction. The stack holds four openers; an opener
// beyond them stays neutral, and so does its closer. Time
// quadratic in the letters: a model, not the code.
std::vector<KavCGuiBaseDir_t> modelClasses(const std::u32string &t, KavCGuiBaseDir_t base) {
    // Openers and closers stand in the same order, so one index names a kind in both strings. The
    // stack stores that index next to the direction.
    const std::u32string open = U"<({[", close = U">)}]";
    std::vector<std::pair<size_t, KavCGuiBaseDir_t>> stack;
    std::vector<KavCGuiBaseDir_t> cls;
    for (size_t k = 0; k < t.size(); ++k) {
        KavCGuiBaseDir_t d = kav_bidi_get_letter_dir(t[k]);
        if (d == KAV_BASE_DIR_NEUTRAL) {
            const size_t o = open.find(t[k]), c = close.find(t[k]);
            if (o != std::u32string::npos) {
                // Takes the first closer of this kind after the opener, without regard to nesting.
                // An inner pair of the same kind therefore ends the search early, and letters
                // behind its closer do not count.
                const size_t j = t.find(close[o], k + 1);
                if (j != std::u32string::npos) {
                    bool baseInside = false;
                    for (size_t x = k + 1; x < j; ++x) baseInside = baseInside || kav_bidi_get_letter_dir(t[x]) == base;
                    KavCGuiBaseDir_t dir = base;
                    // An opener at position 0 has no letter before it and takes the base
                    // direction, whatever is inside.
                    if (!baseInside && k != 0) {
                        dir = KAV_BASE_DIR_WEAK;
                        // Tests before it decrements, so the unsigned index runs from k - 1 down
                        // to 0 and stops without wrapping.
                        for (size_t x = k; x-- > 0;) {
                            const KavCGuiBaseDir_t s = kav_bidi_get_letter_dir(t[x]);
                            if (s == KAV_BASE_DIR_LTR || s == KAV_BASE_DIR_RTL) {
                                dir = s;
                                break;
                            }
                        }
                    }
                    // When the stack is full, d stays neutral and nothing is pushed. A later
                    // closer then meets an older opener on top, or an empty stack.
                    if (stack.size() < 4) {
                        stack.emplace_back(o, dir);
                        d = dir;
                    }
                }
            } else if (c != std::u32string::npos && !stack.empty() && stack.back().first == c) {
                d = stack.back().second;
                stack.pop_back();
            }
        }
        cls.push_back(d);
    }
    return cls;
}

// Encodes one to three bytes per letter, so the code points must lie below U+10000. For U+05D0 the
// upper bits are 0x17 and the lower six 0x10, which gives the bytes D7 90.
std::string utf8(const std::u32string &t) {
    std::string s;
    for (const char32_t c : t) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Calls the library's class step on the UTF-8 form of the text. The buffer has one slot more than
// there are letters, so a surplus class has room to appear, and the vector is cut to the count
// returned; a wrong count then fails the comparison by its length.
std::vector<KavCGuiBaseDir_t> classes(const std::u32string &t, KavCGuiBaseDir_t base) {
    const std::string s = utf8(t);
    std::vector<KavCGuiBaseDir_t> cls(t.size() + 1, 0x7F);
    const uint32_t n = _kav_bidi_test_classes(s.c_str(), static_cast<uint32_t>(s.size()), base, cls.data(),
                                              static_cast<uint32_t>(cls.size()));
    cls.resize(n);
    return cls;
}

std::u32string repeat(const std::u32string &piece, int times) {
    std::u32string t;
    for (int i = 0; i < times; ++i) t += piece;
    return t;
}

TEST(KavCBiDi, BracketPairsMatchTheModel) {
    const char32_t a = U'\u05D0', b = U'\u05D1';
    struct Case {
        const char *name;
        std::u32string text;
    };
    // In x ( a ) b with a left-to-right base no letter of the base is inside, so the pair takes
    // the direction of x. With a right-to-left base the inner letter is of the base and decides.
    // In the case with the first closer of its kind, the inner pair takes the letter before it and
    // its closer removes it from the stack, which leaves the last closer to the outer pair.
    const Case cases[] = {
        {"a pair around a letter of the base", U"x (y) z"},
        {"a pair around the other direction takes the letter before", std::u32string(U"x (") + a + U") " + b},
        {"a pair at the start takes the base", std::u32string(U"(") + a + U")"},
        {"no strong letter before: weak", std::u32string(U"1 (") + a + U")"},
        {"an opener without its closer", U"x (y z"},
        {"a closer without an opener", U"x) y"},
        {"crossed kinds: only the top of the stack closes", U"a ( b [ c ) d ] e"},
        {"the closer taken is the first of its kind", std::u32string(U"x (") + a + U" (" + b + U") y)"},
        {"all four kinds nested", U"a <({[x]})> b"},
        {"three open at once", repeat(U"(", 3) + U"x" + repeat(U")", 3)},
        {"four open at once: the stack is full", repeat(U"(", 4) + U"x" + repeat(U")", 4)},
        {"five open at once: the fifth stays neutral, pairs after it still pair", repeat(U"(", 5) + U"x" + repeat(U")", 5) + U"(y)"},
        {"a full stack emptied and filled again", repeat(U"[", 4) + repeat(U"]", 4) + repeat(U"(", 4) + repeat(U")", 4)},
        {"sixty-four open at once", repeat(U"(", 64) + U"x" + repeat(U")", 64) + U"(y)"},
        {"thousands of pairs one after another", repeat(std::u32string(U"(") + a + U")", 3000)},
        {"thousands of openers, never closed", repeat(U"(", 5000)},
        {"thousands of openers, then their closers", repeat(U"(", 2000) + std::u32string(1, b) + repeat(U")", 2000)},
    };
    for (const Case &c : cases) {
        // Both directions are tried on the same text, because the rule for a letter of the base
        // makes most cases take a different path.
        for (const KavCGuiBaseDir_t base : {KAV_BASE_DIR_LTR, KAV_BASE_DIR_RTL}) {
            SCOPED_TRACE(std::string(c.name) + (base == KAV_BASE_DIR_RTL ? ", RTL" : ", LTR"));
            // Stops at the first mismatch; going on could print vectors of thousands of entries
            // again and again.
            ASSERT_EQ(classes(c.text, base), modelClasses(c.text, base));
        }
    }
    // A few by hand: the model itself is checked too.
    const std::u32string crossed = U"a ( b [ c ) d ] e";
    // Agreement with the model alone would miss an error that both share, so these indices are
    // checked against values worked out by hand. The text has a space between its letters, so
    // letter n stands at index 2n.
    const std::vector<KavCGuiBaseDir_t> got = classes(crossed, KAV_BASE_DIR_LTR);
    ASSERT_EQ(got.size(), crossed.size());
    EXPECT_EQ(got[2], KAV_BASE_DIR_LTR);      // ( holds a letter of the base
    EXPECT_EQ(got[6], KAV_BASE_DIR_LTR);      // [ likewise, on top of it
    EXPECT_EQ(got[10], KAV_BASE_DIR_NEUTRAL); // ) is not the top's kind
    EXPECT_EQ(got[14], KAV_BASE_DIR_LTR);     // ] closes [
    // Five openers around x, their five closers, then "(y)".
    const std::vector<KavCGuiBaseDir_t> over = classes(repeat(U"(", 5) + U"x" + repeat(U")", 5) + U"(y)", KAV_BASE_DIR_LTR);
    // The length is asserted first, because the lines below index into the vector: 5 openers, the
    // x, 5 closers and 3 more letters make 14.
    ASSERT_EQ(over.size(), 14u);
    EXPECT_EQ(over[0], KAV_BASE_DIR_LTR);       // the x lies inside every pair
    EXPECT_EQ(over[3], KAV_BASE_DIR_LTR);       // the fourth opener fills the stack
    EXPECT_EQ(over[4], KAV_BASE_DIR_NEUTRAL);   // the fifth stays neutral
    EXPECT_EQ(over[6], KAV_BASE_DIR_LTR);       // the first closer pairs with the fourth opener
    EXPECT_EQ(over[10], KAV_BASE_DIR_NEUTRAL);  // the stack is empty for the fifth closer
    EXPECT_EQ(over[11], KAV_BASE_DIR_LTR);      // and pairing goes on after it
    EXPECT_EQ(over[13], KAV_BASE_DIR_LTR);
}

// Random paragraphs of letters, digits, spaces and brackets, with runs of
// openers deep enough to pass the stack's bound now and then.
TEST(KavCBiDi, RandomBracketPairsMatchTheModel) {
    const std::u32string alphabet = U"ab\u05D0\u05D11 ([{<)]}>";
    // The fixed seed gives the same paragraphs on each run, so a failure can be repeated.
    kavtest::Rng rng(7125);
    for (int n = 0; n < 600; ++n) {
        std::u32string t;
        // Every tenth paragraph may have up to 400 draws, the others up to 60. The 1 added keeps
        // the paragraph from being empty.
        const int len = 1 + static_cast<int>(rng.below(n % 10 == 0 ? 400 : 60));
        for (int i = 0; i < len; ++i) {
            // About one draw in forty first adds a run of 1 to 70 copies of one opener. Such runs
            // come on top of len, so the text can be longer than len letters.
            if (rng.below(40) == 0) t += std::u32string(1 + rng.below(70), U"([{<"[rng.below(4)]);
            t += alphabet[rng.below(alphabet.size())];
        }
        for (const KavCGuiBaseDir_t base : {KAV_BASE_DIR_LTR, KAV_BASE_DIR_RTL}) {
            ASSERT_EQ(classes(t, base), modelClasses(t, base)) << utf8(t) << " base " << int(base);
        }
    }
}

TEST(KavCBiDi, PositionMapAndQueries) {
    std::vector<uint16_t> map;
    const std::string in = "ab" + A + B + "c";
    EXPECT_EQ(para(in, KAV_BASE_DIR_LTR, &map), "ab" + B + A + "c");
    // Entry v holds the logical index of the letter shown at v, with the top bit set when that
    // letter runs right to left. Visual place 2 shows the second Hebrew letter, logical 3, hence
    // 0x8003.
    EXPECT_EQ(map, (std::vector<uint16_t>{0, 1, 0x8003, 0x8002, 4}));
    bool rtl = false;
    // The length passed is in bytes, 7 here, while positions count letters, 5 here. The flag is
    // reported through the last argument, which may be null.
    EXPECT_EQ(_kav_bidi_get_logical_pos(in.c_str(), nullptr, static_cast<uint32_t>(in.size()), KAV_BASE_DIR_LTR, 2, &rtl), 3);
    EXPECT_TRUE(rtl);
    // rtl is still true from the previous query, so the check for false also proves that the call
    // writes it.
    EXPECT_EQ(_kav_bidi_get_visual_pos(in.c_str(), nullptr, static_cast<uint16_t>(in.size()), KAV_BASE_DIR_LTR, 4, &rtl), 4);
    EXPECT_FALSE(rtl);
    char *txt = nullptr;
    // With a pointer to receive it, the query also hands back the visual text, which the caller
    // has to free with kav_mem_free.
    EXPECT_EQ(_kav_bidi_get_visual_pos(in.c_str(), &txt, static_cast<uint16_t>(in.size()), KAV_BASE_DIR_LTR, 2, nullptr), 3);
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(std::string(txt), "ab" + B + A + "c");
    kav_mem_free(txt);
    // Beyond the paragraph, or an empty one: no position.
    EXPECT_EQ(_kav_bidi_get_visual_pos(in.c_str(), nullptr, static_cast<uint16_t>(in.size()), KAV_BASE_DIR_LTR, 5, nullptr), 0xFFFF);
    EXPECT_EQ(_kav_bidi_get_logical_pos(in.c_str(), nullptr, static_cast<uint32_t>(in.size()), KAV_BASE_DIR_LTR, 5, nullptr), 0xFFFF);
    EXPECT_EQ(_kav_bidi_get_logical_pos("", nullptr, 0, KAV_BASE_DIR_LTR, 0, nullptr), 0xFFFF);
}

// A map entry has 15 bits of index: a longer paragraph is still reordered
// but gets no map, and the queries find nothing rather than wrapped indices.
TEST(KavCBiDi, ParagraphTooLongForTheMapGetsNone) {
    std::string in;
    // Alternating directions make many short runs, so the reordering has real work to do before
    // the plain tail.
    for (int i = 0; i < 20000; i++) in += (i % 2 == 0 ? "a" : A);
    ASSERT_EQ(kav_txt_utf8_get_length(in.c_str()), 20000u);
    in += std::string(20000, 'b');  // 40,000 letters, 50,000 bytes
    std::string out(in.size() + 1, '\x7F');
    std::vector<uint16_t> map(40000, 0xABCD);
    _kav_bidi_process_paragraph(in.c_str(), out.data(), static_cast<uint32_t>(in.size()), KAV_BASE_DIR_LTR, map.data(), 40000);
    EXPECT_EQ(out.substr(0, 3), "a" + A);
    EXPECT_EQ(out[in.size()], '\0');
    // The map is left exactly as it was, not partly filled: each of the 40,000 entries still has
    // its starting value.
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](uint16_t m) { return m == 0xABCD; }));
    // 50,000 bytes still fit into 16 bits, so this cast does not shorten the text for the visual
    // query.
    const uint16_t len16 = static_cast<uint16_t>(in.size());
    // The positions lie at the start, on both sides of the 15-bit limit and on the last letter.
    // Low positions must fail too, since it is the length of the paragraph that rules out a map.
    for (const uint32_t pos : {0u, 5u, 32767u, 32768u, 39999u}) {
        SCOPED_TRACE(pos);
        // The pointer starts as something other than null, so the null found afterwards must have
        // been written by the call. The value is not dereferenced.
        char *txt = reinterpret_cast<char *>(1);
        EXPECT_EQ(_kav_bidi_get_logical_pos(in.c_str(), &txt, static_cast<uint32_t>(in.size()), KAV_BASE_DIR_LTR, pos, nullptr), 0xFFFF);
        EXPECT_EQ(txt, nullptr);
        EXPECT_EQ(_kav_bidi_get_visual_pos(in.c_str(), nullptr, len16, KAV_BASE_DIR_LTR, pos, nullptr), 0xFFFF);
    }
    // 32,767 letters still get their map; the last one is found.
    const std::string edge(32767, 'x');
    // 32,767 letters have the indices 0 to 32,766, and the highest of these still fits beside the
    // direction bit.
    EXPECT_EQ(_kav_bidi_get_visual_pos(edge.c_str(), nullptr, static_cast<uint16_t>(edge.size()), KAV_BASE_DIR_LTR, 32766, nullptr), 32766);
}

// Over random mixed texts: the visual text holds the same letters (brackets
// of reversed runs mirrored), the map is a permutation, and the two queries
// invert each other.
TEST(KavCBiDi, RandomTextsArePermutations) {
    // The accented letter takes two bytes but is left-to-right, so byte length and direction vary
    // independently of each other.
    const std::vector<std::string> alphabet = {"a", "b", A, B, G, "1", "2", " ", "(", ")", ".", ",", "#", "\xC3\xA9"};
    std::mt19937 rng(125);
    // Swaps a bracket for its partner and returns other bytes unchanged. It can work on single
    // bytes, because the parts of a multi-byte letter are 0x80 or higher and do not match a
    // bracket.
    auto mirror = [](char c) {
        const std::string o = "<({[", cl = ">)}]";
        if (o.find(c) != std::string::npos) return cl[o.find(c)];
        if (cl.find(c) != std::string::npos) return o[cl.find(c)];
        return c;
    };
    for (int n = 0; n < 400; n++) {
        std::string in;
        const int letters = 1 + static_cast<int>(rng() % 14);
        for (int i = 0; i < letters; i++) in += alphabet[rng() % alphabet.size()];
        for (const KavCGuiBaseDir_t dir : {KAV_BASE_DIR_LTR, KAV_BASE_DIR_RTL, KAV_BASE_DIR_AUTO}) {
            std::vector<uint16_t> map;
            const std::string out = para(in, dir, &map);
            ASSERT_EQ(map.size(), static_cast<size_t>(letters));
            std::vector<bool> seen(static_cast<size_t>(letters), false);
            // There are as many entries as letters, each within range and none seen twice, which
            // together makes the map a permutation. The direction bit is masked off first.
            for (uint16_t m : map) {
                ASSERT_LT(m & 0x7FFFu, static_cast<uint32_t>(letters)) << in;
                ASSERT_FALSE(seen[m & 0x7FFFu]) << in;
                seen[m & 0x7FFFu] = true;
            }
            std::string a = out, b = in;
            for (char &c : a) c = mirror(c);
            for (char &c : b) c = mirror(c);
            // Each text is joined with its mirrored copy, so a bracket contributes both shapes
            // whether or not it was turned: an input ( gives ( and ), and an output ) gives the
            // same two. After sorting, the sums must be equal.
            std::string sa = a + out, sb = b + in;
            std::sort(sa.begin(), sa.end());
            std::sort(sb.begin(), sb.end());
            ASSERT_EQ(sa, sb) << in;
            for (uint32_t v = 0; v < static_cast<uint32_t>(letters); v++) {
                // The trip goes from visual place v to a logical index and back, and has to end at
                // v. With AUTO both queries must settle on the same base direction for this to
                // hold.
                const uint16_t l = _kav_bidi_get_logical_pos(in.c_str(), nullptr, static_cast<uint32_t>(in.size()), dir, v, nullptr);
                ASSERT_EQ(_kav_bidi_get_visual_pos(in.c_str(), nullptr, static_cast<uint16_t>(in.size()), dir, l, nullptr), v) << in;
            }
        }
    }
}

// Random texts of the four classes and brackets against python3's model of
// the rules: the same visual text and map, and the two queries answer with
// inverse permutations.
TEST(KavCBiDi, ReorderingMatchesPythonModel) {
    // The fields are the base direction, the input text, the expected visual text and the expected
    // map as numbers joined by commas.
    const auto cases = kavtest::oracleCases("gui_bidi", 4, 1500);
    for (const auto &c : cases) {
        const KavCGuiBaseDir_t dir = static_cast<KavCGuiBaseDir_t>(std::stoi(c[0]));
        const std::string in = kavtest::oracleBytes(c[1]);
        SCOPED_TRACE("dir " + c[0] + " text " + c[1]);
        std::vector<uint16_t> map;
        ASSERT_EQ(para(in, dir, &map), kavtest::oracleBytes(c[2]));
        std::string want;
        // Entries are written in decimal with the direction bit included, so a right-to-left
        // letter with index 3 appears as 32771. A wrong direction therefore fails here even if the
        // index is right.
        for (size_t k = 0; k < map.size(); k++) want += (k ? "," : "") + std::to_string(map[k]);
        ASSERT_EQ(want, c[3]);
        for (uint32_t v = 0; v < map.size(); v++) {
            bool rtl = false;
            // The query must agree with the map in both parts: the index without the top bit, and
            // the direction from that bit. The way back then has to return the visual place v.
            const uint16_t l = _kav_bidi_get_logical_pos(in.c_str(), nullptr, static_cast<uint32_t>(in.size()), dir, v, &rtl);
            ASSERT_EQ(l, map[v] & 0x7FFFu);
            ASSERT_EQ(rtl, (map[v] & KAV_BIDI_RTL_FLAG) != 0);
            ASSERT_EQ(_kav_bidi_get_visual_pos(in.c_str(), nullptr, static_cast<uint16_t>(in.size()), dir, l, nullptr), v);
        }
    }
}

TEST(KavCBiDi, WholeTextKeepsItsLineBreaks) {
    // The text starts with an empty paragraph and has both a two-byte and a one-byte line break.
    // The breaks keep their place and byte order, and letters are reordered within their own
    // paragraph.
    const std::string in = "\n" + A + B + "\r\nab " + G + "\n";
    std::string out(in.size() + 1, '\x7F');
    char *end = _kav_bidi_process(in.c_str(), out.data(), KAV_BASE_DIR_LTR);
    // The returned pointer is the end of the written text. It lies exactly as many bytes from the
    // start as the input is long, since reordering and copied breaks keep the length.
    EXPECT_EQ(end, out.data() + in.size());
    EXPECT_EQ(std::string(out.c_str()), "\n" + B + A + "\r\nab " + G + "\n");
}

}  // namespace
