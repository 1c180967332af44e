/*
 * Checks the DER decoder and encoder against fixed byte strings, against each other and, where the
 * tool can be run, against openssl. On the reading side a decoder walks elements level by level,
 * and value readers then interpret an element that points into the input, so the input has to
 * outlive it. On the writing side begin and end calls must pair up before finish hands over a
 * buffer, which is released with kav_mem_free. Small owners and helpers carry this order of calls
 * so that most cases reduce to hex in and status or hex out.
 */
#include "kavCCoreLib/asn1/KavCAsn1.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include "KavTestSupport.h"
#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kavtest::tohex;
using kavtest::unhex;

namespace {

typedef std::vector<uint8_t> Bytes;

// Owns a decoder for the length of a scope. It does not keep the bytes itself, so the tests hold
// them in a named variable declared before it. Do not copy it, as both destructors would destroy
// the same decoder. The constructor uses EXPECT because the ASSERT macros return from the function
// and cannot be used in a constructor.
struct Dec {
    KavCAsn1Decoder_t *d = nullptr;
    explicit Dec(const Bytes &b) { EXPECT_EQ(KavCAsn1Decoder_create(b.data(), b.size(), &d), KAV_OK); }
    ~Dec() { KavCAsn1Decoder_destroy(d); }
};

// Owns an encoder for the length of a scope, also when an ASSERT leaves the test early. It must
// not be copied either.
struct Enc {
    KavCAsn1Encoder_t *e = KavCAsn1Encoder_create();
    ~Enc() { KavCAsn1Encoder_destroy(e); }
    // Finishes the encoder, so call it once all frames are closed. If finish fails, the EXPECT
    // reports it and an empty string is returned; an ASSERT would not compile here because the
    // method returns a value.
    std::string hex() {
        uint8_t *der = nullptr;
        size_t len = 0;
        EXPECT_EQ(KavCAsn1Encoder_finish(e, &der, &len), KAV_OK);
        std::string h = der ? tohex(der, len) : "";
        kav_mem_free(der);
        return h;
    }
    Bytes bytes() { return unhex(hex()); }
};

// Reads the first element; the bytes are kept alive for the whole test
// program since the element points into them.
kav_c_status_t readOne(const Bytes &b, KavCAsn1Tlv_t *tlv) {
    // Adding to the end of a deque leaves the earlier elements where they are, so elements read by
    // previous calls stay usable.
    static std::deque<Bytes> keep;
    // The stored copy is what gets decoded, since b is often a temporary that dies with the
    // calling statement. A null pointer would be refused by create even with length 0, and the
    // empty case expects to get as far as KAV_LIST_END.
    keep.push_back(b);
    keep.back().reserve(1);  // a non-null pointer also for empty input
    KavCAsn1Decoder_t *d = nullptr;
    EXPECT_EQ(KavCAsn1Decoder_create(keep.back().data(), keep.back().size(), &d), KAV_OK);
    const kav_c_status_t st = KavCAsn1Decoder_readNext(d, tlv);
    // The element stays valid after this, because it points into the stored bytes and not into the
    // decoder.
    KavCAsn1Decoder_destroy(d);
    return st;
}

// Runs one write on a fresh encoder, so a failed write cannot affect the next case.
std::string encodeOne(const std::function<kav_c_status_t(KavCAsn1Encoder_t *)> &write) {
    Enc enc;
    EXPECT_EQ(write(enc.e), KAV_OK);
    return enc.hex();
}

}  // namespace

TEST(KavCAsn1Decoder, WalksNestedElements) {
    // SEQUENCE of three content bytes holding INTEGER 5. The first byte 0x30 is class 0, the
    // constructed bit 0x20 and tag number 16.
    const Bytes der = unhex("3003020105");
    Dec dec(der);
    KavCAsn1Tlv_t tlv;
    ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_OK);
    EXPECT_EQ(tlv.class_, KAV_ASN1_CLASS_UNIVERSAL);
    EXPECT_TRUE(tlv.constructed);
    EXPECT_EQ(tlv.tag_number, 16u);
    EXPECT_EQ(tlv.content_len, 3u);
    EXPECT_TRUE(KavCAsn1_tlvHasTag(&tlv, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_SEQUENCE));
    EXPECT_FALSE(KavCAsn1_tlvHasTag(nullptr, KAV_ASN1_CLASS_UNIVERSAL, KAV_ASN1_TAG_SEQUENCE));
    ASSERT_EQ(KavCAsn1Decoder_enterConstructed(dec.d, &tlv), KAV_OK);
    KavCAsn1Tlv_t inner;
    ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &inner), KAV_OK);
    int64_t v = 0;
    ASSERT_EQ(KavCAsn1Decoder_readIntegerI64(&inner, &v), KAV_OK);
    EXPECT_EQ(v, 5);
    // The end of the level is reported here, yet the decoder stays inside the SEQUENCE until
    // exitConstructed is called.
    EXPECT_EQ(KavCAsn1Decoder_readNext(dec.d, &inner), KAV_LIST_END);
    EXPECT_EQ(KavCAsn1Decoder_enterConstructed(dec.d, &inner), KAV_PARAM_ERR) << "primitive";
    ASSERT_EQ(KavCAsn1Decoder_exitConstructed(dec.d), KAV_OK);
    // After leaving, the position is behind the SEQUENCE and not at its start, so the outer level
    // is at its end. A further exit has no level to leave and is refused.
    EXPECT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_LIST_END);
    EXPECT_EQ(KavCAsn1Decoder_exitConstructed(dec.d), KAV_PARAM_ERR);
    KavCAsn1Decoder_t *d = nullptr;
    EXPECT_EQ(KavCAsn1Decoder_create(nullptr, 0, &d), KAV_PARAM_ERR);
}

TEST(KavCAsn1Decoder, RefusesBadHeadersAndLengths) {
    // Where a case is about the form of the length, the content is supplied in full, so a missing
    // byte cannot be the cause of the refusal. In 04 82 00 85, for example, 0x85 = 133 content
    // bytes follow.
    struct Case { const char *name; std::string hex; kav_c_status_t status; };
    // 81 05 is refused since lengths below 128 have to use the short form. A tag byte 1f has all
    // five low bits set, which announces a tag number in further bytes. The huge length is 2^64 -
    // 1, where adding it to a position would wrap around.
    const Case cases[] = {
        {"long form for a short length", "048105" "0102030405", KAV_PARAM_ERR},
        {"leading zero length byte", "04820085" + std::string(0x85 * 2, '0'), KAV_PARAM_ERR},
        {"indefinite length", "2480040100" "0000", KAV_PARAM_ERR},
        {"nine length bytes", "0489010000000000000000", KAV_PARAM_ERR},
        // Shifted through 64 bits the first byte would fall out and leave a
        // minimal-looking 128 that the content satisfies.
        {"nine length bytes that wrap to 128", "0489010000000000000080" + std::string(128 * 2, 'a'), KAV_PARAM_ERR},
        {"high tag number form", "1f0100", KAV_PARAM_ERR},
        {"length byte missing", "04", KAV_PARAM_ERR},
        {"length bytes missing", "0482", KAV_PARAM_ERR},
        {"content past the end", "040301", KAV_PARAM_ERR},
        {"huge length", "0488ffffffffffffffff", KAV_PARAM_ERR},
        {"empty", "", KAV_LIST_END},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KavCAsn1Tlv_t tlv;
        EXPECT_EQ(readOne(unhex(c.hex), &tlv), c.status);
    }
    // 0x81 0x80 is the minimal form of 128 and is read.
    Bytes ok = unhex("048180");
    // Three header bytes and 128 bytes of content.
    ok.resize(3 + 128, 0xAB);
    KavCAsn1Tlv_t tlv;
    ASSERT_EQ(readOne(ok, &tlv), KAV_OK);
    EXPECT_EQ(tlv.content_len, 128u);

    // A length that fits the input but not the enclosing element.
    const Bytes der = unhex("3003040201" "02" "0000");
    Dec dec(der);
    ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_OK);
    ASSERT_EQ(KavCAsn1Decoder_enterConstructed(dec.d, &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_PARAM_ERR);
    // A failed read leaves the position: the same error again.
    EXPECT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_PARAM_ERR);
}

TEST(KavCAsn1Decoder, NestingStopsAt32Levels) {
    Bytes der;
    for (int i = 0; i < 40; ++i) der.insert(der.end(), {0x30, 0x00});
    // 40 SEQUENCEs nested: each holds the next.
    Bytes nested = {0x05, 0x00};
    // Built from the inside out. Each wrap adds two header bytes, so 40 wraps around the NULL end
    // at 82 bytes and the depth is well above the limit being tested.
    for (int i = 0; i < 40; ++i) {
        Bytes outer = {0x30, static_cast<uint8_t>(nested.size())};
        if (nested.size() >= 0x80) outer = {0x30, 0x81, static_cast<uint8_t>(nested.size())};
        outer.insert(outer.end(), nested.begin(), nested.end());
        nested = outer;
    }
    Dec dec(nested);
    KavCAsn1Tlv_t tlv;
    for (int level = 0; level < 32; ++level) {
        ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_OK);
        ASSERT_EQ(KavCAsn1Decoder_enterConstructed(dec.d, &tlv), KAV_OK) << level;
    }
    // The limit applies to entering, not to reading: the 33rd SEQUENCE is still returned as an
    // element, and going into it is refused.
    ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_enterConstructed(dec.d, &tlv), KAV_PARAM_ERR);
}

TEST(KavCAsn1Decoder, RefusesAnElementFromOutsideTheLevel) {
    // The element read from a lies outside the buffer of b, so the decoder for b must not take it
    // as a level to enter.
    const Bytes a = unhex("30020500"), b = unhex("3000");
    Dec da(a), db(b);
    KavCAsn1Tlv_t tlv;
    ASSERT_EQ(KavCAsn1Decoder_readNext(da.d, &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_enterConstructed(db.d, &tlv), KAV_PARAM_ERR);
    // The copy keeps the content pointer of a real element, but 50 bytes would reach far beyond
    // the two that are there. enterConstructed therefore has to check the end of the range as well
    // as its start.
    KavCAsn1Tlv_t forged = tlv;
    forged.content_len = 50;
    EXPECT_EQ(KavCAsn1Decoder_enterConstructed(da.d, &forged), KAV_PARAM_ERR);
}

TEST(KavCAsn1Decoder, ValueReaders) {
    KavCAsn1Tlv_t tlv;
    bool bv = false;
    ASSERT_EQ(readOne(unhex("0101ff"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readBoolean(&tlv, &bv), KAV_OK);
    EXPECT_TRUE(bv);
    // BER takes any nonzero byte as true; DER allows ff alone.
    ASSERT_EQ(readOne(unhex("010101"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readBoolean(&tlv, &bv), KAV_PARAM_ERR);

    ASSERT_EQ(readOne(unhex("0201ff"), &tlv), KAV_OK);
    int64_t i64 = 0;
    EXPECT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &i64), KAV_OK);
    EXPECT_EQ(i64, -1);
    KavCMath_BigInteger_t *big = nullptr;
    ASSERT_EQ(KavCAsn1Decoder_readIntegerBig(&tlv, &big), KAV_OK);
    EXPECT_EQ(KavCMath_BigInteger_getSign(big), KAV_BIGINT_NEGATIVE);
    EXPECT_TRUE(KavCMath_BigUnsigned_isOne(KavCMath_BigInteger_getMagnitude(big)));
    KavCMath_BigInteger_destroy(big);
    KavCMath_BigUnsigned_t *mag = nullptr;
    // A negative value is well-formed DER that the unsigned reader cannot represent, so the status
    // differs from the KAV_PARAM_ERR given for bad encodings.
    EXPECT_EQ(KavCAsn1Decoder_readIntegerBigUnsigned(&tlv, &mag), KAV_FORMAT_ERR);

    // A non-minimal form is refused by the 64-bit reader (DER), still
    // accepted by the unsigned big reader.
    ASSERT_EQ(readOne(unhex("0203000080"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &i64), KAV_PARAM_ERR);
    ASSERT_EQ(KavCAsn1Decoder_readIntegerBigUnsigned(&tlv, &mag), KAV_OK);
    // 00 00 80 is 128 whatever the number of leading zeros, and 128 takes eight bits.
    EXPECT_EQ(KavCMath_BigUnsigned_bitLength(mag), 8u);
    KavCMath_BigUnsigned_destroy(mag);
    // Nine content bytes with the value 2^64, which does not fit in 64 bits.
    ASSERT_EQ(readOne(unhex("0209010000000000000000"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &i64), KAV_PARAM_ERR);
    // An INTEGER needs at least one content byte; an empty one is not read as zero.
    ASSERT_EQ(readOne(unhex("0200"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &i64), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAsn1Decoder_readIntegerBig(&tlv, &big), KAV_PARAM_ERR);

    // A long negative value: -(2^560) with 71 content bytes.
    Bytes neg = {0x02, 71, 0xFF};
    neg.insert(neg.end(), 70, 0x00);
    neg[3] = 0x00;
    neg[2] = 0xFF;
    ASSERT_EQ(readOne(neg, &tlv), KAV_OK);
    ASSERT_EQ(KavCAsn1Decoder_readIntegerBig(&tlv, &big), KAV_OK);
    EXPECT_EQ(KavCMath_BigInteger_getSign(big), KAV_BIGINT_NEGATIVE);
    // The magnitude is 2^560, a one followed by 560 zero bits, so its length is 561.
    EXPECT_EQ(KavCMath_BigUnsigned_bitLength(KavCMath_BigInteger_getMagnitude(big)), 561u);
    KavCMath_BigInteger_destroy(big);
    ASSERT_EQ(readOne(unhex("020100"), &tlv), KAV_OK);
    ASSERT_EQ(KavCAsn1Decoder_readIntegerBig(&tlv, &big), KAV_OK);
    // Zero has a sign value of its own, neither positive nor negative.
    EXPECT_EQ(KavCMath_BigInteger_getSign(big), KAV_BIGINT_ZERO);
    KavCMath_BigInteger_destroy(big);

    int32_t e = 0;
    // The single byte 80 is sign-extended to -128 and not read as 128.
    ASSERT_EQ(readOne(unhex("0a0180"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readEnumerated(&tlv, &e), KAV_OK);
    EXPECT_EQ(e, -128);
    EXPECT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &i64), KAV_PARAM_ERR) << "wrong tag";

    const uint8_t *bits = nullptr;
    size_t nbits = 0;
    // The first content byte is the number of unused bits. The reader leaves it out of the result,
    // and nbits comes back as a number of bytes, here 2.
    ASSERT_EQ(readOne(unhex("030300abcd"), &tlv), KAV_OK);
    ASSERT_EQ(KavCAsn1Decoder_readBitString(&tlv, &bits, &nbits), KAV_OK);
    EXPECT_EQ(tohex(bits, nbits), "abcd");
    // Now one bit is declared unused, while the last byte cd has its lowest bit set. DER wants
    // unused bits to be zero.
    ASSERT_EQ(readOne(unhex("030301abcd"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readBitString(&tlv, &bits, &nbits), KAV_PARAM_ERR);

    char oid[32];
    ASSERT_EQ(readOne(unhex("06062a864886f70d"), &tlv), KAV_OK);
    ASSERT_EQ(KavCAsn1Decoder_readObjectIdentifier(&tlv, oid, sizeof oid), KAV_OK);
    EXPECT_STREQ(oid, "1.2.840.113549");
    // A constructed INTEGER is not DER.
    ASSERT_EQ(readOne(unhex("2203020101"), &tlv), KAV_OK);
    EXPECT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &i64), KAV_PARAM_ERR);
}

// DER integers have one encoding: a redundant leading 00 or ff is refused.
TEST(KavCAsn1Decoder, ReadIntegerI64WantsMinimalForm) {
    // A first byte is redundant when it merely repeats the sign bit of the second. 128 needs 00 80
    // because 80 alone is -128, while 00 7f is refused because 7f alone is already 127. In the
    // same way ff 7f is -129, but ff 80 is just a longer -128.
    const struct { const char *der; kav_c_status_t status; int64_t value; } cases[] = {
        {"020100", KAV_OK, 0},
        {"02017f", KAV_OK, 127},
        {"02020080", KAV_OK, 128},
        {"020180", KAV_OK, -128},
        {"0202ff7f", KAV_OK, -129},
        {"02087fffffffffffffff", KAV_OK, INT64_MAX},
        {"02088000000000000000", KAV_OK, INT64_MIN},
        {"02020001", KAV_PARAM_ERR, 0},
        {"02020000", KAV_PARAM_ERR, 0},
        {"0202007f", KAV_PARAM_ERR, 0},
        {"0202ff80", KAV_PARAM_ERR, 0},
        {"0202ffff", KAV_PARAM_ERR, 0},
        {"0203000080", KAV_PARAM_ERR, 0},
        {"0208007fffffffffffff", KAV_PARAM_ERR, 0},
        {"0208ff80000000000000", KAV_PARAM_ERR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.der);
        KavCAsn1Tlv_t tlv;
        ASSERT_EQ(readOne(unhex(c.der), &tlv), KAV_OK);
        int64_t v = 0;
        EXPECT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &v), c.status);
        // Refused rows carry a 0 in the value column that is not compared.
        if (c.status == KAV_OK) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(KavCAsn1Decoder, ReadsTimes) {
    const std::string utc = "17", gen = "18";
    // Builds the hex of a whole element from a tag and the time text. The length goes into a
    // single byte, which is enough as the texts are far shorter than 128 characters.
    auto t = [](const std::string &tag, const std::string &text) {
        const uint8_t len = static_cast<uint8_t>(text.size());
        return tag + tohex(&len, 1) + tohex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    };
    // A UTCTime year below 50 belongs to 20xx and the others to 19xx: 49 is 2049 and 50 is 1950,
    // which gives negative seconds. Some malformed texts, such as 4912312359.5Z, have the same 13
    // characters as a proper UTCTime, so a check of the length alone would let them through.
    const struct { std::string der; kav_c_status_t status; int64_t seconds; } cases[] = {
        {t(utc, "491231235959Z"), KAV_OK, 2524607999},
        {t(utc, "500101000000Z"), KAV_OK, -631152000},
        {t(utc, "000229000000Z"), KAV_OK, 951782400},   // 2000 is a leap year
        {t(gen, "20240229000000Z"), KAV_OK, 1709164800},
        {t(utc, "230228000000Z"), KAV_OK, 1677542400},
        {t(utc, "491231000000Z"), KAV_OK, 2524521600},
        {t(utc, "230231000000Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},  // 31 February
        {t(utc, "230230000000Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "230229000000Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},  // 2023 is not a leap year
        {t(gen, "21000229000000Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},  // nor is 2100
        {t(utc, "240431000000Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},  // 31 April
        {t(utc, "241131000000Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "000229235960Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},  // a leap second
        {t(gen, "20500101000000Z"), KAV_OK, 2524608000},
        {t(gen, "19700101000000Z"), KAV_OK, 0},
        {t(utc, "491231235959+01"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "4912312359.5Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(gen, "2050010100000.Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "491331235959Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "491200235959Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "491231245959Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "491231236059Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "491231235961Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(utc, "491231235959z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
        {t(gen, "20500101000000.5Z"), KAV_ASN1_TIME_FORMAT_ERR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.der);
        KavCAsn1Tlv_t tlv;
        ASSERT_EQ(readOne(unhex(c.der), &tlv), KAV_OK);
        time_t v = 0;
        // Reading the element succeeded above, since tag and length are fine in each row; the date
        // is judged here.
        EXPECT_EQ(KavCAsn1Decoder_readTime(&tlv, &v), c.status);
        if (c.status == KAV_OK) {
            EXPECT_EQ(static_cast<int64_t>(v), c.seconds);
        }
    }
}

TEST(KavCAsn1Encoder, WritesPrimitives) {
    struct Case { const char *name; std::function<kav_c_status_t(KavCAsn1Encoder_t *)> write; const char *hex; };
    // The writers cut redundant leading bytes. Unsigned 00 00 80 keeps one zero, or it would read
    // as -128, and 00 00 keeps one byte for the value 0. Signed ff ff 80 01 shrinks to 80 01,
    // where the top bit still carries the sign.
    const uint8_t u0080[] = {0x00, 0x00, 0x80}, u00[] = {0x00, 0x00}, s[] = {0xFF, 0xFF, 0x80, 0x01};
    // The two times around 2050 are one second apart: 2524607999 is the last second written as
    // UTCTime (tag 17), and the next one switches to GeneralizedTime (tag 18) with a four-digit
    // year.
    const Case cases[] = {
        {"int 0", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeIntegerI64(e, 0); }, "020100"},
        {"int 127", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeIntegerI64(e, 127); }, "02017f"},
        {"int 128", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeIntegerI64(e, 128); }, "02020080"},
        {"int -128", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeIntegerI64(e, -128); }, "020180"},
        {"int -129", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeIntegerI64(e, -129); }, "0202ff7f"},
        {"int min", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeIntegerI64(e, INT64_MIN); },
         "02088000000000000000"},
        {"enum -1", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeEnumerated(e, -1); }, "0a01ff"},
        {"unsigned 00 00 80", [&](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeUnsignedIntegerBytes(e, u0080, 3); },
         "02020080"},
        {"unsigned 00 00", [&](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeUnsignedIntegerBytes(e, u00, 2); },
         "020100"},
        {"signed bytes", [&](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeIntegerBytes(e, s, 4); }, "02028001"},
        {"boolean", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeBoolean(e, true); }, "0101ff"},
        {"null", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeNull(e); }, "0500"},
        {"bit string", [&](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeBitString(e, s, 2); }, "030300ffff"},
        {"empty octet string", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeOctetString(e, nullptr, 0); },
         "0400"},
        {"oid", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeObjectIdentifier(e, "1.2.840.113549"); },
         "06062a864886f70d"},
        {"implicit tag", [&](KavCAsn1Encoder_t *e) {
             // The tag byte 82 is the context class 0x80 plus number 2, without the constructed
             // bit.
             return KavCAsn1Encoder_writePrimitiveTagged(e, KAV_ASN1_CLASS_CONTEXT, 2, s, 1);
         }, "8201ff"},
        {"time 2049", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeTime(e, 2524607999); },
         "170d3439313233313233353935395a"},
        {"time 2050", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeTime(e, 2524608000); },
         "180f32303530303130313030303030305a"},
        {"time epoch", [](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeTime(e, 0); },
         "170d3730303130313030303030305a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeOne(c.write), c.hex);
    }
}

TEST(KavCAsn1Encoder, LongLengthsAndRefusals) {
    const Bytes b200(200, 1), b300(300, 2);
    // Just the header is compared. 200 is c8 and needs 81 in front as it is above 127; 300 is 01
    // 2c and takes two length bytes after 82.
    EXPECT_EQ(encodeOne([&](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeOctetString(e, b200.data(), 200); })
                  .substr(0, 6),
              "0481c8");
    EXPECT_EQ(encodeOne([&](KavCAsn1Encoder_t *e) { return KavCAsn1Encoder_writeOctetString(e, b300.data(), 300); })
                  .substr(0, 8),
              "0482012c");

    Enc enc;
    ASSERT_EQ(KavCAsn1Encoder_beginSequence(enc.e), KAV_OK);
    // A mismatched end call and an early finish are refused without harm to the encoder: the NULL,
    // the right end call and the final finish below still succeed. A failed write behaves
    // differently, as shown further down.
    EXPECT_EQ(KavCAsn1Encoder_endSet(enc.e), KAV_PARAM_ERR);
    uint8_t *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(KavCAsn1Encoder_finish(enc.e, &der, &len), KAV_PARAM_ERR) << "frame still open";
    ASSERT_EQ(KavCAsn1Encoder_writeNull(enc.e), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_endSequence(enc.e), KAV_OK) << "the SEQUENCE stayed open";
    EXPECT_EQ(KavCAsn1Encoder_endSequence(enc.e), KAV_PARAM_ERR) << "depth 0";
    EXPECT_EQ(enc.hex(), "30020500");

    Enc empty;
    // Nothing has been written, so there is no element to hand out. This refusal and the two bad
    // explicit tags leave the encoder usable, or the beginSequence calls that follow would fail.
    EXPECT_EQ(KavCAsn1Encoder_finish(empty.e, &der, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAsn1Encoder_beginExplicitTag(empty.e, KAV_ASN1_CLASS_UNIVERSAL, 1), KAV_PARAM_ERR);
    // Tag numbers from 31 up need the multi-byte tag form, which the decoder refuses too.
    EXPECT_EQ(KavCAsn1Encoder_beginExplicitTag(empty.e, KAV_ASN1_CLASS_CONTEXT, 31), KAV_PARAM_ERR);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(KavCAsn1Encoder_beginSequence(empty.e), KAV_OK);
    // The 33rd level is refused, matching the depth at which the decoder stops. Unlike the
    // refusals above, this one blocks the encoder: its content would otherwise land in level 32.
    EXPECT_EQ(KavCAsn1Encoder_beginSequence(empty.e), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAsn1Encoder_writeNull(empty.e), KAV_INTERNAL_ERR) << "no write into the enclosing frame";
    EXPECT_EQ(KavCAsn1Encoder_endSequence(empty.e), KAV_INTERNAL_ERR);

    // The first failed write poisons the encoder.
    Enc bad;
    // With a first arc of 1 the second may go up to 39.
    EXPECT_EQ(KavCAsn1Encoder_writeObjectIdentifier(bad.e, "1.40"), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAsn1Encoder_writeNull(bad.e), KAV_INTERNAL_ERR);
    EXPECT_EQ(KavCAsn1Encoder_finish(bad.e, &der, &len), KAV_INTERNAL_ERR);
    Enc bad2;
    // An integer without bytes has no encoding. The begin call after it fails as well, so opening
    // a frame is blocked just like writing a value.
    EXPECT_EQ(KavCAsn1Encoder_writeIntegerBytes(bad2.e, nullptr, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAsn1Encoder_beginSequence(bad2.e), KAV_INTERNAL_ERR);
    Enc bad3;
    // Times before 1970 are not written, although the decoder reads them.
    EXPECT_EQ(KavCAsn1Encoder_writeTime(bad3.e, -1), KAV_PARAM_ERR);
    Enc bad4;
    // 32535216000 is the start of the year 3001, and the second before it is the last one
    // accepted.
    EXPECT_EQ(KavCAsn1Encoder_writeTime(bad4.e, 32535216000), KAV_PARAM_ERR);
    Enc ok4;
    EXPECT_EQ(KavCAsn1Encoder_writeTime(ok4.e, 32535215999), KAV_OK);
    // Null in place of an encoder is an error for a write but is accepted by destroy.
    EXPECT_EQ(KavCAsn1Encoder_writeNull(nullptr), KAV_PARAM_ERR);
    KavCAsn1Encoder_destroy(nullptr);
}

TEST(KavCAsn1Encoder, SortsSetMembers) {
    Enc enc;
    ASSERT_EQ(KavCAsn1Encoder_beginSet(enc.e), KAV_OK);
    // The members are written out of order on purpose. The nested SEQUENCE counts as one member,
    // 30 00, once it is closed.
    ASSERT_EQ(KavCAsn1Encoder_writeIntegerI64(enc.e, 300), KAV_OK);   // 02 02 01 2c
    ASSERT_EQ(KavCAsn1Encoder_writeIntegerI64(enc.e, 5), KAV_OK);     // 02 01 05
    ASSERT_EQ(KavCAsn1Encoder_writeNull(enc.e), KAV_OK);              // 05 00
    ASSERT_EQ(KavCAsn1Encoder_writeBoolean(enc.e, false), KAV_OK);    // 01 01 00
    ASSERT_EQ(KavCAsn1Encoder_beginSequence(enc.e), KAV_OK);          // 30 00
    ASSERT_EQ(KavCAsn1Encoder_endSequence(enc.e), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeIntegerI64(enc.e, 4), KAV_OK);     // 02 01 04
    ASSERT_EQ(KavCAsn1Encoder_endSet(enc.e), KAV_OK);
    // The order follows the encoded bytes and not the values: 02 01 04 and 02 01 05 come before 02
    // 02 01 2c because of the length byte. The total is 3 + 3 + 3 + 4 + 2 + 2 = 17 bytes, hence
    // 11.
    EXPECT_EQ(enc.hex(), "3111" "010100" "020104" "020105" "0202012c" "0500" "3000");

    // A SET of one member and an empty SET stay as they are.
    Enc one;
    ASSERT_EQ(KavCAsn1Encoder_beginSet(one.e), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_endSet(one.e), KAV_OK);
    EXPECT_EQ(one.hex(), "3100");
    // Raw DER that cannot be split into elements cannot be sorted.
    Enc raw;
    // An OCTET STRING that claims five bytes and has one. writeRawDer takes it as it is, so the
    // error appears when endSet has to find the member boundaries.
    const uint8_t junk[] = {0x04, 0x05, 0x00};
    ASSERT_EQ(KavCAsn1Encoder_beginSet(raw.e), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeRawDer(raw.e, junk, 3), KAV_OK);
    EXPECT_EQ(KavCAsn1Encoder_endSet(raw.e), KAV_PARAM_ERR);
}

// What the encoder writes, openssl parses back to the same values.
TEST(KavCAsn1Encoder, OpensslParsesTheOutput) {
    // Without the tool the test is reported as skipped, not as failed.
    if (!kavtest::canRunTools()) GTEST_SKIP() << "needs openssl";
    Enc enc;
    // 300 bytes force a two-byte length on the OCTET STRING and on both elements around it.
    const Bytes big(300, 0xA5);
    const uint8_t mag[] = {0x80, 0x01};
    ASSERT_EQ(KavCAsn1Encoder_beginSequence(enc.e), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeIntegerI64(enc.e, -129), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeUnsignedIntegerBytes(enc.e, mag, 2), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeObjectIdentifier(enc.e, "1.2.840.10045.3.1.7"), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_beginExplicitTag(enc.e, KAV_ASN1_CLASS_CONTEXT, 0), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeOctetString(enc.e, big.data(), big.size()), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_endExplicitTag(enc.e), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_beginSet(enc.e), KAV_OK);
    // The tag bytes decide the order here: 0c for UTF8String comes before 13 for PrintableString,
    // although "zz" sorts after "ab".
    ASSERT_EQ(KavCAsn1Encoder_writeUtf8String(enc.e, reinterpret_cast<const uint8_t *>("zz"), 2), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writePrintableString(enc.e, reinterpret_cast<const uint8_t *>("ab"), 2), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_endSet(enc.e), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeTime(enc.e, 1700000000), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_writeBoolean(enc.e, true), KAV_OK);
    ASSERT_EQ(KavCAsn1Encoder_endSequence(enc.e), KAV_OK);
    const Bytes der = enc.bytes();
    kavtest::TempDir dir;
    ASSERT_TRUE(kavtest::writeFile(dir.file("x.der"), der.data(), der.size()));
    std::string out;
    ASSERT_TRUE(kavtest::runCommand("openssl asn1parse -inform DER -in '" + dir.file("x.der") + "'", "", &out));
    // openssl prints integers in hex, so -129 appears as -81. The unsigned 80 01 must show without
    // a minus sign, which it does only if the encoder put a zero byte in front.
    EXPECT_NE(out.find("INTEGER           :-81"), std::string::npos) << out;
    EXPECT_NE(out.find("INTEGER           :8001"), std::string::npos) << out;
    EXPECT_NE(out.find("OBJECT            :prime256v1"), std::string::npos) << out;
    EXPECT_NE(out.find("cont [ 0 ]"), std::string::npos) << out;
    EXPECT_NE(out.find("OCTET STRING      [HEX DUMP]:A5A5"), std::string::npos) << out;
    EXPECT_LT(out.find("UTF8STRING"), out.find("PRINTABLESTRING")) << "set members sorted by encoding\n" << out;
    EXPECT_NE(out.find("UTCTIME           :231114221320Z"), std::string::npos) << out;
    EXPECT_NE(out.find("BOOLEAN           :255"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

TEST(KavCAsn1, EncoderAndDecoderRoundTrip) {
    // Values at the edges where the number of content bytes or the sign changes, with both ends of
    // the 64-bit range.
    const int64_t kInts[] = {0, -1, 127, 128, -32768, int64_t{1} << 40, INT64_MAX, INT64_MIN};
    Enc enc;
    ASSERT_EQ(KavCAsn1Encoder_beginSequence(enc.e), KAV_OK);
    for (int64_t v : kInts) {
        ASSERT_EQ(KavCAsn1Encoder_writeIntegerI64(enc.e, v), KAV_OK);
    }
    // The times cover the epoch, the last second of 29 February 2000, the first second of 2050,
    // where the format changes, the start of 2100 and the largest time the encoder takes.
    for (time_t t : {static_cast<time_t>(0), static_cast<time_t>(951868799), static_cast<time_t>(2524608000),
                     static_cast<time_t>(4102444800), static_cast<time_t>(32535215999)}) {
        ASSERT_EQ(KavCAsn1Encoder_writeTime(enc.e, t), KAV_OK);
    }
    ASSERT_EQ(KavCAsn1Encoder_endSequence(enc.e), KAV_OK);
    const Bytes der = enc.bytes();
    Dec dec(der);
    KavCAsn1Tlv_t tlv;
    ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_OK);
    ASSERT_EQ(KavCAsn1Decoder_enterConstructed(dec.d, &tlv), KAV_OK);
    for (int64_t v : kInts) {
        int64_t back = 0;
        ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_OK);
        ASSERT_EQ(KavCAsn1Decoder_readIntegerI64(&tlv, &back), KAV_OK);
        EXPECT_EQ(back, v);
    }
    // This list has to match the one used for writing, in the same order.
    for (time_t t : {static_cast<time_t>(0), static_cast<time_t>(951868799), static_cast<time_t>(2524608000),
                     static_cast<time_t>(4102444800), static_cast<time_t>(32535215999)}) {
        time_t back = 0;
        ASSERT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_OK);
        ASSERT_EQ(KavCAsn1Decoder_readTime(&tlv, &back), KAV_OK);
        EXPECT_EQ(back, t);
    }
    // Shows that the SEQUENCE holds nothing beyond the values that were written.
    EXPECT_EQ(KavCAsn1Decoder_readNext(dec.d, &tlv), KAV_LIST_END);
}
