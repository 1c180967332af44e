// kavCCoreLib/util/KavCAsciiCase_internal.h
#pragma once
#include <cstddef>

// Case-insensitive matching of ASCII letters only: option names and
// configuration words must match the same way whatever the process locale.

inline char kav_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first n bytes equal, ignoring ASCII case (both must hold n bytes).
inline bool kav_ascii_case_equal_n(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (kav_ascii_lower(a[i]) != kav_ascii_lower(b[i])) return false;
    }
    return true;
}

inline bool kav_ascii_case_equal(const char *a, const char *b) {
    for (;; ++a, ++b) {
        if (kav_ascii_lower(*a) != kav_ascii_lower(*b)) return false;
        if (*a == '\0') return true;
    }
}
