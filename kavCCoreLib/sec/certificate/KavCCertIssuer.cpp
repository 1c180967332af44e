// kavCCoreLib/sec/certificate/KavCCertIssuer.cpp
#include "kavCCoreLib/sec/certificate/KavCCertIssuer.h"

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/sec/certificate/KavCCertWriter_internal.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/sec/certificate/KavCCertIssuer_internal.h"

#include <cstring>
#include <ctime>

namespace {

// Issues X.509 certificates, either self-signed from a key pair or signed by an issuer for a
// certificate request. The public functions check their arguments and the backend, then hand over
// to createSelfSignedInhouse or signInhouse, which gather names, keys, serial, key identifiers and
// validity into one Issue record. Both finish in issue, which encodes the to-be-signed part, signs
// those bytes, wraps them with the signature and imports the resulting DER as the returned
// certificate. For a request, the request's signature and the issuer's right to sign are
// established before anything is encoded.
int64_t systemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// Everything issue needs for one certificate. The pointers are borrowed, many of them from locals
// of the filling function, so a record must not outlive that call. Fill it from Issue{} so that
// unset members are null or zero.
struct Issue {
    // Must hold the private key; the argument checks of the public functions see to that.
    const KavCKeyPair_t *signer;
    const KavCCertSubject_t *subject;
    const uint8_t *issuer_name_der;  // null: the subject names the issuer too
    size_t issuer_name_der_len;
    // The public key being certified: the signer's own for a self-signed certificate, the
    // request's otherwise.
    const uint8_t *spki;
    size_t spki_len;
    const uint8_t *serial;
    size_t serial_len;
    int64_t not_before;
    int64_t not_after;
    bool is_ca;
    int32_t path_len;
    const char *const *dns_names;
    size_t dns_name_count;
    // Identifies the certified key, while akid below identifies the signing key. A self-signed
    // certificate uses the same bytes for both.
    const uint8_t *skid;
    size_t skid_len;
    const uint8_t *akid;
    size_t akid_len;
    int32_t hash_algo;
    // Null unless the caller came through KavCCertificate_signEx with options that carry one.
    const KavCCertProfile_t *profile;
};

// Encodes, signs, wraps and imports; every buffer is freed on every path.
kav_c_status_t issue(const Issue &in, KavCCertificate_t **out_cert) {
    // The key family and the hash together select the signature algorithm. This is settled first,
    // so an unusable combination fails before any buffer exists.
    KavCX509SignerAlgo_t family;
    kav_c_status_t st = _kav_cert_signer_family(in.signer, &family);
    if (st != KAV_OK) return st;
    const char *alg_oid = nullptr;
    bool alg_null = false;
    if ((st = _kav_cert_signature_oid(family, in.hash_algo, &alg_oid, &alg_null)) != KAV_OK) return st;
    KavCX509EncoderParams_t p{};
    p.serial_be = in.serial;
    p.serial_len = in.serial_len;
    p.signer_algo = family;
    p.hash_algo = in.hash_algo;
    // Set to the subject in both cases. For a certificate signed by an issuer, the encoded name
    // passed beside p below names the issuer instead.
    p.issuer = in.subject;
    p.subject = in.subject;
    p.not_before = in.not_before;
    p.not_after = in.not_after;
    p.spki_der = in.spki;
    p.spki_der_len = in.spki_len;
    p.is_ca = in.is_ca;
    p.path_len = in.path_len;
    p.dns_names = in.dns_names;
    p.dns_name_count = in.dns_name_count;
    p.subject_key_id = in.skid;
    p.subject_key_id_len = in.skid_len;
    p.authority_key_id = in.akid;
    p.authority_key_id_len = in.akid_len;
    p.profile = in.profile;
    uint8_t *tbs = nullptr;
    size_t tbs_len = 0;
    if ((st = _kav_x509_encode_tbs(&p, in.issuer_name_der, in.issuer_name_der_len, &tbs, &tbs_len)) != KAV_OK) {
        return st;
    }
    // Each guard is set up only once its buffer has been produced, so an early return frees
    // exactly what exists by then.
    auto freeTbs = kav::scope_exit([&] { kav_mem_free(tbs); });
    uint8_t *sig = nullptr;
    size_t sig_len = 0;
    // Signs the very buffer that is wrapped below. Encoding the fields a second time could change
    // a byte and invalidate the signature.
    if ((st = kav_keypair_sign_tbs(in.signer, in.hash_algo, tbs, tbs_len, &sig, &sig_len)) != KAV_OK) return st;
    auto freeSig = kav::scope_exit([&] { kav_mem_free(sig); });
    uint8_t *der = nullptr;
    size_t der_len = 0;
    if ((st = _kav_cert_wrap_signed(tbs, tbs_len, alg_oid, alg_null, sig, sig_len, &der, &der_len)) != KAV_OK) {
        return st;
    }
    auto freeDer = kav::scope_exit([&] { kav_mem_free(der); });
    // The result is read back from the finished DER, so output that the importer rejects is
    // reported as an error and not handed out. The guards free the buffers after the import has
    // returned.
    return KavCCertificate_importDer(der, der_len, out_cert);
}

kav_c_status_t createSelfSignedInhouse(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                                       const char *const *dns_names, size_t dns_name_count, bool is_ca,
                                       int32_t path_len, uint32_t validity_days, int32_t hash_algo,
                                       KavCCertificate_t **out_cert) {
    uint8_t *spki = nullptr;
    size_t spki_len = 0;
    // The key pair is both signer and subject, so this one encoding supplies the certified key and
    // the key identifier.
    kav_c_status_t st = kav_keypair_get_spki_der(keypair, &spki, &spki_len);
    if (st != KAV_OK) return st;
    auto freeSpki = kav::scope_exit([&] { kav_mem_free(spki); });
    uint8_t keyId[20];
    if ((st = _kav_cert_key_id_from_spki(spki, spki_len, keyId)) != KAV_OK) return st;
    // Positive without a sign octet; a serial of zero bytes alone would not
    // be positive, so that (unlikely) draw is made again.
    uint8_t serial[16];
    // Starts true to enter the loop. The inner loop turns it false at the first nonzero byte, and
    // it stays true only when all 16 bytes are zero, which forces another draw.
    bool zero = true;
    while (zero) {
        // A failing random source ends the creation; no serial is made up in its place.
        if ((st = KavCRandom_bytes(serial, sizeof serial)) != KAV_OK) return st;
        // Clears the sign bit of the big-endian number, for example 0xC3 becomes 0x43, which
        // leaves 127 random bits.
        serial[0] &= 0x7F;
        for (uint8_t b : serial) zero = zero && b == 0;
    }
    const int64_t now = systemNow();
    // issuer_name_der and profile stay null, and the null name is what makes the subject its own
    // issuer.
    Issue in{};
    in.signer = keypair;
    in.subject = subject;
    in.spki = spki;
    in.spki_len = spki_len;
    in.serial = serial;
    in.serial_len = sizeof serial;
    in.not_before = now;
    // Derived from the same clock reading as not_before, so the validity period has exactly the
    // requested length unless it is capped.
    in.not_after = _kav_cert_not_after(now, validity_days);
    in.is_ca = is_ca;
    in.path_len = path_len;
    in.dns_names = dns_names;
    in.dns_name_count = dns_name_count;
    in.skid = keyId;
    in.skid_len = sizeof keyId;
    // The signing key is the certified key, so both identifiers point to the same 20 bytes.
    in.akid = keyId;
    in.akid_len = sizeof keyId;
    in.hash_algo = hash_algo;
    return issue(in, out_cert);
}

kav_c_status_t checkSelfSignedArgs(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                                   const char *const *dns_names, size_t dns_name_count, uint32_t validity_days,
                                   KavCCertificate_t **out_cert) {
    // Cleared before any check can fail, so a caller that ignores the status finds null and not a
    // stale pointer.
    if (out_cert != nullptr) *out_cert = nullptr;
    // The null test has to come before KavCKeyPair_hasPrivateKey. A validity of 0 days is refused
    // because the certificate would expire the moment it starts.
    if (keypair == nullptr || !KavCKeyPair_hasPrivateKey(keypair) || subject == nullptr || out_cert == nullptr ||
        (dns_names == nullptr && dns_name_count != 0) || validity_days == 0) {
        return KAV_PARAM_ERR;
    }
    return KAV_OK;
}

// The issuer's subjectKeyIdentifier, so that verifiers matching identifiers
// find it; else the SHA-1 of its public key, which is what it would carry.
kav_c_status_t issuerKeyId(const KavCCertificate_t *issuer, const uint8_t *issuer_spki, size_t issuer_spki_len,
                           uint8_t *out, size_t *out_len) {
    // Relies on the in-house decoder being present, which signInhouse has tested before it calls.
    const KavCX509Decoder_t *dec = issuer->inhouse_dec;
    const uint8_t *value = nullptr;
    size_t value_len = 0;
    // The OID of subjectKeyIdentifier. Its value is a further OCTET STRING, which is unwrapped
    // below.
    if (_kav_x509_find_extension(dec->tbs_der, dec->tbs_der_len, "2.5.29.14", &value, &value_len) == KAV_OK) {
        KavCAsn1Decoder_t d;
        KavCAsn1Tlv_t id;
        // Only a single primitive OCTET STRING of 1 to 64 bytes is used. The upper bound matches
        // the akid buffer in signInhouse; raising it here alone would overrun that buffer.
        if (kav_cert::readSole(value, value_len, &d, &id) == KAV_OK &&
            kav_cert::isUniversal(id, KAV_ASN1_TAG_OCTET_STRING, false) && id.content_len >= 1 &&
            id.content_len <= 64) {
            std::memcpy(out, id.content, id.content_len);
            *out_len = id.content_len;
            return KAV_OK;
        }
    }
    *out_len = 20;
    // Reached when the extension is absent and also when its content was not usable. The hash
    // takes 20 bytes of the caller's buffer.
    return _kav_cert_key_id_from_spki(issuer_spki, issuer_spki_len, out);
}

// The issuer key pair signs for the issuer certificate only when the two
// hold the same public key (compared in the canonical encoding).
bool keyMatchesCertificate(const KavCCertificate_t *cert, const uint8_t *spki, size_t spki_len) {
    // The certificate's key is exported through the same function as the issuer's key pair, so
    // equal keys give equal bytes however the certificate itself wrote them.
    KavCKeyPair_t *certKey = nullptr;
    if (KavCCertificate_getPublicKey(cert, &certKey) != KAV_OK) return false;
    uint8_t *certSpki = nullptr;
    size_t certSpkiLen = 0;
    const kav_c_status_t st = kav_keypair_get_spki_der(certKey, &certSpki, &certSpkiLen);
    // The status is held back until the key is destroyed, so that a failed export does not leak
    // it.
    KavCKeyPair_destroy(certKey);
    if (st != KAV_OK) return false;
    const bool same = certSpkiLen == spki_len && std::memcmp(certSpki, spki, spki_len) == 0;
    kav_mem_free(certSpki);
    return same;
}

kav_c_status_t checkSignArgs(const KavCCertRequest_t *csr, const KavCKeyPair_t *issuer_keypair,
                             const KavCCertificate_t *issuer_cert, const char *const *dns_names,
                             size_t dns_name_count, const uint8_t *serial, size_t serial_len,
                             uint32_t validity_days, KavCCertificate_t **out_cert) {
    // Same rule as for self-signed certificates: the output is null after any failure from here
    // on.
    if (out_cert != nullptr) *out_cert = nullptr;
    // Covers only what can be told from the arguments alone. Whether request and issuer fit
    // together is decided in signInhouse.
    if (csr == nullptr || issuer_keypair == nullptr || !KavCKeyPair_hasPrivateKey(issuer_keypair) ||
        issuer_cert == nullptr || out_cert == nullptr || serial == nullptr || serial_len == 0 ||
        validity_days == 0 || (dns_names == nullptr && dns_name_count != 0)) {
        return KAV_PARAM_ERR;
    }
    return KAV_OK;
}

kav_c_status_t signInhouse(const char *fn, const KavCCertRequest_t *csr, const KavCKeyPair_t *issuer_keypair,
                           const KavCCertificate_t *issuer_cert, const char *const *dns_names, size_t dns_name_count,
                           bool is_ca, int32_t path_len, const uint8_t *serial, size_t serial_len,
                           uint32_t validity_days, int32_t hash_algo, const KavCCertSignOptions_t *options,
                           KavCCertificate_t **out_cert) {
    const KavCCertProfile_t *profile = options != nullptr ? options->profile : nullptr;
    const KavCCertSubject_t *subject = &csr->inhouse_subject;
    // An override replaces the request's subject as a whole; fields are not merged. One without a
    // common name is an error and does not fall back to the request.
    if (options != nullptr && options->subject_override != nullptr) {
        if (options->subject_override->common_name == nullptr) return KAV_PARAM_ERR;
        subject = options->subject_override;
    }
    // The subject and public key are read from in-house members of the request, so a request of
    // another backend cannot be used.
    if (csr->backend != KAV_CERT_REQUEST_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    // A request is only as good as its signature: without it anyone could
    // put another's public key under a name of their choosing.
    if (!KavCCertRequest_verifySignature(csr)) {
        KavCLog(0, "%s: the request's signature does not verify -- nothing is issued\n", fn);
        return KAV_CRYPTO_AUTH_FAILED;
    }
    // issuerKeyId reads the decoder without testing it, so this has to come first.
    if (issuer_cert->backend != KAV_CERTIFICATE_BACKEND_INHOUSE || issuer_cert->inhouse_dec == nullptr) {
        return KAV_UNSUPPORTED;
    }

    uint8_t *issuerSpki = nullptr;
    size_t issuerSpkiLen = 0;
    // Used twice below: to match the key pair with the issuer certificate, and to derive the key
    // identifier when the issuer has none to copy.
    kav_c_status_t st = kav_keypair_get_spki_der(issuer_keypair, &issuerSpki, &issuerSpkiLen);
    if (st != KAV_OK) return st;
    auto freeIssuerSpki = kav::scope_exit([&] { kav_mem_free(issuerSpki); });

    const int64_t now = systemNow();
    int64_t notAfter = _kav_cert_not_after(now, validity_days);
    // -1 stands for no path length constraint and switches off the comparison below.
    int32_t issuerPathLen = -1;
    if (!KavCCertificate_isCa(issuer_cert, &issuerPathLen)) {
        KavCLog(0, "%s: the issuer is not a CA (no basicConstraints CA:TRUE)\n", fn);
        return KAV_PARAM_ERR;
    }
    uint32_t issuerUsage = 0;
    // An issuer without keyUsage is accepted; only a present extension that lacks keyCertSign is
    // refused, the same rule the chain validator applies.
    if (KavCCertificate_getKeyUsage(issuer_cert, &issuerUsage) && (issuerUsage & KAV_X509_KU_KEY_CERT_SIGN) == 0) {
        KavCLog(0, "%s: the issuer's keyUsage does not include keyCertSign\n", fn);
        return KAV_PARAM_ERR;
    }
    // A CA must get a smaller limit than its issuer. Under a limit of 2, path_len 1 is accepted
    // and 2 is refused; -1, meaning no limit, becomes 4294967295 in the cast and is refused as
    // well. Under a limit of 0 no CA fits at all. Certificates that are not CAs skip the test.
    if (is_ca && issuerPathLen >= 0 &&
        (issuerPathLen == 0 || static_cast<uint32_t>(path_len) >= static_cast<uint32_t>(issuerPathLen))) {
        KavCLog(0, "%s: a CA with pathLen %d does not fit under an issuer with pathLen %d\n", fn,
                static_cast<int>(path_len), static_cast<int>(issuerPathLen));
        return KAV_PARAM_ERR;
    }
    int64_t issuerNotBefore = 0, issuerNotAfter = 0;
    if ((st = KavCCertificate_getValidity(issuer_cert, &issuerNotBefore, &issuerNotAfter)) != KAV_OK) return st;
    // The certificate may not outlast its issuer. If the issuer ends at 1000 and the request would
    // run to 1200, it ends at 1000.
    if (notAfter > issuerNotAfter) notAfter = issuerNotAfter;
    // Equality is refused too, since the cap above would then leave a validity period of no
    // length.
    if (now >= issuerNotAfter) {
        KavCLog(0, "%s: the issuer has expired -- nothing it signs now could be valid\n", fn);
        return KAV_PARAM_ERR;
    }
    // With the wrong key pair the signature would be made without complaint, but it would not
    // verify against the issuer certificate.
    if (!keyMatchesCertificate(issuer_cert, issuerSpki, issuerSpkiLen)) {
        KavCLog(0, "%s: the issuer key pair is not the issuer certificate's key\n", fn);
        return KAV_PARAM_ERR;
    }

    uint8_t skid[20];
    // Computed from the request's key, the one being certified, not from the issuer's.
    if ((st = _kav_cert_key_id_from_spki(csr->inhouse_spki_der, csr->inhouse_spki_der_len, skid)) != KAV_OK) {
        return st;
    }
    // Sized for the longest identifier issuerKeyId copies; akidLen tells how much of it is in use.
    uint8_t akid[64];
    size_t akidLen = 0;
    if ((st = issuerKeyId(issuer_cert, issuerSpki, issuerSpkiLen, akid, &akidLen)) != KAV_OK) return st;
    uint8_t *issuerName = nullptr;
    size_t issuerNameLen = 0;
    // The issuer's name is taken over in its encoded form and not rebuilt from text. The chain
    // validator compares issuer and subject bytes, so a change of string type alone would break
    // the link.
    if ((st = kav_certificate_get_subject_name_der(issuer_cert, &issuerName, &issuerNameLen)) != KAV_OK) return st;
    auto freeIssuerName = kav::scope_exit([&] { kav_mem_free(issuerName); });

    Issue in{};
    in.signer = issuer_keypair;
    in.subject = subject;
    in.issuer_name_der = issuerName;
    in.issuer_name_der_len = issuerNameLen;
    // Borrowed from the request, which therefore has to stay alive and unchanged until issue
    // returns.
    in.spki = csr->inhouse_spki_der;
    in.spki_len = csr->inhouse_spki_der_len;
    in.serial = serial;
    in.serial_len = serial_len;
    in.not_before = now;
    in.not_after = notAfter;
    in.is_ca = is_ca;
    in.path_len = path_len;
    in.dns_names = dns_names;
    in.dns_name_count = dns_name_count;
    in.skid = skid;
    in.skid_len = sizeof skid;
    in.akid = akid;
    in.akid_len = akidLen;
    in.hash_algo = hash_algo;
    in.profile = profile;
    return issue(in, out_cert);
}

}  // namespace

int64_t _kav_cert_not_after(int64_t now, uint32_t validity_days) {
    // The cast comes before the multiplication: in 32 bits the product would wrap from 49711 days
    // on.
    const int64_t span = static_cast<int64_t>(validity_days) * 86400;  // below 2^49
    // Compares by subtraction so that now + span is never computed when it would pass the limit.
    // One day from 1000 gives 87400; anything beyond KAV_CERT_LAST_TIME is cut to it.
    if (now > KAV_CERT_LAST_TIME - span) return KAV_CERT_LAST_TIME;
    return now + span;
}

kav_c_status_t KavCCertificate_createSelfSigned(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                                                const char *const *dns_names, size_t dns_name_count, bool is_ca,
                                                int32_t path_len, uint32_t validity_days, int32_t hash_algo,
                                                KavCCertificate_t **out_cert) {
    // Has no backend parameter and always issues in-house.
    const kav_c_status_t st = checkSelfSignedArgs(keypair, subject, dns_names, dns_name_count, validity_days, out_cert);
    if (st != KAV_OK) return st;
    return createSelfSignedInhouse(keypair, subject, dns_names, dns_name_count, is_ca, path_len, validity_days,
                                   hash_algo, out_cert);
}

kav_c_status_t KavCCertificate_createSelfSignedWithBackend(KavCCertificateBackend_t backend,
                                                           const KavCKeyPair_t *keypair,
                                                           const KavCCertSubject_t *subject,
                                                           const char *const *dns_names, size_t dns_name_count,
                                                           bool is_ca, int32_t path_len, uint32_t validity_days,
                                                           int32_t hash_algo, KavCCertificate_t **out_cert) {
    // Runs before the backend is looked at, so the output is nulled even when the backend is then
    // refused.
    const kav_c_status_t st = checkSelfSignedArgs(keypair, subject, dns_names, dns_name_count, validity_days, out_cert);
    if (st != KAV_OK) return st;
    // Known but not available here, hence KAV_UNSUPPORTED; a value that names no backend gets
    // KAV_PARAM_ERR below. The chain validator differs: it serves its OpenSSL value with the
    // in-house walk.
    if (backend == KAV_CERTIFICATE_BACKEND_OPENSSL) {
        KavCLog(0, "KavCCertificate_createSelfSignedWithBackend: KAV_CERTIFICATE_BACKEND_OPENSSL requires "
                   "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n");
        return KAV_UNSUPPORTED;
    }
    if (backend != KAV_CERTIFICATE_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    return createSelfSignedInhouse(keypair, subject, dns_names, dns_name_count, is_ca, path_len, validity_days,
                                   hash_algo, out_cert);
}

kav_c_status_t KavCCertificate_sign(const KavCCertRequest_t *csr, const KavCKeyPair_t *issuer_keypair,
                                    const KavCCertificate_t *issuer_cert, const char *const *dns_names,
                                    size_t dns_name_count, bool is_ca, int32_t path_len, const uint8_t *serial,
                                    size_t serial_len, uint32_t validity_days, int32_t hash_algo,
                                    KavCCertificate_t **out_cert) {
    const kav_c_status_t st = checkSignArgs(csr, issuer_keypair, issuer_cert, dns_names, dns_name_count, serial,
                                            serial_len, validity_days, out_cert);
    if (st != KAV_OK) return st;
    // The name is passed along so that log lines show the function the caller used. The null
    // options mean no profile and the request's own subject.
    return signInhouse("KavCCertificate_sign", csr, issuer_keypair, issuer_cert, dns_names, dns_name_count, is_ca,
                       path_len, serial, serial_len, validity_days, hash_algo, nullptr, out_cert);
}

kav_c_status_t KavCCertificate_signWithBackend(KavCCertificateBackend_t backend, const KavCCertRequest_t *csr,
                                               const KavCKeyPair_t *issuer_keypair,
                                               const KavCCertificate_t *issuer_cert, const char *const *dns_names,
                                               size_t dns_name_count, bool is_ca, int32_t path_len,
                                               const uint8_t *serial, size_t serial_len, uint32_t validity_days,
                                               int32_t hash_algo, KavCCertificate_t **out_cert) {
    // The arguments are judged first, so a bad argument is reported as KAV_PARAM_ERR even with an
    // unsupported backend.
    const kav_c_status_t st = checkSignArgs(csr, issuer_keypair, issuer_cert, dns_names, dns_name_count, serial,
                                            serial_len, validity_days, out_cert);
    if (st != KAV_OK) return st;
    if (backend == KAV_CERTIFICATE_BACKEND_OPENSSL) {
        KavCLog(0, "KavCCertificate_signWithBackend: KAV_CERTIFICATE_BACKEND_OPENSSL requires "
                   "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n");
        return KAV_UNSUPPORTED;
    }
    if (backend != KAV_CERTIFICATE_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    return signInhouse("KavCCertificate_signWithBackend", csr, issuer_keypair, issuer_cert, dns_names,
                       dns_name_count, is_ca, path_len, serial, serial_len, validity_days, hash_algo, nullptr,
                       out_cert);
}

kav_c_status_t KavCCertificate_signEx(KavCCertificateBackend_t backend, const KavCCertRequest_t *csr,
                                      const KavCKeyPair_t *issuer_keypair, const KavCCertificate_t *issuer_cert,
                                      const char *const *dns_names, size_t dns_name_count, bool is_ca,
                                      int32_t path_len, const uint8_t *serial, size_t serial_len,
                                      uint32_t validity_days, int32_t hash_algo, const KavCCertSignOptions_t *options,
                                      KavCCertificate_t **out_cert) {
    const kav_c_status_t st = checkSignArgs(csr, issuer_keypair, issuer_cert, dns_names, dns_name_count, serial,
                                            serial_len, validity_days, out_cert);
    if (st != KAV_OK) return st;
    if (backend == KAV_CERTIFICATE_BACKEND_OPENSSL) {
        KavCLog(0, "KavCCertificate_signEx: KAV_CERTIFICATE_BACKEND_INHOUSE only -- NOT SUPPORTED\n");
        return KAV_UNSUPPORTED;
    }
    if (backend != KAV_CERTIFICATE_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    // The one entry point that forwards options, so a profile or a subject override can be given
    // only here. Null options behave as in KavCCertificate_signWithBackend.
    return signInhouse("KavCCertificate_signEx", csr, issuer_keypair, issuer_cert, dns_names, dns_name_count, is_ca,
                       path_len, serial, serial_len, validity_days, hash_algo, options, out_cert);
}
