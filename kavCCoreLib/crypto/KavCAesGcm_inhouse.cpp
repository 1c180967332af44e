// kavCCoreLib/crypto/KavCAesGcm_inhouse.cpp
// The in-house AES-GCM, one template over the two key sizes; each call
// expands its key and picks the AES-NI/PCLMULQDQ kernels or the
// constant-time software ones.
#include <cstring>

#include "kavCCoreLib/crypto/KavCAesCore.h"
#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal_checks.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

template <int Nk>
struct Gcm {
    static constexpr int kRounds = Nk + 6;

    static void expand(const uint8_t *key, uint8_t *rk, bool aesni) {
        if (aesni)
            kav_aes_expand_key_aesni(key, Nk, rk);
        else
            kav_aes_expand_key_ct(key, Nk, rk);
    }

    static kav_c_status_t seal(const uint8_t *key, const uint8_t *nonce, const uint8_t *in, size_t len,
                               const uint8_t *aad, size_t aad_len, uint8_t *out, uint8_t *tag) {
        const kav_c_status_t st = kav_aesgcm_check_seal(key, nonce, in, len, aad, aad_len, out, tag);
        if (st != KAV_OK) return st;
        const bool aesni = kav_aes_use_aesni();
        uint8_t rk[16 * (kRounds + 1)];
        expand(key, rk, aesni);
        if (aesni) {
            kav_gcm_aesni_seal(rk, kRounds, nonce, in, len, aad, aad_len, out, tag);
        } else {
            kav_gcm_soft_ctr(rk, kRounds, nonce, in, len, out);
            kav_gcm_soft_tag(rk, kRounds, nonce, aad, aad_len, out, len, tag);
        }
        kav_mem_secure_zero(rk, sizeof rk);
        return KAV_OK;
    }

    static kav_c_status_t open(const uint8_t *key, const uint8_t *nonce, const uint8_t *in, size_t len,
                               const uint8_t *aad, size_t aad_len, const uint8_t *tag, size_t tag_len,
                               uint8_t *out) {
        const kav_c_status_t st = kav_aesgcm_check_open(key, nonce, in, len, aad, aad_len, tag, tag_len, out);
        if (st != KAV_OK) return st;
        const bool aesni = kav_aes_use_aesni();
        uint8_t rk[16 * (kRounds + 1)];
        uint8_t expected[16];
        expand(key, rk, aesni);
        if (aesni)
            kav_gcm_aesni_tag(rk, kRounds, nonce, aad, aad_len, in, len, expected);
        else
            kav_gcm_soft_tag(rk, kRounds, nonce, aad, aad_len, in, len, expected);
        const bool match = kav_mem_secure_compare(expected, tag, tag_len);
        kav_mem_secure_zero(expected, sizeof expected);
        if (match && len > 0) {
            if (aesni)
                kav_gcm_aesni_ctr(rk, kRounds, nonce, in, len, out);
            else
                kav_gcm_soft_ctr(rk, kRounds, nonce, in, len, out);
        }
        kav_mem_secure_zero(rk, sizeof rk);
        return match ? KAV_OK : KAV_CRYPTO_AUTH_FAILED;
    }
};

}  // namespace

kav_c_status_t KavCAesGcmInhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                         size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                         uint8_t *out_ciphertext, uint8_t *out_tag) {
    return Gcm<8>::seal(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

kav_c_status_t KavCAesGcmInhouse_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                         size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                         const uint8_t *tag, uint8_t *out_plaintext) {
    return Gcm<8>::open(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, 16, out_plaintext);
}

kav_c_status_t KavCAesGcm128Inhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag) {
    return Gcm<4>::seal(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

kav_c_status_t KavCAesGcm128Inhouse_decryptTruncatedTag(const uint8_t *key, const uint8_t *nonce,
                                                        const uint8_t *ciphertext, size_t ciphertext_len,
                                                        const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                        size_t tag_len, uint8_t *out_plaintext) {
    return Gcm<4>::open(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, tag_len, out_plaintext);
}
