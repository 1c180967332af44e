// kavCMedia/image/jpeg/KavCMediaJpegSource.h
#pragma once
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstdint>

// The JPEG decoder's input layers: a byte source over memory or a core
// stream (through a fixed window), and the bit reader of entropy-coded
// segments, which removes byte stuffing and stops at markers. Neither ever
// fails: past the end (or a marker) the source gives no bytes and the bit
// reader zero bits, so parsers check once at the end of what they read.

typedef struct KavCMedia_JpegSource {
    void *stream;            // null for a memory source
    const uint8_t *window;   // the caller's bytes, or the decoder's stream window
    uint32_t capacity;
    uint32_t pos;            // next unread byte; pos <= len <= capacity
    uint32_t len;
    bool atEnd;              // no more bytes will come
    bool error;              // the stream reported a failure
    uint64_t consumed;       // bytes handed out so far
} KavCMedia_JpegSource_t;

void KavCMedia_JpegSource_initMemory(KavCMedia_JpegSource_t *src, const uint8_t *data, uint32_t size);
// `window` is writable storage of `capacity` bytes the source fills.
void KavCMedia_JpegSource_initStream(KavCMedia_JpegSource_t *src, void *stream, uint8_t *window, uint32_t capacity);
// The unread bytes buffered after trying to have at least `need` of them.
uint32_t KavCMedia_JpegSource_fill(KavCMedia_JpegSource_t *src, uint32_t need);
// False when the data ends first (what was copied or skipped stays consumed).
bool KavCMedia_JpegSource_readBytes(KavCMedia_JpegSource_t *src, uint8_t *out, uint32_t count);
bool KavCMedia_JpegSource_skip(KavCMedia_JpegSource_t *src, uint32_t count);

// The next byte (or the one after it) without consuming it; -1 when none.
inline int KavCMedia_JpegSource_peek(KavCMedia_JpegSource_t *src) {
    if (src->pos >= src->len && KavCMedia_JpegSource_fill(src, 1) < 1) return -1;
    return src->window[src->pos];
}
inline int KavCMedia_JpegSource_peekSecond(KavCMedia_JpegSource_t *src) {
    if (src->len - src->pos < 2 && KavCMedia_JpegSource_fill(src, 2) < 2) return -1;
    return src->window[src->pos + 1];
}
inline int KavCMedia_JpegSource_read(KavCMedia_JpegSource_t *src) {
    if (src->pos >= src->len && KavCMedia_JpegSource_fill(src, 1) < 1) return -1;
    src->consumed++;
    return src->window[src->pos++];
}

typedef struct KavCMedia_JpegBitReader {
    KavCMedia_JpegSource_t *src;
    uint64_t acc;        // left-aligned: the next bit is bit 63
    int bits;            // valid bits at the top of acc
    int marker;          // 0 while data flows; the marker met; -1 at the end of the data
    uint32_t zeroBytes;  // zero bytes fed after a marker or the end
} KavCMedia_JpegBitReader_t;

void KavCMedia_JpegBitReader_init(KavCMedia_JpegBitReader_t *br, KavCMedia_JpegSource_t *src);
// Tops the accumulator up to more than 56 valid bits (any request of 1..32 bits fits).
void KavCMedia_JpegBitReader_fillSlow(KavCMedia_JpegBitReader_t *br, int minBits);
// Drops the buffered bits and the marker state; the source stays where the
// reader stopped (on the 0xFF of a marker, or after the last byte taken).
void KavCMedia_JpegBitReader_alignToMarker(KavCMedia_JpegBitReader_t *br);

// The common case of a top-up, inline: as many whole bytes as fit, from one
// 8-byte load, when the window holds eight and none of them is 0xFF (no
// stuffing, no marker). False, with nothing taken, otherwise. bits <= 56.
inline bool KavCMedia_JpegBitReader_fillWord(KavCMedia_JpegBitReader_t *br) {
    KavCMedia_JpegSource_t *src = br->src;
    if (br->marker != 0 || src->len - src->pos < 8) return false;
    const uint64_t w = kav_load_be64(src->window + src->pos);
    const int n = (64 - br->bits) >> 3;  // 1..8
    const uint64_t rest = n == 8 ? 0 : ~uint64_t{0} >> (8 * n);
    // A zero byte of ~w is a 0xFF of the data; the bytes left behind are
    // made non-zero so that they flag nothing.
    const uint64_t inv = ~w | rest;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
    br->acc |= (w & ~rest) >> br->bits;
    br->bits += 8 * n;
    src->pos += static_cast<uint32_t>(n);
    src->consumed += static_cast<uint64_t>(n);
    return true;
}

inline void KavCMedia_JpegBitReader_fill(KavCMedia_JpegBitReader_t *br, int minBits) {
    if (br->bits < minBits) KavCMedia_JpegBitReader_fillSlow(br, minBits);
}
inline uint32_t KavCMedia_JpegBitReader_peekRaw(const KavCMedia_JpegBitReader_t *br, int n) {
    return static_cast<uint32_t>(br->acc >> (64 - n));
}
inline void KavCMedia_JpegBitReader_skip(KavCMedia_JpegBitReader_t *br, int n) {
    br->acc <<= n;
    br->bits -= n;
}
// n is 1..32.
inline uint32_t KavCMedia_JpegBitReader_getBits(KavCMedia_JpegBitReader_t *br, int n) {
    KavCMedia_JpegBitReader_fill(br, n);
    const uint32_t v = KavCMedia_JpegBitReader_peekRaw(br, n);
    KavCMedia_JpegBitReader_skip(br, n);
    return v;
}
inline uint32_t KavCMedia_JpegBitReader_getBit(KavCMedia_JpegBitReader_t *br) {
    return KavCMedia_JpegBitReader_getBits(br, 1);
}
// True once the reader has handed out a bit the data did not hold (one of
// the zero bits past a marker or the end, which follow every real bit):
// whatever was decoded from then on is not in the file.
inline bool KavCMedia_JpegBitReader_overrun(const KavCMedia_JpegBitReader_t *br) {
    return br->marker != 0 && uint64_t{br->zeroBytes} * 8 > static_cast<uint64_t>(br->bits);
}
// The EXTEND procedure (T.81 F.2.2.1) on s raw bits the accumulator
// already holds (no top-up); s = 0 reads nothing. s is 0..16; the result is
// formed in 32 bits.
inline int32_t KavCMedia_JpegBitReader_extendHeld(KavCMedia_JpegBitReader_t *br, int s) {
    if (s == 0) return 0;
    const uint32_t v = KavCMedia_JpegBitReader_peekRaw(br, s);
    KavCMedia_JpegBitReader_skip(br, s);
    // Without a branch on the sign: it is a coin toss.
    const uint32_t negative = (v >> (s - 1)) - 1;  // all ones when the top bit is clear
    return static_cast<int32_t>(v + (negative & (1u - (1u << s))));
}
// The same, topped up first.
inline int32_t KavCMedia_JpegBitReader_receiveExtend(KavCMedia_JpegBitReader_t *br, int s) {
    KavCMedia_JpegBitReader_fill(br, s);
    return KavCMedia_JpegBitReader_extendHeld(br, s);
}
