// kavCCoreLib/string/KavCUtf8.h
#pragma once
#include <cstddef>
#include <cstdint>

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF. Offsets and lengths are bytes. Refusal shows only in the result;
// nothing here logs or allocates, and every function is re-entrant.

// Decodes the sequence at `offset`: its length 1..4 with the code point
// stored, or 0 (nothing stored) for null arguments, offset >= len or an
// invalid sequence.
size_t kav_utf8_decode(const char *data, size_t len, size_t offset, uint32_t *out_codepoint);

// True when the whole range decodes; a null `data` is valid only with len 0.
bool kav_utf8_validate(const char *data, size_t len);

// Writes 1..4 bytes (no terminator) and returns their count; 0 for a null
// `out`, a surrogate or a value above 0x10FFFF.
size_t kav_utf8_encode(uint32_t codepoint, char *out);

// Code points in the range; SIZE_MAX when any sequence is invalid (or for a
// null `data` with len above 0).
size_t kav_utf8_codepointCount(const char *data, size_t len);

// Offset of the next sequence: past the valid one at `offset`, or one byte on
// when the byte there does not start a valid sequence; `len` for a null
// `data` or offset >= len.
size_t kav_utf8_next(const char *data, size_t len, size_t offset);
