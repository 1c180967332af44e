/*
 * Checks a growable byte buffer that keeps a terminator behind its text: how capacity grows, how
 * null arguments are answered, and that the text survives growth, refused lengths and failed
 * allocations. Tests read buf, length and capacity directly, because the growth rule and the
 * terminator are part of what they pin down. Builder destroys what it created, while the failure
 * and detach tests handle the raw pointer themselves, as there creation may fail or ownership
 * moves to the caller.
 */
#include "kavCCoreLib/string/KavCStringBuilder.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Owns one builder for the length of a test. It must not be copied, as both copies would destroy
// the same pointer, and text() and expectTerminated() need creation to have succeeded.
struct Builder {
    KavCStringBuilder_t *sb;
    explicit Builder(size_t cap = 0) : sb(KavCStringBuilder_createWithCapacity(cap)) {}
    ~Builder() { KavCStringBuilder_destroy(&sb); }
    // Built from the length and not the terminator, so zero bytes inside the text are kept.
    std::string text() const { return std::string(sb->buf, sb->length); }
    void expectTerminated() const { EXPECT_EQ(sb->buf[sb->length], '\0'); }
};

// Capacity counts text bytes without the terminator. A request of 0 gives 16; 17 bytes double that
// to 32; the next 100 need 117, more than the doubled 64, so the capacity becomes exactly 117.
TEST(KavCStringBuilder, GrowthFollowsDoublingOrNeed) {
    Builder b;
    ASSERT_NE(b.sb, nullptr);
    EXPECT_EQ(b.sb->capacity, 16u);
    const std::string seventeen(17, 'x');
    ASSERT_TRUE(KavCStringBuilder_appendBuf(b.sb, seventeen.data(), seventeen.size()));
    EXPECT_EQ(b.sb->capacity, 32u);
    const std::string hundred(100, 'y');
    ASSERT_TRUE(KavCStringBuilder_appendCStr(b.sb, hundred.c_str()));
    EXPECT_EQ(b.sb->capacity, 117u);
    EXPECT_EQ(b.text(), seventeen + hundred);
    b.expectTerminated();

    KavCStringBuilder_t *made = KavCStringBuilder_create();
    EXPECT_EQ(made->capacity, 16u);
    KavCStringBuilder_destroy(&made);
    EXPECT_EQ(made, nullptr);
    // Destroy has set the pointer to null, so a second call must do nothing.
    KavCStringBuilder_destroy(&made);
    KavCStringBuilder_destroy(nullptr);
    // One more byte for the terminator would wrap the size to 0.
    EXPECT_EQ(KavCStringBuilder_createWithCapacity(SIZE_MAX), nullptr);
}

TEST(KavCStringBuilder, NullAndEmptyArguments) {
    Builder b;
    // Null text means nothing to append and succeeds even without a builder; real text without a
    // builder fails.
    EXPECT_TRUE(KavCStringBuilder_appendCStr(nullptr, nullptr));
    EXPECT_FALSE(KavCStringBuilder_appendCStr(nullptr, "a"));
    EXPECT_TRUE(KavCStringBuilder_appendCStr(b.sb, ""));
    EXPECT_TRUE(KavCStringBuilder_appendBuf(b.sb, nullptr, 0));
    EXPECT_FALSE(KavCStringBuilder_appendBuf(b.sb, nullptr, 1));
    EXPECT_FALSE(KavCStringBuilder_appendBuf(nullptr, "a", 1));
    EXPECT_FALSE(KavCStringBuilder_appendChar(nullptr, 'a'));
    EXPECT_FALSE(KavCStringBuilder_appendFormat(nullptr, "%d", 1));
    EXPECT_FALSE(KavCStringBuilder_appendFormat(b.sb, nullptr));
    EXPECT_TRUE(KavCStringBuilder_appendFormat(b.sb, "%s", ""));
    EXPECT_EQ(KavCStringBuilder_length(nullptr), 0u);
    EXPECT_STREQ(KavCStringBuilder_cStr(nullptr), "");
    const KavCStringView_t v = KavCStringBuilder_view(nullptr);
    EXPECT_EQ(v.len, 0u);
    // The view of a null builder is empty but still points at a readable terminator, so callers
    // need no null check.
    ASSERT_NE(v.data, nullptr);
    EXPECT_EQ(v.data[0], '\0');
    EXPECT_EQ(KavCStringBuilder_detach(nullptr), nullptr);
    EXPECT_EQ(b.sb->length, 0u);
}

TEST(KavCStringBuilder, AppendsBytesViewsCharsAndFormats) {
    Builder b(4);
    ASSERT_TRUE(KavCStringBuilder_appendBuf(b.sb, "a\0b", 3));
    ASSERT_TRUE(KavCStringBuilder_appendChar(b.sb, '!'));
    // The view covers two of the three characters, so the z must not arrive.
    ASSERT_TRUE(KavCStringBuilder_appendView(b.sb, KavCStringView_t{"xyz", 2}));
    // A long format forces growth between measuring and writing; every
    // argument must be read twice correctly (the list is copied).
    ASSERT_TRUE(KavCStringBuilder_appendFormat(b.sb, "[%d|%s|%05.1f|%c|%s]", -42, "seven", 3.5, 'Q',
                                               std::string(200, 'z').c_str()));
    EXPECT_EQ(b.text(), std::string("a\0b!xy", 6) + "[-42|seven|003.5|Q|" + std::string(200, 'z') + "]");
    b.expectTerminated();
    EXPECT_EQ(KavCStringBuilder_length(b.sb), b.sb->length);
    const KavCStringView_t v = KavCStringBuilder_view(b.sb);
    // The view aliases the builder's buffer and is no copy, so growth can leave it dangling.
    EXPECT_EQ(v.data, b.sb->buf);
    EXPECT_EQ(v.len, b.sb->length);

    const size_t cap = b.sb->capacity;
    KavCStringBuilder_clear(b.sb);
    EXPECT_EQ(b.sb->length, 0u);
    EXPECT_EQ(b.sb->capacity, cap);
    b.expectTerminated();
}

TEST(KavCStringBuilder, OwnTextAsArgumentSurvivesGrowth) {
    Builder b;
    // Sixteen characters fill the initial capacity exactly, which forces the next append to grow.
    ASSERT_TRUE(KavCStringBuilder_appendCStr(b.sb, "0123456789abcdef"));
    ASSERT_TRUE(KavCStringBuilder_appendBuf(b.sb, b.sb->buf, b.sb->length));  // grows while reading itself
    EXPECT_EQ(b.text(), "0123456789abcdef0123456789abcdef");
    // The new text starts where the terminator of the %s argument stands. Writing there before the
    // argument has been read would destroy its end, and growing could free it.
    ASSERT_TRUE(KavCStringBuilder_appendFormat(b.sb, "<%s>", b.sb->buf));
    EXPECT_EQ(b.text(), "0123456789abcdef0123456789abcdef<0123456789abcdef0123456789abcdef>");
    b.expectTerminated();
}

TEST(KavCStringBuilder, RefusesLengthsThatWouldOverflow) {
    Builder b;
    ASSERT_TRUE(KavCStringBuilder_appendCStr(b.sb, "keep"));
    // Lengths whose sum with the text and terminator wraps: refused before
    // any allocation, text and terminator kept.
    EXPECT_FALSE(KavCStringBuilder_appendBuf(b.sb, "x", SIZE_MAX));
    // 4 + (SIZE_MAX - 4) still fits a size_t; only the terminator makes this sum wrap.
    EXPECT_FALSE(KavCStringBuilder_appendBuf(b.sb, "x", SIZE_MAX - 4));
    EXPECT_EQ(b.text(), "keep");
    b.expectTerminated();
    EXPECT_EQ(b.sb->capacity, 16u);
}

TEST(KavCStringBuilder, FailedGrowthKeepsTextAndCapacity) {
    const std::string big(100, 'b');
    // The scenario is repeated with injected allocation failures, and disarm() tells whether one
    // struck in this round. The total must be above 0, or no failure would have been tried at all.
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCStringBuilder_t *sb = KavCStringBuilder_create();
        if (sb == nullptr) {
            EXPECT_TRUE(fail.disarm());
            return;
        }
        // Every append either lands whole or leaves the builder as it was.
        std::string expected;
        // Takes the state saved before an append: on success the model string grows by piece, on
        // failure text and capacity must equal the saved values. In both cases buffer and model
        // have to agree afterwards.
        const auto step = [&](bool ok, const std::string &piece, const std::string &before, size_t cap) {
            if (ok) {
                expected += piece;
            } else {
                EXPECT_EQ(std::string(sb->buf, sb->length), before);
                EXPECT_EQ(sb->capacity, cap);
            }
            EXPECT_EQ(std::string(sb->buf, sb->length), expected);
            EXPECT_EQ(sb->buf[sb->length], '\0');
        };
        std::string before = expected;
        size_t cap = sb->capacity;
        step(KavCStringBuilder_appendBuf(sb, big.data(), big.size()), big, before, cap);
        before = expected;
        cap = sb->capacity;
        // Built before the call, because the format reads the builder's own text as it stands now.
        const std::string formatted = "<" + expected + ">" + big;
        step(KavCStringBuilder_appendFormat(sb, "<%s>%s", sb->buf, big.c_str()), formatted, before, cap);
        before = expected;
        cap = sb->capacity;
        step(KavCStringBuilder_appendBuf(sb, sb->buf, sb->length), expected, before, cap);
        if (!fail.disarm()) {
            // With no failure: 100 bytes, then 1 + 100 + 1 + 100 more make 302, and appending the
            // text to itself gives 604.
            EXPECT_EQ(expected.size(), 2 * (3 * big.size() + 2));
        }
        KavCStringBuilder_destroy(&sb);
    }), 0);
}

TEST(KavCStringBuilder, DetachHandsOverTheBuffer) {
    KavCStringBuilder_t *sb = KavCStringBuilder_create();
    ASSERT_TRUE(KavCStringBuilder_appendFormat(sb, "%u-%s", 7u, "up"));
    // Detach clears sb, so there is nothing left to destroy, and the caller now has to release the
    // text with kav_mem_free.
    char *text = KavCStringBuilder_detach(&sb);
    EXPECT_EQ(sb, nullptr);
    EXPECT_STREQ(text, "7-up");
    kav_mem_free(text);
}

}  // namespace
