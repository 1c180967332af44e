// Costs of what a TLS handshake asks of the certificate code: decoding the
// peer's leaf, computing its pin, and validating a three-level chain (an
// RSA-2048 root, a P-256 issuing CA and an RSA-2048 leaf), without and with
// the issuing CA's CRL, and reading that CRL. The chain and the CRL are the
// test fixtures' (the CRL fuzz target embeds the same).
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/sec/certificate/KavCCertChainValidator.h"
#include "tests/data/x509/KavX509ChainFixture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace kav_x509_fixture;

KavCCertificate_t *load(const uint8_t *der, size_t len) {
    KavCCertificate_t *c = nullptr;
    if (KavCCertificate_importDer(der, len, &c) != KAV_OK) abort();
    return c;
}

void BM_DecodeLeaf(benchmark::State &state) {
    for (auto _ : state) {
        KavCCertificate_t *c = load(kLeafRsa2048, sizeof kLeafRsa2048);
        benchmark::DoNotOptimize(c);
        KavCCertificate_destroy(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof kLeafRsa2048));
}
BENCHMARK(BM_DecodeLeaf);

void BM_PinOfLeaf(benchmark::State &state) {
    KavCCertificate_t *c = load(kLeafRsa2048, sizeof kLeafRsa2048);
    uint8_t pin[32];
    for (auto _ : state) {
        KavCKeyPair_t *key = nullptr;
        uint8_t *spki = nullptr;
        size_t len = 0;
        if (KavCCertificate_getPublicKey(c, &key) != KAV_OK || kav_keypair_get_spki_der(key, &spki, &len) != KAV_OK ||
            KavCSha256_hash(spki, len, pin) != KAV_OK) {
            abort();
        }
        benchmark::DoNotOptimize(pin);
        kav_mem_free(spki);
        KavCKeyPair_destroy(key);
    }
    KavCCertificate_destroy(c);
}
BENCHMARK(BM_PinOfLeaf);

void BM_ValidateChain(benchmark::State &state) {
    KavCCertificate_t *root = load(kRoot, sizeof kRoot), *ca = load(kIssuingCa, sizeof kIssuingCa),
                      *leaf = load(kLeafRsa2048, sizeof kLeafRsa2048);
    const KavCCertificate_t *roots[] = {root};
    const KavCCertificate_t *inter[] = {ca};
    KavCChainRequirements_t req{};
    req.has_now = true;
    req.now = kVerifyAt;
    req.hostname = "box.example";
    for (auto _ : state) {
        if (KavCCertChainValidator_verifyEx(leaf, inter, 1, roots, 1, &req) != KAV_CHAIN_OK) abort();
    }
    KavCCertificate_destroy(leaf);
    KavCCertificate_destroy(ca);
    KavCCertificate_destroy(root);
}
BENCHMARK(BM_ValidateChain);

void BM_ParseCrl(benchmark::State &state) {
    KavCCertificate_t *ca = load(kIssuingCa, sizeof kIssuingCa);
    for (auto _ : state) {
        KavCCrl_t *crl = nullptr;
        if (KavCCrl_parseAt(kIssuingCaCrl, sizeof kIssuingCaCrl, ca, kVerifyAt, &crl) != KAV_OK) abort();
        benchmark::DoNotOptimize(crl);
        KavCCrl_destroy(crl);
    }
    KavCCertificate_destroy(ca);
}
BENCHMARK(BM_ParseCrl);

// The chain as above with the leaf's revocation required: the walk looks the
// leaf up in the issuing CA's list (the issuing CA's own, under the root, is not required).
void BM_ValidateChainWithCrl(benchmark::State &state) {
    KavCCertificate_t *root = load(kRoot, sizeof kRoot), *ca = load(kIssuingCa, sizeof kIssuingCa),
                      *leaf = load(kLeafRsa2048, sizeof kLeafRsa2048);
    KavCCrl_t *crl = nullptr;
    if (KavCCrl_parseAt(kIssuingCaCrl, sizeof kIssuingCaCrl, ca, kVerifyAt, &crl) != KAV_OK) abort();
    const KavCCertificate_t *roots[] = {root};
    const KavCCertificate_t *inter[] = {ca};
    const KavCCrl_t *crls[] = {crl};
    KavCChainRequirements_t req{};
    req.has_now = true;
    req.now = kVerifyAt;
    req.hostname = "box.example";
    req.crls = crls;
    req.crl_count = 1;
    for (auto _ : state) {
        if (KavCCertChainValidator_verifyEx(leaf, inter, 1, roots, 1, &req) != KAV_CHAIN_OK) abort();
    }
    KavCCrl_destroy(crl);
    KavCCertificate_destroy(leaf);
    KavCCertificate_destroy(ca);
    KavCCertificate_destroy(root);
}
BENCHMARK(BM_ValidateChainWithCrl);

}  // namespace
