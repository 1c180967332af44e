// kavCCoreLib/sec/certificate/KavCCertChainValidator.cpp
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"

#include <cstring>
#include <ctime>

namespace {

// Builds and judges a path from a leaf certificate up to one of the caller's roots and reports the
// outcome as a verdict. The public functions all end in verifyInhouse, which checks the arguments
// and the leaf's own state, fixes one time for the whole run and then starts walkInhouse. The walk
// holds a current certificate, looks for its issuer among the roots and then among the
// intermediates, and climbs one level whenever an intermediate is accepted. A candidate is first
// compared by name, then by signature, and only then judged on validity, key strength, CA rights
// and path length. Nothing is kept between calls.
typedef KavCCertificate_t Cert;

// The anyPolicy OID. An intermediate that lists it satisfies every required policy in walkInhouse;
// the leaf gets no such allowance and must list each required policy itself.
constexpr const char *kAnyPolicy = "2.5.29.32.0";

// The content octets of a certificate's issuer and subject Names. A
// certificate whose names cannot be read compares as "may have issued".
struct CertNames {
    // Both pointers borrow from the certificate's TBS bytes, so a CertNames must not outlive the
    // certificate it was read from.
    const uint8_t *issuer = nullptr;
    size_t issuer_len = 0;
    const uint8_t *subject = nullptr;
    size_t subject_len = 0;
    // Set only after both names were read. A failure halfway can leave issuer filled in, so test
    // this before using the pointers.
    bool ok = false;
};

// Walks the TBS fields by position, because issuer and subject carry no tag of their own: optional
// [0] version, serial, signature, issuer, validity, subject. Any read error returns with ok still
// false.
CertNames readCertNames(const Cert *cert) {
    CertNames names;
    if (cert == nullptr || cert->backend != KAV_CERTIFICATE_BACKEND_INHOUSE || cert->inhouse_dec == nullptr) {
        return names;
    }
    const KavCX509Decoder_t *dec = cert->inhouse_dec;
    KavCAsn1Decoder_t d;
    KavCAsn1Tlv_t t;
    kav_cert::derInit(&d, dec->tbs_der, dec->tbs_der_len);
    if (KavCAsn1Decoder_readNext(&d, &t) != KAV_OK || KavCAsn1Decoder_enterConstructed(&d, &t) != KAV_OK) return names;
    if (KavCAsn1Decoder_readNext(&d, &t) != KAV_OK) return names;
    // When the first element is the [0] version, one more read brings the cursor to the serial.
    // Without a version the serial has already been read, so both layouts continue from the same
    // place.
    if (kav_cert::isContext(t, 0, true) && KavCAsn1Decoder_readNext(&d, &t) != KAV_OK) return names;  // version
    if (KavCAsn1Decoder_readNext(&d, &t) != KAV_OK) return names;                                     // signature
    if (KavCAsn1Decoder_readNext(&d, &t) != KAV_OK) return names;                                     // issuer
    names.issuer = t.content;
    names.issuer_len = t.content_len;
    // Two reads: the first passes over validity, the second lands on the subject.
    if (KavCAsn1Decoder_readNext(&d, &t) != KAV_OK || KavCAsn1Decoder_readNext(&d, &t) != KAV_OK) return names;
    names.subject = t.content;
    names.subject_len = t.content_len;
    names.ok = true;
    return names;
}

// A cheap filter in front of the signature check. The comparison is byte for byte on the encoded
// names, so the same text under a different string type does not match. Unreadable names pass,
// which leaves the decision to KavCCertificate_verifySignedBy.
bool mayHaveIssued(const CertNames &candidate, const CertNames &current) {
    if (!candidate.ok || !current.ok) return true;
    return candidate.subject_len == current.issuer_len &&
           std::memcmp(candidate.subject, current.issuer, current.issuer_len) == 0;
}

// Both ends count as valid: with a validity of 100 to 200, the times 100 and 200 pass and 201
// fails. A certificate whose validity cannot be read is treated as not valid.
bool validAt(const Cert *cert, int64_t now) {
    int64_t nb = 0, na = 0;
    if (KavCCertificate_getValidity(cert, &nb, &na) != KAV_OK) return false;
    return nb <= now && now <= na;
}

// RSA keys below 2048 bits are refused everywhere on a path.
bool weakKey(const Cert *cert) {
    KavCKeyPair_t *key = nullptr;
    if (KavCCertificate_getPublicKey(cert, &key) != KAV_OK) return false;  // the signature check fails then
    // The key object belongs to this function once the call above succeeds, so it is released on
    // every return below.
    auto release = kav::scope_exit([&] { KavCKeyPair_destroy(key); });
    size_t bits = 0;
    // The limit itself is accepted: 2047 bits is weak, 2048 is not. Keys of other algorithms are
    // not measured here.
    return key->algo == KAV_KEY_ALGO_RSA && _kav_keypair_get_key_bits(key, &bits) == KAV_OK &&
           bits < KAV_CHAIN_MIN_RSA_BITS;
}

// A certificate without the [0] version (or with version 1 written out).
bool isVersion1(const Cert *cert) {
    // Returning false denies the version 1 allowance in rootMayIssue, so a certificate that cannot
    // be inspected never gains the right to issue from this function.
    if (cert == nullptr || cert->backend != KAV_CERTIFICATE_BACKEND_INHOUSE || cert->inhouse_dec == nullptr) {
        return false;
    }
    const KavCX509Decoder_t *dec = cert->inhouse_dec;
    KavCAsn1Decoder_t d;
    KavCAsn1Tlv_t t;
    kav_cert::derInit(&d, dec->tbs_der, dec->tbs_der_len);
    if (KavCAsn1Decoder_readNext(&d, &t) != KAV_OK || KavCAsn1Decoder_enterConstructed(&d, &t) != KAV_OK ||
        KavCAsn1Decoder_readNext(&d, &t) != KAV_OK) {
        return false;
    }
    // The version field may be left out when it has its default, version 1; the element just read
    // is then the serial number.
    if (!kav_cert::isContext(t, 0, true)) return true;
    KavCAsn1Decoder_t vd;
    KavCAsn1Tlv_t v;
    int64_t version = -1;
    // Versions are encoded one lower than their name, so version 1 is the integer 0 and version 3
    // is 2. readSole also demands that the wrapper hold exactly one element.
    return kav_cert::readSole(t.content, t.content_len, &vd, &v) == KAV_OK &&
           KavCAsn1Decoder_readIntegerI64(&v, &version) == KAV_OK && version == 0;
}

// Separate objects holding the same DER count as the same certificate. Lengths are compared first
// so that memcmp never runs past the shorter buffer.
bool sameCertificate(const Cert *a, const Cert *b) {
    return a == b || (a->inhouse_der_len == b->inhouse_der_len &&
                      std::memcmp(a->inhouse_der, b->inhouse_der, a->inhouse_der_len) == 0);
}

// -1 (no constraint) becomes the largest unsigned value and never limits;
// `below` counts the intermediates already accepted under the issuer.
bool pathLenExceeded(const Cert *issuer, size_t below) {
    // The result of isCa is dropped because only the path length is wanted here; callers test the
    // CA flag themselves. Worked cases: a limit of 0 with 0 below passes (0 < 0 is false), a limit
    // of 0 with 1 below is exceeded, and -1 turns into 4294967295.
    int32_t pathLen = -1;
    (void)KavCCertificate_isCa(issuer, &pathLen);
    return static_cast<uint32_t>(pathLen) < below;
}

bool weakSignature(const Cert *cert) {
    // Without an in-house decoder the hash id is taken as 0, which is not one of the two refused
    // ids.
    const int32_t hash = cert->inhouse_dec != nullptr ? cert->inhouse_dec->hash_algo : 0;
    return hash == 10 || hash == 20;
}

bool hasAllKeyUsage(const Cert *cert, uint32_t bits) {
    uint32_t have = 0;
    // An absent keyUsage extension fails here, the opposite of keyUsageAllowsCertSign: a leaf must
    // state the bits the caller asks for, while an issuer without the extension is not restricted.
    return KavCCertificate_getKeyUsage(cert, &have) && (have & bits) == bits;
}

// keyUsage, when present, must allow signing certificates.
bool keyUsageAllowsCertSign(const Cert *cert) {
    uint32_t have = 0;
    return !KavCCertificate_getKeyUsage(cert, &have) || (have & KAV_X509_KU_KEY_CERT_SIGN) != 0;
}

// Whether a trusted root may have issued `current`, the certificate it just
// verified, with `depth` intermediates below it: a root is trusted for its
// key, not for the right to issue, which it has only as a CA (a version 1
// root, which cannot say, only where the caller allows it), and its path
// length counts like an intermediate's. A root that is the very certificate
// being judged issues nothing: it is trusted directly.
KavCChainVerdict_t rootMayIssue(const Cert *root, const Cert *current, size_t depth,
                                const KavCChainRequirements_t *req) {
    if (!keyUsageAllowsCertSign(root)) return KAV_CHAIN_ISSUER_NO_KEY_CERT_SIGN;
    // Skips the CA and path length tests, so a self-signed certificate that is itself listed as a
    // root needs no CA flag.
    if (sameCertificate(root, current)) return KAV_CHAIN_OK;
    // Without requirements there is nobody to allow version 1 roots, so a null req refuses them.
    if (!KavCCertificate_isCa(root, nullptr) && !(req != nullptr && req->allow_v1_roots && isVersion1(root))) {
        return KAV_CHAIN_ISSUER_NOT_CA;
    }
    return pathLenExceeded(root, depth) ? KAV_CHAIN_PATH_LEN_EXCEEDED : KAV_CHAIN_OK;
}

bool assertsPolicies(const Cert *cert, const KavCChainRequirements_t *req) {
    // Every listed policy must be present, not just one. An empty list is satisfied by any
    // certificate.
    for (size_t i = 0; i < req->policy_count; ++i) {
        if (!KavCCertificate_hasPolicy(cert, req->policies[i])) return false;
    }
    return true;
}

bool wantsRevocation(const KavCChainRequirements_t *req) {
    // require_crl alone is enough: with no CRLs supplied the check still runs and ends in
    // KAV_CHAIN_NO_CRL instead of being skipped.
    return req != nullptr && (req->crl_count != 0 || req->require_crl);
}

KavCChainVerdict_t checkRevocation(const Cert *cert, const Cert *issuer, const KavCChainRequirements_t *req,
                                   int64_t now) {
    uint8_t serial[64];
    size_t serial_len = 0;
    // CRL entries are looked up by serial number, so without one the status cannot be established,
    // whether or not a CRL is required.
    if (KavCCertificate_getSerial(cert, serial, sizeof serial, &serial_len) != KAV_OK || serial_len == 0) {
        return KAV_CHAIN_NO_CRL;
    }
    bool covered = false;
    for (size_t i = 0; i < req->crl_count; ++i) {
        // CRLs from other issuers say nothing about this certificate and do not count as coverage.
        if (!KavCCrl_isIssuedBy(req->crls[i], issuer)) continue;
        KavCCertStatus_t status = KAV_CERT_STATUS_UNKNOWN;
        // A CRL of the right issuer that gives no answer for this time ends the check, even when
        // an earlier CRL already covered the certificate.
        if (KavCCrl_getStatusAt(req->crls[i], serial, serial_len, now, &status, nullptr, nullptr) != KAV_OK) {
            return KAV_CHAIN_NO_CRL;
        }
        // One revocation is final. Any other status lets the loop go on, because a later CRL of
        // the same issuer may still list the serial.
        if (status == KAV_CERT_STATUS_REVOKED) return KAV_CHAIN_REVOKED;
        covered = true;
    }
    // Reads as (covered or not required). If no CRL matches the issuer, the result is OK when
    // require_crl is false and KAV_CHAIN_NO_CRL when it is true.
    return covered || !req->require_crl ? KAV_CHAIN_OK : KAV_CHAIN_NO_CRL;
}

// Tests run in a fixed order and the first failure is reported, so a leaf that lacks both a key
// usage and the host name yields KAV_CHAIN_LEAF_KEY_USAGE.
KavCChainVerdict_t leafRequirements(const Cert *leaf, const KavCChainRequirements_t *req) {
    if (req->leaf_key_usage != 0 && !hasAllKeyUsage(leaf, req->leaf_key_usage)) return KAV_CHAIN_LEAF_KEY_USAGE;
    for (size_t i = 0; i < req->leaf_ext_key_usage_count; ++i) {
        if (!KavCCertificate_hasExtKeyUsage(leaf, req->leaf_ext_key_usages[i])) return KAV_CHAIN_LEAF_EXT_KEY_USAGE;
    }
    if (!assertsPolicies(leaf, req)) return KAV_CHAIN_POLICY_NOT_ASSERTED;
    if (req->hostname != nullptr && !KavCCertificate_matchesHostname(leaf, req->hostname)) {
        return KAV_CHAIN_HOSTNAME_MISMATCH;
    }
    return KAV_CHAIN_OK;
}

KavCChainVerdict_t walkInhouse(const Cert *leaf, const Cert *const *intermediates, size_t intermediate_count,
                               const Cert *const *roots, size_t root_count, const KavCChainRequirements_t *req,
                               int64_t now) {
    if (req != nullptr) {
        const KavCChainVerdict_t v = leafRequirements(leaf, req);
        if (v != KAV_CHAIN_OK) return v;
    }
    // One flag per intermediate. The indexes stay in range only because badArguments refuses more
    // than KAV_CHAIN_MAX_INTERMEDIATES.
    bool used[KAV_CHAIN_MAX_INTERMEDIATES] = {};
    const Cert *current = leaf;
    CertNames names = readCertNames(current);
    // Number of intermediates accepted so far. For leaf, A, B, root, A is judged with 0, B with 1
    // and the root with 2.
    size_t depth = 0;
    // Lives outside the loop, so the reason a root was turned down at a lower level is still
    // reported if the walk later runs out of issuers.
    KavCChainVerdict_t verdict = KAV_CHAIN_NO_PATH;
    for (;;) {
        // A signature made with MD5 or SHA-1 cannot be trusted, whoever made it.
        if (weakSignature(current)) return KAV_CHAIN_WEAK_SIGNATURE;
        // A root that verifies the current certificate but may not vouch
        // for it leaves its reason as the verdict; a later root may still do.
        for (size_t i = 0; i < root_count; ++i) {
            const Cert *root = roots[i];
            // Ordered by cost: the name comparison spares a public key operation for roots that
            // cannot match. Null entries are skipped here, not treated as bad arguments.
            if (root == nullptr || !mayHaveIssued(readCertNames(root), names) ||
                !KavCCertificate_verifySignedBy(current, root)) {
                continue;
            }
            if (!validAt(root, now)) {
                verdict = KAV_CHAIN_NOT_VALID_NOW;
                continue;
            }
            if (weakKey(root)) {
                verdict = KAV_CHAIN_WEAK_KEY;
                continue;
            }
            const KavCChainVerdict_t may = rootMayIssue(root, current, depth, req);
            if (may != KAV_CHAIN_OK) {
                verdict = may;
                continue;
            }
            // The first acceptable root settles the result. A revocation verdict is returned as it
            // stands and no further root is tried.
            return wantsRevocation(req) ? checkRevocation(current, root, req, now) : KAV_CHAIN_OK;
        }
        if (intermediate_count == 0) return verdict;
        const Cert *issuer = nullptr;
        size_t chosen = 0;
        // Takes the first unused intermediate that verifies the current certificate. The caller's
        // order matters when two share a name and key, because the refusals below return at once,
        // unlike those of the roots.
        for (size_t i = 0; i < intermediate_count && issuer == nullptr; ++i) {
            const Cert *c = intermediates[i];
            if (used[i] || c == nullptr || !mayHaveIssued(readCertNames(c), names) ||
                !KavCCertificate_verifySignedBy(current, c)) {
                continue;
            }
            issuer = c;
            chosen = i;
        }
        if (issuer == nullptr) return verdict;
        if (!KavCCertificate_isCa(issuer, nullptr)) return KAV_CHAIN_ISSUER_NOT_CA;
        if (!keyUsageAllowsCertSign(issuer)) return KAV_CHAIN_ISSUER_NO_KEY_CERT_SIGN;
        if (!validAt(issuer, now)) return KAV_CHAIN_NOT_VALID_NOW;
        // depth has not been raised for this issuer yet, so an intermediate with path length 0 may
        // still sign the leaf directly.
        if (pathLenExceeded(issuer, depth)) return KAV_CHAIN_PATH_LEN_EXCEEDED;
        if (KavCCertificate_hasUnhandledCriticalExtension(issuer)) return KAV_CHAIN_UNHANDLED_CRITICAL_EXTENSION;
        if (weakKey(issuer)) return KAV_CHAIN_WEAK_KEY;
        if (req != nullptr && req->policy_count != 0 && !KavCCertificate_hasPolicy(issuer, kAnyPolicy) &&
            !assertsPolicies(issuer, req)) {
            return KAV_CHAIN_POLICY_NOT_ASSERTED;
        }
        // The CRLs are matched against the issuer, so this waits until the issuer has passed its
        // own tests.
        if (wantsRevocation(req)) {
            const KavCChainVerdict_t v = checkRevocation(current, issuer, req, now);
            if (v != KAV_CHAIN_OK) return v;
        }
        // Each intermediate is taken once, and there are at most
        // KAV_CHAIN_MAX_INTERMEDIATES of them: a path uses them all at most,
        // and its root is still sought above the last one.
        used[chosen] = true;
        depth += 1;
        current = issuer;
        // Must follow current; with stale names the next round would search for the issuer of the
        // certificate below.
        names = readCertNames(current);
    }
}

bool badArguments(const Cert *leaf, const Cert *const *intermediates, size_t intermediate_count,
                  const Cert *const *roots, size_t root_count) {
    return leaf == nullptr || roots == nullptr || root_count == 0 ||
           (intermediates == nullptr && intermediate_count != 0) || intermediate_count > KAV_CHAIN_MAX_INTERMEDIATES;
}

KavCChainVerdict_t verifyInhouse(const Cert *leaf, const Cert *const *intermediates, size_t intermediate_count,
                                 const Cert *const *roots, size_t root_count, const KavCChainRequirements_t *req) {
    if (badArguments(leaf, intermediates, intermediate_count, roots, root_count)) return KAV_CHAIN_BAD_ARGUMENTS;
    // Null entries in these lists are refused up front because the later loops pass each one on
    // without testing it.
    if (req != nullptr) {
        if ((req->leaf_ext_key_usages == nullptr && req->leaf_ext_key_usage_count != 0) ||
            (req->policies == nullptr && req->policy_count != 0) || (req->crls == nullptr && req->crl_count != 0)) {
            return KAV_CHAIN_BAD_ARGUMENTS;
        }
        for (size_t i = 0; i < req->leaf_ext_key_usage_count; ++i) {
            if (req->leaf_ext_key_usages[i] == nullptr) return KAV_CHAIN_BAD_ARGUMENTS;
        }
        for (size_t i = 0; i < req->policy_count; ++i) {
            if (req->policies[i] == nullptr) return KAV_CHAIN_BAD_ARGUMENTS;
        }
        for (size_t i = 0; i < req->crl_count; ++i) {
            if (req->crls[i] == nullptr) return KAV_CHAIN_BAD_ARGUMENTS;
        }
    }
    // Read once, so that every certificate and CRL is judged at the same instant. The separate
    // has_now flag lets a caller ask for time 0.
    const int64_t now = req != nullptr && req->has_now ? req->now : static_cast<int64_t>(std::time(nullptr));
    // The walk applies these three tests to issuers only, so the leaf has to pass them here.
    if (!validAt(leaf, now)) return KAV_CHAIN_NOT_VALID_NOW;
    if (KavCCertificate_hasUnhandledCriticalExtension(leaf)) return KAV_CHAIN_UNHANDLED_CRITICAL_EXTENSION;
    if (weakKey(leaf)) return KAV_CHAIN_WEAK_KEY;
    return walkInhouse(leaf, intermediates, intermediate_count, roots, root_count, req, now);
}

}  // namespace

KavCChainVerdict_t KavCCertChainValidator_verifyEx(const KavCCertificate_t *leaf,
                                                   const KavCCertificate_t *const *intermediates,
                                                   size_t intermediate_count,
                                                   const KavCCertificate_t *const *trusted_roots,
                                                   size_t trusted_root_count,
                                                   const KavCChainRequirements_t *requirements) {
    // Requirements may be null, which asks for a plain path judged at the system clock.
    return verifyInhouse(leaf, intermediates, intermediate_count, trusted_roots, trusted_root_count, requirements);
}

bool KavCCertChainValidator_verify(KavCChainValidatorBackend_t backend, const KavCCertificate_t *leaf,
                                   const KavCCertificate_t *const *intermediates, size_t intermediate_count,
                                   const KavCCertificate_t *const *trusted_roots, size_t trusted_root_count) {
    // The count is passed as 0, so too many intermediates are not caught at this point;
    // verifyInhouse refuses them and the result is false all the same.
    if (badArguments(leaf, intermediates, 0, trusted_roots, trusted_root_count) ||
        (intermediates == nullptr && intermediate_count != 0)) {
        return false;
    }
    // Both known backends run the same walk; any other value is refused.
    if (backend != KAV_CHAIN_VALIDATOR_BACKEND_OPENSSL && backend != KAV_CHAIN_VALIDATOR_BACKEND_INHOUSE) return false;
    // Without requirements there is no revocation, policy or host name check, and the reason for a
    // refusal is lost in the bool.
    return verifyInhouse(leaf, intermediates, intermediate_count, trusted_roots, trusted_root_count, nullptr) ==
           KAV_CHAIN_OK;
}

bool KavCCertificate_verifyChain(const KavCCertificate_t *leaf, const KavCCertificate_t *const *intermediates,
                                 size_t intermediate_count, const KavCCertificate_t *const *trusted_roots,
                                 size_t trusted_root_count) {
    return KavCCertChainValidator_verify(KAV_CHAIN_VALIDATOR_BACKEND_INHOUSE, leaf, intermediates,
                                         intermediate_count, trusted_roots, trusted_root_count);
}

bool KavCCertificate_verifyChainWithBackend(KavCChainValidatorBackend_t backend, const KavCCertificate_t *leaf,
                                            const KavCCertificate_t *const *intermediates, size_t intermediate_count,
                                            const KavCCertificate_t *const *trusted_roots,
                                            size_t trusted_root_count) {
    return KavCCertChainValidator_verify(backend, leaf, intermediates, intermediate_count, trusted_roots,
                                         trusted_root_count);
}

KavCChainVerdict_t KavCCertificate_verifyChainEx(const KavCCertificate_t *leaf,
                                                 const KavCCertificate_t *const *intermediates,
                                                 size_t intermediate_count,
                                                 const KavCCertificate_t *const *trusted_roots,
                                                 size_t trusted_root_count,
                                                 const KavCChainRequirements_t *requirements) {
    return KavCCertChainValidator_verifyEx(leaf, intermediates, intermediate_count, trusted_roots,
                                           trusted_root_count, requirements);
}
