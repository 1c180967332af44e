// MorrowLinux/KavCMwWayland/dp/KavMwPayloadScan.cpp
#include "MorrowLinux/KavCMwWayland/dp/KavMwPayloadScan_internal.h"

// Walks the raw bytes once, tracking bracket depth and whether it is inside a string; brackets are
// counted but not paired, leaving syntax to the parser.
bool KavMw_scanJsonPayload(const uint8_t *p, size_t n, int64_t limit) {
    int64_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == 0) return false;
        if (inString) {
            if (c == '\\') {
                // The escaped byte is skipped so that \" does not end the string, hence its own
                // NUL test.
                if (i + 1 < n && p[i + 1] == 0) return false;
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return true;
}
