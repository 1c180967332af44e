// tests/kavCCoreLib/util/KavCByteOrder_test.cpp
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Bytes with the top bit set and all different, so that a sign extension, a
// swapped pair or a byte from the wrong place changes the value.
constexpr uint8_t kBytes[8] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8};

struct Case {
    const char *name;
    size_t width;
    uint64_t value;  // of the first `width` bytes of kBytes in this order
    uint64_t (*load)(const uint8_t *p);
    void (*store)(uint8_t *p, uint64_t v);
};

const Case kCases[] = {
    {"little-endian 16", 2, 0x9281u, [](const uint8_t *p) -> uint64_t { return kav_load_le16(p); },
     [](uint8_t *p, uint64_t v) { kav_store_le16(p, static_cast<uint16_t>(v)); }},
    {"big-endian 16", 2, 0x8192u, [](const uint8_t *p) -> uint64_t { return kav_load_be16(p); },
     [](uint8_t *p, uint64_t v) { kav_store_be16(p, static_cast<uint16_t>(v)); }},
    {"big-endian 24", 3, 0x8192A3u, [](const uint8_t *p) -> uint64_t { return kav_load_be24(p); },
     [](uint8_t *p, uint64_t v) { kav_store_be24(p, static_cast<uint32_t>(v)); }},
    {"little-endian 32", 4, 0xB4A39281u, [](const uint8_t *p) -> uint64_t { return kav_load_le32(p); },
     [](uint8_t *p, uint64_t v) { kav_store_le32(p, static_cast<uint32_t>(v)); }},
    {"big-endian 32", 4, 0x8192A3B4u, [](const uint8_t *p) -> uint64_t { return kav_load_be32(p); },
     [](uint8_t *p, uint64_t v) { kav_store_be32(p, static_cast<uint32_t>(v)); }},
    {"little-endian 64", 8, 0xF8E7D6C5B4A39281u, [](const uint8_t *p) -> uint64_t { return kav_load_le64(p); },
     [](uint8_t *p, uint64_t v) { kav_store_le64(p, v); }},
    {"big-endian 64", 8, 0x8192A3B4C5D6E7F8u, [](const uint8_t *p) -> uint64_t { return kav_load_be64(p); },
     [](uint8_t *p, uint64_t v) { kav_store_be64(p, v); }},
};

// Every width and order at every offset within a word: the buffer ends where
// the value does, so a read past it is a sanitizer error, and the bytes
// before it keep their filler, so a write outside the value shows.
TEST(KavCByteOrder, LoadsAndStoresEveryWidthAndOrderAtAnyAddress) {
    constexpr uint8_t kFiller = 0x5A;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        for (size_t offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(offset);
            std::vector<uint8_t> bytes(offset + c.width, kFiller);
            std::copy(kBytes, kBytes + c.width, bytes.begin() + static_cast<ptrdiff_t>(offset));
            EXPECT_EQ(c.load(bytes.data() + offset), c.value);

            std::vector<uint8_t> written(offset + c.width, kFiller);
            c.store(written.data() + offset, c.value);
            EXPECT_EQ(written, bytes);
        }
    }
}

}  // namespace
