// kavCMath/cpu/KavCCpuFeatures.h
#pragma once
#include <cstdint>

// Which instruction-set extensions this processor (and its operating system)
// offers, so that code with SIMD variants can pick its kernels once.
enum KavCCpuFeature : uint32_t {
    KAV_CPU_FEATURE_SSE2 = 0x1,
    KAV_CPU_FEATURE_SSSE3 = 0x2,
    KAV_CPU_FEATURE_SSE4_1 = 0x4,
    KAV_CPU_FEATURE_SSE4_2 = 0x8,
    KAV_CPU_FEATURE_AVX = 0x10,
    KAV_CPU_FEATURE_AVX2 = 0x20,
    KAV_CPU_FEATURE_FMA = 0x40,
    KAV_CPU_FEATURE_AVX512F = 0x80,
    KAV_CPU_FEATURE_AVX512DQ = 0x100,
    KAV_CPU_FEATURE_AVX512VL = 0x200,
    KAV_CPU_FEATURE_AES = 0x400,
    KAV_CPU_FEATURE_PCLMUL = 0x800,
    KAV_CPU_FEATURE_AVX512BW = 0x1000,
    KAV_CPU_FEATURE_AVX512VNNI = 0x2000,
    KAV_CPU_FEATURE_AVX512BF16 = 0x4000,
    KAV_CPU_FEATURE_SHA = 0x8000,  // SHA-1/SHA-256 instructions (SHA-NI)
};

typedef enum KavCCpuSimdLevel {
    KAV_CPU_SIMD_NONE = 0,
    KAV_CPU_SIMD_AVX2 = 1,
    KAV_CPU_SIMD_NEON = 2,  // Arm builds only
} KavCCpuSimdLevel_t;

uint32_t KavCCpu_detectFeatures(void);         // cached after the first call
bool KavCCpu_hasFeatures(uint32_t features);   // every bit present; 0 is true
KavCCpuSimdLevel_t KavCCpu_detectSimdLevel(void);
uint32_t detectFeaturesX86(void);              // uncached query
