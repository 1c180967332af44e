// HKDF and PBKDF2 against RFC 5869, RFC 6070, Wycheproof and python3.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/hmac/KavCHkdf.h"
#include "kavCCoreLib/crypto/hmac/KavCPbkdf2.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Tests HKDF and PBKDF2 by comparing derived bytes with published vectors, Wycheproof files and
// python3 results, and by checking the status for bad arguments. HKDF runs as extract, which
// condenses salt and input key into a PRK, followed by expand, which stretches the PRK to the
// wanted length; deriveKey does both and has to give the same bytes. Digests are chosen by number,
// for example 20 for SHA-1 and 23 for SHA-256. The backend tests capture the log to see whether a
// call got as far as the HMAC layer underneath.
std::vector<uint8_t> range(int from, int to) {
    std::vector<uint8_t> v;
    // Both ends are included, so range(0, 12) gives 13 bytes. The counter is an int because a
    // uint8_t could never exceed 0xff and range(0xf0, 0xff) would not end.
    for (int i = from; i <= to; ++i) v.push_back(static_cast<uint8_t>(i));
    return v;
}

TEST(KavCHkdf, Rfc5869) {
    // len is the output size in bytes, whereas prk and okm are lowercase hex. The lengths 42 and
    // 82 are not multiples of 32, so the last block is cut: 42 = 32 + 10 and 82 = 2 * 32 + 18.
    struct Vec { const char *name; std::vector<uint8_t> ikm, salt, info; size_t len; const char *prk, *okm; };
    const Vec vecs[] = {
        {"basic", std::vector<uint8_t>(22, 0x0b), range(0, 12), range(0xf0, 0xf9), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"long inputs", range(0, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09"
         "b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"empty salt and info", std::vector<uint8_t>(22, 0x0b), {}, {}, 42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Vec &v : vecs) {
        SCOPED_TRACE(v.name);
        uint8_t prk[64];
        size_t prkLen = 0;
        // Empty salt goes in as an explicit null with length 0, because data() of an empty vector
        // may or may not be null.
        ASSERT_EQ(KavCHkdf_extract(23, v.salt.empty() ? nullptr : v.salt.data(), v.salt.size(), v.ikm.data(),
                                   v.ikm.size(), prk, sizeof prk, &prkLen),
                  KAV_OK);
        // The reported length is the digest size, not the 64 bytes of room offered.
        EXPECT_EQ(prkLen, 32u);
        EXPECT_EQ(toHex(prk, prkLen), v.prk);
        std::vector<uint8_t> okm(v.len), okm2(v.len);
        ASSERT_EQ(KavCHkdf_expand(23, prk, prkLen, v.info.empty() ? nullptr : v.info.data(), v.info.size(),
                                  okm.data(), okm.size()),
                  KAV_OK);
        EXPECT_EQ(toHex(okm), v.okm);
        // The same inputs through the combined call must match the two separate steps above.
        ASSERT_EQ(KavCHkdf_deriveKey(23, v.salt.data(), v.salt.size(), v.ikm.data(), v.ikm.size(), v.info.data(),
                                     v.info.size(), okm2.data(), okm2.size()),
                  KAV_OK);
        EXPECT_EQ(toHex(okm2), v.okm);
    }
}

TEST(KavCHkdf, ExtractEdges) {
    uint8_t prk[64], viaHmac[64];
    const uint8_t ikm[3] = {1, 2, 3};
    // A null IKM is refused even with length 0, whereas a null salt is accepted as long as its
    // length is 0.
    EXPECT_EQ(KavCHkdf_extract(23, nullptr, 0, nullptr, 0, prk, 64, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_extract(23, nullptr, 1, ikm, 3, prk, 64, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_extract(23, nullptr, 0, ikm, 3, nullptr, 64, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_extract(21, nullptr, 0, ikm, 3, prk, 64, nullptr), KAV_UNSUPPORTED);
    // 31 bytes is one short of a SHA-256 PRK; the output is refused, not truncated.
    EXPECT_EQ(KavCHkdf_extract(23, nullptr, 0, ikm, 3, prk, 31, nullptr), KAV_MEM_BUFFER_ERR);
    // An empty salt is HashLen zero bytes as the HMAC key.
    for (int32_t algo : {10, 20, 22, 23, 24, 25}) {
        SCOPED_TRACE(algo);
        size_t len = 0, hlen = 0;
        const uint8_t zeros[64] = {};
        ASSERT_EQ(KavCHkdf_extract(algo, nullptr, 0, ikm, 3, prk, 64, &len), KAV_OK);
        // len comes from the extract call, so the key is as many zero bytes as the digest is long,
        // such as 32 for id 23. The 64-byte array covers the longest digest, SHA-512. HMAC pads
        // short keys with zeros, so an empty key would lead to the same MAC.
        ASSERT_EQ(KavCHmac_compute(algo, zeros, len, ikm, 3, viaHmac, 64, &hlen), KAV_OK);
        EXPECT_EQ(toHex(prk, len), toHex(viaHmac, hlen));
    }
    // An empty IKM is fine as long as the pointer is there.
    EXPECT_EQ(KavCHkdf_extract(23, nullptr, 0, ikm, 0, prk, 64, nullptr), KAV_OK);
}

TEST(KavCHkdf, ExpandLimits) {
    uint8_t prk[32];
    kavtest::Rng(1).fill(prk, sizeof prk);
    std::vector<uint8_t> okm(8161, 0xEE);
    // HKDF numbers its blocks with a single byte, so 255 blocks is the ceiling: 255 * 32 = 8160
    // bytes for SHA-256. One byte more would need block 256.
    EXPECT_EQ(KavCHkdf_expand(23, prk, 32, nullptr, 0, okm.data(), 8160), KAV_OK);
    EXPECT_EQ(KavCHkdf_expand(23, prk, 32, nullptr, 0, okm.data(), 8161), KAV_MEM_OVERRUN_ERR);
    std::vector<uint8_t> untouched(16, 0xEE);
    // Asking for zero bytes succeeds and writes nothing, which the 0xEE fill makes visible.
    EXPECT_EQ(KavCHkdf_expand(23, prk, 32, nullptr, 0, untouched.data(), 0), KAV_OK);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xEE));
    // The PRK must be at least as long as the digest, here 32 bytes. Only the AllowShortPrk
    // variant below takes 31.
    EXPECT_EQ(KavCHkdf_expand(23, prk, 31, nullptr, 0, okm.data(), 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_expandWithBackendAllowShortPrk(KAV_HMAC_BACKEND_INHOUSE, 23, prk, 31, nullptr, 0, okm.data(),
                                                      10),
              KAV_OK);
    EXPECT_EQ(KavCHkdf_expand(23, nullptr, 32, nullptr, 0, okm.data(), 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_expand(23, prk, 32, nullptr, 1, okm.data(), 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_expand(23, prk, 32, nullptr, 0, nullptr, 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_expand(11, prk, 32, nullptr, 0, okm.data(), 10), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCHkdf_expand(26, prk, 32, nullptr, 0, okm.data(), 10), KAV_UNSUPPORTED);
    // deriveKey passes on extract's rule that the IKM pointer must not be null, even for length 0.
    EXPECT_EQ(KavCHkdf_deriveKey(23, nullptr, 0, nullptr, 0, nullptr, 0, okm.data(), 10), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_deriveKey(23, nullptr, 0, prk, 1, nullptr, 0, nullptr, 10), KAV_PARAM_ERR);
}

TEST(KavCHkdf, BackendsReachTheHmac) {
    uint8_t prk[32] = {}, okm[16];
    kavcrypto::LogCapture log;
    EXPECT_EQ(KavCHkdf_expandWithBackend(KavCHmacBackend_t(2), 23, prk, 32, nullptr, 0, okm, 16), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHkdf_extractWithBackend(KavCHmacBackend_t(2), 23, nullptr, 0, prk, 32, okm, 16 + 16, nullptr),
              KAV_PARAM_ERR);
    // An unknown backend value is turned down before any backend is called, hence the empty log.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCHkdf_deriveKeyWithBackend(KAV_HMAC_BACKEND_OPENSSL, 23, nullptr, 0, prk, 32, nullptr, 0, okm, 16),
              KAV_UNSUPPORTED);
    // A single message shows that the derivation stops at the first failing HMAC, the one in
    // extract, and does not go on to expand.
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCHmacOpenssl_compute"));
}

TEST(KavCHkdf, Wycheproof) {
    const std::pair<const char *, int32_t> files[] = {
        {"hkdf_sha256_test.json", 23}, {"hkdf_sha384_test.json", 24}, {"hkdf_sha512_test.json", 25}};
    for (const auto &f : files) {
        int invalid = 0;
        for (const kavcrypto::WycheproofCase &c : kavcrypto::loadWycheproof(f.first)) {
            SCOPED_TRACE(std::string(f.first) + " tcId " + std::to_string(c.tcId) + " " + c.comment);
            const std::vector<uint8_t> ikm = c.bytes("ikm"), salt = c.bytes("salt"), info = c.bytes("info");
            const size_t size = static_cast<size_t>(c.number("size"));
            // The extra byte keeps data() non-null when size is 0; only the first size bytes are
            // compared.
            std::vector<uint8_t> okm(size + 1);
            const kav_c_status_t st = KavCHkdf_deriveKey(f.second, salt.data(), salt.size(), ikm.data(), ikm.size(),
                                                         info.data(), info.size(), okm.data(), size);
            if (c.result == "valid") {
                ASSERT_EQ(st, KAV_OK);
                EXPECT_EQ(toHex(okm.data(), size), c.field("okm"));
            } else {
                ++invalid;
                EXPECT_EQ(st, KAV_MEM_OVERRUN_ERR);  // every invalid case asks for more than 255 blocks
            }
        }
        // Makes sure the too-long branch really ran for this file, as a loop without invalid cases
        // would otherwise pass unnoticed.
        EXPECT_GT(invalid, 0);
    }
}

std::string pbkdf2(int32_t algo, const std::string &pw, const std::string &salt, uint32_t iter, size_t len) {
    std::vector<uint8_t> out(len);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. After a failure the caller compares whatever the buffer
    // holds.
    EXPECT_EQ(KavCPbkdf2_deriveKey(algo, reinterpret_cast<const uint8_t *>(pw.data()), pw.size(),
                                   reinterpret_cast<const uint8_t *>(salt.data()), salt.size(), iter, out.data(), len),
              KAV_OK);
    return toHex(out);
}

TEST(KavCPbkdf2, Rfc6070AndPython) {
    EXPECT_EQ(pbkdf2(20, "password", "salt", 1, 20), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
    EXPECT_EQ(pbkdf2(20, "password", "salt", 2, 20), "ea600e44311f192490414fa62d3027f05da0c066");
    EXPECT_EQ(pbkdf2(20, "password", "salt", 4096, 20), "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633");
    // 25 bytes is one whole SHA-1 block of 20 plus 5 bytes of a second, so both the block counter
    // and the cut are exercised.
    EXPECT_EQ(pbkdf2(20, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25),
              "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    // The explicit lengths 9 and 5 keep the embedded zero bytes; built from the bare literals, the
    // strings would end at "pass" and "sa".
    EXPECT_EQ(pbkdf2(20, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16),
              "56fa6aa75548099dcc37d7f03425e0c3");
    // Output lengths that cut the last block, against python3's hashlib.
    const auto cases = kavtest::oracleCases("pbkdf2", 6, 6);
    // Columns are digest name, password, salt, iteration count, output length and expected hex.
    for (const auto &c : cases) {
        const int32_t algo = kavcrypto::digestId(c[0]);
        // A negative id means the digest name is unknown, so the test stops before using it.
        ASSERT_GE(algo, 0) << c[0];
        SCOPED_TRACE(c[0] + " " + c[4]);
        EXPECT_EQ(pbkdf2(algo, kavtest::oracleBytes(c[1]), kavtest::oracleBytes(c[2]),
                         static_cast<uint32_t>(std::stoul(c[3])), std::stoul(c[4])),
                  c[5]);
    }
}

TEST(KavCPbkdf2, Arguments) {
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint8_t pw[2] = {'p', 'w'};
    // An iteration count of 0 is an error, although the null salt of length 0 beside it is
    // allowed.
    EXPECT_EQ(KavCPbkdf2_deriveKey(23, pw, 2, nullptr, 0, 0, out, 8), KAV_PARAM_ERR);
    EXPECT_EQ(KavCPbkdf2_deriveKey(23, nullptr, 2, nullptr, 0, 1, out, 8), KAV_PARAM_ERR);
    EXPECT_EQ(KavCPbkdf2_deriveKey(23, pw, 2, nullptr, 1, 1, out, 8), KAV_PARAM_ERR);
    EXPECT_EQ(KavCPbkdf2_deriveKey(23, pw, 2, nullptr, 0, 1, nullptr, 8), KAV_PARAM_ERR);
    // Zero output bytes is a success that leaves the buffer alone, as the next check on the first
    // byte confirms.
    EXPECT_EQ(KavCPbkdf2_deriveKey(23, pw, 2, nullptr, 0, 1, out, 0), KAV_OK);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(KavCPbkdf2_deriveKey(21, pw, 2, nullptr, 0, 1, out, 8), KAV_UNSUPPORTED);
    // PBKDF2 allows at most 2^32 - 1 blocks, 16 bytes each for MD5, and SIZE_MAX is beyond that
    // with a 64-bit size_t. The refusal has to come before any write, since out holds just 8
    // bytes.
    EXPECT_EQ(KavCPbkdf2_deriveKey(10, pw, 2, nullptr, 0, 1, out, SIZE_MAX), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCPbkdf2_deriveKeyWithBackend(KavCHmacBackend_t(2), 23, pw, 2, nullptr, 0, 1, out, 8), KAV_PARAM_ERR);
    kavcrypto::LogCapture log;
    // All other arguments are valid here, so the call reaches the HMAC layer and its status comes
    // back unchanged.
    EXPECT_EQ(KavCPbkdf2_deriveKeyWithBackend(KAV_HMAC_BACKEND_OPENSSL, 23, pw, 2, nullptr, 0, 1, out, 8),
              KAV_UNSUPPORTED);
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCHmacOpenssl_compute"));
}

TEST(KavCPbkdf2, Wycheproof) {
    const std::pair<const char *, int32_t> files[] = {{"pbkdf2_hmacsha1_test.json", 20},
                                                      {"pbkdf2_hmacsha256_test.json", 23},
                                                      {"pbkdf2_hmacsha512_test.json", 25}};
    for (const auto &f : files) {
        for (const kavcrypto::WycheproofCase &c : kavcrypto::loadWycheproof(f.first)) {
            SCOPED_TRACE(std::string(f.first) + " tcId " + std::to_string(c.tcId) + " " + c.comment);
            ASSERT_EQ(c.result, "valid");  // the files hold valid derivations only
            const std::vector<uint8_t> pw = c.bytes("password"), salt = c.bytes("salt");
            const size_t len = static_cast<size_t>(c.number("dkLen"));
            std::vector<uint8_t> out(len);
            ASSERT_EQ(KavCPbkdf2_deriveKey(f.second, pw.data(), pw.size(), salt.data(), salt.size(),
                                           static_cast<uint32_t>(c.number("iterationCount")), out.data(), len),
                      KAV_OK);
            EXPECT_EQ(toHex(out), c.field("dk"));
        }
    }
}

}  // namespace
