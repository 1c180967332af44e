/*
 * Checks hexadecimal coding at three levels: the public calls, the scalar one-byte kernels and the
 * 16-byte block kernels. The scalar code is tried on every byte value and then serves as the
 * reference for the AVX2 kernels on random blocks. The public calls are run over lengths on both
 * sides of a block and compared with Python's recorded output. Guard bytes behind the buffers
 * reveal writes past the end.
 */
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

bool haveAvx2() { return KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2); }

std::string encode(const std::vector<uint8_t> &b) {
    std::string out(2 * b.size() + 1, '#');  // one guard byte: no terminator may be written
    EXPECT_EQ(KavCHex_hexEncode(b.data(), b.size(), out.data()), KAV_OK);
    EXPECT_EQ(out.back(), '#');
    out.pop_back();
    return out;
}

TEST(KavCHex, EncodeAndDecodeEdges) {
    // One byte more than a 16-byte block, so there is a tail as well. The last value, 0xF0 + 16,
    // wraps to 00.
    std::vector<uint8_t> seventeen(17);
    for (size_t i = 0; i < seventeen.size(); ++i) seventeen[i] = static_cast<uint8_t>(0xF0 + i);
    EXPECT_EQ(encode(seventeen), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff" "00");
    EXPECT_EQ(encode({}), "");

    char out[4];
    // A null pointer is accepted only together with length 0.
    EXPECT_EQ(KavCHex_hexEncode(nullptr, 0, out), KAV_OK);
    EXPECT_EQ(KavCHex_hexEncode(nullptr, 1, out), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHex_hexEncode(seventeen.data(), 1, nullptr), KAV_PARAM_ERR);

    uint8_t b[8] = {};
    // Digits of either case are accepted, even mixed in one text.
    EXPECT_EQ(KavCHex_hexDecode("0A0b", 4, b), KAV_OK);
    EXPECT_EQ(b[0], 0x0A);
    EXPECT_EQ(b[1], 0x0B);
    EXPECT_EQ(KavCHex_hexDecode("0g", 2, b), KAV_FORMAT_ERR);
    // An odd length is a parameter error, while a character that is no digit is a format error.
    EXPECT_EQ(KavCHex_hexDecode("abc", 3, b), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHex_hexDecode(nullptr, 0, b), KAV_OK);
    EXPECT_EQ(KavCHex_hexDecode(nullptr, 2, b), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHex_hexDecode("00", 2, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHex_fromHex(nullptr, b), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHex_fromHex("00", nullptr), KAV_PARAM_ERR);

    uint8_t block[16];
    // This call takes no length: 32 characters fill the 16 bytes of the block, and byte i is 0x11
    // * i, such as 0xAA for i = 10.
    ASSERT_EQ(KavCHex_fromHex("00112233445566778899AABBCCDDEEFF", block), KAV_OK);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0x11 * i);
    EXPECT_EQ(KavCHex_fromHex("00112233445566778899AABBCCDDEEF ", block), KAV_FORMAT_ERR);
}

TEST(KavCHex, ScalarByteKernels) {
    for (int v = 0; v < 256; ++v) {
        char two[2];
        kavHexScalarEncodeByte(static_cast<uint8_t>(v), two);
        uint8_t back = 0;
        ASSERT_EQ(kavHexScalarDecodeByte(two, &back), KAV_OK);
        EXPECT_EQ(back, v);
    }
    // Every character pair: accepted exactly when both are hexadecimal digits.
    for (int c = 0; c < 256; ++c) {
        // The first character stays a valid digit, so the verdict depends on the second alone.
        const char in[2] = {'7', static_cast<char>(c)};
        uint8_t out = 0;
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(kavHexScalarDecodeByte(in, &out), digit ? KAV_OK : KAV_FORMAT_ERR) << c;
    }
}

TEST(KavCHex, ActiveKernelFollowsTheProcessor) {
    // The pointer is read only after a public call, so a table chosen on first use is in place by
    // then.
    uint8_t b;
    (void)KavCHex_hexDecode("00", 2, &b);
    EXPECT_EQ(g_kavHexActiveVtbl, haveAvx2() ? &g_kavHexAvx2Vtbl : &g_kavHexScalarVtbl);
}

TEST(KavCHex, VectorKernelsMatchScalarTwins) {
    // The AVX2 kernels are called directly below, past the table choice, and would fault on a
    // processor without them.
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    kavtest::Rng rng(7);
    for (int iter = 0; iter < 20000; ++iter) {
        uint8_t in[16];
        rng.fill(in, sizeof in);
        char a[32], s[32];
        kavHexAvx2EncodeBlock(in, a);
        kavHexScalarEncodeBlock(in, s);
        ASSERT_EQ(std::memcmp(a, s, 32), 0);

        // Mixed case, and now and then one character from anywhere in 0..255.
        char hex[32];
        for (int i = 0; i < 32; ++i) hex[i] = rng.below(2) ? s[i] : static_cast<char>(std::toupper(s[i]));
        // About one round in three replaces a character. The replacement may itself be a digit, so
        // the test compares the two verdicts and does not expect a refusal.
        const int bad = rng.below(3) == 0 ? static_cast<int>(rng.below(32)) : -1;
        if (bad >= 0) hex[bad] = static_cast<char>(rng.below(256));
        uint8_t oa[16], os[16];
        const kav_c_status_t ra = kavHexAvx2DecodeBlock(hex, oa);
        const kav_c_status_t rs = kavHexScalarDecodeBlock(hex, os);
        ASSERT_EQ(ra, rs) << std::string(hex, 32);
        // After a refusal the two outputs are not compared; only the status has to agree.
        if (ra == KAV_OK) {
            ASSERT_EQ(std::memcmp(oa, os, 16), 0);
        }
    }
    // The vector decoder writes nothing when it refuses.
    uint8_t untouched[16];
    std::memset(untouched, 0x5A, sizeof untouched);
    // The bad character is the last of 32, so 31 good digits come before it.
    EXPECT_EQ(kavHexAvx2DecodeBlock("0011223344556677889900112233445z", untouched), KAV_FORMAT_ERR);
    for (uint8_t v : untouched) EXPECT_EQ(v, 0x5A);
}

TEST(KavCHex, RoundTripsEveryLength) {
    kavtest::Rng rng(11);
    for (size_t len = 0; len <= 100; ++len) {
        std::vector<uint8_t> data(len);
        rng.fill(data.data(), len);
        const std::string hex = encode(data);
        // The extra byte also gives the decoder a real output pointer when the length is 0.
        std::vector<uint8_t> back(len + 1, 0xEE);
        ASSERT_EQ(KavCHex_hexDecode(hex.data(), hex.size(), back.data()), KAV_OK);
        EXPECT_EQ(back.back(), 0xEE);
        back.pop_back();
        EXPECT_EQ(back, data);
        if (len > 0) {  // one bad character anywhere, in a block or in the tail
            std::string broken = hex;
            // 'x' is not a digit, so the text must be refused wherever it lands.
            broken[rng.below(broken.size())] = 'x';
            EXPECT_EQ(KavCHex_hexDecode(broken.data(), broken.size(), back.data()), KAV_FORMAT_ERR);
        }
    }
}

TEST(KavCHex, AgreesWithPython) {
    const auto cases = kavtest::oracleCases("hex_encode", 2, 6);
    for (const auto &c : cases) {
        const std::string data = kavtest::oracleBytes(c[0]);
        EXPECT_EQ(data.empty() ? "-" : encode(std::vector<uint8_t>(data.begin(), data.end())), c[1]) << data.size();
    }
}

}  // namespace
