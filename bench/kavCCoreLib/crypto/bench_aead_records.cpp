// Sealing and opening small records: the one-shot functions, which key a
// context for every call, against a context keyed once as a record layer
// holds it. The viewer's pointer and key messages are tens of bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"

namespace {

// Measures authenticated encryption and decryption of 64-byte and 1024-byte messages in two
// styles. The one-shot benchmarks pass the raw key on every call, while the keyed ones set up a
// context before the timed loop and wipe it afterwards, so the difference between them shows what
// keying costs per record. The algorithm is a template argument that selects the key length and
// the functions called. All of them share this nonce and the header below, and the opening
// benchmarks first seal a message to have valid input.
const uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Additional data: covered by the tag but not encrypted. Opening must pass the same five bytes
// that sealing did, or the tag won't match.
const uint8_t kHeader[5] = {23, 3, 3, 0x00, 0x41};

// A repeatable pattern, 7, 38, 69 and so on, wrapping at 256. Message and key start with the same
// bytes, which has no bearing on speed here.
std::vector<uint8_t> filled(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

enum class Aead { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };

// In bytes: 16 for AES-128, 32 for both AES-256 and ChaCha20-Poly1305.
size_t keyLength(Aead a) { return a == Aead::Aes128Gcm ? 16 : 32; }

// The output needs room for msg.size() bytes, since these ciphers don't pad, and tag needs 16.
// Also used by the opening benchmarks to prepare their ciphertext.
void sealOneShot(Aead a, const uint8_t *key, const std::vector<uint8_t> &msg, uint8_t *out, uint8_t *tag) {
    switch (a) {
    case Aead::Aes128Gcm:
        KavCAesGcm128_encrypt(key, kNonce, msg.data(), msg.size(), kHeader, sizeof kHeader, out, tag);
        break;
    case Aead::Aes256Gcm:
        KavCAesGcm_encrypt(key, kNonce, msg.data(), msg.size(), kHeader, sizeof kHeader, out, tag);
        break;
    case Aead::ChaCha20Poly1305:
        KavCChaCha20Poly1305_encrypt(key, kNonce, msg.data(), msg.size(), kHeader, sizeof kHeader, out, tag);
        break;
    }
}

template <Aead A>
void BM_SealOneShot(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> msg = filled(n), key = filled(keyLength(A));
    std::vector<uint8_t> out(n);
    uint8_t tag[16];
    for (auto _ : state) {
        // Every iteration repeats the same key and nonce to keep the work constant. Real traffic
        // must never use a nonce twice under one key.
        sealOneShot(A, key.data(), msg, out.data(), tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

template <Aead A>
void BM_SealKeyed(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> msg = filled(n), key = filled(keyLength(A));
    std::vector<uint8_t> out(n);
    uint8_t tag[16];
    // The two families have different context types and functions, so the choice is made at
    // compile time and the loop carries no branch for it.
    if constexpr (A == Aead::ChaCha20Poly1305) {
        KavCChaCha20Poly1305Key_t k;
        kav_chacha20poly1305_key_init(&k, key.data(), key.size());
        for (auto _ : state) {
            kav_chacha20poly1305_key_seal(&k, kNonce, msg.data(), n, kHeader, sizeof kHeader, out.data(), tag);
            benchmark::DoNotOptimize(tag);
        }
        kav_chacha20poly1305_key_wipe(&k);
    } else {
        KavCAesGcmKey_t k;
        // The same call serves both AES variants; the key size, 16 or 32, tells them apart.
        kav_aesgcm_key_init(&k, key.data(), key.size());
        for (auto _ : state) {
            kav_aesgcm_key_seal(&k, kNonce, msg.data(), n, kHeader, sizeof kHeader, out.data(), tag);
            benchmark::DoNotOptimize(tag);
        }
        // Wiped only after the last iteration, so neither keying nor wiping falls inside the timed
        // loop.
        kav_aesgcm_key_wipe(&k);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

template <Aead A>
void BM_OpenOneShot(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> msg = filled(n), key = filled(keyLength(A));
    std::vector<uint8_t> ct(n), out(n);
    uint8_t tag[16];
    // Sealed once, before timing, with the same key, nonce and header as the opening below. With a
    // wrong tag the loop would measure rejection instead of decryption.
    sealOneShot(A, key.data(), msg, ct.data(), tag);
    for (auto _ : state) {
        kav_c_status_t st = KAV_OK;
        // A is a compile-time constant, so just one case can be taken in each instantiation.
        switch (A) {
        case Aead::Aes128Gcm:
            st = KavCAesGcm128_decrypt(key.data(), kNonce, ct.data(), n, kHeader, sizeof kHeader, tag, out.data());
            break;
        case Aead::Aes256Gcm:
            st = KavCAesGcm_decrypt(key.data(), kNonce, ct.data(), n, kHeader, sizeof kHeader, tag, out.data());
            break;
        case Aead::ChaCha20Poly1305:
            st = KavCChaCha20Poly1305_decrypt(key.data(), kNonce, ct.data(), n, kHeader, sizeof kHeader, tag,
                                              out.data());
            break;
        }
        // Keeps the status in use so that the call can't be dropped as having no effect. It is not
        // checked.
        benchmark::DoNotOptimize(st);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

template <Aead A>
void BM_OpenKeyed(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> msg = filled(n), key = filled(keyLength(A));
    std::vector<uint8_t> ct(n), out(n);
    uint8_t tag[16];
    sealOneShot(A, key.data(), msg, ct.data(), tag);
    // Splits as in BM_SealKeyed, while the ciphertext above still comes from the one-shot
    // function, so both ways must agree on the format.
    if constexpr (A == Aead::ChaCha20Poly1305) {
        KavCChaCha20Poly1305Key_t k;
        kav_chacha20poly1305_key_init(&k, key.data(), key.size());
        for (auto _ : state)
            benchmark::DoNotOptimize(
                kav_chacha20poly1305_key_open(&k, kNonce, ct.data(), n, kHeader, sizeof kHeader, tag, out.data()));
        kav_chacha20poly1305_key_wipe(&k);
    } else {
        KavCAesGcmKey_t k;
        kav_aesgcm_key_init(&k, key.data(), key.size());
        for (auto _ : state)
            benchmark::DoNotOptimize(
                kav_aesgcm_key_open(&k, kNonce, ct.data(), n, kHeader, sizeof kHeader, tag, 16, out.data()));
        kav_aesgcm_key_wipe(&k);
    }
    // Counts message bytes only; the tag and header are left out. At 64 bytes the fixed work per
    // record therefore weighs far more than at 1024.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_SealOneShot, Aead::Aes128Gcm)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_SealKeyed, Aead::Aes128Gcm)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_OpenOneShot, Aead::Aes128Gcm)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_OpenKeyed, Aead::Aes128Gcm)->Arg(64)->Arg(1024);
// AES-256 is registered for sealing only; the opening templates have a branch for it as well.
BENCHMARK_TEMPLATE(BM_SealOneShot, Aead::Aes256Gcm)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_SealKeyed, Aead::Aes256Gcm)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_SealOneShot, Aead::ChaCha20Poly1305)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_SealKeyed, Aead::ChaCha20Poly1305)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_OpenOneShot, Aead::ChaCha20Poly1305)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_OpenKeyed, Aead::ChaCha20Poly1305)->Arg(64)->Arg(1024);
