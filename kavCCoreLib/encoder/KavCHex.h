// kavCCoreLib/encoder/KavCHex.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Hexadecimal text. Whole blocks of 16 bytes go through a kernel table chosen
// once per process from the processor features (AVX2 or scalar, identical
// results); the rest goes byte by byte. Encoding writes lower case, decoding
// accepts both cases. Results are written into the caller's buffer, which
// must hold 2 x bytes_len characters or hex_len / 2 bytes; no terminator.

// The block kernels: 32 characters into 16 bytes (KAV_OK or KAV_FORMAT_ERR)
// and 16 bytes into 32 lower-case characters.
typedef struct kav_c_hex_vtbl_s {
    kav_c_status_t (*decode_block)(const char *hex, uint8_t *out);
    void (*encode_block)(const uint8_t *bytes, char *out_hex);
} kav_c_hex_vtbl;

extern const kav_c_hex_vtbl g_kavHexAvx2Vtbl;
extern const kav_c_hex_vtbl g_kavHexScalarVtbl;
// Set exactly once, by the first hexadecimal call of the process.
extern const kav_c_hex_vtbl *g_kavHexActiveVtbl;
extern const char kavHexScalarDigitsLower[17];

// KAV_PARAM_ERR for a null out_hex, or a null bytes with bytes_len above 0.
kav_c_status_t KavCHex_hexEncode(const uint8_t *bytes, size_t bytes_len, char *out_hex);
// KAV_PARAM_ERR for a null out, a null hex with hex_len above 0 or an odd
// hex_len; KAV_FORMAT_ERR at the first pair that is not two hexadecimal
// digits (out from that block on is then undefined).
kav_c_status_t KavCHex_hexDecode(const char *hex, size_t hex_len, uint8_t *out);
// Exactly 32 characters into 16 bytes through the active kernel.
kav_c_status_t KavCHex_fromHex(const char *hex, uint8_t *out);

void kavHexSelectVtblOnce(void);

// The AVX2 decoder checks all 32 characters first and writes nothing when one
// is bad; the scalar one writes byte by byte and stops at the first bad pair.
kav_c_status_t kavHexAvx2DecodeBlock(const char *hex, uint8_t *out);
void kavHexAvx2EncodeBlock(const uint8_t *bytes, char *out_hex);
kav_c_status_t kavHexScalarDecodeBlock(const char *hex, uint8_t *out);
void kavHexScalarEncodeBlock(const uint8_t *bytes, char *out_hex);
kav_c_status_t kavHexScalarDecodeByte(const char *in, uint8_t *out);
void kavHexScalarEncodeByte(uint8_t byte, char *out);
