// kavCCoreLib/crypto/hash/KavCSha1.cpp
// Fronts and the external stub of SHA-1.
#include "kavCCoreLib/crypto/hash/KavCSha1.h"

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

// Routes one-shot SHA-1 requests: the plain front goes straight to the in-house code, the backend
// front chooses by enum value, and the external entry checks its arguments, logs and refuses
// without writing a digest.
kav_c_status_t KavCSha1_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    return KavCSha1Inhouse_hash(data, data_len, out_digest);
}

kav_c_status_t KavCSha1_hashWithBackend(KavCSha1Backend_t backend, const void *data, size_t data_len,
                                       uint8_t *out_digest) {
    switch (backend) {
    case KAV_SHA1_BACKEND_INHOUSE: return KavCSha1Inhouse_hash(data, data_len, out_digest);
    case KAV_SHA1_BACKEND_OPENSSL: return KavCSha1Openssl_hash(data, data_len, out_digest);
    }
    // Reached by a value outside the two enumerators, which an enum based on uint32_t can hold.
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCSha1Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCSha1Openssl_hash");
    return KAV_UNSUPPORTED;
}
