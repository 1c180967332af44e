// kavCCoreLib/encoder/KavCHexAvx2.cpp
//
// The AVX2 block kernels. Only intrinsics live in this file: it is compiled
// for AVX2 and runs only where the processor has it.
#include "kavCCoreLib/encoder/KavCHex.h"

#include <immintrin.h>

kav_c_status_t kavHexAvx2DecodeBlock(const char *hex, uint8_t *out) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(hex));
    // Unsigned range checks: c - '0' <= 9, and (c | 0x20) - 'a' <= 5 for
    // letters of either case.
    const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    if (_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)) != -1) return KAV_FORMAT_ERR;
    const __m256i value =
        _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), digit, isDigit);
    // Each pair (high, low) becomes high x 16 + low in a 16-bit word...
    const __m256i words = _mm256_maddubs_epi16(value, _mm256_set1_epi16(0x0110));
    // ...and the words narrow to bytes: the low half of each lane holds them.
    const __m256i packed = _mm256_packus_epi16(words, words);
    const __m256i joined = _mm256_permute4x64_epi64(packed, 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(joined));
    return KAV_OK;
}

void kavHexAvx2EncodeBlock(const uint8_t *bytes, char *out_hex) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), mask);
    const __m128i lo = _mm_and_si128(b, mask);
    const __m256i nibbles = _mm256_set_m128i(_mm_unpackhi_epi8(hi, lo), _mm_unpacklo_epi8(hi, lo));
    const __m256i digits = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(kavHexScalarDigitsLower)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out_hex), _mm256_shuffle_epi8(digits, nibbles));
}
