// HMAC against RFC 4231 / RFC 2202, Wycheproof and python3's hmac module.
#include <gtest/gtest.h>

#include <initializer_list>

#include <cstring>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/hmac/KavCHmac.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Exercises one-shot HMAC and its verify counterpart against RFC vectors, python3 results and
// Wycheproof cases, and pins down the status returned for each kind of bad argument. compute
// writes the MAC and optionally its length; verify takes a candidate MAC and answers only true or
// false, so an unsupported digest or a failing backend looks the same as a wrong MAC. Digests are
// chosen by number: 10 is MD5, 20 SHA-1, and 22 to 25 are SHA-224, SHA-256, SHA-384 and SHA-512.
// Captured log text shows whether a call reached the selected backend.
std::string mac(int32_t algo, const std::vector<uint8_t> &key, const std::vector<uint8_t> &msg) {
    // 64 bytes holds the longest MAC used here, that of SHA-512.
    uint8_t out[64];
    size_t len = 0;
    const kav_c_status_t st =
        KavCHmac_compute(algo, key.data(), key.size(), msg.data(), msg.size(), out, sizeof out, &len);
    EXPECT_EQ(st, KAV_OK);
    // After a failure out may never have been written, so an empty string is returned, which
    // cannot equal an expected MAC.
    return st == KAV_OK ? toHex(out, len) : std::string();
}

TEST(KavCHmac, PublishedVectors) {
    // 131 bytes exceeds both the 64-byte block of SHA-256 and the 128-byte block of SHA-512, so
    // this key is hashed before use with either digest.
    const std::vector<uint8_t> k20(20, 0x0b), k16(16, 0x0b), k131(131, 0xaa);
    using kavtest::bytesOf;
    const std::vector<uint8_t> hi = bytesOf("Hi There"), jefe = bytesOf("Jefe"),
                               want = bytesOf("what do ya want for nothing?"),
                               large = bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
                               large2 = bytesOf("This is a test using a larger than block-size key and a larger than "
                                                "block-size data. The key needs to be hashed before being used by "
                                                "the HMAC algorithm.");
    struct Vec { const char *name; int32_t algo; std::vector<uint8_t> key, msg; const char *mac; };
    const Vec vecs[] = {
        {"RFC 2202 MD5 1", 10, k16, hi, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"RFC 2202 MD5 2", 10, jefe, want, "750c783e6ab0b503eaa86e310a5db738"},
        {"RFC 2202 SHA-1 1", 20, k20, hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 2202 SHA-1 2", 20, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"RFC 4231 1 SHA-224", 22, k20, hi, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {"RFC 4231 1 SHA-256", 23, k20, hi, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 1 SHA-384", 24, k20, hi,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {"RFC 4231 1 SHA-512", 25, k20, hi,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f"
         "1702e696c203a126854"},
        {"RFC 4231 2 SHA-224", 22, jefe, want, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {"RFC 4231 2 SHA-256", 23, jefe, want, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 2 SHA-384", 24, jefe, want,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {"RFC 4231 2 SHA-512", 25, jefe, want,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
         "b4b636e070a38bce737"},
        {"RFC 4231 6 SHA-256 (131-byte key)", 23, k131, large,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 6 SHA-512 (131-byte key)", 25, k131, large,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0"
         "aec8b915a985d786598"},
        {"RFC 4231 7 SHA-256", 23, k131, large2, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Vec &v : vecs) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(mac(v.algo, v.key, v.msg), v.mac);
        // The temporaries from hex() live until the whole expression has been evaluated, so their
        // data pointers stay valid during the call.
        EXPECT_TRUE(KavCHmac_verify(v.algo, v.key.data(), v.key.size(), v.msg.data(), v.msg.size(),
                                    hex(v.mac).data(), hex(v.mac).size()));
    }
}

TEST(KavCHmac, ArgumentsAndStatusesInOrder) {
    uint8_t out[64];
    // 99 is a marker: no digest has that length, so finding it intact after the refused calls
    // proves that none of them wrote to len.
    size_t len = 99;
    const uint8_t key[4] = {1, 2, 3, 4};
    EXPECT_EQ(KavCHmac_compute(23, key, 4, nullptr, 0, nullptr, 64, &len), KAV_PARAM_ERR);
    // A null pointer is an error only together with a non-zero length; the call with null and 0
    // for both key and message succeeds further down.
    EXPECT_EQ(KavCHmac_compute(23, nullptr, 1, nullptr, 0, out, 64, &len), KAV_PARAM_ERR);
    EXPECT_EQ(KavCHmac_compute(23, key, 4, nullptr, 1, out, 64, &len), KAV_PARAM_ERR);
    // The array has just 4 bytes, so a key length of 2^31 must be refused before the key is read.
    EXPECT_EQ(KavCHmac_compute(23, key, size_t{1} << 31, nullptr, 0, out, 64, &len), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCHmac_compute(21, key, 4, nullptr, 0, out, 64, &len), KAV_UNSUPPORTED);
    // 31 is one byte short of a SHA-256 MAC, and exactly 32 is accepted below.
    EXPECT_EQ(KavCHmac_compute(23, key, 4, nullptr, 0, out, 31, &len), KAV_MEM_BUFFER_ERR);
    // A message whose padded inner input would not fit is refused before any
    // buffer is sized (the data is never read).
    EXPECT_EQ(KavCHmac_compute(23, key, 4, key, SIZE_MAX - 10, out, 64, &len), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(len, 99u);
    // Empty key and message as null pointers.
    EXPECT_EQ(KavCHmac_compute(23, nullptr, 0, nullptr, 0, out, 32, &len), KAV_OK);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(toHex(out, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // The length pointer is optional.
    EXPECT_EQ(KavCHmac_compute(23, nullptr, 0, nullptr, 0, out, 32, nullptr), KAV_OK);
}

TEST(KavCHmac, KeyOfExactlyTheBlockSizeIsUsedAsIs) {
    // Keys around each block size, messages around the stack/heap switch,
    // against python3's hmac module.
    const auto cases = kavtest::oracleCases("hmac_block_sizes", 4, 432);
    // Columns are digest name, key, message and expected MAC in hex. HMAC hashes a key only when
    // it is longer than the block: for SHA-256 a 64-byte key is used directly, and a 65-byte key
    // is first reduced to 32 bytes.
    for (const auto &c : cases) {
        const int32_t algo = kavcrypto::digestId(c[0]);
        // An unknown digest name gives a negative id and ends the test before any MAC is computed.
        ASSERT_GE(algo, 0) << c[0];
        const std::vector<uint8_t> key = kavtest::bytesOf(kavtest::oracleBytes(c[1])),
                                   msg = kavtest::bytesOf(kavtest::oracleBytes(c[2]));
        SCOPED_TRACE(c[0] + " key " + std::to_string(key.size()) + " msg " + std::to_string(msg.size()));
        EXPECT_EQ(mac(algo, key, msg), c[3]);
    }
}

TEST(KavCHmac, VerifyRefusesShortFlippedAndMissingMacs) {
    const uint8_t key[] = "key";
    const uint8_t msg[] = "The quick brown fox jumps over the lazy dog";
    uint8_t m[32];
    // The lengths 3 and 43 leave out the terminating zero that both string arrays carry.
    ASSERT_EQ(KavCHmac_compute(23, key, 3, msg, 43, m, 32, nullptr), KAV_OK);
    EXPECT_EQ(toHex(m, 32), "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    EXPECT_TRUE(KavCHmac_verify(23, key, 3, msg, 43, m, 32));
    // The first 16 bytes are correct, yet a truncated MAC is refused: verify wants the full digest
    // length.
    EXPECT_FALSE(KavCHmac_verify(23, key, 3, msg, 43, m, 16));
    EXPECT_FALSE(KavCHmac_verify(23, key, 3, msg, 43, nullptr, 32));
    // Flipping one bit in the last byte catches a comparison that stops early.
    m[31] ^= 1;
    EXPECT_FALSE(KavCHmac_verify(23, key, 3, msg, 43, m, 32));
    // Flipping it again restores the right MAC, so the refusals that follow come from the digest
    // id or the backend and not from the bytes.
    m[31] ^= 1;
    EXPECT_FALSE(KavCHmac_verify(21, key, 3, msg, 43, m, 32));
    EXPECT_TRUE(KavCHmac_verifyWithBackend(KAV_HMAC_BACKEND_INHOUSE, 23, key, 3, msg, 43, m, 32));
    EXPECT_FALSE(KavCHmac_verifyWithBackend(KavCHmacBackend_t(2), 23, key, 3, msg, 43, m, 32));
    kavcrypto::LogCapture log;
    EXPECT_FALSE(KavCHmac_verifyWithBackend(KAV_HMAC_BACKEND_OPENSSL, 23, key, 3, msg, 43, m, 32));
    // The MAC was correct, and the message shows that verify got its false from the backend's
    // failed compute.
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCHmacOpenssl_compute"));
}

TEST(KavCHmac, BackendSelector) {
    uint8_t out[32];
    kavcrypto::LogCapture log;
    EXPECT_EQ(KavCHmac_computeWithBackend(KavCHmacBackend_t(2), 23, nullptr, 0, nullptr, 0, out, 32, nullptr),
              KAV_PARAM_ERR);
    // A null key with length 1 is caught before the backend is called, so the log stays empty even
    // with OpenSSL selected. The same call with length 0 does reach it.
    EXPECT_EQ(KavCHmac_computeWithBackend(KAV_HMAC_BACKEND_OPENSSL, 23, nullptr, 1, nullptr, 0, out, 32, nullptr),
              KAV_PARAM_ERR);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCHmac_computeWithBackend(KAV_HMAC_BACKEND_OPENSSL, 23, nullptr, 0, nullptr, 0, out, 32, nullptr),
              KAV_UNSUPPORTED);
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCHmacOpenssl_compute"));
    EXPECT_EQ(KavCHmac_computeWithBackend(KAV_HMAC_BACKEND_INHOUSE, 23, nullptr, 0, nullptr, 0, out, 32, nullptr),
              KAV_OK);
}

TEST(KavCHmac, Wycheproof) {
    const std::pair<const char *, int32_t> files[] = {{"hmac_sha1_test.json", 20},
                                                      {"hmac_sha256_test.json", 23},
                                                      {"hmac_sha384_test.json", 24},
                                                      {"hmac_sha512_test.json", 25}};
    for (const auto &f : files) {
        int valid = 0, invalid = 0;
        for (const kavcrypto::WycheproofCase &c : kavcrypto::loadWycheproof(f.first)) {
            SCOPED_TRACE(std::string(f.first) + " tcId " + std::to_string(c.tcId) + " " + c.comment);
            const std::vector<uint8_t> key = c.bytes("key"), msg = c.bytes("msg"), tag = c.bytes("tag");
            // tagSize is in bits, so 128 means a tag of 16 bytes.
            const size_t tagBytes = static_cast<size_t>(c.number("tagSize")) / 8;
            uint8_t out[64];
            size_t len = 0;
            ASSERT_EQ(KavCHmac_compute(f.second, key.data(), key.size(), msg.data(), msg.size(), out, sizeof out,
                                       &len),
                      KAV_OK);
            // Groups with a shorter tagSize check the MAC's leading bytes;
            // verify itself only ever takes the whole MAC.
            const bool match = tag.size() == tagBytes && std::memcmp(out, tag.data(), tagBytes) == 0;
            // With a 16-byte tag and a 32-byte SHA-256 MAC, match can be true while full is false;
            // verify must then return false although the case is marked valid.
            const bool full = tagBytes == len;
            if (c.result == "valid") {
                ++valid;
                EXPECT_TRUE(match);
                EXPECT_EQ(KavCHmac_verify(f.second, key.data(), key.size(), msg.data(), msg.size(), tag.data(),
                                          tag.size()),
                          full);
            } else {
                ++invalid;
                // Checking the prefix directly matters for short tags, which verify would refuse
                // for their length alone.
                EXPECT_FALSE(match);
                EXPECT_FALSE(KavCHmac_verify(f.second, key.data(), key.size(), msg.data(), msg.size(), tag.data(),
                                             tag.size()));
            }
        }
        // Both counters must have moved, otherwise a file lacking one kind of case would pass
        // without testing that branch.
        EXPECT_GT(valid, 0);
        EXPECT_GT(invalid, 0);
    }
}

}  // namespace
