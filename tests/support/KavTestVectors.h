// tests/support/KavTestVectors.h
#pragma once
// Test-only helpers for known-answer vectors: bytes to hexadecimal text (the
// way back, unhex, is the support's) and fixed-width big-endian forms.
#include "KavTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kavtest {

inline std::string tohex(const uint8_t *p, size_t n) { return hexOf(p, n); }

inline std::string tohex(const std::vector<uint8_t> &v) { return tohex(v.data(), v.size()); }

// Big-endian bytes left-padded (or cut from the left) to exactly len bytes.
inline std::vector<uint8_t> fixedWidth(const std::vector<uint8_t> &v, size_t len) {
    std::vector<uint8_t> out(len, 0);
    if (v.size() >= len) {
        std::copy(v.end() - static_cast<long>(len), v.end(), out.begin());
    } else {
        std::copy(v.begin(), v.end(), out.begin() + static_cast<long>(len - v.size()));
    }
    return out;
}

}  // namespace kavtest
