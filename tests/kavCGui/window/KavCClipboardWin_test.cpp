#include "KavTestSupport.h"

#include "kavCGui/window/KavCClipboard.h"

#include "KavRawClipboard.h"

#include <windows.h>

#include <string>

namespace {

TEST(KavCClipboardWin, BlocksFromOtherProgramsAreReadWithinTheirSize) {
    kav_clipboard_set_backend(nullptr, nullptr);
    // No terminator: the text ends where the block does.
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"abc\u00e4")));
    const std::string got = kavtest::takeText(kav_clipboard_get_text());
    // Wine terminates such a block itself, giving up its last unit; Windows
    // may round the block up. Either way the text is what was put there, or
    // a prefix of it, and nothing read beyond the block.
    const std::string full = "abc\xC3\xA4";
    EXPECT_TRUE(got == full || got == "abc") << got;
    // A NUL inside the block ends the text.
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"left\0right", 10)));
    EXPECT_EQ(kavtest::takeText(kav_clipboard_get_text()), "left");
    // An emoji as its two surrogates.
    ASSERT_TRUE(kavtest::putRawClipboardBlock(std::wstring(L"\xD83D\xDE00", 2) + std::wstring(1, L'\0')));
    EXPECT_EQ(kavtest::takeText(kav_clipboard_get_text()), "\xF0\x9F\x98\x80");
}

TEST(KavCClipboardWin, APictureIsNoText) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + 4);
    BITMAPINFOHEADER *bih = static_cast<BITMAPINFOHEADER *>(GlobalLock(block));
    std::memset(bih, 0, sizeof *bih + 4);
    bih->biSize = sizeof *bih;
    bih->biWidth = 1;
    bih->biHeight = 1;
    bih->biPlanes = 1;
    bih->biBitCount = 32;
    GlobalUnlock(block);
    if (SetClipboardData(CF_DIB, block) == nullptr) GlobalFree(block);
    CloseClipboard();
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) GTEST_SKIP() << "the system synthesises text from pictures";
    EXPECT_EQ(kav_clipboard_get_text(), nullptr);
}

}  // namespace
