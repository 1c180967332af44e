// ChaCha20, Poly1305 and their AEAD: RFC 8439, Wycheproof, the openssl
// command as an oracle, and the AVX2 kernels against the scalar ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCCoreLib/crypto/KavCCryptoTestHooks_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Checks the ChaCha20 block function and stream, the Poly1305 tag and the AEAD built from them,
// first against published vectors and then against a case file, stored oracle results and a second
// set of kernels. The vector and case-file tests go through eachPath, which runs a lambda under
// two kernel masks and restores the previous one after each run. The kernel comparison calls both
// ChaCha20 kernels directly but switches Poly1305 through the mask. The remaining tests cover the
// block counter's limit, null and empty input, tampering and the choice of backend.
std::vector<uint8_t> range(int from, int to) {
    std::vector<uint8_t> v;
    // Both ends are included: range(0, 31) gives the 32 bytes 00 to 1f, exactly one key.
    for (int i = from; i <= to; ++i) v.push_back(static_cast<uint8_t>(i));
    return v;
}

// 114 bytes, so encrypting it takes one full 64-byte block and 50 bytes of a second one.
const std::string kLadies =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
    "it.";

// Runs the body twice on every machine. Where the processor has no usable kernels both runs take
// the scalar code, so counts kept outside the body still double.
template <class F>
void eachPath(F body) {
    for (const uint32_t mask : {0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(mask != 0 ? "processor kernels" : "scalar kernels");
        const uint32_t saved = _kav_crypto_cpu_allow(mask);
        body();
        // A failing ASSERT in the body leaves the lambda only, so the mask is put back in that
        // case too.
        _kav_crypto_cpu_allow(saved);
    }
}

TEST(KavCChaCha20Poly1305, Rfc8439Vectors) {
    eachPath([] {
        const std::vector<uint8_t> key = range(0, 31);
        uint8_t block[64];
        // The block function gives raw keystream for one counter value, here 1; the nonce is the
        // 12 bytes that fill the rest of the state.
        ASSERT_EQ(KavCChaCha20Inhouse_block(key.data(), 1, hex("000000090000004a00000000").data(), block), KAV_OK);
        EXPECT_EQ(toHex(block, 64),
                  "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b5129c"
                  "d1de164eb9cbd083e8a2503c4e");

        std::vector<uint8_t> out(kLadies.size());
        // Starts at counter 1, so the text is combined with blocks 1 and 2.
        ASSERT_EQ(KavCChaCha20Inhouse_xor(key.data(), 1, hex("000000000000004a00000000").data(),
                                          reinterpret_cast<const uint8_t *>(kLadies.data()), kLadies.size(),
                                          out.data()),
                  KAV_OK);
        EXPECT_EQ(toHex(out),
                  "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d6"
                  "24e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a3"
                  "5be6b40b8eedf2785e42874d");

        const std::string forum = "Cryptographic Forum Research Group";
        uint8_t tag[16];
        // The 32-byte key is r followed by s. The message has 34 bytes, so the last Poly1305 block
        // holds only two and tests the handling of a short block.
        ASSERT_EQ(KavCPoly1305Inhouse_mac(
                      hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b").data(),
                      reinterpret_cast<const uint8_t *>(forum.data()), forum.size(), tag),
                  KAV_OK);
        EXPECT_EQ(toHex(tag, 16), "a8061dc1305136c6c22b8baf0c0127a9");

        // The one-time key of the AEAD is the first half of block 0.
        ASSERT_EQ(KavCChaCha20Inhouse_block(range(0x80, 0x9f).data(), 0, hex("000000000001020304050607").data(),
                                            block),
                  KAV_OK);
        // Only 32 of the 64 bytes matter: the AEAD discards the second half of block 0 and starts
        // the text at block 1.
        EXPECT_EQ(toHex(block, 32), "8ad5a08b905f81cc815040274ab29471a833b637e3fd0da508dbb8e2fdd1a646");

        const std::vector<uint8_t> aeadKey = range(0x80, 0x9f), nonce = hex("070000004041424344454647"),
                                   aad = hex("50515253c0c1c2c3c4c5c6c7");
        std::vector<uint8_t> ct(kLadies.size()), back(kLadies.size());
        ASSERT_EQ(KavCChaCha20Poly1305_encrypt(aeadKey.data(), nonce.data(),
                                               reinterpret_cast<const uint8_t *>(kLadies.data()), kLadies.size(),
                                               aad.data(), aad.size(), ct.data(), tag),
                  KAV_OK);
        EXPECT_EQ(toHex(ct),
                  "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de"
                  "0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b"
                  "7a9de576d26586cec64b6116");
        EXPECT_EQ(toHex(tag, 16), "1ae10b594f09e26a7e902ecbd0600691");
        // Decrypts into a separate buffer with the tag just computed, which closes the round trip
        // on the same key, nonce and AAD.
        ASSERT_EQ(KavCChaCha20Poly1305_decrypt(aeadKey.data(), nonce.data(), ct.data(), ct.size(), aad.data(),
                                               aad.size(), tag, back.data()),
                  KAV_OK);
        EXPECT_EQ(std::string(back.begin(), back.end()), kLadies);
    });
}

TEST(KavCChaCha20Poly1305, Wycheproof) {
    // Shared by both runs of the body, so each case in the file is counted twice.
    int valid = 0, invalid = 0, skipped = 0;
    const std::vector<kavcrypto::WycheproofCase> cases = kavcrypto::loadWycheproof("chacha20_poly1305_test.json");
    eachPath([&] {
        for (const kavcrypto::WycheproofCase &c : cases) {
            if (c.number("ivSize") != 96) {  // only 96-bit nonces exist here
                ++skipped;
                continue;
            }
            SCOPED_TRACE("tcId " + std::to_string(c.tcId) + " " + c.comment);
            const std::vector<uint8_t> key = c.bytes("key"), iv = c.bytes("iv"), aad = c.bytes("aad"),
                                       msg = c.bytes("msg"), ct = c.bytes("ct"), tag = c.bytes("tag");
            // The pattern makes a write by a refused decrypt visible. A valid case must replace
            // all of it with the message.
            std::vector<uint8_t> pt(ct.size(), 0xA5);
            const kav_c_status_t st = KavCChaCha20Poly1305_decrypt(key.data(), iv.data(), ct.data(), ct.size(),
                                                                   aad.data(), aad.size(), tag.data(), pt.data());
            // Any result other than valid counts as invalid and must be refused.
            if (c.result == "valid") {
                ++valid;
                std::vector<uint8_t> mine(msg.size());
                uint8_t mineTag[16];
                // The decrypt above used the file's ciphertext; this checks the other direction,
                // where the output is fixed by key, nonce, AAD and message.
                ASSERT_EQ(KavCChaCha20Poly1305_encrypt(key.data(), iv.data(), msg.data(), msg.size(), aad.data(),
                                                       aad.size(), mine.data(), mineTag),
                          KAV_OK);
                EXPECT_EQ(toHex(mine), toHex(ct));
                EXPECT_EQ(toHex(mineTag, 16), toHex(tag));
                EXPECT_EQ(st, KAV_OK);
                EXPECT_EQ(pt, msg);
            } else {
                ++invalid;
                EXPECT_EQ(st, KAV_CRYPTO_AUTH_FAILED);
                // The status alone is not enough: the output must also still hold the fill, so no
                // plaintext is released before the tag has been accepted.
                EXPECT_EQ(pt, std::vector<uint8_t>(ct.size(), 0xA5));
            }
        }
    });
    // With two runs, more than 100 means at least 51 different valid cases and more than 50 at
    // least 26 invalid ones. Without these bounds an empty case list would pass unnoticed.
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 50);
    EXPECT_GT(skipped, 0);
}

TEST(KavCChaCha20Poly1305, Avx2KernelsMatchScalar) {
    // kav_chacha20_blocks_avx2 is called directly further down, so the processor itself has to
    // support AVX2; the mask does not protect that call.
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
    kavtest::Rng rng(404);
    for (int round = 0; round < 50; ++round) {
        uint32_t state[16];
        rng.fill(state, sizeof state);
        // Blocks 0 to 3 of the group use counters FFFFFFFC to FFFFFFFF and block 4 wraps to 0.
        // Both kernels must treat that wrap alike, though the public functions refuse to reach it.
        if (round == 0) state[12] = 0xFFFFFFFC;  // the counter wraps inside a group of eight
        // Whole groups of eight blocks, the unit in which the AVX2 kernel works, so neither kernel
        // is given a remainder.
        const size_t blocks = 8 * (1 + rng.below(4));
        std::vector<uint8_t> in(64 * blocks), a(in.size()), b(in.size());
        rng.fill(in.data(), in.size());
        // Both kernels get the same state array one after the other, so the comparison relies on
        // the first call leaving the counter in it unchanged.
        kav_chacha20_blocks_scalar(state, in.data(), a.data(), blocks);
        kav_chacha20_blocks_avx2(state, in.data(), b.data(), blocks);
        ASSERT_EQ(a, b) << "round " << round;
    }
    for (int round = 0; round < 300; ++round) {
        uint8_t key[32];
        rng.fill(key, sizeof key);
        // Only the first 16 bytes are replaced, so s stays random. Even rounds get an r of zero
        // and odd ones the largest r that clamping allows.
        if (round < 8) std::memset(key, round & 1 ? 0xFF : 0x00, 16);  // extreme r (clamped)
        std::vector<uint8_t> msg(rng.below(2000));
        rng.fill(msg.data(), msg.size());
        // Meets the rounds above at 0 and 5. Round 5 joins the largest r with the largest message
        // blocks, which puts the most strain on the carries.
        if (round % 5 == 0) std::memset(msg.data(), 0xFF, msg.size());  // largest limbs
        uint8_t t1[16], t2[16];
        ASSERT_EQ(KavCPoly1305Inhouse_mac(key, msg.data(), msg.size(), t1), KAV_OK);
        // The first tag was made with the mask as the test found it, the second with the scalar
        // code only. There is no direct call to a Poly1305 kernel, so the mask is the only switch.
        const uint32_t saved = _kav_crypto_cpu_allow(0);
        ASSERT_EQ(KavCPoly1305Inhouse_mac(key, msg.data(), msg.size(), t2), KAV_OK);
        _kav_crypto_cpu_allow(saved);
        ASSERT_EQ(toHex(t1, 16), toHex(t2, 16)) << "round " << round << " length " << msg.size();
    }
}

TEST(KavCChaCha20Poly1305, MatchesTheOpensslCommand) {
    // Each row holds key, nonce, decimal counter and message, followed by the expected ChaCha20
    // output and Poly1305 tag. The last two are compared as hex text, so they must be written the
    // way toHex writes them.
    for (const auto &c : kavtest::oracleCases("chacha20_poly1305_openssl", 6, 6)) {
        const std::string key = kavtest::oracleBytes(c[0]), nonce = kavtest::oracleBytes(c[1]);
        const std::string msg = kavtest::oracleBytes(c[3]);
        // The functions take bare pointers and read 32 and 12 bytes whatever the row contains, so
        // a row of the wrong size must stop here.
        ASSERT_EQ(key.size(), 32u);
        ASSERT_EQ(nonce.size(), 12u);
        SCOPED_TRACE(msg.size());
        const auto *k = reinterpret_cast<const uint8_t *>(key.data());
        const auto *m = reinterpret_cast<const uint8_t *>(msg.data());
        std::vector<uint8_t> mine(msg.size());
        ASSERT_EQ(KavCChaCha20Inhouse_xor(k, static_cast<uint32_t>(std::stoul(c[2])),
                                          reinterpret_cast<const uint8_t *>(nonce.data()), m, msg.size(), mine.data()),
                  KAV_OK);
        EXPECT_EQ(toHex(mine), c[4]);
        uint8_t tag[16];
        // The tag is taken over the message, not the ciphertext, and with the same 32 bytes as
        // key. The two primitives are checked on their own here, not as an AEAD.
        ASSERT_EQ(KavCPoly1305Inhouse_mac(k, m, msg.size(), tag), KAV_OK);
        EXPECT_EQ(toHex(tag, 16), c[5]);
    }
}

TEST(KavCChaCha20Poly1305, CounterLimitsAndEdges) {
    const std::vector<uint8_t> key(32, 3), nonce(12, 4);
    std::vector<uint8_t> buf(65, 0);
    // 64 bytes at the highest counter use exactly the last block. This is allowed, since no
    // further counter value is needed.
    EXPECT_EQ(KavCChaCha20Inhouse_xor(key.data(), 0xFFFFFFFF, nonce.data(), buf.data(), 64, buf.data()), KAV_OK);
    std::vector<uint8_t> untouched(65, 0x11);
    // The 65th byte would need counter 2^32, which wraps to 0 and would repeat keystream. The call
    // is refused as a whole and must not process the first 64 bytes, as the next line checks.
    EXPECT_EQ(KavCChaCha20Inhouse_xor(key.data(), 0xFFFFFFFF, nonce.data(), untouched.data(), 65, untouched.data()),
              KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(untouched, std::vector<uint8_t>(65, 0x11));
    EXPECT_EQ(KavCChaCha20Inhouse_xor(key.data(), 0, nonce.data(), buf.data(), 0, buf.data()), KAV_OK);
    // Null data pointers are accepted while the length is zero; with a length of 5, as in the next
    // call, they are an error.
    EXPECT_EQ(KavCChaCha20Inhouse_xor(key.data(), 0, nonce.data(), nullptr, 0, nullptr), KAV_OK);
    EXPECT_EQ(KavCChaCha20Inhouse_xor(key.data(), 0, nonce.data(), nullptr, 5, buf.data()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCChaCha20Inhouse_xor(nullptr, 0, nonce.data(), buf.data(), 5, buf.data()), KAV_PARAM_ERR);
    EXPECT_EQ(KavCChaCha20Inhouse_block(key.data(), 0, nonce.data(), nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCPoly1305Inhouse_mac(key.data(), nullptr, 1, buf.data()), KAV_PARAM_ERR);
    // The null message with length 0 is allowed, so the refusal comes from the missing place for
    // the tag.
    EXPECT_EQ(KavCPoly1305Inhouse_mac(key.data(), nullptr, 0, nullptr), KAV_PARAM_ERR);

    // 65 bytes: keystream blocks with counters 1 and 2.
    std::vector<uint8_t> zeros(65, 0), ks(65);
    // XOR with zeros gives the keystream itself, which can then be compared with the block
    // function.
    ASSERT_EQ(KavCChaCha20Inhouse_xor(key.data(), 1, nonce.data(), zeros.data(), 65, ks.data()), KAV_OK);
    uint8_t b1[64], b2[64];
    KavCChaCha20Inhouse_block(key.data(), 1, nonce.data(), b1);
    KavCChaCha20Inhouse_block(key.data(), 2, nonce.data(), b2);
    EXPECT_EQ(toHex(ks.data(), 64), toHex(b1, 64));
    // Byte 64 is the first byte after the first block, so it must come from the block with counter
    // 2.
    EXPECT_EQ(ks[64], b2[0]);

    // Empty text and AAD as null pointers: the tag of the two zero lengths.
    uint8_t tag[16], expect[16], polyKey[64];
    ASSERT_EQ(KavCChaCha20Poly1305_encrypt(key.data(), nonce.data(), nullptr, 0, nullptr, 0, nullptr, tag), KAV_OK);
    // The block function writes 64 bytes, hence the buffer size, although the MAC below reads only
    // the first 32 as its key.
    KavCChaCha20Inhouse_block(key.data(), 0, nonce.data(), polyKey);
    const uint8_t lengths[16] = {};
    // Empty AAD and text add neither bytes nor padding, so the MAC input is just the two 8-byte
    // lengths. The expected tag can therefore be built from the primitives.
    KavCPoly1305Inhouse_mac(polyKey, lengths, 16, expect);
    EXPECT_EQ(toHex(tag, 16), toHex(expect, 16));
    EXPECT_EQ(KavCChaCha20Poly1305_decrypt(key.data(), nonce.data(), nullptr, 0, nullptr, 0, tag, nullptr), KAV_OK);

    // Any flipped bit: refused, nothing written. In place works.
    std::vector<uint8_t> pt(100), aad = {9, 9, 9}, ct(100);
    kavtest::Rng(2).fill(pt.data(), pt.size());
    ASSERT_EQ(KavCChaCha20Poly1305_encrypt(key.data(), nonce.data(), pt.data(), pt.size(), aad.data(), aad.size(),
                                           ct.data(), tag),
              KAV_OK);
    for (int where = 0; where < 3; ++where) {
        // New copies in each turn, so exactly one bit is wrong: in the last ciphertext byte, the
        // first AAD byte or the middle of the tag. Byte 99 lies in the partial second block, as
        // 100 is 64 + 36.
        std::vector<uint8_t> c = ct, a = aad, out(100, 0xA5);
        uint8_t t[16];
        std::memcpy(t, tag, 16);
        if (where == 0) c[99] ^= 1;
        if (where == 1) a[0] ^= 0x40;
        if (where == 2) t[7] ^= 2;
        EXPECT_EQ(KavCChaCha20Poly1305_decrypt(key.data(), nonce.data(), c.data(), c.size(), a.data(), a.size(), t,
                                               out.data()),
                  KAV_CRYPTO_AUTH_FAILED);
        EXPECT_EQ(out, std::vector<uint8_t>(100, 0xA5));
    }
    // The copy keeps ct intact. Decrypting over the input works because the tag is computed from
    // the ciphertext, which must be read before it is overwritten.
    std::vector<uint8_t> inPlace = ct;
    ASSERT_EQ(KavCChaCha20Poly1305_decrypt(key.data(), nonce.data(), inPlace.data(), inPlace.size(), aad.data(),
                                           aad.size(), tag, inPlace.data()),
              KAV_OK);
    EXPECT_EQ(inPlace, pt);
}

TEST(KavCChaCha20Poly1305, ArgumentsAndBackends) {
    uint8_t key[32] = {}, nonce[12] = {}, tag[16] = {}, buf[8] = {};
    // One argument is broken per call. The AAD pointer may be null with length 0, as in most of
    // these calls, but not with length 2.
    EXPECT_EQ(KavCChaCha20Poly1305_encrypt(key, nonce, buf, 1, nullptr, 0, buf, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCChaCha20Poly1305_encrypt(key, nonce, nullptr, 1, nullptr, 0, buf, tag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCChaCha20Poly1305_encrypt(key, nonce, buf, 1, nullptr, 2, buf, tag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCChaCha20Poly1305_decrypt(key, nonce, buf, 1, nullptr, 0, tag, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCChaCha20Poly1305_decrypt(key, nullptr, buf, 1, nullptr, 0, tag, buf), KAV_PARAM_ERR);
    // A text past what the counter leaves (2^32 - 1 blocks after block 0).
    const size_t tooLong = (size_t{1} << 38);
    EXPECT_EQ(KavCChaCha20Poly1305_encrypt(key, nonce, buf, tooLong, nullptr, 0, buf, tag), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCChaCha20Poly1305_decrypt(key, nonce, buf, tooLong, nullptr, 0, tag, buf), KAV_MEM_OVERRUN_ERR);

    kavcrypto::LogCapture log;
    EXPECT_EQ(KavCChaCha20Poly1305_encryptWithBackend(KavCChaCha20Poly1305Backend_t(2), key, nonce, buf, 1, nullptr,
                                                      0, buf, tag),
              KAV_PARAM_ERR);
    // The null key is reported before the OpenSSL backend is tried, so the result is KAV_PARAM_ERR
    // and nothing is logged.
    EXPECT_EQ(KavCChaCha20Poly1305_encryptWithBackend(KAV_CHACHA20_POLY1305_BACKEND_OPENSSL, nullptr, nonce, buf, 1,
                                                      nullptr, 0, buf, tag),
              KAV_PARAM_ERR);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCChaCha20Poly1305_encryptWithBackend(KAV_CHACHA20_POLY1305_BACKEND_OPENSSL, key, nonce, buf, 1,
                                                      nullptr, 0, buf, tag),
              KAV_UNSUPPORTED);
    EXPECT_EQ(KavCChaCha20Poly1305_decryptWithBackend(KAV_CHACHA20_POLY1305_BACKEND_OPENSSL, key, nonce, buf, 1,
                                                      nullptr, 0, tag, buf),
              KAV_UNSUPPORTED);
    // Only the two calls that passed the argument checks reached a stub, and the messages appear
    // in the order of those calls.
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCChaCha20Poly1305Openssl_encrypt") +
                              kavcrypto::stubMessage("KavCChaCha20Poly1305Openssl_decrypt"));
    uint8_t t1[16], t2[16], c1[8], c2[8];
    // Choosing the in-house backend by name must give the same tag as the plain call, and its
    // output must decrypt through the matching backend function.
    ASSERT_EQ(KavCChaCha20Poly1305_encryptWithBackend(KAV_CHACHA20_POLY1305_BACKEND_INHOUSE, key, nonce, buf, 8,
                                                      nullptr, 0, c1, t1),
              KAV_OK);
    ASSERT_EQ(KavCChaCha20Poly1305_encrypt(key, nonce, buf, 8, nullptr, 0, c2, t2), KAV_OK);
    EXPECT_EQ(toHex(t1, 16), toHex(t2, 16));
    EXPECT_EQ(KavCChaCha20Poly1305_decryptWithBackend(KAV_CHACHA20_POLY1305_BACKEND_INHOUSE, key, nonce, c1, 8,
                                                      nullptr, 0, t1, buf),
              KAV_OK);
}

}  // namespace
