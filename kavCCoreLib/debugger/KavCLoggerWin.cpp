// kavCCoreLib/debugger/KavCLoggerWin.cpp
#include "kavCCoreLib/debugger/KavCLogger.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <windows.h>

// Converts UTF-8 to the system's ANSI code page by way of UTF-16, since Windows offers no direct
// conversion. Each of the two steps first asks for the size and then fills a heap buffer. The
// source length of -1 makes both sizes include the terminator, so the result is a complete C
// string.
char *KavCLogger_platformUtf8ToLocal(const char *str) {
    if (str == nullptr) return nullptr;
    const int wideLen = MultiByteToWideChar(CP_UTF8, 0, str, -1, nullptr, 0);
    if (wideLen <= 0) return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(kav_mem_alloc(static_cast<size_t>(wideLen) * sizeof(wchar_t)));
    if (wide == nullptr) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, 0, str, -1, wide, wideLen) <= 0) {
        kav_mem_free(wide);
        return nullptr;
    }
    BOOL usedDefault = FALSE;
    // The sizing pass doubles as the test for characters the code page lacks, so the second pass
    // need not ask again.
    const int localLen = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, &usedDefault);
    if (localLen <= 0 || usedDefault) {
        // Something has no representation: the caller writes the UTF-8 bytes.
        kav_mem_free(wide);
        return nullptr;
    }
    char *local = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(localLen)));
    if (local != nullptr && WideCharToMultiByte(CP_ACP, 0, wide, -1, local, localLen, nullptr, nullptr) <= 0) {
        kav_mem_free(local);
        local = nullptr;
    }
    kav_mem_free(wide);
    return local;
}
