// kavCMedia/image/jpeg/KavCMediaJpegEncoder_internal.h
#pragma once
// The encoder's records and its entropy coder (byte writer with stuffing,
// canonical codes, the sequential and progressive block coders, restarts,
// statistics and optimal tables), shared with the tests.
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"

#include <cstddef>
#include <cstdint>

namespace kav::jpegenc {

struct Writer_t {
    uint8_t *data;
    size_t length;
    size_t capacity;
    bool failed;    // a growth failed: this and every later byte dropped
    uint32_t bits;  // pending bits, right-aligned
    int count;      // 0..7 between calls
};

struct Huffman_t {
    uint8_t bits[17];     // [l]: codes of length l
    uint8_t values[256];
    uint32_t count;
    uint16_t code[256];   // by symbol
    uint8_t size[256];    // 0: no code for the symbol
    bool sent;            // a DHT with this content was written
};

struct Divisor_t {
    uint16_t recip;
    uint16_t corr;
    uint8_t shift;
};

struct Component_t {
    uint8_t id, h, v, quant, dcTable, acTable;
    uint32_t width, height;                  // samples
    uint32_t widthInBlocks, heightInBlocks;  // blocks holding samples
    uint32_t blocksAcross, blocksDown;       // with the blocks that complete MCUs
    int16_t *coef;                           // quantised, natural order
};

struct Scan_t {
    uint32_t count;
    uint32_t index[4];
    uint8_t ss, se, ah, al;
};

struct Encoder_t {
    KavCMedia_JpegEncodeOptions_t options;
    uint32_t width, height, componentCount;
    Component_t comp[3];
    uint32_t maxH, maxV, mcusPerRow, mcuRows;
    uint16_t quant[2][64];
    Divisor_t divisor[2][64];
    Huffman_t dc[2], ac[2];
    Writer_t out;
    uint32_t lastDri;
};

constexpr uint32_t kCorrBits = 1000;
// A refinement block adds at most 63 correction bits: the run is sent once
// more than this many are buffered, so the next block always fits.
constexpr uint32_t kCorrLimit = kCorrBits - 64 + 1;
static_assert(kCorrLimit + 63 <= kCorrBits);

struct Coder_t {
    Encoder_t *e;
    const Scan_t *scan;
    bool gather;
    bool progressive;
    uint32_t dcCounts[2][257];
    uint32_t acCounts[2][257];
    int32_t lastDc[4];
    uint32_t interval, toGo, next;
    uint32_t eobrun, be;
    uint8_t corr[kCorrBits];
    int acTable;
    bool failed;  // a symbol had no code
};

void putByte(Writer_t *w, uint8_t b);
void putBytes(Writer_t *w, const uint8_t *p, size_t n);
void put2(Writer_t *w, uint32_t v);
void putMarker(Writer_t *w, uint8_t m);
void putBits(Coder_t *c, uint32_t code, int size);
void flushBits(Coder_t *c);
void deriveCodes(Huffman_t *h);
void standardTable(Huffman_t *h, bool ac, bool chrominance);
void optimalTable(Huffman_t *h, const uint32_t *counts);
// Resets the coder for one pass of `scan` (counts cleared).
void coderInit(Coder_t *c, Encoder_t *e, const Scan_t *scan, bool gather, uint32_t interval);
// Codes (or counts) every MCU of the scan; a progressive scan's pending run
// is sent at its end. The caller flushes the bits.
void runScan(Coder_t *c);

// Quantisation divisor for d = 8 q (reciprocal, rounding correction, shift).
Divisor_t divisorFor(uint32_t q);
inline int16_t quantise(int32_t x, const Divisor_t &d) {
    const uint32_t m = static_cast<uint32_t>(x < 0 ? -x : x);
    const uint32_t y = static_cast<uint32_t>((uint64_t{m + d.corr} * d.recip) >> d.shift);
    return static_cast<int16_t>(x < 0 ? -static_cast<int32_t>(y) : static_cast<int32_t>(y));
}

}  // namespace kav::jpegenc
