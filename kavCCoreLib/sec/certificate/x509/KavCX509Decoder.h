// kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Decodes one DER X.509 certificate (RFC 5280) into a flat record: serial,
// names, validity, public key info, signature, basic constraints, key usage
// and eight string lists from the extensions. It verifies nothing
// cryptographic; the certificate object and the chain validator do.
//
// Certificates come from peers, so the decoder is strict about their shape:
// exactly one certificate with nothing after it, version 1 or 3 (extensions
// and unique identifiers only in version 3), the optional issuer and subject
// unique identifiers stepped over, no name value holding a NUL byte, the
// signed and unsigned signature algorithm identifiers byte-identical, and
// no critical extension it does not process (an unknown one, a malformed
// one or a repeated one refuses the certificate with KAV_UNSUPPORTED).

// The distinguished name shared by certificates, requests and CRLs: owned
// NUL-terminated strings, null when absent.
typedef struct KavCCertSubject {
    char *common_name;          // 2.5.4.3
    char *organization;         // 2.5.4.10
    char *organizational_unit;  // 2.5.4.11
    char *country;              // 2.5.4.6
    char *state;                // 2.5.4.8
    char *locality;             // 2.5.4.7
    char *email_address;        // 1.2.840.113549.1.9.1
} KavCCertSubject_t;

void KavCCertSubject_free(KavCCertSubject_t *subject);  // frees the strings, zeroes the record; accepts null

// At most 1024 owned strings, none holding a NUL byte.
typedef struct StrList {
    char **items;
    size_t count;
} StrList_t;

enum { KAV_X509_LIST_MAX_ITEMS = 1024 };

typedef enum KavCX509SignerAlgo : uint32_t {
    KAV_X509_SIGNER_ALGO_RSA = 0,  // PKCS#1 v1.5
    KAV_X509_SIGNER_ALGO_EC = 1,   // ECDSA
    KAV_X509_SIGNER_ALGO_ED25519 = 2,
    KAV_X509_SIGNER_ALGO_RSA_PSS = 3,
} KavCX509SignerAlgo_t;

typedef enum KavCX509ListKind : uint32_t {
    KAV_X509_LIST_EXT_KEY_USAGE = 0,
    KAV_X509_LIST_POLICIES = 1,
    KAV_X509_LIST_SAN_EMAILS = 2,
    KAV_X509_LIST_SAN_URIS = 3,
    KAV_X509_LIST_CRL_DISTRIBUTION_POINTS = 4,
    KAV_X509_LIST_OCSP_URIS = 5,
    KAV_X509_LIST_CA_ISSUER_URIS = 6,
    KAV_X509_LIST_UNHANDLED_CRITICAL = 7,
    KAV_X509_LIST_COUNT = 8,
} KavCX509ListKind_t;

// keyUsage bits (bit n is the named bit n of RFC 5280).
enum {
    KAV_X509_KU_DIGITAL_SIGNATURE = 0x1,
    KAV_X509_KU_NON_REPUDIATION = 0x2,
    KAV_X509_KU_KEY_ENCIPHERMENT = 0x4,
    KAV_X509_KU_DATA_ENCIPHERMENT = 0x8,
    KAV_X509_KU_KEY_AGREEMENT = 0x10,
    KAV_X509_KU_KEY_CERT_SIGN = 0x20,
    KAV_X509_KU_CRL_SIGN = 0x40,
    KAV_X509_KU_ENCIPHER_ONLY = 0x80,
    KAV_X509_KU_DECIPHER_ONLY = 0x100,
};

// The decoded certificate; never changes after a successful parse. Borrowed
// pointers point into `der`.
typedef struct KavCX509Decoder {
    uint8_t *der;
    size_t der_len;
    const uint8_t *tbs_der;
    size_t tbs_der_len;
    uint8_t *serial;  // content octets, one leading 0x00 dropped when more follow
    size_t serial_len;
    KavCCertSubject_t issuer;
    KavCCertSubject_t subject;
    const uint8_t *subject_der;  // the whole subject Name element
    size_t subject_der_len;
    int64_t not_before;  // seconds since 1970 (UTC)
    int64_t not_after;
    const uint8_t *spki_der;  // the whole SubjectPublicKeyInfo element
    size_t spki_der_len;
    const uint8_t *spki_bits;  // the subjectPublicKey after its unused-bits octet
    size_t spki_bits_len;
    bool is_ca;
    int32_t path_len;  // -1 when absent
    KavCX509SignerAlgo_t signer_algo;
    int32_t hash_algo;  // 10 MD5, 20 SHA-1, 23 SHA-256, 24 SHA-384, 25 SHA-512
    const uint8_t *signature;
    size_t signature_len;
    bool has_key_usage;
    uint32_t key_usage;
    bool ext_key_usage_critical;
    StrList_t lists[KAV_X509_LIST_COUNT];
} KavCX509Decoder_t;

// Copies the bytes and decodes them; *out_dec is set only on success.
// KAV_PARAM_ERR for a malformed certificate (and null arguments or length 0),
// KAV_LIST_END for a missing element, KAV_ASN1_TIME_FORMAT_ERR for a bad
// time, KAV_UNSUPPORTED for an unknown signature algorithm, refused
// RSASSA-PSS parameters or a critical extension that is not processed,
// KAV_MEM_ERR when memory runs out.
kav_c_status_t KavCX509Decoder_parse(const uint8_t *der, size_t der_len, KavCX509Decoder_t **out_dec);
void KavCX509Decoder_destroy(KavCX509Decoder_t *dec);  // accepts null

kav_c_status_t KavCX509Decoder_getSerial(const KavCX509Decoder_t *dec, uint8_t *out_serial, size_t out_serial_cap,
                                         size_t *out_serial_len);
// Deep copies (zeroed first) the caller frees with KavCCertSubject_free.
kav_c_status_t KavCX509Decoder_getSubject(const KavCX509Decoder_t *dec, KavCCertSubject_t *out_subject);
kav_c_status_t KavCX509Decoder_getIssuer(const KavCX509Decoder_t *dec, KavCCertSubject_t *out_issuer);
kav_c_status_t KavCX509Decoder_getValidity(const KavCX509Decoder_t *dec, int64_t *out_not_before,
                                           int64_t *out_not_after);
// Borrowed views, valid until KavCX509Decoder_destroy.
kav_c_status_t KavCX509Decoder_getSpkiDer(const KavCX509Decoder_t *dec, const uint8_t **out_der, size_t *out_der_len);
kav_c_status_t KavCX509Decoder_getSubjectNameDer(const KavCX509Decoder_t *dec, const uint8_t **out_der,
                                                 size_t *out_der_len);
kav_c_status_t KavCX509Decoder_getSubjectPublicKeyBits(const KavCX509Decoder_t *dec, const uint8_t **out_bits,
                                                       size_t *out_bits_len);
kav_c_status_t KavCX509Decoder_getTbsCertificateDer(const KavCX509Decoder_t *dec, const uint8_t **out_der,
                                                    size_t *out_der_len);
kav_c_status_t KavCX509Decoder_getSignature(const KavCX509Decoder_t *dec, KavCX509SignerAlgo_t *out_signer_algo,
                                            int32_t *out_hash_algo, const uint8_t **out_signature,
                                            size_t *out_signature_len);
bool KavCX509Decoder_isCa(const KavCX509Decoder_t *dec, int32_t *out_path_len);
bool KavCX509Decoder_getKeyUsage(const KavCX509Decoder_t *dec, uint32_t *out_bits);
bool KavCX509Decoder_isExtKeyUsageCritical(const KavCX509Decoder_t *dec);
kav_c_status_t KavCX509Decoder_getList(const KavCX509Decoder_t *dec, KavCX509ListKind_t kind,
                                       const char *const **out_items, size_t *out_count);
