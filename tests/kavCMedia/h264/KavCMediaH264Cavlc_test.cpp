// CAVLC tables and residual blocks: the code lists checked for prefix-freedom
// and completeness, every code decoded back, and blocks written by an encoder
// of the coefficient syntax below decoded back level for level.
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include "KavH264TestBits.h"
#include "KavH264TestCavlcWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using kavh264test::BitWriter;
using kavh264test::putCode;
using kavh264test::writeBlock;

// Owns one built set of decoder tables for the length of a test. The constructor uses EXPECT
// because gtest's ASSERT macros return from the function and cannot be used in a constructor. The
// destructor gives the tables back, so hand this struct on by reference; a copy would destroy the
// same tables twice.
struct Tables {
    KavCMedia_H264CavlcTables_t t;
    Tables() { EXPECT_EQ(KavCMedia_H264Cavlc_createTables(&t), KAV_OK); }
    ~Tables() { KavCMedia_H264Cavlc_destroyTables(&t); }
};

// A reader over the writer's bytes with the 8 zero bytes of padding.
struct Reader {
    std::vector<uint8_t> data;
    KavCMedia_H264Bits_t b;
    // The extra zero bytes count as data and are covered by the size given to the bit reader; the
    // 8 bytes added afterwards are not, so a decoder may load them but meets the end of data
    // before them.
    explicit Reader(const BitWriter &w, size_t extraZeroBytes = 0) {
        data = w.bytes();
        data.resize(data.size() + extraZeroBytes);
        const size_t size = data.size();
        data.resize(size + 8, 0);
        // The pointer is taken only after the last resize, since growing the vector can move its
        // storage.
        KavCMedia_H264Bits_init(&b, data.data(), size);
    }
};

// One code list beside the table built from it. The arrays len and bits run in parallel and are
// indexed by symbol; a length of 0 marks a symbol that has no code.
struct List {
    std::string name;
    const uint8_t *len, *bits;
    uint32_t count;
    const KavCMedia_H264Vlc_t *vlc;
    bool complete;  // every bit string starts with a code
};

// Pairs each list with its built table, giving 4 + 1 + 1 + 15 + 3 + 7 + 7 = 38 entries. The table
// pointers point into t, so the result must not outlive it.
std::vector<List> lists(const KavCMedia_H264CavlcTables_t &t) {
    std::vector<List> out;
    const bool tokenComplete[4] = {false, false, false, false};
    // A row has 68 slots, 17 TotalCoeff values times 4 TrailingOnes values, and the symbol is 4 *
    // TotalCoeff + TrailingOnes. The chroma lists use the same layout with 5 * 4 = 20 and 9 * 4 =
    // 36 slots.
    for (uint32_t i = 0; i < 4; ++i)
        out.push_back({"coeff_token " + std::to_string(i), kav_h264_coeffTokenLen + 68 * i,
                       kav_h264_coeffTokenBits + 68 * i, 68, &t.coeffToken[i], tokenComplete[i]});
    out.push_back({"chroma DC coeff_token", kav_h264_chromaDcCoeffTokenLen, kav_h264_chromaDcCoeffTokenBits, 20,
                   &t.chromaDcCoeffToken, true});
    out.push_back({"chroma DC 4:2:2 coeff_token", kav_h264_chromaDc422CoeffTokenLen,
                   kav_h264_chromaDc422CoeffTokenBits, 36, &t.chromaDc422CoeffToken, false});
    // Rows are indexed by TotalCoeff - 1. Only the first row leaves some bit strings without a
    // code, hence the flag i != 0.
    for (uint32_t i = 0; i < 15; ++i)
        out.push_back({"total_zeros " + std::to_string(i + 1), kav_h264_totalZerosLen + 16 * i,
                       kav_h264_totalZerosBits + 16 * i, 16, &t.totalZeros[i], i != 0});
    for (uint32_t i = 0; i < 3; ++i)
        out.push_back({"chroma DC total_zeros " + std::to_string(i + 1), kav_h264_chromaDcTotalZerosLen + 4 * i,
                       kav_h264_chromaDcTotalZerosBits + 4 * i, 4, &t.chromaDcTotalZeros[i], true});
    for (uint32_t i = 0; i < 7; ++i)
        out.push_back({"chroma DC 4:2:2 total_zeros " + std::to_string(i + 1),
                       kav_h264_chromaDc422TotalZerosLen + 8 * i, kav_h264_chromaDc422TotalZerosBits + 8 * i, 8,
                       &t.chromaDc422TotalZeros[i], true});
    // Rows are indexed by zerosLeft - 1, the seventh serving every zerosLeft above 6. That last
    // row is the only incomplete one here.
    for (uint32_t i = 0; i < 7; ++i)
        out.push_back({"run_before " + std::to_string(i + 1), kav_h264_runLen + 16 * i, kav_h264_runBits + 16 * i, 16,
                       &t.runBefore[i], i != 6});
    return out;
}

TEST(KavCMediaH264Cavlc, CodeListsArePrefixFreeAndCompleteWhereTheStandardsAre) {
    Tables tb;
    const auto all = lists(tb.t);
    // Catches a list dropped from or added to lists(), which the loop below could not notice by
    // itself.
    ASSERT_EQ(all.size(), 38u);
    for (const List &l : all) {
        SCOPED_TRACE(l.name);
        // A code of n bits claims 2^(24 - n) of the 2^24 possible 24-bit strings, so a 1-bit code
        // adds 2^23. Integer units keep the sum exact, and 24 is the longest length the table
        // builder accepts.
        uint64_t kraft = 0;  // in units of 2^-24
        for (uint32_t a = 0; a < l.count; ++a) {
            if (l.len[a] == 0) continue;
            kraft += uint64_t{1} << (24 - l.len[a]);
            for (uint32_t c = 0; c < l.count; ++c) {
                // Only codes at least as long as code a can start with it. Equal lengths stay in
                // the comparison, so duplicate codes are caught too.
                if (c == a || l.len[c] == 0 || l.len[c] < l.len[a]) continue;
                // The longer code is cut to the length of the shorter one. With codes 1 and 11, 3
                // >> 1 gives 1, which equals the first code and would fail.
                EXPECT_NE(l.bits[c] >> (l.len[c] - l.len[a]), l.bits[a]) << "symbol " << a << " prefixes " << c;
            }
        }
        // For a prefix-free list a full sum means that no bit string is left over. The other lists
        // must stay strictly below it, so a wrong completeness flag fails in either direction.
        if (l.complete) EXPECT_EQ(kraft, uint64_t{1} << 24);
        else EXPECT_LT(kraft, uint64_t{1} << 24);
    }
}

// Checks the shape of the raw lists without building a table: a slot has a nonzero length exactly
// when the syntax allows its symbol. Both a missing code and a surplus one fail.
TEST(KavCMediaH264Cavlc, SymbolCountsAndUnusedSlotsFollowTheSyntax) {
    // coeff_token: TrailingOnes <= min(TotalCoeff, 3) and nothing else is missing.
    for (uint32_t tab = 0; tab < 4; ++tab)
        for (uint32_t tc = 0; tc <= 16; ++tc)
            for (uint32_t t1 = 0; t1 < 4; ++t1)
                EXPECT_EQ(kav_h264_coeffTokenLen[68 * tab + 4 * tc + t1] != 0, t1 <= tc) << tab << " " << tc << " " << t1;
    for (uint32_t tc = 0; tc <= 4; ++tc)
        for (uint32_t t1 = 0; t1 < 4; ++t1) EXPECT_EQ(kav_h264_chromaDcCoeffTokenLen[4 * tc + t1] != 0, t1 <= tc);
    for (uint32_t tc = 0; tc <= 8; ++tc)
        for (uint32_t t1 = 0; t1 < 4; ++t1) EXPECT_EQ(kav_h264_chromaDc422CoeffTokenLen[4 * tc + t1] != 0, t1 <= tc);
    // total_zeros: 0 .. maxNumCoeff - TotalCoeff; run_before: 0 .. zerosLeft (14 for the last row).
    for (uint32_t tc = 1; tc <= 15; ++tc)
        for (uint32_t z = 0; z < 16; ++z) EXPECT_EQ(kav_h264_totalZerosLen[16 * (tc - 1) + z] != 0, z <= 16 - tc);
    for (uint32_t tc = 1; tc <= 3; ++tc)
        for (uint32_t z = 0; z < 4; ++z) EXPECT_EQ(kav_h264_chromaDcTotalZerosLen[4 * (tc - 1) + z] != 0, z <= 4 - tc);
    for (uint32_t tc = 1; tc <= 7; ++tc)
        for (uint32_t z = 0; z < 8; ++z)
            EXPECT_EQ(kav_h264_chromaDc422TotalZerosLen[8 * (tc - 1) + z] != 0, z <= 8 - tc);
    for (uint32_t zl = 1; zl <= 7; ++zl)
        for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(kav_h264_runLen[16 * (zl - 1) + r] != 0, r <= (zl < 7 ? zl : 14));
    // The fixed-length table for nC >= 8: 6 bits, (TotalCoeff - 1) * 4 + TrailingOnes, 3 for TotalCoeff 0.
    for (uint32_t tc = 1; tc <= 16; ++tc)
        for (uint32_t t1 = 0; t1 <= (tc < 3 ? tc : 3); ++t1) {
            EXPECT_EQ(kav_h264_coeffTokenLen[68 * 3 + 4 * tc + t1], 6);
            EXPECT_EQ(kav_h264_coeffTokenBits[68 * 3 + 4 * tc + t1], (tc - 1) * 4 + t1);
        }
}

// Every used symbol of every list is written alone and read through its built table. The fixed
// seed keeps a failure repeatable.
TEST(KavCMediaH264Cavlc, EveryCodeDecodesBackToItsSymbol) {
    Tables tb;
    std::mt19937 rng(7);
    for (const List &l : lists(tb.t)) {
        SCOPED_TRACE(l.name);
        for (uint32_t j = 0; j < l.count; ++j) {
            if (l.len[j] == 0) continue;
            BitWriter w;
            w.u(l.len[j], l.bits[j]);
            w.u(32, rng());  // whatever follows must not change the symbol
            Reader r(w);
            EXPECT_EQ(KavCMedia_H264Vlc_read(l.vlc, &r.b), static_cast<int>(j));
            // The position must advance by the code length alone, although a table lookup may peek
            // at more bits than that.
            EXPECT_EQ(r.b.pos, l.len[j]);
        }
    }
}

TEST(KavCMediaH264Cavlc, BuiltTableShapes) {
    Tables tb;
    // Expected index widths of the two lookup levels. Together they cover the longest code of the
    // list: 16 bits for nC 0..1 split as 8 and 8, 14 bits for nC 2..3 as 8 and 6. A second width
    // of 0 means that one level is enough, as for the 9-bit total_zeros list.
    struct Case { const char *name; const KavCMedia_H264Vlc_t *v; uint32_t first, second; } cases[] = {
        {"nC 0..1", &tb.t.coeffToken[0], 8, 8},        {"nC 2..3", &tb.t.coeffToken[1], 8, 6},
        {"nC 4..7", &tb.t.coeffToken[2], 8, 2},        {"nC >= 8", &tb.t.coeffToken[3], 6, 0},
        {"chroma DC", &tb.t.chromaDcCoeffToken, 8, 0}, {"chroma DC 4:2:2", &tb.t.chromaDc422CoeffToken, 8, 5},
        {"total_zeros 1", &tb.t.totalZeros[0], 9, 0},  {"run_before > 6", &tb.t.runBefore[6], 8, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.v->firstBits, c.first);
        EXPECT_EQ(c.v->secondBits, c.second);
    }
}

TEST(KavCMediaH264Cavlc, BuildRefusesInconsistentLists) {
    // Each row breaks one rule of the builder. The value 4 needs three bits, not two; 11 starts
    // with 1; and 17 in 12 bits begins with 00000001, the whole 8-bit code before it. The last row
    // leaves bit strings unused and is still accepted, so an incomplete list is no error.
    struct Case { const char *name; std::vector<uint8_t> len, bits; kav_c_status_t st; } cases[] = {
        {"no symbols", {0, 0}, {0, 0}, KAV_FORMAT_ERR},
        {"length above 24", {25}, {1}, KAV_FORMAT_ERR},
        {"code wider than length", {2}, {4}, KAV_FORMAT_ERR},
        {"shared prefix", {1, 2}, {1, 3}, KAV_FORMAT_ERR},
        {"duplicate code", {3, 3}, {2, 2}, KAV_FORMAT_ERR},
        {"short code over a linked prefix", {8, 12}, {1, 17}, KAV_FORMAT_ERR},
        {"two levels fine", {1, 12, 12}, {1, 1, 0}, KAV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Left uninitialised on purpose of the check below: a null table after a refusal can only
        // have been set by the build call.
        KavCMedia_H264Vlc_t v;
        EXPECT_EQ(KavCMedia_H264Vlc_build(&v, c.len.data(), c.bits.data(), static_cast<uint32_t>(c.len.size())), c.st);
        if (c.st != KAV_OK) {
            EXPECT_EQ(v.table, nullptr);
        }
        // Runs after refused builds as well, so destroying must cope with the state a failed build
        // leaves.
        KavCMedia_H264Vlc_destroy(&v);
    }
}

// Round trip through the general reader with output in scan order. Each block is checked for its
// coefficient count, its levels and the exact number of bits consumed.
TEST(KavCMediaH264Cavlc, RandomBlocksOfEveryTableDecodeBack) {
    Tables tb;
    std::mt19937 rng(2026);
    // The nC values touch both ends of the lower ranges and go past 8 for the fixed-length table.
    // Negative values choose the chroma DC tables, and 15 coefficients stand for blocks without
    // their DC coefficient.
    struct Kind { const char *name; int nC, maxNumCoeff; } kinds[] = {
        {"nC 0", 0, 16}, {"nC 1", 1, 16}, {"nC 2", 2, 16}, {"nC 3", 3, 16},  {"nC 5", 5, 16},   {"nC 7", 7, 16},
        {"nC 8", 8, 16}, {"nC 16", 16, 16}, {"AC nC 0", 0, 15}, {"AC nC 4", 4, 15}, {"AC nC 9", 9, 15},
        {"chroma DC", -1, 4}, {"chroma DC 4:2:2", -2, 8},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        for (int iter = 0; iter < 3000; ++iter) {
            std::vector<int32_t> coeff(static_cast<size_t>(k.maxNumCoeff), 0);
            // A place stays zero when a draw from 0..3 is at least density. Density 0 therefore
            // gives an empty block, 2 fills about half and 4 fills every place, which is the case
            // where no total_zeros is coded.
            const uint32_t density = static_cast<uint32_t>(rng() % 5);  // empty to full blocks
            for (int32_t &c : coeff) {
                if (rng() % 4 >= density) continue;
                // Half of the nonzero levels are ones, which gives trailing ones a good chance.
                // One in eight ranges up to 2^26, far enough to need level prefixes above 15.
                const uint32_t kind = static_cast<uint32_t>(rng() % 8);
                int32_t mag = kind < 4 ? 1 : kind < 6 ? static_cast<int32_t>(1 + rng() % 20)
                              : kind < 7 ? static_cast<int32_t>(1 + rng() % 5000)
                                         : static_cast<int32_t>(1 + rng() % (1u << 26));  // long escapes
                c = (rng() & 1) ? -mag : mag;
            }
            BitWriter w;
            ASSERT_TRUE(writeBlock(w, coeff, k.nC, k.maxNumCoeff));
            // Taken before the random tail is added, so it marks where the reader has to stop.
            const size_t bits = w.bits();
            w.u(32, rng());
            Reader r(w);
            // The filler shows that the reader itself writes the zeros of the first maxNumCoeff
            // places. Places beyond those are cut off before the comparison and are not checked.
            std::vector<int32_t> out(16, 12345);
            int total = 0;
            for (int32_t c : coeff) total += c != 0;
            ASSERT_EQ(KavCMedia_H264Cavlc_readResidualBlock(&tb.t, &r.b, k.nC, out.data(), k.maxNumCoeff), total);
            out.resize(static_cast<size_t>(k.maxNumCoeff));
            ASSERT_EQ(out, coeff);
            ASSERT_EQ(r.b.pos, bits);
        }
    }
}

// Decodes one block with fresh tables and hands back the result code instead of asserting it, so
// callers can expect a refusal. The levels start at 99 and are worth examining only when the block
// was accepted.
std::vector<int32_t> decode(const BitWriter &w, int nC, int maxNumCoeff, int *ret, size_t *pos = nullptr) {
    Tables tb;
    Reader r(w);
    std::vector<int32_t> out(static_cast<size_t>(maxNumCoeff), 99);
    *ret = KavCMedia_H264Cavlc_readResidualBlock(&tb.t, &r.b, nC, out.data(), maxNumCoeff);
    if (pos) *pos = r.b.pos;
    return out;
}

// The coefficient syntax read a bit at a time, codes found by searching the
// lists: the oracle the table-driven decoder is held to on any bits, valid or
// not. Bits past the end read as zero; on a malformed block the reader stays
// past the last whole element read, with the code that failed unread.
struct PlainReader {
    // Held by reference, so the bytes must outlive the reader and must not be resized while it is
    // in use. Callers fill this struct by position, which makes the order of data, sizeBits and
    // pos matter.
    const std::vector<uint8_t> &data;
    size_t sizeBits, pos = 0;
    // Bits run from the top of each byte down: position 10 is byte 1 shifted right by 5. The bound
    // check comes first, so no position reads beyond the data.
    uint32_t bitAt(size_t p) const { return p < sizeBits ? (static_cast<uint32_t>(data[p >> 3]) >> (7 - (p & 7))) & 1u : 0u; }
    // Moves on even when it runs past the end, so pos can exceed sizeBits; callers use that to
    // tell that the data has run out. A count of 0 gives 0.
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bitAt(pos++);
        return v;
    }
    // The symbol whose code starts here, or -1 (the reader unmoved).
    int code(const uint8_t *len, const uint8_t *bits, int count) {
        // Starting at length 1 skips the unused slots, whose length is 0. The lists are
        // prefix-free, so at most one length can match and the search order does not affect the
        // result.
        for (int n = 1; n <= 24; ++n) {
            uint32_t v = 0;
            // Peeks without moving pos, which is what leaves a failed code unread. A code may be
            // completed by zeros past the end and then leaves pos beyond sizeBits.
            for (int i = 0; i < n; ++i) v = (v << 1) | bitAt(pos + static_cast<size_t>(i));
            for (int j = 0; j < count; ++j)
                if (len[j] == n && bits[j] == v) {
                    pos += static_cast<size_t>(n);
                    return j;
                }
        }
        return -1;
    }
};

// Levels in scan order into out (maxNumCoeff entries, cleared); TotalCoeff or -1.
int plainBlock(PlainReader &r, int nC, int maxNumCoeff, int32_t *out) {
    for (int i = 0; i < maxNumCoeff; ++i) out[i] = 0;
    int token;
    if (nC == -1) token = r.code(kav_h264_chromaDcCoeffTokenLen, kav_h264_chromaDcCoeffTokenBits, 20);
    else if (nC == -2) token = r.code(kav_h264_chromaDc422CoeffTokenLen, kav_h264_chromaDc422CoeffTokenBits, 36);
    else {
        // The four tables serve nC 0..1, 2..3, 4..7 and 8 upwards.
        const int tab = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
        token = r.code(kav_h264_coeffTokenLen + 68 * tab, kav_h264_coeffTokenBits + 68 * tab, 68);
    }
    if (token < 0) return -1;
    // Undoes the symbol layout: token 14 is TotalCoeff 3 with TrailingOnes 2.
    const int tc = token / 4, t1 = token % 4;
    if (tc == 0) return 0;
    // The shared tables can code 16 coefficients even for a block of 15. Refusing here keeps the
    // row indices and the writes to out within range; the token itself has already been consumed.
    if (tc > maxNumCoeff) return -1;
    int64_t level[16];
    // Blocks with more than 10 coefficients tend to have larger levels, so they start with a
    // one-bit suffix unless three trailing ones were coded.
    int suffixLength = tc > 10 && t1 < 3 ? 1 : 0;
    for (int i = 0; i < tc; ++i) {
        // Trailing ones come first and have magnitude 1, so only a sign bit is read, and they
        // leave suffixLength unchanged.
        if (i < t1) {
            level[i] = r.read(1) ? -1 : 1;
            continue;
        }
        // The zeros are counted by peeking. If no one bit turns up within 32 bits, pos still
        // stands at the start of the prefix, the position the table decoder is compared with.
        int prefix = 0;
        while (prefix < 32 && r.bitAt(r.pos + static_cast<size_t>(prefix)) == 0) ++prefix;
        if (prefix == 32) return -1;  // no level_prefix within 32 bits
        // The extra 1 steps over the one bit that ends the prefix.
        r.pos += static_cast<size_t>(prefix) + 1;
        int64_t levelCode = int64_t{prefix < 15 ? prefix : 15} << suffixLength;
        // Prefix 14 without a suffix length still takes 4 bits, and from 15 on the suffix is
        // prefix - 3 bits long. The longest accepted prefix, 31, reads 28 bits, which fits the
        // 32-bit result of read().
        if (prefix == 14 && suffixLength == 0) levelCode += r.read(4);
        else if (prefix >= 15) levelCode += r.read(prefix - 3);
        else if (suffixLength > 0) levelCode += r.read(suffixLength);
        if (prefix >= 15 && suffixLength == 0) levelCode += 15;
        // Keeps the escape ranges adjoining. Prefix 15 has a 12-bit suffix and covers 4096 codes,
        // so prefix 16 must start 4096 higher: 2^13 - 4096 = 4096.
        if (prefix >= 16) levelCode += (int64_t{1} << (prefix - 3)) - 4096;
        // With fewer than three trailing ones, the next level cannot be 1 or -1, or it would have
        // been counted among them. The codes are therefore shifted by 2, so that code 0 becomes
        // level 2.
        if (i == t1 && t1 < 3) levelCode += 2;
        // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
        level[i] = levelCode % 2 == 0 ? (levelCode + 2) / 2 : -(levelCode + 1) / 2;
        // This step must come before the threshold test. A first level of 4 then takes
        // suffixLength from 0 to 1 and, being above 3, on to 2 at once.
        if (suffixLength == 0) suffixLength = 1;
        const int64_t mag = level[i] < 0 ? -level[i] : level[i];
        // The threshold doubles with each step, 3, 6, 12, 24, 48, and the length stops growing at
        // 6.
        if (mag > (int64_t{3} << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }
    int zerosLeft = 0;
    // A full block has no room for zeros, so none are coded and zerosLeft stays 0.
    if (tc < maxNumCoeff) {
        if (maxNumCoeff == 4)
            zerosLeft = r.code(kav_h264_chromaDcTotalZerosLen + 4 * (tc - 1), kav_h264_chromaDcTotalZerosBits + 4 * (tc - 1), 4);
        else if (maxNumCoeff == 8)
            zerosLeft = r.code(kav_h264_chromaDc422TotalZerosLen + 8 * (tc - 1),
                               kav_h264_chromaDc422TotalZerosBits + 8 * (tc - 1), 8);
        else zerosLeft = r.code(kav_h264_totalZerosLen + 16 * (tc - 1), kav_h264_totalZerosBits + 16 * (tc - 1), 16);
        // A 15-coefficient block uses the rows made for 16, so one coefficient with 15 zeros can
        // be coded but does not fit. This check also keeps the placement loop below inside out.
        if (zerosLeft < 0 || tc + zerosLeft > maxNumCoeff) return -1;
    }
    int run[16] = {};
    // The loop leaves the last coefficient out because its run is not coded: it takes whatever
    // zeros remain. Once none remain, the other runs keep their initial 0.
    for (int i = 0; i < tc - 1 && zerosLeft > 0; ++i) {
        const int row = (zerosLeft < 7 ? zerosLeft : 7) - 1;
        run[i] = r.code(kav_h264_runLen + 16 * row, kav_h264_runBits + 16 * row, 16);
        // The row for more than 6 zeros holds runs up to 14, so a run of 14 can be read with only
        // 7 zeros left.
        if (run[i] < 0 || run[i] > zerosLeft) return -1;
        zerosLeft -= run[i];
    }
    run[tc - 1] = zerosLeft;
    int k = -1;
    // Levels were read from the highest frequency down, so placing starts with the last one read.
    // With levels 5, -1, 1, three zeros and runs 2, 0, the remaining run is 1; k becomes 1, 2 and
    // 5, giving 0, 1, -1, 0, 0, 5.
    for (int i = tc - 1; i >= 0; --i) {
        k += run[i] + 1;
        out[k] = static_cast<int32_t>(level[i]);
    }
    return tc;
}

// Runs `bits` (sizeBits of them) through the table decoder and the plain
// one, block after block as a slice's data is read, for one block kind and
// scan; any difference in result, reader position or written levels fails.
void expectSameAsPlain(const Tables &tb, std::vector<uint8_t> bytes, size_t sizeBits, int nC, int maxNumCoeff,
                       const uint8_t *scan, int step, const std::string &what) {
    // Cuts or extends the private copy to the bytes that hold sizeBits, plus 8 bytes of padding
    // for the decoder's loads.
    bytes.resize((sizeBits + 7) / 8 + 8, 0);
    // Also clears the tail of a partly used byte: with 13 bits, byte 1 keeps its upper 5. Both
    // readers then see the same zeros after the end.
    for (size_t i = sizeBits; i < 8 * bytes.size(); ++i)  // the data ends there: zero padding after it
        bytes[i >> 3] = static_cast<uint8_t>(bytes[i >> 3] & ~(0x80u >> (i & 7)));
    KavCMedia_H264Bits_t b;
    KavCMedia_H264Bits_init(&b, bytes.data(), (sizeBits + 7) / 8);
    // Initialisation takes whole bytes, so the exact bit length is set afterwards; otherwise the
    // two readers could disagree about where the data ends.
    b.sizeBits = sizeBits;
    PlainReader plain{bytes, sizeBits};
    for (int block = 0; block < 64; ++block) {
        int32_t want[16];
        const int wantTotal = plainBlock(plain, nC, maxNumCoeff, want);
        int32_t dst[64];
        // The destination is cleared for each block, since levels of the previous block would
        // otherwise show up as differences.
        for (int32_t &v : dst) v = 0;
        const int got = KavCMedia_H264Cavlc_readResidualBlockTo(&tb.t, &b, nC, dst, scan, step, maxNumCoeff);
        ASSERT_EQ(got, wantTotal) << what << ", block " << block;
        ASSERT_EQ(b.pos, plain.pos) << what << ", block " << block;
        int32_t expect[64] = {};
        // A refused block must leave the destination untouched: the expected places stay zero even
        // if the plain reader had decoded some levels before it failed.
        if (got > 0)
            for (int k = 0; k < maxNumCoeff; ++k) expect[scan[step * k]] = want[k];
        for (int k = 0; k < 64; ++k) ASSERT_EQ(dst[k], expect[k]) << what << ", block " << block << ", place " << k;
        // After a refusal there is no defined place to go on from. A block that ends exactly at
        // sizeBits does not stop the loop, so the next read starts wholly in the padding.
        if (got < 0 || b.pos > b.sizeBits) break;
    }
}

// Levels of a random block of every density and level size: mostly ones,
// some escapes (prefixes 15 and above).
std::vector<int32_t> randomLevels(std::mt19937 &rng, int maxNum) {
    std::vector<int32_t> coeff(static_cast<size_t>(maxNum), 0);
    // A value of 0 leaves every place zero and 4 fills them all, because the draw it is compared
    // with lies in 0..3.
    const uint32_t density = static_cast<uint32_t>(rng() % 5);  // empty to full
    for (int32_t &c : coeff) {
        if (rng() % 4 >= density) continue;
        const uint32_t size = static_cast<uint32_t>(rng() % 10);
        const int32_t mag = size < 4   ? 1
                            : size < 6 ? static_cast<int32_t>(1 + rng() % 20)
                            : size < 8 ? static_cast<int32_t>(1 + rng() % 200)
                            : size < 9 ? static_cast<int32_t>(1 + rng() % 5000)
                                       : static_cast<int32_t>(1 + rng() % (1u << 26));
        c = (rng() & 1) ? -mag : mag;
    }
    return coeff;
}

TEST(KavCMediaH264Cavlc, TableDecoderReadsAsThePlainSyntaxOnAnyBits) {
    Tables tb;
    std::mt19937 rng(50);
    // Step 4 takes every fourth place of an 8x8 scan, so the start offset 0..3 picks one of four
    // interleaved 4x4 blocks; offset 3 ends at 3 + 4 * 15 = 63, the last entry. The 15-level kinds
    // start one place into the scan and so skip the DC position.
    struct Kind { int nC, maxNumCoeff; const uint8_t *scan; int step; } kinds[] = {
        {0, 16, kav_h264_zigzag4x4, 1},       {1, 16, kav_h264_fieldScan4x4, 1}, {2, 16, kav_h264_zigzag8x8 + 1, 4},
        {3, 16, kav_h264_zigzag4x4, 1},       {4, 16, kav_h264_zigzag8x8 + 3, 4}, {7, 16, kav_h264_zigzag4x4, 1},
        {8, 16, kav_h264_identityScan, 1},    {16, 16, kav_h264_zigzag4x4, 1},   {0, 15, kav_h264_zigzag4x4 + 1, 1},
        {3, 15, kav_h264_zigzag4x4 + 1, 1},   {6, 15, kav_h264_fieldScan4x4 + 1, 1}, {12, 15, kav_h264_zigzag4x4 + 1, 1},
        {-1, 4, kav_h264_identityScan, 1},    {-2, 8, kav_h264_identityScan, 1},
    };
    for (const Kind &k : kinds) {
        const std::string name = "nC " + std::to_string(k.nC) + ", " + std::to_string(k.maxNumCoeff) + " levels";
        for (int iter = 0; iter < 1500; ++iter) {
            // Well-formed blocks of every density and level size (escapes, prefixes 15 and above), then
            // random bits; cut at every length for the end of data inside each element.
            BitWriter w;
            for (int blocks = 0; blocks < 3; ++blocks)
                ASSERT_TRUE(writeBlock(w, randomLevels(rng, k.maxNumCoeff), k.nC, k.maxNumCoeff));
            const size_t wellFormed = w.bits();
            for (int j = 0; j < 4; ++j) w.u(32, rng());
            // Every third run keeps the random tail. The others end anywhere from bit 0 to the
            // exact end of the written blocks; the + 1 makes that last case possible.
            const size_t cut = iter % 3 == 0 ? w.bits() : static_cast<size_t>(rng() % (wellFormed + 1));
            // A failed ASSERT in the helper returns only from the helper. This wrapper stops the
            // test at the first difference instead of reporting thousands that follow from it.
            ASSERT_NO_FATAL_FAILURE(
                expectSameAsPlain(tb, w.bytes(), cut, k.nC, k.maxNumCoeff, k.scan, k.step, name + " written"));
            // Random bits, thinned so that long zero runs (escapes, invalid codes) come often.
            std::vector<uint8_t> noise(static_cast<size_t>(1 + rng() % 40));
            // Each extra AND halves the share of one bits: with thin at 3 about one bit in 16 is
            // set.
            const uint32_t thin = static_cast<uint32_t>(rng() % 4);
            for (uint8_t &c : noise) {
                c = static_cast<uint8_t>(rng());
                for (uint32_t t = 0; t < thin; ++t) c = static_cast<uint8_t>(c & rng());
            }
            // Drops 0 to 7 bits so that the data can end inside a byte; at least one bit remains.
            const size_t bits = noise.size() * 8 - static_cast<size_t>(rng() % 8);
            ASSERT_NO_FATAL_FAILURE(expectSameAsPlain(tb, noise, bits, k.nC, k.maxNumCoeff, k.scan, k.step, name + " noise"));
        }
    }
}

// The window forms of the macroblock parsers, one per kind of block, against
// the writer, the general reader and the plain syntax reader: blocks read
// one after another from a window carried across them as the parsers carry
// it, from every bit offset, at every nC range.
struct WindowKind {
    const char *name;
    int maxNum, step;
    const uint8_t *scan;  // of block 0; block i of an 8x8 kind reads scan + i % 4
    std::vector<int> nCs;  // nC of the writer, -1 for chroma DC
    // The block size and step are template arguments of the function stored here, so maxNum and
    // step in the same row must repeat them. Otherwise the test would compare different places.
    int (*read)(const KavCMedia_H264CavlcTables_t *, const KavCMedia_H264Bits_t *, KavCMedia_H264CavlcWindow_t &,
                uint32_t, int32_t *, const uint8_t *);
};

const WindowKind kWindowKinds[] = {
    {"4x4", 16, 1, kav_h264_zigzag4x4, {0, 1, 2, 3, 4, 7, 8, 16}, KavCMedia_H264Cavlc_readBlock<16, 1>},
    {"8x8 by interleaved 4x4", 16, 4, kav_h264_zigzag8x8, {0, 1, 2, 3, 5, 6, 9, 13}, KavCMedia_H264Cavlc_readBlock<16, 4>},
    {"AC", 15, 1, kav_h264_fieldScan4x4 + 1, {0, 1, 2, 3, 4, 7, 8, 15}, KavCMedia_H264Cavlc_readBlock<15, 1>},
    {"4:2:0 chroma DC", 4, 1, kav_h264_identityScan, {-1}, KavCMedia_H264Cavlc_readBlock<4, 1>},
};

// The window forms take the number of a token table instead of nC. Every negative nC maps to the
// 4:2:0 chroma DC table, the only chroma kind in the list above.
uint32_t tokenTableOf(int nC) {
    return nC < 0 ? KAV_H264_CAVLC_CHROMA_DC : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

TEST(KavCMediaH264Cavlc, WindowFormsReadWrittenBlocksAsTheWriterAndTheGeneralReader) {
    Tables tb;
    std::mt19937 rng(0x3C3);
    for (const WindowKind &k : kWindowKinds) {
        for (int nC : k.nCs) {
            for (uint32_t offset = 0; offset < 8; ++offset) {
                const std::string what = std::string(k.name) + ", nC " + std::to_string(nC) + ", offset " +
                                         std::to_string(offset);
                for (int round = 0; round < 12; ++round) {
                    // A run of blocks as a macroblock has them, after `offset` bits of something else.
                    BitWriter w;
                    w.u(offset, rng());
                    constexpr int kBlocks = 16;
                    std::vector<std::vector<int32_t>> blocks;
                    std::vector<size_t> ends;
                    // The end of each block is recorded, so a reader that drifts is caught at the
                    // block where it happens and not at the end of the run.
                    for (int i = 0; i < kBlocks; ++i) {
                        blocks.push_back(randomLevels(rng, k.maxNum));
                        ASSERT_TRUE(writeBlock(w, blocks.back(), nC, k.maxNum));
                        ends.push_back(w.bits());
                    }
                    if (round % 2 == 0) w.u(64, (uint64_t{rng()} << 32) | rng());  // else the data ends with the last block
                    // Two readers over the same bits let the window form and the general reader
                    // advance independently.
                    Reader win(w), general(w);
                    win.b.pos = offset;
                    general.b.pos = offset;
                    KavCMedia_H264CavlcWindow_t window;
                    // From here the window carries the position. The window forms take the bit
                    // reader as const, so progress is read from window.pos() and win.b.pos stays
                    // at offset.
                    window.load(&win.b, offset);
                    for (int i = 0; i < kBlocks; ++i) {
                        // The interleaved kind cycles through the four start offsets, as the four
                        // 4x4 parts of an 8x8 block do.
                        const uint8_t *scan = k.step == 4 ? k.scan + i % 4 : k.scan;
                        int32_t got[64] = {}, old[64] = {}, want[64] = {};
                        int total = 0;
                        for (int j = 0; j < k.maxNum; ++j) {
                            want[scan[k.step * j]] = blocks[static_cast<size_t>(i)][static_cast<size_t>(j)];
                            total += blocks[static_cast<size_t>(i)][static_cast<size_t>(j)] != 0;
                        }
                        ASSERT_EQ(k.read(&tb.t, &win.b, window, tokenTableOf(nC), got, scan), total) << what << ", block " << i;
                        ASSERT_EQ(window.pos(), ends[static_cast<size_t>(i)]) << what << ", block " << i;
                        ASSERT_EQ(KavCMedia_H264Cavlc_readResidualBlockTo(&tb.t, &general.b, nC, old, scan, k.step, k.maxNum),
                                  total)
                            << what << ", block " << i;
                        ASSERT_EQ(general.b.pos, ends[static_cast<size_t>(i)]) << what << ", block " << i;
                        // All 64 places are compared, so a level written outside the block's own
                        // scan positions fails as well.
                        for (int j = 0; j < 64; ++j) {
                            ASSERT_EQ(got[j], want[j]) << what << ", block " << i << ", place " << j;
                            ASSERT_EQ(old[j], want[j]) << what << ", block " << i << ", place " << j;
                        }
                    }
                }
            }
        }
    }
}

// Holds the window forms to the plain reader on malformed and truncated data too, where the
// result, the position after a refusal and the untouched destination must agree.
TEST(KavCMediaH264Cavlc, WindowFormsReadAsThePlainSyntaxOnAnyBits) {
    Tables tb;
    std::mt19937 rng(0x3C4);
    for (const WindowKind &k : kWindowKinds) {
        for (int nC : k.nCs) {
            const std::string what = std::string(k.name) + ", nC " + std::to_string(nC);
            for (int iter = 0; iter < 400; ++iter) {
                // Random bits thinned so that long zero runs (escapes, invalid codes) come often, or
                // written blocks cut short; from any offset.
                std::vector<uint8_t> bytes;
                size_t sizeBits;
                if (iter % 2 == 0) {
                    bytes.resize(static_cast<size_t>(1 + rng() % 40));
                    const uint32_t thin = static_cast<uint32_t>(rng() % 4);
                    for (uint8_t &c : bytes) {
                        c = static_cast<uint8_t>(rng());
                        for (uint32_t t = 0; t < thin; ++t) c = static_cast<uint8_t>(c & rng());
                    }
                    sizeBits = 8 * bytes.size();
                } else {
                    BitWriter w;
                    w.u(static_cast<uint32_t>(rng() % 8), rng());
                    for (int i = 0; i < 4; ++i) ASSERT_TRUE(writeBlock(w, randomLevels(rng, k.maxNum), nC, k.maxNum));
                    bytes = w.bytes();
                    // The cut falls on a whole byte, at least 1 and at most the full length,
                    // because the reader is initialised with a byte count.
                    sizeBits = 8 * (1 + rng() % bytes.size());
                    bytes.resize(sizeBits / 8);
                }
                // The padding is added before the readers are set up, because a later resize could
                // move the bytes. It is not part of sizeBits.
                bytes.resize(bytes.size() + 8, 0);
                KavCMedia_H264Bits_t b;
                KavCMedia_H264Bits_init(&b, bytes.data(), sizeBits / 8);
                // The start is chosen independently of the offset the blocks were written at, so
                // they are often read out of step. That does no harm here: the plain reader gives
                // the expected outcome for any bits.
                const size_t start = rng() % 8;
                PlainReader plain{bytes, sizeBits, start};
                KavCMedia_H264CavlcWindow_t window;
                window.load(&b, start);
                for (int block = 0; block < 32; ++block) {
                    const uint8_t *scan = k.step == 4 ? k.scan + block % 4 : k.scan;
                    int32_t want[16];
                    const int wantTotal = plainBlock(plain, nC, k.maxNum, want);
                    int32_t got[64] = {};
                    const int total = k.read(&tb.t, &b, window, tokenTableOf(nC), got, scan);
                    ASSERT_EQ(total, wantTotal) << what << ", iteration " << iter << ", block " << block;
                    ASSERT_EQ(window.pos(), plain.pos) << what << ", iteration " << iter << ", block " << block;
                    int32_t expect[64] = {};
                    if (total > 0)
                        for (int j = 0; j < k.maxNum; ++j) expect[scan[k.step * j]] = want[j];
                    for (int j = 0; j < 64; ++j)
                        ASSERT_EQ(got[j], expect[j]) << what << ", iteration " << iter << ", block " << block << ", place " << j;
                    // Ends the run after a refusal or once the window has passed the data;
                    // reaching the end exactly still allows one read from the padding.
                    if (total < 0 || window.pos() > sizeBits) break;
                }
            }
        }
    }
}

TEST(KavCMediaH264Cavlc, HandWrittenBlocks) {
    int ret;
    size_t pos;
    {
        SCOPED_TRACE("coeff_token 1 with nC 0: an empty block of one bit");
        BitWriter w;
        w.u(8, 0x80);
        auto out = decode(w, 0, 16, &ret, &pos);
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pos, 1u);
        EXPECT_EQ(out, std::vector<int32_t>(16, 0));
    }
    {
        SCOPED_TRACE("levels 5, -1, 1 with total_zeros 3 and runs 2, 0");
        // Written by the encoder: TotalCoeff 3, TrailingOnes 0 (the highest frequency is 5).
        BitWriter e;
        ASSERT_TRUE(writeBlock(e, {0, 1, -1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 16));
        auto out = decode(e, 0, 16, &ret);
        EXPECT_EQ(ret, 3);
        EXPECT_EQ(out, (std::vector<int32_t>{0, 1, -1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("6-bit table refuses 000010 and 000111; 000011 is empty");
        // By the formula (TotalCoeff - 1) * 4 + TrailingOnes, 2 would be one coefficient with two
        // trailing ones and 7 two coefficients with three, both impossible. The value 3 would be
        // impossible in the same way and serves as the empty block.
        for (uint32_t code : {2u, 7u}) {
            BitWriter w;
            w.u(6, code);
            w.u(8, 0xFF);
            decode(w, 8, 16, &ret, &pos);
            EXPECT_EQ(ret, -1);
            // A refused token leaves the reader where it was, even though the whole 6-bit entry
            // was looked up.
            EXPECT_EQ(pos, 0u);
        }
        BitWriter w;
        w.u(6, 3);
        decode(w, 8, 16, &ret, &pos);
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pos, 6u);
    }
    {
        SCOPED_TRACE("total_zeros 15 with one coefficient in a 15-coefficient block");
        BitWriter w;
        w.u(2, 1);     // nC 0: TotalCoeff 1, TrailingOnes 1 = "01"
        w.bit(0);      // +1
        w.u(9, 1);     // total_zeros 15
        decode(w, 0, 15, &ret);
        EXPECT_EQ(ret, -1);
        BitWriter ok;
        ok.u(2, 1);
        ok.bit(0);
        ok.u(9, 1);
        // The same bits are valid in a 16-coefficient block: 15 zeros come first and the single 1
        // lands in the last place, index 15.
        auto out = decode(ok, 0, 16, &ret);
        EXPECT_EQ(ret, 1);
        EXPECT_EQ(out[15], 1);
    }
    {
        SCOPED_TRACE("run_before above zerosLeft");
        // TotalCoeff 2, TrailingOnes 2 ("001" with nC 0), signs, total_zeros 7 ("00001", TotalCoeff 2
        // row value... written from the list), then run_before 14 from the > 6 row.
        BitWriter w;
        w.u(3, 1);
        w.bit(0);
        w.bit(1);
        // Index 16 + 7 is the row for TotalCoeff 2 at 7 zeros. With more than 6 zeros left the
        // next run uses the seventh row, where 14 has a code but exceeds the 7 zeros available.
        w.u(kav_h264_totalZerosLen[16 + 7], kav_h264_totalZerosBits[16 + 7]);
        w.u(kav_h264_runLen[16 * 6 + 14], kav_h264_runBits[16 * 6 + 14]);
        decode(w, 0, 16, &ret);
        EXPECT_EQ(ret, -1);
    }
    {
        SCOPED_TRACE("TotalCoeff above maxNumCoeff");
        BitWriter w;
        // Symbol 67 is TotalCoeff 16 with three trailing ones, a valid token that is one
        // coefficient too many for a block of 15.
        ASSERT_TRUE(putCode(w, kav_h264_coeffTokenLen, kav_h264_coeffTokenBits, 4 * 16 + 3));
        decode(w, 0, 15, &ret);
        EXPECT_EQ(ret, -1);
    }
    {
        SCOPED_TRACE("coeff_token past the end: sixteen zeros are no code, the reader stays");
        BitWriter w;
        decode(w, 0, 16, &ret, &pos);
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(pos, 0u);
    }
    {
        SCOPED_TRACE("level prefix past the end of the data");
        BitWriter w;
        // Only zeros follow the token, first in the rest of its byte and then in the padding, so
        // the search for the end of the prefix finds no one bit.
        ASSERT_TRUE(putCode(w, kav_h264_coeffTokenLen, kav_h264_coeffTokenBits, 4 * 1 + 0));  // one level, not a trailing one
        decode(w, 0, 16, &ret);
        EXPECT_EQ(ret, -1);
    }
}

TEST(KavCMediaH264Cavlc, LevelPrefixEscapes) {
    // One coefficient that is not a trailing one, TotalCoeff 1 ("000101" with nC 0), so suffixLength 0
    // and the +2 of the first level applies. Each row writes the prefix and suffix by hand.
    struct Case { const char *name; int prefix; int suffixBits; uint32_t suffix; int32_t level; } cases[] = {
        {"prefix 13", 13, 0, 0, -8},                          // levelCode 13 + 2
        {"prefix 14 reads 4 bits", 14, 4, 5, -11},            // 14 + 5 + 2
        {"prefix 15 reads 12 bits and adds 15", 15, 12, 100, 67},  // 15 + 100 + 15 + 2
        {"prefix 16 reads 13 bits", 16, 13, 7, -2068},        // 15 + 7 + 15 + 4096 + 2
        {"prefix 20 reads 17 bits", 20, 17, 1, -63505},       // 15 + 1 + 15 + 131072 - 4096 + 2
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        w.u(6, 5);
        // Writing the value 1 in prefix + 1 bits gives exactly prefix zeros and the closing one.
        w.u(static_cast<uint32_t>(c.prefix) + 1, 1);
        w.u(static_cast<uint32_t>(c.suffixBits), c.suffix);
        w.u(1, 1);  // total_zeros 0
        // Repeats the level arithmetic for suffixLength 0 apart from both decoders. For prefix 14
        // with suffix 5 the code is 14 + 5 + 2 = 21, which is odd and gives -(22 / 2) = -11.
        int64_t code = (int64_t{c.prefix < 15 ? c.prefix : 15}) + c.suffix;
        if (c.prefix >= 15) code += 15;
        if (c.prefix >= 16) code += (int64_t{1} << (c.prefix - 3)) - 4096;
        code += 2;
        const int64_t want = (code & 1) ? -((code + 1) / 2) : (code + 2) / 2;
        EXPECT_EQ(want, c.level);  // the formula against the worked value
        int ret;
        size_t pos;
        auto out = decode(w, 0, 16, &ret, &pos);
        EXPECT_EQ(ret, 1);
        EXPECT_EQ(out[0], want);
        // Token, prefix zeros, closing one, suffix and the one-bit total_zeros. For prefix 20 that
        // is 6 + 20 + 1 + 17 + 1 = 45 bits.
        EXPECT_EQ(pos, 6u + static_cast<size_t>(c.prefix) + 1 + static_cast<size_t>(c.suffixBits) + 1);
    }
}

TEST(KavCMediaH264Cavlc, LongestPrefixGivesNoOverflow) {
    // A 31-zero prefix then ones: the largest level the window allows.
    BitWriter w;
    w.u(6, 5);
    w.u(31, 0);
    w.bit(1);
    // Prefix 31 takes a 28-bit suffix, here all ones. The code comes to 2^29 - 4065, which is odd
    // and gives the level -(2^28 - 2032), well within 32 bits.
    w.u(28, (1u << 28) - 1);
    // The first of these ones is the code for total_zeros 0, which a block with one coefficient
    // still needs.
    w.u(8, 0xFF);
    int ret;
    auto out = decode(w, 0, 16, &ret);
    EXPECT_EQ(ret, 1);
    // Widened before taking the magnitude, so even the smallest 32-bit value would not overflow. A
    // result that had wrapped or lost its top bits would be likely to fall below the bound.
    EXPECT_GT(std::abs(static_cast<int64_t>(out[0])), int64_t{1} << 27);
}

}  // namespace
