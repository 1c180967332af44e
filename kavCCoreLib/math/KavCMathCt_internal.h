// kavCCoreLib/math/KavCMathCt_internal.h
#pragma once
// Word primitives shared by the constant-time arithmetic (the modulus
// contexts of RSA and the P-256/P-384 fields). Everything here works on
// 64-bit words with a 128-bit product and never branches on a value: masks
// are all ones or all zeros and pass through an optimiser barrier so the
// compiler cannot turn a masked select back into a branch.
#include <cstddef>
#include <cstdint>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

// Fixed-length loops over words: fully unrolled where the length is a
// constant after inlining (the curve fields), so the words stay in registers.
#if defined(__GNUC__)
#define KAV_CT_UNROLL _Pragma("GCC unroll 16")
#else
#define KAV_CT_UNROLL
#endif

namespace kav::ct {

typedef uint64_t word_t;
typedef unsigned __int128 dword_t;

// Hides a value from the optimiser: after this it cannot prove the value is
// 0 or ~0 and so cannot replace arithmetic on it by a branch.
inline word_t barrier(word_t v) {
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// All ones when bit is 1, zero when it is 0 (bit must be 0 or 1).
inline word_t maskFromBit(word_t bit) { return barrier(0 - bit); }
// All ones when v is zero.
inline word_t maskIfZero(word_t v) { return maskFromBit(1 ^ ((v | (0 - v)) >> 63)); }
inline word_t maskIfNonZero(word_t v) { return ~maskIfZero(v); }
// All ones when a equals b.
inline word_t maskIfEqual(word_t a, word_t b) { return maskIfZero(a ^ b); }

// (carry, sum) = a + b + carry_in, carry_in 0 or 1. On x86-64 the
// intrinsics give the compiler plain adc/sbb chains.
inline word_t addCarry(word_t a, word_t b, word_t carryIn, word_t *carryOut) {
#if defined(__x86_64__)
    unsigned long long s;
    *carryOut = _addcarry_u64(static_cast<unsigned char>(carryIn), a, b, &s);
    return s;
#else
    const dword_t s = static_cast<dword_t>(a) + b + carryIn;
    *carryOut = static_cast<word_t>(s >> 64);
    return static_cast<word_t>(s);
#endif
}

// (borrow, diff) = a - b - borrow_in, borrow_in 0 or 1.
inline word_t subBorrow(word_t a, word_t b, word_t borrowIn, word_t *borrowOut) {
#if defined(__x86_64__)
    unsigned long long d;
    *borrowOut = _subborrow_u64(static_cast<unsigned char>(borrowIn), a, b, &d);
    return d;
#else
    const dword_t d = static_cast<dword_t>(a) - b - borrowIn;
    *borrowOut = static_cast<word_t>(d >> 64) & 1;
    return static_cast<word_t>(d);
#endif
}

// (hi, lo) = a * b + c + d; never overflows 128 bits.
inline word_t mulAdd2(word_t a, word_t b, word_t c, word_t d, word_t *hi) {
    const dword_t p = static_cast<dword_t>(a) * b + c + d;
    *hi = static_cast<word_t>(p >> 64);
    return static_cast<word_t>(p);
}

// -m0^-1 mod 2^64 for odd m0: Newton's iteration doubles the correct low
// bits each step, starting from the 3 bits that m0 * m0 = 1 (mod 8) gives.
inline word_t montgomeryN0(word_t m0) {
    word_t x = m0;
    for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
    return 0 - x;
}

inline void wordsZero(word_t *r, size_t n) {
    KAV_CT_UNROLL
    for (size_t i = 0; i < n; ++i) r[i] = 0;
}

inline void wordsCopy(word_t *r, const word_t *a, size_t n) {
    KAV_CT_UNROLL
    for (size_t i = 0; i < n; ++i) r[i] = a[i];
}

// r = mask ? a : b, word by word.
inline void wordsSelect(word_t *r, word_t mask, const word_t *a, const word_t *b, size_t n) {
    KAV_CT_UNROLL
    for (size_t i = 0; i < n; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// r = a + b, returns the carry.
inline word_t wordsAdd(word_t *r, const word_t *a, const word_t *b, size_t n) {
    word_t c = 0;
    KAV_CT_UNROLL
    for (size_t i = 0; i < n; ++i) r[i] = addCarry(a[i], b[i], c, &c);
    return c;
}

// r = a - b, returns the borrow.
inline word_t wordsSub(word_t *r, const word_t *a, const word_t *b, size_t n) {
    word_t c = 0;
    KAV_CT_UNROLL
    for (size_t i = 0; i < n; ++i) r[i] = subBorrow(a[i], b[i], c, &c);
    return c;
}

// All ones when a < b, without an early exit.
inline word_t wordsLessThanMask(const word_t *a, const word_t *b, size_t n) {
    word_t c = 0;
    KAV_CT_UNROLL
    for (size_t i = 0; i < n; ++i) (void)subBorrow(a[i], b[i], c, &c);
    return maskFromBit(c);
}

inline word_t wordsIsZeroMask(const word_t *a, size_t n) {
    word_t acc = 0;
    KAV_CT_UNROLL
    for (size_t i = 0; i < n; ++i) acc |= a[i];
    return maskIfZero(acc);
}

// Big-endian bytes (exactly len of them) into n words, least significant
// word first; bytes beyond the words' room must not be given (callers size
// n from len). The rest of the words are zeroed.
inline void wordsFromBytes(word_t *r, size_t n, const uint8_t *in, size_t len) {
    wordsZero(r, n);
    for (size_t i = 0; i < len; ++i) {
        const size_t bit = 8 * i;  // position of byte len-1-i
        r[bit / 64] |= static_cast<word_t>(in[len - 1 - i]) << (bit % 64);
    }
}

// The low len bytes of n words as big-endian bytes.
inline void wordsToBytes(uint8_t *out, size_t len, const word_t *a, size_t n) {
    for (size_t i = 0; i < len; ++i) {
        const size_t bit = 8 * i;
        out[len - 1 - i] = bit / 64 < n ? static_cast<uint8_t>(a[bit / 64] >> (bit % 64)) : 0;
    }
}

// Montgomery reduction of the 2n-word value in t (t has 2n + 1 words and is
// destroyed): out = t * R^-1 mod m with R = 2^(64 n), for t < m R. Each row
// adds q m at its position; the carry out of a row's top word is kept aside
// and added one position higher by the next row, so the work is the same
// for every value. out may overlap nothing in t.
inline void montReduceWords(word_t *out, word_t *t, const word_t *m, size_t n, word_t n0) {
    word_t hi = 0;
    for (size_t i = 0; i < n; ++i) {
        const word_t q = t[i] * n0;
        word_t c = 0;
        for (size_t j = 0; j < n; ++j) t[i + j] = mulAdd2(q, m[j], t[i + j], c, &c);
        t[i + n] = addCarry(t[i + n], c, hi, &hi);
    }
    // The value is t[n..2n) + hi R, below 2m: one masked subtraction.
    const word_t borrow = wordsSub(out, t + n, m, n);
    wordsSelect(out, maskIfNonZero(hi) | maskFromBit(1 ^ borrow), out, t + n, n);
}

// out = a * b * R^-1 mod m: the full product, then the reduction (separated
// operand scanning, whose single carry chains compile to short loops); t is
// scratch of 2n + 1 words, n0 = -m^-1 mod 2^64. For a < R and b < m the
// result is below m. out may be a or b.
inline void montMulWords(word_t *out, const word_t *a, const word_t *b, const word_t *m, size_t n, word_t n0,
                         word_t *t) {
    wordsZero(t, 2 * n + 1);
    for (size_t i = 0; i < n; ++i) {
        const word_t bi = b[i];
        word_t c = 0;
        for (size_t j = 0; j < n; ++j) t[i + j] = mulAdd2(a[j], bi, t[i + j], c, &c);
        t[i + n] = c;
    }
    montReduceWords(out, t, m, n, n0);
}

// out = a^2 R^-1 mod m, with each cross product computed once; t as for
// montMulWords. out may be a.
inline void montSqrWords(word_t *out, const word_t *a, const word_t *m, size_t n, word_t n0, word_t *t) {
    wordsZero(t, 2 * n + 1);
    for (size_t i = 0; i + 1 < n; ++i) {
        const word_t ai = a[i];
        word_t c = 0;
        for (size_t j = i + 1; j < n; ++j) t[i + j] = mulAdd2(a[j], ai, t[i + j], c, &c);
        t[i + n] = c;
    }
    // Double the cross products, then add the squares on the diagonal.
    word_t shiftIn = 0;
    for (size_t k = 0; k < 2 * n; ++k) {
        const word_t v = t[k];
        t[k] = (v << 1) | shiftIn;
        shiftIn = v >> 63;
    }
    word_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        word_t hi;
        const word_t lo = mulAdd2(a[i], a[i], 0, 0, &hi);
        t[2 * i] = addCarry(t[2 * i], lo, c, &c);
        t[2 * i + 1] = addCarry(t[2 * i + 1], hi, c, &c);
    }
    montReduceWords(out, t, m, n, n0);
}

}  // namespace kav::ct
