/*
 * Compares the feature word from the processor detection with the flags the kernel lists for the
 * same processor, bit by bit and in both directions, then checks the mask query against that word.
 * Where no flags can be read the comparison is skipped and just the mask and cache checks remain.
 * Both tests expect an x86-64 processor.
 */
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "KavTestSupport.h"

namespace {

// The processor's own report is the oracle: /proc/cpuinfo on Linux. Under
// wine the Windows build reads the same processor through the same query, so
// it is checked against the instruction set the kernel lists there too.
std::set<std::string> cpuinfoFlags() {
    std::string text;
    std::set<std::string> flags;
    // An unreadable file gives an empty set, which the caller takes as a reason to skip.
    if (!kavtest::readFile("/proc/cpuinfo", &text)) return flags;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at the start of a line. The first such line is enough, as one processor's
        // flags stand for them all.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w;
        while (words >> w) flags.insert(w);
        break;
    }
    return flags;
}

TEST(KavCCpuFeatures, MatchesWhatTheProcessorReports) {
    const std::set<std::string> flags = cpuinfoFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
    struct Bit { uint32_t bit; const char *flag; };
    const Bit bits[] = {
        {KAV_CPU_FEATURE_SSE2, "sse2"},       {KAV_CPU_FEATURE_SSSE3, "ssse3"},
        {KAV_CPU_FEATURE_SSE4_1, "sse4_1"},   {KAV_CPU_FEATURE_SSE4_2, "sse4_2"},
        {KAV_CPU_FEATURE_AVX, "avx"},         {KAV_CPU_FEATURE_AVX2, "avx2"},
        {KAV_CPU_FEATURE_FMA, "fma"},         {KAV_CPU_FEATURE_AVX512F, "avx512f"},
        {KAV_CPU_FEATURE_AVX512DQ, "avx512dq"}, {KAV_CPU_FEATURE_AVX512VL, "avx512vl"},
        {KAV_CPU_FEATURE_AES, "aes"},         {KAV_CPU_FEATURE_PCLMUL, "pclmulqdq"},
        {KAV_CPU_FEATURE_AVX512BW, "avx512bw"}, {KAV_CPU_FEATURE_AVX512VNNI, "avx512_vnni"},
        {KAV_CPU_FEATURE_AVX512BF16, "avx512_bf16"}, {KAV_CPU_FEATURE_SHA, "sha_ni"},
    };
    const uint32_t word = KavCCpu_detectFeatures();
    for (const Bit &b : bits) {
        SCOPED_TRACE(b.flag);
        EXPECT_EQ((word & b.bit) != 0, flags.count(b.flag) != 0);
    }
    // Holds both ways: a processor with AVX2 must report exactly this level, even if it has
    // AVX-512 too, and one without must not.
    EXPECT_EQ(KavCCpu_detectSimdLevel() == KAV_CPU_SIMD_AVX2, flags.count("avx2") != 0);
}

TEST(KavCCpuFeatures, MasksAndCache) {
    const uint32_t word = KavCCpu_detectFeatures();
    EXPECT_EQ(KavCCpu_detectFeatures(), word);
    // An empty mask asks for nothing, so it is met on any processor.
    EXPECT_TRUE(KavCCpu_hasFeatures(0));
    EXPECT_EQ(KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSSE3 | KAV_CPU_FEATURE_SSE4_1),
              (word & 6u) == 6u);
    EXPECT_EQ(KavCCpu_hasFeatures(word), true);
    // Every bit of the mask must be present: with only 0x10 set in the word, the answer for 0x30
    // is false.
    EXPECT_EQ(KavCCpu_hasFeatures(0x30), (word & 0x30u) == 0x30u);
    // Every x86-64 processor has SSE2.
    EXPECT_TRUE(KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2));
    EXPECT_NE(KavCCpu_detectSimdLevel(), KAV_CPU_SIMD_NEON);
}

}  // namespace
