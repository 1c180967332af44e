// kavCCoreLib/sec/certificate/KavCCertRequest.cpp
#include "kavCCoreLib/sec/certificate/KavCCertRequest.h"

#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/sec/certificate/KavCCertWriter_internal.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair_internal.h"

#include <cstring>

namespace {

// Builds PKCS#10 certificate requests from a key pair, reads them from PEM or DER, writes them
// back as PEM and checks their signatures. The create and import paths both end in
// kav_cert_request_parse_inhouse_der, so a request made here passes the same shape checks as one
// from outside and comes back in the same form. That object owns copies of the signed info bytes,
// the public key bytes and the signature; export, key extraction and verification work from those
// copies. Parsing does not check the signature, so a caller must run
// KavCCertRequest_verifySignature before relying on what a request says.
typedef KavCAsn1Decoder_t Dec;
typedef KavCAsn1Tlv_t Tlv;

constexpr const char *kOidExtensionRequest = "1.2.840.113549.1.9.14";
constexpr const char *kOidSubjectAltName = "2.5.29.17";

// What a signature OID stands for: the signer family and the hash number that the request object
// keeps in place of the OID text.
struct SigAlg {
    const char *oid;
    KavCX509SignerAlgo_t family;
    int32_t hash_algo;
};
// The parser looks up OID to pair here, and export goes from pair to OID through
// _kav_cert_signature_oid. A row added here needs a matching answer there, otherwise such a
// request parses but its export returns KAV_INTERNAL_ERR.
constexpr SigAlg kSigAlgs[] = {
    {"1.2.840.113549.1.1.11", KAV_X509_SIGNER_ALGO_RSA, 23}, {"1.2.840.113549.1.1.12", KAV_X509_SIGNER_ALGO_RSA, 24},
    {"1.2.840.113549.1.1.13", KAV_X509_SIGNER_ALGO_RSA, 25}, {"1.2.840.10045.4.3.2", KAV_X509_SIGNER_ALGO_EC, 23},
    {"1.2.840.10045.4.3.3", KAV_X509_SIGNER_ALGO_EC, 24},    {"1.2.840.10045.4.3.4", KAV_X509_SIGNER_ALGO_EC, 25},
    {"1.3.101.112", KAV_X509_SIGNER_ALGO_ED25519, 25},
};

// Allocates at least one byte, so a null result means out of memory and not an empty input. The
// parser's null check depends on that: an empty signature gives a non-null copy of length 0. The
// caller frees the result with kav_mem_free.
uint8_t *copyBytes(const uint8_t *src, size_t len) {
    uint8_t *copy = static_cast<uint8_t *>(kav_mem_alloc(len == 0 ? 1 : len));
    if (copy != nullptr && len != 0) std::memcpy(copy, src, len);
    return copy;
}

// Attributes [0]: empty, or one extensionRequest holding a subjectAltName of
// the DNS names (not critical).
kav_c_status_t writeAttributes(KavCAsn1Encoder_t *enc, const char *const *dns_names, size_t count) {
    // The [0] element is written even without names, and then encodes as A0 00. With names the
    // nesting is SEQUENCE { OID, SET { SEQUENCE { Extension } } }. Begin and end calls must stay
    // paired in reverse order, and the first failing call makes the remaining ones no-ops, so its
    // status is what returns.
    kav_c_status_t st = KavCAsn1Encoder_beginExplicitTag(enc, KAV_ASN1_CLASS_CONTEXT, 0);
    if (st == KAV_OK && count != 0) {
        st = KavCAsn1Encoder_beginSequence(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, kOidExtensionRequest);
        if (st == KAV_OK) st = KavCAsn1Encoder_beginSet(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(enc);
        if (st == KAV_OK) {
            st = _kav_cert_write_extension(enc, kOidSubjectAltName, false, [&](KavCAsn1Encoder_t *v) {
                kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
                for (size_t i = 0; s == KAV_OK && i < count; ++i) {
                    // A DNS name is the GeneralName choice [2], whose implicit tag replaces the
                    // string's own. The name "a.b" becomes 82 03 61 2E 62, without its terminating
                    // NUL.
                    s = KavCAsn1Encoder_writePrimitiveTagged(v, KAV_ASN1_CLASS_CONTEXT, 2,
                                                             reinterpret_cast<const uint8_t *>(dns_names[i]),
                                                             std::strlen(dns_names[i]));
                }
                if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
                return s;
            });
        }
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_endSet(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    }
    if (st == KAV_OK) st = KavCAsn1Encoder_endExplicitTag(enc);
    return st;
}

// Encodes the info part, signs those exact bytes, wraps them with the algorithm and signature, and
// parses the result into the object returned. Expects arguments that checkCreateArgs has passed.
// The family comes from the key, so a hash number the family has no OID for fails here, before
// anything is allocated.
kav_c_status_t createInhouse(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                             const char *const *dns_names, size_t dns_name_count, int32_t hash_algo,
                             KavCCertRequest_t **out_csr) {
    KavCX509SignerAlgo_t family;
    kav_c_status_t st = _kav_cert_signer_family(keypair, &family);
    if (st != KAV_OK) return st;
    const char *alg_oid = nullptr;
    bool alg_null = false;
    if ((st = _kav_cert_signature_oid(family, hash_algo, &alg_oid, &alg_null)) != KAV_OK) return st;
    uint8_t *spki = nullptr;
    size_t spki_len = 0;
    if ((st = kav_keypair_get_spki_der(keypair, &spki, &spki_len)) != KAV_OK) return st;
    // From here on the guard frees the key bytes on every return; the other buffers below follow
    // the same pattern, with the guard set once the call that fills the buffer has succeeded.
    auto freeSpki = kav::scope_exit([&] { kav_mem_free(spki); });

    uint8_t *info = nullptr;
    size_t info_len = 0;
    st = _kav_cert_with_built(
        [&](KavCAsn1Encoder_t *enc) {
            kav_c_status_t s = KavCAsn1Encoder_beginSequence(enc);
            // The version field, where the INTEGER 0 means version 1. The parser refuses any other
            // value.
            if (s == KAV_OK) s = KavCAsn1Encoder_writeIntegerI64(enc, 0);
            if (s == KAV_OK) s = _kav_cert_write_name(enc, subject);
            // The key goes in as the finished DER the key pair supplied, with no second encoding.
            if (s == KAV_OK) s = KavCAsn1Encoder_writeRawDer(enc, spki, spki_len);
            if (s == KAV_OK) s = writeAttributes(enc, dns_names, dns_name_count);
            if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(enc);
            return s;
        },
        [&](const uint8_t *bytes, size_t len) {
            // The bytes are needed after _kav_cert_with_built returns, both for signing and for
            // wrapping, so they are copied out here. A failed copy is reported as the callback's
            // status and ends the whole build.
            info = copyBytes(bytes, len);
            info_len = len;
            return info == nullptr ? KAV_MEM_ERR : KAV_OK;
        });
    if (st != KAV_OK) return st;
    auto freeInfo = kav::scope_exit([&] { kav_mem_free(info); });

    uint8_t *sig = nullptr;
    size_t sig_len = 0;
    // The signature covers the whole info SEQUENCE, header included, so the same buffer must go
    // unchanged into the wrapping call below. Encoding it again in between could give bytes the
    // signature does not match.
    if ((st = kav_keypair_sign_tbs(keypair, hash_algo, info, info_len, &sig, &sig_len)) != KAV_OK) return st;
    auto freeSig = kav::scope_exit([&] { kav_mem_free(sig); });
    uint8_t *der = nullptr;
    size_t der_len = 0;
    if ((st = _kav_cert_wrap_signed(info, info_len, alg_oid, alg_null, sig, sig_len, &der, &der_len)) != KAV_OK) {
        return st;
    }
    auto freeDer = kav::scope_exit([&] { kav_mem_free(der); });
    // The parser makes its own copies, so der can be freed as this returns.
    return kav_cert_request_parse_inhouse_der(der, der_len, out_csr);
}

// Shared by both create functions. It clears the output first, so a refusal leaves the caller with
// null and not a stale pointer. A null name array is accepted when the count is 0. A key pair
// without its private half is refused because the request has to be signed with it.
kav_c_status_t checkCreateArgs(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                               const char *const *dns_names, size_t dns_name_count, KavCCertRequest_t **out_csr) {
    if (out_csr != nullptr) *out_csr = nullptr;
    if (keypair == nullptr || subject == nullptr || out_csr == nullptr || (dns_names == nullptr && dns_name_count != 0) ||
        !KavCKeyPair_hasPrivateKey(keypair)) {
        return KAV_PARAM_ERR;
    }
    // Subject and names are checked before any encoding starts, so a bad one is reported as
    // KAV_PARAM_ERR and not as a failure halfway through the build.
    if (!_kav_cert_name_fits(subject)) return KAV_PARAM_ERR;
    for (size_t i = 0; i < dns_name_count; ++i) {
        if (!_kav_cert_dns_name_fits(dns_names[i])) return KAV_PARAM_ERR;
    }
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCCertRequest_create(const KavCKeyPair_t *keypair, const KavCCertSubject_t *subject,
                                      const char *const *dns_names, size_t dns_name_count, int32_t hash_algo,
                                      KavCCertRequest_t **out_csr) {
    const kav_c_status_t st = checkCreateArgs(keypair, subject, dns_names, dns_name_count, out_csr);
    if (st != KAV_OK) return st;
    return createInhouse(keypair, subject, dns_names, dns_name_count, hash_algo, out_csr);
}

kav_c_status_t KavCCertRequest_createWithBackend(KavCCertRequestBackend_t backend, const KavCKeyPair_t *keypair,
                                                 const KavCCertSubject_t *subject, const char *const *dns_names,
                                                 size_t dns_name_count, int32_t hash_algo,
                                                 KavCCertRequest_t **out_csr) {
    // Arguments are checked ahead of the backend, so a bad argument gives KAV_PARAM_ERR even when
    // the backend asked for is unsupported.
    const kav_c_status_t st = checkCreateArgs(keypair, subject, dns_names, dns_name_count, out_csr);
    if (st != KAV_OK) return st;
    if (backend == KAV_CERT_REQUEST_BACKEND_OPENSSL) {
        KavCLog(0, "KavCCertRequest_createWithBackend: KAV_CERT_REQUEST_BACKEND_OPENSSL requires "
                   "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n");
        return KAV_UNSUPPORTED;
    }
    if (backend != KAV_CERT_REQUEST_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    return createInhouse(keypair, subject, dns_names, dns_name_count, hash_algo, out_csr);
}

// The parser reads a request exactly as RFC 2986 draws it: SEQUENCE {
// SEQUENCE { INTEGER 0, Name, SubjectPublicKeyInfo, [0] attributes },
// AlgorithmIdentifier, BIT STRING }, and nothing before, between or after
// those. A request is outside input that issuing turns into a certificate,
// so any other shape is refused rather than guessed at.
kav_c_status_t kav_cert_request_parse_inhouse_der(const uint8_t *der, size_t der_len, KavCCertRequest_t **out_csr) {
    if (out_csr == nullptr) return KAV_PARAM_ERR;
    *out_csr = nullptr;
    if (der == nullptr || der_len == 0) return KAV_PARAM_ERR;
    Dec d;
    kav_cert::derInit(&d, der, der_len);
    // name, spki and info are kept until the end because their complete encodings, header
    // included, are parsed or copied once the whole outline has been accepted.
    Tlv outer, info, version, name, spki, attributes, alg, oid, params, sig;
    kav_c_status_t st = KavCAsn1Decoder_readNext(&d, &outer);
    if (st != KAV_OK) return st;
    if (!kav_cert::isUniversal(outer, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    // Has to run before entering outer, while the decoder is still on the top level; afterwards
    // levelDone would speak of the contents of outer.
    if (!kav_cert::levelDone(&d)) return KAV_PARAM_ERR;  // bytes after the request
    if ((st = KavCAsn1Decoder_enterConstructed(&d, &outer)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&d, &info)) != KAV_OK) return st;
    if (!kav_cert::isUniversal(info, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    if ((st = KavCAsn1Decoder_enterConstructed(&d, &info)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&d, &version)) != KAV_OK) return st;
    // Starts at -1 so that the value 0 can only come from a successful read.
    int64_t v = -1;
    if (KavCAsn1Decoder_readIntegerI64(&version, &v) != KAV_OK || v != 0) {
        KavCLog(1, "KavCCertRequest: a request that is not of version 1 (INTEGER 0) -- refused\n");
        return KAV_PARAM_ERR;
    }
    if ((st = KavCAsn1Decoder_readNext(&d, &name)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&d, &spki)) != KAV_OK) return st;
    if (!kav_cert::isUniversal(spki, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    st = KavCAsn1Decoder_readNext(&d, &attributes);
    // An element found here must be the constructed [0] and the last one in the info part.
    // KAV_LIST_END means the info part ended after the key, and parsing goes on. The attributes'
    // contents are not read, but they stay within the copied info bytes and so under the
    // signature.
    if (st == KAV_OK && (!kav_cert::isContext(attributes, 0, true) || !kav_cert::levelDone(&d))) return KAV_PARAM_ERR;
    if (st != KAV_OK && st != KAV_LIST_END) return st;
    // Back to the outer level, where the algorithm and the signature follow the info part.
    if ((st = KavCAsn1Decoder_exitConstructed(&d)) != KAV_OK) return st;

    if ((st = KavCAsn1Decoder_readNext(&d, &alg)) != KAV_OK) return st;
    if (!kav_cert::isUniversal(alg, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    if ((st = KavCAsn1Decoder_enterConstructed(&d, &alg)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&d, &oid)) != KAV_OK) return st;
    char dotted[64];
    if ((st = KavCAsn1Decoder_readObjectIdentifier(&oid, dotted, sizeof dotted)) != KAV_OK) {
        // An OID too long for the buffer cannot be in the table, whose longest entry has 21
        // characters, so it counts as an unknown algorithm and not as a memory error.
        return st == KAV_MEM_BUFFER_ERR ? static_cast<kav_c_status_t>(KAV_UNSUPPORTED) : st;
    }
    const SigAlg *found = nullptr;
    // The OIDs in the table are distinct, so at most one row matches. For example
    // "1.2.840.10045.4.3.3" selects the EC family with hash number 24.
    for (const SigAlg &a : kSigAlgs) {
        if (std::strcmp(a.oid, dotted) == 0) found = &a;
    }
    if (found == nullptr) return KAV_UNSUPPORTED;
    // Parameters: a NULL for RSA (or none), none for ECDSA and Ed25519.
    st = KavCAsn1Decoder_readNext(&d, &params);
    // Parameters of 05 00 pass for an RSA OID, while the same two bytes after an EC or Ed25519 OID
    // are refused. Absent parameters arrive as KAV_LIST_END and pass for all three families.
    if (st == KAV_OK && (found->family != KAV_X509_SIGNER_ALGO_RSA ||
                         !kav_cert::isUniversal(params, KAV_ASN1_TAG_NULL, false) || params.content_len != 0 ||
                         !kav_cert::levelDone(&d))) {
        return KAV_PARAM_ERR;
    }
    if (st != KAV_OK && st != KAV_LIST_END) return st;
    if ((st = KavCAsn1Decoder_exitConstructed(&d)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&d, &sig)) != KAV_OK) return st;
    const uint8_t *sig_bits = nullptr;
    size_t sig_len = 0;
    if ((st = KavCAsn1Decoder_readBitString(&sig, &sig_bits, &sig_len)) != KAV_OK) return st;
    if (!kav_cert::levelDone(&d)) return KAV_PARAM_ERR;  // an element after the signature

    // The first allocation of the parser comes only now, which is why the returns above have
    // nothing to free.
    KavCCertSubject_t subject;
    if ((st = _kav_x509_parse_name(kav_cert::tlvStart(name), kav_cert::tlvTotal(name), &subject)) != KAV_OK) {
        return st;
    }
    auto freeSubject = kav::scope_exit([&] { KavCCertSubject_free(&subject); });
    auto *csr = static_cast<KavCCertRequest_t *>(kav_mem_alloc(sizeof(KavCCertRequest_t)));
    if (csr == nullptr) return KAV_MEM_ERR;
    *csr = KavCCertRequest_t{};
    // The object was zeroed just above, so the destroy guard set next can run at any later failure
    // and finds either a finished copy or null in each pointer.
    csr->backend = KAV_CERT_REQUEST_BACKEND_INHOUSE;
    auto freeCsr = kav::scope_exit([&] { KavCCertRequest_destroy(csr); });
    // Copies are taken because the input belongs to the caller and may go away after the call, as
    // it does in KavCCertRequest_importPem. Keeping the original encoding of the info part also
    // matters for verification, which needs the very bytes that were signed.
    csr->inhouse_spki_der_len = kav_cert::tlvTotal(spki);
    csr->inhouse_spki_der = copyBytes(kav_cert::tlvStart(spki), csr->inhouse_spki_der_len);
    csr->inhouse_csrinfo_der_len = kav_cert::tlvTotal(info);
    csr->inhouse_csrinfo_der = copyBytes(kav_cert::tlvStart(info), csr->inhouse_csrinfo_der_len);
    csr->inhouse_signature_len = sig_len;
    csr->inhouse_signature = copyBytes(sig_bits, sig_len);
    // One check after all three copies is enough: the guard releases whichever of them succeeded,
    // together with the object.
    if (csr->inhouse_spki_der == nullptr || csr->inhouse_csrinfo_der == nullptr || csr->inhouse_signature == nullptr) {
        return KAV_MEM_ERR;
    }
    csr->signer_algo = found->family;
    csr->hash_algo = found->hash_algo;
    // Ownership of the subject's contents moves by plain struct assignment. The local must then be
    // emptied, or its guard would free the same contents the request now holds.
    csr->inhouse_subject = subject;
    subject = KavCCertSubject_t{};
    // Released only when nothing can fail any more; from here the caller owns the request and ends
    // it with KavCCertRequest_destroy.
    freeCsr.release();
    *out_csr = csr;
    return KAV_OK;
}

// Decodes the PEM block, checks its label and passes the DER on. The request keeps nothing of the
// decoded buffer, which is freed on return whether or not the parse succeeds.
kav_c_status_t KavCCertRequest_importPem(const uint8_t *pem, size_t pem_len, KavCCertRequest_t **out_csr) {
    if (out_csr != nullptr) *out_csr = nullptr;
    if (pem == nullptr || out_csr == nullptr) return KAV_PARAM_ERR;
    char label[64];
    uint8_t *der = nullptr;
    size_t der_len = 0;
    const kav_c_status_t st = KavCPem_decode(pem, pem_len, label, sizeof label, &der, &der_len);
    if (st != KAV_OK) return st;
    auto freeDer = kav::scope_exit([&] { kav_mem_free(der); });
    // The label says what the block is: a key or a certificate must not be
    // read as a request because its bytes happen to parse as one.
    if (std::strcmp(label, "CERTIFICATE REQUEST") != 0 && std::strcmp(label, "NEW CERTIFICATE REQUEST") != 0) {
        KavCLog(1, "KavCCertRequest: a PEM block labelled \"%s\" is not a certificate request -- refused\n", label);
        return KAV_PEM_FORMAT_ERR;
    }
    return kav_cert_request_parse_inhouse_der(der, der_len, out_csr);
}

kav_c_status_t KavCCertRequest_importPemWithBackend(KavCCertRequestBackend_t backend, const uint8_t *pem,
                                                    size_t pem_len, KavCCertRequest_t **out_csr) {
    // Cleared here as well as in the function called below, since the refusals in between return
    // without reaching it.
    if (out_csr != nullptr) *out_csr = nullptr;
    if (pem == nullptr || out_csr == nullptr) return KAV_PARAM_ERR;
    if (backend == KAV_CERT_REQUEST_BACKEND_OPENSSL) {
        KavCLog(0, "KavCCertRequest_importPemWithBackend: KAV_CERT_REQUEST_BACKEND_OPENSSL requires "
                   "_KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n");
        return KAV_UNSUPPORTED;
    }
    if (backend != KAV_CERT_REQUEST_BACKEND_INHOUSE) return KAV_PARAM_ERR;
    return KavCCertRequest_importPem(pem, pem_len, out_csr);
}

// Rebuilds the outer SEQUENCE around the stored info bytes and signature, so the signature still
// holds for the exported request. The algorithm identifier is written anew from the family and
// hash number, not copied from the input. The label is always "CERTIFICATE REQUEST", even for a
// request imported under the "NEW" form.
kav_c_status_t KavCCertRequest_exportPem(const KavCCertRequest_t *csr, uint8_t **out_pem, size_t *out_pem_len) {
    if (csr == nullptr || out_pem == nullptr || out_pem_len == nullptr) return KAV_PARAM_ERR;
    if (csr->backend != KAV_CERT_REQUEST_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    const char *alg_oid = nullptr;
    bool alg_null = false;
    if (_kav_cert_signature_oid(csr->signer_algo, csr->hash_algo, &alg_oid, &alg_null) != KAV_OK) {
        return KAV_INTERNAL_ERR;
    }
    uint8_t *der = nullptr;
    size_t der_len = 0;
    kav_c_status_t st = _kav_cert_wrap_signed(csr->inhouse_csrinfo_der, csr->inhouse_csrinfo_der_len, alg_oid, alg_null,
                                              csr->inhouse_signature, csr->inhouse_signature_len, &der, &der_len);
    if (st != KAV_OK) return st;
    // The PEM text is a separate buffer handed to the caller, so der is freed afterwards on
    // success and failure alike.
    st = KavCPem_encode("CERTIFICATE REQUEST", der, der_len, out_pem, out_pem_len);
    kav_mem_free(der);
    return st;
}

// The output is emptied before the backend check, so a KAV_UNSUPPORTED return still leaves a
// subject with nothing in it.
kav_c_status_t KavCCertRequest_getSubject(const KavCCertRequest_t *csr, KavCCertSubject_t *out_subject) {
    if (csr == nullptr || out_subject == nullptr) return KAV_PARAM_ERR;
    *out_subject = KavCCertSubject_t{};
    if (csr->backend != KAV_CERT_REQUEST_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    return _kav_x509_copy_subject(&csr->inhouse_subject, out_subject);
}

// Builds a new key pair object from the stored key bytes on each call; the caller destroys it, as
// KavCCertRequest_verifySignature does.
kav_c_status_t KavCCertRequest_getPublicKey(const KavCCertRequest_t *csr, KavCKeyPair_t **out_keypair) {
    if (out_keypair != nullptr) *out_keypair = nullptr;
    if (csr == nullptr || out_keypair == nullptr) return KAV_PARAM_ERR;
    if (csr->backend != KAV_CERT_REQUEST_BACKEND_INHOUSE) return KAV_UNSUPPORTED;
    return _kav_keypair_import_spki_der(csr->inhouse_spki_der, csr->inhouse_spki_der_len, out_keypair);
}

// Checks the request against the public key it carries itself, which shows that the requester
// holds the matching private key but not who the requester is. A null request, another backend, an
// unreadable key and a wrong signature all return false, so the caller cannot tell them apart.
bool KavCCertRequest_verifySignature(const KavCCertRequest_t *csr) {
    if (csr == nullptr || csr->backend != KAV_CERT_REQUEST_BACKEND_INHOUSE) return false;
    KavCKeyPair_t *key = nullptr;
    if (KavCCertRequest_getPublicKey(csr, &key) != KAV_OK) return false;
    // The algorithm is the one the request names, not one derived from the key, so both facts
    // reach the verify call. EC is the starting value, and the two lines below replace it for RSA
    // and Ed25519.
    KavCKeyAlgo_t named = KAV_KEY_ALGO_EC;
    if (csr->signer_algo == KAV_X509_SIGNER_ALGO_RSA) named = KAV_KEY_ALGO_RSA;
    if (csr->signer_algo == KAV_X509_SIGNER_ALGO_ED25519) named = KAV_KEY_ALGO_ED25519;
    const bool ok = kav_keypair_verify_tbs(key, named, csr->hash_algo, csr->inhouse_csrinfo_der,
                                           csr->inhouse_csrinfo_der_len, csr->inhouse_signature,
                                           csr->inhouse_signature_len);
    KavCKeyPair_destroy(key);
    return ok;
}

// Accepts null, and also a partly filled request, because the parser's guard calls it when a copy
// fails. The subject is embedded in the struct, so its contents must be freed before the struct
// itself.
void KavCCertRequest_destroy(KavCCertRequest_t *csr) {
    if (csr == nullptr) return;
    KavCCertSubject_free(&csr->inhouse_subject);
    kav_mem_free(csr->inhouse_spki_der);
    kav_mem_free(csr->inhouse_csrinfo_der);
    kav_mem_free(csr->inhouse_signature);
    kav_mem_free(csr);
}
