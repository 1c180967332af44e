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

// ue(v) of a field whose range is far below 65535, with the test of
// KavCMedia_H264Bits_nextUeIsLong in the same load: false for a code of 16
// to 31 leading zeros (the reader unmoved), else readUe's value and move.
inline bool KavCMedia_H264Bits_readUeShort(KavCMedia_H264Bits_t *b, uint32_t *v) {
    const uint32_t x = KavCMedia_H264Bits_peek32(b);
    if (x >= 0x10000u) {
        const int lz = __builtin_clz(x);
        b->pos += static_cast<size_t>(2 * lz + 1);
        *v = (x >> (31 - 2 * lz)) - 1;
        return true;
    }
    if (x != 0) return false;  // a zero peek also stands for a reader past its end
    *v = KavCMedia_H264Bits_readUe(b);
    return true;
}

// Two se(v) codes in a row (the components of a motion vector difference),
// exactly as two KavCMedia_H264Bits_readSe: both from one load when the
// first has at most 15 leading zeros and the second at most 12 (31 and 25
// bits, within the 57 bits the load holds), else one after the other out of
// line. Inline at every site: GCC kept it a call, which cost a sixth of it.
void KavCMedia_H264Bits_readSePairSlow(KavCMedia_H264Bits_t *b, int32_t out[2]);
__attribute__((always_inline)) inline void KavCMedia_H264Bits_readSePair(KavCMedia_H264Bits_t *b, int32_t out[2]) {
    if (b->pos < b->sizeBits) {
        uint64_t w;
        std::memcpy(&w, b->data + (b->pos >> 3), 8);
        w = __builtin_bswap64(w) << (b->pos & 7);
        // A zero window counts 63 zeros: past the limit, like any long code.
        const int lz0 = __builtin_clzll(w | 1u);
        if (lz0 <= 15) {
            const int len0 = 2 * lz0 + 1;
            const uint64_t w1 = w << len0;
            const int lz1 = __builtin_clzll(w1 | 1u);
            if (lz1 <= 12) {
                const int len1 = 2 * lz1 + 1;
                // codeNum + 1 below 2^16: odd is -(x >> 1), even x >> 1.
                const int32_t x0 = static_cast<int32_t>(w >> (64 - len0));
                const int32_t x1 = static_cast<int32_t>(w1 >> (64 - len1));
                const int32_t odd0 = -(x0 & 1), odd1 = -(x1 & 1);
                out[0] = ((x0 >> 1) ^ odd0) - odd0;
                out[1] = ((x1 >> 1) ^ odd1) - odd1;
                b->pos += static_cast<size_t>(len0 + len1);
                return;
            }
        }
    }
    KavCMedia_H264Bits_readSePairSlow(b, out);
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
