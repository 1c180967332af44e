// The public-key operations of a TLS handshake and of certificates: ECDSA
// P-256 signing and verification, P-256 ECDH, and RSA-2048 signatures.
// compare_public_key_openssl.sh puts them beside `openssl speed`.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kavCCoreLib/crypto/ec/KavCEcdh.h"
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"
#include "kavCCoreLib/crypto/rsa/KavCRsaSignature.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

// Times P-256 and RSA-2048 operations on one fixed 32-byte digest, so no message hashing enters
// the figures. Keys are made outside the timed loops: the EC benchmarks build a new P256Key on
// each run, while the RSA ones share the pair held by rsaKey(). The verify benchmarks sign once
// beforehand and then check that same signature over and over. Both RSA signing benchmarks go
// through rsaSignLoop, which receives the signing function as an argument.
const uint8_t kDigest[32] = {0x9f, 0x86, 0xd0, 0x81, 0x88, 0x4c, 0x7d, 0x65, 0x9a, 0x2f, 0xea,
                             0xa0, 0xc5, 0x5a, 0xd0, 0x15, 0xa3, 0xbf, 0x4f, 0x1b, 0x2b, 0x0b,
                             0x82, 0x2c, 0xd1, 0x5d, 0x6c, 0x15, 0xb0, 0xf0, 0x0a, 0x08};

struct P256Key {
    uint8_t priv[32];
    uint8_t pub[64];
    // A user-provided constructor is also what lets the benchmarks declare a `const P256Key`
    // without an initialiser.
    P256Key() { KavCEcdhP256_generateKeyPair(priv, pub); }
};

void BM_EcdsaP256_Sign(benchmark::State &state) {
    const P256Key key;
    for (auto _ : state) {
        // The signature arrives in a buffer that this loop must release, so each iteration starts
        // from null and the time includes that buffer's release.
        uint8_t *der = nullptr;
        size_t len = 0;
        if (KavCEcdsaP256_sign(key.priv, kDigest, sizeof kDigest, &der, &len) != KAV_OK) state.SkipWithError("sign");
        benchmark::DoNotOptimize(der);
        kav_mem_free(der);
    }
}
BENCHMARK(BM_EcdsaP256_Sign);

void BM_EcdsaP256_Verify(benchmark::State &state) {
    const P256Key key;
    uint8_t *der = nullptr;
    size_t len = 0;
    KavCEcdsaP256_sign(key.priv, kDigest, sizeof kDigest, &der, &len);
    for (auto _ : state) {
        if (!KavCEcdsaP256_verify(key.pub, kDigest, sizeof kDigest, der, len)) state.SkipWithError("verify");
    }
    kav_mem_free(der);
}
BENCHMARK(BM_EcdsaP256_Verify);

void BM_EcdhP256_Shared(benchmark::State &state) {
    // Only the public half of peer is used; mine supplies both halves.
    const P256Key mine, peer;
    uint8_t secret[32];
    for (auto _ : state) {
        if (KavCEcdhP256_computeSharedSecret(mine.priv, mine.pub, peer.pub, secret) != KAV_OK) {
            state.SkipWithError("ecdh");
        }
        benchmark::DoNotOptimize(secret);
    }
}
BENCHMARK(BM_EcdhP256_Shared);

const KavCRsaKeyPair_t *rsaKey() {
    // The static is initialised on the first call only, before the caller's timed loop. A failed
    // generation is remembered as null and not tried again.
    static KavCRsaKeyPair_t *kp = [] {
        KavCRsaKeyPair_t *k = nullptr;
        return KavCRsaKeyPair_generate(2048, &k) == KAV_OK ? k : nullptr;
    }();
    return kp;
}

typedef kav_c_status_t (*RsaSignFn)(const KavCRsaKeyPair_t *, int32_t, const uint8_t *, size_t, uint8_t *, size_t *);

// One SHA-256 signature per iteration, by either padding.
void rsaSignLoop(benchmark::State &state, RsaSignFn sign) {
    const KavCRsaKeyPair_t *kp = rsaKey();
    uint8_t sig[256];
    for (auto _ : state) {
        // The length is passed by address, so it is set back to the full 256 bytes (2048 / 8)
        // before each signature.
        size_t len = sizeof sig;
        if (sign(kp, 23, kDigest, sizeof kDigest, sig, &len) != KAV_OK) state.SkipWithError("sign");
        benchmark::DoNotOptimize(sig);
    }
}

void BM_Rsa2048_Sign(benchmark::State &state) { rsaSignLoop(state, KavCRsaPkcs1Sign_sign); }
BENCHMARK(BM_Rsa2048_Sign);

void BM_Rsa2048_Verify(benchmark::State &state) {
    const KavCRsaKeyPair_t *kp = rsaKey();
    uint8_t sig[256];
    size_t len = sizeof sig;
    KavCRsaPkcs1Sign_sign(kp, 23, kDigest, sizeof kDigest, sig, &len);
    for (auto _ : state) {
        if (KavCRsaPkcs1Sign_verify(kp, 23, kDigest, sizeof kDigest, sig, len) != KAV_OK) state.SkipWithError("verify");
    }
}
BENCHMARK(BM_Rsa2048_Verify);

void BM_Rsa2048_PssSign(benchmark::State &state) { rsaSignLoop(state, KavCRsaPss_sign); }
BENCHMARK(BM_Rsa2048_PssSign);

}  // namespace
