/*
 * Checks the conversion between dotted object identifiers and their DER content bytes, without tag
 * and length. Good texts go through the encoder and its output straight into the decoder, while
 * bad texts and bad bytes are given to one side each. Both sides share a limit of 32 bits per
 * subidentifier and write into buffers of the caller, so exact fits and one byte less are tried as
 * well.
 */
#include "kavCCoreLib/asn1/KavCAsn1Oid.h"

#include "KavTestVectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavtest::tohex;
using kavtest::unhex;

TEST(KavCAsn1Oid, EncodesAndDecodesTable) {
    // decoded is separate from dotted because the text may change on the way: "1.02" comes back as
    // "1.2". The first two arcs share one number, 40 * first + second: 2.999 gives 1079 = 8 * 128
    // + 55, hence 88 37.
    struct Case { const char *dotted; const char *hex; const char *decoded; };
    const Case cases[] = {
        {"1.2.840.113549", "2a864886f70d", "1.2.840.113549"},
        {"2.999.3", "883703", "2.999.3"},
        {"1.02", "2a", "1.2"},
        {"0.0", "00", "0.0"},
        {"0.39", "27", "0.39"},
        {"1.39.4294967295", "4f8fffffff7f", "1.39.4294967295"},
        {"2.16.840.1.101.3.4.2.1", "608648016503040201", "2.16.840.1.101.3.4.2.1"},
        {"2.4294967215", "8fffffff7f", "2.4294967215"},  // the largest first subidentifier
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dotted);
        unsigned char out[64];
        size_t len = 0;
        ASSERT_EQ(KavCAsn1Oid_encode(c.dotted, out, sizeof out, &len), KAV_OK);
        EXPECT_EQ(tohex(out, len), c.hex);
        char text[64];
        ASSERT_EQ(KavCAsn1Oid_decode(out, len, text, sizeof text), KAV_OK);
        EXPECT_STREQ(text, c.decoded);
    }
}

TEST(KavCAsn1Oid, RefusesBadText) {
    const char *bad[] = {"1", "3.1", "1.40", "0.40", "1..2", "1.2.", "1.2a", "", ".1.2", "-1.2", "+1.2", "1.2 ",
                         "1.4294967296", "2.4294967216",  // 80 + arc above 32 bits: the decoder could not read it back
                         "2.4294967295"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        unsigned char out[64];
        size_t len = 0;
        EXPECT_EQ(KavCAsn1Oid_encode(text, out, sizeof out, &len), KAV_PARAM_ERR);
    }
    // This identifier takes exactly six bytes, so 5 is one too few and 6 just fits.
    unsigned char out[6];
    size_t len = 0;
    EXPECT_EQ(KavCAsn1Oid_encode("1.2.840.113549", out, 5, &len), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(KavCAsn1Oid_encode("1.2.840.113549", out, 6, &len), KAV_OK);
    EXPECT_EQ(KavCAsn1Oid_encode(nullptr, out, 6, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAsn1Oid_encode("1.2", nullptr, 6, &len), KAV_PARAM_ERR);
}

TEST(KavCAsn1Oid, RefusesBadContent) {
    struct Case { const char *name; std::vector<uint8_t> der; kav_c_status_t status; };
    // A leading 0x80 only adds zero bits. 90 80 80 80 00 is 16 * 2^28 = 2^32, one above the
    // largest value, 8f ff ff ff 7f.
    const Case cases[] = {
        {"leading 0x80 group", {0x80, 0x01}, KAV_PARAM_ERR},
        {"leading 0x80 in a later arc", {0x2a, 0x80, 0x01}, KAV_PARAM_ERR},
        {"cut off", {0x2a, 0x86}, KAV_PARAM_ERR},
        {"above 32 bits", {0x90, 0x80, 0x80, 0x80, 0x00}, KAV_PARAM_ERR},
        {"just 32 bits", {0x8f, 0xff, 0xff, 0xff, 0x7f}, KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char text[64];
        EXPECT_EQ(KavCAsn1Oid_decode(c.der.data(), c.der.size(), text, sizeof text), c.status);
    }
    const std::vector<uint8_t> der = unhex("2a8648");  // 1.2.840
    // "1.2.840" has seven characters and needs eight with the NUL.
    char text[8];
    EXPECT_EQ(KavCAsn1Oid_decode(der.data(), der.size(), text, 5), KAV_MEM_BUFFER_ERR);
    EXPECT_EQ(KavCAsn1Oid_decode(der.data(), der.size(), text, 8), KAV_OK);
    EXPECT_STREQ(text, "1.2.840");
    EXPECT_EQ(KavCAsn1Oid_decode(der.data(), der.size(), text, 7), KAV_MEM_BUFFER_ERR) << "no room for the NUL";
    EXPECT_EQ(KavCAsn1Oid_decode(der.data(), 0, text, 8), KAV_PARAM_ERR);
    // A size of zero counts as a bad parameter, not as a buffer that is too small.
    EXPECT_EQ(KavCAsn1Oid_decode(der.data(), der.size(), text, 0), KAV_PARAM_ERR);
}
