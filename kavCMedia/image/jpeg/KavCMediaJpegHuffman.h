// kavCMedia/image/jpeg/KavCMediaJpegHuffman.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegSource.h"

#include <cstdint>

// Huffman decoding tables (canonical codes, T.81 Annex C) with a
// KAV_JPEG_LOOK_BITS lookahead, and the standard tables of T.81 Annex K.3
// (Tables K.3 to K.6), which the encoder also takes its default tables from.
//
// Ten bits: the short codes of a q85 picture and the extra bits of most of
// their coefficients fit, and the three tables of a block stay in the
// first-level cache (4 KB of values each).
inline constexpr int KAV_JPEG_LOOK_BITS = 10;
typedef struct KavCMedia_JpegHuffmanTable {
    bool defined;
    uint8_t bits[17];        // [l] = codes of length l (1..16); [0] is 0
    uint8_t huffval[256];    // symbols by increasing code
    int32_t maxcode[18];     // largest code of length l, -1 when none; [17] a sentinel
    int32_t valoffset[17];   // symbol index of code c of length l: c + valoffset[l]
    // By the next KAV_JPEG_LOOK_BITS bits: the length of the code they
    // start, 0 when longer or none, and its symbol.
    uint8_t lookLength[1 << KAV_JPEG_LOOK_BITS];
    uint8_t lookSymbol[1 << KAV_JPEG_LOOK_BITS];
    // By the next KAV_JPEG_LOOK_BITS bits, when they hold a whole code and
    // the extra bits its symbol announces (the low four bits, s): (the
    // extended value << 16) | (symbol << 8) | (code length + s); 0
    // otherwise. One lookup then gives a coefficient, its run and every bit
    // it takes; the value is 0 exactly when s is.
    int32_t lookValue[1 << KAV_JPEG_LOOK_BITS];
} KavCMedia_JpegHuffmanTable_t;

// `bits`: the 16 BITS counts (lengths 1..16); `count` must equal their sum.
// KAV_PARAM_ERR for null arguments; KAV_FORMAT_ERR (table cleared, not
// defined) for an empty, oversized, miscounted or over-subscribed list.
kav_c_status_t KavCMedia_JpegHuffman_build(KavCMedia_JpegHuffmanTable_t *table, const uint8_t *bits,
                                           const uint8_t *huffval, uint32_t count);
// Table K.3 (DC luminance), K.4 (DC chrominance), K.5 (AC luminance) or K.6 (AC chrominance).
kav_c_status_t KavCMedia_JpegHuffman_buildStandard(KavCMedia_JpegHuffmanTable_t *table, bool isAc, bool chrominance);
// Pointers to the 16 BITS bytes and the symbols of the same four tables and
// their count (12 DC, 162 AC); nothing is written when any pointer is null.
void KavCMedia_JpegHuffman_standard(bool isAc, bool chrominance, const uint8_t **outBits, const uint8_t **outValues,
                                    uint32_t *outCount);

// Codes longer than KAV_JPEG_LOOK_BITS bits; -1 (nothing dropped) when the bits start no code.
int KavCMedia_JpegHuffman_decodeSlow(const KavCMedia_JpegHuffmanTable_t *table, KavCMedia_JpegBitReader_t *br);

// The next KAV_JPEG_LOOK_BITS bits of a reader's accumulator.
inline uint32_t KavCMedia_JpegHuffman_look(uint64_t acc) {
    return static_cast<uint32_t>(acc >> (64 - KAV_JPEG_LOOK_BITS));
}

// One symbol 0..255, or -1 when no code matches.
inline int KavCMedia_JpegHuffman_decode(const KavCMedia_JpegHuffmanTable_t *table, KavCMedia_JpegBitReader_t *br) {
    if (br->bits < 32 && !KavCMedia_JpegBitReader_fillWord(br)) KavCMedia_JpegBitReader_fillSlow(br, 32);
    const uint32_t look = KavCMedia_JpegHuffman_look(br->acc);
    const int len = table->lookLength[look];
    if (len != 0) {
        KavCMedia_JpegBitReader_skip(br, len);
        return table->lookSymbol[look];
    }
    return KavCMedia_JpegHuffman_decodeSlow(table, br);
}

// The decoder's bit reader copied into registers for one block: its
// address never leaves the block decoder once the calls are inlined, so
// the accumulator and its count stay out of memory. The slow paths write
// it back, run on the decoder's record and take it again; done() stores it
// for the next block.
struct KavCMedia_JpegHeldBits {
    KavCMedia_JpegBitReader_t r;
    KavCMedia_JpegBitReader_t *home;

    explicit KavCMedia_JpegHeldBits(KavCMedia_JpegBitReader_t *br) : r(*br), home(br) {}
    void done() { *home = r; }

    // Then the accumulator holds more than 56 bits: a code of 16 and 16
    // extra bits fit.
    __attribute__((always_inline)) void topUp() {
        if (r.bits < 32 && !KavCMedia_JpegBitReader_fillWord(&r)) {
            *home = r;
            KavCMedia_JpegBitReader_fillSlow(home, 32);
            r = *home;
        }
    }

    // n is 0..16; a top-up only when fewer are held (the correction bits
    // of a refinement scan come one at a time).
    __attribute__((always_inline)) uint32_t bits(int n) {
        if (r.bits < n) topUp();
        const uint32_t v = n == 0 ? 0 : KavCMedia_JpegBitReader_peekRaw(&r, n);
        KavCMedia_JpegBitReader_skip(&r, n);
        return v;
    }

    // EXTEND on n raw bits (n is 0..16), topped up when fewer are held.
    __attribute__((always_inline)) int32_t extend(int n) {
        if (r.bits < n) topUp();
        return KavCMedia_JpegBitReader_extendHeld(&r, n);
    }

    // One symbol into *rs (-1 when no code matches) and, in *value, the
    // EXTEND of the extra bits its low four bits announce (0 when none):
    // KavCMedia_JpegHuffman_decodeValue on the held reader.
    // A lookup hit takes at most KAV_JPEG_LOOK_BITS bits, so only fewer
    // than those make it top the reader up first: half as many top-ups.
    // The rest tops up as always; the bits it adds lie below the ones
    // looked at.
    __attribute__((always_inline)) void decode(const KavCMedia_JpegHuffmanTable_t *table, int *rs, int32_t *value) {
        if (r.bits < KAV_JPEG_LOOK_BITS) topUp();
        const uint32_t look = KavCMedia_JpegHuffman_look(r.acc);
        const int32_t e = table->lookValue[look];
        if (e != 0) {
            KavCMedia_JpegBitReader_skip(&r, e & 0xFF);
            *rs = (e >> 8) & 0xFF;
            *value = e >> 16;
            return;
        }
        topUp();
        int sym = table->lookSymbol[look];
        if (const int len = table->lookLength[look]; len != 0) {
            KavCMedia_JpegBitReader_skip(&r, len);
        } else {
            *home = r;
            sym = KavCMedia_JpegHuffman_decodeSlow(table, home);
            r = *home;
        }
        *rs = sym;
        *value = sym < 0 ? 0 : KavCMedia_JpegBitReader_extendHeld(&r, sym & 15);
    }
};

// One symbol (-1 when no code matches) and, in *value, the EXTEND of the
// extra bits its low four bits announce (0 when they are 0): the held
// reader's decode for a single symbol.
inline int KavCMedia_JpegHuffman_decodeValue(const KavCMedia_JpegHuffmanTable_t *table, KavCMedia_JpegBitReader_t *br,
                                             int32_t *value) {
    KavCMedia_JpegHeldBits hb(br);
    int rs = -1;
    hb.decode(table, &rs, value);
    hb.done();
    return rs;
}
