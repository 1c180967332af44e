// The text box with the Windows clipboard: what it copies other programs can
// read, and what other programs put there it pastes within the block.
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCGui/window/KavCClipboard.h"

#include "KavRawClipboard.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// The clipboard's text as UTF-16, read the way another program does.
std::wstring clipboardUnits() {
    std::wstring out;
    if (!OpenClipboard(nullptr)) return out;
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    const auto *w = h != nullptr ? static_cast<const wchar_t *>(GlobalLock(h)) : nullptr;
    if (w != nullptr) {
        const size_t max = GlobalSize(h) / sizeof(wchar_t);
        size_t n = 0;
        while (n < max && w[n] != 0) ++n;
        out.assign(w, n);
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

class TextboxClipboardWin : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        kav_clipboard_set_backend(nullptr, nullptr);  // the Windows clipboard
    }
    KavCGuiObject_t *field(bool password) {
        KavCGuiObject_t *tb = kav_textbox_create(screen());
        kav_obj_set_style_text_font(tb, &kav_font_brae_sans_14, 0);
        kav_textbox_set_one_line(tb, true);
        kav_textbox_set_text_selection(tb, true);
        kav_textbox_set_password_mode(tb, password);
        return tb;
    }
    static void key(KavCGuiObject_t *tb, uint32_t k) { kav_gui_event_send(tb, KAV_EVENT_KEY, &k); }
};

TEST_F(TextboxClipboardWin, CopyAndPasteRoundTripThroughTheSystem) {
    KavCGuiObject_t *from = field(false);
    KavCGuiObject_t *to = field(false);
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 10.0.0.1";
    kav_textbox_set_text(from, text.c_str());
    key(from, 6);
    key(from, 1);
    // Other programs read UTF-16 with the emoji as its two surrogates.
    EXPECT_EQ(clipboardUnits(), std::wstring(L"Gr\u00fc\u00dfe \xD83D\xDE00 10.0.0.1"));
    key(to, 5);
    EXPECT_STREQ(kav_textbox_get_text(to), text.c_str());
    // Cut empties the box and leaves the text on the clipboard.
    key(from, 6);
    key(from, 4);
    EXPECT_STREQ(kav_textbox_get_text(from), "");
    key(from, 5);
    EXPECT_STREQ(kav_textbox_get_text(from), text.c_str());
}

TEST_F(TextboxClipboardWin, PastesFromOtherProgramsStayWithinTheBlock) {
    KavCGuiObject_t *host = field(false);
    // No terminator: the paste ends where the block does (wine may give up
    // the last unit to terminate it).
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"10.1.2.3")));
    key(host, 5);
    const std::string got = kav_textbox_get_text(host);
    EXPECT_TRUE(got == "10.1.2.3" || got == "10.1.2.") << got;
    // A line break and an escape sequence from a terminal never reach the field.
    kav_textbox_set_text(host, "");
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"box\x1b[0m\r\n", 10) + std::wstring(1, L'\0')));
    key(host, 5);
    EXPECT_STREQ(kav_textbox_get_text(host), "box[0m");
    // An emoji as its surrogates arrives as one letter.
    kav_textbox_set_text(host, "");
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"\xD83D\xDE00", 2) + std::wstring(1, L'\0')));
    key(host, 5);
    EXPECT_STREQ(kav_textbox_get_text(host), "\xF0\x9F\x98\x80");
    EXPECT_EQ(kav_textbox_get_cursor_pos(host), 1u);
}

TEST_F(TextboxClipboardWin, APasswordIsNeverCopied) {
    KavCGuiObject_t *pw = field(true);
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"before") + std::wstring(1, L'\0')));
    key(pw, 5);  // pasting into it works
    EXPECT_STREQ(kav_textbox_get_text(pw), "before");
    key(pw, 6);
    key(pw, 1);
    key(pw, 4);
    EXPECT_STREQ(kav_textbox_get_text(pw), "before");
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"other") + std::wstring(1, L'\0')));
    key(pw, 1);
    EXPECT_EQ(clipboardUnits(), std::wstring(L"other"));
}

}  // namespace
