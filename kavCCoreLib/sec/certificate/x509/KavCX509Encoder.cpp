// kavCCoreLib/sec/certificate/x509/KavCX509Encoder.cpp
#include "kavCCoreLib/sec/certificate/x509/KavCX509Encoder.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertWriter_internal.h"

#include <cstring>

namespace {

// Builds the DER body of a version 3 certificate, the part that gets signed, from a parameter
// record and an optional profile. Both encode entry points meet in _kav_x509_encode_tbs, which
// checks the parameters, trims the serial and looks up the signature algorithm before it creates
// an encoder, then writes the fields in the fixed X.509 order. One status value is threaded
// through the writing steps, so after the first failure the remaining writes are skipped and that
// status is returned. The profile checks are also public and hold no state, so a profile can be
// tested before encoding.
typedef KavCAsn1Encoder_t Enc;

constexpr uint8_t kEcPublicKeyOid[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// The bytes that come before the raw key; spkiIsEd25519 matches them as a prefix.
constexpr uint8_t kEd25519SpkiHeader[] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

constexpr const char *kOidBasicConstraints = "2.5.29.19";
constexpr const char *kOidKeyUsage = "2.5.29.15";
constexpr const char *kOidExtKeyUsage = "2.5.29.37";
constexpr const char *kOidSubjectKeyId = "2.5.29.14";
constexpr const char *kOidAuthorityKeyId = "2.5.29.35";
constexpr const char *kOidSubjectAltName = "2.5.29.17";
constexpr const char *kOidCertificatePolicies = "2.5.29.32";
constexpr const char *kOidCrlDistributionPoints = "2.5.29.31";
constexpr const char *kOidAuthorityInfoAccess = "1.3.6.1.5.5.7.1.1";
constexpr const char *kOidServerAuth = "1.3.6.1.5.5.7.3.1";
constexpr const char *kOidClientAuth = "1.3.6.1.5.5.7.3.2";
constexpr const char *kOidOcsp = "1.3.6.1.5.5.7.48.1";
constexpr const char *kOidCaIssuers = "1.3.6.1.5.5.7.48.2";

// Looks at fixed offsets instead of parsing. A total of at most 127 bytes means the outer DER
// length takes one octet, so the algorithm SEQUENCE starts at offset 2 and its OID at offset 4.
// The lower bound of 14 keeps the nine-byte compare, which reads offsets 4 to 12, inside the
// buffer.
bool spkiIsEc(const uint8_t *spki, size_t len) {
    return len >= 14 && len <= 127 && spki[0] == 0x30 && spki[2] == 0x30 &&
           std::memcmp(spki + 4, kEcPublicKeyOid, sizeof kEcPublicKeyOid) == 0;
}

// An Ed25519 key info has one fixed size: the 12 header bytes plus a 32-byte key make 44. The
// length test comes first, so the compare cannot read past a short buffer.
bool spkiIsEd25519(const uint8_t *spki, size_t len) {
    return len == 44 && std::memcmp(spki, kEd25519SpkiHeader, sizeof kEd25519SpkiHeader) == 0;
}

// Used when no profile sets the bits. A CA gets 0x60 whatever its key type. Otherwise keys
// recognised as EC or Ed25519 get 0x1, because they cannot encipher a key, and other keys get 0x5.
uint32_t defaultKeyUsageBits(bool is_ca, const uint8_t *spki, size_t len) {
    if (is_ca) return KAV_X509_KU_KEY_CERT_SIGN | KAV_X509_KU_CRL_SIGN;
    if (spkiIsEc(spki, len) || spkiIsEd25519(spki, len)) return KAV_X509_KU_DIGITAL_SIGNATURE;
    return KAV_X509_KU_DIGITAL_SIGNATURE | KAV_X509_KU_KEY_ENCIPHERMENT;
}

// The minimal named-bit BIT STRING: as many data bytes as the highest set
// bit needs, the bits below it counted as unused.
kav_c_status_t buildKeyUsageBits(Enc *enc, uint32_t bits) {
    // Zero is refused because there would be no highest bit to size the string by, and RFC 5280
    // wants at least one bit set. Above 0x1FF there are no named bits, and content has room for
    // just two data bytes.
    if (bits == 0 || bits > 0x1FF) return KAV_PARAM_ERR;
    unsigned high = 0;
    for (unsigned i = 0; i < 9; ++i) {
        if ((bits >> i) & 1U) high = i;
    }
    // The first octet counts the unused low bits of the last data byte. For 0x5 the highest bit is
    // 2, so it is 7 - 2 = 5; for 0x100 the highest bit is 8, so it is 7 - 0 = 7.
    uint8_t content[3] = {static_cast<uint8_t>(7 - high % 8), 0, 0};
    for (unsigned i = 0; i <= high; ++i) {
        // Named bit 0 is the most significant bit of the first byte, so the order is mirrored: 0x5
        // becomes 0x80 | 0x20 = 0xA0, and 0x60 becomes 0x04 | 0x02 = 0x06. Bit 8 lands in the
        // second data byte as 0x80.
        if ((bits >> i) & 1U) content[1 + i / 8] = static_cast<uint8_t>(content[1 + i / 8] | (0x80U >> (i % 8)));
    }
    return KavCAsn1Encoder_writePrimitiveTagged(enc, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_BIT_STRING, content,
                                                2 + high / 8);
}

// Writes a GeneralName alternative with an implicit context tag: 1 is an email address, 2 a DNS
// name, 6 a URI. The characters are not checked here, so the text must already have passed
// checkParams; the terminating NUL is not written.
kav_c_status_t writeText(Enc *enc, uint32_t context_tag, const char *text) {
    return KavCAsn1Encoder_writePrimitiveTagged(enc, KAV_ASN1_CLASS_CONTEXT, context_tag,
                                                reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

// Accepts printable ASCII without the space, 0x21 to 0x7E, which stays within what an IA5String
// may hold. Null, empty and overlong text is refused.
bool textFits(const char *s) {
    if (s == nullptr) return false;
    const size_t len = std::strlen(s);
    if (len == 0 || len > KAV_CERT_PROFILE_MAX_TEXT) return false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

// Requires exactly one '@' with something on both sides: "a@b" passes, while "@b", "a@" and
// "a@b@c" do not. The domain is not examined further.
bool emailFits(const char *s) {
    if (!textFits(s)) return false;
    const char *at = std::strchr(s, '@');
    return at != nullptr && at != s && at[1] != '\0' && std::strchr(at + 1, '@') == nullptr;
}

// Selects which syntax check listFits applies to the entries of a list.
enum class ItemKind { Oid, Email, Uri };

bool listFits(const char *const *items, size_t count, ItemKind kind) {
    // An empty list passes whatever its pointer is, so unused profile lists may stay null. With a
    // count above zero the pointer must be set.
    if (count == 0) return true;
    if (items == nullptr || count > KAV_CERT_PROFILE_MAX_ITEMS) return false;
    for (size_t i = 0; i < count; ++i) {
        const char *s = items[i];
        if (s == nullptr || s[0] == '\0' || std::strlen(s) > KAV_CERT_PROFILE_MAX_TEXT) return false;
        switch (kind) {
        case ItemKind::Oid:
            if (!KavCCertProfile_isValidOid(s)) return false;
            break;
        case ItemKind::Email:
            if (!emailFits(s)) return false;
            break;
        case ItemKind::Uri:
            if (!textFits(s)) return false;
            break;
        }
    }
    return true;
}

// The value of an extended key usage extension: one SEQUENCE of OIDs, given as dotted text.
kav_c_status_t writeOidSequence(Enc *v, const char *const *oids, size_t count) {
    kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
    for (size_t i = 0; s == KAV_OK && i < count; ++i) s = KavCAsn1Encoder_writeObjectIdentifier(v, oids[i]);
    if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
    return s;
}

// Writes the extensions one after another into the SEQUENCE the caller has opened. Basic
// constraints and key usage are written for each certificate, so that SEQUENCE is not empty on
// success. Parameters must have passed checkParams, since list pointers and texts are used here
// without further tests.
kav_c_status_t writeExtensions(Enc *enc, const KavCX509EncoderParams_t *p) {
    const KavCCertProfile_t *prof = p->profile;
    kav_c_status_t st = _kav_cert_write_extension(enc, kOidBasicConstraints, true, [&](Enc *v) {
        kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
        // For a non-CA the SEQUENCE stays empty: cA defaults to FALSE, and DER leaves default
        // values out. A path length has meaning just for a CA, and a negative one means no limit
        // is written.
        if (s == KAV_OK && p->is_ca) s = KavCAsn1Encoder_writeBoolean(v, true);
        if (s == KAV_OK && p->is_ca && p->path_len >= 0) s = KavCAsn1Encoder_writeIntegerI64(v, p->path_len);
        if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
        return s;
    });
    // A key_usage of 0 in the profile means "not set" and falls back to the same defaults as
    // having no profile.
    const uint32_t ku = prof != nullptr && prof->key_usage != 0
                            ? prof->key_usage
                            : defaultKeyUsageBits(p->is_ca, p->spki_der, p->spki_der_len);
    if (st == KAV_OK) {
        st = _kav_cert_write_extension(enc, kOidKeyUsage, true, [&](Enc *v) { return buildKeyUsageBits(v, ku); });
    }
    // Without a profile, an end-entity certificate is made usable for both TLS server and client
    // authentication, and a CA gets no extended key usage. With a profile this branch is skipped
    // and its own list decides, so the extension is never written twice; an empty list leaves it
    // out.
    if (st == KAV_OK && prof == nullptr && !p->is_ca) {
        const char *const usages[] = {kOidServerAuth, kOidClientAuth};
        st = _kav_cert_write_extension(enc, kOidExtKeyUsage, false,
                                       [&](Enc *v) { return writeOidSequence(v, usages, 2); });
    }
    if (st == KAV_OK && prof != nullptr && prof->ext_key_usage_count != 0) {
        st = _kav_cert_write_extension(enc, kOidExtKeyUsage, prof->ext_key_usage_critical, [&](Enc *v) {
            return writeOidSequence(v, prof->ext_key_usage, prof->ext_key_usage_count);
        });
    }
    if (st == KAV_OK && p->subject_key_id != nullptr && p->subject_key_id_len != 0) {
        st = _kav_cert_write_extension(enc, kOidSubjectKeyId, false, [&](Enc *v) {
            return KavCAsn1Encoder_writeOctetString(v, p->subject_key_id, p->subject_key_id_len);
        });
    }
    if (st == KAV_OK && p->authority_key_id != nullptr && p->authority_key_id_len != 0) {
        st = _kav_cert_write_extension(enc, kOidAuthorityKeyId, false, [&](Enc *v) {
            kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
            if (s == KAV_OK) {
                // keyIdentifier is an implicitly tagged [0] field, so the key id bytes follow the
                // tag directly with no inner OCTET STRING header.
                s = KavCAsn1Encoder_writePrimitiveTagged(v, KAV_ASN1_CLASS_CONTEXT, 0, p->authority_key_id,
                                                         p->authority_key_id_len);
            }
            if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            return s;
        });
    }
    const size_t emails = prof != nullptr ? prof->san_email_count : 0;
    const size_t uris = prof != nullptr ? prof->san_uri_count : 0;
    // DNS names come from the parameters and are written with or without a profile; emails and
    // URIs come from the profile. The extension is left out when all three are empty, because
    // GeneralNames must hold at least one name.
    if (st == KAV_OK && p->dns_name_count + emails + uris != 0) {
        st = _kav_cert_write_extension(enc, kOidSubjectAltName, false, [&](Enc *v) {
            kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
            for (size_t i = 0; s == KAV_OK && i < p->dns_name_count; ++i) s = writeText(v, 2, p->dns_names[i]);
            for (size_t i = 0; s == KAV_OK && i < emails; ++i) s = writeText(v, 1, prof->san_emails[i]);
            for (size_t i = 0; s == KAV_OK && i < uris; ++i) s = writeText(v, 6, prof->san_uris[i]);
            if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            return s;
        });
    }
    if (prof == nullptr) return st;
    if (st == KAV_OK && prof->policy_count != 0) {
        st = _kav_cert_write_extension(enc, kOidCertificatePolicies, false, [&](Enc *v) {
            kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
            for (size_t i = 0; s == KAV_OK && i < prof->policy_count; ++i) {
                // Each policy is a PolicyInformation SEQUENCE holding just its OID; no qualifiers
                // are written.
                s = KavCAsn1Encoder_beginSequence(v);
                if (s == KAV_OK) s = KavCAsn1Encoder_writeObjectIdentifier(v, prof->policies[i]);
                if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            }
            if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            return s;
        });
    }
    if (st == KAV_OK && prof->crl_distribution_point_count != 0) {
        st = _kav_cert_write_extension(enc, kOidCrlDistributionPoints, false, [&](Enc *v) {
            kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
            for (size_t i = 0; s == KAV_OK && i < prof->crl_distribution_point_count; ++i) {
                s = KavCAsn1Encoder_beginSequence(v);
                // Each URI gets its own DistributionPoint. The outer [0] is the distributionPoint
                // field, and the inner [0] is its fullName choice. fullName is implicitly tagged
                // in the standard, so its tag replaces the GeneralNames SEQUENCE header and the
                // URI goes straight inside; adding a SEQUENCE here would break the encoding.
                if (s == KAV_OK) s = KavCAsn1Encoder_beginExplicitTag(v, KAV_ASN1_CLASS_CONTEXT, 0);
                if (s == KAV_OK) s = KavCAsn1Encoder_beginExplicitTag(v, KAV_ASN1_CLASS_CONTEXT, 0);
                if (s == KAV_OK) s = writeText(v, 6, prof->crl_distribution_points[i]);
                if (s == KAV_OK) s = KavCAsn1Encoder_endExplicitTag(v);
                if (s == KAV_OK) s = KavCAsn1Encoder_endExplicitTag(v);
                if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            }
            if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            return s;
        });
    }
    if (st == KAV_OK && prof->ocsp_uri_count + prof->ca_issuer_uri_count != 0) {
        st = _kav_cert_write_extension(enc, kOidAuthorityInfoAccess, false, [&](Enc *v) {
            kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
            const struct {
                const char *method;
                const char *const *uris;
                size_t count;
            } groups[] = {{kOidOcsp, prof->ocsp_uris, prof->ocsp_uri_count},
                          {kOidCaIssuers, prof->ca_issuer_uris, prof->ca_issuer_uri_count}};
            // Both kinds share one extension, OCSP entries first. The status is tested in the
            // inner loop, so a failure in the first group also skips the second.
            for (const auto &g : groups) {
                for (size_t i = 0; s == KAV_OK && i < g.count; ++i) {
                    s = KavCAsn1Encoder_beginSequence(v);
                    if (s == KAV_OK) s = KavCAsn1Encoder_writeObjectIdentifier(v, g.method);
                    if (s == KAV_OK) s = writeText(v, 6, g.uris[i]);
                    if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
                }
            }
            if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            return s;
        });
    }
    return st;
}

// The serial must be a positive INTEGER whose content takes at most 20
// octets (RFC 5280 4.1.2.2), sign octet included.
bool serialFits(const uint8_t *serial, size_t len, const uint8_t **out_start, size_t *out_len) {
    // Leading zeros add nothing to the value, so they do not count towards the limit. The result
    // points into the caller's buffer, past them.
    while (len != 0 && serial[0] == 0) {
        ++serial;
        --len;
    }
    // Nothing left means the serial was zero, which is not positive.
    if (len == 0) return false;
    // A set top bit would make the INTEGER negative, so DER puts a 0x00 in front. Twenty bytes
    // starting with 0x7F take 20 octets and fit; twenty starting with 0x80 take 21 and are
    // refused.
    const size_t octets = len + ((serial[0] & 0x80) != 0 ? 1 : 0);
    if (octets > KAV_X509_MAX_SERIAL_OCTETS) return false;
    *out_start = serial;
    *out_len = len;
    return true;
}

// Refuses bad input before anything is encoded. The serial's size is left to serialFits, and the
// algorithm pair to the OID lookup.
kav_c_status_t checkParams(const KavCX509EncoderParams_t *p, bool have_issuer_der) {
    if (p->serial_be == nullptr || p->serial_len == 0 || p->spki_der == nullptr || p->spki_der_len == 0) {
        return KAV_PARAM_ERR;
    }
    // With a ready-made issuer DER, params->issuer is not used, so it is not checked either.
    if (!have_issuer_der && !_kav_cert_name_fits(p->issuer)) return KAV_PARAM_ERR;
    if (!_kav_cert_name_fits(p->subject)) return KAV_PARAM_ERR;
    if (p->dns_names == nullptr && p->dns_name_count != 0) return KAV_PARAM_ERR;
    // dNSName is an IA5String; what does not fit is refused with or without
    // a profile.
    for (size_t i = 0; i < p->dns_name_count; ++i) {
        if (!_kav_cert_dns_name_fits(p->dns_names[i])) return KAV_PARAM_ERR;
    }
    const KavCCertProfile_t *prof = p->profile;
    if (prof == nullptr) return KAV_OK;
    if (KavCCertProfile_validate(prof, p->is_ca) != KAV_OK) return KAV_PARAM_ERR;
    // The mask 0x63 leaves the signing uses: digital signature, non-repudiation, certificate and
    // CRL signing. Ed25519 only signs, so key agreement (0x10), for example, is refused. These
    // key-type tests sit here because KavCCertProfile_validate does not see the key.
    if (spkiIsEd25519(p->spki_der, p->spki_der_len) && (prof->key_usage & ~0x63U) != 0) return KAV_PARAM_ERR;
    // EC keys cannot encipher, but key agreement stays allowed because they can serve for ECDH.
    if (spkiIsEc(p->spki_der, p->spki_der_len) &&
        (prof->key_usage & (KAV_X509_KU_KEY_ENCIPHERMENT | KAV_X509_KU_DATA_ENCIPHERMENT)) != 0) {
        return KAV_PARAM_ERR;
    }
    if (p->dns_name_count > KAV_CERT_PROFILE_MAX_ITEMS) return KAV_PARAM_ERR;
    return KAV_OK;
}

}  // namespace

kav_c_status_t _kav_x509_encode_tbs(const KavCX509EncoderParams_t *params, const uint8_t *issuer_name_der,
                                    size_t issuer_name_der_len, uint8_t **out_der, size_t *out_der_len) {
    if (params == nullptr || out_der == nullptr || out_der_len == nullptr) return KAV_PARAM_ERR;
    *out_der = nullptr;
    *out_der_len = 0;
    // Both pointer and length are needed; otherwise the issuer is encoded from params->issuer.
    const bool have_issuer_der = issuer_name_der != nullptr && issuer_name_der_len != 0;
    kav_c_status_t st = checkParams(params, have_issuer_der);
    if (st != KAV_OK) return st;
    const uint8_t *serial = nullptr;
    size_t serial_len = 0;
    if (!serialFits(params->serial_be, params->serial_len, &serial, &serial_len)) return KAV_PARAM_ERR;
    const char *alg_oid = nullptr;
    bool alg_null = false;
    if ((st = _kav_cert_signature_oid(params->signer_algo, params->hash_algo, &alg_oid, &alg_null)) != KAV_OK) {
        return st;
    }

    Enc *enc = KavCAsn1Encoder_create();
    if (enc == nullptr) return KAV_MEM_ERR;
    // From here each return destroys the encoder, including the failure paths. The returns above
    // need no cleanup because nothing has been allocated by then.
    auto release = kav::scope_exit([&] { KavCAsn1Encoder_destroy(enc); });
    st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_beginExplicitTag(enc, KAV_ASN1_CLASS_CONTEXT, 0);
    // The version field counts from zero, so 2 means version 3, which the extensions below
    // require.
    if (st == KAV_OK) st = KavCAsn1Encoder_writeIntegerI64(enc, 2);
    if (st == KAV_OK) st = KavCAsn1Encoder_endExplicitTag(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeUnsignedIntegerBytes(enc, serial, serial_len);
    // This identifier must be byte-identical to the one outside the signed part, or
    // KavCX509Decoder_parse refuses the certificate. Whoever wraps this body must therefore use
    // the same OID and the same choice of NULL parameters.
    if (st == KAV_OK) st = _kav_cert_write_algorithm(enc, alg_oid, alg_null);
    if (st == KAV_OK) {
        // Raw bytes keep the issuer field exactly as the caller holds it, for instance an issuing
        // certificate's subject Name, where re-encoding could pick other string types and break a
        // byte-wise name match.
        st = have_issuer_der ? KavCAsn1Encoder_writeRawDer(enc, issuer_name_der, issuer_name_der_len)
                             : _kav_cert_write_name(enc, params->issuer);
    }
    if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = _kav_cert_write_time(enc, params->not_before);
    if (st == KAV_OK) st = _kav_cert_write_time(enc, params->not_after);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    if (st == KAV_OK) st = _kav_cert_write_name(enc, params->subject);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeRawDer(enc, params->spki_der, params->spki_der_len);
    // The extensions are an explicitly tagged [3] field, so a complete SEQUENCE goes inside the
    // tag.
    if (st == KAV_OK) st = KavCAsn1Encoder_beginExplicitTag(enc, KAV_ASN1_CLASS_CONTEXT, 3);
    if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = writeExtensions(enc, params);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_endExplicitTag(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(enc, out_der, out_der_len);
    return st;
}

// Passes no issuer DER, so params->issuer must be a valid name and is encoded from its strings.
kav_c_status_t KavCX509Encoder_encodeTbsCertificate(const KavCX509EncoderParams_t *params, uint8_t **out_der,
                                                    size_t *out_der_len) {
    return _kav_x509_encode_tbs(params, nullptr, 0, out_der, out_der_len);
}

// A null profile is valid and stands for the defaults.
kav_c_status_t KavCCertProfile_validate(const KavCCertProfile_t *profile, bool is_ca) {
    if (profile == nullptr) return KAV_OK;
    const uint32_t ku = profile->key_usage;
    if (ku > 0x1FF) return KAV_PARAM_ERR;
    // Zero skips both role tests, as the defaults already suit the role. Otherwise a CA must be
    // able to sign certificates, so 0x1 fails and 0x21 passes, and a non-CA may sign neither
    // certificates nor CRLs.
    if (ku != 0 && is_ca && (ku & KAV_X509_KU_KEY_CERT_SIGN) == 0) return KAV_PARAM_ERR;
    if (ku != 0 && !is_ca && (ku & (KAV_X509_KU_KEY_CERT_SIGN | KAV_X509_KU_CRL_SIGN)) != 0) return KAV_PARAM_ERR;
    // With no usages the extension is not written, so a critical flag would have nothing to apply
    // to.
    if (profile->ext_key_usage_critical && profile->ext_key_usage_count == 0) return KAV_PARAM_ERR;
    const bool ok = listFits(profile->ext_key_usage, profile->ext_key_usage_count, ItemKind::Oid) &&
                    listFits(profile->policies, profile->policy_count, ItemKind::Oid) &&
                    listFits(profile->san_emails, profile->san_email_count, ItemKind::Email) &&
                    listFits(profile->san_uris, profile->san_uri_count, ItemKind::Uri) &&
                    listFits(profile->crl_distribution_points, profile->crl_distribution_point_count, ItemKind::Uri) &&
                    listFits(profile->ocsp_uris, profile->ocsp_uri_count, ItemKind::Uri) &&
                    listFits(profile->ca_issuer_uris, profile->ca_issuer_uri_count, ItemKind::Uri);
    return ok ? KAV_OK : KAV_PARAM_ERR;
}

// Checks dotted decimal text arc by arc: "1.3.6" and "2.999" pass; "1", "1.40", "1..3", "1.03" and
// "1.3." fail.
bool KavCCertProfile_isValidOid(const char *dotted) {
    if (dotted == nullptr) return false;
    const size_t len = std::strlen(dotted);
    if (len == 0 || len > KAV_CERT_PROFILE_MAX_TEXT) return false;
    size_t arcs = 0;
    uint64_t first = 0;
    size_t pos = 0;
    while (true) {
        const size_t start = pos;
        uint64_t value = 0;
        while (pos < len && dotted[pos] >= '0' && dotted[pos] <= '9') {
            value = value * 10 + static_cast<uint64_t>(dotted[pos] - '0');
            // Tested after each digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and the 64-bit arithmetic cannot wrap.
            if (value > 0xFFFFFFFFULL) return false;
            ++pos;
        }
        const size_t digits = pos - start;
        // No digits means an empty arc or a foreign character. Leading zeros are refused so that
        // each OID has one spelling; a lone "0" is fine.
        if (digits == 0 || (digits > 1 && dotted[start] == '0')) return false;
        if (arcs == 0) {
            if (value > 2) return false;
            // DER packs the first two arcs into one number, 40 * first + second. Under 0 and 1 the
            // second arc must stay below 40, or "1.40" would give 80, the same as "2.0". Under 2
            // it has no such bound.
            first = value;
        } else if (arcs == 1 && first < 2 && value >= 40) {
            return false;
        }
        ++arcs;
        if (pos == len) break;
        if (dotted[pos] != '.') return false;
        ++pos;
        if (pos == len) return false;
    }
    return arcs >= 2;
}
