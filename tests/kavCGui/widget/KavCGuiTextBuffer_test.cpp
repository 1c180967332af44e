/*
 * Runs the text buffer's C functions and compares each result with fixed examples, with rows
 * computed in advance by a model, or with values recomputed from the text. Tests build buffers
 * through make(), edit them with ins() and rep(), and read them back with text().
 * expectConsistent() then derives the line starts afresh and checks the stored ranges. Several
 * tests also read the struct's own fields, such as undo_count and undo_bytes, because merging and
 * eviction of undo records don't show in the text alone.
 */
#include "kavCGui/widget/textview/KavCGuiTextBuffer.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

using Buf = std::unique_ptr<KavCGuiTextBuffer_t, void (*)(KavCGuiTextBuffer_t *)>;
// An empty string doesn't reach set_text, so make() gives a buffer just as create left it. The
// checks here are EXPECT, since ASSERT can't be used in a function that returns a value.
Buf make(const std::string &text = "") {
    // The destroy function travels with the pointer, so assigning a new make() to an existing Buf
    // destroys the old buffer first held there.
    Buf b(kav_textbuffer_create(), kav_textbuffer_destroy);
    EXPECT_NE(b.get(), nullptr);
    if (!text.empty()) {
        EXPECT_TRUE(kav_textbuffer_set_text(b.get(), text.data(), static_cast<uint32_t>(text.size())));
    }
    return b;
}
// Uses the reported length rather than the closing NUL, so a NUL byte within the text is kept and
// compared too.
std::string text(const KavCGuiTextBuffer_t *b) { return std::string(kav_textbuffer_get_text(b), kav_textbuffer_get_length(b)); }
uint32_t ins(KavCGuiTextBuffer_t *b, uint32_t pos, const std::string &t) {
    return kav_textbuffer_insert(b, pos, t.data(), static_cast<uint32_t>(t.size()));
}
// Replaces the bytes [s, e) and returns the offset just past the new text, or KAV_TEXTBUFFER_NONE
// when the edit is refused. Replacing [10, 20) by 300 bytes returns 310.
uint32_t rep(KavCGuiTextBuffer_t *b, uint32_t s, uint32_t e, const std::string &t) {
    return kav_textbuffer_replace(b, s, e, t.data(), static_cast<uint32_t>(t.size()));
}

// The line index, the invariants of the ranges and the NUL, checked against
// the text itself.
void expectConsistent(const KavCGuiTextBuffer_t *b) {
    const std::string t = text(b);
    ASSERT_EQ(kav_textbuffer_get_text(b)[t.size()], '\0');
    EXPECT_EQ(t.find('\r'), std::string::npos);
    // The first line starts at 0 even in an empty text, and each '\n' opens another line, also
    // when it is the last byte: "a\n" has the starts 0 and 2, so it counts as two lines.
    std::vector<uint32_t> starts{0};
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\n') starts.push_back(static_cast<uint32_t>(i + 1));
    ASSERT_EQ(kav_textbuffer_get_line_count(b), starts.size());
    for (uint32_t i = 0; i < starts.size(); ++i) ASSERT_EQ(kav_textbuffer_get_line_start(b, i), starts[i]) << i;
    for (uint32_t i = 0; i < b->range_count; ++i) {
        EXPECT_LT(b->ranges[i].start, b->ranges[i].end);
        EXPECT_LE(b->ranges[i].end, b->length);
        // longest_range is checked as an upper bound on the length of each range, not as the exact
        // maximum, so it may stay too large after a range shrinks. It must not be too small.
        EXPECT_LE(b->ranges[i].end - b->ranges[i].start, b->longest_range);
        if (i > 0) {
            // Ranges are kept in order of their start. Equal starts and overlaps are allowed, as
            // only the starts are compared.
            EXPECT_LE(b->ranges[i - 1].start, b->ranges[i].start);
        }
    }
}

struct Recorder {
    std::vector<KavCGuiTextChange_t> changes;
    // Copies the change by value, so a test can read it after the callback has returned. The user
    // pointer given to add_listener must be a Recorder.
    static void cb(void *user, KavCGuiTextBuffer_t *, const KavCGuiTextChange_t *c) {
        static_cast<Recorder *>(user)->changes.push_back(*c);
    }
};

}  // namespace

// Random sequences of typing, deleting, replacing, undo, redo, seals, groups,
// set_modified, budget changes and clears against the python model: text,
// line index, can_undo/can_redo, modified and the offsets returned agree
// after every operation.
TEST(KavCGuiTextBuffer, UndoHistoryAgreesWithModel) {
    // The nine fields of a case are the operation, two numbers, the argument bytes, then what must
    // hold afterwards: text, can_undo, can_redo, modified and the returned offset.
    const auto cases = kavtest::oracleCases("gui_textbuffer_undo", 9, 3000);
    Buf b = make();
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("line " + std::to_string(++n) + ": " + c[0]);
        const std::string op = c[0];
        // Both numbers are parsed for each operation, also for those that don't use them, so the
        // fields must hold digits: stoul throws on anything else.
        const auto a = static_cast<uint32_t>(std::stoul(c[1]));
        const auto e = static_cast<uint32_t>(std::stoul(c[2]));
        const std::string arg = kavtest::oracleBytes(c[3]);
        // "-" stands for no returned offset: it stays for operations without one, such as "move"
        // or "setmod", and for an undo or redo that returned false. An edit that was refused gives
        // "none" instead.
        std::string ret = "-";
        auto num = [](uint32_t v) { return v == KAV_TEXTBUFFER_NONE ? std::string("none") : std::to_string(v); };
        if (op == "new") {
            // State carries over from case to case until the next "new", which swaps in another
            // buffer. That is why the checks below are ASSERTs: after one mismatch the following
            // cases would start from the wrong text.
            b = make();
            ASSERT_TRUE(kav_textbuffer_set_text(b.get(), arg.data(), static_cast<uint32_t>(arg.size())));
        } else if (op == "type" || op == "repl") {
            ret = num(rep(b.get(), a, e, arg));
        } else if (op == "del") {
            ret = num(kav_textbuffer_replace(b.get(), a, e, nullptr, 0));
        } else if (op == "undo" || op == "redo") {
            uint32_t out = 0;
            // The condition picks the call and runs just that one; out is used only if it
            // succeeded.
            if (op == "undo" ? kav_textbuffer_undo(b.get(), &out) : kav_textbuffer_redo(b.get(), &out))
                ret = std::to_string(out);
        } else if (op == "move") {
            kav_textbuffer_seal_undo(b.get());
        } else if (op == "begin") {
            kav_textbuffer_begin_action(b.get());
        } else if (op == "end") {
            kav_textbuffer_end_action(b.get());
        } else if (op == "setmod") {
            kav_textbuffer_set_modified(b.get(), a != 0);
        } else if (op == "limit") {
            kav_textbuffer_set_undo_limit(b.get(), a);
        } else if (op == "clear") {
            kav_textbuffer_clear_undo(b.get());
        } else {
            FAIL() << "unknown op";
        }
        ASSERT_EQ(text(b.get()), kavtest::oracleBytes(c[4]));
        ASSERT_EQ(kav_textbuffer_can_undo(b.get()) ? "1" : "0", c[5]);
        ASSERT_EQ(kav_textbuffer_can_redo(b.get()) ? "1" : "0", c[6]);
        ASSERT_EQ(kav_textbuffer_get_modified(b.get()) ? "1" : "0", c[7]);
        ASSERT_EQ(ret, c[8]);
        expectConsistent(b.get());
        // undo_bytes must equal the sum of deleted and inserted bytes over the records. The budget
        // given to set_undo_limit is spent in these bytes, so a running total that drifts would
        // evict too early or too late.
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < b->undo_count; ++i) bytes += b->undo[i].del_len + b->undo[i].ins_len;
        ASSERT_EQ(bytes, b->undo_bytes);
    }
}

// A case holds text, needle, start offset, flags and the expected offset, which is negative when
// nothing should be found.
TEST(KavCGuiTextBuffer, FindAgreesWithModel) {
    const auto cases = kavtest::oracleCases("gui_textbuffer_find", 5, 1000);
    for (const auto &c : cases) {
        const std::string t = kavtest::oracleBytes(c[0]);
        const std::string needle = kavtest::oracleBytes(c[1]);
        SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2] + " " + c[3]);
        Buf b = make(t);
        // 7 is a marker: a search without a match must leave end as it was, so the value is
        // checked again in that branch.
        uint32_t end = 7;
        const uint32_t got = kav_textbuffer_find(b.get(), needle.c_str(), static_cast<uint32_t>(std::stoul(c[2])),
                                                 static_cast<uint32_t>(std::stoul(c[3])), &end);
        const int64_t want = std::stoll(c[4]);
        if (want < 0) {
            EXPECT_EQ(got, KAV_TEXTBUFFER_NONE);
            EXPECT_EQ(end, 7u);
        } else {
            EXPECT_EQ(got, static_cast<uint32_t>(want));
            // The end lies needle.size() bytes after the start also when letter case is ignored,
            // so a match has as many bytes as its needle.
            EXPECT_EQ(end, got + needle.size());
        }
    }
}

// In "concat cat" the needle "cat" occurs at 3 and 7, and the text is 10 bytes long. The word flag
// skips 3 because an 'n' stands before it. Backwards from 10 the match at 7 counts, since it ends
// exactly at 10.
TEST(KavCGuiTextBuffer, FindExamples) {
    Buf b = make("concat cat");
    EXPECT_EQ(kav_textbuffer_find(b.get(), "cat", 0, KAV_TEXTBUFFER_FIND_WORD, nullptr), 7u);
    EXPECT_EQ(kav_textbuffer_find(b.get(), "cat", 0, 0, nullptr), 3u);
    EXPECT_EQ(kav_textbuffer_find(b.get(), "cat", 10, KAV_TEXTBUFFER_FIND_BACK, nullptr), 7u);
    EXPECT_EQ(kav_textbuffer_find(b.get(), "CAT", 0, KAV_TEXTBUFFER_FIND_CASE, nullptr), KAV_TEXTBUFFER_NONE);
    // Backwards from below the needle's length: nothing ends before `from`,
    // and the start does not wrap to far past the text.
    EXPECT_EQ(kav_textbuffer_find(b.get(), "cat", 2, KAV_TEXTBUFFER_FIND_BACK, nullptr), KAV_TEXTBUFFER_NONE);
    // With the wrap flag the backward search goes on from the text's end, so from 2 it reaches the
    // last match, at 7.
    EXPECT_EQ(kav_textbuffer_find(b.get(), "cat", 2, KAV_TEXTBUFFER_FIND_BACK | KAV_TEXTBUFFER_FIND_WRAP, nullptr),
              7u);
    // Never a match on a continuation byte.
    Buf u = make("\xC3\xA9\xA9");
    EXPECT_EQ(kav_textbuffer_find(u.get(), "\xA9", 0, 0, nullptr), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(kav_textbuffer_find(nullptr, "a", 0, 0, nullptr), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(kav_textbuffer_find(b.get(), "", 0, 0, nullptr), KAV_TEXTBUFFER_NONE);
    // A needle of 11 bytes can't fit in a text of 10 and gives no match.
    EXPECT_EQ(kav_textbuffer_find(b.get(), "concat cat!", 0, 0, nullptr), KAV_TEXTBUFFER_NONE);
}

TEST(KavCGuiTextBuffer, FoldsLineEndsAndChoosesEolMode) {
    struct Case {
        const char *name;
        std::string in;
        std::string folded;
        uint32_t mode;
        bool mixed;
        std::string exported;
    };
    // Mode 0 is LF, 1 is CRLF and 2 is CR. The most frequent kind wins, a tie goes to the lower
    // number, and a text without line ends gets 0. A CR directly before an LF pairs with it:
    // "\r\r\n" is one CR and one CRLF, a tie that gives mode 1, so the export writes CRLF twice.
    const Case cases[] = {
        {"no line end", "abc", "abc", 0, false, "abc"},
        {"two CRLF one LF", "a\r\nb\r\nc\nd", "a\nb\nc\nd", 1, true, "a\r\nb\r\nc\r\nd"},
        {"LF ties CRLF", "a\nb\r\nc", "a\nb\nc", 0, true, "a\nb\nc"},
        {"CRLF ties CR", "a\rb\r\nc", "a\nb\nc", 1, true, "a\r\nb\r\nc"},
        {"lone CR last", "ab\r", "ab\n", 2, false, "ab\r"},
        {"CR beats LF", "a\rb\rc\n", "a\nb\nc\n", 2, true, "a\rb\rc\r"},
        {"CR CR LF", "\r\r\n", "\n\n", 1, true, "\r\n\r\n"},
        {"only LF", "\n\n", "\n\n", 0, false, "\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buf b = make(c.in);
        EXPECT_EQ(text(b.get()), c.folded);
        EXPECT_EQ(kav_textbuffer_get_eol(b.get()), c.mode);
        EXPECT_EQ(kav_textbuffer_had_mixed_eol(b.get()), c.mixed);
        // Loading a text sets the saved state, so the buffer isn't modified even when folding
        // changed the bytes.
        EXPECT_FALSE(kav_textbuffer_get_modified(b.get()));
        uint32_t len = 0;
        EXPECT_EQ(kavtest::takeText(kav_textbuffer_copy_text_eol(b.get(), &len)), c.exported);
        EXPECT_EQ(len, c.exported.size());
        expectConsistent(b.get());
    }
    // Inserted text folds too; switching the mode counts as a change.
    Buf b = make("x");
    // The returned offset counts the folded text: three bytes go in, "\n\n" is stored, and the
    // result is 1 + 2 = 3, not 4.
    EXPECT_EQ(ins(b.get(), 1, "\r\n\r"), 3u);
    EXPECT_EQ(text(b.get()), "x\n\n");
    // The insert has already set modified, so it is cleared first; otherwise the check after
    // set_eol would pass without set_eol doing anything.
    kav_textbuffer_set_modified(b.get(), false);
    kav_textbuffer_set_eol(b.get(), 2);
    EXPECT_TRUE(kav_textbuffer_get_modified(b.get()));
    // The inserted text held both a CRLF and a CR, and still the mixed flag reads false here; in
    // the table above it was true for loaded texts that mixed kinds.
    EXPECT_FALSE(kav_textbuffer_had_mixed_eol(b.get()));
}

// Each malformed byte is one U+FFFD letter of length 1.
TEST(KavCGuiTextBuffer, DecodesMalformedBytesOneByOne) {
    struct Case {
        const char *name;
        std::string in;
        std::vector<uint32_t> letters;
    };
    // Some strings are split, as in "\x80" "a", because a \x escape takes in every hex digit after
    // it and would swallow the 'a'. A sequence cut short gives one U+FFFD for each of its bytes:
    // E2 82 at the end is two letters, while the full E2 82 AC is the single letter 0x20AC.
    const Case cases[] = {
        {"ascii", "ab", {'a', 'b'}},
        {"two three four", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
        {"lone continuation", "\x80" "a", {0xFFFD, 'a'}},
        {"overlong two", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"overlong three", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above 10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"cut at end", "a\xE2\x82", {'a', 0xFFFD, 0xFFFD}},
        {"bad lead F8", "\xF8" "b", {0xFFFD, 'b'}},
        {"broken middle", "\xE2" "a\xAC", {0xFFFD, 'a', 0xFFFD}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buf b = make(c.in);
        std::vector<uint32_t> got, starts;
        for (uint32_t p = 0; p < kav_textbuffer_get_length(b.get()); p = kav_textbuffer_next_char(b.get(), p)) {
            got.push_back(kav_textbuffer_get_char(b.get(), p));
            starts.push_back(p);
        }
        EXPECT_EQ(got, c.letters);
        // Walking back finds the same starts.
        std::vector<uint32_t> back;
        // prev_char must land on the same starts as next_char, also in malformed text; otherwise
        // moving left and right over the same bytes would stop at different places.
        for (uint32_t p = kav_textbuffer_get_length(b.get()); p > 0;) {
            p = kav_textbuffer_prev_char(b.get(), p);
            back.insert(back.begin(), p);
        }
        EXPECT_EQ(back, starts);
        // An offset past the end is taken as the end. None of these texts has a line break, so the
        // column there is the number of letters.
        EXPECT_EQ(kav_textbuffer_get_column(b.get(), 1000), c.letters.size());
    }
    Buf b = make("ab");
    // Reading at the end gives 0. An offset of 9 in a text of 2 bytes is brought to 2 by both
    // steps; prev_char doesn't then go on to 1.
    EXPECT_EQ(kav_textbuffer_get_char(b.get(), 2), 0u);
    EXPECT_EQ(kav_textbuffer_next_char(b.get(), 9), 2u);
    EXPECT_EQ(kav_textbuffer_prev_char(b.get(), 9), 2u);
    EXPECT_EQ(kav_textbuffer_prev_char(b.get(), 0), 0u);
}

TEST(KavCGuiTextBuffer, LinesWordsAndRanges) {
    // The lines start at 0, 8 and 21, and the text is 25 bytes long. "three_3" fills bytes 9 to
    // 15, U+00A0 takes 17 and 18, and the second line break is at 20.
    Buf b = make("one two\n\tthree_3 \xC2\xA0x\nlast");
    EXPECT_EQ(kav_textbuffer_get_line_count(b.get()), 3u);
    EXPECT_EQ(kav_textbuffer_get_line_end(b.get(), 0), 7u);
    EXPECT_EQ(kav_textbuffer_get_line_end(b.get(), 2), kav_textbuffer_get_length(b.get()));
    EXPECT_EQ(kav_textbuffer_get_line_end(b.get(), 3), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(kav_textbuffer_get_line_start(b.get(), 3), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(kav_textbuffer_get_line_of(b.get(), 7), 0u);
    EXPECT_EQ(kav_textbuffer_get_line_of(b.get(), 8), 1u);
    EXPECT_EQ(kav_textbuffer_get_line_of(b.get(), 999), 2u);
    EXPECT_EQ(kav_textbuffer_word_start(b.get(), 6), 4u);
    EXPECT_EQ(kav_textbuffer_word_end(b.get(), 9), 16u);  // "three_3"
    EXPECT_EQ(kav_textbuffer_word_end(b.get(), 17), 17u);  // U+00A0 is no word letter
    // From 8 to 20 there are 12 bytes but 11 letters, as U+00A0 takes two bytes.
    EXPECT_EQ(kav_textbuffer_get_column(b.get(), 20), 11u);  // letters, not bytes
    EXPECT_TRUE(kav_textbuffer_is_word_char(0xE9));
    // U+FFFD is in this list, so a malformed byte ends a word just as a space or a hyphen does.
    for (uint32_t cp : {0xA0u, 0xBFu, 0xD7u, 0xF7u, 0x2000u, 0x206Fu, 0x3000u, 0xFF0Fu, 0xFFFDu, 0x2Du})
        EXPECT_FALSE(kav_textbuffer_is_word_char(cp)) << cp;
    EXPECT_EQ(kavtest::takeText(kav_textbuffer_copy_range(b.get(), 4, 7)), "two");
    EXPECT_EQ(kav_textbuffer_copy_range(b.get(), 5, 4), nullptr);
    // A range past the end gives no copy at all; it isn't shortened to the text, unlike the
    // offsets taken by get_line_of or next_char.
    EXPECT_EQ(kav_textbuffer_copy_range(b.get(), 0, 999), nullptr);
    // Out-of-range edits fail and change nothing.
    EXPECT_EQ(rep(b.get(), 5, 4, "x"), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(ins(b.get(), 999, "x"), KAV_TEXTBUFFER_NONE);
    EXPECT_FALSE(kav_textbuffer_delete(b.get(), 0, 999));
    // Replacing nothing by nothing succeeds and returns its offset but isn't a change, so modified
    // stays false below.
    EXPECT_EQ(rep(b.get(), 3, 3, ""), 3u);
    EXPECT_FALSE(kav_textbuffer_get_modified(b.get()));
}

TEST(KavCGuiTextBuffer, NullBufferChangesNothing) {
    EXPECT_STREQ(kav_textbuffer_get_text(nullptr), "");
    EXPECT_EQ(kav_textbuffer_get_length(nullptr), 0u);
    EXPECT_EQ(kav_textbuffer_get_line_start(nullptr, 0), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(kav_textbuffer_get_line_end(nullptr, 0), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(kav_textbuffer_insert(nullptr, 0, "a", 1), KAV_TEXTBUFFER_NONE);
    EXPECT_EQ(kav_textbuffer_replace(nullptr, 0, 0, "a", 1), KAV_TEXTBUFFER_NONE);
    EXPECT_FALSE(kav_textbuffer_set_text(nullptr, "a", 1));
    EXPECT_FALSE(kav_textbuffer_undo(nullptr, nullptr));
    EXPECT_EQ(kav_textbuffer_copy_text_eol(nullptr, nullptr), nullptr);
    EXPECT_EQ(kav_textbuffer_add_style(nullptr, nullptr), 0u);
    // The last three calls return nothing to compare; they pass by coming back without touching
    // the null pointer.
    kav_textbuffer_destroy(nullptr);
    kav_textbuffer_begin_action(nullptr);
    kav_textbuffer_set_undo_limit(nullptr, 1);
}

TEST(KavCGuiTextBuffer, TypingAndDeletingMergeIntoRecords) {
    Buf b = make();
    uint32_t at = 0;
    // Each insert starts at the offset the previous one returned, as typing does. The space closes
    // the first record, so 'c' opens a second.
    for (char c : std::string("ab cd")) at = ins(b.get(), at, std::string(1, c));
    ASSERT_EQ(b->undo_count, 2u);
    EXPECT_EQ(std::string(b->undo[0].ins_text), "ab ");
    EXPECT_EQ(std::string(b->undo[1].ins_text), "cd");
    uint32_t out = 0;
    ASSERT_TRUE(kav_textbuffer_undo(b.get(), &out));
    EXPECT_EQ(text(b.get()), "ab ");
    // Undoing an insert returns the offset where the removed text began: "cd" stood at 3.
    EXPECT_EQ(out, 3u);
    ASSERT_TRUE(kav_textbuffer_undo(b.get(), &out));
    EXPECT_EQ(text(b.get()), "");
    EXPECT_FALSE(kav_textbuffer_undo(b.get(), &out));

    // Three backspaces make one record; undo restores them all.
    b = make("hello");
    // Deletes [4, 5), [3, 4) and [2, 3), which leaves "he". Undo puts "llo" back and returns 5,
    // the end of the restored text.
    for (uint32_t p = 5; p > 2; --p) ASSERT_TRUE(kav_textbuffer_delete(b.get(), p - 1, p));
    ASSERT_EQ(b->undo_count, 1u);
    ASSERT_TRUE(kav_textbuffer_undo(b.get(), &out));
    EXPECT_EQ(text(b.get()), "hello");
    EXPECT_EQ(out, 5u);
    // Replacing a selection by one letter is sealed at once.
    EXPECT_EQ(rep(b.get(), 0, 2, "J"), 1u);
    EXPECT_EQ(ins(b.get(), 1, "e"), 2u);
    // The two records are the replacement and the insert after it; the backspaces undone before no
    // longer count.
    EXPECT_EQ(b->undo_count, 2u);
}

TEST(KavCGuiTextBuffer, ActionsUndoAsOneStep) {
    Buf b = make("abc");
    kav_textbuffer_begin_action(b.get());
    ins(b.get(), 0, "1");
    // Actions nest, and only the end that matches the first begin closes the step. The delete
    // after the inner end therefore still belongs to it, and a single undo brings back "abc".
    kav_textbuffer_begin_action(b.get());
    ins(b.get(), 1, "2");
    kav_textbuffer_end_action(b.get());
    kav_textbuffer_delete(b.get(), 4, 5);
    kav_textbuffer_end_action(b.get());
    kav_textbuffer_end_action(b.get());  // at depth 0: nothing
    EXPECT_EQ(text(b.get()), "12ab");
    uint32_t out = 0;
    ASSERT_TRUE(kav_textbuffer_undo(b.get(), &out));
    EXPECT_EQ(text(b.get()), "abc");
    EXPECT_FALSE(kav_textbuffer_can_undo(b.get()));
    ASSERT_TRUE(kav_textbuffer_redo(b.get(), &out));
    EXPECT_EQ(text(b.get()), "12ab");
    EXPECT_FALSE(kav_textbuffer_can_redo(b.get()));
}

// The budget evicts only records whose change is missing from the text
// first: with everything undone, what remains still redoes in order onto
// the text it was recorded on.
TEST(KavCGuiTextBuffer, BudgetNeverEvictsARecordThatAnotherRedoNeeds) {
    Buf b = make();
    ins(b.get(), 0, "aaaa ");
    // The next insert begins exactly where this one ended; sealing keeps the two from joining into
    // one record.
    kav_textbuffer_seal_undo(b.get());
    ins(b.get(), 5, "bbbb ");
    kav_textbuffer_seal_undo(b.get());
    ins(b.get(), 10, "cccc");
    ASSERT_TRUE(kav_textbuffer_undo(b.get(), nullptr));
    ASSERT_TRUE(kav_textbuffer_undo(b.get(), nullptr));
    ASSERT_TRUE(kav_textbuffer_undo(b.get(), nullptr));
    EXPECT_EQ(text(b.get()), "");
    // The records hold 5 + 5 + 4 = 14 bytes and all are undone, so the newest, "cccc", goes and 10
    // bytes fit the limit exactly. Dropping the oldest instead would leave "bbbb " to be put at
    // offset 5 of an empty text.
    kav_textbuffer_set_undo_limit(b.get(), 10);
    while (kav_textbuffer_redo(b.get(), nullptr)) {
    }
    EXPECT_EQ(text(b.get()), "aaaa bbbb ");
    // With a small budget the newest record survives alone, and undoing
    // everything left does not reach the saved state.
    b = make();
    kav_textbuffer_set_undo_limit(b.get(), 10);
    uint32_t at = 0;
    // The last word takes 13 bytes, more than the whole limit of 10, and its record is kept all
    // the same. Undoing it leaves the nineteen "w ", so the empty saved text can't be reached and
    // modified stays true.
    for (int w = 0; w < 20; ++w) at = ins(b.get(), at, w == 19 ? std::string("verylongword ") : std::string("w "));
    EXPECT_EQ(b->undo_count, 1u);
    while (kav_textbuffer_undo(b.get(), nullptr)) {
    }
    EXPECT_TRUE(kav_textbuffer_get_modified(b.get()));
}

TEST(KavCGuiTextBuffer, SavedPositionFollowsEditsAndUndo) {
    Buf b = make("x");
    ins(b.get(), 1, "a");
    kav_textbuffer_set_modified(b.get(), false);
    ins(b.get(), 2, "b");
    EXPECT_EQ(b->undo_count, 2u);  // the saved state is not merged into
    EXPECT_TRUE(kav_textbuffer_get_modified(b.get()));
    kav_textbuffer_undo(b.get(), nullptr);
    EXPECT_FALSE(kav_textbuffer_get_modified(b.get()));
    kav_textbuffer_undo(b.get(), nullptr);
    // The saved text is "xa". Undo has gone back to "x", and typing "z" drops the redo records
    // that led to "xa". Undoing to "x" again is therefore still a modified state, although "x" was
    // the text first loaded.
    ins(b.get(), 1, "z");  // the saved state was among the dropped redo records
    EXPECT_TRUE(kav_textbuffer_get_modified(b.get()));
    kav_textbuffer_undo(b.get(), nullptr);
    EXPECT_TRUE(kav_textbuffer_get_modified(b.get()));
}

// Boundaries of ranges around edits: at the start a range moves, at its
// end it stays, strictly inside it grows; deletions cut or drop ranges.
TEST(KavCGuiTextBuffer, StyleRangesFollowEdits) {
    struct Case {
        const char *name;
        uint32_t start, end;  // edited span
        std::string added;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // of the range [4, 8) afterwards
    };
    // For "replace inside" the end moves by the difference in length: 8 - 1 + 3 = 10. For "delete
    // over start" the part from 6 to 8 survives and slides back by 4 to [2, 4). A replacement that
    // covers the whole range drops it, and the new text has no style.
    const Case cases[] = {
        {"insert at start", 4, 4, "xy", {{6, 10}}},
        {"insert at end", 8, 8, "xy", {{4, 8}}},
        {"insert inside", 5, 5, "xy", {{4, 10}}},
        {"insert before", 0, 0, "x", {{5, 9}}},
        {"delete over start", 2, 6, "", {{2, 4}}},
        {"delete inside", 5, 7, "", {{4, 6}}},
        {"delete all of it", 3, 9, "", {}},
        {"replace inside", 5, 6, "abc", {{4, 10}}},
        {"replace covering", 4, 8, "Q", {}},
    };
    KavCGuiTextStyle_t st{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buf b = make("0123456789ab");
        // Ids count from 1, because 0 is what add_style returns on failure.
        ASSERT_EQ(kav_textbuffer_add_style(b.get(), &st), 1u);
        ASSERT_TRUE(kav_textbuffer_apply_style(b.get(), 1, 4, 8));
        rep(b.get(), c.start, c.end, c.added);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        KavCGuiTextStyleRange_t out[4];
        const uint32_t n = kav_textbuffer_get_style_ranges(b.get(), 0, 100, out, 4);
        for (uint32_t i = 0; i < n; ++i) got.emplace_back(out[i].start, out[i].end);
        EXPECT_EQ(got, c.ranges);
        expectConsistent(b.get());
    }
    // A query over the tail of a long range still returns it; removing
    // style 0 from the middle splits it.
    Buf b = make(std::string(40, 'x'));
    kav_textbuffer_add_style(b.get(), &st);
    kav_textbuffer_add_style(b.get(), &st);
    kav_textbuffer_apply_style(b.get(), 1, 0, 20);
    kav_textbuffer_apply_style(b.get(), 2, 25, 30);
    KavCGuiTextStyleRange_t out[4];
    ASSERT_EQ(kav_textbuffer_get_style_ranges(b.get(), 18, 19, out, 4), 1u);
    EXPECT_EQ(out[0].id, 1u);
    // Id 0 stands for no particular style: here it takes [5, 10) out of a range of style 1. In
    // apply_style it names nothing and is refused, as checked below.
    kav_textbuffer_remove_style(b.get(), 0, 5, 10);
    ASSERT_EQ(kav_textbuffer_get_style_ranges(b.get(), 0, 40, out, 4), 3u);
    EXPECT_EQ(out[0].start, 0u);
    EXPECT_EQ(out[0].end, 5u);
    EXPECT_EQ(out[1].start, 10u);
    EXPECT_EQ(out[1].end, 20u);
    EXPECT_EQ(out[2].id, 2u);
    kav_textbuffer_remove_style(b.get(), 2, 0, 40);
    EXPECT_EQ(kav_textbuffer_get_style_ranges(b.get(), 0, 40, out, 4), 2u);
    kav_textbuffer_remove_style(b.get(), 0, 0, 40);
    EXPECT_EQ(b->range_count, 0u);
    // With the last range gone the bound goes back to 0 rather than keeping the old length.
    EXPECT_EQ(b->longest_range, 0u);
    EXPECT_FALSE(kav_textbuffer_apply_style(b.get(), 3, 0, 1));
    EXPECT_FALSE(kav_textbuffer_apply_style(b.get(), 0, 0, 1));
    EXPECT_TRUE(kav_textbuffer_apply_style(b.get(), 1, 50, 60));  // past the end: nothing
    EXPECT_EQ(b->range_count, 0u);
    EXPECT_EQ(kav_textbuffer_get_style(b.get(), 3), nullptr);
}

TEST(KavCGuiTextBuffer, ListenersHearEachChangeAndCannotEditFromTheirCallback) {
    Buf b = make("ab\ncd\nef");
    Recorder r;
    ASSERT_TRUE(kav_textbuffer_add_listener(b.get(), Recorder::cb, &r));
    EXPECT_FALSE(kav_textbuffer_add_listener(b.get(), nullptr, &r));
    // Removes "b\ncd\ne", six bytes with two line breaks, and adds three bytes with one. The line
    // counts in the change are breaks, not lines touched.
    rep(b.get(), 1, 7, "X\nY");
    ASSERT_EQ(r.changes.size(), 1u);
    const KavCGuiTextChange_t c = r.changes[0];
    EXPECT_EQ(c.pos, 1u);
    EXPECT_EQ(c.removed, 6u);
    EXPECT_EQ(c.added, 3u);
    EXPECT_EQ(c.first_line, 0u);
    EXPECT_EQ(c.lines_removed, 2u);
    EXPECT_EQ(c.lines_added, 1u);
    EXPECT_EQ(c.styles_only, 0u);

    // A listener's own edits are refused and change nothing.
    struct Meddler {
        std::vector<bool> results;
        static void cb(void *user, KavCGuiTextBuffer_t *buf, const KavCGuiTextChange_t *) {
            auto *m = static_cast<Meddler *>(user);
            m->results.push_back(kav_textbuffer_insert(buf, 0, "!", 1) != KAV_TEXTBUFFER_NONE);
            m->results.push_back(kav_textbuffer_set_text(buf, "z", 1));
            m->results.push_back(kav_textbuffer_undo(buf, nullptr));
            // These two return nothing, so their refusal shows later: either one would have
            // emptied the history, and can_undo must still be true.
            kav_textbuffer_set_undo_limit(buf, 0);
            kav_textbuffer_clear_undo(buf);
        }
    } m;
    ASSERT_TRUE(kav_textbuffer_add_listener(b.get(), Meddler::cb, &m));
    ins(b.get(), 0, "q");
    EXPECT_EQ(m.results, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(text(b.get()), "qaX\nYf");
    EXPECT_TRUE(kav_textbuffer_can_undo(b.get()));
    kav_textbuffer_remove_listener(b.get(), Meddler::cb, &m);
    // Removing a listener that is no longer there does nothing.
    kav_textbuffer_remove_listener(b.get(), Meddler::cb, &m);

    KavCGuiTextStyle_t st{};
    kav_textbuffer_add_style(b.get(), &st);  // tells nobody
    // One change for the replacement and one for "q": the refused edits and the new style reported
    // nothing.
    EXPECT_EQ(r.changes.size(), 2u);
    kav_textbuffer_apply_style(b.get(), 1, 4, 6);
    ASSERT_EQ(r.changes.size(), 3u);
    EXPECT_EQ(r.changes[2].styles_only, 1u);
    EXPECT_EQ(r.changes[2].first_line, 1u);
    EXPECT_EQ(r.changes[2].added, 2u);
    kav_textbuffer_set_style(b.get(), 1, &st);
    // Redefining a style reports the whole text, since ranges that use it may lie anywhere.
    EXPECT_EQ(r.changes.back().added, kav_textbuffer_get_length(b.get()));
}

// Under every allocation failure an edit happens whole or not at all, and
// a failed undo record clears the history while the edit stands.
TEST(KavCGuiTextBuffer, EditsSurviveAllocationFailures) {
    const std::string base = std::string(200, 'a') + "\n" + std::string(100, 'b');
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        Buf b(kav_textbuffer_create(), kav_textbuffer_destroy);
        if (b == nullptr) {
            EXPECT_TRUE(fail.disarm());
            return;
        }
        const bool set = kav_textbuffer_set_text(b.get(), base.data(), static_cast<uint32_t>(base.size()));
        // Read back rather than taken from base: if set_text failed the buffer is empty, the
        // replacement below is out of range, and nothing may change.
        const std::string before = text(b.get());
        const uint32_t r = rep(b.get(), 10, 20, std::string(300, '\n'));
        KavCGuiTextStyle_t st{};
        const uint16_t id = kav_textbuffer_add_style(b.get(), &st);
        const bool applied = id != 0 && kav_textbuffer_apply_style(b.get(), id, 0, 5);
        // The failure is disarmed before the checks, so the undo further down has memory and must
        // succeed.
        const bool fired = fail.disarm();
        if (!fired) {
            EXPECT_TRUE(set);
            EXPECT_EQ(r, 310u);
            EXPECT_TRUE(applied);
        }
        if (!set) {
            EXPECT_EQ(text(b.get()), "");
        }
        if (r == KAV_TEXTBUFFER_NONE) {
            EXPECT_EQ(text(b.get()), before);
        } else {
            std::string want = before;
            want.replace(10, 10, std::string(300, '\n'));
            EXPECT_EQ(text(b.get()), want);
            if (kav_textbuffer_can_undo(b.get())) {
                EXPECT_TRUE(kav_textbuffer_undo(b.get(), nullptr));
                EXPECT_EQ(text(b.get()), before);
            } else {
                // The edit stands but its record is lost. With no way back to the saved text, the
                // buffer must say it is modified.
                EXPECT_TRUE(kav_textbuffer_get_modified(b.get()));
            }
        }
        expectConsistent(b.get());
    });
}
