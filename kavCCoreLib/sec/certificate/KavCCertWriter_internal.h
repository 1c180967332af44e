// kavCCoreLib/sec/certificate/KavCCertWriter_internal.h
#pragma once
// Pieces shared by the request writer and the certificate encoder: the
// signature algorithm identifiers, names checked against their string types,
// validity times, key identifiers and the signed envelope both wear.
#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstddef>
#include <cstdint>

// 9999-12-31T23:59:59Z, the last instant a GeneralizedTime can name (RFC
// 5280 uses it for "no well-defined expiration date").
constexpr int64_t KAV_CERT_LAST_TIME = 253402300799;

// The signature AlgorithmIdentifier for a key family and digest: Ed25519
// ignores the digest; RSA and EC take 23, 24 or 25 (RSA with a NULL
// parameter). KAV_PARAM_ERR for anything else, RSASSA-PSS included.
kav_c_status_t _kav_cert_signature_oid(KavCX509SignerAlgo_t family, int32_t hash_algo, const char **out_oid,
                                       bool *out_with_null);
kav_c_status_t _kav_cert_write_algorithm(KavCAsn1Encoder_t *enc, const char *oid, bool with_null);
// The certificate family a key pair signs with.
kav_c_status_t _kav_cert_signer_family(const KavCKeyPair_t *keypair, KavCX509SignerAlgo_t *out_family);

// True when every set field fits the string type it is written in: UTF-8
// without NUL for the UTF8String fields, two PrintableString characters for
// the country. The common name is required.
bool _kav_cert_name_fits(const KavCCertSubject_t *name);
// A Name of one RelativeDistinguishedName per set field, in the order
// common name, organization, unit, country, state, locality, e-mail.
// KAV_PARAM_ERR when the name does not fit (see above).
kav_c_status_t _kav_cert_write_name(KavCAsn1Encoder_t *enc, const KavCCertSubject_t *name);
// A dNSName: 1 to 1024 IA5 characters, printable and without spaces.
bool _kav_cert_dns_name_fits(const char *name);

// UTCTime for the years 1950 to 2049, GeneralizedTime up to
// KAV_CERT_LAST_TIME; KAV_PARAM_ERR outside 1950-01-01 .. 9999-12-31.
kav_c_status_t _kav_cert_write_time(KavCAsn1Encoder_t *enc, int64_t utc_seconds);

// The 20-byte SHA-1 of the subjectPublicKey bits of a SubjectPublicKeyInfo
// (RFC 5280 4.2.1.2, method 1).
kav_c_status_t _kav_cert_key_id_from_spki(const uint8_t *spki_der, size_t spki_der_len, uint8_t out_id[20]);

// SEQUENCE { tbs bytes, AlgorithmIdentifier, BIT STRING signature } in a new
// buffer (kav_mem_free): the envelope of certificates and requests alike.
kav_c_status_t _kav_cert_wrap_signed(const uint8_t *tbs, size_t tbs_len, const char *alg_oid, bool alg_null,
                                     const uint8_t *sig, size_t sig_len, uint8_t **out_der, size_t *out_der_len);

// Builds a value with `body` into its own encoder and appends the result
// to `enc` through `wrap` (which receives the finished bytes).
template <class Body, class Wrap>
kav_c_status_t _kav_cert_with_built(Body body, Wrap wrap) {
    KavCAsn1Encoder_t *inner = KavCAsn1Encoder_create();
    if (inner == nullptr) return KAV_MEM_ERR;
    auto release = kav::scope_exit([&] { KavCAsn1Encoder_destroy(inner); });
    kav_c_status_t st = body(inner);
    uint8_t *value = nullptr;
    size_t value_len = 0;
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(inner, &value, &value_len);
    if (st != KAV_OK) return st;
    auto freeValue = kav::scope_exit([&] { kav_mem_free(value); });
    return wrap(value, value_len);
}

// Extension ::= SEQUENCE { extnID, critical (only when TRUE), OCTET STRING }
// whose value `body` writes.
template <class Body>
kav_c_status_t _kav_cert_write_extension(KavCAsn1Encoder_t *enc, const char *oid, bool critical, Body body) {
    return _kav_cert_with_built(body, [&](const uint8_t *value, size_t value_len) {
        kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, oid);
        if (st == KAV_OK && critical) st = KavCAsn1Encoder_writeBoolean(enc, true);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeOctetString(enc, value, value_len);
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
        return st;
    });
}
