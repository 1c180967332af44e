// kavCCoreLib/asn1/KavCAsn1Decoder.cpp
#include "kavCCoreLib/asn1/KavCAsn1.h"

#include "kavCCoreLib/asn1/KavCAsn1Oid.h"
#include "kavCCoreLib/asn1/KavCAsn1_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// Decodes DER in two stages: readNext cuts one element out of the current level, and the value
// readers then interpret that element without touching the decoder. enterConstructed pushes an
// element's content range onto a stack of levels and exitConstructed pops it. Because readNext has
// already moved the outer position past the whole element, popping needs no further adjustment.
// The value readers check class, form and tag before they look at the content. Two calendar
// helpers convert between dates and day counts in integer arithmetic, and readTime builds on one
// of them.
bool isUniversalPrimitive(const KavCAsn1Tlv_t *tlv, uint32_t tag) {
    return tlv != nullptr && tlv->class_ == KAV_ASN1_CLASS_UNIVERSAL && !tlv->constructed && tlv->tag_number == tag &&
           (tlv->content != nullptr || tlv->content_len == 0);
}

// Two's complement of 1..8 content bytes, sign-extended.
int64_t signExtended(const uint8_t *p, size_t n) {
    // Starting from all ones keeps the bits above the content set after the shifts: 80 gives -128,
    // while 00 80 gives 128. With 8 bytes the start value is shifted out completely.
    uint64_t v = (p[0] & 0x80) ? ~0ull : 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// Signs and spaces fail like any other non-digit, and out is written only on success. Callers pass
// at most four digits, so v cannot overflow.
bool readDigits(const uint8_t *p, size_t n, unsigned *out) {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(p[i] - '0');
    }
    *out = v;
    return true;
}

}  // namespace

// Parses the header and checks that the content fits into len, but does not look inside the
// content. The outputs are written only after every check has passed. For 30 03 02 01 05 it gives
// a constructed element with tag 16, content_len 3 and a total of 5.
kav_c_status_t _kav_asn1_read_element(const uint8_t *data, size_t len, KavCAsn1Tlv_t *tlv, size_t *out_total) {
    if (len < 2) return KAV_PARAM_ERR;  // identifier and length bytes
    const uint8_t id = data[0];
    if ((id & 0x1F) == 0x1F) return KAV_PARAM_ERR;  // high tag numbers are not used here
    size_t pos = 1;
    const uint8_t first = data[pos++];
    size_t content_len = 0;
    if (first < 0x80) {
        content_len = first;
    } else {
        const size_t n = first & 0x7F;
        if (n == 0 || n > 8) return KAV_PARAM_ERR;  // indefinite, or wider than 64 bits
        // pos is at most len here, so the subtraction cannot wrap; the check keeps the length
        // bytes read below inside the input.
        if (n > len - pos) return KAV_PARAM_ERR;
        if (n >= 2 && data[pos] == 0) return KAV_PARAM_ERR;  // a leading zero length byte
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | data[pos + i];
        // 81 7F is refused because 7F alone says the same, while 81 80 is a valid 128. This also
        // catches 81 00, which the leading-zero check lets through.
        if (v < 0x80) return KAV_PARAM_ERR;  // the short form was required
        pos += n;
        // Matters where size_t is narrower than 64 bits: the cast would cut the value, and a huge
        // length could then pass the next check.
        if (v > SIZE_MAX) return KAV_PARAM_ERR;
        content_len = static_cast<size_t>(v);
    }
    // Compared by subtraction, since pos + content_len could overflow for a very large length.
    if (content_len > len - pos) return KAV_PARAM_ERR;
    // The top two bits hold the class, the next one the constructed flag, the low five the tag: A0
    // is context class, constructed, tag 0.
    tlv->class_ = static_cast<KavCAsn1Class_t>(id >> 6);
    tlv->constructed = (id & 0x20) != 0;
    tlv->tag_number = id & 0x1F;
    tlv->content = data + pos;
    tlv->content_len = content_len;
    *out_total = pos + content_len;
    return KAV_OK;
}

// Days since 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, so the leap day falls at the end and January and February belong to the year before. For
// 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t _kav_asn1_days_from_civil(int64_t year, unsigned month, unsigned day) {
    // Days of the first of the month, then the day count on top of it, so a
    // day past the end of its month runs on into the next.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted first to round down; this
    // keeps yoe in 0..399. Year -1 gives era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    // Days before month mp, counted from March: five months starting there hold 153 days. April
    // (mp 1) gives 31, May (mp 2) gives 61.
    const int64_t doy = (153 * mp + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, 719468 the days from 0000-03-01 to 1970-01-01.
    return era * 146097 + doe - 719468 + (static_cast<int64_t>(day) - 1);
}

// The inverse of _kav_asn1_days_from_civil, using the same March-based years. Day 0 gives doe
// 135080, yoe 369, doy 306 and mp 10, which is 1970-01-01.
void _kav_asn1_civil_from_days(int64_t days, int64_t *year, unsigned *month, unsigned *day) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, or late days of an era would land in the
    // following year. The last term covers the final day only: doe 146096 gives 145999 / 365 =
    // 399, where 146000 would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

// The input is not parsed here, so malformed bytes show up only on reading. A zero length is
// accepted with a non-null der; the first read then answers KAV_LIST_END.
kav_c_status_t KavCAsn1Decoder_create(const uint8_t *der, size_t der_len, KavCAsn1Decoder_t **out_dec) {
    if (der == nullptr || out_dec == nullptr) return KAV_PARAM_ERR;
    KavCAsn1Decoder_t *dec = static_cast<KavCAsn1Decoder_t *>(kav_mem_alloc(sizeof(KavCAsn1Decoder_t)));
    if (dec == nullptr) return KAV_MEM_ERR;
    std::memset(dec, 0, sizeof *dec);
    dec->der = der;
    dec->der_len = der_len;
    dec->levels[0] = KavCAsn1Level_t{0, der_len, 0};
    *out_dec = dec;
    return KAV_OK;
}

void KavCAsn1Decoder_destroy(KavCAsn1Decoder_t *dec) { kav_mem_free(dec); }

kav_c_status_t KavCAsn1Decoder_readNext(KavCAsn1Decoder_t *dec, KavCAsn1Tlv_t *out_tlv) {
    if (dec == nullptr || out_tlv == nullptr) return KAV_PARAM_ERR;
    KavCAsn1Level_t &level = dec->levels[dec->depth];
    if (level.pos >= level.end) return KAV_LIST_END;
    // Filled locally so that a failed read leaves the caller's out_tlv untouched.
    KavCAsn1Tlv_t tlv;
    size_t total = 0;
    // The limit is the end of the level, not of the input, so an inner element that claims more
    // than its parent holds is refused.
    const kav_c_status_t st = _kav_asn1_read_element(dec->der + level.pos, level.end - level.pos, &tlv, &total);
    if (st != KAV_OK) return st;
    level.pos += total;
    *out_tlv = tlv;
    return KAV_OK;
}

kav_c_status_t KavCAsn1Decoder_enterConstructed(KavCAsn1Decoder_t *dec, const KavCAsn1Tlv_t *tlv) {
    if (dec == nullptr || tlv == nullptr || !tlv->constructed) return KAV_PARAM_ERR;
    // levels has one slot more than the maximum depth, so index 32 is the last one that can be
    // entered.
    if (dec->depth >= KAV_ASN1_MAX_DEPTH) return KAV_PARAM_ERR;
    // The element must lie inside the current level: a stray element (from
    // another decoder, or a copy) must not widen what may be read.
    const KavCAsn1Level_t &level = dec->levels[dec->depth];
    // Compared as integers, because ordering pointers into different objects is not defined in
    // C++.
    const uintptr_t base = reinterpret_cast<uintptr_t>(dec->der);
    const uintptr_t at = reinterpret_cast<uintptr_t>(tlv->content);
    // An address equal to the end is allowed: an empty element that closes the level has its
    // content pointer there.
    if (at < base + level.start || at > base + level.end) return KAV_PARAM_ERR;
    const size_t start = static_cast<size_t>(at - base);
    if (tlv->content_len > level.end - start) return KAV_PARAM_ERR;
    dec->depth += 1;
    dec->levels[dec->depth] = KavCAsn1Level_t{start, start + tlv->content_len, start};
    return KAV_OK;
}

kav_c_status_t KavCAsn1Decoder_exitConstructed(KavCAsn1Decoder_t *dec) {
    if (dec == nullptr || dec->depth == 0) return KAV_PARAM_ERR;
    dec->depth -= 1;
    return KAV_OK;
}

// The constructed flag is not compared, so both forms match; check it separately where the form
// matters.
bool KavCAsn1_tlvHasTag(const KavCAsn1Tlv_t *tlv, KavCAsn1Class_t class_, uint32_t tag_number) {
    return tlv != nullptr && tlv->class_ == class_ && tlv->tag_number == tag_number;
}

kav_c_status_t KavCAsn1Decoder_readBoolean(const KavCAsn1Tlv_t *tlv, bool *out_value) {
    if (out_value == nullptr || !isUniversalPrimitive(tlv, KAV_ASN1_TAG_BOOLEAN)) return KAV_PARAM_ERR;
    // DER allows just these two bytes for a boolean, though BER takes any nonzero byte as true.
    if (tlv->content_len != 1 || (tlv->content[0] != 0x00 && tlv->content[0] != 0xFF)) return KAV_PARAM_ERR;
    *out_value = tlv->content[0] == 0xFF;
    return KAV_OK;
}

kav_c_status_t KavCAsn1Decoder_readIntegerI64(const KavCAsn1Tlv_t *tlv, int64_t *out_value) {
    if (out_value == nullptr || !isUniversalPrimitive(tlv, KAV_ASN1_TAG_INTEGER)) return KAV_PARAM_ERR;
    if (tlv->content_len < 1 || tlv->content_len > 8) return KAV_PARAM_ERR;
    // DER: a leading 00 before a byte below 80, or ff before one of 80 or
    // more, is redundant; peer data with two encodings of one value is refused.
    if (tlv->content_len >= 2) {
        // 128 has to come as 00 80, since 80 alone is -128; 00 7F is refused because 7F is enough.
        const uint8_t first = tlv->content[0], next = tlv->content[1];
        if ((first == 0x00 && next < 0x80) || (first == 0xFF && next >= 0x80)) return KAV_PARAM_ERR;
    }
    *out_value = signExtended(tlv->content, tlv->content_len);
    return KAV_OK;
}

kav_c_status_t KavCAsn1Decoder_readEnumerated(const KavCAsn1Tlv_t *tlv, int32_t *out_value) {
    if (out_value == nullptr || !isUniversalPrimitive(tlv, KAV_ASN1_TAG_ENUMERATED)) return KAV_PARAM_ERR;
    // Four bytes at most, so narrowing the sign-extended value to 32 bits loses nothing.
    if (tlv->content_len < 1 || tlv->content_len > 4) return KAV_PARAM_ERR;
    *out_value = static_cast<int32_t>(signExtended(tlv->content, tlv->content_len));
    return KAV_OK;
}

// Splits the two's complement content into a sign and a magnitude, the form from which the big
// integer is made. There is no upper limit on the length.
kav_c_status_t KavCAsn1Decoder_readIntegerBig(const KavCAsn1Tlv_t *tlv, KavCMath_BigInteger_t **out_value) {
    if (out_value == nullptr || !isUniversalPrimitive(tlv, KAV_ASN1_TAG_INTEGER)) return KAV_PARAM_ERR;
    const size_t n = tlv->content_len;
    if (n < 1) return KAV_PARAM_ERR;
    const bool negative = (tlv->content[0] & 0x80) != 0;
    KavCMath_BigUnsigned_t *mag = nullptr;
    kav_c_status_t st;
    if (!negative) {
        st = KavCMath_BigUnsigned_createFromBytes(tlv->content, n, &mag);
    } else {
        // Magnitude of a negative value: invert and add one.
        uint8_t stackBuf[64];
        uint8_t *buf = n <= sizeof stackBuf ? stackBuf : static_cast<uint8_t *>(kav_mem_alloc(n));
        if (buf == nullptr) return KAV_MEM_ERR;
        unsigned carry = 1;
        for (size_t i = n; i-- > 0;) {
            // The inner cast drops the high bits that ~ sets after promotion to int; they would
            // spoil the carry. FF 00 (-256) becomes 00 FF inverted and 01 00 after adding one. The
            // top byte inverts to at most 7F, so no carry is lost at the end.
            const unsigned v = static_cast<uint8_t>(~tlv->content[i]) + carry;
            buf[i] = static_cast<uint8_t>(v);
            carry = v >> 8;
        }
        st = KavCMath_BigUnsigned_createFromBytes(buf, n, &mag);
        // The wipe must come before the free, and it covers the stack buffer too.
        kav_mem_secure_zero(buf, n);
        if (buf != stackBuf) kav_mem_free(buf);
    }
    if (st != KAV_OK) return st;
    // Zero is judged by the magnitude: its content 00 has a clear top bit and would otherwise be
    // marked positive.
    const KavCMathBigIntSign_t sign = KavCMath_BigUnsigned_isZero(mag) ? KAV_BIGINT_ZERO
                                      : negative                        ? KAV_BIGINT_NEGATIVE
                                                                        : KAV_BIGINT_POSITIVE;
    KavCMath_BigInteger_t *v = KavCMath_BigInteger_createFromMagnitude(mag, sign);
    // Released before the null check, so that both outcomes give up the temporary magnitude.
    KavCMath_BigUnsigned_destroySecure(mag);
    if (v == nullptr) return KAV_MEM_ERR;
    *out_value = v;
    return KAV_OK;
}

kav_c_status_t KavCAsn1Decoder_readIntegerBigUnsigned(const KavCAsn1Tlv_t *tlv, KavCMath_BigUnsigned_t **out_value) {
    if (out_value == nullptr || !isUniversalPrimitive(tlv, KAV_ASN1_TAG_INTEGER)) return KAV_PARAM_ERR;
    if (tlv->content_len < 1) return KAV_PARAM_ERR;
    // A positive value with its top bit set needs a leading 00: 00 80 is 128, but 80 alone is
    // negative. The separate status tells this case from a wrong element.
    if (tlv->content[0] & 0x80) return KAV_FORMAT_ERR;
    return KavCMath_BigUnsigned_createFromBytes(tlv->content, tlv->content_len, out_value);
}

kav_c_status_t KavCAsn1Decoder_readBitString(const KavCAsn1Tlv_t *tlv, const uint8_t **out_data, size_t *out_len) {
    if (out_data == nullptr || out_len == nullptr || !isUniversalPrimitive(tlv, KAV_ASN1_TAG_BIT_STRING)) {
        return KAV_PARAM_ERR;
    }
    // With the first byte 0 the data is whole bytes. The result points into the decoder's input
    // and may be empty, as for the content 00.
    if (tlv->content_len < 1 || tlv->content[0] != 0) return KAV_PARAM_ERR;
    *out_data = tlv->content + 1;
    *out_len = tlv->content_len - 1;
    return KAV_OK;
}

kav_c_status_t KavCAsn1Decoder_readObjectIdentifier(const KavCAsn1Tlv_t *tlv, char *out_dotted, size_t out_cap) {
    if (!isUniversalPrimitive(tlv, KAV_ASN1_TAG_OBJECT_IDENTIFIER)) return KAV_PARAM_ERR;
    // The decoding status is passed on unchanged.
    return KavCAsn1Oid_decode(tlv->content, tlv->content_len, out_dotted, out_cap);
}

kav_c_status_t KavCAsn1Decoder_readTime(const KavCAsn1Tlv_t *tlv, time_t *out_utc_seconds) {
    if (out_utc_seconds == nullptr || tlv == nullptr || tlv->class_ != KAV_ASN1_CLASS_UNIVERSAL || tlv->constructed) {
        return KAV_PARAM_ERR;
    }
    size_t yearDigits;
    if (tlv->tag_number == KAV_ASN1_TAG_UTC_TIME) {
        yearDigits = 2;
    } else if (tlv->tag_number == KAV_ASN1_TAG_GENERALIZED_TIME) {
        yearDigits = 4;
    } else {
        return KAV_PARAM_ERR;
    }
    const uint8_t *p = tlv->content;
    // Five two-digit fields and the Z make 11, so the content is 13 or 15 bytes long. This refuses
    // fractions, zone offsets and missing seconds, and keeps the fixed offsets used below in
    // range.
    if (p == nullptr || tlv->content_len != yearDigits + 11 || p[yearDigits + 10] != 'Z') {
        return KAV_ASN1_TIME_FORMAT_ERR;
    }
    unsigned year, month, day, hour, minute, second;
    if (!readDigits(p, yearDigits, &year) || !readDigits(p + yearDigits, 2, &month) ||
        !readDigits(p + yearDigits + 2, 2, &day) || !readDigits(p + yearDigits + 4, 2, &hour) ||
        !readDigits(p + yearDigits + 6, 2, &minute) || !readDigits(p + yearDigits + 8, 2, &second)) {
        return KAV_ASN1_TIME_FORMAT_ERR;
    }
    // 49 becomes 2049 and 50 becomes 1950.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    // A date that does not exist (30 February) or a leap second would
    // otherwise be read as another moment than the one written.
    static constexpr uint8_t kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it is used as an index into kDaysIn.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return KAV_ASN1_TIME_FORMAT_ERR;
    // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned monthDays = kDaysIn[month - 1] + (month == 2 && leap ? 1u : 0u);
    if (day < 1 || day > monthDays) return KAV_ASN1_TIME_FORMAT_ERR;
    // Dates before 1970 give a negative day count and so negative seconds. 700102000001Z gives day
    // 1 and the result 86401.
    const int64_t days = _kav_asn1_days_from_civil(year, month, day);
    *out_utc_seconds = static_cast<time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
    return KAV_OK;
}
