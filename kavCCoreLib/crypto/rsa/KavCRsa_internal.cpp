// kavCCoreLib/crypto/rsa/KavCRsa_internal.cpp
#include "kavCCoreLib/crypto/rsa/KavCRsa_internal.h"

#include "kavCCoreLib/crypto/hash/KavCMd5.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"

namespace {

// Gives both signature schemes one lookup for hash functions and digest sizes, and wraps the
// public operation so that a malformed signature is told apart from an operational failure.
// Function and size come from the same table row, so a null function and a size of 0 occur
// together.
struct HashEntry {
    int32_t algo;
    kav_rsa_hash_fn_t fn;
    size_t size;
};

// Callers keep digests in 64-byte buffers, so a row with a larger size would overrun them. PKCS#1
// signing also needs an OID for any identifier added here.
const HashEntry kHashes[] = {
    {10, KavCMd5_hash, 16},    {20, KavCSha1_hash, 20},   {22, KavCSha224_hash, 28},
    {23, KavCSha256_hash, 32}, {24, KavCSha384_hash, 48}, {25, KavCSha512_hash, 64},
};

const HashEntry *find(int32_t algo) {
    for (const HashEntry &h : kHashes) {
        if (h.algo == algo) return &h;
    }
    return nullptr;
}

}  // namespace

kav_rsa_hash_fn_t kav_rsa_hash_algo_to_fn(int32_t hash_algo) {
    const HashEntry *h = find(hash_algo);
    return h == nullptr ? nullptr : h->fn;
}

size_t kav_rsa_hash_algo_digest_size(int32_t hash_algo) {
    const HashEntry *h = find(hash_algo);
    return h == nullptr ? 0 : h->size;
}

size_t kav_rsa_signature_length(const KavCRsaKeyPair_t *kp) {
    size_t bits = 0;
    (void)KavCRsaKeyPair_getModulusBits(kp, &bits);
    return (bits + 7) / 8;
}

kav_c_status_t kav_rsa_open_signature(const KavCRsaKeyPair_t *kp, const uint8_t *sig, size_t sig_len, uint8_t *out) {
    if (sig_len != kav_rsa_signature_length(kp)) return KAV_RSA_SIGNATURE_ERR;
    const kav_c_status_t st = KavCRsaKeyPair_rawPublicOp(kp, sig, sig_len, out);
    // Length was checked above, so a parameter error from the operation is taken as a bad
    // signature value; other statuses pass through.
    return st == KAV_PARAM_ERR ? static_cast<kav_c_status_t>(KAV_RSA_SIGNATURE_ERR) : st;
}
