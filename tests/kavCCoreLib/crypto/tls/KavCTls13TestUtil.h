// tests/kavCCoreLib/crypto/tls/KavCTls13TestUtil.h
#pragma once
// The example handshakes of RFC 8448 as test data: one section per handshake
// with KEY = hex lines (whole records, single messages, each side's random
// bytes).
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "KavTestVectors.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"

namespace kavtls {

using Section = std::map<std::string, std::vector<uint8_t>>;

// Sections by name; empty when the shared data is absent. A key that repeats
// within a section keeps its first value.
inline std::map<std::string, Section> loadRfc8448() {
    std::map<std::string, Section> out;
    if (!kavtest::sharedDataAvailable()) return out;
    std::ifstream in(kavtest::sharedDataPath("tls/rfc8448-transcripts.vec"));
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos || current.empty()) continue;
        Section &s = out[current];
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 3);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && value.back() == ' ') value.pop_back();
        // Names and labels (PskIdentity = rfc8448) are not byte strings.
        if (value.empty() || value.size() % 2 != 0 ||
            value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            continue;
        }
        if (s.count(key) == 0) s[key] = kavtest::unhex(value);
    }
    return out;
}

inline std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t from, size_t len) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + len));
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The X25519 private key among the 32-byte windows of an RNG pool (after the
// hello random) whose public key is the x25519 share of the hello message.
inline std::vector<uint8_t> poolKeyFor(const std::vector<uint8_t> &pool, const std::vector<uint8_t> &hello) {
    for (size_t off = 32; off + 32 <= pool.size(); ++off) {
        uint8_t pub[32];
        if (KavCX25519_derivePublicKey(pool.data() + off, pub) != KAV_OK) continue;
        for (size_t i = 0; i + 36 <= hello.size(); ++i) {
            // key_share entry: group 0x001d, length 32, then the key.
            if (hello[i] == 0x00 && hello[i + 1] == 0x1d && hello[i + 2] == 0x00 && hello[i + 3] == 0x20 &&
                std::memcmp(hello.data() + i + 4, pub, 32) == 0) {
                return slice(pool, off, 32);
            }
        }
    }
    return {};
}

}  // namespace kavtls
