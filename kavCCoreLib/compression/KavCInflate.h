// kavCCoreLib/compression/KavCInflate.h
#pragma once
#include "kavCCoreLib/io/KavCBitStream.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// Decoder of raw deflate data (RFC 1951) from any stream, into one growing
// buffer under the caller's output limit. The input stream is left right
// behind the deflate data (its last partial byte included), so a container
// can read what follows it.

enum { KAV_HUFFMAN_MAX_SYMBOLS = 288 };

// Canonical Huffman decoding table for the bit-by-bit decoder below.
typedef struct KavCDecoder_HuffmanTable_s {
    uint32_t first_code[16];
    uint32_t first_symbol_index[16];
    uint32_t count_at_length[16];
    uint16_t symbols[KAV_HUFFMAN_MAX_SYMBOLS];
    uint32_t max_length;  // 0 when no symbol has a code
} KavCDecoder_HuffmanTable_t;

typedef struct KavCDeflateOutBuf_s {
    uint8_t *data;
    uint32_t capacity;
    uint32_t len;
    uint32_t max_size;
} KavCDeflateOutBuf_t;

// RFC 1951 tables (shared with the encoder).
inline constexpr uint16_t KAV_DEFLATE_LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                         15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t KAV_DEFLATE_LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t KAV_DEFLATE_DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                                       17,   25,   33,   49,   65,   97,    129,   193,
                                                       257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                       4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t KAV_DEFLATE_DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr uint8_t KAV_DEFLATE_CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Code lengths of the fixed Huffman codes: 288 literal/length lengths, then
// 32 distance lengths.
inline void KavCDeflate_fixedCodeLengths(uint8_t lengths[288 + 32]) {
    for (uint32_t s = 0; s < 288 + 32; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : s < 288 ? 8 : 5;
}

// The `len` low bits of `code` in reverse order: deflate packs Huffman codes
// most significant bit first into a least-significant-first bit stream.
inline uint32_t KavCDeflate_reverseBits(uint32_t code, uint32_t len) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// One deflate stream from the current position of inStream. KAV_OK hands
// out a buffer (free with kav_mem_free; it may be larger than *out_size);
// KAV_FORMAT_ERR for malformed or truncated data, KAV_MEM_ERR when the
// output would pass max_output_size or memory runs out.
kav_c_status_t KavCDecompress_Deflater_decompress(void *inStream, uint32_t max_output_size,
                                                  uint8_t **out_data, uint32_t *out_size,
                                                  uint32_t *out_bytes_consumed);

// Code counts per length (bl_count[16]), first codes per length
// (next_code[16]) and the longest length; KAV_FORMAT_ERR for a length above
// 15 or an over-subscribed code. Incomplete codes are accepted.
kav_c_status_t KavCCompression_HuffmanCanonical_computeNextCodePerLength(const uint8_t *code_lengths,
                                                                         uint32_t num_symbols,
                                                                         uint32_t *bl_count,
                                                                         uint32_t *next_code,
                                                                         uint32_t *out_max_length);
kav_c_status_t KavCDecoder_Huffman_buildDecodeTable(const uint8_t *code_lengths, uint32_t num_symbols,
                                                    KavCDecoder_HuffmanTable_t *out_table);
// Reads one code bit by bit; false when a bit is missing or nothing matches.
bool KavCDecoder_Huffman_decodeSymbol(const KavCDecoder_HuffmanTable_t *table,
                                      KavCIoStream_Bit_Reader_t *reader, uint16_t *out_symbol);
