// Per-block cost of the H.264 scaling, inverse transforms and pixel kernels.
// Every kernel benchmark runs the tables (first argument 0: portable, 1: the
// SSE4.1 set, 2: the AVX2 set, each when the processor has it), so the
// figures give the speed-up of each slot.
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Times single H.264 block operations: residual transforms, sub-sample prediction, averaging,
// weighting and deblocking. Most benchmarks first ask table() for the function table named by
// their first argument, and return at once on null, since the skip is already recorded. They then
// prepare repeatable input outside the loop and call one slot per pass. Two early ones call the
// transform functions directly and take no arguments. The registrations at the end decide which
// tables, block sizes and positions each slot runs with.
bool haveSse41() { return KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1); }
// The AVX2 table also requires the features of the SSE4.1 set, so a processor lacking any of the
// three skips argument 2.
bool haveAvx2() { return haveSse41() && KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2); }

// The table under test: 0 portable, 1 SSE4.1, 2 AVX2. Null (and the
// benchmark skipped) when the processor cannot run the vector set.
const KavCMedia_H264Dsp_t *table(benchmark::State &state) {
    // The three tables are function-local statics: they are built on the first call and then
    // shared, so the timed loops do not pay for setting them up.
    static const KavCMedia_H264Dsp_t portable = [] {
        KavCMedia_H264Dsp_t d;
        KavCMedia_H264Dsp_initScalar(&d);
        return d;
    }();
    // The scalar functions go in first, so a slot the vector initialiser leaves unset still has
    // something to call. Without SSE4.1 the table stays scalar, but the check further down keeps
    // it from being handed out under the wrong label.
    static const KavCMedia_H264Dsp_t vector = [] {
        KavCMedia_H264Dsp_t d;
        KavCMedia_H264Dsp_initScalar(&d);
        if (haveSse41()) KavCMedia_H264Dsp_initSse41(&d);
        return d;
    }();
    static const KavCMedia_H264Dsp_t avx2 = [] {
        KavCMedia_H264Dsp_t d;
        KavCMedia_H264Dsp_initScalar(&d);
        if (haveAvx2()) KavCMedia_H264Dsp_initAvx2(&d);
        return d;
    }();
    if (state.range(0) == 0) {
        state.SetLabel("scalar");
        return &portable;
    }
    if (state.range(0) == 2) {
        if (!haveAvx2()) {
            // The caller must return on the null that follows; reading a slot through it would
            // crash before the library could report the skip.
            state.SkipWithError("no AVX2");
            return nullptr;
        }
        state.SetLabel("avx2");
        return &avx2;
    }
    // Any argument other than 0 and 2 ends up here, so 1 is a convention of the registrations and
    // is not checked.
    if (!haveSse41()) {
        state.SkipWithError("no SSE4.1");
        return nullptr;
    }
    state.SetLabel("sse41");
    return &vector;
}

// Seed 1 in each call gives all tables the same samples, so their figures differ by the code and
// not by the data.
std::vector<uint8_t> picture8(int w, int h) {
    std::mt19937 rng(1);
    std::vector<uint8_t> p(static_cast<size_t>(w * h));
    for (uint8_t &v : p) v = static_cast<uint8_t>(rng());
    return p;
}

std::vector<uint16_t> picture16(int w, int h, int max) {
    std::mt19937 rng(1);
    std::vector<uint16_t> p(static_cast<size_t>(w * h));
    // The limit is inclusive: max 1023 takes the remainder by 1024 and gives 0 to 1023, the full
    // 10-bit range.
    for (uint16_t &v : p) v = static_cast<uint16_t>(rng() % static_cast<uint32_t>(max + 1));
    return p;
}

void BM_Dequant4x4(benchmark::State &state) {
    int32_t ls[16], c[16];
    for (int i = 0; i < 16; ++i) ls[i] = 208;
    for (auto _ : state) {
        // The coefficients are scaled in place, so they are refilled in each pass; otherwise they
        // would grow from pass to pass. Only each third one is non-zero: -7, -4, -1, 2, 5 and 8.
        for (int i = 0; i < 16; ++i) c[i] = (i % 3) ? 0 : i - 7;
        KavCMedia_H264Transform_dequant4x4(c, ls, 28, false, 8);
        benchmark::DoNotOptimize(c);
    }
}

void BM_Idct8x8(benchmark::State &state) {
    int32_t c[64], r[64];
    // Spreads the coefficients over -100 to 100 without a generator: i = 0 gives -100, i = 1 gives
    // -63 and i = 6 gives 222 % 201 - 100 = -79.
    for (int i = 0; i < 64; ++i) c[i] = (i * 37) % 201 - 100;
    for (auto _ : state) {
        KavCMedia_H264Transform_idct8x8(c, r);
        benchmark::DoNotOptimize(r);
    }
}

void BM_IdctAdd(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int size = static_cast<int>(state.range(1));
    // The picture is 64 samples wide and the block starts at column 8 of row 0. The residual is
    // added in place and the picture is not restored, so later passes start from samples that
    // earlier ones changed.
    std::vector<uint8_t> pic = picture8(64, 16);
    int32_t c[64];
    for (int i = 0; i < 64; ++i) c[i] = (i * 37) % 201 - 100;
    for (auto _ : state) {
        if (size == 4) d->idctAdd4(pic.data() + 8, 64, c);
        else d->idctAdd8(pic.data() + 8, 64, c);
        benchmark::ClobberMemory();
    }
}

void BM_IdctAdd_10bit(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int size = static_cast<int>(state.range(1));
    std::vector<uint16_t> pic = picture16(64, 16, 1023);
    int32_t c[64];
    // The span of -400 to 400 is four times that of the 8-bit benchmark, in step with the wider
    // samples.
    for (int i = 0; i < 64; ++i) c[i] = (i * 37) % 801 - 400;
    for (auto _ : state) {
        // The offset and the stride count 16-bit samples, not bytes; 1023 is the largest sample
        // value.
        if (size == 4) d->idctAdd4_16(pic.data() + 8, 64, c, 1023);
        else d->idctAdd8_16(pic.data() + 8, 64, c, 1023);
        benchmark::ClobberMemory();
    }
}

// Second argument: block side; third: position index xFrac + 4 yFrac.
void BM_LumaQpel(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    // The low two bits of f are the horizontal quarter position and the rest the vertical one: f =
    // 6 means x = 2, y = 1.
    const int side = static_cast<int>(state.range(1)), f = static_cast<int>(state.range(2));
    // Luma interpolation reads two samples before the block and three after it. A 16 x 16 block
    // starting at row and column 8 therefore reaches sample 26 at most, well inside 64.
    std::vector<uint8_t> pic = picture8(64, 64);
    uint8_t dst[256];
    for (auto _ : state) {
        d->lumaQpel(dst, 16, pic.data() + 8 * 64 + 8, 64, side, side, f & 3, f >> 2);
        benchmark::DoNotOptimize(dst);
    }
    // Items are predicted samples, so the rates of different block sizes can be compared: a side
    // of 16 counts 256 per pass.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

// The motion-compensation block shapes one by one: second and third
// arguments width and height, fourth the position index xFrac + 4 yFrac,
// fifth 1 for the averaging form (the second list's prediction into the
// first's). The source moves across a picture row so that a block is not
// always read from the same cache lines at the same alignment.
void BM_LumaQpelShape(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    const int f = static_cast<int>(state.range(3));
    const bool avg = state.range(4) != 0;
    // The width of 128 leaves room for the moving source: the last start column is 8 + 63 = 71,
    // and a block 16 wide with its filter margin ends at column 89.
    std::vector<uint8_t> pic = picture8(128, 64);
    uint8_t dst[16 * 16];
    // The averaging form reads dst before writing it, so it needs defined samples from the start.
    // They come from rows 40 and 41.
    std::memcpy(dst, pic.data() + 40 * 128, sizeof dst);
    int x = 0;
    for (auto _ : state) {
        const uint8_t *src = pic.data() + 8 * 128 + 8 + x;
        if (avg) d->lumaQpelAvg(dst, 16, src, 128, w, h, f & 3, f >> 2);
        else d->lumaQpel(dst, 16, src, 128, w, h, f & 3, f >> 2);
        // Because 7 and 64 share no factor, x takes all 64 offsets before it repeats: 0, 7, 14 and
        // so on up to 63, then 6.
        x = (x + 7) & 63;
        benchmark::DoNotOptimize(dst);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

void BM_LumaQpel_10bit(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int side = static_cast<int>(state.range(1)), f = static_cast<int>(state.range(2));
    std::vector<uint16_t> pic = picture16(64, 64, 1023);
    uint16_t dst[256];
    for (auto _ : state) {
        // As in the 8-bit benchmark, but the slot also takes the largest sample value, since
        // 16-bit storage does not imply it.
        d->lumaQpel16(dst, 16, pic.data() + 8 * 64 + 8, 64, side, side, f & 3, f >> 2, 1023);
        benchmark::DoNotOptimize(dst);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

void BM_ChromaEpel(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int side = static_cast<int>(state.range(1));
    // Chroma interpolation blends each sample with its right and lower neighbours, so a block of
    // side 8 at row and column 4 reads up to index 12 of 32.
    std::vector<uint8_t> pic = picture8(32, 32);
    uint8_t dst[64];
    for (auto _ : state) {
        // The position 3, 5 is fractional in both directions, so the blend needs all four
        // neighbours.
        d->chromaEpel(dst, 8, pic.data() + 4 * 32 + 4, 32, side, side, 3, 5);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_ChromaEpel_10bit(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int side = static_cast<int>(state.range(1));
    std::vector<uint16_t> pic = picture16(32, 32, 1023);
    uint16_t dst[64];
    for (auto _ : state) {
        d->chromaEpel16(dst, 8, pic.data() + 4 * 32 + 4, 32, side, side, 3, 5);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_ChromaEpelPair(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int side = static_cast<int>(state.range(1));
    std::vector<uint8_t> cb = picture8(32, 32), cr = picture8(32, 32);
    uint8_t dstCb[64], dstCr[64];
    for (auto _ : state) {
        // One call predicts both chroma planes, which share the strides, the size and the
        // fractional position; compare it with two calls of the single-plane slot.
        d->chromaEpelPair(dstCb, dstCr, 8, cb.data() + 4 * 32 + 4, cr.data() + 4 * 32 + 4, 32, side, side, 3, 5);
        benchmark::DoNotOptimize(dstCb);
        benchmark::DoNotOptimize(dstCr);
    }
}

// The second list's prediction of a two-list block averaged into the
// first's; arguments as BM_LumaQpel.
void BM_LumaQpelAvg(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int side = static_cast<int>(state.range(1)), f = static_cast<int>(state.range(2));
    std::vector<uint8_t> pic = picture8(64, 64);
    uint8_t dst[256];
    // Averaging reads dst, so it is filled first, with rows 32 to 35. Each pass then averages into
    // the result of the one before.
    std::memcpy(dst, pic.data() + 32 * 64, sizeof dst);
    for (auto _ : state) {
        d->lumaQpelAvg(dst, 16, pic.data() + 8 * 64 + 8, 64, side, side, f & 3, f >> 2);
        benchmark::DoNotOptimize(dst);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

void BM_ChromaEpelPairAvg(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int side = static_cast<int>(state.range(1));
    std::vector<uint8_t> cb = picture8(32, 32), cr = picture8(32, 32);
    uint8_t dstCb[64], dstCr[64];
    // Both destinations need defined samples before the first averaging pass; 64 bytes cover the
    // largest block, 8 x 8 at stride 8.
    std::memcpy(dstCb, cr.data(), sizeof dstCb);
    std::memcpy(dstCr, cb.data(), sizeof dstCr);
    for (auto _ : state) {
        d->chromaEpelPairAvg(dstCb, dstCr, 8, cb.data() + 4 * 32 + 4, cr.data() + 4 * 32 + 4, 32, side, side, 3, 5);
        benchmark::DoNotOptimize(dstCb);
        benchmark::DoNotOptimize(dstCr);
    }
}

// A typical coded block: a few levels among zeros, a flat matrix.
void BM_DequantTable(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const bool eight = state.range(1) == 8;
    int32_t ls[64], c[64];
    // A flat scaling list of 16 times a factor: 320 in each position for 8 x 8 and 208 for 4 x 4.
    // The latter matches BM_Dequant4x4, so the table slot can be set beside the direct call.
    for (int i = 0; i < 64; ++i) ls[i] = 16 * (eight ? 20 : 13);
    for (auto _ : state) {
        // The refill is needed because the slot works in place. It covers 64 entries for both
        // sizes, so its share weighs more in the 4 x 4 figure.
        for (int i = 0; i < 64; ++i) c[i] = (i % 3) ? 0 : i - 7;
        if (eight) d->dequant8x8(c, ls, 28, 8);
        else d->dequant4x4(c, ls, 28, false, 8);
        benchmark::DoNotOptimize(c);
    }
}

void BM_Avg16x16(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    std::vector<uint8_t> a = picture8(16, 16), b = picture8(16, 16);
    uint8_t dst[256];
    for (auto _ : state) {
        // The result goes to a separate block and the sources stay unchanged, so all passes do
        // identical work.
        d->avg(dst, 16, a.data(), 16, b.data(), 16, 16, 16);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_Avg16x16_10bit(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    std::vector<uint16_t> a = picture16(16, 16, 1023), b = picture16(16, 16, 1023);
    uint16_t dst[256];
    for (auto _ : state) {
        d->avg16(dst, 16, a.data(), 16, b.data(), 16, 16, 16);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_Weight16x16(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    std::vector<uint8_t> a = picture8(16, 16);
    uint8_t dst[256];
    for (auto _ : state) {
        d->weight(dst, 16, a.data(), 16, 16, 16, 5, 40, 3);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_Weight16x16_10bit(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    std::vector<uint16_t> a = picture16(16, 16, 1023);
    uint16_t dst[256];
    for (auto _ : state) {
        // The 12 is four times the 3 of the 8-bit call, keeping it in proportion to the 10-bit
        // sample range; the other weighting numbers are the same.
        d->weight16(dst, 16, a.data(), 16, 16, 16, 5, 40, 12, 1023);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_Biweight16x16(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    std::vector<uint8_t> a = picture8(16, 16), b = picture8(16, 16);
    uint8_t dst[256];
    for (auto _ : state) {
        d->biweight(dst, 16, a.data(), b.data(), 16, 16, 16, 5, 40, 24, 2);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_Biweight16x16_10bit(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    std::vector<uint16_t> a = picture16(16, 16, 1023), b = picture16(16, 16, 1023);
    uint16_t dst[256];
    for (auto _ : state) {
        // Here too only the number before the sample limit changes with the depth, from 2 to 8.
        d->biweight16(dst, 16, a.data(), b.data(), 16, 16, 16, 5, 40, 24, 8, 1023);
        benchmark::DoNotOptimize(dst);
    }
}

// Second argument: 1 for a vertical edge, 0 for a horizontal one; third: kind.
void BM_DeblockEdge16(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const bool vertical = state.range(1) != 0;
    const int kind = static_cast<int>(state.range(2));
    std::vector<uint8_t> pic(32 * 32);
    // Samples run from 100 to 106. As 32 is not a multiple of 7, the pattern shifts by four from
    // row to row, so there are small steps across horizontal edges as well as vertical ones.
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(100 + (i % 7));
    int8_t tc[16];
    // Odd kinds get clipping values of 0 and even kinds 2; the registrations use kinds 0 and 1.
    std::memset(tc, (kind & 1) ? 0 : 2, sizeof tc);
    // One routine serves both directions through two steps. For a vertical edge, crossing it moves
    // one sample and the next line is 32 further on; for a horizontal edge the steps swap.
    const ptrdiff_t across = vertical ? 1 : 32, along = vertical ? 32 : 1;
    for (auto _ : state) {
        // Starting at row and column 8 leaves samples on both sides of the edge, and its 16 lines
        // end at index 23 of 32. The picture is filtered in place and not restored between passes.
        d->deblockEdge(pic.data() + 8 * 32 + 8, across, along, 16, 40, 10, tc, kind);
        benchmark::ClobberMemory();
    }
}

void BM_DeblockEdge16_10bit(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const bool vertical = state.range(1) != 0;
    const int kind = static_cast<int>(state.range(2));
    std::vector<uint16_t> pic(32 * 32);
    // Samples, thresholds and clipping values are all four times those of the 8-bit benchmark, so
    // the filter faces the same picture at a finer scale.
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint16_t>(400 + 4 * (i % 7));
    int16_t tc[16];
    for (int16_t &t : tc) t = static_cast<int16_t>((kind & 1) ? 0 : 8);
    const ptrdiff_t across = vertical ? 1 : 32, along = vertical ? 32 : 1;
    for (auto _ : state) {
        d->deblockEdge16(pic.data() + 8 * 32 + 8, across, along, 16, 160, 40, tc, kind, 1023);
        benchmark::ClobberMemory();
    }
}

// The block kernels by the edges a block has (second argument): 0 all
// eight, 1 the left macroblock edge alone, 2 the top one alone, 3 both
// macroblock edges and none inside (a macroblock of flat motion and no
// residual beside one that moves otherwise); third: 0 luma, 1 both chroma
// planes. Normal filters at bS 2; every pass copies the samples back first
// (a 1 KB copy per plane, in the figures of every case alike), so that each
// filters the same lines.
void BM_DeblockBlock(benchmark::State &state) {
    const KavCMedia_H264Dsp_t *d = table(state);
    if (d == nullptr) return;
    const int edges = static_cast<int>(state.range(1));
    const bool chroma = state.range(2) != 0;
    constexpr int kStride = 32;
    std::vector<uint8_t> original(kStride * kStride);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<uint8_t>(100 + 3 * ((i % kStride / 4 + i / kStride / 4) % 3) + i % 5);
    std::vector<uint8_t> planes[2] = {original, original};
    KavCMedia_H264DeblockMb_t mb;
    std::memset(&mb, 0, sizeof mb);
    for (int e = 0; e < 8; ++e) {
        // Index 0 is the left macroblock edge and index 4 the top one. Case 1 switches on index 0
        // alone, case 2 index 4 alone, case 3 both, and case 0 all eight.
        const bool on = edges == 0 || (e == 0 && edges != 2) || (e == 4 && edges != 1);
        std::memset(mb.bS[e], on ? 2 : 0, sizeof mb.bS[e]);
        mb.tc0[e][0] = 1;
        mb.tc0[e][1] = 2;
        mb.tc0[e][2] = 3;
        // The filter acts only where steps stay below these limits. Samples lie between 100 and
        // 110, so a step across an edge is at most 10, below 40, and steps within a 4 x 4 block
        // are at most 4, below 10. Edges with a non-zero strength are therefore really filtered.
        mb.alpha[e] = 40;
        mb.beta[e] = 10;
    }
    // These pointers stay valid through the loop because the restore overwrites the samples
    // without resizing the vectors.
    uint8_t *const at[2] = {planes[0].data() + 8 * kStride + 8, planes[1].data() + 8 * kStride + 8};
    for (auto _ : state) {
        std::memcpy(planes[0].data(), original.data(), original.size());
        if (chroma) std::memcpy(planes[1].data(), original.data(), original.size());
        // Both chroma planes use the same edge description, so mb is passed twice.
        if (chroma) d->deblockChromaMb(at[0], at[1], kStride, &mb, &mb);
        else d->deblockLumaMb(at[0], kStride, &mb);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// These two do not call table() and so read no arguments; a benchmark that does must be registered
// with at least the table number.
BENCHMARK(BM_Dequant4x4);
BENCHMARK(BM_Idct8x8);
// ArgsProduct runs each combination of the lists, here two tables by two sizes, so four runs.
BENCHMARK(BM_IdctAdd)->ArgsProduct({{0, 1}, {4, 8}});
BENCHMARK(BM_IdctAdd_10bit)->ArgsProduct({{0, 1}, {4, 8}});
// Chained products add up rather than multiply: 3 x 1 x 7 = 21 runs at side 16, plus 2 x 2 x 4 =
// 16 at the smaller sides without AVX2.
BENCHMARK(BM_LumaQpel)->ArgsProduct({{0, 1, 2}, {16}, {0, 1, 2, 5, 6, 8, 10}})->ArgsProduct({{0, 1}, {8, 4}, {2, 5, 8, 10}});
// Only the vector tables run here, at all 16 quarter positions, plain and averaging: 128 runs for
// width 16 and 64 for 8 x 8.
BENCHMARK(BM_LumaQpelShape)
    ->ArgsProduct({{1, 2}, {16}, {16, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1}})
    ->ArgsProduct({{1, 2}, {8}, {8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1}});
BENCHMARK(BM_LumaQpel_10bit)->ArgsProduct({{0, 1}, {16}, {0, 2, 5, 10}})->ArgsProduct({{0, 1}, {8, 4}, {10}});
BENCHMARK(BM_ChromaEpel)->ArgsProduct({{0, 1}, {2, 4, 8}});
BENCHMARK(BM_ChromaEpelPair)->ArgsProduct({{0, 1, 2}, {4, 8}});
BENCHMARK(BM_LumaQpelAvg)->ArgsProduct({{0, 1, 2}, {16, 8}, {0, 2, 5, 10}});
BENCHMARK(BM_ChromaEpelPairAvg)->ArgsProduct({{0, 1, 2}, {4, 8}});
BENCHMARK(BM_DequantTable)->ArgsProduct({{0, 1}, {4, 8}});
BENCHMARK(BM_ChromaEpel_10bit)->ArgsProduct({{0, 1}, {4, 8}});
BENCHMARK(BM_Avg16x16)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Avg16x16_10bit)->Arg(0)->Arg(1);
BENCHMARK(BM_Weight16x16)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Weight16x16_10bit)->Arg(0)->Arg(1);
BENCHMARK(BM_Biweight16x16)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Biweight16x16_10bit)->Arg(0)->Arg(1);
BENCHMARK(BM_DeblockEdge16)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});
BENCHMARK(BM_DeblockEdge16_10bit)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});
// Three tables, four edge cases and luma or chroma make 24 runs.
BENCHMARK(BM_DeblockBlock)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}, {0, 1}});
