// kavCCoreLib/sec/certificate/KavCCertDer_internal.h
#pragma once
// Small DER helpers shared by the key pairs, the certificate decoder, the
// chain validator and the revocation lists. They sit on the cursor decoder
// of kavCCoreLib/asn1 and add nothing to its grammar.
#include "kavCCoreLib/asn1/KavCAsn1.h"

#include <cstddef>
#include <cstdint>

namespace kav_cert {

constexpr kav_c_status_t kOk = KAV_OK;
constexpr kav_c_status_t kParamErr = KAV_PARAM_ERR;
constexpr kav_c_status_t kUnsupported = KAV_UNSUPPORTED;
constexpr kav_c_status_t kNonexist = KAV_NONEXIST_ERR;

// The status of a loop over a level: its end is success.
inline kav_c_status_t atEnd(kav_c_status_t st) { return st == KAV_LIST_END ? kOk : st; }

// A decoder on the stack over borrowed bytes (no allocation).
inline void derInit(KavCAsn1Decoder_t *dec, const uint8_t *der, size_t der_len) {
    *dec = KavCAsn1Decoder_t{};
    dec->der = der;
    dec->der_len = der_len;
    dec->levels[0] = KavCAsn1Level_t{0, der_len, 0};
}

inline bool isUniversal(const KavCAsn1Tlv_t &tlv, uint32_t tag, bool constructed) {
    return tlv.class_ == KAV_ASN1_CLASS_UNIVERSAL && tlv.tag_number == tag && tlv.constructed == constructed;
}

inline bool isContext(const KavCAsn1Tlv_t &tlv, uint32_t tag, bool constructed) {
    return tlv.class_ == KAV_ASN1_CLASS_CONTEXT && tlv.tag_number == tag && tlv.constructed == constructed;
}

// Identifier and length octets of an element the reader accepted: it takes
// low tag numbers and minimal lengths only, so the header size follows from
// the content length alone.
inline size_t headerLen(size_t content_len) {
    if (content_len < 128) return 2;
    size_t octets = 0;
    for (size_t v = content_len; v != 0; v >>= 8) ++octets;
    return 2 + octets;
}

// The whole element (identifier, length and content).
inline const uint8_t *tlvStart(const KavCAsn1Tlv_t &tlv) { return tlv.content - headerLen(tlv.content_len); }
inline size_t tlvTotal(const KavCAsn1Tlv_t &tlv) { return headerLen(tlv.content_len) + tlv.content_len; }

// The current level has been read to its end.
inline bool levelDone(KavCAsn1Decoder_t *dec) {
    KavCAsn1Tlv_t tlv;
    return KavCAsn1Decoder_readNext(dec, &tlv) == KAV_LIST_END;
}

// Reads the one element of a buffer that must hold exactly one element:
// nothing may follow it. KAV_PARAM_ERR for trailing bytes.
inline kav_c_status_t readSole(const uint8_t *der, size_t der_len, KavCAsn1Decoder_t *dec, KavCAsn1Tlv_t *tlv) {
    derInit(dec, der, der_len);
    kav_c_status_t st = KavCAsn1Decoder_readNext(dec, tlv);
    if (st != KAV_OK) return st;
    return levelDone(dec) ? KAV_OK : KAV_PARAM_ERR;
}

}  // namespace kav_cert
