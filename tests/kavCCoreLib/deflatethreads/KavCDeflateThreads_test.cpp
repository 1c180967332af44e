// The compressor's parse split over threads: for every thread count the
// bytes must be those of one thread, whatever the input, the segment length
// (shorter than the window, so a thread's catch-up spans several earlier
// segments; equal to it; longer), the size around segment ends, or where
// memory or the stream gives out.
#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/compression/KavCDeflate_internal.h"
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Compressed {
    kav_c_status_t status;
    Bytes bytes;
};

Compressed compress(const Bytes &in, uint32_t workers, uint32_t segment) {
    void *w = KavCMemStream_createWriter();
    Compressed out;
    out.status = KavCDeflate_test_compress(in.data(), static_cast<uint32_t>(in.size()), w, workers, segment);
    out.bytes.assign(KavCMemStream_writerData(w), KavCMemStream_writerData(w) + KavCMemStream_writerLength(w));
    KavCMemStream_delete(&w);
    return out;
}

Bytes randomBytes(size_t n, uint64_t seed, uint32_t alphabet) {
    kavtest::Rng rng(seed);
    Bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng.below(alphabet));
    return v;
}

// Random content repeated with the given period: matches at exactly that
// distance (usable up to the window, 32768, and not one farther).
Bytes periodic(size_t n, size_t period, uint64_t seed) {
    const Bytes unit = randomBytes(period, seed, 256);
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = unit[i % period];
    return v;
}

// Rows like a desktop picture's: each mostly the row above, with solid
// spans and a few changed pixels.
Bytes desktop(size_t n, uint64_t seed) {
    constexpr size_t kRow = 4001;
    kavtest::Rng rng(seed);
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        if (i < kRow) {
            v[i] = static_cast<uint8_t>((i / 97) * 13);
        } else {
            v[i] = v[i - kRow];
            if (rng.below(300) == 0) v[i] = static_cast<uint8_t>(rng.next());
        }
    }
    return v;
}

struct Case {
    std::string name;
    Bytes data;
    uint32_t segment;
};

// Segments shorter than the window (a thread's catch-up spans several
// earlier ones), as long as it, and longer.
std::vector<Case> cases() {
    std::vector<Case> v;
    v.push_back({"random", randomBytes(30000, 1, 256), 7000});
    v.push_back({"two-letter alphabet", randomBytes(30000, 2, 2), 7000});
    v.push_back({"period 3", periodic(30000, 3, 5), 7000});
    v.push_back({"one byte", Bytes(30000, 0x55), 7000});
    v.push_back({"desktop", desktop(40000, 6), 7000});
    for (const uint32_t segment : {32768u, 45000u}) {
        v.push_back({"period 32768", periodic(100000, 32768, 3), segment});
        v.push_back({"period 32769", periodic(100000, 32769, 4), segment});
        v.push_back({"desktop", desktop(100000, 6), segment});
    }
    return v;
}

// Under ThreadSanitizer, which is there for the races, a few of the cases
// on three threads (the equivalence itself is shown by the other builds).
#if defined(__SANITIZE_THREAD__)
constexpr size_t kCaseStride = 4;
constexpr uint32_t kThreadCounts[] = {3};
#else
constexpr size_t kCaseStride = 1;
constexpr uint32_t kThreadCounts[] = {2, 3, 8};
#endif

TEST(KavCDeflateThreads, EveryThreadCountGivesTheBytesOfOne) {
    const std::vector<Case> all = cases();
    for (size_t i = 0; i < all.size(); i += kCaseStride) {
        const Case &c = all[i];
        const Compressed one = compress(c.data, 1, c.segment);
        ASSERT_EQ(one.status, KAV_OK);
        for (const uint32_t workers : kThreadCounts) {
            SCOPED_TRACE(c.name + ", segment " + std::to_string(c.segment) + ", threads " + std::to_string(workers));
            const Compressed many = compress(c.data, workers, c.segment);
            ASSERT_EQ(many.status, KAV_OK);
            EXPECT_TRUE(many.bytes == one.bytes);
        }
    }
}

// Sizes at and just past segment ends: a last segment of one or two
// elements has positions that are never entered in the chains.
TEST(KavCDeflateThreads, SizesAroundSegmentEnds) {
    constexpr uint32_t kSegment = 5000;
    const Bytes all = desktop(4 * kSegment + 8, 7);
    for (const uint32_t size : {kSegment - 1, kSegment, kSegment + 1, kSegment + 2, kSegment + 3,
                                3 * kSegment - 1, 3 * kSegment + 1, 3 * kSegment + 2, 4 * kSegment + 8}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes in(all.begin(), all.begin() + size);
        const Compressed one = compress(in, 1, kSegment);
        const Compressed many = compress(in, 3, kSegment);
        ASSERT_EQ(one.status, KAV_OK);
        ASSERT_EQ(many.status, KAV_OK);
        EXPECT_TRUE(many.bytes == one.bytes);
        void *reader = KavCMemStream_createReader(many.bytes.data(), static_cast<uint32_t>(many.bytes.size()));
        uint8_t *decoded = nullptr;
        uint32_t decodedLen = 0;
        uint32_t consumed = 0;
        EXPECT_EQ(KavCDecompress_Deflater_decompress(reader, UINT32_MAX, &decoded, &decodedLen, &consumed), KAV_OK);
        EXPECT_TRUE(Bytes(decoded, decoded + decodedLen) == in);
        kav_mem_free(decoded);
        KavCMemStream_delete(&reader);
    }
}

// The segment length the compressor uses, over a few segments, as the
// public entry point runs it (as many threads as processors).
TEST(KavCDeflateThreads, FullSegmentsMatchThePublicEntryPoint) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "long under ThreadSanitizer; its threads do what the shorter segments' do";
#endif
    const Bytes in = desktop(KAV_LZ77_SEGMENT * 2 + 30000, 8);
    const Compressed one = compress(in, 1, KAV_LZ77_SEGMENT);
    const Compressed four = compress(in, 4, KAV_LZ77_SEGMENT);
    ASSERT_EQ(one.status, KAV_OK);
    ASSERT_EQ(four.status, KAV_OK);
    EXPECT_TRUE(four.bytes == one.bytes);
    void *w = KavCMemStream_createWriter();
    ASSERT_EQ(KavCCompress_Deflater_compress(in.data(), static_cast<uint32_t>(in.size()), w), KAV_OK);
    EXPECT_TRUE(Bytes(KavCMemStream_writerData(w), KavCMemStream_writerData(w) + KavCMemStream_writerLength(w)) ==
                one.bytes);
    KavCMemStream_delete(&w);
}

TEST(KavCDeflateThreads, FailingStreamStopsEveryThread) {
    const Bytes in = desktop(60000, 9);
    void *reader = KavCMemStream_createReader(in.data(), 10);  // a reader refuses writes
    EXPECT_EQ(KavCDeflate_test_compress(in.data(), static_cast<uint32_t>(in.size()), reader, 4, 5000), KAV_IO_ERR);
    KavCMemStream_delete(&reader);
}

// With any allocation failing: out of memory (or a failed write, when it
// was the output stream's), or the very same bytes (a thread that could not
// be made leaves its share to the others).
TEST(KavCDeflateThreads, AllocationFailureGivesTheSameBytesOrAnError) {
    const Bytes in = desktop(7000, 10);
    const Compressed one = compress(in, 1, 2000);
    ASSERT_EQ(one.status, KAV_OK);
    int64_t failures = 0;
    for (int64_t n = 0;; ++n) {
        void *w = KavCMemStream_createWriter();
        ASSERT_NE(w, nullptr);
        kavtest::FailNthAllocation fail(n);
        const kav_c_status_t st = KavCDeflate_test_compress(in.data(), static_cast<uint32_t>(in.size()), w, 3, 2000);
        const bool fired = fail.disarm();
        if (st == KAV_OK) {
            EXPECT_TRUE(Bytes(KavCMemStream_writerData(w), KavCMemStream_writerData(w) + KavCMemStream_writerLength(w)) ==
                        one.bytes);
        } else {
            EXPECT_TRUE(fired);
            EXPECT_TRUE(st == KAV_MEM_ERR || st == KAV_IO_ERR) << st;
        }
        KavCMemStream_delete(&w);
        if (!fired) break;
        ++failures;
    }
    EXPECT_GT(failures, 10);
}

}  // namespace
