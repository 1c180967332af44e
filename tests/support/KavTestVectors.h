// tests/support/KavTestVectors.h
#pragma once
// Test-only helpers for vector files: hexadecimal text to bytes and back, and
// the line format that the Wycheproof files under tests/data/wycheproof/ are
// converted to (see convert_wycheproof.py there):
//
//   group key=value key=value ...
//   test key=value key=value ...
//
// Each "test" line belongs to the "group" line above it; values never hold
// spaces (hex, decimal, or words joined with commas).
#include "KavTestSupport.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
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

typedef std::map<std::string, std::string> Fields;

struct VectorGroup {
    Fields fields;
    std::vector<Fields> tests;
};

inline Fields parseFields(std::istringstream &in) {
    Fields f;
    std::string tok;
    while (in >> tok) {
        const size_t eq = tok.find('=');
        if (eq == std::string::npos) continue;
        f[tok.substr(0, eq)] = tok.substr(eq + 1);
    }
    return f;
}

// False when the file cannot be read.
inline bool readVectorFile(const std::string &path, std::vector<VectorGroup> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->clear();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream ls(line);
        std::string kind;
        if (!(ls >> kind)) continue;
        if (kind == "group") {
            out->push_back(VectorGroup{parseFields(ls), {}});
        } else if (kind == "test" && !out->empty()) {
            out->back().tests.push_back(parseFields(ls));
        }
    }
    return true;
}

inline std::string field(const Fields &f, const std::string &key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

}  // namespace kavtest
