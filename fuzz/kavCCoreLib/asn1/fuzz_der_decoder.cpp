// Walks every element of the input with the DER decoder, tries every value
// reader on it, and re-encodes what it read: nothing may read outside the
// input, and what decodes must encode again.
#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/asn1/KavCAsn1Oid.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Tries each reader on the same element whatever its tag, so a reader must refuse a type that is
// not its own. A value is handed to the encoder only after its reader returned KAV_OK; the
// encoder's own results are not checked here.
void readValues(const KavCAsn1Tlv_t &tlv, KavCAsn1Encoder_t *enc) {
    bool b;
    int64_t i64;
    int32_t i32;
    const uint8_t *bits;
    size_t nbits;
    char oid[128];
    time_t t;
    if (KavCAsn1Decoder_readBoolean(&tlv, &b) == KAV_OK) KavCAsn1Encoder_writeBoolean(enc, b);
    if (KavCAsn1Decoder_readIntegerI64(&tlv, &i64) == KAV_OK) KavCAsn1Encoder_writeIntegerI64(enc, i64);
    if (KavCAsn1Decoder_readEnumerated(&tlv, &i32) == KAV_OK) KavCAsn1Encoder_writeEnumerated(enc, i32);
    if (KavCAsn1Decoder_readBitString(&tlv, &bits, &nbits) == KAV_OK) KavCAsn1Encoder_writeBitString(enc, bits, nbits);
    if (KavCAsn1Decoder_readObjectIdentifier(&tlv, oid, sizeof oid) == KAV_OK) {
        // Decoding is canonical: the text encodes to the very same content.
        unsigned char again[128];
        size_t len = 0;
        // The length is compared first, so memcmp stays inside both buffers. For example, content
        // 2A 86 48 reads as 1.2.840, which must encode to those same three bytes.
        if (KavCAsn1Oid_encode(oid, again, sizeof again, &len) != KAV_OK || len != tlv.content_len ||
            memcmp(again, tlv.content, len) != 0) {
            abort();
        }
        KavCAsn1Encoder_writeObjectIdentifier(enc, oid);
    }
    if (KavCAsn1Decoder_readTime(&tlv, &t) == KAV_OK) KavCAsn1Encoder_writeTime(enc, t);
    KavCMath_BigInteger_t *big = nullptr;
    // The signed big integer is only decoded and released; nothing is written for it.
    if (KavCAsn1Decoder_readIntegerBig(&tlv, &big) == KAV_OK) KavCMath_BigInteger_destroy(big);
    KavCMath_BigUnsigned_t *mag = nullptr;
    if (KavCAsn1Decoder_readIntegerBigUnsigned(&tlv, &mag) == KAV_OK) {
        uint8_t buf[2048];
        const size_t n = KavCMath_BigUnsigned_toBytes(mag, buf, sizeof buf);
        // A magnitude that reports no bytes, or more than the 2048 of buf, is not written again.
        if (n <= sizeof buf && n > 0) KavCAsn1Encoder_writeUnsignedIntegerBytes(enc, buf, n);
        KavCMath_BigUnsigned_destroy(mag);
    }
}

void walk(KavCAsn1Decoder_t *dec, KavCAsn1Encoder_t *enc, int depth) {
    KavCAsn1Tlv_t tlv;
    // Each level stops at its end, at the first element that fails to decode, or after 4096
    // elements. One malformed element therefore ends its own level, and the caller goes on with
    // the next sibling.
    for (int i = 0; i < 4096 && KavCAsn1Decoder_readNext(dec, &tlv) == KAV_OK; ++i) {
        readValues(tlv, enc);
        if (tlv.constructed && KavCAsn1Decoder_enterConstructed(dec, &tlv) == KAV_OK) {
            // Only a universal SET is written back as a set. Any other constructed element,
            // context-tagged ones included, becomes a SEQUENCE, so the output is valid DER but not
            // a copy of the input.
            if (tlv.class_ == KAV_ASN1_CLASS_UNIVERSAL && tlv.tag_number == KAV_ASN1_TAG_SET) {
                KavCAsn1Encoder_beginSet(enc);
                walk(dec, enc, depth + 1);
                KavCAsn1Encoder_endSet(enc);
            } else {
                KavCAsn1Encoder_beginSequence(enc);
                walk(dec, enc, depth + 1);
                KavCAsn1Encoder_endSequence(enc);
            }
            // Leaving must succeed even when the inner walk stopped early on a bad element or at
            // the 4096 cap.
            if (KavCAsn1Decoder_exitConstructed(dec) != KAV_OK) abort();
        } else if (!tlv.constructed) {
            // This comes on top of what readValues wrote, so a decoded BOOLEAN is written twice. A
            // constructed element that cannot be entered is skipped.
            KavCAsn1Encoder_writePrimitiveTagged(enc, tlv.class_, tlv.tag_number, tlv.content, tlv.content_len);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A private copy of exactly the input's size, so ASan sees any overread.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size) memcpy(copy, data, size);
    KavCAsn1Decoder_t *dec = nullptr;
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    if (KavCAsn1Decoder_create(copy, size, &dec) == KAV_OK && enc != nullptr) {
        walk(dec, enc, 0);
        uint8_t *out = nullptr;
        size_t out_len = 0;
        // A refusal to finish ends the check without a failure; only finished output has to decode
        // again.
        if (KavCAsn1Encoder_finish(enc, &out, &out_len) == KAV_OK) {
            // What the encoder wrote is DER and must decode again to the end.
            KavCAsn1Decoder_t *again = nullptr;
            if (KavCAsn1Decoder_create(out, out_len, &again) == KAV_OK) {
                KavCAsn1Tlv_t tlv;
                kav_c_status_t st;
                while ((st = KavCAsn1Decoder_readNext(again, &tlv)) == KAV_OK) {
                }
                // Only the top level is read back. Any status other than KAV_LIST_END means the
                // encoder wrote an element its own decoder rejects.
                if (st != KAV_LIST_END) abort();
                KavCAsn1Decoder_destroy(again);
            }
            kav_mem_free(out);
        }
    }
    KavCAsn1Decoder_destroy(dec);
    KavCAsn1Encoder_destroy(enc);
    free(copy);
    return 0;
}
