// kavCMedia/h264/KavCMediaH264Bitstream_internal.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Bitstream.h"

#include <cstring>

// Every read is one unaligned 64-bit load, a shift and a count of leading
// zeros; the 8 padding bytes make the load safe without a bounds check.

inline int KavCMedia_H264Bits_clz32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }

inline uint32_t KavCMedia_H264Bits_peek32(const KavCMedia_H264Bits_t *b) {
    if (b->pos >= b->sizeBits) return 0;
    uint64_t w;
    std::memcpy(&w, b->data + (b->pos >> 3), 8);
    w = __builtin_bswap64(w);
    return static_cast<uint32_t>(w >> (32 - (b->pos & 7)));
}

inline void KavCMedia_H264Bits_skip(KavCMedia_H264Bits_t *b, size_t n) { b->pos += n; }

inline uint32_t KavCMedia_H264Bits_read(KavCMedia_H264Bits_t *b, unsigned n) {
    if (n == 0) return 0;
    const uint32_t v = KavCMedia_H264Bits_peek32(b) >> (32 - n);
    b->pos += n;
    return v;
}

inline uint32_t KavCMedia_H264Bits_readBit(KavCMedia_H264Bits_t *b) {
    uint32_t v = 0;
    if (b->pos < b->sizeBits) v = (static_cast<uint32_t>(b->data[b->pos >> 3]) >> (7 - (b->pos & 7))) & 1u;
    b->pos += 1;
    return v;
}

inline uint32_t KavCMedia_H264Bits_readUe(KavCMedia_H264Bits_t *b) {
    const uint32_t v = KavCMedia_H264Bits_peek32(b);
    if (b->pos >= b->sizeBits || v == 0) {
        b->pos = b->sizeBits + 1;
        return 0;
    }
    const int lz = KavCMedia_H264Bits_clz32(v);
    if (lz <= 15) {
        b->pos += static_cast<size_t>(2 * lz + 1);
        return (v >> (31 - 2 * lz)) - 1;
    }
    b->pos += static_cast<size_t>(lz + 1);
    const uint32_t info = KavCMedia_H264Bits_read(b, static_cast<unsigned>(lz));
    return ((1u << lz) - 1u) + info;
}

inline int32_t KavCMedia_H264Bits_readSe(KavCMedia_H264Bits_t *b) {
    const uint32_t k = KavCMedia_H264Bits_readUe(b);
    // Computed in 64 bits: the largest codeNum maps outside 32-bit halves.
    const int64_t half = static_cast<int64_t>((static_cast<uint64_t>(k) + 1) / 2);
    return static_cast<int32_t>((k & 1u) ? half : -static_cast<int64_t>(k / 2));
}

inline uint32_t KavCMedia_H264Bits_readTe(KavCMedia_H264Bits_t *b, uint32_t range) {
    return range == 1 ? 1u - KavCMedia_H264Bits_readBit(b) : KavCMedia_H264Bits_readUe(b);
}

inline bool KavCMedia_H264Bits_moreRbspData(const KavCMedia_H264Bits_t *b) { return b->pos < b->stopBitPos; }
inline bool KavCMedia_H264Bits_overrun(const KavCMedia_H264Bits_t *b) { return b->pos > b->sizeBits; }
inline void KavCMedia_H264Bits_alignByte(KavCMedia_H264Bits_t *b) { b->pos = (b->pos + 7) & ~static_cast<size_t>(7); }

// Leading zeros of the next code, for parsers that reject a long code before
// reading it (fields whose range is far below 65535).
inline bool KavCMedia_H264Bits_nextUeIsLong(const KavCMedia_H264Bits_t *b) {
    return b->pos < b->sizeBits && KavCMedia_H264Bits_clz32(KavCMedia_H264Bits_peek32(b)) > 15 &&
           KavCMedia_H264Bits_peek32(b) != 0;
}
