/*
 * Checks the C string helpers, from copying, trimming and splitting through search, replacement
 * and number conversion to hex dumps and path text. Tables pin the edge cases; random or recorded
 * inputs are compared with an independent answer from std::string, a simple reference loop or
 * python3. Output variables often start with a marker value, which shows whether a failing call
 * wrote to them. Two allocators are in play: results passed to owned go back through kav_mem_free,
 * those of strdup_to_full and long2string through std::free.
 */
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString_internal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Hex that python can read back; "-" for nothing.
std::string toHex(const std::string &s) { return s.empty() ? "-" : kavtest::hexOf(s); }

// Takes a kav_mem_alloc'd string.
std::string owned(char *p) {
    // Turns a null result into an ordinary mismatch, as building a std::string from null would be
    // undefined.
    if (p == nullptr) return "<null>";
    std::string s(p);
    kav_mem_free(p);
    return s;
}

// ---- copies, trimming, quoting ----

TEST(KavCString, DuplicatesAndBoundedCopies) {
    EXPECT_EQ(owned(KavCString_dup("abc")), "abc");
    EXPECT_EQ(owned(KavCString_dup("")), "");
    EXPECT_EQ(KavCString_dup(nullptr), nullptr);

    // Starts as a junk pointer to prove that a null source really stores null instead of leaving
    // the output alone.
    char *heap = reinterpret_cast<char *>(1);
    EXPECT_EQ(strdup_to_full(&heap, nullptr), 0);
    EXPECT_EQ(heap, nullptr);
    // The return value follows the source here: with no place for the copy, non-null text still
    // gives 1.
    EXPECT_EQ(strdup_to_full(nullptr, "x"), 1);
    EXPECT_EQ(strdup_to_full(&heap, "copy"), 1);
    EXPECT_STREQ(heap, "copy");
    std::free(heap);

    char four[4], five[5];
    // Four bytes take abc and the terminator. The false return reports the cut; the text is still
    // terminated.
    EXPECT_FALSE(KavCString_copyBounded(four, sizeof four, "abcd"));
    EXPECT_STREQ(four, "abc");
    EXPECT_TRUE(KavCString_copyBounded(five, sizeof five, "abcd"));
    EXPECT_STREQ(five, "abcd");
    EXPECT_TRUE(KavCString_copyBounded(five, sizeof five, nullptr));
    EXPECT_STREQ(five, "");
    EXPECT_FALSE(KavCString_copyBounded(nullptr, 4, "a"));
    // The marker shows that a size of 0 writes nothing, not even a terminator.
    five[0] = 'z';
    EXPECT_FALSE(KavCString_copyBounded(five, 0, "a"));
    EXPECT_EQ(five[0], 'z');
}

TEST(KavCString, TrimAndDequote) {
    struct Case { std::string in; std::string trimmed; };
    const Case cases[] = {{"  a b \t\n", "a b"}, {"\v\f\r x", "x"}, {"x", "x"}, {"", ""}, {" \t\n ", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(toHex(c.in));
        const char *start = nullptr;
        size_t n = 99;
        ASSERT_TRUE(KavCString_trimBounded(c.in.data(), c.in.size(), &start, &n));
        EXPECT_EQ(std::string(start, n), c.trimmed);
        // For an all-blank text the start lands behind the last byte, not at the first.
        if (c.trimmed.empty()) {
            EXPECT_EQ(start, c.in.data() + c.in.size());
        }
        EXPECT_EQ(owned(KavCString_trim(c.in.c_str())), c.trimmed);
    }
    EXPECT_FALSE(KavCString_trimBounded(nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(KavCString_trimBounded(" a ", 3, nullptr, nullptr));
    // Only the first len bytes count.
    const char *start;
    size_t n;
    // The first four bytes are a space, ab and a space, so the blank at index 3 is trimmed and cd
    // is not seen.
    KavCString_trimBounded(" ab  cd", 4, &start, &n);
    EXPECT_EQ(std::string(start, n), "ab");
    EXPECT_EQ(KavCString_trim(nullptr), nullptr);

    struct Q { const char *in; char q; const char *out; };
    // Quotes go only as a pair: both ends must carry the given character and be two separate
    // bytes, so a lone quote and a mixed pair stay as they are.
    const Q quotes[] = {{"\"abc\"", '"', "abc"}, {"\"\"", '"', ""}, {"\"", '"', "\""}, {"'a\"", '"', "'a\""},
                        {"'x'", '\'', "x"},      {"abc", '"', "abc"}, {"", '"', ""}};
    for (const Q &q : quotes) {
        SCOPED_TRACE(q.in);
        EXPECT_EQ(owned(KavCString_dequote(q.in, q.q)), q.out);
    }
    EXPECT_FALSE(KavCString_dequoteBounded(nullptr, 2, '"', &start, &n));
    EXPECT_EQ(KavCString_dequote(nullptr, '"'), nullptr);
}

// ---- splitting and lines, against python3 ----

// Cases and python3's answers: the text, whether partition found '=', the
// key and value, and the lines joined by ','.
TEST(KavCString, SplitOnFirstAgreesWithPythonPartition) {
    for (const auto &c : kavtest::oracleCases("string_split_lines", 5, 300)) {
        const std::string text = kavtest::oracleBytes(c[0]);
        SCOPED_TRACE(c[0]);
        const char *k = nullptr, *v = nullptr;
        size_t kn = 0, vn = 0;
        const bool found = KavCString_splitOnFirst(text.data(), text.size(), '=', &k, &kn, &v, &vn);
        EXPECT_EQ(found ? "yes" : "no", c[1]);
        // Without a separator the call leaves its outputs alone, so there is no key or value to
        // compare.
        if (found) {
            EXPECT_EQ(toHex(std::string(k, kn)), c[2]);
            EXPECT_EQ(toHex(std::string(v, vn)), c[3]);
        }
    }
}

TEST(KavCString, SplitEdges) {
    const char *k = reinterpret_cast<const char *>(1);
    size_t kn = 7;
    EXPECT_FALSE(KavCString_splitOnFirst(nullptr, 3, '=', &k, &kn, nullptr, nullptr));
    EXPECT_FALSE(KavCString_splitOnFirst("abc", 3, '=', &k, &kn, nullptr, nullptr));
    // Both failed calls must have left the length at its marker.
    EXPECT_EQ(kn, 7u);
    // The separator must lie within len.
    EXPECT_FALSE(KavCString_splitOnFirst("ab=c", 2, '=', nullptr, nullptr, nullptr, nullptr));
    // The separator sits at index 2, so three bytes are the fewest that include it. Null outputs
    // are accepted.
    EXPECT_TRUE(KavCString_splitOnFirst("ab=c", 3, '=', nullptr, nullptr, nullptr, nullptr));
}

std::vector<std::string> allLines(const std::string &buf) {
    std::vector<std::string> out;
    // nextLine keeps its whole position in off, so iteration has to start at 0 and hand the same
    // variable back each time.
    size_t off = 0;
    const char *line;
    size_t n;
    while (KavCString_nextLine(buf.data(), buf.size(), &off, &line, &n)) out.push_back(std::string(line, n));
    return out;
}

TEST(KavCString, NextLine) {
    // The last line has no LF but still loses its CR, and the LF directly after another LF yields
    // an empty line.
    EXPECT_EQ(allLines("a\r\n\nb\r"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(allLines(""), std::vector<std::string>{});
    // A final LF ends a line and does not open another one, so a single LF is one empty line, not
    // two.
    EXPECT_EQ(allLines("\n"), std::vector<std::string>{""});
    // Only one CR belongs to the line ending; the earlier one is content.
    EXPECT_EQ(allLines("x\r\r\n"), std::vector<std::string>{"x\r"});
    size_t off = 0;
    EXPECT_FALSE(KavCString_nextLine(nullptr, 3, &off, nullptr, nullptr));
    EXPECT_FALSE(KavCString_nextLine("abc", 3, nullptr, nullptr, nullptr));
    off = 3;
    EXPECT_FALSE(KavCString_nextLine("abc", 3, &off, nullptr, nullptr));
    off = 1;
    EXPECT_TRUE(KavCString_nextLine("abc", 3, &off, nullptr, nullptr));
    // A last line without LF moves the offset to the length, which makes the next call return
    // false.
    EXPECT_EQ(off, 3u);
}

// python3 splits on LF, drops the empty piece behind a final LF (and the
// single piece of an empty text) and cuts one trailing CR from each line.
TEST(KavCString, NextLineAgreesWithPython) {
    for (const auto &c : kavtest::oracleCases("string_split_lines", 5, 300)) {
        SCOPED_TRACE(c[0]);
        std::string got;
        // An empty line is written as a dash, so got stays empty only until the first line, and
        // the comma test also holds when that line is empty.
        for (const std::string &l : allLines(kavtest::oracleBytes(c[0]))) got += (got.empty() ? "" : ",") + toHex(l);
        EXPECT_EQ(got.empty() ? "none" : got, c[4]);
    }
}

TEST(KavCString, BlankAndLineEndings) {
    EXPECT_TRUE(KavCString_isBlank(nullptr, 5));
    EXPECT_TRUE(KavCString_isBlank("abc", 0));
    EXPECT_TRUE(KavCString_isBlank(" \t\r\n\v\f", 6));
    EXPECT_FALSE(KavCString_isBlank(" x", 2));
    char s[] = "line\r\n\n\r\r";
    // Strips every CR and LF at the end, in whatever order and number, and returns the new length.
    EXPECT_EQ(KavCString_stripLineEndingInPlace(s), 4u);
    EXPECT_STREQ(s, "line");
    char t[] = "\n\r";
    EXPECT_EQ(KavCString_stripLineEndingInPlace(t), 0u);
    EXPECT_EQ(KavCString_stripLineEndingInPlace(nullptr), 0u);
}

// ---- comparison and search ----

TEST(KavCString, Equality) {
    EXPECT_TRUE(KavCString_equals(nullptr, nullptr));
    EXPECT_FALSE(KavCString_equals("a", nullptr));
    EXPECT_TRUE(KavCString_equals("ab", "ab"));
    EXPECT_FALSE(KavCString_equals("ab", "abc"));
    EXPECT_TRUE(KavCString_equalsBounded("a\0b", 3, "a\0b", 3));
    EXPECT_FALSE(KavCString_equalsBounded("a\0b", 3, "a\0c", 3));
    EXPECT_FALSE(KavCString_equalsBounded("ab", 2, "ab", 1));
    // Two null pointers are equal whatever their lengths, but null and the empty string differ,
    // unlike KavCStringView_equal, which treats them alike.
    EXPECT_TRUE(KavCString_equalsBounded(nullptr, 0, nullptr, 4));
    EXPECT_FALSE(KavCString_equalsBounded("", 0, nullptr, 0));
    EXPECT_TRUE(KavCString_caseEquals("HeLLo", "hello"));
    // Tried in both directions, because a loop that stops at the end of one string would take a
    // prefix for a match.
    EXPECT_FALSE(KavCString_caseEquals("hello", "hell"));
    EXPECT_FALSE(KavCString_caseEquals("hell", "hello"));
    EXPECT_TRUE(KavCString_caseEquals(nullptr, nullptr));
    EXPECT_FALSE(KavCString_caseEquals(nullptr, ""));
    char up[] = "MiXeD 1";
    KavCString_toLowerInPlace(up);
    EXPECT_STREQ(up, "mixed 1");
    KavCString_toUpperInPlace(up);
    EXPECT_STREQ(up, "MIXED 1");
}

TEST(KavCString, SearchEdges) {
    const char *hay = "xxHeLLo";
    EXPECT_EQ(KavCString_caseFindFast(hay, "hello"), hay + 2);
    EXPECT_EQ(KavCString_caseFindFast("abc", "abcd"), nullptr);
    EXPECT_EQ(KavCString_caseFindFast(hay, ""), hay);
    EXPECT_EQ(KavCString_caseFind(hay, "LLO"), hay + 4);
    EXPECT_EQ(KavCString_caseFind(hay, ""), hay);
    EXPECT_EQ(KavCString_caseFind("ab", "abc"), nullptr);
    // Six bytes end before the final o, so the match that a seventh byte completes must not be
    // reported.
    EXPECT_EQ(KavCString_caseFindBounded(hay, 6, "hello"), nullptr);
    EXPECT_EQ(KavCString_caseFindBounded(hay, 7, "hello"), hay + 2);
    EXPECT_EQ(KavCString_find(hay, "LL"), hay + 4);
    EXPECT_EQ(KavCString_find(nullptr, "a"), nullptr);
    EXPECT_EQ(KavCString_find("a", nullptr), nullptr);
    EXPECT_EQ(KavCString_caseFind(nullptr, "a"), nullptr);
    EXPECT_EQ(KavCString_caseFindFast("a", nullptr), nullptr);
    EXPECT_EQ(KavCString_caseFindBounded(nullptr, 1, "a"), nullptr);

    // No terminator at the end and a zero byte inside: the bounded searches have to go by the
    // length, passing the zero without running off the array.
    const char nul[] = {'a', '\0', 'b', 'c', 'd'};
    EXPECT_EQ(KavCString_findBounded(nul, 5, "bc"), nul + 2);
    EXPECT_EQ(KavCString_findBounded(nul, 3, "bc"), nullptr);
    EXPECT_EQ(KavCString_findBounded(nul, 5, ""), nul);
    EXPECT_EQ(KavCString_findBounded(nul, 5, nullptr), nullptr);
    EXPECT_EQ(KavCString_caseFindBounded(nul, 5, "BCD"), nul + 2);

    const char *s = "prefix-body.txt";
    // On success startswith returns the text behind the prefix (7 characters in), while endswith
    // returns where the suffix begins: 15 - 4 = 11.
    EXPECT_EQ(startswith(s, "prefix-"), s + 7);
    EXPECT_EQ(startswith(s, ""), s);
    EXPECT_EQ(startswith(s, "body"), nullptr);
    EXPECT_EQ(endswith(s, ".txt"), s + 11);
    // The empty suffix matches at the terminator, giving a pointer to an empty string and not
    // null.
    EXPECT_EQ(endswith(s, ""), s + 15);
    EXPECT_EQ(endswith("t", ".txt"), nullptr);
}

TEST(KavCString, CaseFoldedSearchesAgree) {
    kavtest::Rng rng(8);
    for (int i = 0; i < 5000; ++i) {
        std::string hay, needle;
        const size_t hn = rng.below(30), nn = rng.below(5);
        // Just two letters in both cases make matches and near misses frequent. Lengths start at
        // 0, so empty texts and empty needles, which match at the start, come up as well.
        for (size_t k = 0; k < hn; ++k) hay.push_back("aAbB"[rng.below(4)]);
        for (size_t k = 0; k < nn; ++k) needle.push_back("aAbB"[rng.below(4)]);
        SCOPED_TRACE(hay + " / " + needle);
        const char *slow = KavCString_caseFind(hay.c_str(), needle.c_str());
        EXPECT_EQ(KavCString_caseFindFast(hay.c_str(), needle.c_str()), slow);
        EXPECT_EQ(KavCString_caseFindBounded(hay.c_str(), hay.size(), needle.c_str()), slow);
        // An independent oracle: fold both and search with std::string.
        std::string lh = hay, ln = needle;
        for (char &c : lh) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char &c : ln) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lh.find(ln);
        // Compares addresses and not just found or missing, so the first occurrence is required.
        EXPECT_EQ(slow, at == std::string::npos ? nullptr : hay.c_str() + at);
    }
}

#if !defined(_WIN32)
TEST(KavCStringDeathTest, PrefixChecksNeedTheirArguments) {
    // These two do not return null for a null argument but end the process. The empty pattern
    // accepts whatever message that prints.
    EXPECT_DEATH(startswith(nullptr, "a"), "");
    EXPECT_DEATH(endswith("a", nullptr), "");
}
#endif

// ---- replacement ----

std::string referenceReplace(std::string s, const std::string &from, const std::string &to) {
    // An empty needle leaves the text alone, as str_replace does; without this line find would
    // match at each position and the loop would not end.
    if (from.empty()) return s;
    size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        // Continues behind the inserted text. With ab replaced by [ab], searching from the old
        // position would find the new ab again and never finish.
        at += to.size();
    }
    return s;
}

TEST(KavCString, ReplaceFindsEveryOccurrence) {
    struct Case { const char *name, *in, *from, *to; size_t size; const char *out; };
    // The size counts the whole buffer with its terminator: xaby with ab replaced by ABC is xABCy,
    // five characters, so 6 bytes suffice and 5 must give null.
    const Case cases[] = {
        {"needle repeats its prefix, shorter", "aab", "ab", "X", 16, "aX"},
        {"needle repeats its prefix, longer", "aab", "ab", "XYZ", 16, "aXYZ"},
        {"prefix repeated twice", "aaab", "aab", "-", 16, "a-"},
        {"grows into an exact fit", "xaby", "ab", "ABC", 6, "xABCy"},
        {"one byte short", "xaby", "ab", "ABC", 5, nullptr},
        {"same length", "abab", "ab", "cd", 5, "cdcd"},
        {"removal", "a-b-c", "-", "", 6, "abc"},
        {"no overlap", "aaaa", "aa", "b", 5, "bb"},
        {"no occurrence", "hello", "xyz", "abcdef", 6, "hello"},
        {"empty needle", "hello", "", "x", 6, "hello"},
        {"growth at both ends", "abxab", "ab", "[ab]", 20, "[ab]x[ab]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Allocated at exactly the stated size, so that a write beyond it leaves the heap block.
        std::vector<char> buf(c.size, '#');
        std::memcpy(buf.data(), c.in, std::strlen(c.in) + 1);
        char *r = str_replace(buf.data(), buf.size(), c.from, c.to);
        if (c.out == nullptr) {
            EXPECT_EQ(r, nullptr);
            EXPECT_STREQ(buf.data(), c.in);  // untouched
        } else {
            EXPECT_EQ(r, buf.data());
            EXPECT_STREQ(buf.data(), c.out);
        }
    }
    char one[] = "a";
    EXPECT_EQ(str_replace(nullptr, 4, "a", "b"), nullptr);
    EXPECT_EQ(str_replace(one, 2, nullptr, "b"), nullptr);
    EXPECT_EQ(str_replace(one, 2, "a", nullptr), nullptr);
}

TEST(KavCString, ReplaceMatchesAReferenceOnRandomText) {
    kavtest::Rng rng(12);
    for (int i = 0; i < 20000; ++i) {
        auto word = [&](size_t maxLen) {
            std::string w;
            const size_t n = rng.below(maxLen + 1);
            // The a is twice as likely as the b, so needles like aab often meet longer runs of a,
            // where a search that skips too far after a partial match would miss the real one.
            for (size_t k = 0; k < n; ++k) w.push_back("aab"[rng.below(3)]);
            return w;
        };
        const std::string in = word(20), from = word(3), to = word(5);
        const std::string expected = referenceReplace(in, from, to);
        // The input fits in each case, but a grown result may not, so both refusal and success
        // occur. For an input of 2 and a result of 5 characters, sizes run from 3 to 10 while 6
        // are needed.
        const size_t size = in.size() + 1 + rng.below(expected.size() + 3);
        std::vector<char> buf(size, '#');
        std::memcpy(buf.data(), in.c_str(), in.size() + 1);
        SCOPED_TRACE(in + " : " + from + " -> " + to);
        char *r = str_replace(buf.data(), buf.size(), from.c_str(), to.c_str());
        if (expected.size() + 1 > size && !from.empty()) {
            EXPECT_EQ(r, nullptr);
            // A refusal must come before the first change, so the original text has to be intact.
            EXPECT_EQ(std::string(buf.data()), in);
        } else {
            ASSERT_EQ(r, buf.data());
            EXPECT_EQ(std::string(buf.data()), expected);
        }
    }
}

// ---- numbers ----

TEST(KavCString, ParseInt64Edges) {
    struct Case { const char *name; std::string in; int64_t lo, hi; kav_c_status_t st; int64_t v; };
    // Syntax is judged before range: a number far too large followed by a letter is unconvertible,
    // not an overrun, so scanning goes on after the value has overflowed. Minus zero is plain zero
    // and is then held against the bounds: it passes at floor 0, is too large for -10 to -1 and
    // too small for 1 to 10.
    const Case cases[] = {
        {"most negative", "-9223372036854775808", INT64_MIN, INT64_MAX, KAV_OK, INT64_MIN},
        {"most positive", "9223372036854775807", INT64_MIN, INT64_MAX, KAV_OK, INT64_MAX},
        {"one past positive", "9223372036854775808", INT64_MIN, INT64_MAX, KAV_MEM_OVERRUN_ERR, 0},
        {"one past negative", "-9223372036854775809", INT64_MIN, INT64_MAX, KAV_MEM_UNDERUN_ERR, 0},
        {"lone plus", "+", INT64_MIN, INT64_MAX, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"lone minus", "-", INT64_MIN, INT64_MAX, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"empty", "", INT64_MIN, INT64_MAX, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"minus zero at floor 0", "-0", 0, 10, KAV_OK, 0},
        {"minus one at floor 0", "-1", 0, 10, KAV_MEM_UNDERUN_ERR, 0},
        {"digits then letter", "12a", INT64_MIN, INT64_MAX, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"huge then letter", "99999999999999999999999a", INT64_MIN, INT64_MAX, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"space", " 1", INT64_MIN, INT64_MAX, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"hex prefix", "0x10", INT64_MIN, INT64_MAX, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"plus sign", "+17", 0, 100, KAV_OK, 17},
        {"leading zeros", "-0007", -10, 10, KAV_OK, -7},
        {"above max", "11", 0, 10, KAV_MEM_OVERRUN_ERR, 0},
        {"below min", "3", 5, 10, KAV_MEM_UNDERUN_ERR, 0},
        {"negative range, zero", "0", -10, -1, KAV_MEM_OVERRUN_ERR, 0},
        {"negative range, minus zero", "-0", -10, -1, KAV_MEM_OVERRUN_ERR, 0},
        {"negative range, inside", "-5", -10, -1, KAV_OK, -5},
        {"negative range, above", "-5", -10, -7, KAV_MEM_OVERRUN_ERR, 0},
        {"negative range, below", "-11", -10, -1, KAV_MEM_UNDERUN_ERR, 0},
        {"floor above 0, minus zero", "-0", 1, 10, KAV_MEM_UNDERUN_ERR, 0},
        {"positive floor, huge negative", "-99999999999999999999", 5, 10, KAV_MEM_UNDERUN_ERR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t v = 12345;
        EXPECT_EQ(KavCString_parseInt64(c.in.data(), c.in.size(), c.lo, c.hi, &v), c.st);
        // On failure the output must still hold its marker.
        EXPECT_EQ(v, c.st == KAV_OK ? c.v : 12345);
    }
    int64_t v;
    EXPECT_EQ(KavCString_parseInt64(nullptr, 1, 0, 1, &v), KAV_PARAM_ERR);
    EXPECT_EQ(KavCString_parseInt64("1", 1, 0, 1, nullptr), KAV_PARAM_ERR);
    // A lower bound above the upper one is an error of the call, not of the text.
    EXPECT_EQ(KavCString_parseInt64("1", 1, 2, 1, &v), KAV_PARAM_ERR);
    // Only len bytes are read.
    EXPECT_EQ(KavCString_parseInt64("12x", 2, 0, 100, &v), KAV_OK);
    EXPECT_EQ(v, 12);
}

TEST(KavCString, ParseUInt64Edges) {
    struct Case { std::string in; uint64_t max; kav_c_status_t st; uint64_t v; };
    // The unsigned parser takes a plus sign but no minus, not even in -0, which parseInt64
    // accepts. The maximum itself is still allowed.
    const Case cases[] = {
        {"18446744073709551615", UINT64_MAX, KAV_OK, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, KAV_MEM_OVERRUN_ERR, 0},
        {"+5", 10, KAV_OK, 5},
        {"+", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"-0", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"11", 10, KAV_MEM_OVERRUN_ERR, 0},
        {"10", 10, KAV_OK, 10},
        {"0", 0, KAV_OK, 0},
        {"", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        uint64_t v = 777;
        EXPECT_EQ(KavCString_parseUInt64(c.in.data(), c.in.size(), c.max, &v), c.st);
        EXPECT_EQ(v, c.st == KAV_OK ? c.v : 777u);
    }
    uint64_t v;
    // A null text is a parameter error even with length 0, whereas an empty non-null text is
    // unconvertible.
    EXPECT_EQ(KavCString_parseUInt64(nullptr, 0, 1, &v), KAV_PARAM_ERR);
    EXPECT_EQ(KavCString_parseUInt64("1", 1, 1, nullptr), KAV_PARAM_ERR);
}

// python3's int() is the oracle once the text has passed the strict
// syntax (sign and decimal digits only), which python checks by regex: the
// cases give the text, the signed bounds, the unsigned maximum and the two
// statuses.
TEST(KavCString, IntegerParsingAgreesWithPython) {
    for (const auto &c : kavtest::oracleCases("string_parse_int", 6, 2000)) {
        const std::string text = kavtest::oracleBytes(c[0]);
        // The bounds may reach the ends of the 64-bit ranges, hence the long long conversions and
        // a separate unsigned one for the maximum.
        const int64_t lo = std::stoll(c[1]), hi = std::stoll(c[2]);
        const uint64_t umax = std::stoull(c[3]);
        SCOPED_TRACE(text + " in [" + c[1] + ", " + c[2] + "], umax " + c[3]);
        int64_t v;
        uint64_t u;
        // Statuses are compared by their numeric value, so renumbering kav_c_status_t would break
        // the stored answers. The parsed values are not checked here.
        EXPECT_EQ(std::to_string(KavCString_parseInt64(text.data(), text.size(), lo, hi, &v)), c[4]);
        EXPECT_EQ(std::to_string(KavCString_parseUInt64(text.data(), text.size(), umax, &u)), c[5]);
    }
}

TEST(KavCString, String2IntEdges) {
    struct Case { const char *in; int base; kav_c_status_t st; int v; };
    // The long rows of nines overflow even a 64-bit long, while 2147483648 overflows only int, so
    // both range checks are reached. Leading blanks are refused although strtol would skip them.
    // Base 0 reads the prefix: 017 is octal, 1 * 8 + 7 = 15. An impossible base such as 1 counts
    // as unconvertible.
    const Case cases[] = {
        {"123", 10, KAV_OK, 123},
        {"-2147483648", 10, KAV_OK, INT_MIN},
        {"2147483647", 10, KAV_OK, INT_MAX},
        {"2147483648", 10, KAV_MEM_OVERRUN_ERR, 0},
        {"-2147483649", 10, KAV_MEM_UNDERUN_ERR, 0},
        {"99999999999999999999999", 10, KAV_MEM_OVERRUN_ERR, 0},
        {"-99999999999999999999999", 10, KAV_MEM_UNDERUN_ERR, 0},
        {"", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {" 1", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"\t1", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"1 ", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"12abc", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"ff", 16, KAV_OK, 255},
        {"0x1F", 16, KAV_OK, 31},
        {"0x1F", 0, KAV_OK, 31},
        {"017", 0, KAV_OK, 15},
        {"-", 10, KAV_MEM_UNCONVERTIBLE_ERR, 0},
        {"5", 1, KAV_MEM_UNCONVERTIBLE_ERR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        int v = 4321;
        EXPECT_EQ(string2int(&v, c.in, c.base), c.st);
        EXPECT_EQ(v, c.st == KAV_OK ? c.v : 4321);
    }
}

// python3's int(text, base) on texts without spaces, underscores or 0b/0o
// prefixes (python takes those, strtol not): the status and the value.
TEST(KavCString, String2IntAgreesWithPython) {
    for (const auto &c : kavtest::oracleCases("string_to_int", 4, 3000)) {
        const std::string text = kavtest::oracleBytes(c[0]);
        SCOPED_TRACE(text + " base " + c[1]);
        int v = 0;
        const kav_c_status_t st = string2int(&v, text.c_str(), std::stoi(c[1]));
        EXPECT_EQ(std::to_string(st), c[2]);
        // A failed conversion has no value, so only its status is compared.
        if (st == KAV_OK) {
            EXPECT_EQ(std::to_string(v), c[3]);
        }
    }
}

TEST(KavCString, Long2String) {
    struct Case { int32_t v; int base; const char *out; };
    // Negative numbers are written as a sign and a magnitude, not in two's complement: -5 in base
    // 2 is -101. The magnitude of INT32_MIN, 0x80000000, does not fit an int32_t, so it needs a
    // wider or unsigned type. Bases outside 2 to 16 give 0.
    const Case cases[] = {{255, 16, "FF"},        {-5, 2, "-101"},     {7, 1, "0"},         {7, 17, "0"},
                          {0, 10, "0"},           {INT32_MIN, 10, "-2147483648"},       {INT32_MIN, 16, "-80000000"},
                          {INT32_MAX, 2, "1111111111111111111111111111111"},          {-1, 16, "-1"}};
    for (const Case &c : cases) {
        char *s = long2string(c.v, c.base);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.out);
        std::free(s);
    }
    kavtest::Rng rng(9);
    for (int i = 0; i < 2000; ++i) {
        // Keeps the low 32 bits of the random number, so negative values turn up as well as
        // positive ones.
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
        const int base = 2 + static_cast<int>(rng.below(15));
        char *s = long2string(v, base);
        ASSERT_NE(s, nullptr);
        // Reading the text back with strtoll checks the digits without a second printing routine.
        EXPECT_EQ(std::strtoll(s, nullptr, base), v) << s << " base " << base;
        std::free(s);
    }
}

TEST(KavCString, HexDumpLayout) {
    std::string text;
    {
        // The capture object ends with this block, so its text is copied to the outer variable
        // first.
        kavtest::CaptureFd out(1);
        hexDump("buf", "ABCDEFGHIJKLMNOPQ\x01", 18, 3);  // 3 a line is out of range: 16
        hexDump(nullptr, "x", 0, 8);
        hexDump("neg", "x", -2, 8);
        // The literal is split because a hex escape takes as many hex digits as follow, and abcd
        // would all be swallowed by it.
        hexDump(nullptr, "\x7f" "abcd", 5, 4);
        text = out.text();
    }
    // A short last row is filled with three spaces for each missing byte, here 14 times, so that
    // its text column lines up with the row above. 0x01 and 0x7f are not printable and appear as
    // dots.
    const std::string expected =
        "buf:\n"
        "  0000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n"
        "  0010  51 01" + std::string(14 * 3, ' ') + "  Q.\n"
        "  ZERO LENGTH\n"
        "neg:\n"
        "  NEGATIVE LENGTH: -2\n"
        "  0000  7f 61 62 63  .abc\n"
        "  0004  64           d\n";
    EXPECT_EQ(text, expected);
}

// ---- path text ----

TEST(KavCString, PathHelpers) {
    struct Join { const char *path, *join; kav_c_status_t st; const char *out; };
    // The buffer has 16 bytes, so 15 characters fit. A backslash is put between the parts unless
    // the path already ends in a separator or is empty. dir, backslash and longername12 make 16
    // characters, so the last one is cut and the error reported; behind 14 characters the join is
    // refused and the path stays as it was.
    const Join joins[] = {
        {"dir", "file", KAV_OK, "dir\\file"},
        {"dir/", "f", KAV_OK, "dir/f"},
        {"", "only", KAV_OK, "only"},
        {"", "0123456789abcdefXYZ", KAV_MEM_BUFFER_ERR, "0123456789abcde"},
        {"0123456789abcd", "x", KAV_MEM_BUFFER_ERR, "0123456789abcd"},
        {"dir", "longername12", KAV_MEM_BUFFER_ERR, "dir\\longername1"},
    };
    char p[16];
    for (const Join &j : joins) {
        SCOPED_TRACE(std::string(j.path) + " + " + j.join);
        // Joining works in place, so the path is written afresh for each row.
        std::strcpy(p, j.path);
        EXPECT_EQ(string_combinePath(p, j.join, sizeof p), j.st);
        EXPECT_STREQ(p, j.out);
    }
    EXPECT_EQ(string_combinePath(nullptr, "a", 5), KAV_PARAM_ERR);
    EXPECT_EQ(string_combinePath(p, nullptr, 5), KAV_PARAM_ERR);
    EXPECT_EQ(string_combinePath(p, "a", 0), KAV_PARAM_ERR);

    std::strcpy(p, "a");
    EXPECT_EQ(string_appendSlash(p, sizeof p, '/'), KAV_OK);
    EXPECT_STREQ(p, "a/");
    // Either kind of slash at the end counts, so none is added when the other kind is asked for.
    EXPECT_EQ(string_appendSlash(p, sizeof p, '\\'), KAV_OK);
    EXPECT_STREQ(p, "a/");
    // Room is checked before the ending: the same text that passed with 16 bytes is refused with
    // 4.
    EXPECT_EQ(string_appendSlash(p, 4, '/'), KAV_MEM_BUFFER_ERR);

    // All trailing slashes of both kinds go, not just one, so a text made only of them becomes
    // empty.
    std::strcpy(p, "a/b\\/");
    EXPECT_EQ(string_remove_slash(p), KAV_OK);
    EXPECT_STREQ(p, "a/b");
    std::strcpy(p, "//\\");
    EXPECT_EQ(string_remove_slash(p), KAV_OK);
    EXPECT_STREQ(p, "");

    // A junk start value shows that the failing call for plain sets the output to null.
    const char *name = reinterpret_cast<const char *>(1);
    EXPECT_EQ(string_getFilename("a/b\\c.txt", &name), KAV_OK);
    EXPECT_STREQ(name, "c.txt");
    EXPECT_EQ(string_getFilename("plain", &name), KAV_ERR);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(string_getFilename(nullptr, &name), KAV_PARAM_ERR);

    struct Cut { const char *in, *withoutName, *withoutExt; };
    // Both cuts look for the last separator of either kind. Removing the name takes that separator
    // too, so /abc leaves nothing. A dot in front of it is no extension, so dir.d/file keeps its
    // full text, while .bashrc is all extension and leaves nothing.
    const Cut cuts[] = {{"/abc", "", "/abc"},        {"a/b/c", "a/b", "a/b/c"}, {".bashrc", "", ""},
                        {"dir.d/file", "dir.d", "dir.d/file"}, {"a.b.c", "", "a.b"}, {"x", "", "x"},
                        {".", "", ""},               {"", "", ""},              {"a\\b.c", "a", "a\\b"}};
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.in);
        char b[32];
        std::strcpy(b, c.in);
        EXPECT_EQ(string_removeFilename(b), KAV_OK);
        EXPECT_STREQ(b, c.withoutName);
        // The previous call has changed the buffer, so it is filled again.
        std::strcpy(b, c.in);
        EXPECT_EQ(string_removeExtension(b), KAV_OK);
        EXPECT_STREQ(b, c.withoutExt);
    }
}

TEST(KavCString, SaferNameNeverClimbsOut) {
    struct Case { const char *in, *posix, *windows; };
    // The result starts behind the last component that climbs. The Windows rules add the backslash
    // as separator, drive prefixes, server and share names, and components of dots and blanks such
    // as three dots. In ..\C:\x a drive shows up only after the .. has gone, so the checks must be
    // repeated until nothing more matches. If nothing remains, the answer is a single dot.
    const Case cases[] = {
        {"//a/../../b/c", "b/c", "b/c"},
        {"/", ".", "."},
        {"", ".", "."},
        {"a/..", ".", "."},
        {"a/../..", ".", "."},
        {"../../etc/passwd", "etc/passwd", "etc/passwd"},
        {"a/..//b", "b", "b"},
        {"a/./b", "a/./b", "a/./b"},
        {"..a/b..", "..a/b..", "..a/b.."},
        {"x/...", "x/...", "."},
        {"x/.. /y", "x/.. /y", "y"},
        {"a\\..\\b", "a\\..\\b", "b"},
        {"C:\\Windows\\x", "C:\\Windows\\x", "Windows\\x"},
        {"c:..\\x", "c:..\\x", "x"},
        {"\\\\server\\share\\dir\\f", "\\\\server\\share\\dir\\f", "dir\\f"},
        {"//server/share/f", "server/share/f", "f"},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x", "x"},
        {"\\\\?\\UNC\\srv\\share\\f", "\\\\?\\UNC\\srv\\share\\f", "f"},
        {"\\\\.\\pipe\\p", "\\\\.\\pipe\\p", "pipe\\p"},
        {"..\\C:\\x", "..\\C:\\x", "x"},
        {"ok.txt", "ok.txt", "ok.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(kavSaferNameSuffix(c.in, false), c.posix);
        EXPECT_STREQ(kavSaferNameSuffix(c.in, true), c.windows);
    }
    const char *in = "//a/b";
    // Pointer equality proves that nothing is copied, so the result is valid only as long as the
    // input.
    EXPECT_EQ(kavSaferNameSuffix(in, false), in + 2);  // a suffix of the input
    EXPECT_STREQ(safer_name_suffix("/"), ".");
#if defined(_WIN32)
    // The public wrapper takes its rule set from the platform it is built for, so the same kind of
    // input has different answers here.
    EXPECT_STREQ(safer_name_suffix("C:\\a\\..\\..\\b"), "b");
#else
    EXPECT_STREQ(safer_name_suffix("a\\..\\b"), "a\\..\\b");
#endif
}

// Random names made of the dangerous pieces: the result is a suffix with no
// ".." component and no anchor, under both rule sets.
TEST(KavCString, SaferNameRandomised) {
    // Separators, drives and dot pieces are joined at random, which also creates components no
    // single piece contains, such as four dots or a letter before two dots.
    const char *pieces[] = {"..", ".", "a", "/", "\\", "C:", "//", "\\\\", "... ", "?", "UNC"};
    kavtest::Rng rng(101);
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        const size_t n = rng.below(8);
        for (size_t k = 0; k < n; ++k) name += pieces[rng.below(sizeof pieces / sizeof pieces[0])];
        for (bool win : {false, true}) {
            SCOPED_TRACE(name + (win ? " (windows)" : " (posix)"));
            const char *r = kavSaferNameSuffix(name.c_str(), win);
            const std::string res = r;
            // A lone dot may be the fallback for an empty result, which need not lie inside name,
            // so the pointer check skips it.
            if (res != ".") {
                // The upper bound is strict, so the result may not be an empty tail of the name.
                ASSERT_TRUE(r >= name.c_str() && r < name.c_str() + name.size());
            }
            auto sep = [&](char c) { return c == '/' || (win && c == '\\'); };
            ASSERT_FALSE(sep(res[0]));
            if (win) {
                // A letter and a colon in front would be a drive prefix and anchor the path again.
                ASSERT_FALSE(res.size() >= 2 && std::isalpha(static_cast<unsigned char>(res[0])) && res[1] == ':');
            }
            size_t b = 0;
            // The bound is inclusive so that an empty component behind a trailing separator is
            // visited as well; substr accepts a start equal to the size. After the last component
            // b becomes size + 1 and the loop ends.
            while (b <= res.size()) {
                size_t e = b;
                while (e < res.size() && !sep(res[e])) ++e;
                const std::string comp = res.substr(b, e - b);
                bool dotdot = comp == "..";
                if (win) {
                    size_t dots = 0;
                    bool only = !comp.empty();
                    for (char c : comp) {
                        if (c == '.') ++dots;
                        else if (c != ' ') only = false;
                    }
                    // Under the Windows rules a component of dots and blanks with two or more dots
                    // counts as climbing: three dots and a blank do, a single dot does not, nor
                    // does a.. with its letter.
                    dotdot = only && dots >= 2;
                }
                ASSERT_FALSE(dotdot) << res;
                b = e + 1;
            }
        }
    }
}

}  // namespace
