// kavCCoreLib/sec/certificate/KavCCrl.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"

#include <cstddef>
#include <cstdint>

// X.509 v2 certificate revocation lists (RFC 5280 section 5): issuing, signed
// with a CA's key pair, and parsing into a small lookup structure after the
// signature was checked against the issuing CA's certificate.
//
// Issued lists name their issuer with the issuer certificate's subject bytes
// exactly and always carry an authority key identifier (the issuer's subject
// key identifier, or the SHA-1 of its public key when it has none) and a
// cRLNumber. A parsed list is tied to the very certificate it was checked
// against (by its SHA-256 fingerprint), which must be its issuer by name and
// may sign lists (no keyUsage, or one with cRLSign), and answers look-ups
// only from its thisUpdate until its nextUpdate.

typedef enum KavCRevocationReason : uint32_t {
    KAV_REVOCATION_REASON_UNSPECIFIED = 0,
    KAV_REVOCATION_REASON_KEY_COMPROMISE = 1,
    KAV_REVOCATION_REASON_CA_COMPROMISE = 2,
    KAV_REVOCATION_REASON_AFFILIATION_CHANGED = 3,
    KAV_REVOCATION_REASON_SUPERSEDED = 4,
    KAV_REVOCATION_REASON_CESSATION_OF_OPERATION = 5,
    KAV_REVOCATION_REASON_CERTIFICATE_HOLD = 6,
    KAV_REVOCATION_REASON_REMOVE_FROM_CRL = 8,
    KAV_REVOCATION_REASON_PRIVILEGE_WITHDRAWN = 9,
    KAV_REVOCATION_REASON_AA_COMPROMISE = 10,
} KavCRevocationReason_t;

typedef enum KavCCertStatus : uint32_t {
    KAV_CERT_STATUS_GOOD = 0,
    KAV_CERT_STATUS_REVOKED = 1,
    KAV_CERT_STATUS_UNKNOWN = 2,
} KavCCertStatus_t;

typedef enum KavCCrlBackend : uint32_t {
    KAV_CRL_BACKEND_OPENSSL = 0,
    KAV_CRL_BACKEND_INHOUSE = 1,
} KavCCrlBackend_t;

// One revocation to issue; serial is the unsigned big-endian magnitude.
typedef struct KavCCrlEntry {
    const uint8_t *serial;
    size_t serial_len;
    int64_t revoked_at;  // seconds since 1970
    KavCRevocationReason_t reason;
} KavCCrlEntry_t;

typedef struct kav_crl_entry_internal {
    uint8_t *serial;  // stored like the certificate decoder stores serials
    size_t serial_len;
    int64_t revoked_at;
    KavCRevocationReason_t reason;
} kav_crl_entry_internal_t;

typedef struct KavCCrl {
    kav_crl_entry_internal_t *entries;
    size_t entry_count;
    uint8_t issuer_fpr[32];
    bool has_crl_number;
    uint64_t crl_number;
    int64_t this_update;
    int64_t next_update;
} KavCCrl_t;

// ---- issuing (the DER in a new buffer, kav_mem_free) ----
// hash_algo 23, 24 or 25 for RSA and EC keys (ignored for Ed25519). The
// plain form numbers the list with this_update (seconds, at least 0), so
// lists issued later carry larger numbers.
kav_c_status_t KavCCrl_generate(const KavCKeyPair_t *issuer_keypair, const KavCCertificate_t *issuer_cert,
                                const KavCCrlEntry_t *entries, size_t entry_count, int64_t this_update,
                                int64_t next_update, int32_t hash_algo, uint8_t **out_der, size_t *out_der_len);
kav_c_status_t KavCCrl_generateNumbered(const KavCKeyPair_t *issuer_keypair, const KavCCertificate_t *issuer_cert,
                                        const KavCCrlEntry_t *entries, size_t entry_count, int64_t this_update,
                                        int64_t next_update, int32_t hash_algo, uint64_t crl_number,
                                        uint8_t **out_der, size_t *out_der_len);
kav_c_status_t KavCCrl_generateWithBackend(KavCCrlBackend_t backend, const KavCKeyPair_t *issuer_keypair,
                                           const KavCCertificate_t *issuer_cert, const KavCCrlEntry_t *entries,
                                           size_t entry_count, int64_t this_update, int64_t next_update,
                                           int32_t hash_algo, uint8_t **out_der, size_t *out_der_len);

// ---- parsing ----
// KAV_FORMAT_ERR for a malformed list, an unknown or disagreeing signature
// algorithm or an unprocessed critical extension; KAV_CRL_EXPIRED_ERR when
// nextUpdate lies before now or thisUpdate after it; KAV_CRL_SIGNATURE_ERR
// when the list names another issuer than issuer_cert's subject, issuer_cert
// has a keyUsage without cRLSign, or its key does not verify the list;
// KAV_MEM_ERR when memory runs out. The plain forms take now from the system
// clock.
kav_c_status_t KavCCrl_parse(const uint8_t *der, size_t der_len, const KavCCertificate_t *issuer_cert,
                             KavCCrl_t **out_crl);
kav_c_status_t KavCCrl_parseAt(const uint8_t *der, size_t der_len, const KavCCertificate_t *issuer_cert, int64_t now,
                               KavCCrl_t **out_crl);
kav_c_status_t KavCCrl_parseWithBackend(KavCCrlBackend_t backend, const uint8_t *der, size_t der_len,
                                        const KavCCertificate_t *issuer_cert, KavCCrl_t **out_crl);

bool KavCCrl_isIssuedBy(const KavCCrl_t *crl, const KavCCertificate_t *issuer_cert);
bool KavCCrl_getCrlNumber(const KavCCrl_t *crl, uint64_t *out_number);
// Looks a serial (in the certificate decoder's form) up: GOOD or REVOKED
// with its reason and time. KAV_CRL_EXPIRED_ERR outside thisUpdate ..
// nextUpdate: a stale list, or one from the future, vouches for nothing.
kav_c_status_t KavCCrl_getStatus(const KavCCrl_t *crl, const uint8_t *serial, size_t serial_len,
                                 KavCCertStatus_t *out_status, KavCRevocationReason_t *out_reason,
                                 int64_t *out_revoked_at);
kav_c_status_t KavCCrl_getStatusAt(const KavCCrl_t *crl, const uint8_t *serial, size_t serial_len, int64_t now,
                                   KavCCertStatus_t *out_status, KavCRevocationReason_t *out_reason,
                                   int64_t *out_revoked_at);
void KavCCrl_destroy(KavCCrl_t *crl);  // accepts null
