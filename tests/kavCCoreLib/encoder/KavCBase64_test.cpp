/*
 * Runs the Base64 encoder and decoder over fixed vectors, refusals, random round trips and cases
 * recorded from Python. Nearly all checks go through enc and dec, which copy the returned buffer
 * into a string and free it, so one table column can hold both texts and refusals. The direct
 * calls cover null pointers, which those helpers cannot pass on.
 */
#include "kavCCoreLib/encoder/KavCBase64.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Results as std::string, "<null>" for a refusal.
std::string enc(const std::string &in) {
    // The nonzero start value keeps a length that was never stored from passing as an empty
    // result.
    size_t n = 12345;
    char *t = KavCBase64_encode(reinterpret_cast<const uint8_t *>(in.data()), in.size(), &n);
    if (t == nullptr) return "<null>";
    std::string s(t, n);
    // The terminator sits at index n and is not counted in the length.
    EXPECT_EQ(t[n], '\0');
    kav_mem_free(t);
    return s;
}

std::string dec(const std::string &in) {
    size_t n = 12345;
    uint8_t *b = KavCBase64_decode(in.data(), in.size(), &n);
    if (b == nullptr) return "<null>";
    std::string s(reinterpret_cast<char *>(b), n);
    kav_mem_free(b);
    return s;
}

TEST(KavCBase64, Rfc4648Vectors) {
    struct Case { const char *plain, *coded; };
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(enc(c.plain), c.coded);
        // Empty input encodes to an empty text, but the decoder refuses that text, so this pair
        // has no way back.
        if (*c.plain) {
            EXPECT_EQ(dec(c.coded), c.plain);
        }
    }
}

TEST(KavCBase64, EncodeEdges) {
    size_t n = 99;
    char *t = KavCBase64_encode(nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(t[0], '\0');
    kav_mem_free(t);
    EXPECT_EQ(KavCBase64_encode(nullptr, 1, &n), nullptr);
    EXPECT_EQ(KavCBase64_encode(reinterpret_cast<const uint8_t *>("a"), 1, nullptr), nullptr);
    // The bits regroup as 63, 63, 56, 0, which gives "//4A". The explicit length keeps the zero
    // byte in the input.
    EXPECT_EQ(enc(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(KavCBase64, DecodeRefusals) {
    struct Case { const char *name; std::string in; std::string out; };
    // Bits left over behind the last whole byte are dropped, not checked: in "YR==" the values 24
    // and 17 give 01100001 0001, so "a" comes out and 0001 is ignored.
    const Case cases[] = {
        {"one byte", "YQ==", "a"},
        {"two bytes", "YWI=", "ab"},
        {"empty", "", "<null>"},
        {"two characters", "YQ", "<null>"},
        {"five characters", "YWJjZ", "<null>"},
        {"extra pad behind a whole group", "YWJj=", "<null>"},
        {"third pad, fourth not", "YQ=a", "<null>"},
        {"three pads", "Y===", "<null>"},
        {"four pads", "====", "<null>"},
        {"pad in an earlier group", "YQ==YWJj", "<null>"},
        {"space", "YW Jj", "<null>"},
        {"line break", "YWJj\nYWJj", "<null>"},
        {"url alphabet", "-_-_", "<null>"},
        {"nul byte", std::string("YW\0j", 4), "<null>"},
        {"high byte", "YW\xc3j", "<null>"},
        {"unused bits set", "YR==", "a"},
        {"unused bits set, one pad", "YWJ=", "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dec(c.in), c.out);
    }
    size_t n;
    EXPECT_EQ(KavCBase64_decode(nullptr, 4, &n), nullptr);
    EXPECT_EQ(KavCBase64_decode("YWJj", 4, nullptr), nullptr);
}

TEST(KavCBase64, RoundTripsEveryLength) {
    kavtest::Rng rng(5);
    // Starts at 1 because the decoder refuses the empty text.
    for (size_t len = 1; len < 200; ++len) {
        std::string s(len, '\0');
        rng.fill(s.data(), len);
        const std::string coded = enc(s);
        // Each started group of three bytes takes four characters: 4 bytes give 6 / 3 * 4 = 8.
        EXPECT_EQ(coded.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(dec(coded), s);
    }
}

// python3's base64 with validate=True is the oracle where the two agree:
// python also takes the empty text and extra "=" behind a whole group, both
// refused here by contract, so the texts are whole groups of four.
TEST(KavCBase64, AgreesWithPython) {
    const auto cases = kavtest::oracleCases("base64_decode", 2, 2015);
    for (const auto &c : cases) {
        const std::string t = kavtest::oracleBytes(c[0]);
        SCOPED_TRACE(t);
        const std::string got = dec(t);
        if (c[1] == "refused") {
            EXPECT_EQ(got, "<null>");
        } else {
            // The recorded column writes an empty result as "-".
            EXPECT_EQ(got.empty() ? "-" : kavtest::hexOf(got), c[1]);
        }
    }
}

TEST(KavCBase64, EncodeAgreesWithPython) {
    const auto cases = kavtest::oracleCases("base64_encode", 2, 5);
    for (const auto &c : cases) {
        const std::string data = kavtest::oracleBytes(c[0]);
        EXPECT_EQ(data.empty() ? "-" : enc(data), c[1]) << data.size();
    }
}

}  // namespace
