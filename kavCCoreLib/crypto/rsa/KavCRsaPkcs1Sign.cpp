// kavCCoreLib/crypto/rsa/KavCRsaPkcs1Sign.cpp
// RSASSA-PKCS1-v1_5 (RFC 8017 8.2) with the EMSA-PKCS1-v1_5 encoding (9.2).
#include "kavCCoreLib/crypto/rsa/KavCRsaSignature.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/crypto/rsa/KavCRsa_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

// Signs and verifies by building the padded message block from a digest and either running the
// private operation on it or comparing it with what the public operation recovers from a
// signature. Both directions use the same encoder, so they agree byte for byte on the padding. The
// identifier is resolved first, which also fixes the digest length; next the modulus length k
// sizes the work buffers, and then the key operation runs. Scope guards release the block on all
// later returns.
struct HashOid {
    int32_t algo;
    const char *oid;
};

// The identifiers must match the digest table behind kav_rsa_hash_algo_digest_size. One listed
// here but missing there would get a digest size of 0.
const HashOid kDigestInfoOids[] = {
    {10, "1.2.840.113549.2.5"},     {20, "1.3.14.3.2.26"},          {22, "2.16.840.1.101.3.4.2.4"},
    {23, "2.16.840.1.101.3.4.2.1"}, {24, "2.16.840.1.101.3.4.2.2"}, {25, "2.16.840.1.101.3.4.2.3"},
};

// The DigestInfo OID and the digest length of an identifier; false when the
// identifier is unknown.
bool hashOidAndSize(int32_t hash_algo, const char **oid, size_t *size) {
    for (const HashOid &h : kDigestInfoOids) {
        if (h.algo == hash_algo) {
            *oid = h.oid;
            *size = kav_rsa_hash_algo_digest_size(hash_algo);
            return true;
        }
    }
    // Both outputs are left as they were, so callers must test the result before using them.
    return false;
}

// T = SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }.
kav_c_status_t buildDigestInfo(const char *oid, const uint8_t *digest, size_t digest_len, uint8_t **out,
                               size_t *out_len) {
    // Every step runs only if the previous one succeeded, and a failure falls through to the
    // destroy call, so the encoder is released on success and failure alike.
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    if (enc == nullptr) return KAV_MEM_ERR;
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, oid);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeNull(enc);
    // Closes the inner sequence before the digest is written, which makes the octet string a
    // sibling of the algorithm identifier and not a part of it.
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeOctetString(enc, digest, digest_len);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    // The finished bytes come back in a separate buffer that outlives the encoder; the caller
    // releases it with kav_mem_free.
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(enc, out, out_len);
    KavCAsn1Encoder_destroy(enc);
    return st;
}

// EM = 00 01 FF..FF 00 T, emLen bytes.
kav_c_status_t emsaPkcs1v15Encode(int32_t hash_algo, const uint8_t *digest, size_t digest_len, size_t emLen,
                                  uint8_t *em) {
    const char *oid = nullptr;
    size_t size = 0;
    if (!hashOidAndSize(hash_algo, &oid, &size) || digest_len != size) return KAV_PARAM_ERR;
    uint8_t *t = nullptr;
    size_t tLen = 0;
    kav_c_status_t st = buildDigestInfo(oid, digest, digest_len, &t, &tLen);
    if (st != KAV_OK) return st;
    // The 11 bytes are 00, 01, at least eight FF bytes and the 00 separator. Testing this first
    // also keeps the subtractions below from wrapping.
    if (emLen < tLen + 11) {
        st = KAV_INTERNAL_ERR;
    } else {
        em[0] = 0x00;
        em[1] = 0x01;
        // For SHA-256 and a 2048-bit key, T has 51 bytes and emLen is 256: 202 bytes of FF fill
        // positions 2 to 203, the separator sits at 204 and T starts at 205.
        std::memset(em + 2, 0xFF, emLen - tLen - 3);
        em[emLen - tLen - 1] = 0x00;
        std::memcpy(em + emLen - tLen, t, tLen);
    }
    kav_mem_free(t);
    return st;
}

}  // namespace

kav_c_status_t KavCRsaPkcs1Sign_sign(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                                     size_t digest_len, uint8_t *out_sig, size_t *inout_sig_len) {
    if (kp == nullptr || digest == nullptr || out_sig == nullptr || inout_sig_len == nullptr ||
        !KavCRsaKeyPair_hasPrivateKey(kp)) {
        return KAV_PARAM_ERR;
    }
    const char *oid = nullptr;
    size_t size = 0;
    if (!hashOidAndSize(hash_algo, &oid, &size) || digest_len != size) return KAV_PARAM_ERR;
    const size_t k = kav_rsa_signature_length(kp);
    // Tested before any work is done, since the private operation receives no capacity for
    // out_sig.
    if (*inout_sig_len < k) return KAV_PARAM_ERR;
    uint8_t *em = static_cast<uint8_t *>(kav_mem_alloc(k));
    if (em == nullptr) return KAV_MEM_ERR;
    // Captures em and k by reference and runs on each return below, so the encoded block is
    // cleared before its memory goes back.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(em, k);
        kav_mem_free(em);
    });
    kav_c_status_t st = emsaPkcs1v15Encode(hash_algo, digest, digest_len, k, em);
    if (st == KAV_OK) st = KavCRsaKeyPair_rawPrivateOp(kp, em, k, out_sig);
    // The length is updated only on success; after a failure the caller still has its original
    // capacity.
    if (st == KAV_OK) *inout_sig_len = k;
    return st;
}

kav_c_status_t KavCRsaPkcs1Sign_verify(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                                       size_t digest_len, const uint8_t *sig, size_t sig_len) {
    if (kp == nullptr || digest == nullptr || sig == nullptr) return KAV_PARAM_ERR;
    const char *oid = nullptr;
    size_t size = 0;
    if (!hashOidAndSize(hash_algo, &oid, &size) || digest_len != size) return KAV_PARAM_ERR;
    const size_t k = kav_rsa_signature_length(kp);
    // A wrong length is a property of the signature, not a misuse of the call, so it gets the
    // signature error.
    if (sig_len != k) return KAV_RSA_SIGNATURE_ERR;
    // One allocation holds two blocks of k bytes: the recovered block first, the expected one
    // after it.
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(2 * k));
    if (buf == nullptr) return KAV_MEM_ERR;
    auto release = kav::scope_exit([&] { kav_mem_free(buf); });
    uint8_t *m = buf, *expected = buf + k;
    kav_c_status_t st = kav_rsa_open_signature(kp, sig, sig_len, m);
    if (st != KAV_OK) return st;
    // Compared with a fresh encoding: only the DER form with NULL parameters
    // is taken, nothing is parsed out of the signature.
    st = emsaPkcs1v15Encode(hash_algo, digest, digest_len, k, expected);
    if (st == KAV_INTERNAL_ERR) return KAV_RSA_SIGNATURE_ERR;  // a modulus too short for this hash
    if (st != KAV_OK) return st;
    // All k bytes take part, so the leading bytes, the FF run, the separator and T must each
    // match.
    return kav_mem_secure_compare(m, expected, k) ? KAV_OK : KAV_RSA_SIGNATURE_ERR;
}
