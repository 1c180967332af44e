// kavCCoreLib/util/KavCByteOrder.h
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

// Integers of 16, 32 and 64 bits read from and written to bytes in a stated
// order, at any address: file formats, wire protocols and cipher blocks all
// say their byte order, and the processor's own may differ. The copy goes
// through memcpy, which makes an unaligned address defined and compiles to
// one load or store; the bytes are swapped only when the stated order is not
// the processor's (one bswap). The 24-bit forms, for the length fields of
// TLS, are made byte by byte.

namespace kav::byte_order {

inline uint16_t swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swap(uint64_t v) { return __builtin_bswap64(v); }

template <class T, std::endian order>
inline T load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (order != std::endian::native) v = swap(v);
    return v;
}

template <class T, std::endian order>
inline void store(uint8_t *p, T v) {
    if constexpr (order != std::endian::native) v = swap(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace kav::byte_order

inline uint16_t kav_load_le16(const uint8_t *p) { return kav::byte_order::load<uint16_t, std::endian::little>(p); }
inline uint32_t kav_load_le32(const uint8_t *p) { return kav::byte_order::load<uint32_t, std::endian::little>(p); }
inline uint64_t kav_load_le64(const uint8_t *p) { return kav::byte_order::load<uint64_t, std::endian::little>(p); }
inline uint16_t kav_load_be16(const uint8_t *p) { return kav::byte_order::load<uint16_t, std::endian::big>(p); }
inline uint32_t kav_load_be32(const uint8_t *p) { return kav::byte_order::load<uint32_t, std::endian::big>(p); }
inline uint64_t kav_load_be64(const uint8_t *p) { return kav::byte_order::load<uint64_t, std::endian::big>(p); }

inline void kav_store_le16(uint8_t *p, uint16_t v) { kav::byte_order::store<uint16_t, std::endian::little>(p, v); }
inline void kav_store_le32(uint8_t *p, uint32_t v) { kav::byte_order::store<uint32_t, std::endian::little>(p, v); }
inline void kav_store_le64(uint8_t *p, uint64_t v) { kav::byte_order::store<uint64_t, std::endian::little>(p, v); }
inline void kav_store_be16(uint8_t *p, uint16_t v) { kav::byte_order::store<uint16_t, std::endian::big>(p, v); }
inline void kav_store_be32(uint8_t *p, uint32_t v) { kav::byte_order::store<uint32_t, std::endian::big>(p, v); }
inline void kav_store_be64(uint8_t *p, uint64_t v) { kav::byte_order::store<uint64_t, std::endian::big>(p, v); }

// The value's low 24 bits, most significant byte first.
inline uint32_t kav_load_be24(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]);
}
inline void kav_store_be24(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
