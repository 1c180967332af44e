// Clipboard blocks written the way another program might write them.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

namespace kavtest {

// Puts raw UTF-16 units on the clipboard: the block holds exactly `units`,
// with no terminator unless they carry one.
inline bool putRawClipboardBlock(const std::wstring &units) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, units.size() * sizeof(wchar_t));
    if (block == nullptr) return false;
    void *p = GlobalLock(block);
    if (p == nullptr) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(p, units.data(), units.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    if (!OpenClipboard(nullptr)) {
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    if (!ok) GlobalFree(block);
    return ok;
}

}  // namespace kavtest
