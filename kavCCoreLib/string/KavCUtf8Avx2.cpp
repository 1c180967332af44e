// kavCCoreLib/string/KavCUtf8Avx2.cpp
//
// Whole-range UTF-8 validation, 32 bytes a step. Every adjacent pair of bytes
// is classified by three 16-entry tables (high and low nibble of the first
// byte, high nibble of the second); the AND of the three lookups is non-zero
// exactly when the pair breaks a rule. What a pair cannot see, whether a
// continuation is the third or fourth byte of a longer sequence, is settled
// by looking two and three bytes back. Only intrinsics live in this file: it
// is compiled for AVX2 and runs only where the processor has it.
#include "kavCCoreLib/string/KavCUtf8_internal.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace {

// One bit per kind of broken pair.
enum : uint8_t {
    kTooShort = 1u << 0,    // a lead byte not followed by a continuation
    kTooLong = 1u << 1,     // a continuation right after ASCII
    kOverlong3 = 1u << 2,   // E0 80..9F
    kTooLarge = 1u << 3,    // F4 90..BF, F5..FF 90..BF
    kSurrogate = 1u << 4,   // ED A0..BF
    kOverlong2 = 1u << 5,   // C0, C1
    kTooLarge1000OrOverlong4 = 1u << 6,  // F5..FF 80..8F, F0 80..8F
    kTwoConts = 1u << 7,    // a continuation after a continuation
};

constexpr uint16_t nibbles(int from, int to) {
    uint16_t m = 0;
    for (int i = from; i <= to; ++i) m = static_cast<uint16_t>(m | (1u << i));
    return m;
}
constexpr uint16_t kAll = 0xFFFF;

// Each bit is used by one rule only, so the AND of the three lookups is the
// rule's conjunction and never a mix of two rules.
struct Rule {
    uint8_t bit;
    uint16_t high1, low1, high2;
};
constexpr Rule kRules[] = {
    {kTooShort, nibbles(0xC, 0xF), kAll, static_cast<uint16_t>(nibbles(0x0, 0x7) | nibbles(0xC, 0xF))},
    {kTooLong, nibbles(0x0, 0x7), kAll, nibbles(0x8, 0xB)},
    {kOverlong3, nibbles(0xE, 0xE), nibbles(0x0, 0x0), nibbles(0x8, 0x9)},
    {kTooLarge, nibbles(0xF, 0xF), nibbles(0x4, 0xF), nibbles(0x9, 0xB)},
    {kSurrogate, nibbles(0xE, 0xE), nibbles(0xD, 0xD), nibbles(0xA, 0xB)},
    {kOverlong2, nibbles(0xC, 0xC), nibbles(0x0, 0x1), kAll},
    {kTooLarge1000OrOverlong4, nibbles(0xF, 0xF), static_cast<uint16_t>(nibbles(0x0, 0x0) | nibbles(0x5, 0xF)),
     nibbles(0x8, 0x8)},
    {kTwoConts, nibbles(0x8, 0xB), kAll, nibbles(0x8, 0xB)},
};

struct Tables {
    alignas(16) uint8_t high1[16];
    alignas(16) uint8_t low1[16];
    alignas(16) uint8_t high2[16];
    constexpr Tables() : high1(), low1(), high2() {
        for (const Rule &r : kRules) {
            for (int n = 0; n < 16; ++n) {
                if (r.high1 & (1u << n)) high1[n] = static_cast<uint8_t>(high1[n] | r.bit);
                if (r.low1 & (1u << n)) low1[n] = static_cast<uint8_t>(low1[n] | r.bit);
                if (r.high2 & (1u << n)) high2[n] = static_cast<uint8_t>(high2[n] | r.bit);
            }
        }
    }
};
constexpr Tables kTables;

inline __m256i table(const uint8_t *t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
}

// The 32 bytes ending N bytes before the end of `in`, the first N taken from
// the end of `prev`. alignr works per 128-bit lane, hence the lane swap.
template <int N>
inline __m256i prevBytes(__m256i in, __m256i prev) {
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

struct State {
    __m256i high1, low1, high2, nibbleMask;
    __m256i error = _mm256_setzero_si256();
    __m256i prev = _mm256_setzero_si256();
    __m256i prevIncomplete = _mm256_setzero_si256();
};

inline void step(State &s, __m256i in) {
    if (_mm256_movemask_epi8(in) == 0) {
        // ASCII: only a sequence left open at the end of the last step fails.
        s.error = _mm256_or_si256(s.error, s.prevIncomplete);
        s.prevIncomplete = _mm256_setzero_si256();
        s.prev = in;
        return;
    }
    const __m256i prev1 = prevBytes<1>(in, s.prev);
    const __m256i h1 = _mm256_shuffle_epi8(s.high1, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), s.nibbleMask));
    const __m256i l1 = _mm256_shuffle_epi8(s.low1, _mm256_and_si256(prev1, s.nibbleMask));
    const __m256i h2 = _mm256_shuffle_epi8(s.high2, _mm256_and_si256(_mm256_srli_epi16(in, 4), s.nibbleMask));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(h1, l1), h2);

    // Bit 7 set where the byte must be the third or fourth of a sequence:
    // two back is E0..FF or three back is F0..FF.
    const __m256i prev2 = prevBytes<2>(in, s.prev);
    const __m256i prev3 = prevBytes<3>(in, s.prev);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    s.error = _mm256_or_si256(s.error, _mm256_xor_si256(must23, special));

    // A lead among the last three bytes that needs more bytes than remain.
    const __m256i maxTail = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
        static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    s.prevIncomplete = _mm256_subs_epu8(in, maxTail);
    s.prev = in;
}

}  // namespace

bool kavUtf8ValidateAvx2(const char *data, size_t len) {
    if (data == nullptr) return len == 0;
    State s;
    s.high1 = table(kTables.high1);
    s.low1 = table(kTables.low1);
    s.high2 = table(kTables.high2);
    s.nibbleMask = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; len - i >= 32; i += 32) step(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i)));
    // The rest, padded with ASCII zeros: always one more step, so a sequence
    // cut off by the end meets a byte that is not its continuation.
    uint8_t tail[32] = {};
    std::memcpy(tail, data + i, len - i);
    step(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tail)));
    s.error = _mm256_or_si256(s.error, s.prevIncomplete);
    return _mm256_testz_si256(s.error, s.error) != 0;
}

const KavCUtf8Kernels_t kav_utf8_kernels_avx2 = {kavUtf8ValidateAvx2};
