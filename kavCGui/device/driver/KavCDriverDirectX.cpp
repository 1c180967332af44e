// kavCGui/device/driver/KavCDriverDirectX.cpp
// The driver's portable rules, shared by the Windows code and its native tests.
#include "kavCGui/device/driver/KavCDriverDirectX.h"

#include <cstring>

int32_t _directx_size_from_env(const char *text) {
    // Anything but a plain number in range would reach the window, the
    // texture and the 16-bit resolution: it counts as unset.
    if (text == nullptr || text[0] == '\0') return 0;
    int64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
        if (v > 16384) return 0;
    }
    return v >= 1 ? static_cast<int32_t>(v) : 0;
}

void _directx_copy_title(char *out, size_t size, const char *text) {
    if (out == nullptr || size == 0) return;
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > size - 1) {
        n = size - 1;
        // A cut inside a sequence would make the whole title fail to convert:
        // drop the partial letter (continuation bytes are 10xxxxxx).
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    }
    if (n > 0) std::memcpy(out, text, n);
    out[n] = '\0';
}
