// kavCCoreLib/sec/certificate/KavCCertWriter.cpp
#include "kavCCoreLib/sec/certificate/KavCCertWriter_internal.h"

#include "kavCCoreLib/asn1/KavCAsn1_internal.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/string/KavCFormat.h"

#include <cstring>

namespace {

// The last instant the DER encoder's own time writer takes.
constexpr int64_t kEncoderLastTime = 32535215999;  // 3000-12-31T23:59:59Z
// A UTCTime has two year digits, and RFC 5280 reads them as 1950 to 2049. An instant in 1949 would
// be written as 49 and read back as 2049, so anything earlier than this is refused.
constexpr int64_t kFirstTime = -631152000;         // 1950-01-01T00:00:00Z

// The length comes from strlen, so the check covers exactly the bytes _kav_cert_write_name later
// passes to the encoder, which measures the value the same way.
bool utf8Fits(const char *s) {
    return kav_utf8_validate(s, std::strlen(s));
}

// X.520 CountryName ::= PrintableString (SIZE (2)).
bool countryFits(const char *s) {
    // The length goes first: it makes s[0] and s[1] valid to read, and it turns down an empty
    // country as well as a spelled-out one.
    if (std::strlen(s) != 2) return false;
    for (size_t i = 0; i < 2; ++i) {
        const char c = s[i];
        const bool printable = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               std::strchr(" '()+,-./:=?", c) != nullptr;
        // strchr also finds the terminating NUL of its set, so a zero character would count as
        // printable there; the second test rules that out independently of the length check above.
        if (!printable || c == '\0') return false;
    }
    return true;
}

// One attribute of a name: the OID it is written under and whether it goes out as a
// PrintableString (true) or a UTF8String (false).
struct NameField {
    const char *oid;
    bool printable;
};
// Row i describes out[i] of nameValues, and the rows are written in this order. Both must change
// together: row 3 is the country, and shifting it alone would hold another field to two characters
// and write it under 2.5.4.6.
constexpr NameField kNameFields[7] = {
    {"2.5.4.3", false}, {"2.5.4.10", false}, {"2.5.4.11", false}, {"2.5.4.6", true},
    {"2.5.4.8", false}, {"2.5.4.7", false},  {"1.2.840.113549.1.9.1", false},
};

// Lines the fields up with kNameFields. The pointers are borrowed from the subject, and an unset
// field stays null so that the loops can skip it.
void nameValues(const KavCCertSubject_t *n, const char *out[7]) {
    out[0] = n->common_name;
    out[1] = n->organization;
    out[2] = n->organizational_unit;
    out[3] = n->country;
    out[4] = n->state;
    out[5] = n->locality;
    out[6] = n->email_address;
}

}  // namespace

// On KAV_PARAM_ERR out_oid is left as it was, so callers must look at the status before using it.
// For RSA and EC the digests 23, 24 and 25 select consecutive last arcs: 11, 12, 13 under the RSA
// prefix and 2, 3, 4 under the ECDSA one.
kav_c_status_t _kav_cert_signature_oid(KavCX509SignerAlgo_t family, int32_t hash_algo, const char **out_oid,
                                       bool *out_with_null) {
    *out_with_null = false;
    switch (family) {
    // Returns before hash_algo is looked at, so any digest value passes for this family.
    case KAV_X509_SIGNER_ALGO_ED25519: *out_oid = "1.3.101.112"; return KAV_OK;
    case KAV_X509_SIGNER_ALGO_RSA:
        *out_with_null = true;
        switch (hash_algo) {
        case 23: *out_oid = "1.2.840.113549.1.1.11"; return KAV_OK;
        case 24: *out_oid = "1.2.840.113549.1.1.12"; return KAV_OK;
        case 25: *out_oid = "1.2.840.113549.1.1.13"; return KAV_OK;
        default: return KAV_PARAM_ERR;
        }
    case KAV_X509_SIGNER_ALGO_EC:
        switch (hash_algo) {
        case 23: *out_oid = "1.2.840.10045.4.3.2"; return KAV_OK;
        case 24: *out_oid = "1.2.840.10045.4.3.3"; return KAV_OK;
        case 25: *out_oid = "1.2.840.10045.4.3.4"; return KAV_OK;
        default: return KAV_PARAM_ERR;
        }
    default: return KAV_PARAM_ERR;
    }
}

// Each step runs only if the previous one succeeded. A failure part way leaves the SEQUENCE open
// in enc, so the caller has to give up that encoder rather than write on.
kav_c_status_t _kav_cert_write_algorithm(KavCAsn1Encoder_t *enc, const char *oid, bool with_null) {
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, oid);
    if (st == KAV_OK && with_null) st = KavCAsn1Encoder_writeNull(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    return st;
}

// Bridges the key pair's algorithm to the family _kav_cert_signature_oid expects. An RSA key maps
// to the plain RSA family, never to the PSS one.
kav_c_status_t _kav_cert_signer_family(const KavCKeyPair_t *keypair, KavCX509SignerAlgo_t *out_family) {
    KavCKeyAlgo_t algo;
    const kav_c_status_t st = KavCKeyPair_getAlgo(keypair, &algo);
    if (st != KAV_OK) return st;
    switch (algo) {
    case KAV_KEY_ALGO_RSA: *out_family = KAV_X509_SIGNER_ALGO_RSA; return KAV_OK;
    case KAV_KEY_ALGO_EC: *out_family = KAV_X509_SIGNER_ALGO_EC; return KAV_OK;
    case KAV_KEY_ALGO_ED25519: *out_family = KAV_X509_SIGNER_ALGO_ED25519; return KAV_OK;
    default: return KAV_PARAM_ERR;
    }
}

// An unset optional field is skipped, but one set to an empty string is still checked: an empty
// country fails, since it does not have two characters.
bool _kav_cert_name_fits(const KavCCertSubject_t *name) {
    if (name == nullptr || name->common_name == nullptr) return false;
    const char *values[7];
    nameValues(name, values);
    for (size_t i = 0; i < 7; ++i) {
        if (values[i] == nullptr) continue;
        if (!(kNameFields[i].printable ? countryFits(values[i]) : utf8Fits(values[i]))) return false;
    }
    return true;
}

kav_c_status_t _kav_cert_write_name(KavCAsn1Encoder_t *enc, const KavCCertSubject_t *name) {
    // The whole name is checked before the first byte is written, so a refused name leaves enc
    // untouched.
    if (!_kav_cert_name_fits(name)) return KAV_PARAM_ERR;
    const char *values[7];
    nameValues(name, values);
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    for (size_t i = 0; st == KAV_OK && i < 7; ++i) {
        if (values[i] == nullptr) continue;
        const auto *bytes = reinterpret_cast<const uint8_t *>(values[i]);
        const size_t len = std::strlen(values[i]);
        // Every set field gets a SET of its own with a single SEQUENCE inside. DER orders the
        // members of a SET by their encoding, and with one member there is nothing to sort.
        st = KavCAsn1Encoder_beginSet(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, kNameFields[i].oid);
        if (st == KAV_OK) {
            st = kNameFields[i].printable ? KavCAsn1Encoder_writePrintableString(enc, bytes, len)
                                          : KavCAsn1Encoder_writeUtf8String(enc, bytes, len);
        }
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
        if (st == KAV_OK) st = KavCAsn1Encoder_endSet(enc);
    }
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    return st;
}

bool _kav_cert_dns_name_fits(const char *name) {
    if (name == nullptr) return false;
    const size_t len = std::strlen(name);
    if (len == 0 || len > 1024) return false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Besides spaces and control characters this turns away every byte above 0x7E, so an
        // internationalized name has to arrive in its ASCII "xn--" form. The '*' of a wildcard
        // (0x2A) is within the range.
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

kav_c_status_t _kav_cert_write_time(KavCAsn1Encoder_t *enc, int64_t t) {
    if (t < kFirstTime || t > KAV_CERT_LAST_TIME) return KAV_PARAM_ERR;
    // The encoder's writer covers 1970 to 3000. What is left for the code below is 1950 to 1969
    // and 3001 to 9999.
    if (t >= 0 && t <= kEncoderLastTime) return KavCAsn1Encoder_writeTime(enc, static_cast<time_t>(t));
    // Before 1970 or after 3000: the same forms, written here.
    const int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    // The day count is rounded down, not toward zero, so secs stays within 0 to 86399 for negative
    // times too. For t = -1, days is -1 and secs is 86399: 23:59:59 on 1969-12-31.
    const int64_t secs = t - days * 86400;
    int64_t year;
    unsigned month, day;
    _kav_asn1_civil_from_days(days, &year, &month, &day);
    const int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60),
              second = static_cast<int>(secs % 60);
    char text[20];
    int n;
    uint32_t tag;
    // RFC 5280 wants UTCTime through 2049 and GeneralizedTime from 2050 on. Continuing the
    // example, t = -1 gives "691231235959Z", 13 characters; the four-digit form takes 15, so both
    // fit in text.
    if (year <= 2049) {
        n = kav_snprintf(text, sizeof text, "%02d%02u%02u%02d%02d%02dZ", static_cast<int>(year % 100), month, day,
                          hour, minute, second);
        tag = KAV_ASN1_TAG_UTC_TIME;
    } else {
        n = kav_snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02dZ", static_cast<int>(year), month, day, hour,
                          minute, second);
        tag = KAV_ASN1_TAG_GENERALIZED_TIME;
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return KAV_INTERNAL_ERR;
    return KavCAsn1Encoder_writePrimitiveTagged(enc, KAV_ASN1_CLASS_UNIVERSAL, tag,
                                                reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(n));
}

// Only the key bits are hashed, without the algorithm in front of them. The pointers into spki_der
// are borrowed, so nothing is freed here.
kav_c_status_t _kav_cert_key_id_from_spki(const uint8_t *spki_der, size_t spki_der_len, uint8_t out_id[20]) {
    KavCAsn1Decoder_t d;
    KavCAsn1Tlv_t t;
    kav_c_status_t st = kav_cert::readSole(spki_der, spki_der_len, &d, &t);
    if (st != KAV_OK) return st;
    if (!kav_cert::isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    if ((st = KavCAsn1Decoder_enterConstructed(&d, &t)) != KAV_OK) return st;
    KavCAsn1Tlv_t alg, bits;
    // The AlgorithmIdentifier is read just to step past it to the BIT STRING.
    if ((st = KavCAsn1Decoder_readNext(&d, &alg)) != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readNext(&d, &bits)) != KAV_OK) return st;
    const uint8_t *key = nullptr;
    size_t key_len = 0;
    if ((st = KavCAsn1Decoder_readBitString(&bits, &key, &key_len)) != KAV_OK) return st;
    return KavCSha1_hash(key, key_len, out_id);
}

kav_c_status_t _kav_cert_wrap_signed(const uint8_t *tbs, size_t tbs_len, const char *alg_oid, bool alg_null,
                                     const uint8_t *sig, size_t sig_len, uint8_t **out_der, size_t *out_der_len) {
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    if (enc == nullptr) return KAV_MEM_ERR;
    auto release = kav::scope_exit([&] { KavCAsn1Encoder_destroy(enc); });
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    // The tbs bytes go in exactly as they were signed; encoding their content anew could change a
    // byte and break the signature.
    if (st == KAV_OK) st = KavCAsn1Encoder_writeRawDer(enc, tbs, tbs_len);
    if (st == KAV_OK) st = _kav_cert_write_algorithm(enc, alg_oid, alg_null);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeBitString(enc, sig, sig_len);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    // Runs after the outer SEQUENCE is closed. The caller gets the finished buffer, while the
    // guard above destroys the encoder on success and failure alike.
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(enc, out_der, out_der_len);
    return st;
}
