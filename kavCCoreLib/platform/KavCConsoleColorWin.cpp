// kavCCoreLib/platform/KavCConsoleColorWin.cpp
#include "kavCCoreLib/platform/KavCConsoleColor.h"

#include <windows.h>
#include <io.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool _KavCConsoleColor_probe(int fd) {
    if (!_isatty(fd)) return false;
    const intptr_t os = _get_osfhandle(fd);
    if (os == -1 || os == -2) return false;
    HANDLE h = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The process environment, where KavCEnvironment_set writes: the C
// runtime's copy misses what was set through the Win32 calls. An empty
// value reads as 0 characters, like an absent one.
bool _KavCConsoleColor_readNoColor(void) {
    wchar_t probe[2];
    return GetEnvironmentVariableW(L"NO_COLOR", probe, 2) > 0;
}
