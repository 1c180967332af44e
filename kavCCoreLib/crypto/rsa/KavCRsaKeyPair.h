// kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h
#pragma once
#include "kavCCoreLib/math/KavCMathBigInteger.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// An RSA key: generation (2048, 3072 or 4096 bits, e = 65537), import and
// export of its components, and the raw operations m^e mod n and c^d mod n.
//
// The private operation is blinded with a fresh random factor, runs on the
// constant-time arithmetic (in Chinese-remainder form when the primes are
// known) and is checked by re-encryption before its result is released; a
// failure zeroes the output. Public exponents that are even, below 3 or not
// below n are refused. A key does not change after it is made, so one key may serve
// several threads at once.
//
// Outputs of the raw operations are k = ceil(bits of n / 8) bytes,
// big-endian, zeros in front; inputs are big-endian of at most 2048 bytes
// and must be below n.

typedef enum KavCRsaBackend : uint32_t {
    KAV_RSA_BACKEND_OPENSSL = 0,
    KAV_RSA_BACKEND_INHOUSE = 1,
} KavCRsaBackend_t;

typedef struct KavCRsaKeyPair KavCRsaKeyPair_t;

kav_c_status_t KavCRsaKeyPair_generate(int key_bits, KavCRsaKeyPair_t **out_kp);
kav_c_status_t KavCRsaKeyPair_generateWithBackend(KavCRsaBackend_t backend, int key_bits, KavCRsaKeyPair_t **out_kp);
// Copies of the numbers; d may be null (a public key). Without primes the
// private operation does without the Chinese-remainder form. A modulus
// below 512 bits is refused (KAV_PARAM_ERR).
kav_c_status_t KavCRsaKeyPair_importComponents(KavCRsaBackend_t backend, const KavCMath_BigUnsigned_t *n,
                                               const KavCMath_BigUnsigned_t *e, const KavCMath_BigUnsigned_t *d,
                                               KavCRsaKeyPair_t **out_kp);
// p * q must equal n; the primes may come in either order.
kav_c_status_t KavCRsaKeyPair_importComponentsWithPrimes(KavCRsaBackend_t backend, const KavCMath_BigUnsigned_t *n,
                                                         const KavCMath_BigUnsigned_t *e,
                                                         const KavCMath_BigUnsigned_t *d,
                                                         const KavCMath_BigUnsigned_t *p,
                                                         const KavCMath_BigUnsigned_t *q, KavCRsaKeyPair_t **out_kp);
// New copies for the caller (secret ones best freed with destroySecure);
// *out_d is null for a public key. out_d may be null.
kav_c_status_t KavCRsaKeyPair_exportComponents(const KavCRsaKeyPair_t *kp, KavCMath_BigUnsigned_t **out_n,
                                               KavCMath_BigUnsigned_t **out_e, KavCMath_BigUnsigned_t **out_d);
// KAV_UNSUPPORTED for a key made without its primes.
kav_c_status_t KavCRsaKeyPair_exportPrimes(const KavCRsaKeyPair_t *kp, KavCMath_BigUnsigned_t **out_p,
                                           KavCMath_BigUnsigned_t **out_q, KavCMath_BigUnsigned_t **out_dP,
                                           KavCMath_BigUnsigned_t **out_dQ, KavCMath_BigUnsigned_t **out_qInv);
bool KavCRsaKeyPair_hasPrivateKey(const KavCRsaKeyPair_t *kp);
kav_c_status_t KavCRsaKeyPair_getModulusBits(const KavCRsaKeyPair_t *kp, size_t *out_bits);
// out = in^e mod n (variable time: public values only).
kav_c_status_t KavCRsaKeyPair_rawPublicOp(const KavCRsaKeyPair_t *kp, const uint8_t *in, size_t in_len, uint8_t *out);
// out = in^d mod n, blinded, constant time, checked by re-encryption.
kav_c_status_t KavCRsaKeyPair_rawPrivateOp(const KavCRsaKeyPair_t *kp, const uint8_t *in, size_t in_len,
                                           uint8_t *out);
void KavCRsaKeyPair_destroy(KavCRsaKeyPair_t *kp);

// Backends.
kav_c_status_t KavCRsaKeyPairInhouse_generate(int key_bits, KavCMath_BigUnsigned_t **out_n,
                                              KavCMath_BigUnsigned_t **out_e, KavCMath_BigUnsigned_t **out_d,
                                              KavCMath_BigUnsigned_t **out_p, KavCMath_BigUnsigned_t **out_q);
kav_c_status_t KavCRsaKeyPairInhouse_modExp(const KavCMath_BigUnsigned_t *base, const KavCMath_BigUnsigned_t *exp,
                                            const KavCMath_BigUnsigned_t *n, KavCMath_BigUnsigned_t *out);
kav_c_status_t KavCRsaKeyPairOpenssl_generate(int key_bits, KavCMath_BigUnsigned_t **out_n,
                                              KavCMath_BigUnsigned_t **out_e, KavCMath_BigUnsigned_t **out_d);
kav_c_status_t KavCRsaKeyPairOpenssl_modExp(const KavCMath_BigUnsigned_t *base, const KavCMath_BigUnsigned_t *exp,
                                            const KavCMath_BigUnsigned_t *n, KavCMath_BigUnsigned_t *out);
kav_c_status_t KavCRsaKeyPairOpenssl_modExpSecret(const uint8_t *base, const uint8_t *secret_exp, const uint8_t *n,
                                                  size_t width, uint8_t *out);
