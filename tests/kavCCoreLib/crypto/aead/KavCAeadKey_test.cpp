// Keyed AEAD contexts: a context keyed once seals and opens many records
// exactly as the one-shot functions do (themselves held to the standard
// vectors), with every kernel table of the processor, and the tables agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/KavCAesCore.h"
#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

using kavcrypto::toHex;

namespace {

// Checks the AES-GCM and ChaCha20-Poly1305 contexts at two levels. The record tests list the
// kernel tables this processor can run, key one context per table, and push records of many
// lengths through seal, a comparison with the one-shot result, open, and an open with a damaged
// tag, before they wipe the context. The slot tests call the functions of two tables directly on
// equal random input, which narrows a mismatch down to one kernel. Each test has its own contexts
// and, where it draws random data, its own generator. A context must be initialised before it
// seals or opens, and is wiped last.
struct AesTable {
    const char *name;
    const KavCAesKernels_t *table;
};

// The portable table is listed in any case and the AES-NI one only when the processor check allows
// it, since running its instructions elsewhere would fault. On such a machine the record test
// still runs, with one table.
std::vector<AesTable> aesTables() {
    std::vector<AesTable> t = {{"software", &kav_aes_kernels_soft}};
    if (kav_aes_use_aesni()) t.push_back({"AES-NI", &kav_aes_kernels_aesni});
    return t;
}

struct ChaChaTable {
    const char *name;
    const KavCChaChaKernels_t *table;
};

// Same rule as aesTables: the AVX2 kernels may only be entered after the feature check.
std::vector<ChaChaTable> chachaTables() {
    std::vector<ChaChaTable> t = {{"scalar", &kav_chacha_kernels_scalar}};
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) t.push_back({"AVX2", &kav_chacha_kernels_avx2});
    return t;
}

// Record lengths around every block and batch edge of the kernels.
const size_t kLengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 511, 512, 513, 1024, 4099};

// Looks at raw bytes, so for a structure it covers padding as well as fields. With n == 0 the
// answer is true.
bool allZero(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

}  // namespace

TEST(KavCAesGcmKey, EveryTableSealsManyRecordsAsTheOneShotFunctions) {
    kavtest::Rng rng(1301);
    // These are the two key sizes that the test compares with a one-shot function; 24 bytes is
    // covered as a refusal in RefusesBadArguments.
    for (const size_t keyLen : {size_t{16}, size_t{32}}) {
        std::vector<uint8_t> key(keyLen);
        rng.fill(key.data(), key.size());
        for (const AesTable &t : aesTables()) {
            SCOPED_TRACE(std::string(t.name) + (keyLen == 16 ? " AES-128" : " AES-256"));
            KavCAesGcmKey_t ctx;
            ASSERT_EQ(kav_aesgcm_key_init_with(&ctx, t.table, key.data(), key.size()), KAV_OK);
            // One context for every record: nothing of one record may leak into the next.
            for (const size_t len : kLengths) {
                SCOPED_TRACE(len);
                std::vector<uint8_t> pt(len), aad(rng.below(40)), nonce(12);
                rng.fill(pt.data(), pt.size());
                rng.fill(aad.data(), aad.size());
                rng.fill(nonce.data(), nonce.size());
                // back starts as 0xA5 so that an open which reports success but writes nothing
                // does not pass for a correct one.
                std::vector<uint8_t> ct(len), ref(len), back(len, 0xA5);
                uint8_t tag[16], refTag[16];
                ASSERT_EQ(kav_aesgcm_key_seal(&ctx, nonce.data(), pt.data(), len, aad.data(), aad.size(), ct.data(),
                                              tag),
                          KAV_OK);
                // The one-shot interface has a separate function for each key size, while the
                // context was told the length at initialisation. Both sides get the same nonce and
                // additional data, so ciphertext and tag must match byte for byte.
                const kav_c_status_t st =
                    keyLen == 16 ? KavCAesGcm128_encrypt(key.data(), nonce.data(), pt.data(), len, aad.data(),
                                                         aad.size(), ref.data(), refTag)
                                 : KavCAesGcm_encrypt(key.data(), nonce.data(), pt.data(), len, aad.data(),
                                                      aad.size(), ref.data(), refTag);
                ASSERT_EQ(st, KAV_OK);
                // Comparing hex text makes a failure print readable bytes.
                ASSERT_EQ(toHex(ct), toHex(ref));
                ASSERT_EQ(toHex(tag, 16), toHex(refTag, 16));
                ASSERT_EQ(kav_aesgcm_key_open(&ctx, nonce.data(), ct.data(), len, aad.data(), aad.size(), tag, 16,
                                              back.data()),
                          KAV_OK);
                ASSERT_EQ(back, pt);
                // A flipped tag bit: refused, and the output is not touched.
                tag[len % 16] ^= 0x01;
                std::vector<uint8_t> untouched(len, 0x5A);
                ASSERT_EQ(kav_aesgcm_key_open(&ctx, nonce.data(), ct.data(), len, aad.data(), aad.size(), tag, 16,
                                              untouched.data()),
                          KAV_CRYPTO_AUTH_FAILED);
                // The 0x5A pattern must survive in full, so neither decrypted bytes nor zeros may
                // reach the caller's buffer when the tag is wrong. For length 0 only the status is
                // really tested.
                ASSERT_EQ(untouched, std::vector<uint8_t>(len, 0x5A));
            }
            kav_aesgcm_key_wipe(&ctx);
            // The whole structure has to be zero, not just the round keys, so a field added to the
            // context must be covered by the wipe too.
            EXPECT_TRUE(allZero(&ctx, sizeof ctx));
        }
    }
}

TEST(KavCAesGcmKey, RefusesBadArguments) {
    const uint8_t key[32] = {1}, nonce[12] = {}, in[4] = {};
    uint8_t out[4], tag[16] = {};
    KavCAesGcmKey_t ctx;
    struct Case { const char *name; size_t keyLen; };
    // Zero, a length between the two supported sizes, and one byte more than the largest.
    for (const Case &c : {Case{"empty key", 0}, Case{"192-bit key", 24}, Case{"33 bytes", 33}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kav_aesgcm_key_init(&ctx, key, c.keyLen), KAV_PARAM_ERR);
    }
    EXPECT_EQ(kav_aesgcm_key_init(nullptr, key, 16), KAV_PARAM_ERR);
    EXPECT_EQ(kav_aesgcm_key_init(&ctx, nullptr, 16), KAV_PARAM_ERR);
    // A properly keyed context is needed from here on; otherwise the refusals below could come
    // from the context and not from the argument under test.
    ASSERT_EQ(kav_aesgcm_key_init(&ctx, key, 16), KAV_OK);
    EXPECT_EQ(kav_aesgcm_key_seal(nullptr, nonce, in, 4, nullptr, 0, out, tag), KAV_PARAM_ERR);
    EXPECT_EQ(kav_aesgcm_key_seal(&ctx, nullptr, in, 4, nullptr, 0, out, tag), KAV_PARAM_ERR);
    EXPECT_EQ(kav_aesgcm_key_seal(&ctx, nonce, nullptr, 4, nullptr, 0, out, tag), KAV_PARAM_ERR);
    // The additional data is null but claims 3 bytes, which makes the pointer and the length
    // contradict each other.
    EXPECT_EQ(kav_aesgcm_key_seal(&ctx, nonce, in, 4, nullptr, 3, out, tag), KAV_PARAM_ERR);
    // Tag lengths 11 and 17 must give the parameter error and not KAV_CRYPTO_AUTH_FAILED, so a
    // caller can tell misuse from a forged record.
    EXPECT_EQ(kav_aesgcm_key_open(&ctx, nonce, in, 4, nullptr, 0, tag, 11, out), KAV_PARAM_ERR);
    EXPECT_EQ(kav_aesgcm_key_open(&ctx, nonce, in, 4, nullptr, 0, tag, 17, out), KAV_PARAM_ERR);
    kav_aesgcm_key_wipe(&ctx);
    // There is nothing to compare here: the test passes if wiping a null context simply returns.
    kav_aesgcm_key_wipe(nullptr);
}

TEST(KavCAesGcmKey, TablesAgreeSlotBySlot) {
    // The AES-NI functions are called directly below, without a table choice in between, so the
    // test has to stop here on a processor that lacks them.
    if (!kav_aes_use_aesni()) GTEST_SKIP() << "no AES-NI on this processor";
    kavtest::Rng rng(1302);
    for (int round = 0; round < 200; ++round) {
        uint8_t key[32], rkSoft[240], rkHw[240], in[16], a[16], b[16], y1[16], y2[16], h[16];
        rng.fill(key, sizeof key);
        rng.fill(in, sizeof in);
        // nk is the key length in 32-bit words. For 4 there are nk + 6 = 10 rounds and 16 * (4 +
        // 7) = 176 bytes of round keys; for 8 there are 14 rounds and 240 bytes, which is the size
        // of the buffers. With nk == 4 only the first 16 bytes of key are the AES key.
        for (const int nk : {4, 8}) {
            kav_aes_kernels_soft.expandKey(key, nk, rkSoft);
            kav_aes_kernels_aesni.expandKey(key, nk, rkHw);
            ASSERT_EQ(std::memcmp(rkSoft, rkHw, static_cast<size_t>(16 * (nk + 7))), 0);
            kav_aes_kernels_soft.encryptBlock(rkSoft, nk + 6, in, a);
            // Both tables encrypt with the software schedule, so a difference here points at the
            // block function and not at the key expansion checked just above.
            kav_aes_kernels_aesni.encryptBlock(rkSoft, nk + 6, in, b);
            ASSERT_EQ(toHex(a, 16), toHex(b, 16));
        }
        rng.fill(y1, 16);
        rng.fill(h, 16);
        // ghashMul overwrites its first operand, so the second table needs its own copy, taken
        // before the first call.
        std::memcpy(y2, y1, 16);
        kav_aes_kernels_soft.ghashMul(y1, h);
        kav_aes_kernels_aesni.ghashMul(y2, h);
        ASSERT_EQ(toHex(y1, 16), toHex(y2, 16));
    }
}

TEST(KavCChaCha20Poly1305Key, EveryTableSealsManyRecordsAsTheOneShotFunctions) {
    kavtest::Rng rng(1303);
    std::vector<uint8_t> key(32);
    rng.fill(key.data(), key.size());
    for (const ChaChaTable &t : chachaTables()) {
        SCOPED_TRACE(t.name);
        // A fresh context for each table, reused for the whole run of lengths, so that state left
        // behind by one record would show up in the next.
        KavCChaCha20Poly1305Key_t ctx;
        ASSERT_EQ(kav_chacha20poly1305_key_init_with(&ctx, t.table, key.data(), key.size()), KAV_OK);
        for (const size_t len : kLengths) {
            SCOPED_TRACE(len);
            std::vector<uint8_t> pt(len), aad(rng.below(40)), nonce(12);
            rng.fill(pt.data(), pt.size());
            rng.fill(aad.data(), aad.size());
            rng.fill(nonce.data(), nonce.size());
            std::vector<uint8_t> ct(len), ref(len), back(len, 0xA5);
            uint8_t tag[16], refTag[16];
            ASSERT_EQ(kav_chacha20poly1305_key_seal(&ctx, nonce.data(), pt.data(), len, aad.data(), aad.size(),
                                                    ct.data(), tag),
                      KAV_OK);
            ASSERT_EQ(KavCChaCha20Poly1305_encrypt(key.data(), nonce.data(), pt.data(), len, aad.data(), aad.size(),
                                                   ref.data(), refTag),
                      KAV_OK);
            ASSERT_EQ(toHex(ct), toHex(ref));
            ASSERT_EQ(toHex(tag, 16), toHex(refTag, 16));
            ASSERT_EQ(kav_chacha20poly1305_key_open(&ctx, nonce.data(), ct.data(), len, aad.data(), aad.size(), tag,
                                                    back.data()),
                      KAV_OK);
            ASSERT_EQ(back, pt);
            // Flips the top bit of the first tag byte, after the genuine tag has been used for the
            // successful open.
            tag[0] ^= 0x80;
            std::vector<uint8_t> untouched(len, 0x5A);
            ASSERT_EQ(kav_chacha20poly1305_key_open(&ctx, nonce.data(), ct.data(), len, aad.data(), aad.size(), tag,
                                                    untouched.data()),
                      KAV_CRYPTO_AUTH_FAILED);
            ASSERT_EQ(untouched, std::vector<uint8_t>(len, 0x5A));
        }
        kav_chacha20poly1305_key_wipe(&ctx);
        EXPECT_TRUE(allZero(&ctx, sizeof ctx));
    }
    KavCChaCha20Poly1305Key_t ctx;
    // Unlike AES-GCM, a 16-byte key is refused here. The null key and the null context are each
    // paired with the valid length 32, so the pointer is the only thing wrong.
    EXPECT_EQ(kav_chacha20poly1305_key_init(&ctx, key.data(), 16), KAV_PARAM_ERR);
    EXPECT_EQ(kav_chacha20poly1305_key_init(&ctx, nullptr, 32), KAV_PARAM_ERR);
    EXPECT_EQ(kav_chacha20poly1305_key_init(nullptr, key.data(), 32), KAV_PARAM_ERR);
}

TEST(KavCChaCha20Poly1305Key, TablesAgreeSlotBySlot) {
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
    kavtest::Rng rng(1304);
    for (int round = 0; round < 100; ++round) {
        // The count may be zero, in which case the vectors are empty and both kernels have nothing
        // to write.
        const size_t nblocks = rng.below(40);
        uint32_t state[16];
        rng.fill(state, sizeof state);
        std::vector<uint8_t> in(64 * nblocks), a(in.size()), b(in.size());
        rng.fill(in.data(), in.size());
        // Both kernels get the same state array, so the comparison relies on the first call
        // leaving it as it was.
        kav_chacha_kernels_scalar.chacha20Blocks(state, in.data(), a.data(), nblocks);
        kav_chacha_kernels_avx2.chacha20Blocks(state, in.data(), b.data(), nblocks);
        ASSERT_EQ(a, b) << nblocks << " blocks";

        // Poly1305 over the same blocks from the same (clamped, reduced) start.
        Poly1305_t p1{};
        // The limbs hold 26 bits each. The mask also clears bits 2 to 7 of every r limb, so
        // 0x3ffffff would become 0x3ffff03.
        for (int i = 0; i < 5; ++i) p1.r[i] = static_cast<uint32_t>(rng.below(1u << 26)) & 0x3ffff03u;
        for (int i = 0; i < 5; ++i) p1.h[i] = static_cast<uint32_t>(rng.below(1u << 26));
        // The copy is taken before either kernel runs, because poly1305Blocks updates h inside the
        // structure it is given.
        Poly1305_t p2 = p1;
        const size_t pblocks = rng.below(70);
        std::vector<uint8_t> m(16 * pblocks);
        rng.fill(m.data(), m.size());
        kav_chacha_kernels_scalar.poly1305Blocks(&p1, m.data(), pblocks);
        kav_chacha_kernels_avx2.poly1305Blocks(&p2, m.data(), pblocks);
        // The limbs may differ by carries still pending: fold both to the
        // value mod 2^130 - 5 and compare.
        uint32_t v1[5], v2[5];
        std::memcpy(v1, p1.h, sizeof v1);
        std::memcpy(v2, p2.h, sizeof v2);
        auto fold = [](uint32_t h[5]) {
            // 64-bit limbs leave room for incoming carries, so adding to a full 32-bit value
            // cannot wrap.
            uint64_t v[5];
            for (int i = 0; i < 5; ++i) v[i] = h[i];
            // One pass is not enough: the carry out of the top limb returns to limb 0 and can
            // overfill it again, as 0x3ffffff + 5 = 0x4000004 does. The next pass moves that on.
            for (int pass = 0; pass < 3; ++pass) {
                for (int i = 0; i < 4; ++i) {
                    v[i + 1] += v[i] >> 26;
                    v[i] &= 0x3ffffff;
                }
                // A carry out of limb 4 is worth 2^130, which equals 5 modulo 2^130 - 5. With v[4]
                // = 0x4000001, limb 4 keeps 1 and limb 0 gains 5.
                v[0] += (v[4] >> 26) * 5;
                v[4] &= 0x3ffffff;
            }
            // Subtract p once when h >= p.
            const bool ge = v[4] == 0x3ffffff && v[3] == 0x3ffffff && v[2] == 0x3ffffff && v[1] == 0x3ffffff &&
                            v[0] >= 0x3fffffb;
            // After the passes the value is below 2^130, so it exceeds p by at most 4 and one
            // subtraction is enough. The limbs of p are 0x3fffffb and four times 0x3ffffff; v[0] =
            // 0x3fffffd thus becomes 2 and the rest 0. Without this step, p and 0 would compare as
            // different.
            if (ge) {
                v[0] -= 0x3fffffb;
                v[1] = v[2] = v[3] = v[4] = 0;
            }
            for (int i = 0; i < 5; ++i) h[i] = static_cast<uint32_t>(v[i]);
        };
        fold(v1);
        fold(v2);
        // Equal residues now have identical limbs, so a plain byte comparison decides.
        ASSERT_EQ(std::memcmp(v1, v2, sizeof v1), 0) << pblocks << " blocks";
    }
}
