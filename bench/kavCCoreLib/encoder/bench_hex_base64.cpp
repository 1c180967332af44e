// Hexadecimal and Base64 on 64 KiB of pseudo-random bytes. compare_hex_base64.py
// times python3's bytes.hex/fromhex and base64 on the same bytes.
#include "kavCCoreLib/encoder/KavCBase64.h"
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Measures hexadecimal and Base64 conversion on one fixed 64 KiB input. Each benchmark builds the
// input with data(), and the decoding ones encode it before the loop, so only the decoding is
// timed. The hex functions write into buffers reused across iterations, while the Base64 ones
// return a new buffer each time, whose release is timed too. Rates count the raw bytes, not the
// longer text, so both directions compare directly.
constexpr size_t kSize = 65536;

// The generator of compare_hex_base64.py: a 64-bit LCG, top byte out.
std::vector<uint8_t> data() {
    std::vector<uint8_t> v(kSize);
    uint64_t x = 1;
    for (uint8_t &b : v) {
        // Unsigned arithmetic wraps modulo 2^64, which is the generator's modulus. From x = 1 the
        // first step gives 7806831264735756412, whose top byte is 108. The top byte is taken
        // because the low bits of such a generator repeat quickly.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<uint8_t>(x >> 56);
    }
    return v;
}

void BM_HexEncode(benchmark::State &state) {
    const std::vector<uint8_t> d = data();
    std::string out(2 * d.size(), '\0');
    for (auto _ : state) benchmark::DoNotOptimize(KavCHex_hexEncode(d.data(), d.size(), out.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_HexDecode(benchmark::State &state) {
    const std::vector<uint8_t> d = data();
    std::string hex(2 * d.size(), '\0');
    KavCHex_hexEncode(d.data(), d.size(), hex.data());
    std::vector<uint8_t> out(d.size());
    for (auto _ : state) benchmark::DoNotOptimize(KavCHex_hexDecode(hex.data(), hex.size(), out.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_HexDecodeScalar(benchmark::State &state) {
    const std::vector<uint8_t> d = data();
    std::string hex(2 * d.size(), '\0');
    KavCHex_hexEncode(d.data(), d.size(), hex.data());
    std::vector<uint8_t> out(d.size());
    for (auto _ : state) {
        // Each step covers 32 digits, which make 16 bytes, hence i / 2: the block at digit 64
        // lands at byte 32. The 131072 digits divide into exactly 4096 blocks, so no tail is left
        // over.
        for (size_t i = 0; i < hex.size(); i += 32) benchmark::DoNotOptimize(kavHexScalarDecodeBlock(hex.data() + i, out.data() + i / 2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_Base64Encode(benchmark::State &state) {
    const std::vector<uint8_t> d = data();
    for (auto _ : state) {
        size_t n;
        char *t = KavCBase64_encode(d.data(), d.size(), &n);
        benchmark::DoNotOptimize(t[0]);
        kav_mem_free(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_Base64Decode(benchmark::State &state) {
    const std::vector<uint8_t> d = data();
    size_t n;
    // 65536 is 3 * 21845 + 1, so the text ends in an incomplete group and decoding covers that
    // case as well.
    char *t = KavCBase64_encode(d.data(), d.size(), &n);
    for (auto _ : state) {
        size_t m;
        uint8_t *b = KavCBase64_decode(t, n, &m);
        benchmark::DoNotOptimize(b[0]);
        kav_mem_free(b);
    }
    kav_mem_free(t);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

}  // namespace

BENCHMARK(BM_HexEncode);
BENCHMARK(BM_HexDecode);
BENCHMARK(BM_HexDecodeScalar);
BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_Base64Decode);
