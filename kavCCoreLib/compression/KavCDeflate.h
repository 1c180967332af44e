// kavCCoreLib/compression/KavCDeflate.h
#pragma once
#include "kavCCoreLib/io/KavCBitStream.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// The deflate compressor: one final block with the fixed Huffman codes,
// literals and back-references chosen by a cost-optimal parse over the
// candidates of a hash-chain match finder.
//
// The parse works on segments of KAV_LZ77_SEGMENT elements so that its
// memory stays bounded whatever the input size: matches still reach back
// into earlier segments, only a match that would run past its segment's
// end is cut there. Inputs of up to one segment parse exactly as one whole.

inline constexpr uint32_t KAV_LZ77_SEGMENT = 1u << 17;

typedef struct KavCEncoder_Lz77_Config_s {
    uint32_t window_size;  // largest distance, in elements
    uint32_t min_match;
    uint32_t max_match;
    uint32_t hash_bits;    // 1..30
    uint32_t chain_limit;  // chain entries examined (and candidates kept) per position
    uint32_t element_size; // bytes per element
} KavCEncoder_Lz77_Config_t;

typedef struct KavCEncoder_Lz77_Token_s {
    uint32_t position;  // element index
    uint32_t length;    // 0 for a literal
    uint32_t distance;  // 0 for a literal
    uint8_t literal;    // the byte of a literal of one-byte elements, else 0
} KavCEncoder_Lz77_Token_t;

typedef uint32_t (*KavCEncoder_Lz77_LiteralCostFn)(const uint8_t *element, void *user_data);
typedef uint32_t (*KavCEncoder_Lz77_MatchCostFn)(uint32_t length, uint32_t distance, void *user_data);

typedef struct KavCDeflateLz77CostCtx_s {
    const uint8_t *litLenLengths;  // 288 literal/length code lengths
    const uint8_t *distLengths;    // 32 distance code lengths
} KavCDeflateLz77CostCtx_t;

// Writes the deflate data of `size` bytes to outStream. KAV_IO_ERR when a
// write fails (some bytes may have gone already), KAV_MEM_ERR when memory
// runs out.
kav_c_status_t KavCCompress_Deflater_compress(const uint8_t *data, uint32_t size, void *outStream);

// `size` counts elements. Hands out the tokens (free with kav_mem_free),
// or null and 0 for an empty input.
kav_c_status_t KavCEncoder_Lz77_parseOptimal(const KavCEncoder_Lz77_Config_t *config, const uint8_t *data,
                                             uint32_t size, KavCEncoder_Lz77_LiteralCostFn literal_cost,
                                             KavCEncoder_Lz77_MatchCostFn match_cost, void *user_data,
                                             KavCEncoder_Lz77_Token_t **out_tokens,
                                             uint32_t *out_token_count);

// Canonical codes (most significant bit first) from code lengths; 0 for
// symbols without a length.
kav_c_status_t KavCEncoder_Huffman_buildEncodeTable(const uint8_t *code_lengths, uint32_t num_symbols,
                                                    uint16_t *out_codes);
// The `length` low bits of `code`, most significant first, as deflate packs codes.
int32_t KavCEncoder_Huffman_writeCode(KavCIoStream_Bit_Writer_t *writer, uint32_t code, uint32_t length);

// Costs in bits under the code lengths of a KavCDeflateLz77CostCtx_t.
uint32_t deflateLiteralCost(const uint8_t *element, void *user_data);
uint32_t deflateMatchCost(uint32_t length, uint32_t distance, void *user_data);
