// kavCMath/cpu/KavCCpuFeatures.cpp
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <atomic>

#include <cpuid.h>

namespace {
// Racing first calls each detect and store the same value.
std::atomic<bool> g_featuresComputed{false};
// Valid only once g_featuresComputed is true. The separate flag lets a result of 0 be cached as
// well.
std::atomic<uint32_t> g_features{0};
}  // namespace

uint32_t detectFeaturesX86(void) {
    // Needed when the query runs before the program's constructors have.
    __builtin_cpu_init();
    uint32_t f = 0;
    if (__builtin_cpu_supports("sse2")) f |= KAV_CPU_FEATURE_SSE2;
    if (__builtin_cpu_supports("ssse3")) f |= KAV_CPU_FEATURE_SSSE3;
    if (__builtin_cpu_supports("sse4.1")) f |= KAV_CPU_FEATURE_SSE4_1;
    if (__builtin_cpu_supports("sse4.2")) f |= KAV_CPU_FEATURE_SSE4_2;
    if (__builtin_cpu_supports("avx")) f |= KAV_CPU_FEATURE_AVX;
    if (__builtin_cpu_supports("avx2")) f |= KAV_CPU_FEATURE_AVX2;
    if (__builtin_cpu_supports("fma")) f |= KAV_CPU_FEATURE_FMA;
    if (__builtin_cpu_supports("avx512f")) f |= KAV_CPU_FEATURE_AVX512F;
    if (__builtin_cpu_supports("avx512dq")) f |= KAV_CPU_FEATURE_AVX512DQ;
    if (__builtin_cpu_supports("avx512vl")) f |= KAV_CPU_FEATURE_AVX512VL;
    if (__builtin_cpu_supports("aes")) f |= KAV_CPU_FEATURE_AES;
    if (__builtin_cpu_supports("pclmul")) f |= KAV_CPU_FEATURE_PCLMUL;
    if (__builtin_cpu_supports("avx512bw")) f |= KAV_CPU_FEATURE_AVX512BW;
    if (__builtin_cpu_supports("avx512vnni")) f |= KAV_CPU_FEATURE_AVX512VNNI;
    if (__builtin_cpu_supports("avx512bf16")) f |= KAV_CPU_FEATURE_AVX512BF16;
    // Not every compiler's processor query knows the SHA extensions: read
    // their bit (leaf 7, EBX bit 29) directly.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The call returns 0 when the processor has no leaf 7, and the bit is then not tested.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && ((ebx >> 29) & 1u) != 0) f |= KAV_CPU_FEATURE_SHA;
    return f;
}

uint32_t KavCCpu_detectFeatures(void) {
    if (g_featuresComputed.load(std::memory_order_acquire)) return g_features.load(std::memory_order_relaxed);
    const uint32_t f = detectFeaturesX86();
    // The mask is stored before the flag. The release store pairs with the acquire load above, so
    // a thread that sees the flag also sees the mask.
    g_features.store(f, std::memory_order_relaxed);
    g_featuresComputed.store(true, std::memory_order_release);
    return f;
}

// Asking for AVX2 and FMA together (0x60) fails on a processor that has only one of them.
bool KavCCpu_hasFeatures(uint32_t features) { return (KavCCpu_detectFeatures() & features) == features; }

KavCCpuSimdLevel_t KavCCpu_detectSimdLevel(void) {
    // Rests on AVX2 alone; a kernel that also uses FMA must ask for that bit itself.
    return KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) ? KAV_CPU_SIMD_AVX2 : KAV_CPU_SIMD_NONE;
}
