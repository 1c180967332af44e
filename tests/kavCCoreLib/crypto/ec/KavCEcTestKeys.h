// tests/kavCCoreLib/crypto/ec/KavCEcTestKeys.h
#pragma once
// EC keys in the forms openssl reads and writes (SubjectPublicKeyInfo and
// PKCS#8), built and parsed with the DER codec, for the interop tests and the
// Wycheproof ECDH vectors (whose public keys are SubjectPublicKeyInfo).
#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include "KavTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace kavec {

typedef std::vector<uint8_t> Bytes;

// Dotted text, since the encoder takes it in this form and Reader::oid compares it as a string
// with what the decoder prints.
constexpr const char *kEcPublicKeyOid = "1.2.840.10045.2.1";
constexpr const char *kP256Oid = "1.2.840.10045.3.1.7";
constexpr const char *kP384Oid = "1.3.132.0.34";

// Takes over the encoder and destroys it on success and on failure, so callers must not use enc
// afterwards. If encoding failed the result is empty, which the tests notice when the bytes are
// used.
inline Bytes finish(KavCAsn1Encoder_t *enc) {
    uint8_t *der = nullptr;
    size_t len = 0;
    Bytes out;
    if (KavCAsn1Encoder_finish(enc, &der, &len) == KAV_OK) out.assign(der, der + len);
    kav_mem_free(der);
    KavCAsn1Encoder_destroy(enc);
    return out;
}

// SEQUENCE { SEQUENCE { id-ecPublicKey, curve }, BIT STRING 04 || x || y }
inline Bytes ecSpki(const char *curveOid, const Bytes &x, const Bytes &y) {
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    // 04 marks an uncompressed point. With P-256 coordinates the bit string holds 1 + 32 + 32 = 65
    // bytes. x and y must already have the full width, as nothing is padded here.
    Bytes point = {0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    KavCAsn1Encoder_beginSequence(enc);
    // The second SEQUENCE is the algorithm identifier inside the outer one. The first endSequence
    // below closes it, so the bit string lands beside it and not within it.
    KavCAsn1Encoder_beginSequence(enc);
    KavCAsn1Encoder_writeObjectIdentifier(enc, kEcPublicKeyOid);
    KavCAsn1Encoder_writeObjectIdentifier(enc, curveOid);
    KavCAsn1Encoder_endSequence(enc);
    KavCAsn1Encoder_writeBitString(enc, point.data(), point.size());
    KavCAsn1Encoder_endSequence(enc);
    return finish(enc);
}

// Owns a decoder and turns each reading step into a bool, so a parser can chain its expectations
// with ||. If creation failed dec is null and every step answers false.
struct Reader {
    KavCAsn1Decoder_t *dec = nullptr;
    explicit Reader(const Bytes &der) {
        // data() of an empty vector may be null, so an empty input is passed as a valid pointer
        // with length 0.
        if (KavCAsn1Decoder_create(der.empty() ? reinterpret_cast<const uint8_t *>("") : der.data(), der.size(),
                                   &dec) != KAV_OK) {
            dec = nullptr;
        }
    }
    ~Reader() { KavCAsn1Decoder_destroy(dec); }
    // Reads one element and demands a universal tag. A mismatch has already consumed the element,
    // so a caller cannot try again with another tag. With enter set, the following reads come from
    // inside the element.
    bool next(KavCAsn1Tlv_t *tlv, uint32_t tag, bool enter = false) {
        if (dec == nullptr || KavCAsn1Decoder_readNext(dec, tlv) != KAV_OK) return false;
        if (!KavCAsn1_tlvHasTag(tlv, KAV_ASN1_CLASS_UNIVERSAL, tag)) return false;
        return !enter || KavCAsn1Decoder_enterConstructed(dec, tlv) == KAV_OK;
    }
    // True only when the decoder reports the end of the current level. A further element or a
    // broken one both give false.
    bool end() {
        KavCAsn1Tlv_t tlv;
        return dec != nullptr && KavCAsn1Decoder_readNext(dec, &tlv) == KAV_LIST_END;
    }
    bool oid(const char *expected) {
        KavCAsn1Tlv_t tlv;
        char text[64];
        return next(&tlv, KAV_ASN1_TAG_OBJECT_IDENTIFIER) &&
               KavCAsn1Decoder_readObjectIdentifier(&tlv, text, sizeof text) == KAV_OK && std::strcmp(text, expected) == 0;
    }
};

// An uncompressed point of the named curve, nothing else accepted.
inline bool parseEcSpki(const Bytes &der, const char *curveOid, size_t len, Bytes *x, Bytes *y) {
    Reader r(der);
    KavCAsn1Tlv_t tlv;
    if (!r.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true) || !r.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true)) return false;
    // The end() here refuses anything after the curve name, and it must run before the level is
    // left.
    if (!r.oid(kEcPublicKeyOid) || !r.oid(curveOid) || !r.end()) return false;
    KavCAsn1Decoder_exitConstructed(r.dec);
    const uint8_t *bits = nullptr;
    size_t n = 0;
    if (!r.next(&tlv, KAV_ASN1_TAG_BIT_STRING) || KavCAsn1Decoder_readBitString(&tlv, &bits, &n) != KAV_OK) {
        return false;
    }
    // The length check comes first, so bits[0] is read only when there is content. A compressed
    // P-256 point has 33 bytes and not 65, and is refused here.
    if (n != 1 + 2 * len || bits[0] != 0x04 || !r.end()) return false;
    KavCAsn1Decoder_exitConstructed(r.dec);
    if (!r.end()) return false;
    // The outputs are written only after the last check, so a refused key leaves x and y as they
    // were.
    x->assign(bits + 1, bits + 1 + len);
    y->assign(bits + 1 + len, bits + 1 + 2 * len);
    return true;
}

// PrivateKeyInfo { 0, { id-ecPublicKey, curve }, OCTET STRING ECPrivateKey {
// 1, OCTET STRING d, [1] BIT STRING point } } as openssl genpkey writes it.
inline bool parseEcPkcs8(const Bytes &der, const char *curveOid, size_t len, Bytes *d, Bytes *pub) {
    Reader r(der);
    KavCAsn1Tlv_t tlv;
    if (!r.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true) || !r.next(&tlv, KAV_ASN1_TAG_INTEGER)) return false;
    if (!r.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true) || !r.oid(kEcPublicKeyOid) || !r.oid(curveOid)) return false;
    KavCAsn1Decoder_exitConstructed(r.dec);
    if (!r.next(&tlv, KAV_ASN1_TAG_OCTET_STRING)) return false;
    // A copy of the inner document, which is DER of its own and gets a second reader. tlv is
    // reused by the reads that follow.
    const Bytes inner(tlv.content, tlv.content + tlv.content_len);
    Reader e(inner);
    if (!e.next(&tlv, KAV_ASN1_TAG_SEQUENCE, true) || !e.next(&tlv, KAV_ASN1_TAG_INTEGER)) return false;
    // The scalar must have the full width of the curve. It is neither padded nor trimmed.
    if (!e.next(&tlv, KAV_ASN1_TAG_OCTET_STRING) || tlv.content_len != len) return false;
    d->assign(tlv.content, tlv.content + len);
    // Skips whatever stands before the [1] element, such as optional curve parameters. A key
    // without its public point ends the loop and gives false, by which time d is already set.
    while (KavCAsn1Decoder_readNext(e.dec, &tlv) == KAV_OK) {
        if (tlv.class_ == KAV_ASN1_CLASS_CONTEXT && tlv.tag_number == 1 &&
            KavCAsn1Decoder_enterConstructed(e.dec, &tlv) == KAV_OK) {
            const uint8_t *bits = nullptr;
            size_t n = 0;
            if (!e.next(&tlv, KAV_ASN1_TAG_BIT_STRING) || KavCAsn1Decoder_readBitString(&tlv, &bits, &n) != KAV_OK ||
                n != 1 + 2 * len || bits[0] != 0x04) {
                return false;
            }
            pub->assign(bits + 1, bits + n);
            return true;
        }
    }
    return false;
}

// An empty string means that encoding failed. The encoder's buffer is copied and then released
// here.
inline std::string pem(const char *label, const Bytes &der) {
    uint8_t *out = nullptr;
    size_t len = 0;
    if (KavCPem_encode(label, der.data(), der.size(), &out, &len) != KAV_OK) return "";
    std::string s(reinterpret_cast<char *>(out), len);
    kav_mem_free(out);
    return s;
}

// The label is read but not compared, so the caller has to know what kind of document it passes.
// Bad input gives empty bytes, which the parsers above refuse.
inline Bytes unpem(const std::string &text) {
    char label[64];
    uint8_t *der = nullptr;
    size_t len = 0;
    Bytes out;
    if (KavCPem_decode(reinterpret_cast<const uint8_t *>(text.data()), text.size(), label, sizeof label, &der, &len) ==
        KAV_OK) {
        out.assign(der, der + len);
    }
    kav_mem_free(der);
    return out;
}

}  // namespace kavec
