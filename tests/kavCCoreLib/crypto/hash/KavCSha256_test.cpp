// The streaming SHA-256 and SHA-512 contexts and the SHA-256 kernels.
#include <gtest/gtest.h>

#include <initializer_list>

#include <cstring>
#include <string>

#include "../KavCCryptoTestUtil.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

using kavcrypto::toHex;

namespace {

// Checks the SHA-256 and SHA-512 streaming contexts and the SHA-1 and SHA-256 block kernels,
// mostly by comparing two routes to the same digest or state. A context goes through init, then
// update, then final or abort; after final it is refused until init runs again. Because the tests
// read and write context fields directly, a change to the struct layout or to the meaning of its
// counters shows up here. The kernel tests feed equal random input to the scalar and the
// SHA-extension code and compare the resulting words.
bool allZero(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(KavCSha256, ChunksGiveTheOneShotDigest) {
    uint8_t msg[129];
    kavtest::Rng(3).fill(msg, sizeof msg);
    uint8_t expect[32], got[32];
    ASSERT_EQ(KavCSha256_hash(msg, sizeof msg, expect), KAV_OK);
    KavCSha256Ctx_t ctx;
    ASSERT_EQ(KavCSha256_init(&ctx), KAV_OK);
    size_t at = 0;
    // The chunks add up to 129 bytes and cross the 64-byte block in different ways: 1 + 63
    // completes a block exactly, 1 starts the next, and 64 then supplies the 63 bytes still needed
    // plus one left over.
    for (size_t chunk : std::initializer_list<size_t>{1, 63, 1, 64}) {
        ASSERT_EQ(KavCSha256_update(&ctx, msg + at, chunk), KAV_OK);
        at += chunk;
    }
    // 129 = 2 * 64 + 1, so one byte stays buffered, while the total counts bytes and not bits.
    EXPECT_EQ(ctx.block_len, 1u);
    EXPECT_EQ(ctx.total_len, 129u);
    ASSERT_EQ(KavCSha256_final(&ctx, got), KAV_OK);
    EXPECT_EQ(toHex(got, 32), toHex(expect, 32));
    EXPECT_TRUE(allZero(&ctx, sizeof ctx));
}

TEST(KavCSha256, FinishedContextMustBeInitialisedAgain) {
    KavCSha256Ctx_t ctx;
    uint8_t d[32];
    ASSERT_EQ(KavCSha256_init(&ctx), KAV_OK);
    EXPECT_EQ(ctx.magic, 0x53323536u);
    ASSERT_EQ(KavCSha256_final(&ctx, d), KAV_OK);
    // final has zeroed the context, so the magic set by init is gone and both calls are refused.
    EXPECT_EQ(KavCSha256_update(&ctx, "x", 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSha256_final(&ctx, d), KAV_PARAM_ERR);
    ASSERT_EQ(KavCSha256_init(&ctx), KAV_OK);
    EXPECT_EQ(KavCSha256_update(&ctx, nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSha256_final(&ctx, nullptr), KAV_PARAM_ERR);
    KavCSha256_abort(&ctx);
    EXPECT_TRUE(allZero(&ctx, sizeof ctx));
    KavCSha256_abort(nullptr);
    EXPECT_EQ(KavCSha256_init(nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSha256_update(nullptr, "x", 1), KAV_PARAM_ERR);
}

TEST(KavCSha256, ExternalBackendLeavesAZeroContext) {
    KavCSha256Ctx_t ctx;
    // The pattern proves that a failed init does the zeroing itself, as stack memory might happen
    // to be zero already.
    std::memset(&ctx, 0xAB, sizeof ctx);
    kavcrypto::LogCapture log;
    EXPECT_EQ(KavCSha256_initWithBackend(&ctx, KAV_SHA256_BACKEND_OPENSSL), KAV_UNSUPPORTED);
    EXPECT_TRUE(allZero(&ctx, sizeof ctx));
    std::memset(&ctx, 0xAB, sizeof ctx);
    EXPECT_EQ(KavCSha256_initWithBackend(&ctx, KavCSha256Backend_t(2)), KAV_PARAM_ERR);
    EXPECT_TRUE(allZero(&ctx, sizeof ctx));
    KavCSha512Ctx_t c512;
    EXPECT_EQ(KavCSha512_initWithBackend(&c512, KAV_SHA512_BACKEND_OPENSSL), KAV_UNSUPPORTED);
    EXPECT_TRUE(allZero(&c512, sizeof c512));
    // Exactly two messages: the out-of-range backend value 2 is rejected without logging anything.
    EXPECT_EQ(log.text(), kavcrypto::stubMessage("KavCSha256Openssl_init") +
                              kavcrypto::stubMessage("KavCSha512Openssl_init"));
    ASSERT_EQ(KavCSha256_initWithBackend(&ctx, KAV_SHA256_BACKEND_INHOUSE), KAV_OK);
    uint8_t a[32], b[32];
    ASSERT_EQ(KavCSha256_update(&ctx, "abc", 3), KAV_OK);
    ASSERT_EQ(KavCSha256_final(&ctx, a), KAV_OK);
    ASSERT_EQ(KavCSha256_hash("abc", 3, b), KAV_OK);
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));
}

TEST(KavCSha256, LengthLimitRefusesAndKeepsTheContext) {
    KavCSha256Ctx_t ctx;
    ASSERT_EQ(KavCSha256_init(&ctx), KAV_OK);
    ASSERT_EQ(KavCSha256_update(&ctx, "ab", 2), KAV_OK);
    // Pretend most of the allowed 2^61 - 1 bytes went by: the next update
    // that would reach 2^61 is refused without reading its data.
    ctx.total_len = (uint64_t{1} << 61) - 10;
    const uint8_t buf[16] = {};
    // (2^61 - 10) + 10 reaches 2^61 bytes, which is 2^64 bits and no longer fits SHA-256's 64-bit
    // length field. The 9 bytes further down end at 2^61 - 1 and pass.
    EXPECT_EQ(KavCSha256_update(&ctx, buf, 10), KAV_PARAM_ERR);
    EXPECT_EQ(kav_sha256_core_update(&ctx, buf, 10), KAV_PARAM_ERR);
    EXPECT_EQ(ctx.total_len, (uint64_t{1} << 61) - 10);
    EXPECT_EQ(ctx.block_len, 2u);
    EXPECT_EQ(KavCSha256_update(&ctx, buf, 9), KAV_OK);
    uint8_t d[32];
    // Only the status matters here, since the altered total no longer describes the data that was
    // hashed.
    EXPECT_EQ(KavCSha256_final(&ctx, d), KAV_OK);

    KavCSha512Ctx_t c512;
    ASSERT_EQ(KavCSha512_init(&c512), KAV_OK);
    c512.total_len = UINT64_MAX - 4;
    // UINT64_MAX - 4 + 5 would wrap the counter to 0, while adding 4 lands exactly on UINT64_MAX.
    EXPECT_EQ(KavCSha512_update(&c512, buf, 5), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSha512_update(&c512, buf, 4), KAV_OK);
    KavCSha512_abort(&c512);
}

TEST(KavCSha512, StreamingMatchesOneShotAroundTheBlock) {
    uint8_t msg[300];
    kavtest::Rng(11).fill(msg, sizeof msg);
    // SHA-512 padding takes at least 17 bytes, one marker and a 16-byte length: 111 + 17 = 128
    // still fits one block, 112 spills into a second.
    for (size_t len : std::initializer_list<size_t>{0, 111, 112, 127, 128, 129, 255, 256, 300}) {
        SCOPED_TRACE(len);
        uint8_t expect[64], got[64];
        ASSERT_EQ(KavCSha512_hash(msg, len, expect), KAV_OK);
        KavCSha512Ctx_t ctx;
        ASSERT_EQ(KavCSha512_init(&ctx), KAV_OK);
        ASSERT_EQ(KavCSha512_update(&ctx, msg, len / 3), KAV_OK);
        ASSERT_EQ(KavCSha512_update(&ctx, msg + len / 3, len - len / 3), KAV_OK);
        ASSERT_EQ(KavCSha512_final(&ctx, got), KAV_OK);
        EXPECT_EQ(toHex(got, 64), toHex(expect, 64));
        EXPECT_EQ(KavCSha512_final(&ctx, got), KAV_PARAM_ERR);
    }
}

// Random chaining values and 1..9 blocks through both kernels of one digest.
template <size_t kWords>
void expectShaniMatchesScalar(uint64_t seed, void (*scalar)(uint32_t *, const uint8_t *, size_t),
                              void (*shani)(uint32_t *, const uint8_t *, size_t)) {
    // GTEST_SKIP returns from this helper only, so a caller carries on with its next statement.
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_SHA | KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1))
        GTEST_SKIP() << "no SHA extensions on this processor";
    kavtest::Rng rng(seed);
    uint8_t data[64 * 9];
    for (int round = 0; round < 200; ++round) {
        uint32_t a[kWords], b[kWords];
        rng.fill(a, sizeof a);
        // The kernels update the state in place, so each one needs its own copy of the same start
        // value.
        std::memcpy(b, a, sizeof a);
        rng.fill(data, sizeof data);
        const size_t n = 1 + rng.below(9);
        scalar(a, data, n);
        shani(b, data, n);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "round " << round;
    }
}

TEST(KavCSha256, ShaExtensionsMatchThePortableKernel) {
    expectShaniMatchesScalar<8>(99, kav_sha256_blocks_scalar, kav_sha256_blocks_shani);
}

TEST(KavCSha1, ShaExtensionsMatchThePortableKernel) {
    expectShaniMatchesScalar<5>(98, kav_sha1_blocks_scalar, kav_sha1_blocks_shani);
}

TEST(KavCDigestKernels, TablesMatchSlotBySlotAndTheWidestIsChosen) {
    const bool shani = KavCCpu_hasFeatures(KAV_CPU_FEATURE_SHA | KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1);
    // Compares table addresses, and does so before the helper can skip, so the choice is also
    // checked on processors without SHA extensions.
    EXPECT_EQ(kav_digest_kernels(), shani ? &kav_digest_kernels_shani : &kav_digest_kernels_scalar);
    expectShaniMatchesScalar<8>(97, kav_digest_kernels_scalar.sha256Blocks, kav_digest_kernels_shani.sha256Blocks);
    expectShaniMatchesScalar<5>(96, kav_digest_kernels_scalar.sha1Blocks, kav_digest_kernels_shani.sha1Blocks);
}

}  // namespace
