// kavCCoreLib/io/KavCWinPath_internal.h
#pragma once
// UTF-8 paths of the API as UTF-16 for the wide Win32 calls, and back.
// Windows only (KavCWinPathWin.cpp).
#include <cstddef>

namespace kav {

class WidePath {
public:
    explicit WidePath(const char *utf8);  // null or invalid UTF-8: ok() is false
    ~WidePath();
    WidePath(const WidePath &) = delete;
    WidePath &operator=(const WidePath &) = delete;
    bool ok() const { return wide_ != nullptr; }
    const wchar_t *c_str() const { return wide_; }

private:
    // Paths of ordinary length need no heap: a file opens even when memory
    // has run out, and an open costs no allocation.
    wchar_t small_[260];
    wchar_t *wide_ = nullptr;
};

// Writes the UTF-8 form of `wide` with its NUL into `out`; false when it
// does not fit (nothing is cut) or cannot be converted.
bool utf8FromWide(const wchar_t *wide, char *out, size_t capacity);

}  // namespace kav
