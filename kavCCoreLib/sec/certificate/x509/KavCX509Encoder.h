// kavCCoreLib/sec/certificate/x509/KavCX509Encoder.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h"

#include <cstddef>
#include <cstdint>

// Encodes an X.509 v3 TBSCertificate (RFC 5280) from a parameter record,
// with a fixed set of extensions or with those a certificate profile asks
// for, and validates profiles. What is written is always valid DER: a name,
// DNS name, e-mail or URI that does not fit its string type, a serial that
// is not a positive INTEGER of at most 20 octets or a time outside
// 1950..9999 is refused (KAV_PARAM_ERR), never written.

// What a certificate may carry beyond the fixed extensions. Every list is an
// array of NUL-terminated strings with its count.
typedef struct KavCCertProfile {
    uint32_t key_usage;  // keyUsage bits (KAV_X509_KU_*), at most 0x1FF; 0 for the default
    const char *const *ext_key_usage;  // dotted OIDs
    size_t ext_key_usage_count;
    bool ext_key_usage_critical;
    const char *const *policies;  // dotted OIDs
    size_t policy_count;
    const char *const *san_emails;
    size_t san_email_count;
    const char *const *san_uris;
    size_t san_uri_count;
    const char *const *crl_distribution_points;
    size_t crl_distribution_point_count;
    const char *const *ocsp_uris;
    size_t ocsp_uri_count;
    const char *const *ca_issuer_uris;
    size_t ca_issuer_uri_count;
} KavCCertProfile_t;

// The encoder's input; every pointer is borrowed.
typedef struct KavCX509EncoderParams {
    const uint8_t *serial_be;  // unsigned big-endian magnitude
    size_t serial_len;
    KavCX509SignerAlgo_t signer_algo;  // family of the issuer's key
    int32_t hash_algo;                 // 23, 24 or 25 (ignored for Ed25519)
    const KavCCertSubject_t *issuer;
    const KavCCertSubject_t *subject;
    int64_t not_before;  // seconds since 1970 (UTC)
    int64_t not_after;
    const uint8_t *spki_der;  // the subject's SubjectPublicKeyInfo, written unchanged
    size_t spki_der_len;
    bool is_ca;
    int32_t path_len;  // negative: no pathLenConstraint
    const char *const *dns_names;
    size_t dns_name_count;
    const uint8_t *subject_key_id;  // omitted when null or empty
    size_t subject_key_id_len;
    const uint8_t *authority_key_id;  // omitted when null or empty
    size_t authority_key_id_len;
    const KavCCertProfile_t *profile;  // null: the fixed extensions
} KavCX509EncoderParams_t;

enum { KAV_X509_MAX_SERIAL_OCTETS = 20, KAV_CERT_PROFILE_MAX_ITEMS = 64, KAV_CERT_PROFILE_MAX_TEXT = 1024 };

// The DER in a new buffer (kav_mem_free).
kav_c_status_t KavCX509Encoder_encodeTbsCertificate(const KavCX509EncoderParams_t *params, uint8_t **out_der,
                                                    size_t *out_der_len);

// KAV_OK for a null profile; KAV_PARAM_ERR on the first breach.
kav_c_status_t KavCCertProfile_validate(const KavCCertProfile_t *profile, bool is_ca);
bool KavCCertProfile_isValidOid(const char *dotted);

// The encoder with the issuer Name given as DER bytes, written unchanged
// (params->issuer is then not used): issuing copies the issuer
// certificate's subject byte for byte so that the names match.
kav_c_status_t _kav_x509_encode_tbs(const KavCX509EncoderParams_t *params, const uint8_t *issuer_name_der,
                                    size_t issuer_name_der_len, uint8_t **out_der, size_t *out_der_len);
