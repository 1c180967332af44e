// Residual block decoding speed: CAVLC and CABAC blocks of a realistic mix
// (mostly small levels, some empty blocks, few escapes), written once by the
// test suites' encoders and decoded per iteration. Figures are per block.
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264CabacResidual.h"

#include "../../../tests/kavCMedia/h264/KavH264TestCabacEncoder.h"
#include "../../../tests/kavCMedia/h264/KavH264TestCavlcWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// Both input builders write this many blocks and both benchmarks scale their item count by it, so
// one item is one block.
constexpr int kBlocks = 20000;

// The chance of a nonzero coefficient falls linearly with the index, from density percent at index
// 0. With n 16 and density 80 it is 80 percent at index 0 and 80 * 1 / 16 = 5 at index 15; with
// density 10 the integer division gives 0 there, so that place stays empty.
std::vector<int32_t> block(std::mt19937 &rng, int n, int density) {
    std::vector<int32_t> c(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        // Low frequencies are coded more often, as in real residuals.
        if (static_cast<int>(rng() % 100) >= density * (n - i) / n) continue;
        // Ten of the sixteen values of k give magnitude 1, five give 2 to 7, and one gives 8 to
        // 207, which supplies the rare long codes.
        const uint32_t k = static_cast<uint32_t>(rng() % 16);
        const int32_t mag = k < 10 ? 1 : k < 15 ? static_cast<int32_t>(2 + rng() % 6) : static_cast<int32_t>(8 + rng() % 200);
        c[static_cast<size_t>(i)] = (rng() & 1) ? -mag : mag;
    }
    return c;
}

struct CavlcInput {
    std::vector<uint8_t> data;
    std::vector<int> nC;
};

// Builds the input for a density on first use and returns the stored one afterwards. The slot is
// density / 40, so 10, 40 and 80 land in 0, 1 and 2; a new density needs a slot of its own, or it
// gets another density's data.
const CavlcInput &cavlcInput(int density) {
    static CavlcInput in[3];
    CavlcInput &r = in[density / 40];
    if (!r.data.empty()) return r;
    std::mt19937 rng(9);
    kavh264test::BitWriter w;
    for (int i = 0; i < kBlocks; ++i) {
        // The decoder has to be given the same nC the block was written with, because it selects
        // the code table; that is why each value is kept in stream order.
        const int nC = static_cast<int>(rng() % 10);
        if (!kavh264test::writeBlock(w, block(rng, 16, density), nC, 16)) abort();
        r.nC.push_back(nC);
    }
    r.data = w.bytes();
    // These eight zero bytes are padding behind the payload. The benchmark subtracts the same 8
    // from the size it gives the reader and from the byte count, so change them together.
    r.data.resize(r.data.size() + 8, 0);
    return r;
}

void BM_CavlcResidualBlock(benchmark::State &state) {
    const CavlcInput &in = cavlcInput(static_cast<int>(state.range(0)));
    KavCMedia_H264CavlcTables_t t;
    if (KavCMedia_H264Cavlc_createTables(&t) != KAV_OK) abort();
    int32_t level[16];
    for (auto _ : state) {
        // Each iteration restarts the reader at the first block, so the walk over in.nC stays in
        // step with the bits.
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, in.data.data(), in.data.size() - 8);
        int sum = 0;
        for (int nC : in.nC) sum += KavCMedia_H264Cavlc_readResidualBlock(&t, &b, nC, level, 16);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.data.size() - 8));
    KavCMedia_H264Cavlc_destroyTables(&t);
}
BENCHMARK(BM_CavlcResidualBlock)->Arg(10)->Arg(40)->Arg(80);

struct CabacInput {
    std::vector<uint8_t> data;
    std::vector<int> cat;
};

const CabacInput &cabacInput(int density) {
    static CabacInput in[3];
    CabacInput &r = in[density / 40];
    if (!r.data.empty()) return r;
    std::mt19937 rng(11);
    auto c = std::make_unique<KavCMedia_H264Cabac_t>();
    // The encoder starts from these context states, so the arguments must equal those in
    // BM_CabacResidualBlock; otherwise the two sides' probabilities differ and the bins decode
    // wrongly.
    KavCMedia_H264Cabac_initContexts(c.get(), 1, 26);
    kavh264test::CabacEncoder e(c->state, kav_h264_cabacRangeLps);
    for (int i = 0; i < kBlocks; ++i) {
        // One 8x8 block (without flag, 4:2:0) for every seven 4x4 blocks.
        const bool big = i % 8 == 7;
        const int cat = big ? 5 : 2, n = big ? 64 : 16;
        auto v = block(rng, n, density);
        // Without a coded flag an 8x8 block cannot be signalled as empty. Forcing the first
        // coefficient guarantees that lastNz is at least 0.
        if (big && v[0] == 0) v[0] = 1;
        int lastNz = -1;
        for (int k = 0; k < n; ++k)
            if (v[static_cast<size_t>(k)] != 0) lastNz = k;
        if (!big) e.decision(kav_h264_cabacCbfBase[cat], lastNz >= 0);
        // Recorded before the empty-block exit, since the decoder must also be called for an empty
        // 4x4 block to consume its flag.
        r.cat.push_back(cat);
        if (lastNz < 0) continue;
        // The final position gets no flags: when no earlier coefficient was marked as last, the
        // decoder infers that position n - 1 is nonzero.
        for (int k = 0; k < n - 1; ++k) {
            const bool nz = v[static_cast<size_t>(k)] != 0;
            e.decision(kav_h264_cabacSigBase[cat] + (big ? kav_h264_cabacSigCtx8x8[k] : k), nz);
            if (!nz) continue;
            e.decision(kav_h264_cabacLastBase[cat] + (big ? kav_h264_cabacLastCtx8x8[k] : k), k == lastNz);
            if (k == lastNz) break;
        }
        // Levels are coded from the last nonzero coefficient backwards, and these counts of ones
        // and of larger magnitudes so far choose the contexts. Magnitudes 1, 1, 3, 1 in coding
        // order use first-bin offsets 1, 2, 3, 0.
        int eq1 = 0, gt1 = 0;
        for (int k = lastNz; k >= 0; --k) {
            const int32_t x = v[static_cast<size_t>(k)];
            if (x == 0) continue;
            const uint32_t m = static_cast<uint32_t>(x < 0 ? -x : x) - 1;
            e.decision(kav_h264_cabacAbsBase[cat] + (gt1 ? 0 : (eq1 < 3 ? 1 + eq1 : 4)), m > 0);
            if (m > 0) {
                const int ctx = kav_h264_cabacAbsBase[cat] + 5 + (gt1 < 4 ? gt1 : 4);
                // The unary prefix stops at 14 ones, the first of which was the decision above.
                // Magnitude 3 has m = 2 and gives the bins 1 1 0; at 14 the closing zero is
                // dropped and a suffix follows.
                const uint32_t ones = m < 14 ? m : 14;
                for (uint32_t j = 1; j < ones; ++j) e.decision(ctx, 1);
                if (ones < 14) e.decision(ctx, 0);
                else {
                    // The suffix is an Exp-Golomb code of order 0 in bypass bins. Magnitude 20 has
                    // m = 19 and u = 5: two ones take off 1 and 2, then come a zero and the
                    // remaining 2 in two bits, giving 1 1 0 1 0.
                    uint32_t u = m - 14;
                    int kk = 0;
                    while (u >= (1u << kk)) {
                        e.bypass(1);
                        u -= 1u << kk;
                        ++kk;
                    }
                    e.bypass(0);
                    while (kk-- > 0) e.bypass(static_cast<int>((u >> kk) & 1));
                }
            }
            if (m == 0) ++eq1;
            else ++gt1;
            e.bypass(x < 0);
        }
    }
    // Ends the arithmetic code so that the last blocks' bins are complete before the bytes are
    // taken.
    e.terminate(1);
    r.data = e.out().bytes();
    r.data.resize(r.data.size() + 8, 0);
    return r;
}

void BM_CabacResidualBlock(benchmark::State &state) {
    const CabacInput &in = cabacInput(static_cast<int>(state.range(0)));
    auto c = std::make_unique<KavCMedia_H264Cabac_t>();
    KavCMedia_H264CabacResidualCtx_t s{};
    s.cabac = c.get();
    s.chromaArrayType = 1;
    s.numComponents = 1;
    int32_t coeff[64];
    for (auto _ : state) {
        KavCMedia_H264Bits_t b;
        KavCMedia_H264Bits_init(&b, in.data.data(), in.data.size() - 8);
        // Decoding adapts the context states, so they must be reset along with the engine before
        // each pass over the same data.
        KavCMedia_H264Cabac_initContexts(c.get(), 1, 26);
        KavCMedia_H264Cabac_initEngine(c.get(), &b);
        int sum = 0;
        for (int cat : in.cat) sum += KavCMedia_H264CabacResidual_block(&s, cat, 0, coeff, cat == 5 ? 64 : 16);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.data.size() - 8));
}
BENCHMARK(BM_CabacResidualBlock)->Arg(10)->Arg(40)->Arg(80);

}  // namespace
