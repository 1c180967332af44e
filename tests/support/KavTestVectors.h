// tests/support/KavTestVectors.h
#pragma once
// Test-only helpers for known-answer vectors: hexadecimal text to bytes and
// back, and fixed-width big-endian forms.
#include "KavTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kavtest {

inline std::vector<uint8_t> unhex(const std::string &hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(digit(h[i]) * 16 + digit(h[i + 1])));
    }
    return out;
}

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
