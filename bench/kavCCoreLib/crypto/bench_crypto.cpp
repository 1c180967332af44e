// Throughput of the primitives on the TLS road: the digests, HMAC and the
// AEADs on 16 KiB records (the largest TLS record), and the curve operations of a
// handshake. compare_openssl.sh runs `openssl speed` on the same sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCCoreLib/crypto/hmac/KavCHmac.h"

namespace {

// Measures single cryptographic operations on fixed, generated input. The digest, HMAC and cipher
// benchmarks process one record of this size per iteration and report bytes per second, whereas
// the curve benchmarks report only the time per operation. Opening and verifying first produce a
// valid ciphertext or signature outside the loop. The software and scalar variants name their
// kernels explicitly and key a context once, while the other cipher benchmarks hand over the raw
// key in every call.
constexpr size_t kRecord = 16384;

// The same bytes on every run. 131 is odd, so the pattern goes through all 256 values before it
// repeats, and filled(16) is the beginning of filled(32).
std::vector<uint8_t> filled(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// The hash is a template argument, so any function with this signature can be plugged in without a
// run-time pointer to follow.
template <kav_c_status_t (*Hash)(const void *, size_t, uint8_t *)>
void digest16KiB(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord);
    // Sized for the longest digest used, 64 bytes for SHA-512; SHA-256 fills 32 of them and SHA-1
    // fills 20.
    uint8_t digest[64];
    for (auto _ : state) {
        Hash(msg.data(), msg.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}
// A plain wrapper per digest gives each one a readable name in the results.
void BM_Sha256_16KiB(benchmark::State &state) { digest16KiB<KavCSha256_hash>(state); }
BENCHMARK(BM_Sha256_16KiB);
void BM_Sha512_16KiB(benchmark::State &state) { digest16KiB<KavCSha512_hash>(state); }
BENCHMARK(BM_Sha512_16KiB);
void BM_Sha1_16KiB(benchmark::State &state) { digest16KiB<KavCSha1_hash>(state); }
BENCHMARK(BM_Sha1_16KiB);

void BM_HmacSha256_16KiB(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord);
    const std::vector<uint8_t> key = filled(32);
    // 32 bytes is the full length of an HMAC-SHA-256 result, so nothing is truncated.
    uint8_t mac[32];
    for (auto _ : state) {
        KavCHmac_compute(23, key.data(), key.size(), msg.data(), msg.size(), mac, sizeof mac, nullptr);
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}
BENCHMARK(BM_HmacSha256_16KiB);

// One TLS record: key expansion, H powers and the whole record per call, as
// the record layer calls it.
void BM_AesGcm128_Seal_16KiB(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord), key = filled(16);
    std::vector<uint8_t> out(kRecord);
    const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t aad[5] = {23, 3, 3, 0x40, 0x11};
    uint8_t tag[16];
    for (auto _ : state) {
        KavCAesGcm128_encrypt(key.data(), nonce, msg.data(), msg.size(), aad, sizeof aad, out.data(), tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}
BENCHMARK(BM_AesGcm128_Seal_16KiB);

void BM_AesGcm128_Open_16KiB(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord), key = filled(16);
    std::vector<uint8_t> ct(kRecord), out(kRecord);
    const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t tag[16];
    // Sealed without additional data, so the opening in the loop also passes none; a mismatch
    // would make every call fail authentication.
    KavCAesGcm128_encrypt(key.data(), nonce, msg.data(), msg.size(), nullptr, 0, ct.data(), tag);
    for (auto _ : state) {
        // The returned status is what is kept alive here. Decryption goes to a separate buffer, so
        // the ciphertext stays intact for the next iteration.
        benchmark::DoNotOptimize(KavCAesGcm128_decrypt(key.data(), nonce, ct.data(), ct.size(), nullptr, 0, tag, out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}
BENCHMARK(BM_AesGcm128_Open_16KiB);

// The constant-time software path, for machines without AES-NI.
void BM_AesGcm128_Seal_16KiB_Software(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord), key = filled(16);
    std::vector<uint8_t> out(kRecord);
    const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t tag[16];
    KavCAesGcmKey_t k;
    // Forces the software kernels whatever the processor offers. Keying happens once here, so
    // unlike BM_AesGcm128_Seal_16KiB the figure leaves out key setup, and it also has no
    // additional data to authenticate.
    kav_aesgcm_key_init_with(&k, &kav_aes_kernels_soft, key.data(), key.size());
    for (auto _ : state) {
        kav_aesgcm_key_seal(&k, nonce, msg.data(), msg.size(), nullptr, 0, out.data(), tag);
        benchmark::DoNotOptimize(tag);
    }
    kav_aesgcm_key_wipe(&k);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}
BENCHMARK(BM_AesGcm128_Seal_16KiB_Software);

void BM_ChaCha20Poly1305_Seal_16KiB(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord), key = filled(32);
    std::vector<uint8_t> out(kRecord);
    const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t aad[5] = {23, 3, 3, 0x40, 0x11};
    uint8_t tag[16];
    for (auto _ : state) {
        // Takes the raw key on every call, so its setup is part of the figure; on 16 KiB that is a
        // small share of the work.
        KavCChaCha20Poly1305_encrypt(key.data(), nonce, msg.data(), msg.size(), aad, sizeof aad, out.data(), tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}
BENCHMARK(BM_ChaCha20Poly1305_Seal_16KiB);

void BM_ChaCha20Poly1305_Seal_16KiB_Scalar(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord), key = filled(32);
    std::vector<uint8_t> out(kRecord);
    const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t aad[5] = {23, 3, 3, 0x40, 0x11};
    uint8_t tag[16];
    KavCChaCha20Poly1305Key_t k;
    // Selects the scalar kernels by name. Nonce, additional data and message match the benchmark
    // above, but the context is keyed once, outside the loop.
    kav_chacha20poly1305_key_init_with(&k, &kav_chacha_kernels_scalar, key.data(), key.size());
    for (auto _ : state) {
        kav_chacha20poly1305_key_seal(&k, nonce, msg.data(), msg.size(), aad, sizeof aad, out.data(), tag);
        benchmark::DoNotOptimize(tag);
    }
    kav_chacha20poly1305_key_wipe(&k);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}
BENCHMARK(BM_ChaCha20Poly1305_Seal_16KiB_Scalar);

void BM_X25519_Shared(benchmark::State &state) {
    // Private and peer values hold the same bytes. X25519 accepts any 32-byte string for either,
    // so no real key pair has to be generated.
    const std::vector<uint8_t> priv = filled(32), peer = filled(32);
    uint8_t shared[32];
    for (auto _ : state) {
        KavCX25519_computeSharedSecret(priv.data(), peer.data(), shared);
        benchmark::DoNotOptimize(shared);
    }
}
BENCHMARK(BM_X25519_Shared);

void BM_Ed25519_Sign(benchmark::State &state) {
    const std::vector<uint8_t> seed = filled(32), msg = filled(64);
    uint8_t sig[64];
    for (auto _ : state) {
        // Signs from the 32-byte seed alone, with no separate public key passed in.
        KavCEddsa25519_sign(seed.data(), msg.data(), msg.size(), sig);
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_Ed25519_Sign);

void BM_Ed25519_Verify(benchmark::State &state) {
    const std::vector<uint8_t> seed = filled(32), msg = filled(64);
    uint8_t pub[32], sig[64];
    // The public key must come from the seed that signs, or the loop would time the verification
    // of a bad signature.
    KavCEddsa25519_derivePublicKey(seed.data(), pub);
    KavCEddsa25519_sign(seed.data(), msg.data(), msg.size(), sig);
    // Key derivation and signing are done once above, so only verification is timed.
    for (auto _ : state) benchmark::DoNotOptimize(KavCEddsa25519_verify(pub, msg.data(), msg.size(), sig));
}
BENCHMARK(BM_Ed25519_Verify);

}  // namespace
