/*
 * Writes text to the clipboard and reads it back through the built-in store, through a pair of
 * replacement functions and with a failing allocation. The chosen back end outlives a test, so
 * each test starts by passing two nulls to select the built-in one, and the test that installs the
 * fakes puts it back.
 */
#include "KavTestSupport.h"

#include "kavCGui/window/KavCClipboard.h"

#include <string>

// The same cases run against the in-memory store natively and against the
// Windows clipboard under wine.
namespace {

TEST(KavCClipboard, TextRoundTripsByteForByte) {
    const char *kTexts[] = {
        "plain ascii",
        "Gr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln",  // umlauts and sharp s
        "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC",   // a surrogate pair in UTF-16, and the euro sign
        "",                                           // terminator only
        "line one\r\nline two\ttab",
    };
    kav_clipboard_set_backend(nullptr, nullptr);
    for (const char *t : kTexts) {
        SCOPED_TRACE(t);
        kav_clipboard_set_text(t);
        EXPECT_EQ(kavtest::takeText(kav_clipboard_get_text()), std::string(t));
    }
    EXPECT_FALSE(win32clipboard_set_text(nullptr));  // writes nothing
    // Still the last text of the loop, so the refused null neither cleared nor replaced it.
    EXPECT_EQ(kavtest::takeText(win32clipboard_get_text()), std::string(kTexts[4]));
}

char *fakeGet() {
    // Four letters and the terminator, from the allocator whose kav_mem_free releases a returned
    // text below.
    char *t = static_cast<char *>(kav_mem_alloc(5));
    if (t != nullptr) std::memcpy(t, "fake", 5);
    return t;
}
std::string g_fakeSet;
bool fakeSet(const char *t) {
    g_fakeSet = t != nullptr ? t : "<null>";
    return true;
}

TEST(KavCClipboard, ABackEndReplacesTheSystemOne) {
    kav_clipboard_set_backend(nullptr, nullptr);
    kav_clipboard_set_text("system");
    kav_clipboard_set_backend(fakeGet, fakeSet);
    kav_clipboard_set_text("to the fake");
    EXPECT_EQ(g_fakeSet, "to the fake");
    EXPECT_EQ(kavtest::takeText(kav_clipboard_get_text()), "fake");
    kav_clipboard_set_backend(nullptr, nullptr);
    // The text set before the switch survives, as the fake's set reached only g_fakeSet.
    EXPECT_EQ(kavtest::takeText(kav_clipboard_get_text()), "system");
}

TEST(KavCClipboard, AllocationFailureGivesNoText) {
    kav_clipboard_set_backend(nullptr, nullptr);
    kav_clipboard_set_text("kept");
    {
        kavtest::FailNthAllocation fail(0);
        char *t = kav_clipboard_get_text();
        // A get that made no such allocation may return its text.
        if (fail.fired()) {
            EXPECT_EQ(t, nullptr);
        }
        kav_mem_free(t);
    }
    EXPECT_EQ(kavtest::takeText(kav_clipboard_get_text()), "kept");
}

}  // namespace
