// kavCCoreLib/sec/certificate/KavCKeyPair.h
#pragma once
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// One asymmetric key, RSA, EC (P-256 or P-384) or Ed25519, with or without
// its private half: generation, PKCS#8 and SubjectPublicKeyInfo import and
// export, and signatures.
//
// The SubjectPublicKeyInfo written here (kav_keypair_get_spki_der) is the
// canonical form a pin hashes: RSA with a NULL parameter and minimal
// integers, EC with the named curve and an uncompressed point, Ed25519
// without parameters -- byte for byte what `openssl pkey -pubin -outform DER`
// writes for the same key.
//
// Keys are hostile input: RSA moduli above 16384 bits and public exponents
// above 2^64-1 are refused (KAV_UNSUPPORTED), so that no peer-supplied key can
// make one verification take seconds. Digest identifiers: 10 MD5, 20 SHA-1,
// 22 SHA-224, 23 SHA-256, 24 SHA-384, 25 SHA-512; a digest handed in must have
// the length of the digest it is labelled with.
//
// A key does not change after it is made; it may sign and verify from
// several threads at once.

typedef enum KavCKeyPairBackend : uint32_t {
    KAV_KEYPAIR_BACKEND_OPENSSL = 0,
    KAV_KEYPAIR_BACKEND_INHOUSE = 1,
} KavCKeyPairBackend_t;

typedef enum KavCKeyAlgo : uint32_t {
    KAV_KEY_ALGO_RSA = 0,
    KAV_KEY_ALGO_EC = 1,
    KAV_KEY_ALGO_ED25519 = 2,
} KavCKeyAlgo_t;

typedef enum KavCEcCurve : uint32_t {
    KAV_EC_CURVE_P256 = 0,
    KAV_EC_CURVE_P384 = 1,
} KavCEcCurve_t;

typedef struct KavCKeyGenParams {
    KavCKeyAlgo_t algo;
    union {
        int rsa_key_bits;
        KavCEcCurve_t ec_curve;
    } params;
} KavCKeyGenParams_t;

typedef struct KavCKeyPair {
    KavCKeyPairBackend_t backend;
    KavCKeyAlgo_t algo;
    bool has_private;
    KavCRsaKeyPair_t *inhouse_rsa;
    KavCEcCurve_t inhouse_ec_curve;
    uint8_t inhouse_ec_priv[48];
    uint8_t inhouse_ec_pub[96];
    uint8_t inhouse_ed_seed[32];
    uint8_t inhouse_ed_pub[32];
} KavCKeyPair_t;

enum {
    KAV_KEYPAIR_RSA_MAX_MODULUS_BITS = 16384,
};

// ---- creation and import ----
// RSA 2048, 3072 or 4096 bits (else KAV_UNSUPPORTED); EC P-256 or P-384.
kav_c_status_t KavCKeyPair_generate(const KavCKeyGenParams_t *params, KavCKeyPair_t **out_keypair);
// PKCS#8 PrivateKeyInfo (unencrypted) under any PEM label; passphrase must be null.
kav_c_status_t KavCKeyPair_importPrivateKeyPem(const uint8_t *pem, size_t pem_len, const char *passphrase,
                                               KavCKeyPair_t **out_keypair);
// SubjectPublicKeyInfo under any PEM label.
kav_c_status_t KavCKeyPair_importPublicKeyPem(const uint8_t *pem, size_t pem_len, KavCKeyPair_t **out_keypair);
// 64 bytes, x then y; the point is not checked here.
kav_c_status_t KavCKeyPair_importPublicKeyRawP256(const uint8_t *public_key, KavCKeyPair_t **out_keypair);

kav_c_status_t KavCKeyPair_generateWithBackend(KavCKeyPairBackend_t backend, const KavCKeyGenParams_t *params,
                                               KavCKeyPair_t **out_keypair);
kav_c_status_t KavCKeyPair_importPrivateKeyPemWithBackend(KavCKeyPairBackend_t backend, const uint8_t *pem,
                                                          size_t pem_len, const char *passphrase,
                                                          KavCKeyPair_t **out_keypair);
kav_c_status_t KavCKeyPair_importPublicKeyPemWithBackend(KavCKeyPairBackend_t backend, const uint8_t *pem,
                                                         size_t pem_len, KavCKeyPair_t **out_keypair);
kav_c_status_t KavCKeyPair_importPublicKeyRawP256WithBackend(KavCKeyPairBackend_t backend,
                                                             const uint8_t *public_key, KavCKeyPair_t **out_keypair);

// ---- export and queries ----
// Buffers handed out are the caller's (kav_mem_free).
kav_c_status_t KavCKeyPair_exportPrivateKeyPem(const KavCKeyPair_t *keypair, const char *passphrase,
                                               uint8_t **out_pem, size_t *out_pem_len);
kav_c_status_t KavCKeyPair_exportPublicKeyPem(const KavCKeyPair_t *keypair, uint8_t **out_pem, size_t *out_pem_len);
kav_c_status_t kav_keypair_get_spki_der(const KavCKeyPair_t *keypair, uint8_t **out_der, size_t *out_der_len);
kav_c_status_t KavCKeyPair_exportPublicKeyRaw(const KavCKeyPair_t *keypair, uint8_t *out_xy, size_t out_xy_cap,
                                              size_t *out_len);
bool KavCKeyPair_hasPrivateKey(const KavCKeyPair_t *keypair);
kav_c_status_t KavCKeyPair_getAlgo(const KavCKeyPair_t *keypair, KavCKeyAlgo_t *out_algo);
void KavCKeyPair_destroy(KavCKeyPair_t *keypair);  // accepts null

// ---- signatures ----
// RSA: PKCS#1 v1.5 over a SHA-256 digest (32 bytes); EC: ECDSA over a digest
// of 32, 48 or 64 bytes; Ed25519: KAV_UNSUPPORTED (it signs messages).
kav_c_status_t KavCKeyPair_signDigest(const KavCKeyPair_t *keypair, const uint8_t *digest, size_t digest_len,
                                      uint8_t **out_signature, size_t *out_signature_len);
bool KavCKeyPair_verifyDigest(const KavCKeyPair_t *keypair, const uint8_t *digest, size_t digest_len,
                              const uint8_t *signature, size_t signature_len);
kav_c_status_t kav_keypair_sign_digest_with_hash_algo(const KavCKeyPair_t *keypair, int32_t hash_algo,
                                                      const uint8_t *digest, size_t digest_len,
                                                      uint8_t **out_signature, size_t *out_signature_len);
bool kav_keypair_verify_digest_with_hash_algo(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *digest,
                                              size_t digest_len, const uint8_t *signature, size_t signature_len);
kav_c_status_t kav_keypair_sign_digest_rsa_pss(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *digest,
                                               size_t digest_len, uint8_t **out_signature,
                                               size_t *out_signature_len);
bool kav_keypair_verify_digest_rsa_pss(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *digest,
                                       size_t digest_len, const uint8_t *signature, size_t signature_len);
// Hash with 23/24/25 first (Ed25519 signs the message itself and ignores
// hash_algo).
kav_c_status_t KavCKeyPair_signMessage(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *message,
                                       size_t message_len, uint8_t **out_signature, size_t *out_signature_len);
bool KavCKeyPair_verifyMessage(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *message,
                               size_t message_len, const uint8_t *signature, size_t signature_len);
kav_c_status_t kav_keypair_sign_tbs(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *tbs,
                                    size_t tbs_len, uint8_t **out_signature, size_t *out_signature_len);
// False (with a message) when the key's family is not named_algo.
bool kav_keypair_verify_tbs(const KavCKeyPair_t *keypair, KavCKeyAlgo_t named_algo, int32_t hash_algo,
                            const uint8_t *tbs, size_t tbs_len, const uint8_t *signature, size_t signature_len);
bool kav_keypair_verify_tbs_rsa_pss(const KavCKeyPair_t *keypair, int32_t hash_algo, const uint8_t *tbs,
                                    size_t tbs_len, const uint8_t *signature, size_t signature_len);
