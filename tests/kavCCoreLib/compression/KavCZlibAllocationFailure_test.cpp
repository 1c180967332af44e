// Compression and inflate under failing allocations: KAV_MEM_ERR, no output
// handed out, no leak; with no failure the round trip is exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavTestSupport.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {
std::vector<uint8_t> sample() {
    // Repeats for matches, noise for literals: both block kinds and long codes.
    std::string text;
    // The key number cycles through 17 values, so lines share long stretches, while i * 7919
    // differs on each line and breaks the matches up.
    for (int i = 0; i < 300; ++i) text += "key" + std::to_string(i % 17) + " = value " + std::to_string(i * 7919) + "\n";
    std::vector<uint8_t> v(text.begin(), text.end());
    std::vector<uint8_t> noise(3000);
    kavtest::Rng(9).fill(noise.data(), noise.size());
    v.insert(v.end(), noise.begin(), noise.end());
    return v;
}
}  // namespace

TEST(KavCZlibAllocationFailure, CompressAndDecompressGiveAllOrNothing) {
    const std::vector<uint8_t> data = sample();
    uint8_t *packed = nullptr;
    uint32_t packedLen = 0;
    ASSERT_EQ(KavCZlib_compress(data.data(), static_cast<uint32_t>(data.size()), &packed, &packedLen), KAV_OK);
    // This frame comes from a run with no injected failure. It is the reference for the compress
    // loop and the input of the decompress loop, so compression must give the same bytes each time
    // for the same input.
    const std::vector<uint8_t> z(packed, packed + packedLen);
    kav_mem_free(packed);

    // The helper hands each run a guard for one failing allocation, and the lambda judges that run
    // alone. The result must be above zero, so a loop that never got an allocation to fail cannot
    // pass.
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        uint8_t *out = nullptr;
        uint32_t outLen = 0;
        const kav_c_status_t st = KavCZlib_compress(data.data(), static_cast<uint32_t>(data.size()), &out, &outLen);
        // A false disarm() means the run met no injected failure, so the full result is due. It is
        // called before the checks so that the vectors they build come after the injection has
        // ended.
        if (!fail.disarm()) {
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(std::vector<uint8_t>(out, out + outLen), z);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR);
            EXPECT_EQ(out, nullptr);
        }
        kav_mem_free(out);
    }), 0);

    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        uint8_t *out = nullptr;
        uint32_t outLen = 0;
        const kav_c_status_t st = KavCZlib_decompress(z.data(), static_cast<uint32_t>(z.size()), &out, &outLen);
        if (!fail.disarm()) {
            // In a lambda, a failed ASSERT leaves only the lambda, so the helper still gets
            // control back.
            ASSERT_EQ(st, KAV_OK);
            EXPECT_EQ(std::vector<uint8_t>(out, out + outLen), data);
        } else {
            EXPECT_EQ(st, KAV_MEM_ERR);
            EXPECT_EQ(out, nullptr);
        }
        // Both branches reach this, with out still null after an expected failure.
        kav_mem_free(out);
    }), 0);
}
