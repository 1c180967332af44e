// kavCCoreLib/sec/certificate/KavCCertIssuer.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCCertRequest.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Encoder.h"

#include <cstddef>
#include <cstdint>

// Issuing certificates: self-signed from a key pair, or signed by a CA from
// a certificate request. The results are certificate objects decoded again
// from the bytes written.
//
// Every CA-signed front trusts a request only after its signature verifies
// (KAV_CRYPTO_AUTH_FAILED otherwise) and runs the issuer checks: the issuer
// key pair must be the issuer certificate's key, the issuer must be a CA
// whose keyUsage (when present) holds keyCertSign and whose pathLen leaves
// room for a new CA, and it must not have expired; the new certificate ends
// no later than the issuer does. The issuer Name is the issuer
// certificate's subject byte for byte, and the authority key identifier is
// the issuer's own subject key identifier when it has one.
//
// Validity: now (the system clock) to now plus validity_days days, computed
// in 64 bits and capped at 9999-12-31T23:59:59Z. hash_algo is 23, 24 or 25
// for RSA and EC issuers and ignored for Ed25519.

typedef struct KavCCertSignOptions {
    const KavCCertProfile_t *profile;           // null: the fixed extensions
    const KavCCertSubject_t *subject_override;  // null: the request's subject
} KavCCertSignOptions_t;

// A 16-byte random serial; subject and authority key identifiers both the
// key's own.
kav_c_status_t KavCCertificate_createSelfSigned(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                                                const char *const *dns_names, size_t dns_name_count, bool is_ca,
                                                int32_t path_len, uint32_t validity_days, int32_t hash_algo,
                                                KavCCertificate_t **out_cert);
kav_c_status_t KavCCertificate_createSelfSignedWithBackend(KavCCertificateBackend_t backend,
                                                           const KavCKeyPair_t *keypair,
                                                           const KavCCertSubject_t *subject,
                                                           const char *const *dns_names, size_t dns_name_count,
                                                           bool is_ca, int32_t path_len, uint32_t validity_days,
                                                           int32_t hash_algo, KavCCertificate_t **out_cert);

// serial: the caller's unsigned big-endian magnitude, positive and at most
// 20 octets once written as an INTEGER.
kav_c_status_t KavCCertificate_sign(const KavCCertRequest_t *csr, const KavCKeyPair_t *issuer_keypair,
                                    const KavCCertificate_t *issuer_cert, const char *const *dns_names,
                                    size_t dns_name_count, bool is_ca, int32_t path_len, const uint8_t *serial,
                                    size_t serial_len, uint32_t validity_days, int32_t hash_algo,
                                    KavCCertificate_t **out_cert);
kav_c_status_t KavCCertificate_signWithBackend(KavCCertificateBackend_t backend, const KavCCertRequest_t *csr,
                                               const KavCKeyPair_t *issuer_keypair,
                                               const KavCCertificate_t *issuer_cert, const char *const *dns_names,
                                               size_t dns_name_count, bool is_ca, int32_t path_len,
                                               const uint8_t *serial, size_t serial_len, uint32_t validity_days,
                                               int32_t hash_algo, KavCCertificate_t **out_cert);
// As above, with a profile and a subject in place of the request's.
kav_c_status_t KavCCertificate_signEx(KavCCertificateBackend_t backend, const KavCCertRequest_t *csr,
                                      const KavCKeyPair_t *issuer_keypair, const KavCCertificate_t *issuer_cert,
                                      const char *const *dns_names, size_t dns_name_count, bool is_ca,
                                      int32_t path_len, const uint8_t *serial, size_t serial_len,
                                      uint32_t validity_days, int32_t hash_algo, const KavCCertSignOptions_t *options,
                                      KavCCertificate_t **out_cert);
