// kavCCoreLib/sec/certificate/x509/KavCX509Decoder.cpp
#include "kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

using kav_cert::isContext;
using kav_cert::isUniversal;

namespace {

// Decodes a DER X.509 certificate into a record that owns its own copy of the bytes, and serves
// the result through getters. KavCX509Decoder_parse makes the copy and parseInto walks it front to
// back: names, serial and text lists become separate allocations, while the TBS, subject, SPKI,
// key bits and signature stay pointers into the copy and live until KavCX509Decoder_destroy.
// Extensions pass through decodeExtension, which handles criticality and repeats, to decodeKnown,
// which picks a decoder by OID. Critical extensions that cannot be processed are collected in a
// list, and parseInto refuses the certificate if that list is not empty. No signature is verified
// here; the getters hand out what a verifier needs.
typedef KavCAsn1Decoder_t Dec;
typedef KavCAsn1Tlv_t Tlv;

// ---- string lists ----

void strListFree(StrList_t *list) {
    // The strings are separate allocations, so they go before the array that points to them.
    // Resetting both fields afterwards leaves a valid empty list that can be filled or freed
    // again.
    for (size_t i = 0; i < list->count; ++i) kav_mem_free(list->items[i]);
    kav_mem_free(list->items);
    list->items = nullptr;
    list->count = 0;
}

// Appends a NUL-terminated copy of the bytes, so the list does not depend on the source buffer. On
// failure the list keeps its old count and strings. KAV_PARAM_ERR means a full list or an embedded
// NUL, and KAV_MEM_ERR a failed allocation; decodeExtension relies on telling the two apart.
kav_c_status_t strListAppend(StrList_t *list, const uint8_t *bytes, size_t len) {
    if (list->count >= KAV_X509_LIST_MAX_ITEMS) return KAV_PARAM_ERR;
    // The items are read back as C strings, so a NUL inside would silently shorten the text that
    // later code compares.
    if (len != 0 && std::memchr(bytes, 0, len) != nullptr) return KAV_PARAM_ERR;
    char *copy = _kav_x509_strndup(bytes, len);
    if (copy == nullptr) return KAV_MEM_ERR;
    // The copy is made before the array grows, so a failure here has one loose allocation to
    // release. The array grows by one slot per call, which the item limit above keeps cheap.
    char **items = static_cast<char **>(kav_mem_realloc(list->items, (list->count + 1) * sizeof(char *)));
    if (items == nullptr) {
        kav_mem_free(copy);
        return KAV_MEM_ERR;
    }
    items[list->count] = copy;
    list->items = items;
    list->count += 1;
    return KAV_OK;
}

kav_c_status_t strListAppendText(StrList_t *list, const char *text) {
    return strListAppend(list, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

// Linear search by exact text. It serves the duplicate check on extension OIDs, where the list is
// bounded by KAV_X509_LIST_MAX_ITEMS.
bool strListHas(const StrList_t &list, const char *text) {
    for (size_t i = 0; i < list.count; ++i) {
        if (std::strcmp(list.items[i], text) == 0) return true;
    }
    return false;
}

// ---- small readers ----

kav_c_status_t readNext(Dec *d, Tlv *t) { return KavCAsn1Decoder_readNext(d, t); }

kav_c_status_t enter(Dec *d, const Tlv &t) { return KavCAsn1Decoder_enterConstructed(d, &t); }

// A BIT STRING with no unused bits.
kav_c_status_t readBits(const Tlv &t, const uint8_t **out, size_t *out_len) {
    return KavCAsn1Decoder_readBitString(&t, out, out_len);
}

// A non-negative INTEGER of 1 to 8 octets.
bool readSmallUnsigned(const Tlv &t, int64_t *out) {
    // Eight octets is the width of int64_t, and the first bit is the sign: content 00 80 reads as
    // 128, while 80 alone reads as -128 and is turned down. On false *out is left as it was.
    if (!isUniversal(t, KAV_ASN1_TAG_INTEGER, false) || t.content_len < 1 || t.content_len > 8) return false;
    int64_t v = 0;
    if (KavCAsn1Decoder_readIntegerI64(&t, &v) != KAV_OK || v < 0) return false;
    *out = v;
    return true;
}

// The content of a primitive universal OCTET STRING holding exactly one
// element, opened as its own decoder.
kav_c_status_t openSole(const uint8_t *content, size_t len, Dec *d, Tlv *t) {
    return kav_cert::readSole(content, len, d, t);
}

// ---- names ----

char **subjectField(KavCCertSubject_t *s, const char *oid) {
    // Maps an attribute OID to the byte offset of its char* field, so the name parser needs one
    // lookup rather than a branch per attribute. A new field also has to be added to
    // _kav_x509_copy_subject and KavCCertSubject_free, which list the fields themselves.
    static const struct {
        const char *oid;
        size_t offset;
    } kFields[] = {
        {"2.5.4.3", offsetof(KavCCertSubject_t, common_name)},
        {"2.5.4.10", offsetof(KavCCertSubject_t, organization)},
        {"2.5.4.11", offsetof(KavCCertSubject_t, organizational_unit)},
        {"2.5.4.6", offsetof(KavCCertSubject_t, country)},
        {"2.5.4.8", offsetof(KavCCertSubject_t, state)},
        {"2.5.4.7", offsetof(KavCCertSubject_t, locality)},
        {"1.2.840.113549.1.9.1", offsetof(KavCCertSubject_t, email_address)},
    };
    for (const auto &f : kFields) {
        if (std::strcmp(f.oid, oid) == 0) {
            return reinterpret_cast<char **>(reinterpret_cast<uint8_t *>(s) + f.offset);
        }
    }
    // Null tells the parser that this attribute has no field in the record; it is skipped and does
    // not count as an error.
    return nullptr;
}

}  // namespace

// Copies len bytes and adds a terminator; the caller owns the result. An empty input gives an
// empty string rather than null, so null means failure. Embedded NULs are copied as they are, so
// callers that need plain C text check for them first.
char *_kav_x509_strndup(const uint8_t *bytes, size_t len) {
    // With len at SIZE_MAX, len + 1 would wrap to 0 and the copy would run past a zero-sized
    // block.
    if (len == SIZE_MAX) return nullptr;
    char *copy = static_cast<char *>(kav_mem_alloc(len + 1));
    if (copy == nullptr) return nullptr;
    if (len != 0) std::memcpy(copy, bytes, len);
    copy[len] = '\0';
    return copy;
}

// Reads a whole Name element, header included, and fills the fields that subjectField knows. The
// output is cleared without freeing what it held, so pass a fresh or already freed record. On
// failure it is left empty.
kav_c_status_t _kav_x509_parse_name(const uint8_t *name_der, size_t name_der_len, KavCCertSubject_t *out) {
    *out = KavCCertSubject_t{};
    Dec d;
    Tlv name;
    kav_c_status_t st = kav_cert::readSole(name_der, name_der_len, &d, &name);
    if (st != KAV_OK) return st;
    if (!isUniversal(name, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    // From here on an early return frees the fields filled so far; the successful path disarms
    // this with release() at the end. The returns above need no cleanup because nothing has been
    // allocated yet.
    auto fail = kav::scope_exit([&] { KavCCertSubject_free(out); });
    if ((st = enter(&d, name)) != KAV_OK) return st;
    Tlv rdn;
    while ((st = readNext(&d, &rdn)) == KAV_OK) {
        if (!isUniversal(rdn, KAV_ASN1_TAG_SET, true)) return KAV_PARAM_ERR;
        // An RDN is a SET and may hold several attributes, so there are two loops: the outer one
        // over RDNs and the inner one over the type and value pairs of one RDN.
        if ((st = enter(&d, rdn)) != KAV_OK) return st;
        Tlv atv;
        while ((st = readNext(&d, &atv)) == KAV_OK) {
            if (!isUniversal(atv, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
            if ((st = enter(&d, atv)) != KAV_OK) return st;
            Tlv type, value;
            if ((st = readNext(&d, &type)) != KAV_OK) return st;
            if ((st = readNext(&d, &value)) != KAV_OK) return st;
            // The attribute's level is left before its content is judged, so that the continue
            // statements below resume at the next attribute and not inside this one.
            if ((st = KavCAsn1Decoder_exitConstructed(&d)) != KAV_OK) return st;
            char oid[64];
            if (KavCAsn1Decoder_readObjectIdentifier(&type, oid, sizeof oid) != KAV_OK) continue;
            // Values in other string types, such as BMPString, are passed over and not converted.
            // The field then stays null unless a later attribute of the same type has a supported
            // encoding.
            if (value.class_ != KAV_ASN1_CLASS_UNIVERSAL || value.constructed ||
                (value.tag_number != KAV_ASN1_TAG_UTF8_STRING && value.tag_number != KAV_ASN1_TAG_PRINTABLE_STRING &&
                 value.tag_number != KAV_ASN1_TAG_IA5_STRING)) {
                continue;
            }
            char **field = subjectField(out, oid);
            // The first usable value of a type wins. With two common names "a" and "b" the record
            // holds "a", and the second is skipped without an error.
            if (field == nullptr || *field != nullptr) continue;
            // A NUL inside the value would cut the C text short and let
            // "good.example\0.evil" pass for "good.example".
            if (value.content_len != 0 && std::memchr(value.content, 0, value.content_len) != nullptr) {
                KavCLog(1, "X.509: a name attribute holds a NUL byte -- refused\n");
                return KAV_PARAM_ERR;
            }
            *field = _kav_x509_strndup(value.content, value.content_len);
            if (*field == nullptr) return KAV_MEM_ERR;
        }
        // The inner loop stops on whatever is not KAV_OK; KAV_LIST_END is the normal end of the
        // SET, and other statuses are real read errors.
        if (st != KAV_LIST_END) return st;
        if ((st = KavCAsn1Decoder_exitConstructed(&d)) != KAV_OK) return st;
    }
    if (st != KAV_LIST_END) return st;
    fail.release();
    return KAV_OK;
}

// Deep copy: fields that are null in the source stay null, the others get their own allocation.
// The destination is cleared before the source is read and its old strings are not freed, so it
// must be a different record that holds nothing. On failure it is left empty.
kav_c_status_t _kav_x509_copy_subject(const KavCCertSubject_t *src, KavCCertSubject_t *dst) {
    *dst = KavCCertSubject_t{};
    // Both arrays must list the fields in the same order, since they are paired by index, and the
    // loop bound of 7 has to follow their length.
    const char *const from[] = {src->common_name, src->organization, src->organizational_unit, src->country,
                                src->state,       src->locality,     src->email_address};
    char **to[] = {&dst->common_name, &dst->organization, &dst->organizational_unit, &dst->country,
                   &dst->state,       &dst->locality,     &dst->email_address};
    for (size_t i = 0; i < 7; ++i) {
        if (from[i] == nullptr) continue;
        *to[i] = _kav_x509_strndup(reinterpret_cast<const uint8_t *>(from[i]), std::strlen(from[i]));
        if (*to[i] == nullptr) {
            KavCCertSubject_free(dst);
            return KAV_MEM_ERR;
        }
    }
    return KAV_OK;
}

// Searches the encoded TBSCertificate directly, without a decoder record. The value returned is
// the content of the extension's OCTET STRING and points into tbs_der, so it lives as long as that
// buffer. KAV_NONEXIST_ERR stands for a certificate without extensions, and kNonexist for a list
// that lacks this OID. The first match is the one used.
kav_c_status_t _kav_x509_find_extension(const uint8_t *tbs_der, size_t tbs_der_len, const char *oid,
                                        const uint8_t **out_value, size_t *out_value_len) {
    Dec d;
    Tlv t;
    kav_cert::derInit(&d, tbs_der, tbs_der_len);
    if (readNext(&d, &t) != KAV_OK || enter(&d, t) != KAV_OK) return KAV_PARAM_ERR;
    kav_c_status_t st;
    while ((st = readNext(&d, &t)) == KAV_OK) {
        // Steps over the fields in front of the extensions without checking them. The version is
        // also context-tagged, but as [0], so the tag number keeps it apart.
        if (isContext(t, 3, true)) break;
    }
    if (st == KAV_LIST_END) return KAV_NONEXIST_ERR;
    if (st != KAV_OK || enter(&d, t) != KAV_OK) return KAV_PARAM_ERR;
    if (readNext(&d, &t) != KAV_OK || !isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true) || enter(&d, t) != KAV_OK) {
        return KAV_PARAM_ERR;
    }
    while ((st = readNext(&d, &t)) == KAV_OK) {
        if (!isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
        // Each extension gets its own decoder over its content, so the main one stays at the list
        // level and the continue below needs no exit call.
        Dec e;
        kav_cert::derInit(&e, t.content, t.content_len);
        Tlv x;
        char text[64];
        if (readNext(&e, &x) != KAV_OK || KavCAsn1Decoder_readObjectIdentifier(&x, text, sizeof text) != KAV_OK ||
            std::strcmp(text, oid) != 0) {
            continue;
        }
        // The optional critical BOOLEAN stands between the OID and the value; reading on until an
        // OCTET STRING covers both layouts.
        while ((st = readNext(&e, &x)) == KAV_OK) {
            if (isUniversal(x, KAV_ASN1_TAG_OCTET_STRING, false)) {
                *out_value = x.content;
                *out_value_len = x.content_len;
                return KAV_OK;
            }
        }
        // The OID matched but no value followed. This is reported as malformed, so that the caller
        // does not mistake it for an absent extension.
        return KAV_PARAM_ERR;
    }
    return st == KAV_LIST_END ? kav_cert::kNonexist : st;
}

// Frees the strings but not the record itself, which belongs to the caller. The record is cleared
// afterwards, so a second call finds null pointers rather than freed ones.
void KavCCertSubject_free(KavCCertSubject_t *subject) {
    if (subject == nullptr) return;
    char *fields[] = {subject->common_name, subject->organization, subject->organizational_unit, subject->country,
                      subject->state,       subject->locality,     subject->email_address};
    for (char *f : fields) kav_mem_free(f);
    *subject = KavCCertSubject_t{};
}

namespace {

// ---- signature algorithms ----

struct SigAlgo {
    // Dotted text, compared as a whole string with what the ASN.1 reader produces.
    const char *oid;
    KavCX509SignerAlgo_t algo;
    // Uses the same codes as hashFromOid, plus 10 for MD5 and 20 for SHA-1. The Ed25519 row
    // carries 25 because SHA-512 is part of that scheme.
    int32_t hash;
};

// MD5 and SHA-1 are decoded so that the chain validator can name them as
// the reason it refuses a certificate.
const SigAlgo kSigAlgos[] = {
    {"1.2.840.113549.1.1.4", KAV_X509_SIGNER_ALGO_RSA, 10},
    {"1.2.840.113549.1.1.5", KAV_X509_SIGNER_ALGO_RSA, 20},
    {"1.2.840.113549.1.1.11", KAV_X509_SIGNER_ALGO_RSA, 23},
    {"1.2.840.113549.1.1.12", KAV_X509_SIGNER_ALGO_RSA, 24},
    {"1.2.840.113549.1.1.13", KAV_X509_SIGNER_ALGO_RSA, 25},
    {"1.2.840.10045.4.1", KAV_X509_SIGNER_ALGO_EC, 20},
    {"1.2.840.10045.4.3.2", KAV_X509_SIGNER_ALGO_EC, 23},
    {"1.2.840.10045.4.3.3", KAV_X509_SIGNER_ALGO_EC, 24},
    {"1.2.840.10045.4.3.4", KAV_X509_SIGNER_ALGO_EC, 25},
    {"1.3.101.112", KAV_X509_SIGNER_ALGO_ED25519, 25},
};
// RSASSA-PSS has no row in the table because its OID does not tell the hash; that comes from the
// parameters through readPssParams.
constexpr const char *kOidPss = "1.2.840.113549.1.1.10";
constexpr const char *kOidMgf1 = "1.2.840.113549.1.1.8";

// 23/24/25 for SHA-256/384/512, 0 for another hash.
int32_t hashFromOid(const char *oid) {
    if (std::strcmp(oid, "2.16.840.1.101.3.4.2.1") == 0) return 23;
    if (std::strcmp(oid, "2.16.840.1.101.3.4.2.2") == 0) return 24;
    if (std::strcmp(oid, "2.16.840.1.101.3.4.2.3") == 0) return 25;
    return 0;
}

// Digest length in bytes for the codes of hashFromOid, and 0 for others. readPssParams uses it as
// the one salt length it accepts for a hash.
size_t hashLen(int32_t hash) { return hash == 23 ? 32 : hash == 24 ? 48 : hash == 25 ? 64 : 0; }

// AlgorithmIdentifier without parameters: the OID alone or with an empty NULL.
kav_c_status_t readPlainAlgorithm(const Tlv &t, char *oid, size_t cap) {
    if (!isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    Dec d;
    kav_cert::derInit(&d, t.content, t.content_len);
    Tlv o, p;
    kav_c_status_t st = readNext(&d, &o);
    if (st != KAV_OK) return st;
    if ((st = KavCAsn1Decoder_readObjectIdentifier(&o, oid, cap)) != KAV_OK) return st;
    st = readNext(&d, &p);
    // The end of the SEQUENCE right after the OID is the form without parameters. A read error is
    // kept apart from it and returned as such.
    if (st == KAV_LIST_END) return KAV_OK;
    if (st != KAV_OK) return st;
    // If something follows the OID it must be an empty NULL and also the last element, so real
    // parameters cannot pass unnoticed.
    if (!isUniversal(p, KAV_ASN1_TAG_NULL, false) || p.content_len != 0) return KAV_PARAM_ERR;
    return kav_cert::levelDone(&d) ? KAV_OK : KAV_PARAM_ERR;
}

// The parameters element of RSASSA-PSS (RFC 4055), null when the
// AlgorithmIdentifier has none (then the defaults SHA-1, salt 20 apply).
kav_c_status_t readPssParams(const Tlv *params, int32_t *out_hash) {
    // Zero means absent or unknown. The SHA-1 defaults are not filled in, so a missing hash field,
    // or missing parameters altogether, end in KAV_UNSUPPORTED below.
    int32_t hash = 0, mgfHash = 0;
    int64_t salt = 20, trailer = 1;
    if (params != nullptr) {
        if (!isUniversal(*params, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
        Dec d;
        kav_cert::derInit(&d, params->content, params->content_len);
        Tlv field;
        kav_c_status_t st;
        // Starts below the lowest tag so that [0] can come first. Requiring strictly rising tags
        // rejects both repeats and wrong order: [0],[2] passes, while [2],[0] and [0],[0] fail.
        int64_t lastTag = -1;
        while ((st = readNext(&d, &field)) == KAV_OK) {
            if (field.class_ != KAV_ASN1_CLASS_CONTEXT || !field.constructed || field.tag_number > 3 ||
                static_cast<int64_t>(field.tag_number) <= lastTag) {
                return KAV_PARAM_ERR;
            }
            lastTag = field.tag_number;
            Dec inner;
            Tlv v;
            if (kav_cert::readSole(field.content, field.content_len, &inner, &v) != KAV_OK) return KAV_PARAM_ERR;
            char oid[64];
            switch (field.tag_number) {
            case 0:
                if (readPlainAlgorithm(v, oid, sizeof oid) != KAV_OK) return KAV_PARAM_ERR;
                hash = hashFromOid(oid);
                break;
            case 1: {
                if (!isUniversal(v, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
                Dec m;
                kav_cert::derInit(&m, v.content, v.content_len);
                Tlv mo, mp;
                if (readNext(&m, &mo) != KAV_OK) return KAV_PARAM_ERR;
                if (KavCAsn1Decoder_readObjectIdentifier(&mo, oid, sizeof oid) != KAV_OK) return KAV_PARAM_ERR;
                // The status is kept because the meaning of missing parameters depends on the
                // function: MGF1 requires them. Another mask function is no syntax error here; it
                // leaves mgfHash at 0, so the result is KAV_UNSUPPORTED and not KAV_PARAM_ERR.
                const kav_c_status_t pst = readNext(&m, &mp);
                if (pst != KAV_OK && pst != KAV_LIST_END) return KAV_PARAM_ERR;
                if (pst == KAV_OK && !kav_cert::levelDone(&m)) return KAV_PARAM_ERR;
                if (std::strcmp(oid, kOidMgf1) == 0) {
                    if (pst != KAV_OK) return KAV_PARAM_ERR;
                    char inner_oid[64];
                    if (readPlainAlgorithm(mp, inner_oid, sizeof inner_oid) != KAV_OK) return KAV_PARAM_ERR;
                    mgfHash = hashFromOid(inner_oid);
                }
                break;
            }
            // A negative salt length gets through this step, but cannot equal a digest length in
            // the final comparison.
            case 2:
                if (!isUniversal(v, KAV_ASN1_TAG_INTEGER, false) || v.content_len < 1 || v.content_len > 8 ||
                    KavCAsn1Decoder_readIntegerI64(&v, &salt) != KAV_OK) {
                    return KAV_PARAM_ERR;
                }
                break;
            default:
                if (!isUniversal(v, KAV_ASN1_TAG_INTEGER, false) || v.content_len < 1 || v.content_len > 8 ||
                    KavCAsn1Decoder_readIntegerI64(&v, &trailer) != KAV_OK) {
                    return KAV_PARAM_ERR;
                }
                break;
            }
        }
        if (st != KAV_LIST_END) return KAV_PARAM_ERR;
    }
    const bool hashOk = hash != 0;
    const bool mgfOk = mgfHash != 0 && mgfHash == hash;
    // For SHA-256 the accepted set is hash 23, MGF1 hash 23, salt 32 and trailer 1. If the salt
    // field is left out, the default of 20 remains and is refused, since the accepted hashes need
    // 32, 48 or 64. The conditions are judged together here so that one message can show the four
    // values.
    if (!hashOk || !mgfOk || salt != static_cast<int64_t>(hashLen(hash)) || trailer != 1) {
        KavCLog(1,
                "X.509: a certificate is signed with RSASSA-PSS parameters this library does not accept (it takes "
                "SHA-256/384/512 with MGF1 over the same hash and a digest-length salt; got hash %s, MGF1 hash %s, "
                "salt length %ld, trailer %ld)\n",
                hashOk ? "ok" : "absent or unknown", mgfOk ? "ok" : "absent, unknown or different",
                static_cast<long>(salt), static_cast<long>(trailer));
        return KAV_UNSUPPORTED;
    }
    *out_hash = hash;
    return KAV_OK;
}

// ---- extensions ----

struct ExtState {
    // Borrowed: the record being filled, owned by KavCX509Decoder_parse.
    KavCX509Decoder_t *dec;
    // OIDs met so far in this certificate, kept to detect repeats. It is owned by this state and
    // freed by the scope guard in parseInto.
    StrList_t seen;
};

// keyUsage: one BIT STRING; unused bits of the last octet must be zero.
kav_c_status_t decodeKeyUsage(const uint8_t *c, size_t len, KavCX509Decoder_t *dec) {
    Dec d;
    Tlv t;
    if (openSole(c, len, &d, &t) != KAV_OK) return KAV_PARAM_ERR;
    if (!isUniversal(t, KAV_ASN1_TAG_BIT_STRING, false) || t.content_len < 1) return KAV_PARAM_ERR;
    // The first content octet of a BIT STRING counts the padding bits at the end; the flags follow
    // it.
    const unsigned unused = t.content[0];
    const size_t data = t.content_len - 1;
    if (unused > 7 || (data == 0 && unused != 0)) return KAV_PARAM_ERR;
    // The mask covers the padding bits. With unused = 1 it is 0x01, so a last octet of 0x06 passes
    // and 0x07 fails.
    if (data != 0 && (t.content[t.content_len - 1] & ((1u << unused) - 1u)) != 0) return KAV_PARAM_ERR;
    uint32_t bits = 0;
    // Flags are numbered from the top bit of the first octet, and flag n becomes bit n of the
    // result. Octet 0x06 has its bits at b = 5 and b = 6, which gives 0x60: keyCertSign and
    // cRLSign. Four octets fill the 32-bit result; flags beyond them are not kept.
    for (size_t i = 0; i < data && i < 4; ++i) {
        const uint8_t octet = t.content[1 + i];
        for (unsigned b = 0; b < 8; ++b) {
            if ((octet & (0x80u >> b)) != 0) bits |= 1u << (8 * i + b);
        }
    }
    dec->key_usage = bits;
    dec->has_key_usage = true;
    return KAV_OK;
}

// basicConstraints: SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint
// INTEGER (0..MAX) OPTIONAL } and nothing else. Anything that does not read
// exactly so fails: read leniently, a pathLen of -1 or of a wrong type
// would stand for "no limit". The record changes only on success, so a
// dropped (non-critical) one leaves "not a CA".
kav_c_status_t decodeBasicConstraints(const uint8_t *c, size_t len, KavCX509Decoder_t *dec) {
    Dec d;
    Tlv t;
    if (openSole(c, len, &d, &t) != KAV_OK || !isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true) || enter(&d, t) != KAV_OK) {
        return KAV_PARAM_ERR;
    }
    // Values for an empty SEQUENCE: not a CA, and -1 for no path length limit. They stay local
    // until the whole element has been read.
    bool ca = false;
    int32_t pathLen = -1;
    // One element is held in t at a time. If it is not the BOOLEAN, the same element is tried as
    // the path length, and whatever remains after that makes the final status differ from
    // KAV_LIST_END. A SEQUENCE of TRUE and INTEGER 0 gives ca = true and pathLen = 0, a CA that
    // may issue end-entity certificates but no further CAs.
    kav_c_status_t st = readNext(&d, &t);
    if (st == KAV_OK && isUniversal(t, KAV_ASN1_TAG_BOOLEAN, false)) {
        if (KavCAsn1Decoder_readBoolean(&t, &ca) != KAV_OK) return KAV_PARAM_ERR;
        st = readNext(&d, &t);
    }
    if (st == KAV_OK) {
        int64_t v = 0;
        // The upper bound is tested on the 64-bit value. After the cast a large number could turn
        // negative and look like "no limit".
        if (!readSmallUnsigned(t, &v) || v > INT32_MAX) return KAV_PARAM_ERR;
        pathLen = static_cast<int32_t>(v);
        st = readNext(&d, &t);
    }
    if (st != KAV_LIST_END) return KAV_PARAM_ERR;
    dec->is_ca = ca;
    dec->path_len = pathLen;
    return KAV_OK;
}

// A SEQUENCE OF at least one element, entered.
kav_c_status_t openSequenceOf(const uint8_t *c, size_t len, Dec *d) {
    Tlv t;
    if (openSole(c, len, d, &t) != KAV_OK) return KAV_PARAM_ERR;
    // An empty list is refused here, which spares the callers that check. On success the decoder
    // stands before the first element.
    if (!isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true) || t.content_len == 0) return KAV_PARAM_ERR;
    return enter(d, t);
}

// Stores an OID as dotted text. One that cannot be read fails the extension rather than being left
// out, since a dropped entry would change what the list says.
kav_c_status_t appendOid(StrList_t *list, const Tlv &t) {
    char oid[256];
    if (KavCAsn1Decoder_readObjectIdentifier(&t, oid, sizeof oid) != KAV_OK) return KAV_PARAM_ERR;
    return strListAppendText(list, oid);
}

// Collects the key purpose OIDs without judging them. A failure can leave some entries in the
// output list; decodeKnown passes a temporary list and discards it in that case.
kav_c_status_t decodeExtKeyUsage(const uint8_t *c, size_t len, StrList_t *out) {
    Dec d;
    kav_c_status_t st = openSequenceOf(c, len, &d);
    if (st != KAV_OK) return st;
    Tlv t;
    while ((st = readNext(&d, &t)) == KAV_OK) {
        if ((st = appendOid(out, t)) != KAV_OK) return st;
    }
    return kav_cert::atEnd(st);
}

// Keeps the policy OIDs. Qualifiers are checked for their outer form, but their content is neither
// examined nor stored, and the OID is added after that check.
kav_c_status_t decodePolicies(const uint8_t *c, size_t len, StrList_t *out) {
    Dec d;
    kav_c_status_t st = openSequenceOf(c, len, &d);
    if (st != KAV_OK) return st;
    Tlv info;
    while ((st = readNext(&d, &info)) == KAV_OK) {
        if (!isUniversal(info, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
        Dec in;
        kav_cert::derInit(&in, info.content, info.content_len);
        Tlv o, qualifiers;
        if (readNext(&in, &o) != KAV_OK) return KAV_PARAM_ERR;
        // policyQualifiers, when present, are one SEQUENCE; nothing follows
        const kav_c_status_t q = readNext(&in, &qualifiers);
        if (q == KAV_OK && (!isUniversal(qualifiers, KAV_ASN1_TAG_SEQUENCE, true) || !kav_cert::levelDone(&in))) {
            return KAV_PARAM_ERR;
        }
        if (q != KAV_OK && q != KAV_LIST_END) return KAV_PARAM_ERR;
        if ((st = appendOid(out, o)) != KAV_OK) return st;
    }
    return kav_cert::atEnd(st);
}

// A GeneralName (RFC 5280 4.2.1.6) of one of its nine forms: otherName,
// x400Address, directoryName and ediPartyName constructed, the rest
// primitive.
bool isGeneralName(const Tlv &t) {
    // The tag numbers run from 0 to 8 and the primitive or constructed form is fixed by the tag. A
    // URI [6] marked constructed is thus malformed, as is a directoryName [4] marked primitive.
    if (t.class_ != KAV_ASN1_CLASS_CONTEXT || t.tag_number > 8) return false;
    const bool constructed = t.tag_number == 0 || t.tag_number == 3 || t.tag_number == 4 || t.tag_number == 5;
    return t.constructed == constructed;
}

// Sorts the names into e-mail addresses, tag 1, and URIs, tag 6. DNS names, IP addresses and the
// other forms are checked by isGeneralName and then passed over.
kav_c_status_t decodeSubjectAltName(const uint8_t *c, size_t len, StrList_t *emails, StrList_t *uris) {
    Dec d;
    Tlv t;
    if (openSole(c, len, &d, &t) != KAV_OK || !isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    kav_c_status_t st = enter(&d, t);
    if (st != KAV_OK) return st;
    while ((st = readNext(&d, &t)) == KAV_OK) {
        if (!isGeneralName(t)) return KAV_PARAM_ERR;
        if (t.constructed) continue;
        if (t.tag_number == 1) {
            st = strListAppend(emails, t.content, t.content_len);
        } else if (t.tag_number == 6) {
            st = strListAppend(uris, t.content, t.content_len);
        }
        // For a form that is not collected, st still holds the KAV_OK of the read. A text with a
        // NUL byte or a list over its limit fails the whole extension.
        if (st != KAV_OK) return st;
    }
    return kav_cert::atEnd(st);
}

// Gathers the URIs of the distribution points into one flat list, so which point a URI came from
// is not recorded.
kav_c_status_t decodeCrlDistributionPoints(const uint8_t *c, size_t len, StrList_t *out) {
    Dec d;
    kav_c_status_t st = openSequenceOf(c, len, &d);
    if (st != KAV_OK) return st;
    Tlv dp;
    while ((st = readNext(&d, &dp)) == KAV_OK) {
        if (!isUniversal(dp, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
        Dec in;
        kav_cert::derInit(&in, dp.content, dp.content_len);
        Tlv f;
        int64_t lastField = -1;
        while ((st = readNext(&in, &f)) == KAV_OK) {
            // distributionPoint [0], reasons [1], cRLIssuer [2], each at most once, in order
            if (f.class_ != KAV_ASN1_CLASS_CONTEXT || f.tag_number > 2 ||
                static_cast<int64_t>(f.tag_number) <= lastField) {
                return KAV_PARAM_ERR;
            }
            lastField = f.tag_number;
            // The reasons and cRLIssuer fields take part in the order check but are not evaluated
            // further.
            if (f.tag_number != 0) continue;
            if (!f.constructed) return KAV_PARAM_ERR;
            Dec name;
            Tlv full;
            if (kav_cert::readSole(f.content, f.content_len, &name, &full) != KAV_OK) return KAV_PARAM_ERR;
            // The name is a choice between fullName [0] and a name relative to the CRL issuer [1].
            // Only the first form can hold URIs, so the other is skipped without an error.
            if (!isContext(full, 0, true)) continue;
            Dec gn;
            kav_cert::derInit(&gn, full.content, full.content_len);
            Tlv g;
            // This loop shares st with the two around it. That works because each of them assigns
            // st again from its own read before testing it.
            while ((st = readNext(&gn, &g)) == KAV_OK) {
                if (isContext(g, 6, false) && (st = strListAppend(out, g.content, g.content_len)) != KAV_OK) {
                    return st;
                }
            }
            if (st != KAV_LIST_END) return st;
        }
        if (st != KAV_LIST_END) return st;
    }
    return kav_cert::atEnd(st);
}

// Splits the access descriptions by method: 48.1 is OCSP and 48.2 is the location of the issuer's
// certificate. Other methods are checked for form and ignored.
kav_c_status_t decodeAuthorityInfoAccess(const uint8_t *c, size_t len, StrList_t *ocsp, StrList_t *issuers) {
    Dec d;
    kav_c_status_t st = openSequenceOf(c, len, &d);
    if (st != KAV_OK) return st;
    Tlv ad;
    while ((st = readNext(&d, &ad)) == KAV_OK) {
        if (!isUniversal(ad, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
        Dec in;
        kav_cert::derInit(&in, ad.content, ad.content_len);
        Tlv method, location;
        if (readNext(&in, &method) != KAV_OK || readNext(&in, &location) != KAV_OK || !kav_cert::levelDone(&in)) {
            return KAV_PARAM_ERR;
        }
        char oid[256];
        if (KavCAsn1Decoder_readObjectIdentifier(&method, oid, sizeof oid) != KAV_OK) return KAV_PARAM_ERR;
        if (!isGeneralName(location)) return KAV_PARAM_ERR;
        // The location may be another kind of name, such as a directoryName. That is valid but
        // gives no address to fetch from, so it is not kept.
        if (!isContext(location, 6, false)) continue;
        if (std::strcmp(oid, "1.3.6.1.5.5.7.48.1") == 0) {
            st = strListAppend(ocsp, location.content, location.content_len);
        } else if (std::strcmp(oid, "1.3.6.1.5.5.7.48.2") == 0) {
            st = strListAppend(issuers, location.content, location.content_len);
        }
        if (st != KAV_OK) return st;
    }
    return kav_cert::atEnd(st);
}

// subjectKeyIdentifier: one OCTET STRING. Only its form is checked.
kav_c_status_t decodeSubjectKeyId(const uint8_t *c, size_t len) {
    // Nothing is stored, so the status is the only effect. It matters when the extension is
    // critical, because decodeExtension then lists a malformed one as unhandled.
    Dec d;
    Tlv t;
    return openSole(c, len, &d, &t) == KAV_OK && isUniversal(t, KAV_ASN1_TAG_OCTET_STRING, false) ? kav_cert::kOk
                                                                                                 : kav_cert::kParamErr;
}

// authorityKeyIdentifier: SEQUENCE { [0] keyIdentifier, [1] authorityCertIssuer
// (constructed), [2] authorityCertSerialNumber }, each optional, in order.
kav_c_status_t decodeAuthorityKeyId(const uint8_t *c, size_t len) {
    Dec d;
    Tlv t;
    if (openSole(c, len, &d, &t) != KAV_OK || !isUniversal(t, KAV_ASN1_TAG_SEQUENCE, true) || enter(&d, t) != KAV_OK) {
        return KAV_PARAM_ERR;
    }
    kav_c_status_t st;
    int64_t last = -1;
    while ((st = readNext(&d, &t)) == KAV_OK) {
        // Rising tags give order and uniqueness as in the PSS parameters. The last condition ties
        // the form to the tag: [1] must be constructed, [0] and [2] primitive.
        if (t.class_ != KAV_ASN1_CLASS_CONTEXT || t.tag_number > 2 || static_cast<int64_t>(t.tag_number) <= last ||
            t.constructed != (t.tag_number == 1)) {
            return KAV_PARAM_ERR;
        }
        last = t.tag_number;
    }
    return st == KAV_LIST_END ? kav_cert::kOk : kav_cert::kParamErr;
}

// Decodes one recognised extension into fresh lists, then moves them into
// the record; false in *recognised for an OID that is not handled here.
kav_c_status_t decodeKnown(const char *oid, bool critical, const uint8_t *c, size_t len, KavCX509Decoder_t *dec,
                           bool *recognised) {
    *recognised = true;
    // Decoding goes into temporaries, so a failure halfway leaves the lists of the record
    // untouched; the guard frees whatever was collected.
    StrList_t a{}, b{};
    auto freeLists = kav::scope_exit([&] {
        strListFree(&a);
        strListFree(&b);
    });
    kav_c_status_t st;
    StrList_t *targetA = nullptr, *targetB = nullptr;
    if (std::strcmp(oid, "2.5.29.19") == 0) {
        // This decoder and the key usage one need no temporary list: they write to the record
        // themselves, after their last check has passed.
        return decodeBasicConstraints(c, len, dec);
    } else if (std::strcmp(oid, "2.5.29.15") == 0) {
        return decodeKeyUsage(c, len, dec);
    } else if (std::strcmp(oid, "2.5.29.37") == 0) {
        st = decodeExtKeyUsage(c, len, &a);
        targetA = &dec->lists[KAV_X509_LIST_EXT_KEY_USAGE];
        // Set after a successful decode, so a malformed extension cannot leave a critical flag
        // without its list.
        if (st == KAV_OK) dec->ext_key_usage_critical = critical;
    } else if (std::strcmp(oid, "2.5.29.32") == 0) {
        st = decodePolicies(c, len, &a);
        targetA = &dec->lists[KAV_X509_LIST_POLICIES];
    } else if (std::strcmp(oid, "2.5.29.17") == 0) {
        st = decodeSubjectAltName(c, len, &a, &b);
        targetA = &dec->lists[KAV_X509_LIST_SAN_EMAILS];
        targetB = &dec->lists[KAV_X509_LIST_SAN_URIS];
    } else if (std::strcmp(oid, "2.5.29.31") == 0) {
        st = decodeCrlDistributionPoints(c, len, &a);
        targetA = &dec->lists[KAV_X509_LIST_CRL_DISTRIBUTION_POINTS];
    } else if (std::strcmp(oid, "1.3.6.1.5.5.7.1.1") == 0) {
        st = decodeAuthorityInfoAccess(c, len, &a, &b);
        targetA = &dec->lists[KAV_X509_LIST_OCSP_URIS];
        targetB = &dec->lists[KAV_X509_LIST_CA_ISSUER_URIS];
    } else if (std::strcmp(oid, "2.5.29.14") == 0) {
        return decodeSubjectKeyId(c, len);
    } else if (std::strcmp(oid, "2.5.29.35") == 0) {
        return decodeAuthorityKeyId(c, len);
    } else {
        *recognised = false;
        // An unknown OID is not an error in itself. The caller must look at *recognised as well as
        // the status, because what follows depends on criticality.
        return KAV_OK;
    }
    if (st != KAV_OK) return st;
    // Whatever the target held is released before it is overwritten.
    strListFree(targetA);
    *targetA = a;
    // The array now belongs to the record. Without this reset the scope guard would free it too
    // and leave the record with dangling pointers.
    a = StrList_t{};
    if (targetB != nullptr) {
        strListFree(targetB);
        *targetB = b;
        b = StrList_t{};
    }
    return KAV_OK;
}

// Turns one Extension into record data or an entry in the unhandled list. An error status ends the
// whole parse, so it is kept for broken structure, a full list and lack of memory. Malformed
// content in a non-critical extension is dropped, and in a critical one it is listed as unhandled.
kav_c_status_t decodeExtension(const Tlv &ext, ExtState *state) {
    if (!ext.constructed) return KAV_PARAM_ERR;
    Dec d;
    kav_cert::derInit(&d, ext.content, ext.content_len);
    Tlv id, next, value;
    if (readNext(&d, &id) != KAV_OK || readNext(&d, &next) != KAV_OK) return KAV_PARAM_ERR;
    bool critical = false;
    if (isUniversal(next, KAV_ASN1_TAG_BOOLEAN, false)) {
        bool flag = true;
        // A BOOLEAN that does not read counts as critical, the strict choice: taking it for FALSE
        // could drop a restriction the issuer meant to enforce.
        critical = KavCAsn1Decoder_readBoolean(&next, &flag) != KAV_OK || flag;
        if (readNext(&d, &value) != KAV_OK) return KAV_PARAM_ERR;
    } else {
        // No BOOLEAN means the default of FALSE, and the element already read is the value.
        value = next;
    }
    StrList_t *unhandled = &state->dec->lists[KAV_X509_LIST_UNHANDLED_CRITICAL];
    char oid[256];
    if (KavCAsn1Decoder_readObjectIdentifier(&id, oid, sizeof oid) != KAV_OK) {
        // Without a readable OID there is nothing to look up. The placeholder keeps the unhandled
        // list non-empty, so the certificate is refused later, and it cannot be confused with a
        // dotted OID.
        return critical ? strListAppendText(unhandled, "malformed-oid") : kav_cert::kOk;
    }
    // A repeat goes to the unhandled list even when it is not critical, which leads to refusal.
    // Otherwise the second copy would replace the lists taken from the first.
    if (strListHas(state->seen, oid)) return strListAppendText(unhandled, oid);
    // Recorded before decoding, so a malformed first copy still counts when a second one follows.
    // It also caps the number of different extensions at KAV_X509_LIST_MAX_ITEMS, since a full
    // list returns KAV_PARAM_ERR.
    kav_c_status_t st = strListAppendText(&state->seen, oid);
    if (st != KAV_OK) return st;
    if (!isUniversal(value, KAV_ASN1_TAG_OCTET_STRING, false)) {
        return critical ? strListAppendText(unhandled, oid) : kav_cert::kOk;
    }
    bool recognised = false;
    st = decodeKnown(oid, critical, value.content, value.content_len, state->dec, &recognised);
    // Lack of memory says nothing about the certificate. Falling through would silently drop a
    // non-critical extension that may be well formed.
    if (st == KAV_MEM_ERR) return st;
    if (st != KAV_OK && critical) KavCLog(1, "X.509: a certificate's critical extension %s is malformed\n", oid);
    // If critical, both a malformed and an unknown extension are listed; if not, both are dropped
    // and the parse goes on.
    if ((st != KAV_OK || !recognised) && critical) return strListAppendText(unhandled, oid);
    return KAV_OK;
}

// ---- the certificate ----

kav_c_status_t refuse(const char *why) {
    KavCLog(1, "X.509: %s -- refused\n", why);
    return KAV_PARAM_ERR;
}

// Fills the record from dec->der in the order of the encoding. It may return with the record half
// filled; KavCX509Decoder_parse then destroys it, so there is no cleanup of dec here. The borrowed
// pointers must come from dec->der, not from the caller's input.
kav_c_status_t parseInto(KavCX509Decoder_t *dec) {
    Dec d;
    Tlv cert;
    kav_cert::derInit(&d, dec->der, dec->der_len);
    kav_c_status_t st = readNext(&d, &cert);
    if (st != KAV_OK) return st;
    // Tested before entering the certificate, while the decoder is still at the outermost level
    // and the end of the level means the end of the input.
    if (!kav_cert::levelDone(&d)) return refuse("bytes follow the certificate");
    if (!isUniversal(cert, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    if ((st = enter(&d, cert)) != KAV_OK) return st;

    Tlv tbs;
    if ((st = readNext(&d, &tbs)) != KAV_OK) return st;
    if (!isUniversal(tbs, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    // Header and content together, because the signature is computed over the complete encoding of
    // the TBSCertificate.
    dec->tbs_der = kav_cert::tlvStart(tbs);
    dec->tbs_der_len = kav_cert::tlvTotal(tbs);
    if ((st = enter(&d, tbs)) != KAV_OK) return st;

    // version: absent (v1) or [0] { INTEGER 0 or 2 }
    Tlv t;
    if ((st = readNext(&d, &t)) != KAV_OK) return st;
    int64_t version = 0;
    // The encoded number is one less than the version: A0 03 02 01 02 holds 2, which is version 3.
    // If the field is absent, t already holds the serial number and no further element is read.
    if (isContext(t, 0, true)) {
        Dec vd;
        Tlv v;
        if (kav_cert::readSole(t.content, t.content_len, &vd, &v) != KAV_OK ||
            KavCAsn1Decoder_readIntegerI64(&v, &version) != KAV_OK) {
            return KAV_PARAM_ERR;
        }
        // Encoded 1, version 2, is turned down as well. The later check for version 3 fields can
        // therefore compare with 2 alone.
        if (version != 0 && version != 2) {
            KavCLog(1, "X.509: a certificate of version %lld is refused (versions 1 and 3 are taken)\n",
                    static_cast<long long>(version) + 1);
            return KAV_PARAM_ERR;
        }
        if ((st = readNext(&d, &t)) != KAV_OK) return st;
    }
    // serialNumber
    if (!isUniversal(t, KAV_ASN1_TAG_INTEGER, false)) return KAV_PARAM_ERR;
    {
        const uint8_t *s = t.content;
        size_t n = t.content_len;
        // DER puts a zero octet in front of a positive number whose top bit is set, so 00 8F is
        // stored as 8F. The length test keeps a serial of plain 00 as one octet.
        if (n > 1 && s[0] == 0) {
            ++s;
            --n;
        }
        dec->serial = static_cast<uint8_t *>(kav_mem_alloc(n));
        if (dec->serial == nullptr) return KAV_MEM_ERR;
        if (n != 0) std::memcpy(dec->serial, s, n);
        dec->serial_len = n;
    }
    // Kept unparsed until the algorithm after the TBS is known; the two are then compared byte for
    // byte.
    Tlv innerAlg;
    if ((st = readNext(&d, &innerAlg)) != KAV_OK) return st;
    Tlv issuer;
    if ((st = readNext(&d, &issuer)) != KAV_OK) return st;
    // The name parser expects a complete element, so it is given the start and total length, not
    // the content.
    if ((st = _kav_x509_parse_name(kav_cert::tlvStart(issuer), kav_cert::tlvTotal(issuer), &dec->issuer)) != KAV_OK) {
        return st;
    }
    Tlv validity;
    if ((st = readNext(&d, &validity)) != KAV_OK) return st;
    if (!isUniversal(validity, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    {
        Dec vd;
        kav_cert::derInit(&vd, validity.content, validity.content_len);
        Tlv nb, na;
        if ((st = readNext(&vd, &nb)) != KAV_OK) return st;
        if ((st = readNext(&vd, &na)) != KAV_OK) return st;
        // The SEQUENCE must hold exactly two times, so a third element is an error.
        if (!kav_cert::levelDone(&vd)) return KAV_PARAM_ERR;
        time_t a = 0, b = 0;
        if ((st = KavCAsn1Decoder_readTime(&nb, &a)) != KAV_OK) return st;
        if ((st = KavCAsn1Decoder_readTime(&na, &b)) != KAV_OK) return st;
        dec->not_before = static_cast<int64_t>(a);
        dec->not_after = static_cast<int64_t>(b);
    }
    Tlv subject;
    if ((st = readNext(&d, &subject)) != KAV_OK) return st;
    // The encoded form is kept beside the parsed one, because the parsed record leaves out
    // attributes and could not be used for an exact comparison of names.
    dec->subject_der = kav_cert::tlvStart(subject);
    dec->subject_der_len = kav_cert::tlvTotal(subject);
    if ((st = _kav_x509_parse_name(dec->subject_der, dec->subject_der_len, &dec->subject)) != KAV_OK) return st;

    Tlv spki;
    if ((st = readNext(&d, &spki)) != KAV_OK) return st;
    if (!isUniversal(spki, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    // The whole element, as a key import by SubjectPublicKeyInfo needs the algorithm along with
    // the key bits.
    dec->spki_der = kav_cert::tlvStart(spki);
    dec->spki_der_len = kav_cert::tlvTotal(spki);
    {
        Dec sd;
        kav_cert::derInit(&sd, spki.content, spki.content_len);
        Tlv alg, bits;
        if ((st = readNext(&sd, &alg)) != KAV_OK) return st;
        if (!isUniversal(alg, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
        if ((st = readNext(&sd, &bits)) != KAV_OK) return st;
        if ((st = readBits(bits, &dec->spki_bits, &dec->spki_bits_len)) != KAV_OK) return st;
        if (!kav_cert::levelDone(&sd)) return KAV_PARAM_ERR;
    }

    // issuerUniqueID [1], subjectUniqueID [2], extensions [3], in that order,
    // each at most once, and only in version 3. Nothing else may follow.
    uint32_t lastOptional = 0;
    while ((st = readNext(&d, &t)) == KAV_OK) {
        // lastOptional starts at 0, so the first element may be [1], [2] or [3]. The sequence
        // [1],[3] passes, while [3],[1] and [3],[3] are refused.
        if (t.class_ != KAV_ASN1_CLASS_CONTEXT || t.tag_number < 1 || t.tag_number > 3 ||
            t.tag_number <= lastOptional) {
            return refuse("a certificate holds an unexpected element after its public key");
        }
        if (version != 2) return refuse("a version 1 certificate carries unique identifiers or extensions");
        lastOptional = t.tag_number;
        if (t.tag_number < 3) {
            // A unique identifier is a BIT STRING under an implicit tag.
            if (t.constructed || t.content_len < 1 || t.content[0] > 7) {
                return refuse("a certificate's unique identifier is malformed");
            }
            continue;
        }
        if (!t.constructed) return KAV_PARAM_ERR;
        Dec ed;
        Tlv exts;
        if (kav_cert::readSole(t.content, t.content_len, &ed, &exts) != KAV_OK ||
            !isUniversal(exts, KAV_ASN1_TAG_SEQUENCE, true)) {
            return KAV_PARAM_ERR;
        }
        if ((st = enter(&ed, exts)) != KAV_OK) return st;
        // The repeat check covers one certificate, so its state lives in this scope and is freed
        // on every way out by the guard below.
        ExtState state{dec, StrList_t{}};
        auto freeSeen = kav::scope_exit([&] { strListFree(&state.seen); });
        Tlv ext;
        while ((st = readNext(&ed, &ext)) == KAV_OK) {
            if ((st = decodeExtension(ext, &state)) != KAV_OK) return st;
        }
        if (st != KAV_LIST_END) return st;
    }
    if (st != KAV_LIST_END) return st;
    // Back to the level of the certificate, where the signature algorithm and the signature follow
    // the TBS.
    if ((st = KavCAsn1Decoder_exitConstructed(&d)) != KAV_OK) return st;

    // A critical extension we do not process means we cannot know what the
    // issuer restricted: the certificate is not usable (RFC 5280 4.2).
    const StrList_t &unhandled = dec->lists[KAV_X509_LIST_UNHANDLED_CRITICAL];
    if (unhandled.count != 0) {
        KavCLog(1, "X.509: a certificate carries the critical extension %s, which this library cannot process -- "
                   "refused\n",
                unhandled.items[0]);
        return KAV_UNSUPPORTED;
    }

    Tlv outerAlg;
    if ((st = readNext(&d, &outerAlg)) != KAV_OK) return st;
    if (!isUniversal(outerAlg, KAV_ASN1_TAG_SEQUENCE, true)) return KAV_PARAM_ERR;
    {
        Dec ad;
        kav_cert::derInit(&ad, outerAlg.content, outerAlg.content_len);
        Tlv o, params;
        if ((st = readNext(&ad, &o)) != KAV_OK) return st;
        char oid[64];
        if ((st = KavCAsn1Decoder_readObjectIdentifier(&o, oid, sizeof oid)) != KAV_OK) return st;
        // The parameters are optional, so the end of the level is accepted. The status also
        // decides below whether params holds an element at all.
        const kav_c_status_t pst = readNext(&ad, &params);
        if (pst != KAV_OK && pst != KAV_LIST_END) return pst;
        if (pst == KAV_OK && !kav_cert::levelDone(&ad)) return KAV_PARAM_ERR;
        bool known = false;
        // PSS is handled apart from the table because its hash has to be read from the parameters;
        // missing ones are passed as null and not as an unset element.
        if (std::strcmp(oid, kOidPss) == 0) {
            dec->signer_algo = KAV_X509_SIGNER_ALGO_RSA_PSS;
            if ((st = readPssParams(pst == KAV_OK ? &params : nullptr, &dec->hash_algo)) != KAV_OK) return st;
            known = true;
        }
        for (const SigAlgo &a : kSigAlgos) {
            if (!known && std::strcmp(a.oid, oid) == 0) {
                dec->signer_algo = a.algo;
                dec->hash_algo = a.hash;
                known = true;
            }
        }
        if (!known) {
            KavCLog(1, "X.509: a certificate is signed with the unknown algorithm %s -- refused\n", oid);
            return KAV_UNSUPPORTED;
        }
    }
    // The algorithm used for verification was read from the outer field, which the signature does
    // not cover. Requiring identical bytes binds it to the inner one, which is part of the signed
    // data. Lengths are compared first, so memcmp stays within both elements.
    if (kav_cert::tlvTotal(innerAlg) != kav_cert::tlvTotal(outerAlg) ||
        std::memcmp(kav_cert::tlvStart(innerAlg), kav_cert::tlvStart(outerAlg), kav_cert::tlvTotal(outerAlg)) != 0) {
        KavCLog(1, "X.509: a certificate's signed and unsigned signature algorithm identifiers differ -- refused\n");
        return KAV_PARAM_ERR;
    }
    Tlv sig;
    if ((st = readNext(&d, &sig)) != KAV_OK) return st;
    if ((st = readBits(sig, &dec->signature, &dec->signature_len)) != KAV_OK) return st;
    // The signature must be the last element of the certificate. Together with the check at the
    // top this accounts for the bytes at both levels.
    if (!kav_cert::levelDone(&d)) return refuse("a certificate holds an element after its signature");
    return KAV_OK;
}

}  // namespace

// Returns a record the caller must release with KavCX509Decoder_destroy. The input is copied, so
// the caller's buffer may be freed afterwards. On failure *out_dec is not written.
kav_c_status_t KavCX509Decoder_parse(const uint8_t *der, size_t der_len, KavCX509Decoder_t **out_dec) {
    if (der == nullptr || out_dec == nullptr || der_len == 0) return KAV_PARAM_ERR;
    KavCX509Decoder_t *dec = static_cast<KavCX509Decoder_t *>(kav_mem_alloc(sizeof(KavCX509Decoder_t)));
    if (dec == nullptr) return KAV_MEM_ERR;
    // Zeroed pointers and counts let KavCX509Decoder_destroy run on a record that parseInto left
    // at whatever point it failed.
    std::memset(dec, 0, sizeof *dec);
    // Zero would be a real limit, so a certificate without basicConstraints needs -1 to stand for
    // none.
    dec->path_len = -1;
    dec->der = static_cast<uint8_t *>(kav_mem_alloc(der_len));
    if (dec->der == nullptr) {
        kav_mem_free(dec);
        return KAV_MEM_ERR;
    }
    std::memcpy(dec->der, der, der_len);
    dec->der_len = der_len;
    const kav_c_status_t st = parseInto(dec);
    if (st != KAV_OK) {
        KavCX509Decoder_destroy(dec);
        return st;
    }
    *out_dec = dec;
    return KAV_OK;
}

// Frees the separate allocations and then the DER copy. The TBS, subject, SPKI, key bits and
// signature pointers lead into that copy and must not be freed themselves; pointers handed out by
// the getters end here too.
void KavCX509Decoder_destroy(KavCX509Decoder_t *dec) {
    if (dec == nullptr) return;
    for (StrList_t &list : dec->lists) strListFree(&list);
    KavCCertSubject_free(&dec->issuer);
    KavCCertSubject_free(&dec->subject);
    kav_mem_free(dec->serial);
    kav_mem_free(dec->der);
    kav_mem_free(dec);
}

// Copies the serial without its DER sign octet, most significant octet first. If the buffer is too
// small the result is KAV_MEM_BUFFER_ERR and nothing is written, the needed length included.
kav_c_status_t KavCX509Decoder_getSerial(const KavCX509Decoder_t *dec, uint8_t *out_serial, size_t out_serial_cap,
                                         size_t *out_serial_len) {
    if (dec == nullptr || out_serial == nullptr || out_serial_len == nullptr) return KAV_PARAM_ERR;
    if (out_serial_cap < dec->serial_len) return KAV_MEM_BUFFER_ERR;
    if (dec->serial_len != 0) std::memcpy(out_serial, dec->serial, dec->serial_len);
    *out_serial_len = dec->serial_len;
    return KAV_OK;
}

// Gives the caller a deep copy that outlives the decoder and must be released with
// KavCCertSubject_free. Strings already in *out_subject would be lost, so pass an empty record.
kav_c_status_t KavCX509Decoder_getSubject(const KavCX509Decoder_t *dec, KavCCertSubject_t *out_subject) {
    if (dec == nullptr || out_subject == nullptr) return KAV_PARAM_ERR;
    return _kav_x509_copy_subject(&dec->subject, out_subject);
}

// Ownership is as for the subject: the copy belongs to the caller.
kav_c_status_t KavCX509Decoder_getIssuer(const KavCX509Decoder_t *dec, KavCCertSubject_t *out_issuer) {
    if (dec == nullptr || out_issuer == nullptr) return KAV_PARAM_ERR;
    return _kav_x509_copy_subject(&dec->issuer, out_issuer);
}

// Both values are time_t seconds as produced by the ASN.1 time reader, widened to 64 bits.
// Comparing them with the current time is left to the caller.
kav_c_status_t KavCX509Decoder_getValidity(const KavCX509Decoder_t *dec, int64_t *out_not_before,
                                           int64_t *out_not_after) {
    if (dec == nullptr || out_not_before == nullptr || out_not_after == nullptr) return KAV_PARAM_ERR;
    *out_not_before = dec->not_before;
    *out_not_after = dec->not_after;
    return KAV_OK;
}

namespace {
// Common tail of the getters that lend out a range. Its own null test on dec comes too late for
// callers that read dec's fields as arguments, which is why they test dec before the call.
kav_c_status_t borrow(const KavCX509Decoder_t *dec, const uint8_t *p, size_t len, const uint8_t **out,
                      size_t *out_len) {
    if (dec == nullptr || out == nullptr || out_len == nullptr) return KAV_PARAM_ERR;
    *out = p;
    *out_len = len;
    return KAV_OK;
}
}  // namespace

// Lends the complete SubjectPublicKeyInfo, valid until the decoder is destroyed.
kav_c_status_t KavCX509Decoder_getSpkiDer(const KavCX509Decoder_t *dec, const uint8_t **out_der, size_t *out_der_len) {
    return dec == nullptr ? kav_cert::kParamErr : borrow(dec, dec->spki_der, dec->spki_der_len, out_der, out_der_len);
}

// Lends the encoded Name with its header, the form _kav_x509_parse_name takes.
kav_c_status_t KavCX509Decoder_getSubjectNameDer(const KavCX509Decoder_t *dec, const uint8_t **out_der,
                                                 size_t *out_der_len) {
    return dec == nullptr ? kav_cert::kParamErr : borrow(dec, dec->subject_der, dec->subject_der_len, out_der, out_der_len);
}

// Lends the key bits from inside the BIT STRING, without the algorithm that says how to read them;
// the full SPKI has both.
kav_c_status_t KavCX509Decoder_getSubjectPublicKeyBits(const KavCX509Decoder_t *dec, const uint8_t **out_bits,
                                                       size_t *out_bits_len) {
    return dec == nullptr ? kav_cert::kParamErr : borrow(dec, dec->spki_bits, dec->spki_bits_len, out_bits, out_bits_len);
}

// Lends the exact bytes the signature covers. Verification has to use these and not a new
// encoding.
kav_c_status_t KavCX509Decoder_getTbsCertificateDer(const KavCX509Decoder_t *dec, const uint8_t **out_der,
                                                    size_t *out_der_len) {
    return dec == nullptr ? kav_cert::kParamErr : borrow(dec, dec->tbs_der, dec->tbs_der_len, out_der, out_der_len);
}

// Gives the signature together with how to check it. The hash code follows the numbering of
// kSigAlgos; for PSS the code also fixes the MGF1 hash and the salt length, since readPssParams
// accepts no other combination.
kav_c_status_t KavCX509Decoder_getSignature(const KavCX509Decoder_t *dec, KavCX509SignerAlgo_t *out_signer_algo,
                                            int32_t *out_hash_algo, const uint8_t **out_signature,
                                            size_t *out_signature_len) {
    if (dec == nullptr || out_signer_algo == nullptr || out_hash_algo == nullptr || out_signature == nullptr ||
        out_signature_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    *out_signer_algo = dec->signer_algo;
    *out_hash_algo = dec->hash_algo;
    *out_signature = dec->signature;
    *out_signature_len = dec->signature_len;
    return KAV_OK;
}

// Tells whether basicConstraints declared a CA, with the path length as an optional extra. A path
// length of -1 means no limit; 0 is a real limit. With a null decoder *out_path_len is not
// written.
bool KavCX509Decoder_isCa(const KavCX509Decoder_t *dec, int32_t *out_path_len) {
    if (dec == nullptr) return false;
    if (out_path_len != nullptr) *out_path_len = dec->path_len;
    return dec->is_ca;
}

// The return value says whether the extension was decoded, which differs from an extension with no
// flags set. If it was not, *out_bits stays unchanged, so do not read it after false. Flag n of
// the extension is bit n here, so keyCertSign is 0x20.
bool KavCX509Decoder_getKeyUsage(const KavCX509Decoder_t *dec, uint32_t *out_bits) {
    if (dec == nullptr) return false;
    if (dec->has_key_usage && out_bits != nullptr) *out_bits = dec->key_usage;
    return dec->has_key_usage;
}

bool KavCX509Decoder_isExtKeyUsageCritical(const KavCX509Decoder_t *dec) {
    return dec != nullptr && dec->ext_key_usage_critical && dec->lists[KAV_X509_LIST_EXT_KEY_USAGE].count != 0;
}

// Lends the internal array, valid until the decoder is destroyed; the strings must not be freed.
// An extension that is absent or was dropped as malformed gives a count of 0 with KAV_OK, so test
// the count before touching the items.
kav_c_status_t KavCX509Decoder_getList(const KavCX509Decoder_t *dec, KavCX509ListKind_t kind,
                                       const char *const **out_items, size_t *out_count) {
    // The kind is used directly as an array index, so the bound has to be tested before the access
    // below.
    if (dec == nullptr || out_items == nullptr || out_count == nullptr || kind >= KAV_X509_LIST_COUNT) {
        return KAV_PARAM_ERR;
    }
    *out_items = dec->lists[kind].items;
    *out_count = dec->lists[kind].count;
    return KAV_OK;
}
