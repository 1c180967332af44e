// Throughput of the primitives on the TLS road: SHA-256 and the AEADs on
// 16 KiB records (the largest TLS record), and the curve operations of a
// handshake. compare_openssl.sh runs `openssl speed` on the same sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kavCCoreLib/crypto/hash/KavCSha256.h"

namespace {

constexpr size_t kRecord = 16384;

std::vector<uint8_t> filled(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

void BM_Sha256_16KiB(benchmark::State &state) {
    const std::vector<uint8_t> msg = filled(kRecord);
    uint8_t digest[32];
    for (auto _ : state) {
        KavCSha256_hash(msg.data(), msg.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecord);
}
BENCHMARK(BM_Sha256_16KiB);

}  // namespace
