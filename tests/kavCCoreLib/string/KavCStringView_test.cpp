/*
 * Checks pointer-and-length string views: making, comparing, prefix and suffix tests, slicing and
 * trimming. Since a view only refers to text, several checks compare pointers as well as contents,
 * and empty results too must point at a definite place in the input.
 */
#include "kavCCoreLib/string/KavCStringView.h"

#include <gtest/gtest.h>

#include <string>

namespace {

KavCStringView_t sv(const char *s) { return KavCStringView_fromCStr(s); }
std::string str(KavCStringView_t v) { return std::string(v.data, v.len); }

TEST(KavCStringView, MakingAndComparing) {
    EXPECT_EQ(sv(nullptr).data, nullptr);
    EXPECT_EQ(sv(nullptr).len, 0u);
    EXPECT_EQ(sv("abc").len, 3u);
    const KavCStringView_t b = KavCStringView_fromBuf("a\0b", 3);
    EXPECT_EQ(b.len, 3u);
    EXPECT_TRUE(KavCStringView_isEmpty(sv("")));
    EXPECT_FALSE(KavCStringView_isEmpty(b));

    // A null view and an empty one count as equal, since only length and bytes matter.
    EXPECT_TRUE(KavCStringView_equal(sv(""), KavCStringView_fromBuf(nullptr, 0)));
    EXPECT_TRUE(KavCStringView_equal(b, KavCStringView_fromBuf("a\0b", 3)));
    EXPECT_FALSE(KavCStringView_equal(b, KavCStringView_fromBuf("a\0c", 3)));

    struct Case { const char *a, *b; int sign; };
    // The last row needs bytes compared as unsigned: 0xff must sort above 0x01, though as a signed
    // char it would be -1.
    const Case cases[] = {{"ab", "abc", -1}, {"abc", "ab", 1}, {"ab", "ab", 0}, {"", "", 0},
                          {"b", "abc", 1},   {"", "a", -1},    {"a\xff", "a\x01", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = KavCStringView_compare(sv(c.a), sv(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    EXPECT_EQ(KavCStringView_compare(sv("ab"), sv("abc")), -1);
    EXPECT_EQ(KavCStringView_compare(KavCStringView_fromBuf(nullptr, 0), sv("")), 0);
}

TEST(KavCStringView, PrefixSuffixSubstrTrim) {
    EXPECT_TRUE(KavCStringView_startsWith(sv("hello"), sv("he")));
    EXPECT_TRUE(KavCStringView_startsWith(sv("hello"), sv("")));
    EXPECT_FALSE(KavCStringView_startsWith(sv("he"), sv("hello")));
    EXPECT_TRUE(KavCStringView_endsWith(sv("hello"), sv("llo")));
    EXPECT_TRUE(KavCStringView_endsWith(sv(""), sv("")));
    EXPECT_FALSE(KavCStringView_endsWith(sv("lo"), sv("llo")));

    const KavCStringView_t h = sv("hello");
    EXPECT_EQ(str(KavCStringView_substr(h, 1, 3)), "ell");
    EXPECT_EQ(str(KavCStringView_substr(h, 3, 100)), "lo");
    // A start beyond the end is clamped to the length, 9 to 5, and the empty view points there
    // instead of being null.
    const KavCStringView_t past = KavCStringView_substr(h, 9, 2);
    EXPECT_EQ(past.len, 0u);
    EXPECT_EQ(past.data, h.data + 5);

    // Zero bytes belong to the trim set: four bytes go in front and three behind, while the inner
    // space stays.
    EXPECT_EQ(str(KavCStringView_trim(KavCStringView_fromBuf("\0 \t ab c\r\n\0", 11))), "ab c");
    const KavCStringView_t blank = KavCStringView_fromBuf(" \0\n", 3);
    const KavCStringView_t t = KavCStringView_trim(blank);
    EXPECT_EQ(t.len, 0u);
    // A view with nothing but blanks shrinks towards its end, not its start.
    EXPECT_EQ(t.data, blank.data + 3);
    // The vertical tab is not in the view's trim set.
    EXPECT_EQ(str(KavCStringView_trim(sv("\vx"))), "\vx");
}

}  // namespace
