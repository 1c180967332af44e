// The curve records are built once under a once-flag by whichever thread
// comes first, and keys are shared read-only: several threads sign and
// verify at once with one P-256, one P-384 and one RSA key.
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"
#include "kavCCoreLib/crypto/rsa/KavCRsaSignature.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include "../rsa/KavCRsaTestKeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct Shared {
    uint8_t p256[32], p256pub[64];
    uint8_t p384[48], p384pub[96];
    const KavCRsaKeyPair_t *rsa;
    std::atomic<int> failures{0};
};

void *worker(void *arg) {
    Shared *s = static_cast<Shared *>(arg);
    uint8_t digest[48];
    for (int i = 0; i < 4; ++i) {
        for (size_t k = 0; k < sizeof digest; ++k) digest[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(i));
        // The first call of each accessor may race with the other threads'.
        const KavCWeierstrassCtCurve_t *c384 = KavCWeierstrassCt_p384();
        uint8_t *der = nullptr;
        size_t len = 0;
        if (KavCEcdsaP384_sign(s->p384, digest, 48, &der, &len) != KAV_OK ||
            !KavCEcdsaDer_verify(c384, s->p384pub, digest, 48, der, len)) {
            s->failures++;
        }
        kav_mem_free(der);
        if (KavCEcdsaP256_sign(s->p256, digest, 32, &der, &len) != KAV_OK ||
            !KavCEcdsaP256_verify(s->p256pub, digest, 32, der, len)) {
            s->failures++;
        }
        kav_mem_free(der);
        uint8_t sig[256];
        size_t sigLen = sizeof sig;
        if (KavCRsaPss_sign(s->rsa, 23, digest, 32, sig, &sigLen) != KAV_OK ||
            KavCRsaPss_verify(s->rsa, 23, digest, 32, sig, sigLen) != KAV_OK) {
            s->failures++;
        }
    }
    return nullptr;
}

}  // namespace

TEST(KavCEcThreads, ConcurrentSigningWithSharedKeys) {
    Shared s;
    s.rsa = kavrsa::generatedKey();
    ASSERT_NE(s.rsa, nullptr);
    ASSERT_EQ(KavCEcdhP256_generateKeyPair(s.p256, s.p256pub), KAV_OK);
    ASSERT_EQ(KavCEcdsaP384_generateKeyPair(s.p384, s.p384pub), KAV_OK);
    std::vector<KavCThread_t *> threads;
    for (int i = 0; i < 4; ++i) {
        KavCThread_t *t = KavCThread_create(worker, &s);
        ASSERT_NE(t, nullptr);
        threads.push_back(t);
    }
    for (KavCThread_t *t : threads) t->join(t);
    EXPECT_EQ(s.failures.load(), 0);
}
