// kavCCoreLib/encoder/KavCBase64.h
#pragma once
#include <cstddef>
#include <cstdint>

// Base64 of RFC 4648: the standard alphabet with "=" padding, no line breaks.
// Results are new buffers that the caller frees with kav_mem_free.

// 4 x ceil(input_len / 3) characters and a terminating zero (*out_len counts
// the characters only). Null for a null out_len, a null input with input_len
// above 0, or when memory runs out.
char *KavCBase64_encode(const uint8_t *input, size_t input_len, size_t *out_len);

// The decoded bytes (not terminated). Null when the text is refused: empty,
// a length that is not a multiple of 4, any character outside the alphabet
// (whitespace included), "=" anywhere but as one or two padding characters at
// the very end. The unused low bits before the padding are not checked.
uint8_t *KavCBase64_decode(const char *input, size_t input_len, size_t *out_len);
