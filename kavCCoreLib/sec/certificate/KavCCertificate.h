// kavCCoreLib/sec/certificate/KavCCertificate.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h"

#include <cstddef>
#include <cstdint>

// The handle through which the system holds one X.509 certificate: the exact
// bytes it was made from and their decoded record. It never changes after
// it is made, so several threads may query one object at once. Everything
// handed out is a copy the caller owns (kav_mem_free, KavCCertSubject_free,
// KavCCertProfile_freeStringList) or a boolean.
//
// Chain validation fronts (KavCCertificate_verifyChain...) are declared in
// KavCCertChainValidator.h.

typedef enum KavCCertificateBackend : uint32_t {
    KAV_CERTIFICATE_BACKEND_OPENSSL = 0,
    KAV_CERTIFICATE_BACKEND_INHOUSE = 1,
} KavCCertificateBackend_t;

typedef struct KavCCertificate {
    KavCCertificateBackend_t backend;  // always in-house for objects made here
    uint8_t *inhouse_der;
    size_t inhouse_der_len;
    KavCX509Decoder_t *inhouse_dec;
} KavCCertificate_t;

// ---- making and freeing ----
// The decoder's status when the bytes are not a certificate (see
// KavCX509Decoder_parse); nothing is kept then.
kav_c_status_t KavCCertificate_importDer(const uint8_t *der, size_t der_len, KavCCertificate_t **out_cert);
kav_c_status_t KavCCertificate_importDerWithBackend(KavCCertificateBackend_t backend, const uint8_t *der,
                                                    size_t der_len, KavCCertificate_t **out_cert);
// The first PEM block, whatever its label.
kav_c_status_t KavCCertificate_importPem(const uint8_t *pem, size_t pem_len, KavCCertificate_t **out_cert);
kav_c_status_t KavCCertificate_importPemWithBackend(KavCCertificateBackend_t backend, const uint8_t *pem,
                                                    size_t pem_len, KavCCertificate_t **out_cert);
void KavCCertificate_destroy(KavCCertificate_t *cert);  // accepts null

// ---- exports (new buffers, kav_mem_free) ----
kav_c_status_t KavCCertificate_exportDer(const KavCCertificate_t *cert, uint8_t **out_der, size_t *out_der_len);
kav_c_status_t KavCCertificate_exportPem(const KavCCertificate_t *cert, uint8_t **out_pem, size_t *out_pem_len);
kav_c_status_t kav_certificate_get_subject_name_der(const KavCCertificate_t *cert, uint8_t **out_der,
                                                    size_t *out_der_len);
kav_c_status_t kav_certificate_get_public_key_bits(const KavCCertificate_t *cert, uint8_t **out_bits,
                                                   size_t *out_bits_len);

// ---- fields ----
kav_c_status_t KavCCertificate_getSubject(const KavCCertificate_t *cert, KavCCertSubject_t *out_subject);
kav_c_status_t KavCCertificate_getIssuer(const KavCCertificate_t *cert, KavCCertSubject_t *out_issuer);
kav_c_status_t KavCCertificate_getValidity(const KavCCertificate_t *cert, int64_t *out_not_before,
                                           int64_t *out_not_after);
kav_c_status_t KavCCertificate_getSerial(const KavCCertificate_t *cert, uint8_t *out_serial, size_t out_serial_cap,
                                         size_t *out_serial_len);
kav_c_status_t KavCCertificate_getFingerprintSha256(const KavCCertificate_t *cert, uint8_t *out_fingerprint);
// A new public-only key pair from the certificate's SubjectPublicKeyInfo.
kav_c_status_t KavCCertificate_getPublicKey(const KavCCertificate_t *cert, KavCKeyPair_t **out_keypair);

// ---- predicates and lists ----
bool KavCCertificate_isCa(const KavCCertificate_t *cert, int32_t *out_path_len);
bool KavCCertificate_getKeyUsage(const KavCCertificate_t *cert, uint32_t *out_bits);
bool KavCCertificate_isExtKeyUsageCritical(const KavCCertificate_t *cert);
bool KavCCertificate_hasExtKeyUsage(const KavCCertificate_t *cert, const char *oid);
bool KavCCertificate_hasPolicy(const KavCCertificate_t *cert, const char *oid);
// True also for a null object or one without a decoded record.
bool KavCCertificate_hasUnhandledCriticalExtension(const KavCCertificate_t *cert);
// New arrays of new strings (null and 0 for an empty list), freed with
// KavCCertProfile_freeStringList.
kav_c_status_t KavCCertificate_getExtKeyUsage(const KavCCertificate_t *cert, char ***out_items, size_t *out_count);
kav_c_status_t KavCCertificate_getPolicies(const KavCCertificate_t *cert, char ***out_items, size_t *out_count);
kav_c_status_t KavCCertificate_getSanEmails(const KavCCertificate_t *cert, char ***out_items, size_t *out_count);
kav_c_status_t KavCCertificate_getSanUris(const KavCCertificate_t *cert, char ***out_items, size_t *out_count);
kav_c_status_t KavCCertificate_getCrlDistributionPoints(const KavCCertificate_t *cert, char ***out_items,
                                                        size_t *out_count);
kav_c_status_t KavCCertificate_getOcspUris(const KavCCertificate_t *cert, char ***out_items, size_t *out_count);
kav_c_status_t KavCCertificate_getCaIssuerUris(const KavCCertificate_t *cert, char ***out_items, size_t *out_count);
kav_c_status_t KavCCertificate_getUnhandledCriticalExtensions(const KavCCertificate_t *cert, char ***out_items,
                                                              size_t *out_count);
void KavCCertProfile_freeStringList(char **items, size_t count);  // accepts null

// ---- verification ----
// Whether issuer_cert's public key verifies cert's signature over its
// TBSCertificate. Names are not compared here.
bool KavCCertificate_verifySignedBy(const KavCCertificate_t *cert, const KavCCertificate_t *issuer_cert);
// DNS names and IP addresses of the first subjectAltName only (never the
// common name); ASCII letters compare without case, one trailing dot on
// either side is ignored, "*." matches exactly one leftmost label.
bool KavCCertificate_matchesHostname(const KavCCertificate_t *cert, const char *hostname);
