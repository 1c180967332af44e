// kavCCoreLib/io/KavCWinPathWin.cpp
#include "kavCCoreLib/io/KavCWinPath_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <windows.h>

namespace kav {

// Converts paths between UTF-8 and UTF-16 by measuring first and converting second, refusing
// malformed text instead of replacing characters; wide_ is set only after full success, so ok()
// reflects the whole conversion.
WidePath::WidePath(const char *utf8) {
    if (utf8 == nullptr) return;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) return;
    // n includes the terminator, so 259 UTF-16 units still fit into small_.
    wchar_t *buf = static_cast<size_t>(n) <= sizeof small_ / sizeof small_[0]
                       ? small_
                       : static_cast<wchar_t *>(kav_mem_alloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (buf == nullptr) return;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, buf, n) != n) {
        if (buf != small_) kav_mem_free(buf);
        return;
    }
    wide_ = buf;
}

WidePath::~WidePath() {
    // Only a heap buffer may be freed; small_ is part of the object.
    if (wide_ != small_) kav_mem_free(wide_);
}

bool utf8FromWide(const wchar_t *wide, char *out, size_t capacity) {
    if (wide == nullptr || out == nullptr || capacity == 0 || capacity > 0x7FFFFFFF) return false;
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    // Checked before anything is written, so a short buffer is left untouched.
    if (n <= 0 || static_cast<size_t>(n) > capacity) return false;
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, out, n, nullptr, nullptr) == n;
}

}  // namespace kav
