// The precise elementary functions per call against the C library's
// (glibc on the host build) on the same arguments: pow, exp, log and cbrt
// as the colour code calls them, and the rest for reference.
#include "kavCMath/precise/KavCPrecise.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Times elementary functions over arrays of 4096 random doubles, once with the library's own
// version and once with the C library's. Each benchmark passes its function as a template argument
// to unary or binary, which draws the arguments before timing, sums the results and reports calls
// as items. The time per iteration therefore covers 4096 calls; the item rate gives the cost of
// one.
constexpr size_t kN = 4096;

// The seed alone decides the sequence, so both versions of a function see identical arguments.
std::vector<double> args(double lo, double hi, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<double> v(kN);
    for (double &x : v) x = d(rng);
    return v;
}

template <double (*F)(double)>
void unary(benchmark::State &state, double lo, double hi) {
    const std::vector<double> x = args(lo, hi, 1);
    for (auto _ : state) {
        double s = 0;
        // Summing makes each result count, so the compiler cannot drop a call; the addition is
        // part of both figures.
        for (double v : x) s += F(v);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kN));
}

template <double (*F)(double, double)>
void binary(benchmark::State &state) {
    // Gamma-curve arguments: bases in (0, 1], exponents around 1/2.4 .. 2.6.
    const std::vector<double> x = args(1e-4, 1.0, 2), y = args(0.4, 2.6, 3);
    for (auto _ : state) {
        double s = 0;
        for (size_t i = 0; i < kN; ++i) s += F(x[i], y[i]);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kN));
}

// The std functions are overloaded; these wrappers give each one a single double signature that
// fits the template parameter.
double libPow(double x, double y) { return std::pow(x, y); }
double libExp(double x) { return std::exp(x); }
double libLog(double x) { return std::log(x); }
double libCbrt(double x) { return std::cbrt(x); }
double libSin(double x) { return std::sin(x); }
double libAtan(double x) { return std::atan(x); }

void BM_PowPrecise(benchmark::State &s) { binary<KavCPrecise_powF64>(s); }
void BM_PowLibc(benchmark::State &s) { binary<libPow>(s); }
void BM_ExpPrecise(benchmark::State &s) { unary<KavCPrecise_expF64>(s, -20, 20); }
void BM_ExpLibc(benchmark::State &s) { unary<libExp>(s, -20, 20); }
// The range stays above zero, where the logarithm is finite. The draw is uniform, not logarithmic,
// so about nine in ten arguments exceed 1e5.
void BM_LogPrecise(benchmark::State &s) { unary<KavCPrecise_logF64>(s, 1e-6, 1e6); }
void BM_LogLibc(benchmark::State &s) { unary<libLog>(s, 1e-6, 1e6); }
void BM_CbrtPrecise(benchmark::State &s) { unary<KavCPrecise_cbrtF64>(s, 1e-6, 1e6); }
void BM_CbrtLibc(benchmark::State &s) { unary<libCbrt>(s, 1e-6, 1e6); }
void BM_SinPrecise(benchmark::State &s) { unary<KavCPrecise_sinF64>(s, -10, 10); }
void BM_SinLibc(benchmark::State &s) { unary<libSin>(s, -10, 10); }
void BM_AtanPrecise(benchmark::State &s) { unary<KavCPrecise_atanF64>(s, -10, 10); }
void BM_AtanLibc(benchmark::State &s) { unary<libAtan>(s, -10, 10); }

}  // namespace

BENCHMARK(BM_PowPrecise);
BENCHMARK(BM_PowLibc);
BENCHMARK(BM_ExpPrecise);
BENCHMARK(BM_ExpLibc);
BENCHMARK(BM_LogPrecise);
BENCHMARK(BM_LogLibc);
BENCHMARK(BM_CbrtPrecise);
BENCHMARK(BM_CbrtLibc);
BENCHMARK(BM_SinPrecise);
BENCHMARK(BM_SinLibc);
BENCHMARK(BM_AtanPrecise);
BENCHMARK(BM_AtanLibc);
