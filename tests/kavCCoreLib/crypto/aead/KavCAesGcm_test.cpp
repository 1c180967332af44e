// AES cores and AES-GCM: FIPS 197 and the GCM test cases, Wycheproof, and
// the AES-NI/PCLMULQDQ kernels against the constant-time software ones.
#include <gtest/gtest.h>

#include <initializer_list>

#include <cstring>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/KavCAesCore.h"
#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCCryptoTestHooks_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

using kavcrypto::hex;
using kavcrypto::toHex;

namespace {

// Checks AES key expansion and block encryption, then AES-GCM sealing and opening, against fixed
// vectors, a case file and a second set of kernels. Four of the tests run their body through
// eachPath, which changes the kernel mask around a lambda and puts the old one back, so the same
// expectations must hold on both paths. The helpers seal and open pick the 128-bit or 256-bit
// entry point from the key length. open also pre-fills its output, and the refusal checks rely on
// that pattern to show that a failed decrypt wrote nothing.
bool haveAesni() { return kav_aes_use_aesni(); }

// Runs the body with the processor's kernels (when there are any) and with
// the software ones.
template <class F>
void eachPath(F body) {
    for (const uint32_t mask : {0xFFFFFFFFu, 0u}) {
        // Without AES-NI the first turn would only repeat the software one, so it is left out. The
        // body then runs once instead of twice, which matters to tests that count cases across
        // turns.
        if (mask != 0 && !haveAesni()) continue;
        SCOPED_TRACE(mask != 0 ? "AES-NI path" : "software path");
        const uint32_t saved = _kav_crypto_cpu_allow(mask);
        body();
        // Puts back the mask this turn found. An ASSERT that fails inside the body returns from
        // the lambda only, so control still reaches this line and the next turn still runs.
        _kav_crypto_cpu_allow(saved);
    }
}

// Result of one encryption. ct is as long as the plaintext, since GCM adds no padding, and tag has
// the full 16 bytes. Both start zeroed, so they mean something only when st is KAV_OK.
struct Sealed {
    kav_c_status_t st;
    std::vector<uint8_t> ct;
    std::vector<uint8_t> tag;
};

// A 16-byte key selects the 128-bit function and any other length the 256-bit one, so callers must
// pass 16 or 32 bytes. The nonce length is not handed on either: the nonce must hold 12 bytes.
Sealed seal(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce, const std::vector<uint8_t> &pt,
            const std::vector<uint8_t> &aad) {
    Sealed s{KAV_OK, std::vector<uint8_t>(pt.size()), std::vector<uint8_t>(16)};
    s.st = key.size() == 16 ? KavCAesGcm128_encrypt(key.data(), nonce.data(), pt.data(), pt.size(), aad.data(),
                                                    aad.size(), s.ct.data(), s.tag.data())
                            : KavCAesGcm_encrypt(key.data(), nonce.data(), pt.data(), pt.size(), aad.data(),
                                                 aad.size(), s.ct.data(), s.tag.data());
    return s;
}

// Counterpart of seal with the same choice by key length. The tag must hold 16 bytes, because its
// size is not passed to the library.
kav_c_status_t open(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce,
                    const std::vector<uint8_t> &ct, const std::vector<uint8_t> &aad, const std::vector<uint8_t> &tag,
                    std::vector<uint8_t> *pt) {
    // The fill must be a pattern and not zeros: a refused decrypt that cleared or partly wrote the
    // buffer would then differ from a vector of 0xA5, which is what the callers compare with.
    pt->assign(ct.size(), 0xA5);
    return key.size() == 16 ? KavCAesGcm128_decrypt(key.data(), nonce.data(), ct.data(), ct.size(), aad.data(),
                                                    aad.size(), tag.data(), pt->data())
                            : KavCAesGcm_decrypt(key.data(), nonce.data(), ct.data(), ct.size(), aad.data(),
                                                 aad.size(), tag.data(), pt->data());
}

// Exercises the block cipher without GCM, so a failure here points at the key schedule or the
// rounds and not at the counter or the tag.
TEST(KavCAesCore, Fips197Vectors) {
    eachPath([] {
        KavCAes128RoundKeys_t rk128;
        KavCAes256RoundKeys_t rk256;
        uint8_t out[16];
        // The vector returned by hex is a temporary that lives until the end of the full
        // expression, so its pointer is valid during the call but must not be kept.
        KavCAes128Core_expandKey(hex("2b7e151628aed2a6abf7158809cf4f3c").data(), &rk128);
        EXPECT_EQ(toHex(rk128.block[10], 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");  // the last round key of appendix A.1
        KavCAes128Core_encryptBlock(&rk128, hex("3243f6a8885a308d313198a2e0370734").data(), out);
        EXPECT_EQ(toHex(out, 16), "3925841d02dc09fbdc118597196a0b32");
        KavCAes128Core_expandKey(hex("000102030405060708090a0b0c0d0e0f").data(), &rk128);
        // The in-place call needs a named, writable buffer that is still there for the comparison,
        // unlike the temporaries used for the other inputs.
        std::vector<uint8_t> block = hex("00112233445566778899aabbccddeeff");
        KavCAes128Core_encryptBlock(&rk128, block.data(), block.data());  // in place
        EXPECT_EQ(toHex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
        KavCAes256Core_expandKey(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f").data(),
                                 &rk256);
        KavCAes256Core_encryptBlock(&rk256, hex("00112233445566778899aabbccddeeff").data(), out);
        EXPECT_EQ(toHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
        KavCAes256Core_expandKey(hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4").data(),
                                 &rk256);
        // AES-256 has 14 rounds and so 15 round keys, indexed 0 to 14. Comparing the last one
        // covers the whole chain, as each round key is derived from earlier ones.
        EXPECT_EQ(toHex(rk256.block[14], 16), "fe4890d1e6188d0b046df344706c631e");  // appendix A.3
    });
}

TEST(KavCAesGcm, PublishedTestCases) {
    const std::string k3 = "feffe9928665731c6d6a8f9467308308";
    const std::string iv = "cafebabefacedbaddecaf888";
    const std::string p3 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
        "57ba637b391aafd255";
    // 120 hex digits are 60 bytes, four fewer than p3. That leaves three full blocks and a 12-byte
    // rest, so cases 4 and 16 cover a partial last block.
    const std::string p4 = p3.substr(0, 120);
    // 20 bytes of AAD: one full block and four bytes that GHASH has to pad with zeros.
    const std::string a4 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
    // All fields but the name are hex text. The key length decides which function is tested: 32
    // digits give 16 bytes and the 128-bit function, while 64 digits, such as k3 + k3, give 32
    // bytes and the 256-bit one.
    struct Vec { const char *name; std::string key, iv, pt, aad, ct, tag; };
    const Vec vecs[] = {
        {"1", std::string(32, '0'), std::string(24, '0'), "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
        {"2", std::string(32, '0'), std::string(24, '0'), std::string(32, '0'), "", "0388dace60b6a392f328c2b971b2fe78",
         "ab6e47d42cec13bdf53a67b21257bddf"},
        {"3", k3, iv, p3, "",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac"
         "973d58e091473f5985",
         "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {"4", k3, iv, p4, a4,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac"
         "973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        {"13", std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
         "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"15", k3 + k3, iv, p3, "",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {"16", k3 + k3, iv, p4, a4,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    eachPath([&] {
        for (const Vec &v : vecs) {
            SCOPED_TRACE(std::string("test case ") + v.name);
            const Sealed s = seal(hex(v.key), hex(v.iv), hex(v.pt), hex(v.aad));
            // Stops the current turn on an error status, because the ciphertext and tag would then
            // be meaningless. The other turn is not affected.
            ASSERT_EQ(s.st, KAV_OK);
            EXPECT_EQ(toHex(s.ct), v.ct);
            EXPECT_EQ(toHex(s.tag), v.tag);
            std::vector<uint8_t> pt;
            // Opens what seal has just produced, not the table's strings, so this is a round trip;
            // the two comparisons above tie it to the published values.
            EXPECT_EQ(open(hex(v.key), hex(v.iv), s.ct, hex(v.aad), s.tag, &pt), KAV_OK);
            EXPECT_EQ(toHex(pt), v.pt);
        }
    });
}

TEST(KavCAesGcm, Wycheproof) {
    // The counters live outside the lambda and add up over the turns, so a case counts twice where
    // AES-NI is present and once where it is not.
    int valid = 0, invalid = 0, skipped = 0;
    const std::vector<kavcrypto::WycheproofCase> cases = kavcrypto::loadWycheproof("aes_gcm_test.json");
    eachPath([&] {
        for (const kavcrypto::WycheproofCase &c : cases) {
            // Only 96-bit nonces exist here, and no 192-bit keys.
            if (c.number("ivSize") != 96 || c.number("keySize") == 192) {
                ++skipped;
                continue;
            }
            SCOPED_TRACE("tcId " + std::to_string(c.tcId) + " " + c.comment);
            const std::vector<uint8_t> key = c.bytes("key"), iv = c.bytes("iv"), aad = c.bytes("aad"),
                                       msg = c.bytes("msg"), ct = c.bytes("ct"), tag = c.bytes("tag");
            // seal and open work with 16-byte tags only and do not pass a tag length, so a case
            // with a shorter tag must stop the test before they read it.
            ASSERT_EQ(c.number("tagSize"), 128);
            std::vector<uint8_t> pt;
            // The decrypt runs before the result is looked at, with the file's own ciphertext and
            // tag, so valid and invalid cases take the same route.
            const kav_c_status_t st = open(key, iv, ct, aad, tag, &pt);
            if (c.result == "valid") {
                ++valid;
                // Encryption is checked for valid cases only: GCM is deterministic for a given
                // key, nonce, AAD and message, so the output must match byte for byte.
                const Sealed s = seal(key, iv, msg, aad);
                EXPECT_EQ(toHex(s.ct), toHex(ct));
                EXPECT_EQ(toHex(s.tag), toHex(tag));
                EXPECT_EQ(st, KAV_OK);
                EXPECT_EQ(toHex(pt), toHex(msg));
            } else {
                ++invalid;
                EXPECT_EQ(st, KAV_CRYPTO_AUTH_FAILED);
                // The 0xA5 fill from open must survive, which shows that no unauthenticated
                // plaintext reached the caller's buffer.
                EXPECT_EQ(pt, std::vector<uint8_t>(ct.size(), 0xA5));
            }
        }
    });
    // Lower bounds guard against a test that passes because nothing was run, for example when the
    // loader returns no cases or the filter drops too many.
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 50);
    EXPECT_GT(skipped, 0);
}

TEST(KavCAesGcm, ProcessorAndSoftwareKernelsAgree) {
    // The loops below call the AES-NI and PCLMULQDQ kernels directly, with no dispatch in between,
    // so they cannot run on a processor that lacks these instructions.
    if (!haveAesni()) GTEST_SKIP() << "no AES-NI on this processor";
    kavtest::Rng rng(77);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const size_t keyLen = rng.below(2) ? 32 : 16;
        std::vector<uint8_t> key(keyLen), nonce(12);
        // The first 200 rounds stay short, where partial blocks and the ends of wide loops weigh
        // most; the last 100 allow much longer texts, so that bulk processing is reached too.
        std::vector<uint8_t> pt(round < 200 ? rng.below(300) : rng.below(5000)), aad(rng.below(70));
        rng.fill(key.data(), key.size());
        rng.fill(nonce.data(), 12);
        rng.fill(pt.data(), pt.size());
        rng.fill(aad.data(), aad.size());
        const Sealed hw = seal(key, nonce, pt, aad);
        // From here to the restoring call the software kernels are in use. The decrypt inside that
        // span gets the ciphertext and tag made by the hardware path, so the two are also checked
        // across each other.
        const uint32_t saved = _kav_crypto_cpu_allow(0);
        const Sealed sw = seal(key, nonce, pt, aad);
        std::vector<uint8_t> back;
        EXPECT_EQ(open(key, nonce, hw.ct, aad, hw.tag, &back), KAV_OK);
        // Restored before the ASSERT lines, because a failing ASSERT returns from the test at once
        // and would leave the software mask set for later tests.
        _kav_crypto_cpu_allow(saved);
        ASSERT_EQ(toHex(hw.ct), toHex(sw.ct));
        ASSERT_EQ(toHex(hw.tag), toHex(sw.tag));
        EXPECT_EQ(back, pt);
    }
    for (int round = 0; round < 1000; ++round) {
        uint8_t y1[16], y2[16], h[16];
        rng.fill(y1, 16);
        rng.fill(h, 16);
        // The multiplication writes its product over the first argument, so the second kernel
        // needs its own copy of the same starting value.
        std::memcpy(y2, y1, 16);
        kav_ghash_mul_soft(y1, h);
        kav_ghash_mul_pclmul(y2, h);
        ASSERT_EQ(toHex(y1, 16), toHex(y2, 16)) << "round " << round;
    }
    for (int round = 0; round < 100; ++round) {
        uint8_t key[32], rkSoft[240], rkHw[240];
        rng.fill(key, sizeof key);
        // nk is the key length in 32-bit words. With 4, only the first 16 of the 32 random key
        // bytes are used.
        for (int nk : {4, 8}) {
            kav_aes_expand_key_ct(key, nk, rkSoft);
            kav_aes_expand_key_aesni(key, nk, rkHw);
            // nk + 7 is the number of round keys: 16 * 11 = 176 bytes for nk 4 and 16 * 15 = 240
            // for nk 8. Comparing all 240 bytes for nk 4 would read bytes that no expansion had
            // filled.
            ASSERT_EQ(std::memcmp(rkSoft, rkHw, static_cast<size_t>(16 * (nk + 7))), 0) << "nk " << nk;
        }
    }
}

TEST(KavCAesGcm, EmptyInputsInPlaceAndTampering) {
    eachPath([] {
        const std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f"), nonce(12, 7);
        uint8_t tag[16], tag2[16];
        // Empty plaintext and AAD as null pointers: the tag of the length block alone.
        ASSERT_EQ(KavCAesGcm128_encrypt(key.data(), nonce.data(), nullptr, 0, nullptr, 0, nullptr, tag), KAV_OK);
        // Same empty input with non-null pointers. The ciphertext pointer is the tag buffer
        // itself, which is fine only because a zero length writes no ciphertext; the tag must not
        // depend on the pointers.
        ASSERT_EQ(KavCAesGcm128_encrypt(key.data(), nonce.data(), key.data(), 0, key.data(), 0, tag2, tag2), KAV_OK);
        EXPECT_EQ(toHex(tag, 16), toHex(tag2, 16));
        EXPECT_EQ(KavCAesGcm128_decrypt(key.data(), nonce.data(), nullptr, 0, nullptr, 0, tag, nullptr), KAV_OK);

        // 17 bytes round-trip, and in place gives the same bytes.
        std::vector<uint8_t> pt(17), aad = {1, 2, 3};
        kavtest::Rng(5).fill(pt.data(), pt.size());
        const Sealed s = seal(key, nonce, pt, aad);
        // buf serves as input and output in both calls below: it starts as the plaintext, becomes
        // the ciphertext and must end as the plaintext again.
        std::vector<uint8_t> buf = pt;
        uint8_t tagInPlace[16];
        ASSERT_EQ(KavCAesGcm128_encrypt(key.data(), nonce.data(), buf.data(), buf.size(), aad.data(), aad.size(),
                                        buf.data(), tagInPlace),
                  KAV_OK);
        EXPECT_EQ(buf, s.ct);
        EXPECT_EQ(toHex(tagInPlace, 16), toHex(s.tag));
        ASSERT_EQ(KavCAesGcm128_decrypt(key.data(), nonce.data(), buf.data(), buf.size(), aad.data(), aad.size(),
                                        s.tag.data(), buf.data()),
                  KAV_OK);
        EXPECT_EQ(buf, pt);

        // One flipped bit anywhere: refused, the output left as it was.
        for (int where = 0; where < 3; ++where) {
            // Fresh copies in every turn, so exactly one bit differs from the sealed message: in
            // the first ciphertext byte, the first AAD byte or the last tag byte. Byte 15 shows
            // that the comparison reaches the end of the tag.
            std::vector<uint8_t> ct = s.ct, a = aad, t = s.tag, out;
            (where == 0 ? ct : where == 1 ? a : t)[where == 2 ? 15 : 0] ^= 0x80;
            EXPECT_EQ(open(key, nonce, ct, a, t, &out), KAV_CRYPTO_AUTH_FAILED);
            EXPECT_EQ(out, std::vector<uint8_t>(ct.size(), 0xA5));
        }
    });
}

TEST(KavCAesGcm, TruncatedTagsFromTwelveBytes) {
    const std::vector<uint8_t> key(16, 9), nonce(12, 1), pt(40, 2);
    const Sealed s = seal(key, nonce, pt, {});
    std::vector<uint8_t> tag = s.tag, out(pt.size());
    // Damages only bytes 12 and 15. A 12-byte tag covers bytes 0 to 11 and must still pass, while
    // a 13-byte one takes in byte 12 and must fail.
    tag[12] ^= 1;
    tag[15] ^= 0xFF;
    EXPECT_EQ(KavCAesGcm128_decryptTruncatedTag(key.data(), nonce.data(), s.ct.data(), s.ct.size(), nullptr, 0,
                                                tag.data(), 12, out.data()),
              KAV_OK);
    EXPECT_EQ(out, pt);
    EXPECT_EQ(KavCAesGcm128_decryptTruncatedTag(key.data(), nonce.data(), s.ct.data(), s.ct.size(), nullptr, 0,
                                                tag.data(), 13, out.data()),
              KAV_CRYPTO_AUTH_FAILED);
    // Tags shorter than 12 bytes are too weak to accept at all.
    for (size_t len : std::initializer_list<size_t>{0, 1, 8, 11, 17}) {
        SCOPED_TRACE(len);
        // Uses the undamaged tag, so the length alone causes the refusal, and with KAV_PARAM_ERR,
        // not an authentication failure. 17 tests the upper end, one more than a full tag.
        EXPECT_EQ(KavCAesGcm128_decryptTruncatedTag(key.data(), nonce.data(), s.ct.data(), s.ct.size(), nullptr, 0,
                                                    s.tag.data(), len, out.data()),
                  KAV_PARAM_ERR);
    }
}

TEST(KavCAesGcm, ArgumentsLimitsAndBackends) {
    uint8_t key[32] = {}, nonce[12] = {}, tag[16] = {}, buf[16] = {};
    // Each call breaks one argument and keeps the rest valid. A null text or AAD pointer is an
    // error only with a length above zero; the AAD calls with null and 0 elsewhere are accepted.
    EXPECT_EQ(KavCAesGcm_encrypt(nullptr, nonce, buf, 1, nullptr, 0, buf, tag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAesGcm_encrypt(key, nullptr, buf, 1, nullptr, 0, buf, tag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAesGcm_encrypt(key, nonce, buf, 1, nullptr, 0, buf, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAesGcm_encrypt(key, nonce, nullptr, 1, nullptr, 0, buf, tag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAesGcm_encrypt(key, nonce, buf, 1, nullptr, 0, nullptr, tag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAesGcm_encrypt(key, nonce, buf, 1, nullptr, 1, buf, tag), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAesGcm_decrypt(key, nonce, buf, 1, nullptr, 0, nullptr, buf), KAV_PARAM_ERR);
    EXPECT_EQ(KavCAesGcm_decrypt(key, nonce, buf, 1, nullptr, 0, tag, nullptr), KAV_PARAM_ERR);
    // Past 2^32 - 2 blocks the 32-bit counter would come back to J0: refused
    // before any byte is read.
    const size_t tooLong = size_t{0xFFFFFFFF} * 16;
    EXPECT_EQ(KavCAesGcm_encrypt(key, nonce, buf, tooLong, nullptr, 0, buf, tag), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCAesGcm128_encrypt(key, nonce, buf, tooLong, nullptr, 0, buf, tag), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCAesGcm_decrypt(key, nonce, buf, tooLong, nullptr, 0, tag, buf), KAV_MEM_OVERRUN_ERR);
    // 2^61 bytes of AAD are 2^64 bits, one more than the 64-bit length field in GCM's last GHASH
    // block can hold.
    EXPECT_EQ(KavCAesGcm128_encrypt(key, nonce, buf, 1, buf, size_t{1} << 61, buf, tag), KAV_MEM_OVERRUN_ERR);

    kavcrypto::LogCapture log;
    EXPECT_EQ(KavCAesGcm_encryptWithBackend(KavCAesGcmBackend_t(2), key, nonce, buf, 1, nullptr, 0, buf, tag),
              KAV_PARAM_ERR);
    // The null nonce wins over the missing backend: arguments are checked before the call is
    // dispatched, so the stub is not reached and the log stays empty.
    EXPECT_EQ(KavCAesGcm_encryptWithBackend(KAV_AESGCM_BACKEND_OPENSSL, key, nullptr, buf, 1, nullptr, 0, buf, tag),
              KAV_PARAM_ERR);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(KavCAesGcm_encryptWithBackend(KAV_AESGCM_BACKEND_OPENSSL, key, nonce, buf, 1, nullptr, 0, buf, tag),
              KAV_UNSUPPORTED);
    EXPECT_EQ(KavCAesGcm_decryptWithBackend(KAV_AESGCM_BACKEND_OPENSSL, key, nonce, buf, 1, nullptr, 0, tag, buf),
              KAV_UNSUPPORTED);
    EXPECT_EQ(KavCAesGcm128_encryptWithBackend(KAV_AESGCM_BACKEND_OPENSSL, key, nonce, buf, 1, nullptr, 0, buf, tag),
              KAV_UNSUPPORTED);
    EXPECT_EQ(KavCAesGcm128_decryptWithBackend(KAV_AESGCM_BACKEND_OPENSSL, key, nonce, buf, 1, nullptr, 0, tag, buf),
              KAV_UNSUPPORTED);
    // One message per refused call, in call order. The last name shows that the 128-bit decrypt
    // reaches its backend through the truncated-tag function.
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCAesGcmOpenssl_encrypt") +
                              kavcrypto::stubMessage("KavCAesGcmOpenssl_decrypt") +
                              kavcrypto::stubMessage("KavCAesGcm128Openssl_encrypt") +
                              kavcrypto::stubMessage("KavCAesGcm128Openssl_decryptTruncatedTag"));
    uint8_t tag1[16], tag2[16], ct1[5], ct2[5];
    // Naming the in-house backend must give the same tag as the plain function, which takes no
    // backend argument.
    ASSERT_EQ(KavCAesGcm128_encryptWithBackend(KAV_AESGCM_BACKEND_INHOUSE, key, nonce, buf, 5, nullptr, 0, ct1, tag1),
              KAV_OK);
    ASSERT_EQ(KavCAesGcm128_encrypt(key, nonce, buf, 5, nullptr, 0, ct2, tag2), KAV_OK);
    EXPECT_EQ(toHex(tag1, 16), toHex(tag2, 16));
    // 14 bytes lies within the accepted range of 12 to 16, so the first 14 bytes of a full tag are
    // enough here.
    EXPECT_EQ(KavCAesGcm128_decryptTruncatedTagWithBackend(KAV_AESGCM_BACKEND_INHOUSE, key, nonce, ct1, 5, nullptr, 0,
                                                           tag1, 14, buf),
              KAV_OK);
}

}  // namespace
