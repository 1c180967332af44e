// kavCCoreLib/math/KavCMathBigInteger.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Arbitrary-precision integers: unsigned numbers of 32-bit blocks and signed
// numbers as a sign and a magnitude. Everything here is variable time (it
// branches on lengths, carries and exponent bits) and serves public values,
// key generation and key set-up only; the private-key operations run on the
// constant-time arithmetic of KavCMathModCt.h.
//
// Every number is a heap record from a create function, freed by destroy.
// Results go into an existing output number given first; an output may also
// be an input. Numbers grow (allocate, copy, wipe the old blocks, free them)
// and never shrink their allocation; temporaries are wiped before they are
// freed, so secret values do not stay behind in freed memory.
//
// Limits of 16384 bits apply where numbers are made or widened by bit
// position (bytes, hexadecimal text, setBit, shiftLeft, randomBits), with
// KAV_MEM_OVERRUN_ERR beyond; addition and multiplication have none.

typedef struct KavCMath_BigUnsigned {
    uint32_t *blk;  // least significant block first; null until it held a value
    size_t len;     // blocks in use; the top one is never zero; zero has len 0
    size_t cap;     // blocks allocated
} KavCMath_BigUnsigned_t;

typedef enum KavCMathBigIntSign {
    KAV_BIGINT_NEGATIVE = -1,
    KAV_BIGINT_ZERO = 0,
    KAV_BIGINT_POSITIVE = 1,
} KavCMathBigIntSign_t;

typedef struct KavCMath_BigInteger {
    KavCMathBigIntSign_t sign;    // 0 exactly when the magnitude is zero
    KavCMath_BigUnsigned_t *mag;  // owned
} KavCMath_BigInteger_t;

// ---- unsigned numbers ----
KavCMath_BigUnsigned_t *KavCMath_BigUnsigned_create(void);
KavCMath_BigUnsigned_t *KavCMath_BigUnsigned_createFromU64(uint64_t x);
// Big-endian bytes, leading zeros allowed; at most 2048 bytes.
kav_c_status_t KavCMath_BigUnsigned_createFromBytes(const uint8_t *be_bytes, size_t len,
                                                    KavCMath_BigUnsigned_t **out);
// Hexadecimal digits (either case), at most 4096; an odd count reads as if a
// '0' stood in front. KAV_FORMAT_ERR for empty text.
kav_c_status_t KavCMath_BigUnsigned_createFromHex(const char *hex, KavCMath_BigUnsigned_t **out);
KavCMath_BigUnsigned_t *KavCMath_BigUnsigned_clone(const KavCMath_BigUnsigned_t *x);
void KavCMath_BigUnsigned_destroy(KavCMath_BigUnsigned_t *x);
// Wipes every allocated block and the record before freeing: for secrets.
void KavCMath_BigUnsigned_destroySecure(KavCMath_BigUnsigned_t *x);
kav_c_status_t KavCMath_BigUnsigned_copy(KavCMath_BigUnsigned_t *dst, const KavCMath_BigUnsigned_t *src);

// Null counts as zero in the predicates and the comparison.
bool   KavCMath_BigUnsigned_isZero(const KavCMath_BigUnsigned_t *x);
bool   KavCMath_BigUnsigned_isOne(const KavCMath_BigUnsigned_t *x);
bool   KavCMath_BigUnsigned_isEven(const KavCMath_BigUnsigned_t *x);
size_t KavCMath_BigUnsigned_bitLength(const KavCMath_BigUnsigned_t *x);
bool   KavCMath_BigUnsigned_getBit(const KavCMath_BigUnsigned_t *x, size_t bitIndex);
// Bits 0..16383; clearing a bit beyond the number changes nothing.
kav_c_status_t KavCMath_BigUnsigned_setBit(KavCMath_BigUnsigned_t *x, size_t bitIndex, bool value);
int KavCMath_BigUnsigned_compare(const KavCMath_BigUnsigned_t *a, const KavCMath_BigUnsigned_t *b);

kav_c_status_t KavCMath_BigUnsigned_add(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                        const KavCMath_BigUnsigned_t *b);
// KAV_PARAM_ERR when b > a.
kav_c_status_t KavCMath_BigUnsigned_subtract(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                             const KavCMath_BigUnsigned_t *b);
kav_c_status_t KavCMath_BigUnsigned_multiply(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                             const KavCMath_BigUnsigned_t *b);
// Quotient and remainder must be two different numbers; either may alias an
// input. KAV_PARAM_ERR for a zero divisor.
kav_c_status_t KavCMath_BigUnsigned_divideWithRemainder(KavCMath_BigUnsigned_t *outQuotient,
                                                        KavCMath_BigUnsigned_t *outRemainder,
                                                        const KavCMath_BigUnsigned_t *a,
                                                        const KavCMath_BigUnsigned_t *b);
kav_c_status_t KavCMath_BigUnsigned_gcd(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                        const KavCMath_BigUnsigned_t *b);
kav_c_status_t KavCMath_BigUnsigned_bitAnd(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b);
kav_c_status_t KavCMath_BigUnsigned_bitOr(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                          const KavCMath_BigUnsigned_t *b);
kav_c_status_t KavCMath_BigUnsigned_bitXor(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b);
// The result may have at most 16384 bits.
kav_c_status_t KavCMath_BigUnsigned_shiftLeft(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                              size_t bits);
kav_c_status_t KavCMath_BigUnsigned_shiftRight(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                               size_t bits);

// The minimal big-endian length (0 for zero or null); the bytes are written
// only when out is given and outCap holds them.
size_t KavCMath_BigUnsigned_toBytes(const KavCMath_BigUnsigned_t *x, uint8_t *out, size_t outCap);
// Lower-case digits, two per byte of the minimal form ("0" for zero), NUL-terminated.
kav_c_status_t KavCMath_BigUnsigned_toHex(const KavCMath_BigUnsigned_t *x, char *out, size_t outCap);
kav_c_status_t KavCMath_BigUnsigned_toU64(const KavCMath_BigUnsigned_t *x, uint64_t *out_value);

// Results in 0..m-1; KAV_PARAM_ERR for a zero modulus.
kav_c_status_t KavCMath_BigUnsigned_modAdd(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b, const KavCMath_BigUnsigned_t *m);
kav_c_status_t KavCMath_BigUnsigned_modSub(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b, const KavCMath_BigUnsigned_t *m);
kav_c_status_t KavCMath_BigUnsigned_modMul(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                           const KavCMath_BigUnsigned_t *b, const KavCMath_BigUnsigned_t *m);
// base^exp mod m; variable time: public exponents only.
kav_c_status_t KavCMath_BigUnsigned_modExp(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *base,
                                           const KavCMath_BigUnsigned_t *exp, const KavCMath_BigUnsigned_t *m);
// True when a has an inverse modulo m, which is then in out (0..m-1).
bool KavCMath_BigUnsigned_modInverse(KavCMath_BigUnsigned_t *out, const KavCMath_BigUnsigned_t *a,
                                     const KavCMath_BigUnsigned_t *m);
// A number below 2^numBits from the random generator; at most 16384 bits.
kav_c_status_t KavCMath_BigUnsigned_randomBits(KavCMath_BigUnsigned_t *out, size_t numBits);
// Miller-Rabin with `rounds` random witnesses; false for rounds below 1.
bool KavCMath_BigUnsigned_isProbablePrime(const KavCMath_BigUnsigned_t *a, int rounds);

// Index of the highest set bit, -1 for 0.
int KavCMath_fastShiftLog2(uint32_t n);

namespace kav {

// Owns one unsigned number for the span of a scope and wipes it when the
// scope ends (temporaries of key set-up may be secrets).
struct SecureBigUnsigned {
    KavCMath_BigUnsigned_t *v = nullptr;
    SecureBigUnsigned() = default;
    explicit SecureBigUnsigned(KavCMath_BigUnsigned_t *x) : v(x) {}
    SecureBigUnsigned(const SecureBigUnsigned &) = delete;
    SecureBigUnsigned &operator=(const SecureBigUnsigned &) = delete;
    ~SecureBigUnsigned() { KavCMath_BigUnsigned_destroySecure(v); }
    KavCMath_BigUnsigned_t *release() {
        KavCMath_BigUnsigned_t *x = v;
        v = nullptr;
        return x;
    }
};

}  // namespace kav

// ---- signed numbers ----
KavCMath_BigInteger_t *KavCMath_BigInteger_create(void);
KavCMath_BigInteger_t *KavCMath_BigInteger_createFromI64(int64_t x);
// A copy of the magnitude; null when it is null or when sign and magnitude
// disagree about zero.
KavCMath_BigInteger_t *KavCMath_BigInteger_createFromMagnitude(const KavCMath_BigUnsigned_t *magnitude,
                                                               KavCMathBigIntSign_t sign);
KavCMath_BigInteger_t *KavCMath_BigInteger_clone(const KavCMath_BigInteger_t *x);
void KavCMath_BigInteger_destroy(KavCMath_BigInteger_t *x);
KavCMathBigIntSign_t KavCMath_BigInteger_getSign(const KavCMath_BigInteger_t *x);
const KavCMath_BigUnsigned_t *KavCMath_BigInteger_getMagnitude(const KavCMath_BigInteger_t *x);
int KavCMath_BigInteger_compare(const KavCMath_BigInteger_t *a, const KavCMath_BigInteger_t *b);
kav_c_status_t KavCMath_BigInteger_add(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a,
                                       const KavCMath_BigInteger_t *b);
kav_c_status_t KavCMath_BigInteger_subtract(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a,
                                            const KavCMath_BigInteger_t *b);
kav_c_status_t KavCMath_BigInteger_multiply(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a,
                                            const KavCMath_BigInteger_t *b);
// Floored division: the remainder takes the divisor's sign.
kav_c_status_t KavCMath_BigInteger_divideWithRemainder(KavCMath_BigInteger_t *outQuotient,
                                                       KavCMath_BigInteger_t *outRemainder,
                                                       const KavCMath_BigInteger_t *a,
                                                       const KavCMath_BigInteger_t *b);
kav_c_status_t KavCMath_BigInteger_negate(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a);
