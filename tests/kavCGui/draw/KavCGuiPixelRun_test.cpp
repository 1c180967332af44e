// tests/kavCGui/draw/KavCGuiPixelRun_test.cpp
#include "kavCGui/draw/KavCGuiPixelRun.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include "KavTestSupport.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string bytesOf(const KavCGuiColor_t *px, size_t n) {
    return std::string(reinterpret_cast<const char *>(px), n * 4);
}

struct Table {
    const char *name;
    KavCGuiPixelRunOps_t ops;
};

std::vector<Table> tables() {
    std::vector<Table> t(2);
    t[0].name = "scalar";
    kav_pixel_run_ops_fill_scalar(&t[0].ops);
    t[1].name = "sse2";
    kav_pixel_run_ops_fill_scalar(&t[1].ops);
    kav_pixel_run_ops_fill_sse2(&t[1].ops);
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
        t.push_back(t[1]);
        t.back().name = "avx2";
        kav_pixel_run_ops_fill_avx2(&t.back().ops);
    }
    return t;
}

// Runs placed at every offset 0..3 pixels (and one byte-odd address is not
// possible for pixels, so 4-byte steps cover every 16-byte alignment).
TEST(KavCGuiPixelRun, TintMatchesPythonAtEveryOffsetInBothTables) {
    const auto cases = kavtest::oracleCases("gui_pixel_tint", 4, 700);
    for (const Table &t : tables()) {
        SCOPED_TRACE(t.name);
        size_t line = 0;
        for (const auto &c : cases) {
            const uint8_t opa = static_cast<uint8_t>(std::stoul(c[0]));
            KavCGuiColor_t color;
            color.full = static_cast<uint32_t>(std::stoul(c[1], nullptr, 16));
            const std::string in = kavtest::oracleBytes(c[2]), want = kavtest::oracleBytes(c[3]);
            const size_t n = in.size() / 4, off = line++ % 4;
            std::vector<KavCGuiColor_t> buf(n + 8);
            for (size_t i = 0; i < buf.size(); i++) buf[i].full = 0xA5A5A5A5u;
            if (n) std::memcpy(buf.data() + off, in.data(), in.size());
            t.ops.tint(buf.data() + off, color, opa, static_cast<uint32_t>(n));
            ASSERT_EQ(kavtest::hexOf(bytesOf(buf.data() + off, n)), kavtest::hexOf(want)) << "line " << line;
            for (size_t i = 0; i < off; i++) ASSERT_EQ(buf[i].full, 0xA5A5A5A5u);
            for (size_t i = off + n; i < buf.size(); i++) ASSERT_EQ(buf[i].full, 0xA5A5A5A5u);
        }
    }
}

TEST(KavCGuiPixelRun, LayOverMatchesPythonAtEveryOffsetInBothTables) {
    const auto cases = kavtest::oracleCases("gui_pixel_layover", 3, 700);
    for (const Table &t : tables()) {
        SCOPED_TRACE(t.name);
        size_t line = 0;
        for (const auto &c : cases) {
            const std::string dst = kavtest::oracleBytes(c[0]), src = kavtest::oracleBytes(c[1]),
                              want = kavtest::oracleBytes(c[2]);
            const size_t n = dst.size() / 4, off = line % 4, soff = (line / 4) % 4;
            line++;
            std::vector<KavCGuiColor_t> d(n + 8), s(n + 8);
            for (auto &p : d) p.full = 0x5A5A5A5Au;
            if (n) {
                std::memcpy(d.data() + off, dst.data(), dst.size());
                std::memcpy(s.data() + soff, src.data(), src.size());
            }
            t.ops.layOver(d.data() + off, s.data() + soff, static_cast<uint32_t>(n));
            ASSERT_EQ(kavtest::hexOf(bytesOf(d.data() + off, n)), kavtest::hexOf(want)) << "line " << line;
            for (size_t i = 0; i < off; i++) ASSERT_EQ(d[i].full, 0x5A5A5A5Au);
            for (size_t i = off + n; i < d.size(); i++) ASSERT_EQ(d[i].full, 0x5A5A5A5Au);
        }
    }
}

// Both tables on the same random runs, every opacity: the vector kernel is
// the scalar one's twin byte for byte.
TEST(KavCGuiPixelRun, VectorAndScalarTablesAgreeOnRandomRuns) {
    const auto t = tables();
    kavtest::Rng rng(7130);
    for (int iter = 0; iter < 2000; iter++) {
        const uint32_t n = static_cast<uint32_t>(rng.below(68));
        const uint32_t off = static_cast<uint32_t>(rng.below(4));
        std::vector<KavCGuiColor_t> a(n + 4), b, src(n + 4);
        rng.fill(a.data(), a.size() * 4);
        rng.fill(src.data(), src.size() * 4);
        for (auto &p : src) {
            const uint64_t r = rng.below(4);
            if (r == 0) p.ch.alpha = 0;
            if (r == 1) p.ch.alpha = 255;
        }
        b = a;
        KavCGuiColor_t color;
        color.full = static_cast<uint32_t>(rng.next());
        const uint8_t opa = static_cast<uint8_t>(iter % 256);
        t[0].ops.tint(a.data() + off, color, opa, n);
        t[1].ops.tint(b.data() + off, color, opa, n);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << iter;
        t[0].ops.layOver(a.data() + off, src.data(), n);
        t[1].ops.layOver(b.data() + off, src.data(), n);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << iter;
        // Coverage with runs of 0 and 255 and values between.
        std::vector<KavCGuiOpa_t> mask(n + 4);
        for (auto &m : mask) {
            const uint64_t r = rng.below(3);
            m = r == 0 ? 0 : r == 1 ? 255 : static_cast<KavCGuiOpa_t>(rng.below(256));
        }
        const uint32_t moff = static_cast<uint32_t>(rng.below(4));
        t[0].ops.tintMasked(a.data() + off, color, mask.data() + moff, n);
        t[1].ops.tintMasked(b.data() + off, color, mask.data() + moff, n);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << iter;
        for (uint32_t i = 0; i < n; i++) {  // and each pixel is the tint by its own coverage
            KavCGuiColor_t one = src[i];
            t[0].ops.tint(&one, color, mask[moff + i], 1);
            KavCGuiColor_t viaMask = src[i];
            t[1].ops.tintMasked(&viaMask, color, mask.data() + moff + i, 1);
            ASSERT_EQ(one.full, viaMask.full);
        }
        // The opaque copy: the source with alpha 255, nothing beyond the run.
        t[0].ops.copyOpaque(a.data() + off, src.data(), n);
        t[1].ops.copyOpaque(b.data() + off, src.data(), n);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << iter;
        for (uint32_t i = 0; i < n; i++) ASSERT_EQ(a[off + i].full, src[i].full | 0xFF000000u);
    }
}

// One edge walk down a picture `w` pixels wide from (x, 0), by every table:
// each row is what tintMasked gives it with the pair of its mean edge offset
// and whole pixels between, the walk stops where it leaves the column, hands
// back the same walk, and nothing outside the runs changes (the picture is a
// block of its own: a read past its end trips the address checker). Returns
// the rows drawn and whether the walk left the column.
struct WalkEnd {
    uint32_t rows;
    bool left;
};
WalkEnd expectWalksAgree(const std::vector<Table> &tables, const std::vector<KavCGuiColor_t> &picture, int64_t w,
                         int64_t x, uint32_t len, uint32_t spare, const KavCGuiEdgeWalk_t &walk, uint32_t most,
                         KavCGuiColor_t color, const uint16_t (&pairs)[257], const std::string &name) {
    std::vector<KavCGuiColor_t> want = picture;
    KavCGuiEdgeWalk_t wantWalk = walk;
    bool wantLeft = false;
    uint32_t wantRows = 0;
    for (;;) {
        const uint16_t e = pairs[static_cast<size_t>((wantWalk.a + wantWalk.b) >> 1)];
        std::vector<uint8_t> m(len, 255);
        m[0] = static_cast<uint8_t>(e & 0xFF);
        m[len - 1] = static_cast<uint8_t>(e >> 8);
        tables[0].ops.tintMasked(want.data() + static_cast<int64_t>(wantRows) * w + x, color, m.data(), len);
        if (++wantRows == most) break;
        const int64_t next = wantWalk.b;
        wantWalk.rem += wantWalk.step_r;
        wantWalk.a = next;
        wantWalk.b += wantWalk.step_q;
        if (wantWalk.rem >= wantWalk.dy) {
            wantWalk.rem -= wantWalk.dy;
            wantWalk.b++;
        }
        const bool out = wantWalk.step_q >= 0 ? wantWalk.b > 256 || wantWalk.a >= 256
                                              : wantWalk.b < 0 || wantWalk.a <= 0;
        if (out) {
            wantLeft = true;
            break;
        }
    }
    const KavCGuiEdgeCovers_t covers = kav_edge_covers_of(pairs);
    for (const Table &table : tables) {
        std::vector<KavCGuiColor_t> got = picture;
        KavCGuiEdgeWalk_t gotWalk = walk;
        bool gotLeft = false;
        const uint32_t rows =
            table.ops.tintEdgeWalk(got.data() + x, w, color, covers.v, &gotWalk, len, spare, most, &gotLeft);
        EXPECT_EQ(rows, wantRows) << table.name << " " << name;
        EXPECT_EQ(gotLeft, wantLeft) << table.name << " " << name;
        EXPECT_EQ(std::memcmp(&gotWalk, &wantWalk, sizeof gotWalk), 0) << table.name << " " << name;
        EXPECT_EQ(bytesOf(got.data(), got.size()), bytesOf(want.data(), want.size()))
            << table.name << " " << name << " len " << len << " rows " << rows;
    }
    return {wantRows, wantLeft};
}

// Random walks: any run length from 2, anywhere in the row (a third of them
// ending at its last pixel) with all or part of the pixels after it offered,
// in both directions, leaving the column after any number of rows or
// reaching their row limit first (odd and even counts, a seventh of them
// the picture's last row).
TEST(KavCGuiPixelRun, EdgeWalksAreTintMaskedRunsInBothTables) {
    const auto t = tables();
    kavtest::Rng rng(7132);
    const int64_t w = 23, h = 70;
    uint16_t pairs[257];
    int left = 0, limited = 0;
    for (int iter = 0; iter < 2000 && !testing::Test::HasFailure(); iter++) {
        std::vector<KavCGuiColor_t> picture(static_cast<size_t>(w * h));
        rng.fill(picture.data(), picture.size() * 4);
        for (uint16_t &p : pairs) p = static_cast<uint16_t>(rng.next());
        KavCGuiColor_t color;
        color.full = static_cast<uint32_t>(rng.next());
        const uint32_t len = 2 + static_cast<uint32_t>(rng.below(6));
        const int64_t x =
            iter % 3 == 0 ? w - len : static_cast<int64_t>(rng.below(static_cast<uint64_t>(w - len + 1)));
        const uint64_t room = static_cast<uint64_t>(w - x - len);
        const uint32_t spare = static_cast<uint32_t>(iter % 5 == 0 ? rng.below(room + 1) : room);
        // Steps of 0 .. 1 column a row, either way; the first row inside.
        KavCGuiEdgeWalk_t walk{};
        walk.dy = 1 + static_cast<int64_t>(rng.below(iter % 3 == 0 ? 3 : 900));
        const int64_t steep = static_cast<int64_t>(rng.below(iter % 4 == 0 ? 257 : 12));
        walk.step_q = rng.below(2) ? steep : -steep - 1;
        walk.step_r = static_cast<int64_t>(rng.below(static_cast<uint64_t>(walk.dy)));
        walk.rem = static_cast<int64_t>(rng.below(static_cast<uint64_t>(walk.dy)));
        walk.a = 1 + static_cast<int64_t>(rng.below(255));
        walk.b = std::clamp<int64_t>(walk.a + walk.step_q, 0, 256);
        const uint32_t most = iter % 7 == 0 ? h : 1 + static_cast<uint32_t>(rng.below(h));
        const WalkEnd end =
            expectWalksAgree(t, picture, w, x, len, spare, walk, most, color, pairs, std::to_string(iter));
        (end.left ? left : limited)++;
    }
    EXPECT_GT(left, 500);
    EXPECT_GT(limited, 500);
}

// The shapes the vector kernels tell apart, each down to the picture's last
// row: runs of 2, 3, 4 and more pixels, with the pixels after them offered
// or not, ending at the row's last pixel, both directions, and walks that
// leave the column inside a batch of rows or at its end.
TEST(KavCGuiPixelRun, EdgeWalkShapes) {
    struct Case {
        const char *name;
        uint32_t len;
        int64_t fromEnd;  // pixels between the run and the row's end
        uint32_t spare;
        int64_t stepQ, stepR, dy, a;
        uint32_t most, rows;  // the rows the walk may take and those it draws
    };
    const int64_t w = 9, h = 41;
    const Case kCases[] = {
        {"two, window", 2, 3, 3, 0, 3, 40, 20, h, h},
        {"two, one spare pixel", 2, 1, 1, 0, 3, 40, 20, h, h},
        {"two at the row's end", 2, 0, 0, 0, 3, 40, 20, h, h},
        {"two, spare pixels not offered", 2, 4, 1, 0, 3, 40, 20, h, h},
        {"three, window", 3, 2, 2, 1, 1, 7, 10, h, h},
        {"three at the row's end", 3, 0, 0, 1, 1, 7, 10, h, h},
        {"three at the row's end, leftward", 3, 0, 0, -2, 5, 9, 250, h, h},
        {"three, one spare pixel, leftward", 3, 1, 1, -2, 5, 9, 250, h, h},
        {"four at the row's end", 4, 0, 0, 0, 5, 6, 128, h, h},
        {"four, leftward", 4, 3, 3, -1, 1, 3, 255, h, h},
        {"five at the row's end", 5, 0, 0, 0, 1, 8, 0, h, h},
        {"seven, leftward", 7, 1, 1, -1, 0, 5, 256, h, h},
        {"leaves after two rows of a batch", 3, 2, 2, 100, 0, 1, 20, h, 2},
        {"leaves right after a batch", 3, 2, 2, 60, 0, 1, 10, h, 4},
        {"leaves leftward after two rows of a batch", 3, 0, 0, -90, 0, 1, 250, h, 2},
        {"leaves inside the third batch", 2, 0, 0, 25, 0, 1, 30, h, 9},
        {"leaves with both offsets on the right border", 3, 0, 0, 0, 1, 2, 255, h, 3},
        {"leaves with both offsets on the left border", 4, 0, 0, -1, 1, 2, 3, h, 4},
        // A column a row: b passes the border one row after the top
        // reaches it, the remainder of the top's quotient plus dy just e.
        {"a column a row leaves rightward", 3, 0, 0, 1, 0, 1, 250, h, 6},
        {"a column a row leaves leftward", 3, 0, 0, -1, 0, 1, 5, h, 5},
        {"steps whose products pass 64 bits", 3, 2, 2, 0, int64_t{1} << 60, int64_t{1} << 61, 10, h, h},
        {"leftward steps whose products pass 64 bits", 3, 0, 0, -1, (int64_t{1} << 61) - 1, int64_t{1} << 61, 250, h,
         h},
        {"a remainder over 2^40 leaves leftward", 3, 0, 0, -100, 5, int64_t{1} << 41, 250, h, 2},
        {"a step of 2^31 leaves at once", 4, 0, 0, int64_t{1} << 31, 0, 1, 100, h, 1},
        {"stops at its count inside a batch", 4, 2, 2, 0, 1, 2, 3, 6, 6},
        {"stops at its count of one", 3, 0, 0, 0, 1, 2, 3, 1, 1},
    };
    const auto t = tables();
    kavtest::Rng rng(7137);
    uint16_t pairs[257];
    for (const Case &c : kCases) {
        // As many rows as the walk may take: the last row it draws when it
        // does not leave the column is the picture's last.
        std::vector<KavCGuiColor_t> picture(static_cast<size_t>(w) * c.most);
        rng.fill(picture.data(), picture.size() * 4);
        for (uint16_t &p : pairs) p = static_cast<uint16_t>(rng.next());
        KavCGuiColor_t color;
        color.full = static_cast<uint32_t>(rng.next());
        KavCGuiEdgeWalk_t walk{c.stepQ, c.stepR, c.dy, 0, c.a, std::clamp<int64_t>(c.a + c.stepQ, 0, 256)};
        const int64_t x = w - c.fromEnd - c.len;
        const WalkEnd end = expectWalksAgree(t, picture, w, x, c.len, c.spare, walk, c.most, color, pairs, c.name);
        EXPECT_EQ(end.rows, c.rows) << c.name;
        EXPECT_EQ(end.left, c.rows < c.most) << c.name;
    }
}

TEST(KavCGuiPixelRun, EdgeCases) {
    EXPECT_EQ(KavCGuiPixelRun_step(), 4u);
    KavCGuiColor_t px[5];
    for (auto &p : px) p.full = 0xFFFFFFFFu;
    KavCGuiColor_t black;
    black.full = 0x00000000u;
    KavCGuiPixelRun_tint(px, black, 128, 5);  // four in one step, the fifth alone
    for (const auto &p : px) EXPECT_EQ(p.full, 0xFF7F7F7Fu);
    KavCGuiPixelRun_tint(nullptr, black, 128, 5);
    KavCGuiPixelRun_tint(px, black, 255, 0);
    EXPECT_EQ(px[0].full, 0xFF7F7F7Fu);

    KavCGuiColor_t dst[1], src[1];
    dst[0].full = 0x10203040u;
    src[0].full = 0x00FFFFFFu;  // alpha 0 with colour bytes: nothing
    KavCGuiPixelRun_layOver(dst, src, 1);
    EXPECT_EQ(dst[0].full, 0x10203040u);
    dst[0].full = 0xFFFFFFFFu;
    src[0].full = 0xC8C8C8C8u;
    KavCGuiPixelRun_layOver(dst, src, 1);
    EXPECT_EQ(dst[0].full, 0xFFFFFFFFu);
    KavCGuiPixelRun_layOver(nullptr, src, 1);
    KavCGuiPixelRun_layOver(dst, nullptr, 1);
}

}  // namespace
