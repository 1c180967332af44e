// kavCCoreLib/asn1/KavCAsn1.h
#pragma once
#include "kavCCoreLib/math/KavCMathBigInteger.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// A DER codec restricted to what certificates, keys and signatures need: low
// tag numbers (0..30), definite lengths of at most 8 length bytes, minimal
// lengths on input, and at most 32 nested constructed levels either way.
//
// The decoder is a cursor over the caller's bytes: it hands out one element
// at a time, pointing into the input, and never allocates after creation.
// Every length is checked against the end of the current level; a failed
// read leaves the position where it was.
//
// The encoder collects each open constructed value in its own growing
// buffer and writes the header when the value is closed; the members of a
// SET are sorted then, as DER requires of SET OF. After the first failed
// write every call but destroy answers KAV_INTERNAL_ERR.

typedef enum KavCAsn1Class {
    KAV_ASN1_CLASS_UNIVERSAL = 0,
    KAV_ASN1_CLASS_APPLICATION = 1,
    KAV_ASN1_CLASS_CONTEXT = 2,
    KAV_ASN1_CLASS_PRIVATE = 3,
} KavCAsn1Class_t;

typedef enum KavCAsn1UniversalTag {
    KAV_ASN1_TAG_BOOLEAN = 1,
    KAV_ASN1_TAG_INTEGER = 2,
    KAV_ASN1_TAG_BIT_STRING = 3,
    KAV_ASN1_TAG_OCTET_STRING = 4,
    KAV_ASN1_TAG_NULL = 5,
    KAV_ASN1_TAG_OBJECT_IDENTIFIER = 6,
    KAV_ASN1_TAG_ENUMERATED = 10,
    KAV_ASN1_TAG_UTF8_STRING = 12,
    KAV_ASN1_TAG_SEQUENCE = 16,
    KAV_ASN1_TAG_SET = 17,
    KAV_ASN1_TAG_PRINTABLE_STRING = 19,
    KAV_ASN1_TAG_IA5_STRING = 22,
    KAV_ASN1_TAG_UTC_TIME = 23,
    KAV_ASN1_TAG_GENERALIZED_TIME = 24,
} KavCAsn1UniversalTag_t;

enum { KAV_ASN1_MAX_DEPTH = 32 };

// One decoded element; content points into the decoder's input.
typedef struct KavCAsn1Tlv {
    KavCAsn1Class_t class_;
    bool constructed;
    uint32_t tag_number;
    const uint8_t *content;
    size_t content_len;
} KavCAsn1Tlv_t;

typedef struct KavCAsn1Level {
    size_t start;
    size_t end;
    size_t pos;
} KavCAsn1Level_t;

typedef struct KavCAsn1Decoder {
    const uint8_t *der;  // borrowed: must outlive the decoder
    size_t der_len;
    KavCAsn1Level_t levels[KAV_ASN1_MAX_DEPTH + 1];  // 0: the whole input
    size_t depth;
} KavCAsn1Decoder_t;

typedef struct KavCAsn1Buffer {
    uint8_t *data;
    size_t len;
    size_t capacity;
} KavCAsn1Buffer_t;

typedef struct KavCAsn1Frame {
    KavCAsn1Buffer_t buf;
    KavCAsn1Class_t class_;
    uint32_t tag_number;
} KavCAsn1Frame_t;

typedef struct KavCAsn1Encoder {
    KavCAsn1Frame_t frames[KAV_ASN1_MAX_DEPTH + 1];  // 0: the finished output
    size_t depth;
    bool failed;
} KavCAsn1Encoder_t;

// ---- decoder ----
kav_c_status_t KavCAsn1Decoder_create(const uint8_t *der, size_t der_len, KavCAsn1Decoder_t **out_dec);
void KavCAsn1Decoder_destroy(KavCAsn1Decoder_t *dec);
// KAV_LIST_END when the current level is exhausted; KAV_PARAM_ERR for any
// malformed or unsupported encoding.
kav_c_status_t KavCAsn1Decoder_readNext(KavCAsn1Decoder_t *dec, KavCAsn1Tlv_t *out_tlv);
// The content of tlv (just read at the current level) becomes the level.
kav_c_status_t KavCAsn1Decoder_enterConstructed(KavCAsn1Decoder_t *dec, const KavCAsn1Tlv_t *tlv);
// Back to the enclosing level, already past the whole element. Unread inner
// content is not an error here: callers that need a level consumed read once
// more and expect KAV_LIST_END.
kav_c_status_t KavCAsn1Decoder_exitConstructed(KavCAsn1Decoder_t *dec);
bool KavCAsn1_tlvHasTag(const KavCAsn1Tlv_t *tlv, KavCAsn1Class_t class_, uint32_t tag_number);

// Value readers: each needs a primitive universal element of its tag.
kav_c_status_t KavCAsn1Decoder_readBoolean(const KavCAsn1Tlv_t *tlv, bool *out_value);
kav_c_status_t KavCAsn1Decoder_readIntegerI64(const KavCAsn1Tlv_t *tlv, int64_t *out_value);
kav_c_status_t KavCAsn1Decoder_readEnumerated(const KavCAsn1Tlv_t *tlv, int32_t *out_value);
kav_c_status_t KavCAsn1Decoder_readIntegerBig(const KavCAsn1Tlv_t *tlv, KavCMath_BigInteger_t **out_value);
// KAV_FORMAT_ERR for a negative value; leading zero bytes are accepted.
kav_c_status_t KavCAsn1Decoder_readIntegerBigUnsigned(const KavCAsn1Tlv_t *tlv, KavCMath_BigUnsigned_t **out_value);
// The bytes after the unused-bits byte, which must be 0.
kav_c_status_t KavCAsn1Decoder_readBitString(const KavCAsn1Tlv_t *tlv, const uint8_t **out_data, size_t *out_len);
kav_c_status_t KavCAsn1Decoder_readObjectIdentifier(const KavCAsn1Tlv_t *tlv, char *out_dotted, size_t out_cap);
// UTCTime YYMMDDHHMMSSZ or GeneralizedTime YYYYMMDDHHMMSSZ as seconds since
// 1970; KAV_ASN1_TIME_FORMAT_ERR for anything else.
kav_c_status_t KavCAsn1Decoder_readTime(const KavCAsn1Tlv_t *tlv, time_t *out_utc_seconds);

// ---- encoder ----
KavCAsn1Encoder_t *KavCAsn1Encoder_create(void);
void KavCAsn1Encoder_destroy(KavCAsn1Encoder_t *enc);
kav_c_status_t KavCAsn1Encoder_beginSequence(KavCAsn1Encoder_t *enc);
kav_c_status_t KavCAsn1Encoder_beginSet(KavCAsn1Encoder_t *enc);
kav_c_status_t KavCAsn1Encoder_beginExplicitTag(KavCAsn1Encoder_t *enc, KavCAsn1Class_t class_, uint32_t tag_number);
// Close the open frame, which must be a SEQUENCE (a SET); the frame stays
// open when it is not.
kav_c_status_t KavCAsn1Encoder_endSequence(KavCAsn1Encoder_t *enc);
kav_c_status_t KavCAsn1Encoder_endSet(KavCAsn1Encoder_t *enc);
kav_c_status_t KavCAsn1Encoder_endExplicitTag(KavCAsn1Encoder_t *enc);
kav_c_status_t KavCAsn1Encoder_writeBoolean(KavCAsn1Encoder_t *enc, bool value);
kav_c_status_t KavCAsn1Encoder_writeNull(KavCAsn1Encoder_t *enc);
kav_c_status_t KavCAsn1Encoder_writeIntegerI64(KavCAsn1Encoder_t *enc, int64_t value);
kav_c_status_t KavCAsn1Encoder_writeEnumerated(KavCAsn1Encoder_t *enc, int32_t value);
// A big-endian two's complement value, written minimal.
kav_c_status_t KavCAsn1Encoder_writeIntegerBytes(KavCAsn1Encoder_t *enc, const uint8_t *be_bytes, size_t len);
// A big-endian magnitude, written as a non-negative INTEGER.
kav_c_status_t KavCAsn1Encoder_writeUnsignedIntegerBytes(KavCAsn1Encoder_t *enc, const uint8_t *magnitude,
                                                         size_t len);
kav_c_status_t KavCAsn1Encoder_writeOctetString(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len);
kav_c_status_t KavCAsn1Encoder_writeUtf8String(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len);
kav_c_status_t KavCAsn1Encoder_writeIa5String(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len);
kav_c_status_t KavCAsn1Encoder_writePrintableString(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len);
kav_c_status_t KavCAsn1Encoder_writeBitString(KavCAsn1Encoder_t *enc, const uint8_t *data, size_t len);
kav_c_status_t KavCAsn1Encoder_writeObjectIdentifier(KavCAsn1Encoder_t *enc, const char *dotted_oid);
// UTCTime for the years 1950..2049, GeneralizedTime otherwise; times from
// 1970-01-01 to 3000-12-31 23:59:59.
kav_c_status_t KavCAsn1Encoder_writeTime(KavCAsn1Encoder_t *enc, time_t utc_seconds);
kav_c_status_t KavCAsn1Encoder_writePrimitiveTagged(KavCAsn1Encoder_t *enc, KavCAsn1Class_t class_,
                                                    uint32_t tag_number, const uint8_t *content, size_t content_len);
// Bytes that are already DER, appended unchanged.
kav_c_status_t KavCAsn1Encoder_writeRawDer(KavCAsn1Encoder_t *enc, const uint8_t *der, size_t der_len);
// A heap copy of the finished output (freed with kav_mem_free); the encoder
// keeps its content. KAV_PARAM_ERR while frames are open or nothing was written.
kav_c_status_t KavCAsn1Encoder_finish(KavCAsn1Encoder_t *enc, uint8_t **out_der, size_t *out_der_len);
