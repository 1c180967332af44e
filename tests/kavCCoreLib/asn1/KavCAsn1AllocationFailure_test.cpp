// DER and PEM under failing allocations: the decoder, the big-integer reader,
// the encoder and the PEM codec answer KAV_MEM_ERR and hand out nothing when
// any of their allocations fails, and ASan sees no leak.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavTestSupport.h"
#include "kavCCoreLib/asn1/KavCAsn1.h"
#include "kavCCoreLib/asn1/KavCPem.h"
#include "kavCCoreLib/math/KavCMathBigInteger.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

// SEQUENCE { INTEGER (20 bytes, negative), SEQUENCE { OID, UTF8String }, [0] { BOOLEAN } }
std::vector<uint8_t> buildDer(kav_c_status_t *st) {
    // Every step after the first runs only while s is still KAV_OK, so the first failure skips the
    // rest and its status reaches the caller unchanged. The cleanup at the end runs on both paths,
    // which is what lets a leak checker judge a failed build as well.
    std::vector<uint8_t> out;
    KavCAsn1Encoder_t *enc = KavCAsn1Encoder_create();
    // A null encoder is the one failure here that comes without a status, so it is turned into
    // KAV_MEM_ERR for the callers to compare.
    if (enc == nullptr) {
        *st = KAV_MEM_ERR;
        return out;
    }
    // The top bit of 0x80 makes the two's complement value negative. The next byte is not ff and
    // the first is neither 00 nor ff, so there is no redundant byte to strip and all 20 stay.
    const uint8_t big[20] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    kav_c_status_t s = KavCAsn1Encoder_beginSequence(enc);
    if (s == KAV_OK) s = KavCAsn1Encoder_writeIntegerBytes(enc, big, sizeof big);
    if (s == KAV_OK) s = KavCAsn1Encoder_beginSequence(enc);
    if (s == KAV_OK) s = KavCAsn1Encoder_writeObjectIdentifier(enc, "1.2.840.113549.1.1.11");
    if (s == KAV_OK) s = KavCAsn1Encoder_writeUtf8String(enc, reinterpret_cast<const uint8_t *>("viewer"), 6);
    if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(enc);
    if (s == KAV_OK) s = KavCAsn1Encoder_beginExplicitTag(enc, KAV_ASN1_CLASS_CONTEXT, 0);
    if (s == KAV_OK) s = KavCAsn1Encoder_writeBoolean(enc, true);
    if (s == KAV_OK) s = KavCAsn1Encoder_endExplicitTag(enc);
    if (s == KAV_OK) s = KavCAsn1Encoder_endSequence(enc);
    uint8_t *der = nullptr;
    size_t len = 0;
    if (s == KAV_OK) s = KavCAsn1Encoder_finish(enc, &der, &len);
    // The bytes are copied before der is freed. After a failure out stays empty, and the encoder
    // test relies on that to see that nothing was handed out.
    if (s == KAV_OK) out.assign(der, der + len);
    kav_mem_free(der);
    KavCAsn1Encoder_destroy(enc);
    *st = s;
    return out;
}

// Walks the document, reading the integer as a big number.
kav_c_status_t walk(const std::vector<uint8_t> &der, std::string *integerHex) {
    // Starts as null so that the check after a failed create can tell that no decoder was handed
    // out.
    KavCAsn1Decoder_t *dec = nullptr;
    kav_c_status_t st = KavCAsn1Decoder_create(der.data(), der.size(), &dec);
    if (st != KAV_OK) {
        EXPECT_EQ(dec, nullptr);
        return st;
    }
    KavCAsn1Tlv_t seq, tlv;
    st = KavCAsn1Decoder_readNext(dec, &seq);
    if (st == KAV_OK) st = KavCAsn1Decoder_enterConstructed(dec, &seq);
    if (st == KAV_OK) st = KavCAsn1Decoder_readNext(dec, &tlv);
    KavCMath_BigInteger_t *value = nullptr;
    if (st == KAV_OK) {
        st = KavCAsn1Decoder_readIntegerBig(&tlv, &value);
        if (st != KAV_OK) {
            EXPECT_EQ(value, nullptr);
        }
    }
    // Twenty content bytes give a magnitude of at most 40 hex digits, so 64 characters leave room
    // for the NUL.
    if (st == KAV_OK) {
        char hex[64] = {};
        st = KavCMath_BigUnsigned_toHex(KavCMath_BigInteger_getMagnitude(value), hex, sizeof hex);
        *integerHex = (KavCMath_BigInteger_getSign(value) == KAV_BIGINT_NEGATIVE ? "-" : "") + std::string(hex);
    }
    // Reached on failure too, with value still null when an earlier step stopped the walk. The
    // loop that follows then does not start, and the first error is kept.
    KavCMath_BigInteger_destroy(value);
    while (st == KAV_OK) st = KavCAsn1Decoder_readNext(dec, &tlv);
    // Running out of elements is how a complete walk ends, so KAV_LIST_END becomes success. The
    // loop reads the inner SEQUENCE and the [0] element as whole siblings and does not enter them.
    if (st == KAV_LIST_END) st = KAV_OK;
    KavCAsn1Decoder_destroy(dec);
    return st;
}

}  // namespace

TEST(KavCAsn1AllocationFailure, EncoderGivesAllOrNothing) {
    kav_c_status_t st = KAV_OK;
    const std::vector<uint8_t> expected = buildDer(&st);
    ASSERT_EQ(st, KAV_OK);
    // The number returned must exceed 1, so a run that met just one failing allocation would not
    // pass.
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        kav_c_status_t s = KAV_OK;
        const std::vector<uint8_t> got = buildDer(&s);
        // disarm() tells whether an allocation failed in this round. Without a failure the result
        // must equal the undisturbed one; with a failure the status must be KAV_MEM_ERR and no
        // bytes may come back.
        if (!fail.disarm()) {
            ASSERT_EQ(s, KAV_OK);
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(s, KAV_MEM_ERR);
            EXPECT_TRUE(got.empty());
        }
    }), 1);
}

TEST(KavCAsn1AllocationFailure, DecoderAndBigIntegersGiveAllOrNothing) {
    kav_c_status_t st = KAV_OK;
    const std::vector<uint8_t> der = buildDer(&st);
    ASSERT_EQ(st, KAV_OK);
    std::string expected;
    ASSERT_EQ(walk(der, &expected), KAV_OK);
    // The minus sign shows that the undisturbed walk really took the negative path of the
    // big-integer reader, so the rounds below cover it.
    EXPECT_EQ(expected.substr(0, 1), "-");
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        std::string got;
        const kav_c_status_t s = walk(der, &got);
        if (!fail.disarm()) {
            ASSERT_EQ(s, KAV_OK);
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(s, KAV_MEM_ERR);
        }
    }), 0);
}

TEST(KavCPemAllocationFailure, EncodeAndDecodeGiveAllOrNothing) {
    // 700 is 233 * 3 + 1, so the Base64 text has 936 characters and ends in a padded group. The
    // fixed seed makes the bytes the same on each run.
    std::vector<uint8_t> der(700);
    kavtest::Rng(17).fill(der.data(), der.size());
    uint8_t *pem = nullptr;
    size_t pemLen = 0;
    ASSERT_EQ(KavCPem_encode("CERTIFICATE", der.data(), der.size(), &pem, &pemLen), KAV_OK);
    // Built from pointer and length, so it does not depend on a closing NUL, and copied before the
    // buffer is freed. The decode rounds below use it as their input.
    const std::string expectedPem(reinterpret_cast<char *>(pem), pemLen);
    kav_mem_free(pem);
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        uint8_t *out = nullptr;
        size_t outLen = 0;
        const kav_c_status_t s = KavCPem_encode("CERTIFICATE", der.data(), der.size(), &out, &outLen);
        if (!fail.disarm()) {
            ASSERT_EQ(s, KAV_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out), outLen), expectedPem);
        } else {
            EXPECT_EQ(s, KAV_MEM_ERR);
            EXPECT_EQ(out, nullptr);
        }
        // Runs for both outcomes: it releases the text of a good round and gets null after a
        // failed one.
        kav_mem_free(out);
    }), 0);
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        char label[32] = {};
        uint8_t *out = nullptr;
        size_t outLen = 0;
        const kav_c_status_t s = KavCPem_decode(reinterpret_cast<const uint8_t *>(expectedPem.data()),
                                                expectedPem.size(), label, sizeof label, &out, &outLen);
        if (!fail.disarm()) {
            ASSERT_EQ(s, KAV_OK);
            // The label is compared after success alone; what a failed decode leaves in it is not
            // part of the check.
            EXPECT_STREQ(label, "CERTIFICATE");
            EXPECT_EQ(std::vector<uint8_t>(out, out + outLen), der);
        } else {
            EXPECT_EQ(s, KAV_MEM_ERR);
            EXPECT_EQ(out, nullptr);
        }
        kav_mem_free(out);
    }), 0);
}
