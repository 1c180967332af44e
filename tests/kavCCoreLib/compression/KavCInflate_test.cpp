#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/compression/KavCInflate_internal.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"

#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavCompressionTestUtil.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kavcomp::BitBuilder;
using kavcomp::Bytes;
using kavcomp::Decoded;
using kavcomp::StreamKind;

namespace {

// Fixed-code literal/length and distance codes (RFC 1951 section 3.2.6).
void fixedSymbol(BitBuilder &b, uint32_t sym) {
    if (sym < 144) b.code(0x30 + sym, 8);
    else if (sym < 256) b.code(0x190 + sym - 144, 9);
    else if (sym < 280) b.code(sym - 256, 7);
    else b.code(0xC0 + sym - 280, 8);
}

Bytes fixedBlock(const std::vector<uint32_t> &symbols, bool final = true) {
    BitBuilder b;
    b.bits(final ? 1 : 0, 1);
    b.bits(1, 2);
    for (uint32_t s : symbols) fixedSymbol(b, s);
    return b.take();
}

}  // namespace

TEST(KavCInflate, HandMadeStreams) {
    struct Case {
        const char *name;
        Bytes input;
        uint32_t limit;
        kav_c_status_t status;
        std::string output;
        uint32_t consumed;
    };
    // 'a', then length 258 (symbol 285) at distance 1 (distance symbol 0), end.
    BitBuilder run;
    run.bits(1, 1);
    run.bits(1, 2);
    fixedSymbol(run, 'a');
    fixedSymbol(run, 285);
    run.code(0, 5);
    fixedSymbol(run, 256);
    const Bytes runBytes = run.take();

    BitBuilder far;
    far.bits(1, 1);
    far.bits(1, 2);
    fixedSymbol(far, 'a');
    fixedSymbol(far, 257);
    far.code(1, 5);  // distance 2, one byte produced
    fixedSymbol(far, 256);

    BitBuilder sym286;
    sym286.bits(1, 1);
    sym286.bits(1, 2);
    fixedSymbol(sym286, 286);

    BitBuilder dist30;
    dist30.bits(1, 1);
    dist30.bits(1, 2);
    fixedSymbol(dist30, 'a');
    fixedSymbol(dist30, 257);
    dist30.code(30, 5);

    BitBuilder btype3;
    btype3.bits(1, 1);
    btype3.bits(3, 2);

    std::vector<uint32_t> eleven(11, 'x');
    eleven.push_back(256);
    std::vector<uint32_t> ten(10, 'x');
    ten.push_back(256);

    const Case cases[] = {
        {"empty stored final block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 100, KAV_OK, "", 5},
        {"stored NLEN not the complement", {0x01, 0x00, 0x00, 0xFF, 0xFE}, 100, KAV_FORMAT_ERR, "", 0},
        {"stored block cut short", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a'}, 100, KAV_FORMAT_ERR, "", 0},
        {"stored block past the limit", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a'}, 2, KAV_MEM_ERR, "", 0},
        {"stored then fixed", {0x00, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i', 0x03, 0x00}, 100, KAV_OK, "hi", 9},
        {"distance 1 length 258 repeats the byte", runBytes, 1000, KAV_OK, std::string(259, 'a'),
         static_cast<uint32_t>(runBytes.size())},
        {"distance past the output", far.take(), 100, KAV_FORMAT_ERR, "", 0},
        {"literal/length symbol 286", sym286.take(), 100, KAV_FORMAT_ERR, "", 0},
        {"distance symbol 30", dist30.take(), 100, KAV_FORMAT_ERR, "", 0},
        {"block type 3", btype3.take(), 100, KAV_FORMAT_ERR, "", 0},
        {"no final block", fixedBlock({'a', 256}, false), 100, KAV_FORMAT_ERR, "", 0},
        {"empty input", {}, 100, KAV_FORMAT_ERR, "", 0},
        {"eleven bytes over a limit of ten", fixedBlock(eleven), 10, KAV_MEM_ERR, "", 0},
        {"ten bytes at a limit of ten", fixedBlock(ten), 10, KAV_OK, std::string(10, 'x'),
         static_cast<uint32_t>(fixedBlock(ten).size())},
        {"a limit of zero and no output", {0x03, 0x00}, 0, KAV_OK, "", 2},
    };
    for (const Case &c : cases) {
        for (StreamKind kind : kavcomp::kAllStreamKinds) {
            SCOPED_TRACE(std::string(c.name) + " via " + kavcomp::kindName(kind));
            const Decoded d = kavcomp::inflateVia(kind, c.input, c.limit);
            ASSERT_EQ(d.status, c.status);
            if (c.status != KAV_OK) continue;
            EXPECT_EQ(std::string(d.output.begin(), d.output.end()), c.output);
            EXPECT_EQ(d.consumed, c.consumed);
            EXPECT_EQ(d.positionAfter, c.consumed);
        }
    }
}

TEST(KavCInflate, DynamicBlockHeaders) {
    // A code-length code where symbols 0, 1, 2 and 18 have 2-bit codes.
    auto header = [](BitBuilder &b) {
        b.bits(1, 1);
        b.bits(2, 2);
        b.bits(0, 5);   // HLIT: 257 codes
        b.bits(0, 5);   // HDIST: 1 code
        b.bits(14, 4);  // HCLEN: 18 code-length code lengths
        const uint8_t lens[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
        for (uint8_t l : lens) b.bits(l, 3);
    };
    {
        SCOPED_TRACE("incomplete literal and distance codes are accepted");
        BitBuilder b;
        header(b);
        b.code(3, 2); b.bits(86, 7);   // 97 zeros
        b.code(2, 2);                  // symbol 97: length 2
        b.code(3, 2); b.bits(127, 7);  // 138 zeros
        b.code(3, 2); b.bits(9, 7);    // 20 zeros
        b.code(2, 2);                  // symbol 256: length 2
        b.code(1, 2);                  // the one distance code: length 1
        b.code(0, 2);                  // 'a'
        b.code(1, 2);                  // end of block
        const Decoded d = kavcomp::inflateVia(StreamKind::kMemory, b.take(), 100);
        ASSERT_EQ(d.status, KAV_OK);
        EXPECT_EQ(std::string(d.output.begin(), d.output.end()), "a");
    }
    {
        SCOPED_TRACE("repeat of the previous length as the first symbol");
        BitBuilder b;
        b.bits(1, 1);
        b.bits(2, 2);
        b.bits(0, 5);
        b.bits(0, 5);
        b.bits(0, 4);  // 4 lengths: 16, 17, 18, 0
        b.bits(1, 3); b.bits(0, 3); b.bits(0, 3); b.bits(1, 3);
        b.code(1, 1);  // symbol 16 (0 has code 0, 16 has code 1)
        b.bits(0, 2);
        EXPECT_EQ(kavcomp::inflateVia(StreamKind::kMemory, b.take(), 100).status, KAV_FORMAT_ERR);
    }
    {
        SCOPED_TRACE("over-subscribed code-length code");
        BitBuilder b;
        b.bits(1, 1);
        b.bits(2, 2);
        b.bits(0, 5);
        b.bits(0, 5);
        b.bits(0, 4);
        b.bits(1, 3); b.bits(1, 3); b.bits(1, 3); b.bits(0, 3);
        b.bits(0, 16);
        EXPECT_EQ(kavcomp::inflateVia(StreamKind::kMemory, b.take(), 100).status, KAV_FORMAT_ERR);
    }
    {
        SCOPED_TRACE("repeat running past the total");
        BitBuilder b;
        header(b);
        b.code(3, 2); b.bits(127, 7);
        b.code(3, 2); b.bits(127, 7);
        b.code(3, 2); b.bits(0, 7);  // 138 + 138 + 11 > 258
        EXPECT_EQ(kavcomp::inflateVia(StreamKind::kMemory, b.take(), 100).status, KAV_FORMAT_ERR);
    }
    {
        // With the most codes a header can ask for (288 + 32 = 320 lengths)
        // the third run of 138 zeros would write 94 entries past them.
        SCOPED_TRACE("runs of 138 zeros past 320 lengths");
        BitBuilder b;
        b.bits(1, 1);
        b.bits(2, 2);
        b.bits(31, 5);  // HLIT: 288 codes
        b.bits(31, 5);  // HDIST: 32 codes
        b.bits(0, 4);   // 4 lengths: 16, 17, 18, 0
        b.bits(0, 3); b.bits(0, 3); b.bits(1, 3); b.bits(1, 3);  // 0 has code 0, 18 code 1
        for (int i = 0; i < 3; ++i) {
            b.code(1, 1);
            b.bits(127, 7);
        }
        b.bits(0, 16);
        EXPECT_EQ(kavcomp::inflateVia(StreamKind::kMemory, b.take(), 100).status, KAV_FORMAT_ERR);
    }
}

// Code 16 repeats the previous length; after a run of zeros (17 or 18) that
// is 0, not the last non-zero length before the run. Copying the wrong one
// here would give four literal codes of length 1, an over-subscribed code.
TEST(KavCInflate, RepeatAfterARunOfZerosCopiesZero) {
    struct Case { const char *name; uint32_t runSymbol; uint32_t runExtra; uint32_t runBits; uint32_t runLength; };
    const Case cases[] = {
        {"16 after 17", 17, 0, 3, 3},   // 3 zeros
        {"16 after 18", 18, 0, 7, 11},  // 11 zeros
    };
    // Code-length code: symbols 1, 16, 17 and 18 with 2-bit codes 00, 01, 10, 11.
    auto lengthCode = [](uint32_t sym) { return sym == 1 ? 0u : sym - 15; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BitBuilder b;
        b.bits(1, 1);
        b.bits(2, 2);
        b.bits(0, 5);   // HLIT: 257 codes
        b.bits(0, 5);   // HDIST: 1 code
        b.bits(14, 4);  // 18 code-length code lengths, up to symbol 1
        const uint8_t lens[18] = {2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        for (uint8_t l : lens) b.bits(l, 3);
        b.code(lengthCode(18), 2); b.bits(86, 7);         // 0..96: zeros
        b.code(lengthCode(1), 2);                         // 97 ('a'): length 1
        b.code(lengthCode(c.runSymbol), 2); b.bits(c.runExtra, c.runBits);  // a run of zeros
        b.code(lengthCode(16), 2); b.bits(0, 2);          // three copies of the previous length: 0
        uint32_t left = 256 - (98 + c.runLength + 3);     // zeros up to symbol 255
        while (left > 0) {
            if (left >= 11) {
                const uint32_t n = left > 138 ? 138 : left;
                b.code(lengthCode(18), 2); b.bits(n - 11, 7);
                left -= n;
            } else {
                const uint32_t n = left > 10 ? 10 : left;
                ASSERT_GE(n, 3u);
                b.code(lengthCode(17), 2); b.bits(n - 3, 3);
                left -= n;
            }
        }
        b.code(lengthCode(1), 2);  // 256: length 1
        b.code(lengthCode(1), 2);  // the one distance code: length 1
        b.code(0, 1);              // 'a'
        b.code(1, 1);              // end of block
        const Decoded d = kavcomp::inflateVia(StreamKind::kMemory, b.take(), 100);
        ASSERT_EQ(d.status, KAV_OK);
        EXPECT_EQ(std::string(d.output.begin(), d.output.end()), "a");
    }
}

TEST(KavCInflate, ArgumentChecks) {
    uint8_t *out = nullptr;
    uint32_t size = 0;
    void *reader = KavCMemStream_createReader(nullptr, 0);
    EXPECT_EQ(KavCDecompress_Deflater_decompress(nullptr, 10, &out, &size, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCDecompress_Deflater_decompress(reader, 10, nullptr, &size, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCDecompress_Deflater_decompress(reader, 10, &out, nullptr, nullptr), KAV_PARAM_ERR);
    KavCMemStream_delete(&reader);
}

TEST(KavCHuffmanCanonical, CountsAndRefusals) {
    const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};  // RFC 1951 section 3.2.2 example
    uint32_t bl[16], next[16], longest = 0;
    ASSERT_EQ(KavCCompression_HuffmanCanonical_computeNextCodePerLength(lengths, 8, bl, next, &longest), KAV_OK);
    EXPECT_EQ(longest, 4u);
    EXPECT_EQ(bl[2], 1u);
    EXPECT_EQ(bl[3], 5u);
    EXPECT_EQ(next[2], 0u);
    EXPECT_EQ(next[3], 2u);
    EXPECT_EQ(next[4], 14u);
    const uint8_t tooLong[] = {16};
    EXPECT_EQ(KavCCompression_HuffmanCanonical_computeNextCodePerLength(tooLong, 1, bl, next, &longest),
              KAV_FORMAT_ERR);
    const uint8_t over[] = {1, 1, 1};
    EXPECT_EQ(KavCCompression_HuffmanCanonical_computeNextCodePerLength(over, 3, bl, next, &longest),
              KAV_FORMAT_ERR);

    KavCDecoder_HuffmanTable_t table;
    uint8_t many[289] = {};
    EXPECT_EQ(KavCDecoder_Huffman_buildDecodeTable(many, 289, &table), KAV_PARAM_ERR);
    ASSERT_EQ(KavCDecoder_Huffman_buildDecodeTable(lengths, 8, &table), KAV_OK);
    // Codes of the example: F=00, A=010 ... E=110, G=1110, H=1111; decode "H F A".
    BitBuilder b;
    b.code(0xF, 4);
    b.code(0x0, 2);
    b.code(0x2, 3);
    const Bytes bits = b.take();
    void *reader = KavCMemStream_createReader(bits.data(), static_cast<uint32_t>(bits.size()));
    KavCIoStream_Bit_Reader_t r;
    KavCIoStream_Bit_Reader_init(&r, reader);
    uint16_t sym = 0;
    ASSERT_TRUE(KavCDecoder_Huffman_decodeSymbol(&table, &r, &sym));
    EXPECT_EQ(sym, 7);
    ASSERT_TRUE(KavCDecoder_Huffman_decodeSymbol(&table, &r, &sym));
    EXPECT_EQ(sym, 5);
    ASSERT_TRUE(KavCDecoder_Huffman_decodeSymbol(&table, &r, &sym));
    EXPECT_EQ(sym, 0);
    KavCMemStream_delete(&reader);
}

// Differential decoding against python3's zlib over a table of inputs,
// every level and strategy, raw and framed.
TEST(KavCInflate, MatchesPythonZlib) {
    const std::vector<Bytes> inputs = kavcomp::sampleInputs();
    std::vector<kavcomp::PyCompressed> samples;
    ASSERT_TRUE(kavcomp::pythonSamples(&samples));
    ASSERT_FALSE(samples.empty());
    for (const kavcomp::PyCompressed &s : samples) {
        SCOPED_TRACE(s.label);
        const Bytes &plain = inputs[s.input];
        if (s.wbits < 0) {
            Bytes withTail = s.data;
            withTail.insert(withTail.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x55});
            for (StreamKind kind : kavcomp::kAllStreamKinds) {
                SCOPED_TRACE(kavcomp::kindName(kind));
                const Decoded d = kavcomp::inflateVia(kind, withTail, UINT32_MAX);
                ASSERT_EQ(d.status, KAV_OK);
                ASSERT_EQ(d.output, plain);
                EXPECT_EQ(d.consumed, s.data.size());
                EXPECT_EQ(d.positionAfter, s.data.size());
            }
            // The output limit, hit exactly and missed by one byte.
            EXPECT_EQ(kavcomp::inflateVia(StreamKind::kMemory, s.data, static_cast<uint32_t>(plain.size())).status,
                      KAV_OK);
            if (!plain.empty()) {
                EXPECT_EQ(kavcomp::inflateVia(StreamKind::kMemory, s.data,
                                              static_cast<uint32_t>(plain.size() - 1)).status,
                          KAV_MEM_ERR);
            }
        }
    }
}

TEST(KavCInflate, TruncatedInputIsAFormatError) {
    const std::vector<Bytes> inputs = kavcomp::sampleInputs();
    std::vector<kavcomp::PyCompressed> samples;
    ASSERT_TRUE(kavcomp::pythonSamples(&samples));
    kavtest::Rng rng(7);
    for (const kavcomp::PyCompressed &s : samples) {
        if (s.wbits > 0 || s.data.size() < 2) continue;
        SCOPED_TRACE(s.label);
        for (int i = 0; i < 6; ++i) {
            const size_t cut = i == 0 ? s.data.size() - 1 : rng.below(s.data.size());
            const Bytes part(s.data.begin(), s.data.begin() + static_cast<ptrdiff_t>(cut));
            for (StreamKind kind : kavcomp::kAllStreamKinds) {
                // The byte-at-a-time readers on the smaller samples only.
                if (kind != StreamKind::kMemory && s.data.size() > 20000) continue;
                ASSERT_EQ(kavcomp::inflateVia(kind, part, UINT32_MAX).status, KAV_FORMAT_ERR) << cut;
            }
        }
    }
}

// Damaged data: whatever zlib accepts we accept with the same output and
// length; nothing crashes or reads out of bounds.
TEST(KavCInflate, CorruptedInputAgreesWithPythonWhereItSucceeds) {
    int agreed = 0;
    for (const auto &c : kavtest::oracleCases("zlib_damaged", 5, 100)) {
        const std::string text = kavtest::oracleBytes(c[0]);
        const Bytes damaged(text.begin(), text.end());
        SCOPED_TRACE(c[0].substr(0, 40));
        const Decoded d = kavcomp::inflateVia(StreamKind::kMemory, damaged, 1u << 24);
        if (c[1] != "ok") continue;
        ++agreed;
        ASSERT_EQ(d.status, KAV_OK);
        EXPECT_EQ(std::to_string(d.consumed), c[2]);
        EXPECT_EQ(std::to_string(d.output.size()), c[3]);
        uint8_t digest[32];
        ASSERT_EQ(KavCSha256_hash(d.output.data(), d.output.size(), digest), KAV_OK);
        EXPECT_EQ(kavtest::hexOf(digest, sizeof digest), c[4]);
    }
    EXPECT_GT(agreed, 0);
}

#if defined(KAV_TEST_HOOKS)
namespace {

// Codes that make the largest decoding tables (tools/inflate_table_bounds.py
// finds them): codes per length, shortest first, given to the symbols in order.
struct LargestCode {
    const char *name;
    KavCInflateTableKind_t kind;
    uint32_t entries;
    std::vector<std::pair<uint32_t, uint32_t>> countsPerLength;  // {length, count}
};
const LargestCode kLargestCodes[] = {
    {"literal/length", KAV_INFLATE_TABLE_LIT, KAV_INFLATE_LIT_TABLE_ENTRIES, {{12, 3}, {13, 1}, {14, 9}, {15, 275}}},
    {"distance", KAV_INFLATE_TABLE_DIST, KAV_INFLATE_DIST_TABLE_ENTRIES,
     {{9, 2}, {10, 7}, {11, 1}, {12, 17}, {13, 1}, {14, 1}, {15, 3}}},
};

std::vector<uint8_t> lengthsOf(const LargestCode &c) {
    std::vector<uint8_t> lengths;
    for (const auto &[length, count] : c.countsPerLength)
        lengths.insert(lengths.end(), count, static_cast<uint8_t>(length));
    return lengths;
}

// Canonical codes of RFC 1951 section 3.2.2 for these lengths.
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t> &lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    for (int l = 1; l < 16; ++l) next[l] = (next[l - 1] + count[l - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

}  // namespace

// Each table goes into an array of exactly the proven size (ASan watches its
// end): the largest codes fill it to the last entry, random accepted codes
// stay within it.
TEST(KavCInflateTables, LargestCodesFillTheProvenBoundAndNoMore) {
    for (const LargestCode &c : kLargestCodes) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> lengths = lengthsOf(c);
        std::vector<uint32_t> table(c.entries);
        uint32_t used = 0;
        const uint32_t n = static_cast<uint32_t>(lengths.size());
        ASSERT_EQ(_kav_inflate_build_table(lengths.data(), n, c.kind, table.data(), &used), KAV_OK);
        EXPECT_EQ(used, c.entries);
    }
    kavtest::Rng rng(1951);
    for (int round = 0; round < 3000; ++round) {
        const bool lit = round % 2 == 0;
        const uint32_t n = lit ? 288 : 32;
        // Lengths picked at random, longest first where the code space is
        // running out, so complete and incomplete codes of every shape occur.
        std::vector<uint8_t> lengths(n, 0);
        uint32_t space = 1u << 15;
        const uint32_t shortest = 1 + static_cast<uint32_t>(rng.below(15));
        for (uint32_t s = 0; s < n; ++s) {
            if (rng.below(8) == 0) continue;
            uint32_t l = shortest + static_cast<uint32_t>(rng.below(16 - shortest));
            while (l < 15 && (1u << (15 - l)) > space) ++l;
            if ((1u << (15 - l)) > space) break;
            space -= 1u << (15 - l);
            lengths[s] = static_cast<uint8_t>(l);
        }
        std::vector<uint32_t> table(lit ? KAV_INFLATE_LIT_TABLE_ENTRIES : KAV_INFLATE_DIST_TABLE_ENTRIES);
        uint32_t used = 0;
        ASSERT_EQ(_kav_inflate_build_table(lengths.data(), n, lit ? KAV_INFLATE_TABLE_LIT : KAV_INFLATE_TABLE_DIST,
                                           table.data(), &used),
                  KAV_OK);
        ASSERT_LE(used, table.size());
    }
    // The code-length code never needs a second level.
    const uint8_t cl[19] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    std::vector<uint32_t> clTable(KAV_INFLATE_CL_TABLE_ENTRIES);
    uint32_t used = 0;
    ASSERT_EQ(_kav_inflate_build_table(cl, 19, KAV_INFLATE_TABLE_CL, clTable.data(), &used), KAV_OK);
    EXPECT_EQ(used, KAV_INFLATE_CL_TABLE_ENTRIES);
}

// A dynamic block declaring both largest codes decodes through every input
// path, its codes reaching into the second-level tables; the symbols past
// RFC 1951's, with the longest codes, are still refused.
TEST(KavCInflateTables, BlocksWithTheLargestCodes) {
    const std::vector<uint8_t> lit = lengthsOf(kLargestCodes[0]);
    const std::vector<uint8_t> dist = lengthsOf(kLargestCodes[1]);
    ASSERT_EQ(lit.size(), 288u);
    ASSERT_EQ(dist.size(), 32u);
    const std::vector<uint32_t> litCodes = canonicalCodes(lit), distCodes = canonicalCodes(dist);
    struct Symbol { bool distance; uint32_t symbol; uint32_t extra, extraBits; };
    struct Case { const char *name; std::vector<Symbol> body; kav_c_status_t status; std::string output; };
    const Case kCases[] = {
        {"literals and matches through both levels",
         {{false, 0, 0, 0}, {false, 'a', 0, 0}, {false, 257, 0, 0}, {true, 0, 0, 0},  // 12 and 15 bits; 3 at 1 (9 bits)
          {false, 258, 0, 0}, {true, 4, 0, 1}, {false, 256, 0, 0}},                   // 4 at 5 (10 bits)
         KAV_OK, std::string("\0aaaa\0aaa", 9)},
        {"literal/length symbol 286", {{false, 'a', 0, 0}, {false, 286, 0, 0}}, KAV_FORMAT_ERR, ""},
        {"distance symbol 30", {{false, 'a', 0, 0}, {false, 257, 0, 0}, {true, 30, 0, 0}}, KAV_FORMAT_ERR, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // A final dynamic block with 288 literal/length and 32 distance
        // codes, and all 19 code-length code lengths 5 bits, so that each
        // code-length symbol s has the code s.
        BitBuilder b;
        const uint32_t header[][2] = {{1, 1}, {2, 2}, {31, 5}, {31, 5}, {15, 4}};
        for (const auto &[value, count] : header) b.bits(value, count);
        for (int i = 0; i < 19; ++i) b.bits(5, 3);
        for (uint8_t l : lit) b.code(l, 5);
        for (uint8_t l : dist) b.code(l, 5);
        for (const Symbol &s : c.body) {
            if (s.distance) b.code(distCodes[s.symbol], dist[s.symbol]);
            else b.code(litCodes[s.symbol], lit[s.symbol]);
            b.bits(s.extra, s.extraBits);
        }
        b.bits(0, 32);  // room for a reader that looks ahead
        const Bytes input = b.take();
        for (StreamKind kind : kavcomp::kAllStreamKinds) {
            SCOPED_TRACE(kavcomp::kindName(kind));
            const Decoded d = kavcomp::inflateVia(kind, input, 1000);
            EXPECT_EQ(d.status, c.status);
            if (c.status == KAV_OK) {
                EXPECT_EQ(std::string(d.output.begin(), d.output.end()), c.output);
            }
        }
    }
}
#endif
