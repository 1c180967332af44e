// kavCCoreLib/crypto/ec/KavCWeierstrassCt.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Constant-time arithmetic on the curves P-256 and P-384 (FIPS 186-4 D.1.2):
// fields in Montgomery form, complete projective addition and doubling
// (Renes-Costello-Batina, a = -3), a 4-bit windowed scalar multiplication
// whose time and memory accesses do not depend on the scalar, and the scalar
// steps of ECDSA. No operation allocates.
//
// Scalars and coordinates are exactly byteLength bytes, big-endian, leading
// zeros kept. The curve records are built once on first use (under a
// once-flag) and are read-only afterwards; every operation is re-entrant.
typedef struct KavCWeierstrassCtCurve KavCWeierstrassCtCurve_t;

const KavCWeierstrassCtCurve_t *KavCWeierstrassCt_p256(void);
const KavCWeierstrassCtCurve_t *KavCWeierstrassCt_p384(void);

size_t KavCWeierstrassCt_byteLength(const KavCWeierstrassCtCurve_t *curve);  // 0 for null
// True when all len bytes are zero (also for null or len 0). Constant time.
bool KavCWeierstrassCt_isZero(const uint8_t *value, size_t len);
// 1 <= scalar < n. Constant time.
bool KavCWeierstrassCt_isValidScalar(const KavCWeierstrassCtCurve_t *curve, const uint8_t *scalar);
// x < p, y < p and y^2 = x^3 - 3x + b. Constant time.
bool KavCWeierstrassCt_isOnCurve(const KavCWeierstrassCtCurve_t *curve, const uint8_t *x, const uint8_t *y);

// A uniform scalar in 1..n-1 (whole draws, never reduced).
kav_c_status_t KavCWeierstrassCt_randomScalar(const KavCWeierstrassCtCurve_t *curve, uint8_t *out_scalar);
// scalar * G. KAV_INTERNAL_ERR (nothing written) for a scalar 0 or not below n.
kav_c_status_t KavCWeierstrassCt_mulBase(const KavCWeierstrassCtCurve_t *curve, const uint8_t *scalar,
                                         uint8_t *out_x, uint8_t *out_y);
// scalar * (x, y); out_y may be null. KAV_INTERNAL_ERR for an invalid scalar
// or a point not on the curve.
kav_c_status_t KavCWeierstrassCt_mulPoint(const KavCWeierstrassCtCurve_t *curve, const uint8_t *scalar,
                                          const uint8_t *x, const uint8_t *y, uint8_t *out_x, uint8_t *out_y);
// u1 * G + u2 * (x, y) for any u1, u2 below 2^(8 bytes) (public values);
// out_y may be null; *out_is_infinity tells whether the sum is the point at
// infinity (the coordinates are then zero). KAV_INTERNAL_ERR for a point not
// on the curve.
kav_c_status_t KavCWeierstrassCt_mulAdd(const KavCWeierstrassCtCurve_t *curve, const uint8_t *u1, const uint8_t *u2,
                                        const uint8_t *x, const uint8_t *y, uint8_t *out_x, uint8_t *out_y,
                                        bool *out_is_infinity);

// The scalar steps below expect valid, non-null arguments: out may be value.
void KavCWeierstrassCt_reduceModOrder(const KavCWeierstrassCtCurve_t *curve, const uint8_t *value, uint8_t *out);
// out_s = k^-1 (z + r d) mod n, for k, r, d in 1..n-1 and z below n.
void KavCWeierstrassCt_ecdsaSignatureS(const KavCWeierstrassCtCurve_t *curve, const uint8_t *k, const uint8_t *r,
                                       const uint8_t *d, const uint8_t *z, uint8_t *out_s);
// w = s^-1 mod n; out_u1 = z w, out_u2 = r w mod n.
void KavCWeierstrassCt_ecdsaVerificationScalars(const KavCWeierstrassCtCurve_t *curve, const uint8_t *s,
                                                const uint8_t *z, const uint8_t *r, uint8_t *out_u1,
                                                uint8_t *out_u2);
