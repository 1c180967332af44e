// kavCCoreLib/crypto/rsa/KavCRsaKeyPairOpenssl.cpp
// The external RSA backend is not compiled into this build: these stubs
// check their arguments like the in-house twins and answer KAV_UNSUPPORTED.
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

#include <climits>

// Each function validates its arguments first and refuses second, so a bad call gets
// KAV_PARAM_ERR, while a well-formed one is logged under the function's name and gets
// KAV_UNSUPPORTED. Output buffers and pointers are not written on either path.
kav_c_status_t KavCRsaKeyPairOpenssl_generate(int key_bits, KavCMath_BigUnsigned_t **out_n,
                                              KavCMath_BigUnsigned_t **out_e, KavCMath_BigUnsigned_t **out_d) {
    if (out_n == nullptr || out_e == nullptr || out_d == nullptr) return KAV_PARAM_ERR;
    // The same three sizes as the in-house generator, so an invalid size gives the same answer
    // from both backends.
    if (key_bits != 2048 && key_bits != 3072 && key_bits != 4096) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCRsaKeyPairOpenssl_generate");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCRsaKeyPairOpenssl_modExp(const KavCMath_BigUnsigned_t *base, const KavCMath_BigUnsigned_t *exp,
                                            const KavCMath_BigUnsigned_t *n, KavCMath_BigUnsigned_t *out) {
    if (base == nullptr || exp == nullptr || n == nullptr || out == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCRsaKeyPairOpenssl_modExp");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCRsaKeyPairOpenssl_modExpSecret(const uint8_t *base, const uint8_t *secret_exp, const uint8_t *n,
                                                  size_t width, uint8_t *out) {
    if (base == nullptr || secret_exp == nullptr || n == nullptr || out == nullptr) return KAV_PARAM_ERR;
    // A single width describes all the byte buffers. It must be non-zero and representable as an
    // int; the limit is cast to size_t to keep the comparison unsigned.
    if (width == 0 || width > static_cast<size_t>(INT_MAX)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCRsaKeyPairOpenssl_modExpSecret");
    return KAV_UNSUPPORTED;
}
