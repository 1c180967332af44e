// kavCCoreLib/sec/certificate/KavCCertificate.cpp
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/net/KavCIpAddress.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"

#include <cstring>

using kav_cert::isContext;
using kav_cert::isUniversal;

namespace {

// The gate nearly every accessor below passes through: it yields the parsed fields, or null both
// for a null certificate and for one of another backend. The pointer is borrowed and lives as long
// as the certificate. Callers turn null into KAV_UNSUPPORTED or false, except
// KavCCertificate_hasUnhandledCriticalExtension, which answers true.
const KavCX509Decoder_t *decoded(const KavCCertificate_t *cert) {
    if (cert == nullptr || cert->backend != KAV_CERTIFICATE_BACKEND_INHOUSE) return nullptr;
    return cert->inhouse_dec;
}

// Both import paths end here. The certificate keeps its own copy of the DER for exports and the
// fingerprint, next to the decoder that holds the parsed fields. The input is only borrowed:
// KavCCertificate_importPem frees its buffer as soon as this returns. On failure *out_cert is not
// written.
kav_c_status_t buildInhouseCertFromDer(const uint8_t *der, size_t der_len, KavCCertificate_t **out_cert) {
    if (der_len == 0) return KAV_PARAM_ERR;
    KavCCertificate_t *cert = static_cast<KavCCertificate_t *>(kav_mem_alloc(sizeof(KavCCertificate_t)));
    if (cert == nullptr) return KAV_MEM_ERR;
    // Zeroing comes before the guard below is armed, so that KavCCertificate_destroy meets null
    // pointers, not garbage, when a later step fails.
    std::memset(cert, 0, sizeof *cert);
    cert->backend = KAV_CERTIFICATE_BACKEND_INHOUSE;
    auto fail = kav::scope_exit([&] { KavCCertificate_destroy(cert); });
    cert->inhouse_der = static_cast<uint8_t *>(kav_mem_alloc(der_len));
    if (cert->inhouse_der == nullptr) return KAV_MEM_ERR;
    std::memcpy(cert->inhouse_der, der, der_len);
    cert->inhouse_der_len = der_len;
    const kav_c_status_t st = KavCX509Decoder_parse(der, der_len, &cert->inhouse_dec);
    if (st != KAV_OK) return st;
    // Disarms the guard; without this the object would be destroyed on return while the caller
    // holds its pointer.
    fail.release();
    *out_cert = cert;
    return KAV_OK;
}

// Separates a known backend that cannot be used here (logged, KAV_UNSUPPORTED) from a value
// outside the enum (KAV_PARAM_ERR). fn serves only as the prefix of the log line.
kav_c_status_t backendGate(KavCCertificateBackend_t backend, const char *fn) {
    if (backend == KAV_CERTIFICATE_BACKEND_INHOUSE) return KAV_OK;
    if (backend == KAV_CERTIFICATE_BACKEND_OPENSSL) {
        KavCLog(0, "%s: KAV_CERTIFICATE_BACKEND_OPENSSL requires _KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n", fn);
        return KAV_UNSUPPORTED;
    }
    return KAV_PARAM_ERR;
}

// The outputs are set only once the copy exists, so a failed allocation leaves them alone. The
// caller owns the copy and releases it with kav_mem_free.
kav_c_status_t copyBytes(const uint8_t *p, size_t len, uint8_t **out, size_t *out_len) {
    uint8_t *copy = static_cast<uint8_t *>(kav_mem_alloc(len));
    if (copy == nullptr) return KAV_MEM_ERR;
    // An empty field may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (len != 0) std::memcpy(copy, p, len);
    *out = copy;
    *out_len = len;
    return KAV_OK;
}

// Deep-copies one of the decoder's string lists, so the result outlives the certificate. The
// caller frees it with KavCCertProfile_freeStringList, passing the count it got.
kav_c_status_t copyList(const KavCCertificate_t *cert, KavCX509ListKind_t kind, char ***out_items,
                        size_t *out_count) {
    if (cert == nullptr || out_items == nullptr || out_count == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    if (dec == nullptr) return KAV_UNSUPPORTED;
    const StrList_t &list = dec->lists[kind];
    *out_items = nullptr;
    *out_count = 0;
    // An empty list is a success with null and 0, not an error; KavCCertProfile_freeStringList
    // accepts that null.
    if (list.count == 0) return KAV_OK;
    char **items = static_cast<char **>(kav_mem_alloc(list.count * sizeof(char *)));
    if (items == nullptr) return KAV_MEM_ERR;
    for (size_t i = 0; i < list.count; ++i) {
        items[i] = _kav_x509_strndup(reinterpret_cast<const uint8_t *>(list.items[i]), std::strlen(list.items[i]));
        if (items[i] == nullptr) {
            // Only the first i entries are filled in, so exactly those are freed along with the
            // array. If the third copy fails, i is 2 and items 0 and 1 go; the entries after it
            // were never initialized.
            KavCCertProfile_freeStringList(items, i);
            return KAV_MEM_ERR;
        }
    }
    *out_items = items;
    *out_count = list.count;
    return KAV_OK;
}

// Compares the dotted text exactly. Wildcard OIDs such as anyExtendedKeyUsage get no special
// meaning: a certificate listing only that one does not contain serverAuth here. False also covers
// a null certificate or OID and another backend, so it does not prove that the entry is absent.
bool listContains(const KavCCertificate_t *cert, KavCX509ListKind_t kind, const char *oid) {
    const KavCX509Decoder_t *dec = decoded(cert);
    if (dec == nullptr || oid == nullptr) return false;
    const StrList_t &list = dec->lists[kind];
    for (size_t i = 0; i < list.count; ++i) {
        if (std::strcmp(list.items[i], oid) == 0) return true;
    }
    return false;
}

// ---- host names ----

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads len bytes from both sides, so callers compare the lengths first. Folding is limited to A
// to Z and does not depend on the locale, which suits DNS names; other bytes must be equal.
bool equalNoCase(const char *a, const char *b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// One dNSName against a hostname (trailing dot already dropped).
bool dnsNameMatches(const uint8_t *raw, size_t raw_len, const char *host, size_t host_len) {
    if (raw_len == 0 || host_len == 0) return false;
    const char *name = reinterpret_cast<const char *>(raw);
    size_t len = raw_len;
    // A fully qualified "example.com." in the certificate equals "example.com"; the caller has
    // already done the same for the host.
    if (name[len - 1] == '.') --len;
    // A name that was just "." is empty by now. The raw bytes come with a length and may hold a
    // NUL, which no C string host name can contain, so such a name is refused as a whole.
    if (len == 0 || std::memchr(name, 0, len) != nullptr) return false;
    // The wildcard counts only as the complete first label.
    if (len > 2 && name[0] == '*' && name[1] == '.') {
        // "*.a.b": one more dot after the first two characters, a hostname
        // whose first label is not empty, and the rest equal.
        if (std::memchr(name + 2, '.', len - 2) == nullptr) return false;
        // A second '*' further on is refused, not compared as an ordinary character.
        if (std::memchr(name + 2, '*', len - 2) != nullptr) return false;
        const char *dot = static_cast<const char *>(std::memchr(host, '.', host_len));
        if (dot == nullptr || dot == host) return false;
        const size_t rest = host_len - static_cast<size_t>(dot - host);
        return rest == len - 1 && equalNoCase(dot, name + 1, rest);
    }
    // Catches the star in any other place, such as "w*.example.com" or a lone "*".
    if (std::memchr(name, '*', len) != nullptr) return false;
    return len == host_len && equalNoCase(name, host, len);
}

}  // namespace

// ---- making and freeing ----

kav_c_status_t KavCCertificate_importDer(const uint8_t *der, size_t der_len, KavCCertificate_t **out_cert) {
    if (der == nullptr || out_cert == nullptr) return KAV_PARAM_ERR;
    return buildInhouseCertFromDer(der, der_len, out_cert);
}

kav_c_status_t KavCCertificate_importDerWithBackend(KavCCertificateBackend_t backend, const uint8_t *der,
                                                    size_t der_len, KavCCertificate_t **out_cert) {
    // Tested before the backend, so null arguments give KAV_PARAM_ERR even when the backend would
    // be unsupported.
    if (der == nullptr || out_cert == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = backendGate(backend, "KavCCertificate_importDerWithBackend");
    return st != KAV_OK ? st : KavCCertificate_importDer(der, der_len, out_cert);
}

kav_c_status_t KavCCertificate_importPem(const uint8_t *pem, size_t pem_len, KavCCertificate_t **out_cert) {
    if (pem == nullptr || out_cert == nullptr) return KAV_PARAM_ERR;
    char label[64];
    uint8_t *der = nullptr;
    size_t der_len = 0;
    kav_c_status_t st = KavCPem_decode(pem, pem_len, label, sizeof label, &der, &der_len);
    if (st != KAV_OK) return st;
    // The decoded DER is a temporary; buildInhouseCertFromDer makes the copy that stays with the
    // certificate.
    auto release = kav::scope_exit([&] { kav_mem_free(der); });
    if (der == nullptr) return KAV_PARAM_ERR;
    return buildInhouseCertFromDer(der, der_len, out_cert);
}

kav_c_status_t KavCCertificate_importPemWithBackend(KavCCertificateBackend_t backend, const uint8_t *pem,
                                                    size_t pem_len, KavCCertificate_t **out_cert) {
    if (pem == nullptr || out_cert == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = backendGate(backend, "KavCCertificate_importPemWithBackend");
    return st != KAV_OK ? st : KavCCertificate_importPem(pem, pem_len, out_cert);
}

// Also cleans up after a failed import, so it has to cope with a certificate whose DER copy or
// decoder is not there yet. Both are released before the structure that holds their pointers.
void KavCCertificate_destroy(KavCCertificate_t *cert) {
    if (cert == nullptr) return;
    KavCX509Decoder_destroy(cert->inhouse_dec);
    kav_mem_free(cert->inhouse_der);
    kav_mem_free(cert);
}

// ---- exports ----

kav_c_status_t KavCCertificate_exportDer(const KavCCertificate_t *cert, uint8_t **out_der, size_t *out_der_len) {
    if (cert == nullptr || out_der == nullptr || out_der_len == nullptr) return KAV_PARAM_ERR;
    if (cert->backend != KAV_CERTIFICATE_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    // Returns the bytes that were imported, not a new encoding, so the signature and the
    // fingerprint still hold for the copy.
    return copyBytes(cert->inhouse_der, cert->inhouse_der_len, out_der, out_der_len);
}

kav_c_status_t KavCCertificate_exportPem(const KavCCertificate_t *cert, uint8_t **out_pem, size_t *out_pem_len) {
    if (cert == nullptr || out_pem == nullptr || out_pem_len == nullptr) return KAV_PARAM_ERR;
    if (cert->backend != KAV_CERTIFICATE_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    // The armour is made anew from the stored DER. Line breaks or text around the block in an
    // imported PEM are not reproduced.
    return KavCPem_encode("CERTIFICATE", cert->inhouse_der, cert->inhouse_der_len, out_pem, out_pem_len);
}

kav_c_status_t kav_certificate_get_subject_name_der(const KavCCertificate_t *cert, uint8_t **out_der,
                                                    size_t *out_der_len) {
    if (cert == nullptr || out_der == nullptr || out_der_len == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    // cert is known to be non-null here, so a null decoder points to the backend, which is what
    // the log line says.
    if (dec == nullptr) {
        KavCLog(0, "kav_certificate_get_subject_name_der: an OPENSSL-backend certificate requires "
                   "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n");
        return KAV_UNSUPPORTED;
    }
    // Hands out the encoded Name, not its separate fields, so a caller can hash it or compare it
    // byte for byte.
    return copyBytes(dec->subject_der, dec->subject_der_len, out_der, out_der_len);
}

kav_c_status_t kav_certificate_get_public_key_bits(const KavCCertificate_t *cert, uint8_t **out_bits,
                                                   size_t *out_bits_len) {
    if (cert == nullptr || out_bits == nullptr || out_bits_len == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    if (dec == nullptr) {
        KavCLog(0, "kav_certificate_get_public_key_bits: an OPENSSL-backend certificate requires "
                   "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n");
        return KAV_UNSUPPORTED;
    }
    return copyBytes(dec->spki_bits, dec->spki_bits_len, out_bits, out_bits_len);
}

// ---- fields ----

kav_c_status_t KavCCertificate_getSubject(const KavCCertificate_t *cert, KavCCertSubject_t *out_subject) {
    // Null arguments are sorted out first because decoded() returns the same null for a null
    // certificate and for another backend; without this test a null certificate would be reported
    // as unsupported.
    if (cert == nullptr || out_subject == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    return dec == nullptr ? kav_cert::kUnsupported : KavCX509Decoder_getSubject(dec, out_subject);
}

kav_c_status_t KavCCertificate_getIssuer(const KavCCertificate_t *cert, KavCCertSubject_t *out_issuer) {
    if (cert == nullptr || out_issuer == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    return dec == nullptr ? kav_cert::kUnsupported : KavCX509Decoder_getIssuer(dec, out_issuer);
}

kav_c_status_t KavCCertificate_getValidity(const KavCCertificate_t *cert, int64_t *out_not_before,
                                           int64_t *out_not_after) {
    if (cert == nullptr || out_not_before == nullptr || out_not_after == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    return dec == nullptr ? kav_cert::kUnsupported : KavCX509Decoder_getValidity(dec, out_not_before, out_not_after);
}

kav_c_status_t KavCCertificate_getSerial(const KavCCertificate_t *cert, uint8_t *out_serial, size_t out_serial_cap,
                                         size_t *out_serial_len) {
    if (cert == nullptr || out_serial == nullptr || out_serial_len == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    // The buffer belongs to the caller. Its capacity is not examined here but passed on to the
    // decoder together with the buffer.
    return dec == nullptr ? kav_cert::kUnsupported
                          : KavCX509Decoder_getSerial(dec, out_serial, out_serial_cap, out_serial_len);
}

kav_c_status_t KavCCertificate_getFingerprintSha256(const KavCCertificate_t *cert, uint8_t *out_fingerprint) {
    if (cert == nullptr || out_fingerprint == nullptr) return KAV_PARAM_ERR;
    if (cert->backend != KAV_CERTIFICATE_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    // Covers the whole certificate, signature included, not just the signed part. The digest is 32
    // bytes and no capacity is passed, so the caller must provide at least that much room.
    return KavCSha256_hash(cert->inhouse_der, cert->inhouse_der_len, out_fingerprint);
}

kav_c_status_t KavCCertificate_getPublicKey(const KavCCertificate_t *cert, KavCKeyPair_t **out_keypair) {
    if (cert == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    const KavCX509Decoder_t *dec = decoded(cert);
    if (dec == nullptr) return KAV_UNSUPPORTED;
    // The key pair reads the SubjectPublicKeyInfo element itself; going
    // through PEM armour would give the same bytes back.
    return _kav_keypair_import_spki_der(dec->spki_der, dec->spki_der_len, out_keypair);
}

// ---- predicates and lists ----

bool KavCCertificate_isCa(const KavCCertificate_t *cert, int32_t *out_path_len) {
    // Set before anything can return, so the caller reads -1 instead of an old value when the
    // certificate is null or of another backend.
    if (out_path_len != nullptr) *out_path_len = -1;
    const KavCX509Decoder_t *dec = decoded(cert);
    return dec != nullptr && KavCX509Decoder_isCa(dec, out_path_len);
}

bool KavCCertificate_getKeyUsage(const KavCCertificate_t *cert, uint32_t *out_bits) {
    const KavCX509Decoder_t *dec = decoded(cert);
    // When there is no decoder the call is cut short and out_bits is not written, so its content
    // means something only after true.
    return dec != nullptr && KavCX509Decoder_getKeyUsage(dec, out_bits);
}

bool KavCCertificate_isExtKeyUsageCritical(const KavCCertificate_t *cert) {
    const KavCX509Decoder_t *dec = decoded(cert);
    return dec != nullptr && KavCX509Decoder_isExtKeyUsageCritical(dec);
}

bool KavCCertificate_hasExtKeyUsage(const KavCCertificate_t *cert, const char *oid) {
    return listContains(cert, KAV_X509_LIST_EXT_KEY_USAGE, oid);
}

bool KavCCertificate_hasPolicy(const KavCCertificate_t *cert, const char *oid) {
    return listContains(cert, KAV_X509_LIST_POLICIES, oid);
}

bool KavCCertificate_hasUnhandledCriticalExtension(const KavCCertificate_t *cert) {
    const KavCX509Decoder_t *dec = decoded(cert);
    // The answer is reversed for a certificate that cannot be read: it counts as having an
    // unhandled critical extension, so a caller that rejects on true also rejects this one.
    // Returning false, as the neighbouring predicates do, would let it pass.
    return dec == nullptr || dec->lists[KAV_X509_LIST_UNHANDLED_CRITICAL].count != 0;
}

// This and the list getters below differ only in the list they name; copyList sets the ownership
// and the result for an empty list.
kav_c_status_t KavCCertificate_getExtKeyUsage(const KavCCertificate_t *cert, char ***out_items, size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_EXT_KEY_USAGE, out_items, out_count);
}

kav_c_status_t KavCCertificate_getPolicies(const KavCCertificate_t *cert, char ***out_items, size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_POLICIES, out_items, out_count);
}

kav_c_status_t KavCCertificate_getSanEmails(const KavCCertificate_t *cert, char ***out_items, size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_SAN_EMAILS, out_items, out_count);
}

kav_c_status_t KavCCertificate_getSanUris(const KavCCertificate_t *cert, char ***out_items, size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_SAN_URIS, out_items, out_count);
}

kav_c_status_t KavCCertificate_getCrlDistributionPoints(const KavCCertificate_t *cert, char ***out_items,
                                                        size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_CRL_DISTRIBUTION_POINTS, out_items, out_count);
}

kav_c_status_t KavCCertificate_getOcspUris(const KavCCertificate_t *cert, char ***out_items, size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_OCSP_URIS, out_items, out_count);
}

kav_c_status_t KavCCertificate_getCaIssuerUris(const KavCCertificate_t *cert, char ***out_items, size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_CA_ISSUER_URIS, out_items, out_count);
}

// Names the extensions behind KavCCertificate_hasUnhandledCriticalExtension. The two differ when
// there is no decoder: this one returns an error status, the predicate returns true.
kav_c_status_t KavCCertificate_getUnhandledCriticalExtensions(const KavCCertificate_t *cert, char ***out_items,
                                                              size_t *out_count) {
    return copyList(cert, KAV_X509_LIST_UNHANDLED_CRITICAL, out_items, out_count);
}

// count must be the number of entries actually filled in, as every one of them is passed to
// kav_mem_free. copyList relies on this to undo a partly made list.
void KavCCertProfile_freeStringList(char **items, size_t count) {
    if (items == nullptr) return;
    for (size_t i = 0; i < count; ++i) kav_mem_free(items[i]);
    kav_mem_free(items);
}

// ---- verification ----

bool KavCCertificate_verifySignedBy(const KavCCertificate_t *cert, const KavCCertificate_t *issuer_cert) {
    // Tests the signature and nothing else: the issuer name, validity times and CA flag are not
    // compared here and remain the caller's business.
    const KavCX509Decoder_t *dec = decoded(cert);
    if (dec == nullptr || issuer_cert == nullptr) return false;
    KavCKeyPair_t *key = nullptr;
    // An issuer of another backend, or one whose key cannot be imported, ends here as false. The
    // key pair is a new object, hence the guard that follows.
    if (KavCCertificate_getPublicKey(issuer_cert, &key) != KAV_OK) return false;
    auto release = kav::scope_exit([&] { KavCKeyPair_destroy(key); });
    // PSS must branch off before the mapping below, which has no case for it and would treat it as
    // EC.
    if (dec->signer_algo == KAV_X509_SIGNER_ALGO_RSA_PSS) {
        return kav_keypair_verify_tbs_rsa_pss(key, dec->hash_algo, dec->tbs_der, dec->tbs_der_len, dec->signature,
                                              dec->signature_len);
    }
    // The algorithm is taken from the signed certificate while the key comes from the issuer. Both
    // go to the verifier, because the two certificates need not agree on the key type. Any family
    // not named in this chain counts as EC.
    const KavCKeyAlgo_t named = dec->signer_algo == KAV_X509_SIGNER_ALGO_RSA       ? KAV_KEY_ALGO_RSA
                                : dec->signer_algo == KAV_X509_SIGNER_ALGO_ED25519 ? KAV_KEY_ALGO_ED25519
                                                                                   : KAV_KEY_ALGO_EC;
    return kav_keypair_verify_tbs(key, named, dec->hash_algo, dec->tbs_der, dec->tbs_der_len, dec->signature,
                                  dec->signature_len);
}

bool KavCCertificate_matchesHostname(const KavCCertificate_t *cert, const char *hostname) {
    if (cert == nullptr || hostname == nullptr || hostname[0] == '\0') return false;
    size_t host_len = std::strlen(hostname);
    // Only the length shrinks; the dot stays in the text. That is why later calls take host_len,
    // and why the strspn result is compared with >=: for "10.0.0.1." it is 9 while host_len is 8.
    // A host of just "." ends with length 0 and matches nothing.
    if (hostname[host_len - 1] == '.') --host_len;
    uint8_t addr[16];
    size_t addr_len = 0;
    // A longer host merely skips the address readers and is still compared as a DNS name.
    if (host_len <= 255 && host_len != 0) {
        // Only text that can be an address is handed to the address
        // readers: a host name is no failed address.
        const bool digitsAndDots = std::strspn(hostname, "0123456789.") >= host_len;
        const bool hasColon = std::memchr(hostname, ':', host_len) != nullptr;
        // addr_len carries the outcome for the rest of the method: 4 or 16 for an address, 0 for a
        // host name. Text that looks like an address but does not parse keeps 0 and is treated as
        // a name.
        if (digitsAndDots && KavCIp4Address_fromBuf(addr, hostname, host_len) != nullptr) {
            addr_len = 4;
        } else if (hasColon && KavCIp6Address_fromBuf(addr, hostname, host_len) != nullptr) {
            addr_len = 16;
        }
    }
    const KavCX509Decoder_t *dec = decoded(cert);
    if (dec == nullptr) return false;
    // The decoder keeps no dNSName or iPAddress list: read the extension
    // again from the certificate's own bytes. A certificate carries each
    // extension once (the decoder refuses repeats).
    const uint8_t *value = nullptr;
    size_t value_len = 0;
    if (_kav_x509_find_extension(dec->tbs_der, dec->tbs_der_len, "2.5.29.17", &value, &value_len) != KAV_OK) {
        return false;
    }
    {
        KavCAsn1Decoder_t s;
        KavCAsn1Tlv_t names;
        // The extension value must be a single SEQUENCE of names; any other shape counts as no
        // match.
        if (kav_cert::readSole(value, value_len, &s, &names) != KAV_OK ||
            !isUniversal(names, KAV_ASN1_TAG_SEQUENCE, true) || KavCAsn1Decoder_enterConstructed(&s, &names) != KAV_OK) {
            return false;
        }
        KavCAsn1Tlv_t gn;
        // The loop stops at the end of the list and equally at an element that cannot be read. A
        // match found before that point has already returned true.
        while (KavCAsn1Decoder_readNext(&s, &gn) == KAV_OK) {
            // Host names and addresses are primitive context-tagged values, so constructed entries
            // such as a directoryName are passed over.
            if (gn.class_ != KAV_ASN1_CLASS_CONTEXT || gn.constructed) continue;
            if (gn.tag_number == 7 && addr_len != 0) {
                if (gn.content_len == addr_len && std::memcmp(gn.content, addr, addr_len) == 0) return true;
            } else if (gn.tag_number == 2 && addr_len == 0) {
                if (dnsNameMatches(gn.content, gn.content_len, hostname, host_len)) return true;
            }
        }
    }
    return false;
}
