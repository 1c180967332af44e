// kavCCoreLib/math/KavCMathBigInteger.cpp
#include "kavCCoreLib/math/KavCMathBigInteger.h"

#include "kavCCoreLib/memory/KavCMemory.h"

// Implements signed big-number arithmetic as a sign plus an unsigned magnitude, leaving the
// block-level work to the BigUnsigned functions. Addition, subtraction, multiplication and
// division compute into temporary magnitudes and pass them with a sign to setResult, which stores
// them and keeps the rule that the sign is zero exactly when the magnitude is. Subtraction is
// addition with the second sign flipped. The inputs are fully used before an output is written, so
// an output may also be an input. A number owns its magnitude, and destroy releases both.
typedef KavCMath_BigInteger_t BigInt;
typedef KavCMath_BigUnsigned_t Big;

namespace {

KavCMathBigIntSign_t signOfI64(int64_t x) {
    return x < 0 ? KAV_BIGINT_NEGATIVE : x == 0 ? KAV_BIGINT_ZERO : KAV_BIGINT_POSITIVE;
}

// Relies on the enum values -1, 0 and 1: negation swaps the outer two and leaves zero alone.
KavCMathBigIntSign_t oppositeSign(KavCMathBigIntSign_t s) { return static_cast<KavCMathBigIntSign_t>(-s); }

KavCMathBigIntSign_t signOf(const BigInt *x) { return x == nullptr ? KAV_BIGINT_ZERO : x->sign; }

const Big *magOf(const BigInt *x) { return x == nullptr ? nullptr : x->mag; }

// Owns a temporary magnitude for the span of one operation, so that outputs
// may alias inputs and keep their value when something fails.
struct TempMag : kav::SecureBigUnsigned {
    TempMag() : kav::SecureBigUnsigned(KavCMath_BigUnsigned_create()) {}
};

// out = (mag, sign), with the sign cleared for a zero magnitude.
kav_c_status_t setResult(BigInt *out, const Big *mag, KavCMathBigIntSign_t sign) {
    // The sign is stored after the copy has succeeded, so a failed copy leaves out with its old,
    // matching pair of magnitude and sign.
    const kav_c_status_t st = KavCMath_BigUnsigned_copy(out->mag, mag);
    if (st != KAV_OK) return st;
    out->sign = KavCMath_BigUnsigned_isZero(mag) ? KAV_BIGINT_ZERO : sign;
    return KAV_OK;
}

// (mag, sign) = a + (b with sign bs): equal signs add magnitudes, different
// signs subtract the smaller from the larger and take the larger one's sign.
kav_c_status_t signedAdd(Big *mag, KavCMathBigIntSign_t *sign, const BigInt *a, const Big *b,
                         KavCMathBigIntSign_t bs) {
    const KavCMathBigIntSign_t as = signOf(a);
    if (bs == KAV_BIGINT_ZERO) {
        *sign = as;
        // With both signs zero this copies b instead of a->mag, because signOf also yields zero
        // for a null a, which must not be dereferenced.
        return as == KAV_BIGINT_ZERO ? KavCMath_BigUnsigned_copy(mag, b) : KavCMath_BigUnsigned_copy(mag, a->mag);
    }
    if (as == KAV_BIGINT_ZERO) {
        *sign = bs;
        return KavCMath_BigUnsigned_copy(mag, b);
    }
    if (as == bs) {
        *sign = as;
        return KavCMath_BigUnsigned_add(mag, a->mag, b);
    }
    // The signs differ, so the larger magnitude decides. For 5 + (-8) the comparison of 5 with 8
    // is negative, the sign comes from b and the magnitude is 8 - 5 = 3, giving -3.
    const int c = KavCMath_BigUnsigned_compare(a->mag, b);
    if (c == 0) {
        *sign = KAV_BIGINT_ZERO;
        // Subtracting b from itself leaves a zero magnitude to match the zero sign.
        return KavCMath_BigUnsigned_subtract(mag, b, b);
    }
    if (c > 0) {
        *sign = as;
        return KavCMath_BigUnsigned_subtract(mag, a->mag, b);
    }
    *sign = bs;
    return KavCMath_BigUnsigned_subtract(mag, b, a->mag);
}

kav_c_status_t signedSub(Big *mag, KavCMathBigIntSign_t *sign, const BigInt *a, const BigInt *b) {
    // Uses a - b = a + (-b): 3 - (-4) becomes 3 + 4, two equal signs whose magnitudes are added.
    return signedAdd(mag, sign, a, b->mag, oppositeSign(b->sign));
}

}  // namespace

KavCMath_BigInteger_t *KavCMath_BigInteger_create(void) {
    BigInt *x = static_cast<BigInt *>(kav_mem_alloc(sizeof(BigInt)));
    if (x == nullptr) return nullptr;
    x->sign = KAV_BIGINT_ZERO;
    x->mag = KavCMath_BigUnsigned_create();
    if (x->mag == nullptr) {
        kav_mem_free(x);
        return nullptr;
    }
    return x;
}

// The magnitude is built without negating the minimum: for -2^63, x + 1 is -(2^63 - 1), which
// negates without overflow, and the final + 1 in unsigned arithmetic gives 2^63.
KavCMath_BigInteger_t *KavCMath_BigInteger_createFromI64(int64_t x) {
    // The magnitude of the most negative value does not fit in int64_t.
    const uint64_t mag = x < 0 ? static_cast<uint64_t>(-(x + 1)) + 1 : static_cast<uint64_t>(x);
    BigInt *r = static_cast<BigInt *>(kav_mem_alloc(sizeof(BigInt)));
    if (r == nullptr) return nullptr;
    r->sign = signOfI64(x);
    r->mag = KavCMath_BigUnsigned_createFromU64(mag);
    if (r->mag == nullptr) {
        kav_mem_free(r);
        return nullptr;
    }
    return r;
}

KavCMath_BigInteger_t *KavCMath_BigInteger_createFromMagnitude(const KavCMath_BigUnsigned_t *magnitude,
                                                               KavCMathBigIntSign_t sign) {
    if (magnitude == nullptr) return nullptr;
    if (sign != KAV_BIGINT_NEGATIVE && sign != KAV_BIGINT_ZERO && sign != KAV_BIGINT_POSITIVE) return nullptr;
    // Refuses a zero sign with a non-zero magnitude and the reverse. Other functions here test the
    // sign alone to detect zero, so a mismatched pair would give wrong results.
    if ((sign == KAV_BIGINT_ZERO) != KavCMath_BigUnsigned_isZero(magnitude)) return nullptr;
    BigInt *r = static_cast<BigInt *>(kav_mem_alloc(sizeof(BigInt)));
    if (r == nullptr) return nullptr;
    r->sign = sign;
    r->mag = KavCMath_BigUnsigned_clone(magnitude);
    if (r->mag == nullptr) {
        kav_mem_free(r);
        return nullptr;
    }
    return r;
}

KavCMath_BigInteger_t *KavCMath_BigInteger_clone(const KavCMath_BigInteger_t *x) {
    if (x == nullptr) return nullptr;
    return KavCMath_BigInteger_createFromMagnitude(x->mag, x->sign);
}

void KavCMath_BigInteger_destroy(KavCMath_BigInteger_t *x) {
    if (x == nullptr) return;
    KavCMath_BigUnsigned_destroySecure(x->mag);
    kav_mem_free(x);
}

KavCMathBigIntSign_t KavCMath_BigInteger_getSign(const KavCMath_BigInteger_t *x) { return signOf(x); }

const KavCMath_BigUnsigned_t *KavCMath_BigInteger_getMagnitude(const KavCMath_BigInteger_t *x) { return magOf(x); }

// Null counts as zero. Different signs settle the order by their numeric values; two negatives
// reverse the magnitude order, so for -5 and -3 the comparison of 5 with 3 gives 1 and the result
// is -1.
int KavCMath_BigInteger_compare(const KavCMath_BigInteger_t *a, const KavCMath_BigInteger_t *b) {
    const int sa = signOf(a), sb = signOf(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    // Returning here also keeps null arguments away from the magnitude access below.
    if (sa == 0) return 0;
    const int c = KavCMath_BigUnsigned_compare(a->mag, b->mag);
    return sa > 0 ? c : -c;
}

kav_c_status_t KavCMath_BigInteger_add(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a,
                                       const KavCMath_BigInteger_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    TempMag t;
    if (t.v == nullptr) return KAV_MEM_ERR;
    KavCMathBigIntSign_t sign;
    const kav_c_status_t st = signedAdd(t.v, &sign, a, b->mag, b->sign);
    return st == KAV_OK ? setResult(out, t.v, sign) : st;
}

kav_c_status_t KavCMath_BigInteger_subtract(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a,
                                            const KavCMath_BigInteger_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    TempMag t;
    if (t.v == nullptr) return KAV_MEM_ERR;
    KavCMathBigIntSign_t sign;
    const kav_c_status_t st = signedSub(t.v, &sign, a, b);
    return st == KAV_OK ? setResult(out, t.v, sign) : st;
}

kav_c_status_t KavCMath_BigInteger_multiply(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a,
                                            const KavCMath_BigInteger_t *b) {
    if (out == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    TempMag t;
    if (t.v == nullptr) return KAV_MEM_ERR;
    const kav_c_status_t st = KavCMath_BigUnsigned_multiply(t.v, a->mag, b->mag);
    if (st != KAV_OK) return st;
    const KavCMathBigIntSign_t sign = (a->sign == KAV_BIGINT_ZERO || b->sign == KAV_BIGINT_ZERO) ? KAV_BIGINT_ZERO
                                      : a->sign == b->sign ? KAV_BIGINT_POSITIVE
                                                           : KAV_BIGINT_NEGATIVE;
    return setResult(out, t.v, sign);
}

kav_c_status_t KavCMath_BigInteger_divideWithRemainder(KavCMath_BigInteger_t *outQuotient,
                                                       KavCMath_BigInteger_t *outRemainder,
                                                       const KavCMath_BigInteger_t *a,
                                                       const KavCMath_BigInteger_t *b) {
    if (outQuotient == nullptr || outRemainder == nullptr || a == nullptr || b == nullptr) return KAV_PARAM_ERR;
    // One number cannot hold both results, since storing the remainder would overwrite the
    // quotient.
    if (outQuotient == outRemainder || b->sign == KAV_BIGINT_ZERO) return KAV_PARAM_ERR;
    TempMag q, r;
    if (q.v == nullptr || r.v == nullptr) return KAV_MEM_ERR;
    KavCMathBigIntSign_t qs, rs;
    kav_c_status_t st = KAV_OK;
    if (a->sign == KAV_BIGINT_ZERO) {
        // The fresh temporaries q and r are already zero, so no division is needed.
        qs = rs = KAV_BIGINT_ZERO;
    } else if (a->sign == b->sign) {
        // Equal signs need no rounding correction: -7 / -2 gives magnitudes 3 and 1, hence
        // quotient 3 and remainder -1, and 3 * -2 - 1 = -7.
        st = KavCMath_BigUnsigned_divideWithRemainder(q.v, r.v, a->mag, b->mag);
        qs = KAV_BIGINT_POSITIVE;
        rs = b->sign;
    } else {
        // Floored: q = -((|a| - 1) div |b| + 1), r = |b| - ((|a| - 1) mod |b|) - 1,
        // the remainder taking the divisor's sign.
        TempMag am1;
        Big *unit = KavCMath_BigUnsigned_createFromU64(1);
        if (am1.v == nullptr || unit == nullptr) {
            KavCMath_BigUnsigned_destroy(unit);
            return KAV_MEM_ERR;
        }
        // For -7 / 2 this gives 6, then quotient 3 and remainder 0, corrected to -4 and 2 - 0 - 1
        // = 1. For the exact -6 / 2 it gives 5, then 2 and 1, corrected to -3 and 0. The sign of a
        // is non-zero here, so |a| is at least 1 and the subtraction cannot go below zero.
        st = KavCMath_BigUnsigned_subtract(am1.v, a->mag, unit);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_divideWithRemainder(q.v, r.v, am1.v, b->mag);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_add(q.v, q.v, unit);
        // The remainder is below |b|, so this difference is at least 1 and the following
        // subtraction of one stays valid.
        if (st == KAV_OK) st = KavCMath_BigUnsigned_subtract(r.v, b->mag, r.v);
        if (st == KAV_OK) st = KavCMath_BigUnsigned_subtract(r.v, r.v, unit);
        KavCMath_BigUnsigned_destroy(unit);
        qs = KAV_BIGINT_NEGATIVE;
        rs = b->sign;
    }
    if (st != KAV_OK) return st;
    // An exact division reaches this point with rs non-zero; setResult clears the sign when the
    // remainder magnitude is zero.
    st = setResult(outQuotient, q.v, qs);
    if (st == KAV_OK) st = setResult(outRemainder, r.v, rs);
    return st;
}

kav_c_status_t KavCMath_BigInteger_negate(KavCMath_BigInteger_t *out, const KavCMath_BigInteger_t *a) {
    if (out == nullptr || a == nullptr) return KAV_PARAM_ERR;
    // Copying a magnitude onto itself succeeds without change, so negating in place works and just
    // flips the sign.
    const kav_c_status_t st = KavCMath_BigUnsigned_copy(out->mag, a->mag);
    if (st == KAV_OK) out->sign = oppositeSign(a->sign);
    return st;
}
