/*
 * Checks the CRC-32 and Adler-32 functions against known values, against plain byte-at-a-time
 * versions written out in the tests, and against results from Python's zlib. The faster kernels
 * are then compared with the scalar ones over many lengths, offsets and starting values, each only
 * where the processor has the instructions it needs. The last test ties both together by checking
 * which kernel table is chosen and that the public functions go through it.
 */
#include "kavCCoreLib/hash/KavCChecksum.h"

#include "kavCCoreLib/hash/KavCChecksum_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The pointer is good only as long as the string. A temporary passed here lives to the end of the
// full expression, which covers the checksum call around it.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
}  // namespace

TEST(KavCCrc32, CheckValueAndEmpty) {
    EXPECT_EQ(KavCHash_Crc32_compute(bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(KavCHash_Crc32_compute(bytes(""), 0), 0u);
    // Null data counts as empty even with a length: computing gives the value of no input, and
    // updating hands the running value back unchanged.
    EXPECT_EQ(KavCHash_Crc32_compute(nullptr, 5), 0u);
    EXPECT_EQ(KavCHash_Crc32_update(0x1234u, nullptr, 5), 0x1234u);
    EXPECT_EQ(KAV_CRC32_TABLE[0], 0u);
    EXPECT_EQ(KAV_CRC32_TABLE[1], 0x77073096u);
    EXPECT_EQ(KAV_CRC32_TABLE[255], 0x2D02EF8Du);
}

TEST(KavCCrc32, UpdateInPiecesEqualsWhole) {
    kavtest::Rng rng(3);
    std::vector<uint8_t> data(10007);
    rng.fill(data.data(), data.size());
    const uint32_t whole = KavCHash_Crc32_compute(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(KavCHash_Crc32_update(0, data.data(), static_cast<uint32_t>(data.size())), whole);
    // The cuts cover an empty first part, a last part of one byte, and both sides of an 8-byte
    // boundary, where a loop over words hands over to single bytes.
    for (uint32_t cut : {0u, 1u, 7u, 8u, 9u, 5000u, 10006u}) {
        const uint32_t a = KavCHash_Crc32_compute(data.data(), cut);
        // The finished checksum of the first part goes straight in as the starting value, so
        // callers need not undo the final inversion themselves.
        EXPECT_EQ(KavCHash_Crc32_update(a, data.data() + cut, static_cast<uint32_t>(data.size()) - cut), whole) << cut;
    }
    // The word-at-a-time loop against the table, one byte at a time.
    for (uint32_t n = 0; n < 40; ++n) {
        // The register starts with all bits set and is inverted at the end. For n = 0 that gives
        // ~0xFFFFFFFF = 0, the value expected for empty input.
        uint32_t c = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < n; ++i) c = (c >> 8) ^ KAV_CRC32_TABLE[(c ^ data[i]) & 0xFF];
        EXPECT_EQ(KavCHash_Crc32_compute(data.data(), n), ~c) << n;
    }
}

TEST(KavCAdler32, EdgesAndLongRuns) {
    EXPECT_EQ(KavCHash_Adler32_compute(nullptr, 3), 1u);
    EXPECT_EQ(KavCHash_Adler32_compute(bytes("x"), 0), 1u);
    EXPECT_EQ(KavCHash_Adler32_compute(bytes("Wikipedia"), 9), 0x11E60398u);
    EXPECT_EQ(KavCHash_Adler32_update(77, nullptr, 3), 77u);
    const std::vector<uint8_t> ff(100000, 0xFF);
    // The per-byte reduction, spelled out.
    uint32_t a = 1, b = 0;
    for (uint8_t v : ff) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // The function may put off its reductions but has to end at the same sums. For a that is 1 +
    // 100000 * 255 = 25500001, which leaves 12332 modulo 65521.
    const uint32_t sum = KavCHash_Adler32_compute(ff.data(), static_cast<uint32_t>(ff.size()));
    EXPECT_EQ(sum, (b << 16) | a);
    EXPECT_LT(sum & 0xFFFF, 65521u);
    EXPECT_LT(sum >> 16, 65521u);
    EXPECT_EQ(KavCHash_Adler32_update(1, ff.data(), 100000), sum);
    // Starting from 1 equals starting afresh, and 33333 + 66667 bytes make up the same run in two
    // pieces.
    EXPECT_EQ(KavCHash_Adler32_update(KavCHash_Adler32_compute(ff.data(), 33333), ff.data() + 33333, 66667), sum);
}

TEST(KavCChecksums, AgreeWithPython) {
    // Lengths around Adler-32's modulo interval and a long run of 0xff (the
    // largest sums), against python3's zlib.
    const auto cases = kavtest::oracleCases("checksums", 3, 11);
    // Each case holds the encoded input, then the expected Adler-32, then the expected CRC-32,
    // both as decimal text.
    for (const auto &c : cases) {
        const std::string d = kavtest::oracleBytes(c[0]);
        const uint8_t *p = bytes(d);
        EXPECT_EQ(KavCHash_Adler32_compute(p, static_cast<uint32_t>(d.size())), std::stoul(c[1])) << d.size();
        EXPECT_EQ(KavCHash_Crc32_compute(p, static_cast<uint32_t>(d.size())), std::stoul(c[2])) << d.size();
    }
}

TEST(KavCCrc32, CarrylessKernelMatchesTheTable) {
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_PCLMUL | KAV_CPU_FEATURE_SSE4_1))
        GTEST_SKIP() << "no carry-less multiply here";
    kavtest::Rng rng(31);
    std::vector<uint8_t> data(70000);
    rng.fill(data.data(), data.size());
    for (int i = 0; i < 3000; ++i) {
        // The first 300 rounds take every length from 0 to 299, where the switch between blocks
        // and leftovers happens. Later rounds pick lengths at random.
        const uint32_t n = static_cast<uint32_t>(i < 300 ? static_cast<uint64_t>(i) : rng.below(data.size()));
        const uint32_t at = static_cast<uint32_t>(rng.below(data.size() - n + 1));  // any alignment
        const uint32_t reg = static_cast<uint32_t>(rng.next());
        ASSERT_EQ(kavCrc32RunPclmul(reg, data.data() + at, n), kavCrc32RunScalar(reg, data.data() + at, n))
            << n << " at " << at;
    }
}

TEST(KavCAdler32, Ssse3KernelMatchesTheScalarOne) {
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSSE3)) GTEST_SKIP() << "no SSSE3 here";
    kavtest::Rng rng(37);
    std::vector<uint8_t> data(40000);
    rng.fill(data.data(), data.size());
    std::vector<uint8_t> ff(40000, 0xFF);
    for (int i = 0; i < 3000; ++i) {
        // Every third round uses bytes of 0xFF, which make the sums grow fastest and would expose
        // a reduction that comes too late.
        const std::vector<uint8_t> &src = i % 3 == 0 ? ff : data;
        const uint32_t n = static_cast<uint32_t>(i < 200 ? static_cast<uint64_t>(i) : rng.below(src.size()));
        const uint32_t at = static_cast<uint32_t>(rng.below(src.size() - n + 1));
        // Both halves of a valid Adler-32 value lie below 65521, so random starts are built from
        // two such numbers. Every fifth round starts from 1, the value of empty input.
        const uint32_t start = i % 5 == 0 ? 1u : static_cast<uint32_t>(rng.below(65521) << 16 | rng.below(65521));
        ASSERT_EQ(kavAdler32UpdateSsse3(start, src.data() + at, n), kavAdler32UpdateScalar(start, src.data() + at, n))
            << n << " at " << at;
    }
}

TEST(KavCChecksumKernels, EveryTableAgreesAndTheFrontsUseTheChosenOne) {
    struct Table { const char *name; const KavCChecksumKernels_t *t; uint32_t needs; };
    // The order matters: the loop keeps the last table the processor supports as the widest, so
    // entries must run from the plainest to the most demanding.
    const Table kTables[] = {
        {"scalar", &kav_checksum_kernels_scalar, 0},
        {"SSSE3", &kav_checksum_kernels_ssse3, KAV_CPU_FEATURE_SSSE3},
        {"PCLMULQDQ", &kav_checksum_kernels_pclmul,
         KAV_CPU_FEATURE_PCLMUL | KAV_CPU_FEATURE_SSE4_1 | KAV_CPU_FEATURE_SSSE3},
    };
    const KavCChecksumKernels_t *widest = &kav_checksum_kernels_scalar;
    kavtest::Rng rng(41);
    std::vector<uint8_t> data(9000);
    rng.fill(data.data(), data.size());
    for (const Table &t : kTables) {
        // Running a kernel without its instructions would end the whole test program, so such a
        // table is passed over and cannot become the expected choice.
        if (!KavCCpu_hasFeatures(t.needs)) continue;
        widest = t.t;
        SCOPED_TRACE(t.name);
        for (const uint32_t n : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 5552u, 5553u, 9000u}) {
            EXPECT_EQ(t.t->crc32Run(0x12345678u, data.data(), n),
                      kav_checksum_kernels_scalar.crc32Run(0x12345678u, data.data(), n));
            EXPECT_EQ(t.t->adler32Update(1, data.data(), n), kav_checksum_kernels_scalar.adler32Update(1, data.data(), n));
        }
    }
    EXPECT_EQ(kav_checksum_kernels(), widest);
#if defined(KAV_TEST_HOOKS)
    // The fronts go through the active table and nothing else.
    static const KavCChecksumKernels_t kMarked = {
        [](uint32_t, const uint8_t *, uint32_t) -> uint32_t { return ~0xC0FFEEu; },
        [](uint32_t, const uint8_t *, uint32_t) -> uint32_t { return 0xAD1Eu; }};
    _kav_checksum_kernels_force(&kMarked);
    // The marked CRC kernel returns the inverted number and the public function inverts it once
    // more, while the Adler-32 result comes through unchanged.
    EXPECT_EQ(KavCHash_Crc32_compute(data.data(), 100), 0xC0FFEEu);
    EXPECT_EQ(KavCHash_Adler32_compute(data.data(), 100), 0xAD1Eu);
    // Null brings back the normal choice. Without it, every later checksum in the process would
    // return the marked constants.
    _kav_checksum_kernels_force(nullptr);
    EXPECT_EQ(kav_checksum_kernels(), widest);
#endif
}
