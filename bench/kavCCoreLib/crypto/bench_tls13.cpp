// The TLS 1.3 record layer on 16 KiB records for each suite (protect and
// unprotect of whole wire records, as the connection does them) and whole
// handshakes per second between our client and server in memory.
// compare_tls13_openssl.sh puts them beside `openssl speed -evp`.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kavCCoreLib/crypto/tls/KavCTls13Client.h"
#include "kavCCoreLib/crypto/tls/KavCTls13HandshakeMachine.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Record.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Server.h"
#include "kavCCoreLib/sec/certificate/KavCCertificate.h"
#include "kavCCoreLib/sec/certificate/KavCKeyPair.h"
#include "KavBenchSupport.h"

namespace {

// Times TLS 1.3 at two levels: one 16 KiB record sealed or opened per iteration, and complete
// handshakes in memory. The record benchmarks take their keys from keysFor, whose fixed secret
// gives sender and receiver of one suite matching keys. Protecting passes the state's current
// sequence number on each call, while unprotecting rewinds it to open a single record repeatedly.
// handshakes loads a leaf and its key, then carries bytes between client and server by hand. The
// small BM_ functions only choose the suite or the leaf.
constexpr size_t kRecord = 16384;

void keysFor(uint16_t suite, KavCTls13TrafficKeys_t *keys) {
    uint8_t secret[48];
    // A fixed pattern (1, 4, 7, up to 142) makes repeated calls derive the same keys.
    for (size_t i = 0; i < sizeof secret; ++i) secret[i] = static_cast<uint8_t>(i * 3 + 1);
    // Suite 0x1302 uses SHA-384, so its traffic secret has 48 bytes; the two SHA-256 suites use
    // only the first 32 bytes of the array.
    KavCTls13TrafficKeys_initForCipherSuite(keys, suite, secret, suite == 0x1302 ? 48 : 32, 0);
}

void protect16KiB(benchmark::State &state, uint16_t suite) {
    KavCTls13TrafficKeys_t keys{};
    keysFor(suite, &keys);
    // The 22 extra bytes are the 5-byte record header, the 1-byte inner content type and the
    // 16-byte tag, 16406 bytes in all.
    std::vector<uint8_t> data(kRecord, 0x5a), rec(kRecord + 22);
    size_t n = 0;
    for (auto _ : state) {
        KavCTls13RecordCipherState_protectWireInner(&keys.record_state, keys.record_state.sequence_number, 23,
                                                    data.data(), data.size(), 0, rec.data(), rec.size(), &n);
        benchmark::DoNotOptimize(rec.data());
    }
    // Only the plaintext counts towards the rate, not the 22 bytes of framing.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}

void unprotect16KiB(benchmark::State &state, uint16_t suite) {
    // Two states from the same secret: rx can open what tx sealed, and each keeps its own sequence
    // number.
    KavCTls13TrafficKeys_t tx{}, rx{};
    keysFor(suite, &tx);
    keysFor(suite, &rx);
    std::vector<uint8_t> data(kRecord, 0x5a), rec(kRecord + 22), out(kRecord + 256);
    size_t n = 0, m = 0;
    uint8_t type = 0;
    // Sealed once under sequence number 0, outside the timing; n then holds the record length for
    // the loop.
    KavCTls13RecordCipherState_protectWireInner(&tx.record_state, 0, 23, data.data(), data.size(), 0, rec.data(),
                                                rec.size(), &n);
    for (auto _ : state) {
        // The nonce is derived from the sequence number, so opening the record under another
        // number than the 0 it was sealed with would fail authentication.
        rx.record_state.sequence_number = 0;  // the same record again
        KavCTls13RecordCipherState_unprotectWireInner(&rx.record_state, 0, rec.data(), n, out.data(), out.size(), &m,
                                                      &type);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
}

void BM_Tls13Protect_Aes128Gcm_16KiB(benchmark::State &s) { protect16KiB(s, 0x1301); }
void BM_Tls13Protect_Aes256Gcm_16KiB(benchmark::State &s) { protect16KiB(s, 0x1302); }
void BM_Tls13Protect_ChaCha20Poly1305_16KiB(benchmark::State &s) { protect16KiB(s, 0x1303); }
void BM_Tls13Unprotect_Aes128Gcm_16KiB(benchmark::State &s) { unprotect16KiB(s, 0x1301); }
void BM_Tls13Unprotect_Aes256Gcm_16KiB(benchmark::State &s) { unprotect16KiB(s, 0x1302); }
void BM_Tls13Unprotect_ChaCha20Poly1305_16KiB(benchmark::State &s) { unprotect16KiB(s, 0x1303); }
BENCHMARK(BM_Tls13Protect_Aes128Gcm_16KiB);
BENCHMARK(BM_Tls13Protect_Aes256Gcm_16KiB);
BENCHMARK(BM_Tls13Protect_ChaCha20Poly1305_16KiB);
BENCHMARK(BM_Tls13Unprotect_Aes128Gcm_16KiB);
BENCHMARK(BM_Tls13Unprotect_Aes256Gcm_16KiB);
BENCHMARK(BM_Tls13Unprotect_ChaCha20Poly1305_16KiB);

// A full handshake (x25519, the given leaf key) between our two engines.
void handshakes(benchmark::State &state, const char *leaf_path) {
    // For "p256" the files read are certs/leaf-p256.der and keys/p256.key.pem under this
    // directory.
    std::string path = std::string(KAV_BENCH_SOURCE_DIR) + "/tests/data/x509/";
    const std::vector<uint8_t> der = kavbench::readAll(path + "certs/leaf-" + leaf_path + ".der");
    const std::vector<uint8_t> pem = kavbench::readAll(path + "keys/" + leaf_path + ".key.pem");
    if (der.empty() || pem.empty()) {
        state.SkipWithError("fixtures not found");
        // SkipWithError does not leave the function, so the return is what keeps empty input from
        // the importers.
        return;
    }
    KavCCertificate_t *cert = nullptr;
    KavCKeyPair_t *key = nullptr;
    KavCCertificate_importDer(der.data(), der.size(), &cert);
    KavCKeyPair_importPrivateKeyPem(pem.data(), pem.size(), nullptr, &key);
    // The configurations hold pointers to this array, the key and the pin, so all of them stay in
    // scope until the last engine is destroyed.
    const KavCCertificate_t *chain[1] = {cert};
    KavCTls13ServerConfig_t sc{};
    sc.certificate_chain = chain;
    sc.certificate_chain_len = 1;
    sc.private_key = key;
    KavCTls13ClientConfig_t cc{};
    // The pin is checked for real: compute it once.
    uint8_t real_pin[32];
    KavCTls13HandshakeMachine_computePublicKeyPinSha256(cert, real_pin);
    cc.pinned_spki_sha256 = real_pin;
    // Creating and destroying both engines is part of the measured time.
    for (auto _ : state) {
        KavCTls13Client_t *c = nullptr;
        KavCTls13Server_t *s = nullptr;
        KavCTls13Server_create(&sc, &s);
        KavCTls13Client_create(&cc, &c);
        KavCTls13Client_start(c);
        // In a handshake without a retry, round 0 carries the ClientHello over and the server's
        // flight back, and round 1 the client's Finished. The fixed bound ends the loop even if
        // the two sides stall; rounds with nothing pending just poll.
        for (int round = 0; round < 8; ++round) {
            const uint8_t *p = nullptr;
            size_t n = KavCTls13Client_pendingOutput(c, &p);
            if (n) {
                KavCTls13Server_receive(s, p, n);
                // p refers to the sender's pending output, so it is consumed only after the peer
                // has received it.
                KavCTls13Client_consumeOutput(c, n);
            }
            n = KavCTls13Server_pendingOutput(s, &p);
            if (n) {
                KavCTls13Client_receive(c, p, n);
                KavCTls13Server_consumeOutput(s, n);
            }
        }
        if (!KavCTls13Client_isEstablished(c) || !KavCTls13Server_isEstablished(s)) state.SkipWithError("no handshake");
        KavCTls13Client_destroy(c);
        KavCTls13Server_destroy(s);
    }
    KavCCertificate_destroy(cert);
    KavCKeyPair_destroy(key);
}

void BM_Tls13Handshake_Ed25519(benchmark::State &s) { handshakes(s, "ed25519"); }
void BM_Tls13Handshake_P256(benchmark::State &s) { handshakes(s, "p256"); }
void BM_Tls13Handshake_Rsa2048(benchmark::State &s) { handshakes(s, "rsa2048"); }
BENCHMARK(BM_Tls13Handshake_Ed25519)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tls13Handshake_P256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tls13Handshake_Rsa2048)->Unit(benchmark::kMicrosecond);

}  // namespace
