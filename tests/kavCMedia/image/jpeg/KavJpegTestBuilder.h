// tests/kavCMedia/image/jpeg/KavJpegTestBuilder.h
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kavjpegtest {

// A minimal JPEG writer for hand-made cases: segments around entropy data.
struct JpegBuilder {
    std::vector<uint8_t> b{0xFF, 0xD8};
    void segment(uint8_t marker, const std::vector<uint8_t> &body) {
        b.push_back(0xFF);
        b.push_back(marker);
        const size_t len = body.size() + 2;
        b.push_back(static_cast<uint8_t>(len >> 8));
        b.push_back(static_cast<uint8_t>(len));
        b.insert(b.end(), body.begin(), body.end());
    }
    void dqt(uint8_t value = 1) {
        std::vector<uint8_t> body{0};
        body.insert(body.end(), 64, value);
        segment(0xDB, body);
    }
    void sof(uint8_t marker, uint16_t w, uint16_t h, std::vector<std::vector<uint8_t>> comps, uint8_t precision = 8) {
        std::vector<uint8_t> body{precision, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                                  static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w),
                                  static_cast<uint8_t>(comps.size())};
        for (auto &c : comps) body.insert(body.end(), c.begin(), c.end());
        segment(marker, body);
    }
    void sos(std::vector<uint8_t> ids, uint8_t ss, uint8_t se, uint8_t ahal) {
        std::vector<uint8_t> body{static_cast<uint8_t>(ids.size())};
        for (uint8_t id : ids) {
            body.push_back(id);
            body.push_back(0);
        }
        body.push_back(ss);
        body.push_back(se);
        body.push_back(ahal);
        segment(0xDA, body);
    }
    // One Huffman table: class (0 DC, 1 AC) and number, the counts of codes
    // of lengths 1..16 (trailing zeros may be left out) and the symbols.
    void dht(uint8_t tableClass, uint8_t number, std::vector<uint8_t> counts, const std::vector<uint8_t> &symbols) {
        counts.resize(16, 0);
        std::vector<uint8_t> body{static_cast<uint8_t>(tableClass << 4 | number)};
        body.insert(body.end(), counts.begin(), counts.end());
        body.insert(body.end(), symbols.begin(), symbols.end());
        segment(0xC4, body);
    }
    void raw(std::vector<uint8_t> bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }
    // Entropy-coded data from a string of '0' and '1': padded with 1 bits
    // to a whole byte, 0xFF bytes stuffed.
    void bits(const std::string &s) {
        for (size_t i = 0; i < s.size(); i += 8) {
            uint8_t v = 0;
            for (size_t k = 0; k < 8; ++k) v = static_cast<uint8_t>(v << 1 | (i + k < s.size() ? s[i + k] == '1' : 1));
            b.push_back(v);
            if (v == 0xFF) b.push_back(0);
        }
    }
};

}  // namespace kavjpegtest
