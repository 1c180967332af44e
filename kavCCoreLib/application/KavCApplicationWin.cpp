// kavCCoreLib/application/KavCApplicationWin.cpp
#include "kavCCoreLib/application/KavCApplication_internal.h"

#include <windows.h>

bool kavAppModulePath(char *buf, size_t cap) {
    // One unit more than allowed: a name that fills it was too long (or cut).
    wchar_t wide[1025];
    const DWORD n = GetModuleFileNameW(nullptr, wide, 1025);
    if (n == 0 || n > 1023) return false;
    const int limit = cap > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cap);
    const int written = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), buf, limit - 1, nullptr, nullptr);
    if (written <= 0) return false;
    buf[written] = '\0';
    return true;
}
