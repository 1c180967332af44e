// kavCCoreLib/sec/certificate/KavCCertChainValidator.h
#pragma once
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCCrl.h"

#include <cstddef>
#include <cstdint>

// Decides whether a leaf certificate leads, through intermediates the peer
// supplied, to one of a set of trusted roots. The path is built greedily,
// one issuer a level, roots first; it never backtracks, and it holds at most
// 32 intermediates (the most a caller may give). A root is trusted for its
// key and name, but it may issue only as a CA, within its path length and
// its keyUsage, like an intermediate, and only while it is valid; a version
// 1 root (no extensions to say it is a CA) only where the caller allows it.
// A root that is the leaf itself is trusted directly. Every signature on
// the path must be made with SHA-256 or better and every RSA key on it must
// have at least 2048 bits.
//
// On request the leaf must also have key-usage bits, extended key usages,
// policies and a host name, and certificates on the path must not be
// revoked by the CRLs given. Validity is judged at the caller's time when
// one is given, else at the system clock's.

typedef enum KavCChainValidatorBackend : uint32_t {
    KAV_CHAIN_VALIDATOR_BACKEND_OPENSSL = 0,  // served by the in-house walk
    KAV_CHAIN_VALIDATOR_BACKEND_INHOUSE = 1,
} KavCChainValidatorBackend_t;

typedef enum KavCChainVerdict : uint32_t {
    KAV_CHAIN_OK = 0,
    KAV_CHAIN_BAD_ARGUMENTS = 1,
    KAV_CHAIN_NO_PATH = 2,
    KAV_CHAIN_NOT_VALID_NOW = 3,              // a certificate of the path (its root too) outside its validity
    KAV_CHAIN_ISSUER_NOT_CA = 4,              // an intermediate or root that signed the one below is no CA
    KAV_CHAIN_ISSUER_NO_KEY_CERT_SIGN = 5,
    KAV_CHAIN_PATH_LEN_EXCEEDED = 6,          // an intermediate's or root's path length constraint
    KAV_CHAIN_UNHANDLED_CRITICAL_EXTENSION = 7,
    KAV_CHAIN_LEAF_KEY_USAGE = 8,
    KAV_CHAIN_LEAF_EXT_KEY_USAGE = 9,
    KAV_CHAIN_POLICY_NOT_ASSERTED = 10,
    KAV_CHAIN_REVOKED = 11,
    KAV_CHAIN_NO_CRL = 12,                    // revocation could not be established
    KAV_CHAIN_HOSTNAME_MISMATCH = 13,         // the leaf is not for the required host name
    KAV_CHAIN_WEAK_KEY = 14,                  // an RSA key on the path has fewer than 2048 bits
    KAV_CHAIN_WEAK_SIGNATURE = 15,            // a certificate on the path is signed with MD5 or SHA-1
} KavCChainVerdict_t;

enum { KAV_CHAIN_MAX_INTERMEDIATES = 32, KAV_CHAIN_MIN_RSA_BITS = 2048 };

// What the caller requires beyond a path; a zeroed record requires nothing
// and judges at the system clock.
typedef struct KavCChainRequirements {
    uint32_t leaf_key_usage;  // keyUsage bits the leaf must all have; 0 for none
    const char *const *leaf_ext_key_usages;  // dotted OIDs the leaf's extKeyUsage must list
    size_t leaf_ext_key_usage_count;
    const char *const *policies;  // dotted OIDs the leaf and every intermediate must assert
    size_t policy_count;
    const KavCCrl_t *const *crls;  // CRLs to consult
    size_t crl_count;
    bool require_crl;      // a CRL of the issuer must cover every certificate checked
    const char *hostname;  // null: no host name required (see KavCCertificate_matchesHostname)
    bool has_now;          // judge validity at `now` instead of the system clock
    int64_t now;           // seconds since 1970 (UTC)
    bool allow_v1_roots;   // a version 1 root may issue (it cannot say whether it is a CA)
} KavCChainRequirements_t;

KavCChainVerdict_t KavCCertChainValidator_verifyEx(const KavCCertificate_t *leaf,
                                                   const KavCCertificate_t *const *intermediates,
                                                   size_t intermediate_count,
                                                   const KavCCertificate_t *const *trusted_roots,
                                                   size_t trusted_root_count,
                                                   const KavCChainRequirements_t *requirements);
// True exactly when the walk without requirements gives KAV_CHAIN_OK.
bool KavCCertChainValidator_verify(KavCChainValidatorBackend_t backend, const KavCCertificate_t *leaf,
                                   const KavCCertificate_t *const *intermediates, size_t intermediate_count,
                                   const KavCCertificate_t *const *trusted_roots, size_t trusted_root_count);

// The certificate object's fronts.
bool KavCCertificate_verifyChain(const KavCCertificate_t *leaf, const KavCCertificate_t *const *intermediates,
                                 size_t intermediate_count, const KavCCertificate_t *const *trusted_roots,
                                 size_t trusted_root_count);
bool KavCCertificate_verifyChainWithBackend(KavCChainValidatorBackend_t backend, const KavCCertificate_t *leaf,
                                            const KavCCertificate_t *const *intermediates, size_t intermediate_count,
                                            const KavCCertificate_t *const *trusted_roots,
                                            size_t trusted_root_count);
KavCChainVerdict_t KavCCertificate_verifyChainEx(const KavCCertificate_t *leaf,
                                                 const KavCCertificate_t *const *intermediates,
                                                 size_t intermediate_count,
                                                 const KavCCertificate_t *const *trusted_roots,
                                                 size_t trusted_root_count,
                                                 const KavCChainRequirements_t *requirements);
