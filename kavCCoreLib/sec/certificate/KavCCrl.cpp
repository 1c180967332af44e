// kavCCoreLib/sec/certificate/KavCCrl.cpp
#include "kavCCoreLib/sec/certificate/KavCCrl.h"

#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertDer_internal.h"
#include "kavCCoreLib/sec/certificate/x509/KavCX509_internal.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>
#include <ctime>

using kav_cert::isContext;
using kav_cert::isUniversal;

namespace {

typedef KavCAsn1Decoder_t Dec;
typedef KavCAsn1Tlv_t Tlv;

// These identifiers serve both directions: the issuing half writes them and the parsing half looks
// for them, so a list made here is read back under the same names.
constexpr const char *kOidAuthorityKeyId = "2.5.29.35";
constexpr const char *kOidCrlNumber = "2.5.29.20";
constexpr const char *kOidReasonCode = "2.5.29.21";

// The clock for the entry points that take no time argument. The ...At variants take the time from
// the caller instead, so a list can be judged at a chosen moment.
int64_t systemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// ---- issuing ----

kav_c_status_t signatureAlgorithm(const KavCKeyPair_t *kp, int32_t hash_algo, const char **out_oid, bool *out_null) {
    *out_null = false;
    // The key's algorithm is chosen first, then the hash number within it: an RSA key with 24
    // gives the identifier ending in 1.1.12, an EC key with 24 the one ending in 4.3.3. Any other
    // hash number with these two key types is a parameter error. The pairs must agree with kAlgos
    // in parseInhouse, or lists issued here would not be accepted there.
    switch (kp->algo) {
    // RSA signature identifiers carry an explicit NULL as parameters, while the ECDSA and Ed25519
    // ones have no parameters field at all. The flag passes this difference on to writeAlgorithm.
    case KAV_KEY_ALGO_RSA:
        *out_null = true;
        switch (hash_algo) {
        case 23: *out_oid = "1.2.840.113549.1.1.11"; return KAV_OK;
        case 24: *out_oid = "1.2.840.113549.1.1.12"; return KAV_OK;
        case 25: *out_oid = "1.2.840.113549.1.1.13"; return KAV_OK;
        default: return KAV_PARAM_ERR;
        }
    case KAV_KEY_ALGO_EC:
        switch (hash_algo) {
        case 23: *out_oid = "1.2.840.10045.4.3.2"; return KAV_OK;
        case 24: *out_oid = "1.2.840.10045.4.3.3"; return KAV_OK;
        case 25: *out_oid = "1.2.840.10045.4.3.4"; return KAV_OK;
        default: return KAV_PARAM_ERR;
        }
    // Ed25519 fixes its own hash, so hash_algo does not influence the identifier and no value of
    // it is refused at this point.
    case KAV_KEY_ALGO_ED25519: *out_oid = "1.3.101.112"; return KAV_OK;
    default: return KAV_PARAM_ERR;
    }
}

// Writes SEQUENCE { OID, optional NULL }. It is called once inside the signed part and once beside
// the signature, with the same arguments, which gives the two byte-identical copies that
// parseInhouse insists on. From the first failing step on, the remaining writes are skipped and
// that status is returned.
kav_c_status_t writeAlgorithm(KavCAsn1Encoder_t *enc, const char *oid, bool with_null) {
    kav_c_status_t st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, oid);
    if (st == KAV_OK && with_null) st = KavCAsn1Encoder_writeNull(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    return st;
}

// The issuer's subjectKeyIdentifier when it has one, so that verifiers that
// match identifiers find the issuer; else the SHA-1 of its public key
// (RFC 5280 4.2.1.2, method 1).
kav_c_status_t authorityKeyId(const KavCCertificate_t *issuer, uint8_t *out, size_t *out_len) {
    const KavCX509Decoder_t *dec = issuer->inhouse_dec;
    const uint8_t *value = nullptr;
    size_t value_len = 0;
    // A certificate without a decoded record, or without this extension, goes straight on to the
    // hash below.
    if (dec != nullptr &&
        _kav_x509_find_extension(dec->tbs_der, dec->tbs_der_len, "2.5.29.14", &value, &value_len) == KAV_OK) {
        Dec d;
        Tlv id;
        // The extension's value is itself an encoded OCTET STRING, so one more layer has to be
        // read to reach the identifier. An empty identifier, or one over 64 octets, is passed over
        // in favour of the hash. The upper limit equals the size of keyId in buildTbs, so both
        // have to change together.
        if (kav_cert::readSole(value, value_len, &d, &id) == KAV_OK &&
            isUniversal(id, KAV_ASN1_TAG_OCTET_STRING, false) && id.content_len >= 1 && id.content_len <= 64) {
            std::memcpy(out, id.content, id.content_len);
            *out_len = id.content_len;
            return KAV_OK;
        }
    }
    uint8_t *bits = nullptr;
    size_t bits_len = 0;
    kav_c_status_t st = kav_certificate_get_public_key_bits(issuer, &bits, &bits_len);
    if (st != KAV_OK) return st;
    // Writes a 20-octet digest, so the caller's buffer needs at least that much room even when no
    // identifier was found. The hash covers the public key bits alone, not the algorithm
    // identifier around them.
    st = KavCSha1_hash(bits, bits_len, out);
    kav_mem_free(bits);
    *out_len = 20;
    return st;
}

// A non-negative INTEGER of the 64-bit number, minimal.
kav_c_status_t writeU64(KavCAsn1Encoder_t *enc, uint64_t v) {
    uint8_t be[8];
    // Fills the buffer from the last octet backwards, which gives big-endian order whatever the
    // machine's own order is.
    for (int i = 7; i >= 0; --i) {
        be[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
    // Leading zero octets are dropped, but the last octet is kept even when it is zero. For 0x1234
    // the buffer is six zeros, 12, 34, so skip ends at 6 and two octets are written; for 0 it ends
    // at 7 and a single 00 is written.
    size_t skip = 0;
    while (skip < 7 && be[skip] == 0) ++skip;
    return KavCAsn1Encoder_writeUnsignedIntegerBytes(enc, be + skip, 8 - skip);
}

// An extension whose value is written by `body` into its own encoder.
template <class Body>
kav_c_status_t writeExtension(KavCAsn1Encoder_t *enc, const char *oid, Body body) {
    // The value needs its own encoder because an extension holds its content as finished bytes
    // inside an OCTET STRING, so the content must be complete before the wrapper can be written.
    KavCAsn1Encoder_t *inner = KavCAsn1Encoder_create();
    if (inner == nullptr) return KAV_MEM_ERR;
    auto release = kav::scope_exit([&] { KavCAsn1Encoder_destroy(inner); });
    kav_c_status_t st = body(inner);
    uint8_t *value = nullptr;
    size_t value_len = 0;
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(inner, &value, &value_len);
    if (st != KAV_OK) return st;
    // The guard is set up after the status check, so it covers a buffer that finish has really
    // produced.
    auto freeValue = kav::scope_exit([&] { kav_mem_free(value); });
    // No critical flag is written: false is the default of that field, and DER leaves defaults
    // out. Extensions written through here are therefore non-critical.
    st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeObjectIdentifier(enc, oid);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeOctetString(enc, value, value_len);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    return st;
}

// Writes the part of the list that gets signed, in the fixed field order of RFC 5280: version,
// algorithm, issuer, the two times, revoked entries, extensions. parseInhouse reads the fields
// back by position, so a change of order here would make it refuse the result.
kav_c_status_t buildTbs(KavCAsn1Encoder_t *enc, const KavCCertificate_t *issuer, const char *alg_oid, bool alg_null,
                        const KavCCrlEntry_t *entries, size_t entry_count, int64_t this_update, int64_t next_update,
                        uint64_t crl_number) {
    uint8_t *name = nullptr;
    size_t name_len = 0;
    kav_c_status_t st = kav_certificate_get_subject_name_der(issuer, &name, &name_len);
    if (st != KAV_OK) return st;
    auto freeName = kav::scope_exit([&] { kav_mem_free(name); });
    uint8_t keyId[64];
    size_t keyId_len = 0;
    // The name and the key identifier are fetched before anything is written, so a failure here
    // leaves the encoder untouched.
    if ((st = authorityKeyId(issuer, keyId, &keyId_len)) != KAV_OK) return st;

    st = KavCAsn1Encoder_beginSequence(enc);
    // The value 1 stands for version 2. It is needed because extensions follow below, and those
    // are allowed from version 2 on.
    if (st == KAV_OK) st = KavCAsn1Encoder_writeIntegerI64(enc, 1);
    if (st == KAV_OK) st = writeAlgorithm(enc, alg_oid, alg_null);
    // The issuer certificate's subject, byte for byte: a rebuilt name could
    // differ in string types or attribute order and no longer match it.
    if (st == KAV_OK) st = KavCAsn1Encoder_writeRawDer(enc, name, name_len);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeTime(enc, static_cast<time_t>(this_update));
    if (st == KAV_OK) st = KavCAsn1Encoder_writeTime(enc, static_cast<time_t>(next_update));
    // With nothing revoked the whole field is left out, not written as an empty SEQUENCE, as RFC
    // 5280 requires.
    if (st == KAV_OK && entry_count != 0) {
        st = KavCAsn1Encoder_beginSequence(enc);
        for (size_t i = 0; st == KAV_OK && i < entry_count; ++i) {
            const KavCCrlEntry_t &e = entries[i];
            st = KavCAsn1Encoder_beginSequence(enc);
            if (st == KAV_OK) st = KavCAsn1Encoder_writeUnsignedIntegerBytes(enc, e.serial, e.serial_len);
            if (st == KAV_OK) st = KavCAsn1Encoder_writeTime(enc, static_cast<time_t>(e.revoked_at));
            // An unspecified reason is expressed by leaving the extensions out. readEntry starts
            // from the same value, so the entry comes back with the reason it was issued with.
            if (st == KAV_OK && e.reason != KAV_REVOCATION_REASON_UNSPECIFIED) {
                st = KavCAsn1Encoder_beginSequence(enc);
                if (st == KAV_OK) {
                    st = writeExtension(enc, kOidReasonCode, [&](KavCAsn1Encoder_t *v) {
                        return KavCAsn1Encoder_writeEnumerated(v, static_cast<int32_t>(e.reason));
                    });
                }
                if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
            }
            if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
        }
        if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    }
    // The list's extensions sit in an explicit [0] wrapper around their SEQUENCE. The begin calls
    // here are closed in reverse order at the end of the function, the last close belonging to the
    // outer SEQUENCE.
    if (st == KAV_OK) st = KavCAsn1Encoder_beginExplicitTag(enc, KAV_ASN1_CLASS_CONTEXT, 0);
    if (st == KAV_OK) st = KavCAsn1Encoder_beginSequence(enc);
    if (st == KAV_OK) {
        st = writeExtension(enc, kOidAuthorityKeyId, [&](KavCAsn1Encoder_t *v) {
            kav_c_status_t s = KavCAsn1Encoder_beginSequence(v);
            // The identifier is tagged [0] implicitly: the context tag replaces the OCTET STRING
            // tag, so the raw identifier bytes are the content.
            if (s == KAV_OK) s = KavCAsn1Encoder_writePrimitiveTagged(v, KAV_ASN1_CLASS_CONTEXT, 0, keyId, keyId_len);
            if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(v);
            return s;
        });
    }
    if (st == KAV_OK) {
        st = writeExtension(enc, kOidCrlNumber, [&](KavCAsn1Encoder_t *v) { return writeU64(v, crl_number); });
    }
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_endExplicitTag(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    return st;
}

// Issues a list in three steps: encode the part to be signed, sign those exact bytes, then wrap
// them with the algorithm and the signature. The key pair and the certificate must belong
// together, since the signature comes from the one and the issuer name and key identifier from the
// other. The caller owns the resulting buffer.
kav_c_status_t generateInhouse(const KavCKeyPair_t *kp, const KavCCertificate_t *issuer,
                               const KavCCrlEntry_t *entries, size_t entry_count, int64_t this_update,
                               int64_t next_update, int32_t hash_algo, uint64_t crl_number, uint8_t **out_der,
                               size_t *out_der_len) {
    // A null entries pointer is fine as long as the count is zero, which produces a list that
    // revokes nothing.
    if (kp == nullptr || !KavCKeyPair_hasPrivateKey(kp) || issuer == nullptr || out_der == nullptr ||
        out_der_len == nullptr || (entries == nullptr && entry_count != 0)) {
        return KAV_PARAM_ERR;
    }
    // Serials are checked up front, so a bad entry at any position stops the call before encoding
    // or signing begins.
    for (size_t i = 0; i < entry_count; ++i) {
        if (entries[i].serial == nullptr || entries[i].serial_len == 0) return KAV_PARAM_ERR;
    }
    const char *alg_oid = nullptr;
    bool alg_null = false;
    kav_c_status_t st = signatureAlgorithm(kp, hash_algo, &alg_oid, &alg_null);
    if (st != KAV_OK) return st;

    KavCAsn1Encoder_t *tbsEnc = KavCAsn1Encoder_create();
    if (tbsEnc == nullptr) return KAV_MEM_ERR;
    // The guards release in reverse order of their creation on every return path, so the early
    // returns below need no cleanup of their own.
    auto releaseTbs = kav::scope_exit([&] { KavCAsn1Encoder_destroy(tbsEnc); });
    uint8_t *tbs = nullptr;
    size_t tbs_len = 0;
    st = buildTbs(tbsEnc, issuer, alg_oid, alg_null, entries, entry_count, this_update, next_update, crl_number);
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(tbsEnc, &tbs, &tbs_len);
    if (st != KAV_OK) return st;
    auto freeTbs = kav::scope_exit([&] { kav_mem_free(tbs); });
    uint8_t *sig = nullptr;
    size_t sig_len = 0;
    if ((st = kav_keypair_sign_tbs(kp, hash_algo, tbs, tbs_len, &sig, &sig_len)) != KAV_OK) return st;
    auto freeSig = kav::scope_exit([&] { kav_mem_free(sig); });

    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    if (enc == nullptr) return KAV_MEM_ERR;
    auto release = kav::scope_exit([&] { KavCAsn1Encoder_destroy(enc); });
    st = KavCAsn1Encoder_beginSequence(enc);
    // The signed bytes go in verbatim. Encoding the fields a second time could yield different
    // bytes, and the signature would then no longer cover what the list contains.
    if (st == KAV_OK) st = KavCAsn1Encoder_writeRawDer(enc, tbs, tbs_len);
    if (st == KAV_OK) st = writeAlgorithm(enc, alg_oid, alg_null);
    if (st == KAV_OK) st = KavCAsn1Encoder_writeBitString(enc, sig, sig_len);
    if (st == KAV_OK) st = KavCAsn1Encoder_endSequence(enc);
    if (st == KAV_OK) st = KavCAsn1Encoder_finish(enc, out_der, out_der_len);
    return st;
}

// ---- parsing ----

kav_c_status_t fmt() { return KAV_FORMAT_ERR; }

kav_c_status_t readNext(Dec *d, Tlv *t) { return KavCAsn1Decoder_readNext(d, t); }

// Extension: OID (at most 63 characters), optional BOOLEAN, OCTET STRING.
kav_c_status_t readExtension(const Tlv &ext, char *oid, size_t cap, bool *critical, Tlv *value) {
    if (!isUniversal(ext, KAV_ASN1_TAG_SEQUENCE, true)) return fmt();
    Dec d;
    // A separate decoder over the extension's content keeps the caller's position in the
    // surrounding list unaffected.
    kav_cert::derInit(&d, ext.content, ext.content_len);
    Tlv id, next;
    if (readNext(&d, &id) != KAV_OK || KavCAsn1Decoder_readObjectIdentifier(&id, oid, cap) != KAV_OK) return fmt();
    if (KavCAsn1Decoder_readNext(&d, &next) != KAV_OK) return fmt();
    *critical = false;
    // The flag is optional, so the element after the identifier is either the BOOLEAN or already
    // the value. When it was the BOOLEAN, one more element is read to get to the value.
    if (isUniversal(next, KAV_ASN1_TAG_BOOLEAN, false)) {
        bool flag = true;
        *critical = KavCAsn1Decoder_readBoolean(&next, &flag) != KAV_OK || flag;
        if (KavCAsn1Decoder_readNext(&d, &next) != KAV_OK) return fmt();
    }
    // Whatever the path, the last element must be the OCTET STRING with nothing behind it. The
    // returned value still points into the input, so it is usable no longer than those bytes are.
    if (!isUniversal(next, KAV_ASN1_TAG_OCTET_STRING, false) || !kav_cert::levelDone(&d)) return fmt();
    *value = next;
    return KAV_OK;
}

// Owns the entries while a list is being parsed. Each early return in parseInhouse frees the array
// and its serials through the destructor; on success the array moves to the KavCCrl_t and this
// object is emptied.
struct Entries {
    kav_crl_entry_internal_t *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    ~Entries() {
        for (size_t i = 0; i < count; ++i) kav_mem_free(items[i].serial);
        kav_mem_free(items);
    }
};

// Checks one revoked entry completely and then appends it, so a refused entry leaves the
// collection as it was.
kav_c_status_t readEntry(const Tlv &entry, Entries *out) {
    if (!isUniversal(entry, KAV_ASN1_TAG_SEQUENCE, true)) return fmt();
    Dec d;
    kav_cert::derInit(&d, entry.content, entry.content_len);
    Tlv serial, date, exts;
    if (readNext(&d, &serial) != KAV_OK || readNext(&d, &date) != KAV_OK) return fmt();
    if (!isUniversal(serial, KAV_ASN1_TAG_INTEGER, false) || serial.content_len == 0) return fmt();
    time_t revoked = 0;
    if (KavCAsn1Decoder_readTime(&date, &revoked) != KAV_OK) return fmt();
    KavCRevocationReason_t reason = KAV_REVOCATION_REASON_UNSPECIFIED;
    // The third field is optional: reaching the end of the entry here is normal and keeps the
    // unspecified reason, while any other failure is a format error.
    kav_c_status_t st = readNext(&d, &exts);
    if (st == KAV_OK) {
        if (!isUniversal(exts, KAV_ASN1_TAG_SEQUENCE, true) || !kav_cert::levelDone(&d)) return fmt();
        Dec e;
        kav_cert::derInit(&e, exts.content, exts.content_len);
        Tlv ext;
        while ((st = readNext(&e, &ext)) == KAV_OK) {
            char oid[64];
            bool critical = false;
            Tlv value;
            if ((st = readExtension(ext, oid, sizeof oid, &critical, &value)) != KAV_OK) return st;
            if (std::strcmp(oid, kOidReasonCode) == 0) {
                Dec v;
                Tlv en;
                int32_t code = 0;
                // A reason code that cannot be read, or is negative, does not refuse the list. The
                // certificate stays revoked and its reason remains unspecified, since losing the
                // entry would be worse than losing its explanation.
                if (kav_cert::readSole(value.content, value.content_len, &v, &en) == KAV_OK &&
                    en.content_len >= 1 && en.content_len <= 4 && KavCAsn1Decoder_readEnumerated(&en, &code) == KAV_OK &&
                    code >= 0) {
                    reason = static_cast<KavCRevocationReason_t>(code);
                }
            } else if (critical) {
                KavCLog(1, "KavCCrl: a critical CRL entry extension %s is not processed -- CRL refused\n", oid);
                return fmt();
            }
        }
        if (st != KAV_LIST_END) return fmt();
    } else if (st != KAV_LIST_END) {
        return fmt();
    }
    if (out->count == out->capacity) {
        // Room grows from 0 to 8, then 16, 32 and so on, which keeps the number of reallocations
        // small for long lists.
        const size_t cap = out->capacity == 0 ? 8 : out->capacity * 2;
        auto *grown = static_cast<kav_crl_entry_internal_t *>(
            kav_mem_realloc(out->items, cap * sizeof(kav_crl_entry_internal_t)));
        // The result is tested before items is overwritten, so on failure the collection still
        // holds its previous array for the destructor to free.
        if (grown == nullptr) return KAV_MEM_ERR;
        out->items = grown;
        out->capacity = cap;
    }
    const uint8_t *s = serial.content;
    size_t n = serial.content_len;
    // DER puts a zero octet in front of a positive number whose top bit is set. It is removed so
    // that serials are kept as plain magnitudes: 00 9A 01 becomes 9A 01. A serial consisting of
    // one zero octet stays as it is.
    if (n > 1 && s[0] == 0) {
        ++s;
        --n;
    }
    uint8_t *copy = static_cast<uint8_t *>(kav_mem_alloc(n));
    if (copy == nullptr) return KAV_MEM_ERR;
    std::memcpy(copy, s, n);
    // The count goes up together with storing the finished copy, so the destructor does not meet a
    // slot without a serial.
    out->items[out->count++] = kav_crl_entry_internal_t{copy, n, static_cast<int64_t>(revoked), reason};
    return KAV_OK;
}

kav_c_status_t readCrlExtensions(const Tlv &wrapper, bool *has_number, uint64_t *number) {
    Dec d;
    Tlv seq;
    // The [0] wrapper must contain exactly a SEQUENCE. Entering it turns d into the reader of the
    // individual extensions, which the loop below uses.
    if (kav_cert::readSole(wrapper.content, wrapper.content_len, &d, &seq) != KAV_OK ||
        !isUniversal(seq, KAV_ASN1_TAG_SEQUENCE, true) || KavCAsn1Decoder_enterConstructed(&d, &seq) != KAV_OK) {
        return fmt();
    }
    Tlv ext;
    kav_c_status_t st;
    while ((st = readNext(&d, &ext)) == KAV_OK) {
        char oid[64];
        bool critical = false;
        Tlv value;
        if ((st = readExtension(ext, oid, sizeof oid, &critical, &value)) != KAV_OK) return st;
        if (std::strcmp(oid, kOidCrlNumber) == 0) {
            // A second CRL number is refused, because two differing values would leave open which
            // one counts.
            if (*has_number) return fmt();
            Dec v;
            Tlv n;
            int64_t x = 0;
            // Up to eight content octets and no negative value are accepted, so the largest number
            // read is 2^63 - 1. The length is tested before the conversion.
            if (kav_cert::readSole(value.content, value.content_len, &v, &n) != KAV_OK ||
                !isUniversal(n, KAV_ASN1_TAG_INTEGER, false) || n.content_len < 1 || n.content_len > 8 ||
                KavCAsn1Decoder_readIntegerI64(&n, &x) != KAV_OK || x < 0) {
                return fmt();
            }
            *has_number = true;
            *number = static_cast<uint64_t>(x);
        } else if (std::strcmp(oid, kOidAuthorityKeyId) != 0 && critical) {
            KavCLog(1, "KavCCrl: a critical CRL extension %s is not processed -- CRL refused\n", oid);
            return fmt();
        }
    }
    // The loop also ends on a decoding error, so the status has to show that the end of the list
    // was reached and not a broken element.
    return st == KAV_LIST_END ? kav_cert::kOk : fmt();
}

// Whether the list's issuer Name is the issuer certificate's subject, byte
// for byte (as the chain validator compares names), and whether that
// certificate may sign lists at all (RFC 5280 6.3.3 b and f): a list signed
// with a CA's key must still be that CA's own list.
kav_c_status_t issuerMayHaveIssued(const Tlv &name, const KavCCertificate_t *issuer) {
    const KavCX509Decoder_t *dec =
        issuer->backend == KAV_CERTIFICATE_BACKEND_INHOUSE ? issuer->inhouse_dec : nullptr;
    if (dec == nullptr) return KAV_CRL_SIGNATURE_ERR;
    // Lengths are compared first, so memcmp stays within both names. The comparison covers the tag
    // and length octets too, not just the content.
    if (kav_cert::tlvTotal(name) != dec->subject_der_len ||
        std::memcmp(kav_cert::tlvStart(name), dec->subject_der, dec->subject_der_len) != 0) {
        KavCLog(1, "KavCCrl: a CRL names another issuer than the certificate it is checked against -- refused\n");
        return KAV_CRL_SIGNATURE_ERR;
    }
    uint32_t usage = 0;
    // A certificate without a keyUsage extension is not restricted by it and passes; the bit is
    // demanded when the extension is present.
    if (KavCCertificate_getKeyUsage(issuer, &usage) && (usage & KAV_X509_KU_CRL_SIGN) == 0) {
        KavCLog(1, "KavCCrl: a CRL's issuer has a keyUsage without cRLSign -- refused\n");
        return KAV_CRL_SIGNATURE_ERR;
    }
    return KAV_OK;
}

// Reads the list from front to back, checking structure, issuer and times, and verifies the
// signature before building the result. The values read stay in locals until then, so an
// unverified list does not reach the caller. The issuer_fpr of the result is left zero here;
// KavCCrl_parseAt fills it in.
kav_c_status_t parseInhouse(const uint8_t *der, size_t der_len, const KavCCertificate_t *issuer, int64_t now,
                            KavCCrl_t **out_crl) {
    Dec d;
    Tlv list;
    if (kav_cert::readSole(der, der_len, &d, &list) != KAV_OK || !isUniversal(list, KAV_ASN1_TAG_SEQUENCE, true) ||
        KavCAsn1Decoder_enterConstructed(&d, &list) != KAV_OK) {
        return fmt();
    }
    Tlv tbs, outerAlg, sig;
    // A list has exactly three parts: the signed part, the algorithm and the signature. Anything
    // behind the third is a format error.
    if (readNext(&d, &tbs) != KAV_OK || readNext(&d, &outerAlg) != KAV_OK || readNext(&d, &sig) != KAV_OK ||
        !kav_cert::levelDone(&d) || !isUniversal(tbs, KAV_ASN1_TAG_SEQUENCE, true) ||
        !isUniversal(outerAlg, KAV_ASN1_TAG_SEQUENCE, true)) {
        return fmt();
    }
    Dec t;
    kav_cert::derInit(&t, tbs.content, tbs.content_len);
    Tlv x, innerAlg, name;
    if (readNext(&t, &x) != KAV_OK) return fmt();
    // version: v2 (INTEGER 1), or absent for a v1 list without extensions
    bool v2 = false;
    // The version is optional, so its tag decides whether it is there. If the first element is not
    // an INTEGER, it is already the algorithm identifier and x is kept for that use.
    if (isUniversal(x, KAV_ASN1_TAG_INTEGER, false)) {
        int64_t version = -1;
        if (KavCAsn1Decoder_readIntegerI64(&x, &version) != KAV_OK || version != 1) return fmt();
        v2 = true;
        if (readNext(&t, &x) != KAV_OK) return fmt();
    }
    innerAlg = x;
    if (readNext(&t, &name) != KAV_OK) return fmt();
    {
        KavCCertSubject_t parsed;
        // The parsed name is thrown away: the call serves to refuse a malformed name. Running out
        // of memory is reported as such, so that it is not mistaken for a bad list.
        const kav_c_status_t st = _kav_x509_parse_name(kav_cert::tlvStart(name), kav_cert::tlvTotal(name), &parsed);
        if (st == KAV_MEM_ERR) return st;
        if (st != KAV_OK) return fmt();
        KavCCertSubject_free(&parsed);
    }
    if (const kav_c_status_t st = issuerMayHaveIssued(name, issuer); st != KAV_OK) return st;
    Tlv thisU, nextU;
    time_t thisTime = 0, nextTime = 0;
    // Both times are mandatory here: a list without nextUpdate fails with a format error, because
    // the next element does not read as a time.
    if (readNext(&t, &thisU) != KAV_OK || readNext(&t, &nextU) != KAV_OK ||
        KavCAsn1Decoder_readTime(&thisU, &thisTime) != KAV_OK || KavCAsn1Decoder_readTime(&nextU, &nextTime) != KAV_OK) {
        return fmt();
    }
    // The list still counts at the very second of nextUpdate: with nextUpdate 1000 it is accepted
    // at 1000 and refused at 1001.
    if (static_cast<int64_t>(nextTime) < now) return KAV_CRL_EXPIRED_ERR;
    // A list whose thisUpdate is still to come says nothing about now: it
    // may be made to stand in for a later list, or the clock that judges
    // it is behind.
    if (static_cast<int64_t>(thisTime) > now) {
        KavCLog(1, "KavCCrl: a CRL's thisUpdate lies after the time it is judged at -- refused\n");
        return KAV_CRL_EXPIRED_ERR;
    }

    Entries entries;
    bool has_number = false;
    uint64_t number = 0;
    kav_c_status_t st = readNext(&t, &x);
    // The revoked entries are optional. If the element is the [0] wrapper instead, this block is
    // skipped and the same x is examined below; otherwise the next element is fetched into x.
    if (st == KAV_OK && isUniversal(x, KAV_ASN1_TAG_SEQUENCE, true)) {
        Dec e;
        kav_cert::derInit(&e, x.content, x.content_len);
        Tlv entry;
        while ((st = readNext(&e, &entry)) == KAV_OK) {
            if ((st = readEntry(entry, &entries)) != KAV_OK) return st;
        }
        if (st != KAV_LIST_END) return fmt();
        st = readNext(&t, &x);
    }
    if (st == KAV_OK) {
        // Extensions are accepted in a version 2 list alone, and nothing may follow them.
        if (!isContext(x, 0, true) || !v2) return fmt();
        if ((st = readCrlExtensions(x, &has_number, &number)) != KAV_OK) return st;
        if (!kav_cert::levelDone(&t)) return fmt();
    } else if (st != KAV_LIST_END) {
        return fmt();
    }

    // The signed and unsigned algorithm identifiers must be the same bytes:
    // otherwise a verifier could be led to check under other parameters.
    if (kav_cert::tlvTotal(innerAlg) != kav_cert::tlvTotal(outerAlg) ||
        std::memcmp(kav_cert::tlvStart(innerAlg), kav_cert::tlvStart(outerAlg), kav_cert::tlvTotal(outerAlg)) != 0) {
        return fmt();
    }
    Dec a;
    kav_cert::derInit(&a, outerAlg.content, outerAlg.content_len);
    Tlv algOid;
    char oid[64];
    if (readNext(&a, &algOid) != KAV_OK || KavCAsn1Decoder_readObjectIdentifier(&algOid, oid, sizeof oid) != KAV_OK) {
        return fmt();
    }
    // The reverse of signatureAlgorithm: from the identifier in the list to the key type and hash
    // for verification. An identifier missing here is refused as a format error.
    static const struct {
        const char *oid;
        KavCKeyAlgo_t algo;
        int32_t hash;
    } kAlgos[] = {
        {"1.2.840.113549.1.1.11", KAV_KEY_ALGO_RSA, 23}, {"1.2.840.113549.1.1.12", KAV_KEY_ALGO_RSA, 24},
        {"1.2.840.113549.1.1.13", KAV_KEY_ALGO_RSA, 25}, {"1.2.840.10045.4.3.2", KAV_KEY_ALGO_EC, 23},
        {"1.2.840.10045.4.3.3", KAV_KEY_ALGO_EC, 24},    {"1.2.840.10045.4.3.4", KAV_KEY_ALGO_EC, 25},
        {"1.3.101.112", KAV_KEY_ALGO_ED25519, 25},
    };
    const KavCKeyAlgo_t *algo = nullptr;
    int32_t hash = 0;
    for (const auto &k : kAlgos) {
        if (std::strcmp(k.oid, oid) == 0) {
            algo = &k.algo;
            hash = k.hash;
        }
    }
    if (algo == nullptr) return fmt();
    const uint8_t *sigBytes = nullptr;
    size_t sigLen = 0;
    if (KavCAsn1Decoder_readBitString(&sig, &sigBytes, &sigLen) != KAV_OK) return fmt();

    KavCKeyPair_t *key = nullptr;
    st = KavCCertificate_getPublicKey(issuer, &key);
    if (st == KAV_MEM_ERR) return st;
    // An issuer key that cannot be used means the signature cannot be confirmed, so the caller
    // gets the signature error and not a format error.
    if (st != KAV_OK) return KAV_CRL_SIGNATURE_ERR;
    // The signature is checked over the received bytes of the signed part, including its tag and
    // length. The key type named by the list is passed along with the issuer's key.
    const bool good =
        kav_keypair_verify_tbs(key, *algo, hash, kav_cert::tlvStart(tbs), kav_cert::tlvTotal(tbs), sigBytes, sigLen);
    // The key pair is released before the result is looked at, so one call serves both outcomes.
    KavCKeyPair_destroy(key);
    if (!good) return KAV_CRL_SIGNATURE_ERR;

    KavCCrl_t *crl = static_cast<KavCCrl_t *>(kav_mem_alloc(sizeof(KavCCrl_t)));
    if (crl == nullptr) return KAV_MEM_ERR;
    std::memset(crl, 0, sizeof *crl);
    crl->entries = entries.items;
    crl->entry_count = entries.count;
    // Ownership has moved to crl, so the local collection is emptied; otherwise its destructor
    // would free the entries that crl now points to.
    entries.items = nullptr;
    entries.count = 0;
    crl->has_crl_number = has_number;
    crl->crl_number = number;
    crl->this_update = static_cast<int64_t>(thisTime);
    crl->next_update = static_cast<int64_t>(nextTime);
    *out_crl = crl;
    return KAV_OK;
}

// Maps the requested backend to a status: in-house goes ahead, OpenSSL is reported as unsupported,
// and an unknown value is a parameter error. The name in fn appears in the log message.
kav_c_status_t backendGate(KavCCrlBackend_t backend, const char *fn) {
    if (backend == KAV_CRL_BACKEND_INHOUSE) return KAV_OK;
    if (backend == KAV_CRL_BACKEND_OPENSSL) {
        KavCLog(0, "%s: KAV_CRL_BACKEND_OPENSSL requires _KAV_COMPILE_WITH_OPEN_SSL_ -- NOT SUPPORTED\n", fn);
        return KAV_UNSUPPORTED;
    }
    return KAV_PARAM_ERR;
}

}  // namespace

kav_c_status_t KavCCrl_generate(const KavCKeyPair_t *issuer_keypair, const KavCCertificate_t *issuer_cert,
                                const KavCCrlEntry_t *entries, size_t entry_count, int64_t this_update,
                                int64_t next_update, int32_t hash_algo, uint8_t **out_der, size_t *out_der_len) {
    // The issue time doubles as the CRL number, so numbers rise as long as each list has a later
    // this_update than the one before; two lists with the same this_update get the same number.
    // Times before 1970 become 0. Callers that need their own sequence use
    // KavCCrl_generateNumbered.
    const uint64_t number = this_update < 0 ? 0 : static_cast<uint64_t>(this_update);
    return generateInhouse(issuer_keypair, issuer_cert, entries, entry_count, this_update, next_update, hash_algo,
                           number, out_der, out_der_len);
}

kav_c_status_t KavCCrl_generateNumbered(const KavCKeyPair_t *issuer_keypair, const KavCCertificate_t *issuer_cert,
                                        const KavCCrlEntry_t *entries, size_t entry_count, int64_t this_update,
                                        int64_t next_update, int32_t hash_algo, uint64_t crl_number,
                                        uint8_t **out_der, size_t *out_der_len) {
    return generateInhouse(issuer_keypair, issuer_cert, entries, entry_count, this_update, next_update, hash_algo,
                           crl_number, out_der, out_der_len);
}

kav_c_status_t KavCCrl_generateWithBackend(KavCCrlBackend_t backend, const KavCKeyPair_t *issuer_keypair,
                                           const KavCCertificate_t *issuer_cert, const KavCCrlEntry_t *entries,
                                           size_t entry_count, int64_t this_update, int64_t next_update,
                                           int32_t hash_algo, uint8_t **out_der, size_t *out_der_len) {
    // Missing pointers are reported before the backend is considered, so they give a parameter
    // error even with a backend that is not supported.
    if (issuer_keypair == nullptr || issuer_cert == nullptr || out_der == nullptr || out_der_len == nullptr) {
        return KAV_PARAM_ERR;
    }
    const kav_c_status_t st = backendGate(backend, "KavCCrl_generateWithBackend");
    return st != KAV_OK ? st
                        : KavCCrl_generate(issuer_keypair, issuer_cert, entries, entry_count, this_update,
                                           next_update, hash_algo, out_der, out_der_len);
}

kav_c_status_t KavCCrl_parseAt(const uint8_t *der, size_t der_len, const KavCCertificate_t *issuer_cert, int64_t now,
                               KavCCrl_t **out_crl) {
    if (der == nullptr || der_len == 0 || issuer_cert == nullptr || out_crl == nullptr) return KAV_PARAM_ERR;
    uint8_t fpr[32];
    // The fingerprint is taken before parsing, so once a list object exists nothing can fail any
    // more and no cleanup path is needed for it.
    kav_c_status_t st = KavCCertificate_getFingerprintSha256(issuer_cert, fpr);
    if (st != KAV_OK) return st;
    KavCCrl_t *crl = nullptr;
    if ((st = parseInhouse(der, der_len, issuer_cert, now, &crl)) != KAV_OK) return st;
    // Ties the list to the certificate it was verified against; KavCCrl_isIssuedBy relies on this
    // value. out_crl is set after it, so on an error the caller's pointer keeps its old value.
    std::memcpy(crl->issuer_fpr, fpr, sizeof fpr);
    *out_crl = crl;
    return KAV_OK;
}

kav_c_status_t KavCCrl_parse(const uint8_t *der, size_t der_len, const KavCCertificate_t *issuer_cert,
                             KavCCrl_t **out_crl) {
    return KavCCrl_parseAt(der, der_len, issuer_cert, systemNow(), out_crl);
}

kav_c_status_t KavCCrl_parseWithBackend(KavCCrlBackend_t backend, const uint8_t *der, size_t der_len,
                                        const KavCCertificate_t *issuer_cert, KavCCrl_t **out_crl) {
    if (der == nullptr || der_len == 0 || issuer_cert == nullptr || out_crl == nullptr) return KAV_PARAM_ERR;
    uint8_t fpr[32];
    // The fingerprint here serves as a check of the certificate ahead of the backend choice: a
    // certificate that yields none is reported with its own status, even for an unsupported
    // backend. KavCCrl_parseAt computes the value that is stored.
    kav_c_status_t st = KavCCertificate_getFingerprintSha256(issuer_cert, fpr);
    if (st != KAV_OK) return st;
    if ((st = backendGate(backend, "KavCCrl_parseWithBackend")) != KAV_OK) return st;
    return KavCCrl_parse(der, der_len, issuer_cert, out_crl);
}

// Compares the stored fingerprint with that of the given certificate. A reissued certificate with
// the same name and key has another fingerprint, so the answer for it is false. Null arguments and
// a failed fingerprint also give false.
bool KavCCrl_isIssuedBy(const KavCCrl_t *crl, const KavCCertificate_t *issuer_cert) {
    if (crl == nullptr || issuer_cert == nullptr) return false;
    uint8_t fpr[32];
    if (KavCCertificate_getFingerprintSha256(issuer_cert, fpr) != KAV_OK) return false;
    return kav_mem_secure_compare(fpr, crl->issuer_fpr, sizeof fpr);
}

// The return value tells whether the list carried a number. If it did not, out_number is left
// unchanged, so callers must test the result first; they may pass null to ask for presence alone.
bool KavCCrl_getCrlNumber(const KavCCrl_t *crl, uint64_t *out_number) {
    if (crl == nullptr) return false;
    if (crl->has_crl_number && out_number != nullptr) *out_number = crl->crl_number;
    return crl->has_crl_number;
}

kav_c_status_t KavCCrl_getStatusAt(const KavCCrl_t *crl, const uint8_t *serial, size_t serial_len, int64_t now,
                                   KavCCertStatus_t *out_status, KavCRevocationReason_t *out_reason,
                                   int64_t *out_revoked_at) {
    if (crl == nullptr || serial == nullptr || serial_len == 0 || out_status == nullptr) return KAV_PARAM_ERR;
    // The times are tested again on each query, since a list that was current when parsed may have
    // run out while it was held. The limits match those in parseInhouse: both end points still
    // count as valid.
    if (crl->next_update < now || crl->this_update > now) return KAV_CRL_EXPIRED_ERR;
    for (size_t i = 0; i < crl->entry_count; ++i) {
        const kav_crl_entry_internal_t &e = crl->entries[i];
        // The octets must match exactly, and readEntry stored them without the sign octet. The
        // caller therefore passes the serial in that form too: 9A 01, not 00 9A 01. If a serial is
        // listed twice, the first entry decides.
        if (e.serial_len == serial_len && std::memcmp(e.serial, serial, serial_len) == 0) {
            *out_status = KAV_CERT_STATUS_REVOKED;
            if (out_reason != nullptr) *out_reason = e.reason;
            if (out_revoked_at != nullptr) *out_revoked_at = e.revoked_at;
            return KAV_OK;
        }
    }
    *out_status = KAV_CERT_STATUS_GOOD;
    // Good means that the serial is not on this list. The reason and the revocation time are not
    // written in this case, so they carry meaning for a revoked status alone.
    return KAV_OK;
}

kav_c_status_t KavCCrl_getStatus(const KavCCrl_t *crl, const uint8_t *serial, size_t serial_len,
                                 KavCCertStatus_t *out_status, KavCRevocationReason_t *out_reason,
                                 int64_t *out_revoked_at) {
    return KavCCrl_getStatusAt(crl, serial, serial_len, systemNow(), out_status, out_reason, out_revoked_at);
}

// Frees the serials before the array that holds their pointers, then the object itself. A list
// without entries has a count of zero, so the loop does nothing for it.
void KavCCrl_destroy(KavCCrl_t *crl) {
    if (crl == nullptr) return;
    for (size_t i = 0; i < crl->entry_count; ++i) kav_mem_free(crl->entries[i].serial);
    kav_mem_free(crl->entries);
    kav_mem_free(crl);
}
