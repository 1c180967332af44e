// kavCGui/window/KavCClipboardWin.cpp
// The Windows clipboard as UTF-16 text, owned by a hidden message-only
// window.
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/window/KavCClipboard.h"

#include <windows.h>

namespace {

// Made by the first openClipboard call and kept from then on. A real window is needed because
// EmptyClipboard gives the clipboard to the window that opened it, and SetClipboardData fails
// after that when there was none.
HWND owner = nullptr;
bool owner_tried = false;

void logLastError(const char *what) {
    KavCLog(0, "error: KavCDriverClipboardWin: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(GetLastError()));
}

// Creation of the window is tried once; a failure is logged and not repeated. A true result must
// be paired with CloseClipboard, or other programs stay locked out. The retries block the calling
// thread.
bool openClipboard() {
    if (!owner_tried) {
        owner_tried = true;
        owner = CreateWindowExW(0, L"STATIC", L"KavCClipboardOwner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        if (owner == nullptr) logLastError("CreateWindowEx");
    }
    // Another program may hold it for a moment: about 100 ms of retries.
    for (int i = 0; i < 10; ++i) {
        if (OpenClipboard(owner)) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

char *win32clipboard_get_text(void) {
    // Asked before opening, so a clipboard without text costs no retries.
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return nullptr;
    if (!openClipboard()) {
        logLastError("OpenClipboard");
        return nullptr;
    }
    char *out = nullptr;
    // The handle remains the clipboard's: it is unlocked but not freed here, and the text must be
    // copied out before CloseClipboard.
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    const wchar_t *w = h != nullptr ? static_cast<const wchar_t *>(GlobalLock(h)) : nullptr;
    if (w != nullptr) {
        // Another program's block is read within its size and up to its
        // first NUL: nothing promises that it ends with one.
        const SIZE_T units = GlobalSize(h) / sizeof(wchar_t);
        SIZE_T n = 0;
        while (n < units && w[n] != 0) ++n;
        // A UTF-16 unit becomes at most three UTF-8 bytes, so this limit keeps both n and len
        // within int.
        if (n <= static_cast<SIZE_T>(INT32_MAX / 4)) {
            // WideCharToMultiByte fails on a zero length, so empty text is handled apart and comes
            // back as "" rather than null.
            const int len = n == 0 ? 0
                                   : WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr,
                                                         nullptr);
            if (len >= 0 && (n == 0 || len > 0)) {
                out = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(len) + 1));
                if (out != nullptr) {
                    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), out, len, nullptr, nullptr);
                    out[len] = '\0';
                }
            }
        }
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

bool win32clipboard_set_text(const char *text) {
    if (text == nullptr) return false;
    // Length -1 counts the terminator too: "abc" gives 4 units, and empty text gives 1.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0) {
        logLastError("MultiByteToWideChar (sizing)");
        return false;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(units) * sizeof(wchar_t));
    if (block == nullptr) {
        logLastError("GlobalAlloc");
        return false;
    }
    wchar_t *w = static_cast<wchar_t *>(GlobalLock(block));
    if (w == nullptr) {
        logLastError("GlobalLock");
        GlobalFree(block);
        return false;
    }
    MultiByteToWideChar(CP_UTF8, 0, text, -1, w, units);
    GlobalUnlock(block);
    if (!openClipboard()) {
        logLastError("OpenClipboard");
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    // On success the system owns the block and it must not be freed; on failure it is still ours.
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
        logLastError("SetClipboardData");
        CloseClipboard();
        GlobalFree(block);
        return false;
    }
    CloseClipboard();
    return true;
}
