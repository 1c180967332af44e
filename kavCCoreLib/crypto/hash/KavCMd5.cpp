// kavCCoreLib/crypto/hash/KavCMd5.cpp
// Fronts and the external stub of MD5.
#include "kavCCoreLib/crypto/hash/KavCMd5.h"

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

// Routes MD5 requests to the in-house code by default or to a named backend, where the external
// one validates its arguments, logs and reports KAV_UNSUPPORTED.
kav_c_status_t KavCMd5_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    return KavCMd5Inhouse_hash(data, data_len, out_digest);
}

kav_c_status_t KavCMd5_hashWithBackend(KavCMd5Backend_t backend, const void *data, size_t data_len,
                                       uint8_t *out_digest) {
    switch (backend) {
    case KAV_MD5_BACKEND_INHOUSE: return KavCMd5Inhouse_hash(data, data_len, out_digest);
    case KAV_MD5_BACKEND_OPENSSL: return KavCMd5Openssl_hash(data, data_len, out_digest);
    }
    // Reached only by a backend value outside the enumerators; out_digest is left untouched.
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCMd5Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    // Same check as in-house, so bad pointers give KAV_PARAM_ERR on either backend.
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCMd5Openssl_hash");
    return KAV_UNSUPPORTED;
}
