// kavCCoreLib/math/KavCMathModCt.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Arithmetic modulo an odd number (at least 3) whose running time and memory
// accesses do not depend on the operands: the ground of the RSA private-key
// operation. A context is made once per modulus and is read-only afterwards,
// so any number of threads may use it at once; every operation allocates,
// wipes and frees its own scratch.
//
// Numbers cross the interface as big-endian byte strings of exactly
// KavCMath_ModCt_width bytes (4 x ceil(modulus_len / 4)), leading zeros
// included; the output may be the same buffer as an input. Operands must be
// below the modulus: the range test runs to the end whatever it finds and
// only decides the status (KAV_PARAM_ERR, output untouched).
typedef struct KavCMath_ModCt KavCMath_ModCt_t;

kav_c_status_t KavCMath_ModCt_create(const uint8_t *modulus, size_t modulus_len,
                                     KavCMath_ModCt_t **out_context);
// Wipes and frees the context and clears the caller's pointer; accepts null.
void   KavCMath_ModCt_destroy(KavCMath_ModCt_t **context);
size_t KavCMath_ModCt_width(const KavCMath_ModCt_t *context);  // 0 for null

kav_c_status_t KavCMath_ModCt_add(const KavCMath_ModCt_t *context, const uint8_t *a, const uint8_t *b,
                                  uint8_t *out);
kav_c_status_t KavCMath_ModCt_sub(const KavCMath_ModCt_t *context, const uint8_t *a, const uint8_t *b,
                                  uint8_t *out);
kav_c_status_t KavCMath_ModCt_mul(const KavCMath_ModCt_t *context, const uint8_t *a, const uint8_t *b,
                                  uint8_t *out);
// out = value mod m for a value of up to twice the width.
kav_c_status_t KavCMath_ModCt_reduce(const KavCMath_ModCt_t *context, const uint8_t *value,
                                     size_t value_len, uint8_t *out);
// out = base^exponent mod m. The work depends only on exponent_len and the
// width: every nibble of the exponent, leading zeros too, costs the same.
// An empty exponent gives 1.
kav_c_status_t KavCMath_ModCt_exp(const KavCMath_ModCt_t *context, const uint8_t *base,
                                  const uint8_t *exponent, size_t exponent_len, uint8_t *out);
