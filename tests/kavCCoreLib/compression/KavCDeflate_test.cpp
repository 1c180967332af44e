/*
 * Checks the compressor in two layers: the tokens chosen by the cost-based LZ77 parse, and the
 * bytes written for them as one fixed-Huffman block. Each layer has a plain reference here, and
 * the output of one feeds the other, so a mismatch can be traced to the parse or to the encoding.
 * Round trips through the inflater and Python's zlib then confirm that the streams decode. The
 * configuration and code costs used by the helpers have to agree with the compressor's own, or the
 * byte comparisons fail. Further tests cover bad arguments, wide elements, wide windows and
 * failing streams.
 */
#include "kavCCoreLib/compression/KavCDeflate.h"

#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavCompressionTestUtil.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kavcomp::Bytes;

namespace {

Bytes compress(const Bytes &in) {
    // An empty vector may return a null data pointer, and the compressor refuses null even with
    // length zero, so empty input is passed as the address of this byte.
    static const uint8_t kNothing = 0;
    void *w = KavCMemStream_createWriter();
    EXPECT_EQ(KavCCompress_Deflater_compress(in.empty() ? &kNothing : in.data(), static_cast<uint32_t>(in.size()), w),
              KAV_OK);
    // The bytes are copied out before the stream holding them is deleted.
    Bytes out(KavCMemStream_writerData(w), KavCMemStream_writerData(w) + KavCMemStream_writerLength(w));
    KavCMemStream_delete(&w);
    return out;
}

// Code lengths of deflate's fixed block: literals 0 to 143 take 8 bits, 144 to 255 take 9, symbols
// 256 to 279 take 7 and 280 to 287 take 8; distances take 5. All 288 symbols are needed, also
// those no valid stream uses, because the canonical codes are derived from the full set.
struct FixedLengths {
    uint8_t lit[288];
    uint8_t dist[32];
    FixedLengths() {
        std::memset(lit, 8, 144);
        std::memset(lit + 144, 9, 112);
        std::memset(lit + 256, 7, 24);
        std::memset(lit + 280, 8, 8);
        std::memset(dist, 5, 32);
    }
};

// In order: window, shortest match, longest match, hash bits, chain limit, element size. The
// reference parse below has the same values written into it, so the two must change together.
const KavCEncoder_Lz77_Config_t kDeflateConfig = {32768, 3, 258, 15, 32, 1};

std::vector<KavCEncoder_Lz77_Token_t> parse(const Bytes &in, const KavCEncoder_Lz77_Config_t &config = kDeflateConfig) {
    FixedLengths f;
    // The context points into f, which therefore has to live until the parse returns.
    KavCDeflateLz77CostCtx_t ctx{f.lit, f.dist};
    KavCEncoder_Lz77_Token_t *tokens = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(KavCEncoder_Lz77_parseOptimal(&config, in.data(), static_cast<uint32_t>(in.size()), deflateLiteralCost,
                                            deflateMatchCost, &ctx, &tokens, &count),
              KAV_OK);
    // The parser allocates the token array and the caller frees it, so it is copied first.
    std::vector<KavCEncoder_Lz77_Token_t> v(tokens, tokens + count);
    kav_mem_free(tokens);
    return v;
}

// The parse written the plain way, whole input at once, as the reference
// for inputs that fit one segment.
std::vector<KavCEncoder_Lz77_Token_t> referenceParse(const Bytes &d) {
    FixedLengths f;
    KavCDeflateLz77CostCtx_t ctx{f.lit, f.dist};
    const uint32_t n = static_cast<uint32_t>(d.size());
    // head holds the latest position for each hash and link the one before it with the same hash;
    // UINT32_MAX ends a chain.
    std::vector<uint32_t> head(1u << 15, UINT32_MAX), link(n, UINT32_MAX);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> cand(n);
    for (uint32_t j = 0; j < n; ++j) {
        // Positions with fewer than three bytes left can neither be hashed nor start a match.
        if (n - j < 3) continue;
        // FNV-1a over three bytes, cut to 15 bits. The hash affects the result: colliding
        // positions use up chain visits, so another hash could lead to other candidates.
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < 3; ++i) h = (h ^ d[j + i]) * 16777619u;
        h &= (1u << 15) - 1;
        const uint32_t maxLen = std::min<uint32_t>(258, n - j);
        uint32_t p = head[h];
        // Every visited entry counts towards the 32, also one that gives no match.
        for (uint32_t ex = 0; p != UINT32_MAX && ex < 32; ++ex) {
            // Entries further along a chain are older, so once one is out of the window the rest
            // are too.
            if (j - p > 32768) break;
            // The source may run past j into the bytes being matched; that is how a run matches
            // itself at distance 1.
            uint32_t len = 0;
            while (len < maxLen && d[p + len] == d[j + len]) ++len;
            if (len >= 3) cand[j].push_back({len, j - p});
            // No older entry can be longer, and it would be further away.
            if (len == maxLen) break;
            p = link[p];
        }
        link[j] = head[h];
        head[h] = j;
    }
    // cost[k] is the least number of bits for coding everything from k to the end, so cost[n] is 0
    // and the loop must run backwards.
    std::vector<uint64_t> cost(n + 1, 0);
    std::vector<int> pick(n, -1);
    for (uint32_t k = n; k-- > 0;) {
        // The literal is the starting choice and a match must be strictly cheaper, so ties go to
        // the literal, then to the nearer candidate. With fixed codes, a match of 3 at distance 1
        // takes 7 + 5 = 12 bits against 24 for three 8-bit literals.
        uint64_t best = deflateLiteralCost(&d[k], &ctx) + cost[k + 1];
        for (size_t c = 0; c < cand[k].size(); ++c) {
            // A candidate is tried at its full length alone, never shortened.
            const uint64_t t = deflateMatchCost(cand[k][c].first, cand[k][c].second, &ctx) + cost[k + cand[k][c].first];
            if (t < best) {
                best = t;
                pick[k] = static_cast<int>(c);
            }
        }
        cost[k] = best;
    }
    std::vector<KavCEncoder_Lz77_Token_t> out;
    // Follows the choices from the front; positions inside a chosen match are stepped over, and
    // their own picks go unused.
    for (uint32_t k = 0; k < n;) {
        if (pick[k] < 0) {
            // A length of 0 marks a literal. The fields are position, length, distance and
            // literal.
            out.push_back({k, 0, 0, d[k]});
            ++k;
        } else {
            const auto &c = cand[k][static_cast<size_t>(pick[k])];
            out.push_back({k, c.first, c.second, 0});
            k += c.first;
        }
    }
    return out;
}

bool sameTokens(const std::vector<KavCEncoder_Lz77_Token_t> &a, const std::vector<KavCEncoder_Lz77_Token_t> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].position != b[i].position || a[i].length != b[i].length || a[i].distance != b[i].distance ||
            a[i].literal != b[i].literal)
            return false;
    return true;
}

// Writes tokens with the public bit writer, a bit per code bit, as the
// reference encoding of one fixed-Huffman block.
Bytes encodeReference(const std::vector<KavCEncoder_Lz77_Token_t> &tokens) {
    FixedLengths f;
    uint16_t lit[288], dist[32];
    EXPECT_EQ(KavCEncoder_Huffman_buildEncodeTable(f.lit, 288, lit), KAV_OK);
    EXPECT_EQ(KavCEncoder_Huffman_buildEncodeTable(f.dist, 32, dist), KAV_OK);
    void *m = KavCMemStream_createWriter();
    KavCIoStream_Bit_Writer_t w;
    KavCIoStream_Bit_Writer_init(&w, m);
    // Block header: the final-block bit, then type 1, fixed Huffman codes, in two bits.
    KavCIoStream_Bit_Writer_writeBits(&w, 1, 1);
    KavCIoStream_Bit_Writer_writeBits(&w, 1, 2);
    for (const auto &t : tokens) {
        if (t.length == 0) {
            KavCEncoder_Huffman_writeCode(&w, lit[t.literal], f.lit[t.literal]);
            continue;
        }
        // Finds the last length code whose base does not exceed the length. Length 20 falls in the
        // code based at 19, symbol 269, and the remainder 1 goes into its two extra bits.
        uint32_t j = 0;
        while (j + 1 < 29 && KAV_DEFLATE_LENGTH_BASE[j + 1] <= t.length) ++j;
        KavCEncoder_Huffman_writeCode(&w, lit[257 + j], f.lit[257 + j]);
        KavCIoStream_Bit_Writer_writeBits(&w, t.length - KAV_DEFLATE_LENGTH_BASE[j], KAV_DEFLATE_LENGTH_EXTRA[j]);
        // The same search for distances: 6 falls in code 4, based at 5, with the remainder 1 in
        // one extra bit.
        uint32_t k = 0;
        while (k + 1 < 30 && KAV_DEFLATE_DIST_BASE[k + 1] <= t.distance) ++k;
        KavCEncoder_Huffman_writeCode(&w, dist[k], 5);
        KavCIoStream_Bit_Writer_writeBits(&w, t.distance - KAV_DEFLATE_DIST_BASE[k], KAV_DEFLATE_DIST_EXTRA[k]);
    }
    // Symbol 256 ends the block.
    KavCEncoder_Huffman_writeCode(&w, lit[256], 7);
    // The last code need not end on a byte boundary, so the writer is finished before the bytes
    // are read.
    KavCIoStream_Bit_Writer_finish(&w);
    Bytes out(KavCMemStream_writerData(m), KavCMemStream_writerData(m) + KavCMemStream_writerLength(m));
    KavCMemStream_delete(&m);
    return out;
}

}  // namespace

TEST(KavCDeflate, EmptyInputIsTheShortestBlock) {
    // Ten bits: 1 for final, 1 and 0 for type 1 with the low bit first, and seven zeros for symbol
    // 256. Padding fills the second byte.
    EXPECT_EQ(compress({}), (Bytes{0x03, 0x00}));
}

TEST(KavCDeflate, ParseShapes) {
    {
        SCOPED_TRACE("a run codes as one literal and distance-1 matches");
        const auto t = parse(Bytes(1000, 'z'));
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[0].length, 0u);
        for (size_t i = 1; i < t.size(); ++i) {
            EXPECT_GT(t[i].length, 0u);
            EXPECT_EQ(t[i].distance, 1u);
        }
    }
    {
        SCOPED_TRACE("a repeated pair is too short to match");
        const std::string s = "abxyab";
        for (const auto &t : parse(Bytes(s.begin(), s.end()))) EXPECT_EQ(t.length, 0u);
    }
    kavtest::Rng rng(5);
    // One distance at the edge of the window and one just past it. Random filler makes the planted
    // 40-byte copy practically the sole long repeat.
    for (uint32_t distance : {32768u, 32769u}) {
        SCOPED_TRACE(distance);
        Bytes d(40000);
        rng.fill(d.data(), d.size());
        std::memcpy(&d[distance], &d[0], 40);
        bool found = false;
        for (const auto &t : parse(d)) {
            EXPECT_LE(t.distance, 32768u);
            if (t.position == distance && t.distance == distance) found = true;
        }
        EXPECT_EQ(found, distance == 32768u);
    }
}

TEST(KavCDeflate, OneSegmentParsesAsTheWholeAndEncodesAsTheReference) {
    std::vector<Bytes> inputs = kavcomp::sampleInputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes &in = inputs[i];
        // The reference treats the input as one piece, so it is comparable only up to one segment.
        // Empty input has its own test.
        if (in.empty() || in.size() > KAV_LZ77_SEGMENT || in.size() > 130000) continue;
        SCOPED_TRACE(i);
        const auto tokens = parse(in);
        EXPECT_TRUE(sameTokens(tokens, referenceParse(in)));
        EXPECT_EQ(compress(in), encodeReference(tokens));
    }
}

// Desktop-like data, where chains are mostly copies of one another: a few
// tiles repeated in every order with scattered one-byte changes, runs longer
// than the longest match at many periods, and stretches of one byte. The
// compressor's shortcuts (lengths carried along chains and along runs,
// repeated lengths dropped) must give exactly the plain parse.
TEST(KavCDeflate, RepetitiveInputsParseAsTheReference) {
    kavtest::Rng rng(37);
    Bytes tiles[6];
    for (Bytes &t : tiles) {
        // Tiles are 8 to 47 bytes long.
        t.resize(8 + rng.below(40));
        rng.fill(t.data(), t.size());
    }
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        Bytes d;
        while (d.size() < 25000) {
            // Variant 0 draws tiles alone; variant 1 mixes in periodic runs and single-byte
            // stretches.
            switch (rng.below(variant == 0 ? 2 : 4)) {
            case 0:
            case 1: {
                const Bytes &t = tiles[rng.below(6)];
                d.insert(d.end(), t.begin(), t.end());
                // About one copy in five gets one bit flipped; the index counts back from the end
                // and stays within the copy just added.
                if (rng.below(5) == 0) d[d.size() - 1 - rng.below(static_cast<uint32_t>(t.size()))] ^= 0x10;
                break;
            }
            case 2: {
                const size_t period = 1 + rng.below(40), from = d.size();
                for (size_t i = 0; i < period; ++i) d.push_back(static_cast<uint8_t>(rng.below(256)));
                // Reading from the start of the period while appending repeats it 200 to 899 bytes
                // further, so a run can exceed the longest match of 258.
                for (size_t i = 0, more = 200 + rng.below(700); i < more; ++i) d.push_back(d[from + i]);
                break;
            }
            default:
                d.insert(d.end(), 100 + rng.below(600), static_cast<uint8_t>(rng.below(3)));
                break;
            }
        }
        const auto reference = referenceParse(d);
        EXPECT_TRUE(sameTokens(parse(d), reference));
        EXPECT_EQ(compress(d), encodeReference(reference));
    }
}

TEST(KavCDeflate, RoundTripsThroughInflateAndPythonZlib) {
    std::vector<Bytes> inputs = kavcomp::sampleInputs();
    kavtest::Rng rng(99);
    Bytes big(KAV_LZ77_SEGMENT * 2 + 12345);  // several segments, matches across their ends
    // In every 251 bytes, 200 follow a pattern of period 7 and 51 are random.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251 < 200 ? 'a' + (i % 7) : rng.below(256));
    inputs.push_back(big);
    std::vector<Bytes> compressed;
    for (const Bytes &in : inputs) {
        compressed.push_back(compress(in));
        const kavcomp::Decoded d = kavcomp::inflateVia(kavcomp::StreamKind::kMemory, compressed.back(), UINT32_MAX);
        ASSERT_EQ(d.status, KAV_OK);
        EXPECT_EQ(d.output, in);
        // Everything written must be consumed, so trailing bytes after the final block would fail
        // here.
        EXPECT_EQ(d.consumed, compressed.back().size());
    }
    // The last entry belongs to big. Its random fifth costs 8 or 9 bits a byte, roughly 21% of the
    // input, which leaves room for the matches below a third.
    EXPECT_LT(compressed.back().size(), big.size() / 3);
    // Without the tools the test ends here, having checked the round trip through the inflater
    // alone.
    if (!kavtest::canRunTools()) return;
    std::vector<kavcomp::PyDecoded> py;
    // In zlib, -15 selects raw deflate without header or checksum, with a 32 KB window.
    ASSERT_TRUE(kavcomp::pythonDecompressAll(compressed, -15, &py));
    ASSERT_EQ(py.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(py[i].ok) << i;
        EXPECT_EQ(py[i].output, inputs[i]) << i;
    }
}

TEST(KavCDeflate, ParseArgumentChecks) {
    FixedLengths f;
    KavCDeflateLz77CostCtx_t ctx{f.lit, f.dist};
    KavCEncoder_Lz77_Token_t *tokens = nullptr;
    // Starts non-zero so that the empty parse below is seen to write its zero.
    uint32_t count = 7;
    const uint8_t data[4] = {1, 2, 3, 4};
    struct Case { const char *name; KavCEncoder_Lz77_Config_t config; };
    // Each row departs from kDeflateConfig in one respect, so a refusal can be put down to that.
    const Case bad[] = {
        {"hash bits 31", {32768, 3, 258, 31, 32, 1}},
        {"hash bits 0", {32768, 3, 258, 0, 32, 1}},
        {"chain limit 0", {32768, 3, 258, 15, 0, 1}},
        {"min match 0", {32768, 0, 258, 15, 32, 1}},
        {"max below min", {32768, 4, 3, 15, 32, 1}},
        {"window 0", {0, 3, 258, 15, 32, 1}},
        {"element size 0", {32768, 3, 258, 15, 32, 0}},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KavCEncoder_Lz77_parseOptimal(&c.config, data, 4, deflateLiteralCost, deflateMatchCost, &ctx,
                                                &tokens, &count),
                  KAV_PARAM_ERR);
    }
    // Empty input is a success with no token array, so there is nothing to free.
    EXPECT_EQ(KavCEncoder_Lz77_parseOptimal(&kDeflateConfig, data, 0, deflateLiteralCost, deflateMatchCost, &ctx,
                                            &tokens, &count),
              KAV_OK);
    EXPECT_EQ(tokens, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(KavCCompress_Deflater_compress(nullptr, 0, &ctx), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCompress_Deflater_compress(data, 4, nullptr), KAV_PARAM_ERR);
}

TEST(KavCDeflate, WideElementsMatchWholeElements) {
    // Two-byte elements: a repeat shifted by one byte is no match.
    const KavCEncoder_Lz77_Config_t config = {1024, 2, 64, 10, 8, 2};
    // Six elements are parsed: (1,2) (3,4) (1,2) (3,4) (9,1) (2,3); the thirteenth byte is left
    // out. The last repeat starts at odd offset 9, so its bytes pair up differently.
    const Bytes d = {1, 2, 3, 4, 1, 2, 3, 4, 9, 1, 2, 3, 4};
    FixedLengths f;
    KavCEncoder_Lz77_Token_t *tokens = nullptr;
    uint32_t count = 0;
    // Flat costs make the outcome plain: one match at 10 beats two literals at 32.
    auto lit = [](const uint8_t *, void *) -> uint32_t { return 16; };
    auto match = [](uint32_t, uint32_t, void *) -> uint32_t { return 10; };
    ASSERT_EQ(KavCEncoder_Lz77_parseOptimal(&config, d.data(), 6, lit, match, nullptr, &tokens, &count), KAV_OK);
    ASSERT_EQ(count, 5u);  // two literals, elements 2..3 repeating elements 0..1, two literals
    // Positions, lengths and distances count elements, so position 2 is byte 4.
    EXPECT_EQ(tokens[2].position, 2u);
    EXPECT_EQ(tokens[2].length, 2u);
    EXPECT_EQ(tokens[2].distance, 2u);
    EXPECT_EQ(tokens[0].literal, 0);  // not one-byte elements
    kav_mem_free(tokens);
    (void)f;
}

TEST(KavCDeflate, FailingStreamGivesIoError) {
    const Bytes in(5000, 'q');
    void *reader = KavCMemStream_createReader(in.data(), 10);  // a reader refuses writes
    EXPECT_EQ(KavCCompress_Deflater_compress(in.data(), static_cast<uint32_t>(in.size()), reader), KAV_IO_ERR);
    KavCMemStream_delete(&reader);
}

TEST(KavCHuffmanEncode, CanonicalCodesAndBitOrder) {
    const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
    uint16_t codes[8];
    ASSERT_EQ(KavCEncoder_Huffman_buildEncodeTable(lengths, 8, codes), KAV_OK);
    // One code of 2 bits, five of 3 and two of 4. The first codes are 0, then (0 + 1) x 2 = 2,
    // then (2 + 5) x 2 = 14, handed out in symbol order within each length.
    const uint16_t expected[] = {2, 3, 4, 5, 6, 0, 14, 15};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(codes[i], expected[i]) << i;
    // One bit gives two codes, so three of that length cannot exist.
    const uint8_t over[] = {1, 1, 1};
    EXPECT_EQ(KavCEncoder_Huffman_buildEncodeTable(over, 3, codes), KAV_FORMAT_ERR);
    void *m = KavCMemStream_createWriter();
    KavCIoStream_Bit_Writer_t w;
    KavCIoStream_Bit_Writer_init(&w, m);
    ASSERT_EQ(KavCEncoder_Huffman_writeCode(&w, 0x0E, 4), KAV_OK);  // 1110, first bit lowest
    ASSERT_EQ(KavCEncoder_Huffman_writeCode(&w, 0x0, 4), KAV_OK);
    // Two 4-bit codes complete a byte, which reaches the stream without finishing the writer. The
    // first code fills the low half as 1, 1, 1, 0, giving 0x07.
    ASSERT_EQ(KavCMemStream_writerLength(m), 1u);
    EXPECT_EQ(KavCMemStream_writerData(m)[0], 0x07);
    KavCMemStream_delete(&m);
}

TEST(KavCDeflate, WideWindowsParseAlike) {
    // A window past 16 bits takes the parse's wide candidate records; on
    // input shorter than either window both parse the same.
    std::vector<Bytes> inputs = kavcomp::sampleInputs();
    for (const Bytes &in : inputs) {
        // Up to 32768 bytes, no distance exceeds 32767, so neither window excludes anything.
        if (in.empty() || in.size() > 32768) continue;
        KavCEncoder_Lz77_Config_t wide = kDeflateConfig;
        wide.window_size = 1u << 20;
        EXPECT_TRUE(sameTokens(parse(in, wide), parse(in))) << in.size();
    }
    kavtest::Rng rng(8);
    Bytes mixed(30000);
    for (auto &b : mixed) b = static_cast<uint8_t>('a' + rng.below(4));
    KavCEncoder_Lz77_Config_t wide = kDeflateConfig;
    wide.window_size = 70000;
    wide.max_match = 70000;  // and lengths past 16 bits
    EXPECT_TRUE(sameTokens(referenceParse(mixed), parse(mixed)));
    const auto tokens = parse(mixed, wide);
    size_t covered = 0;
    // With matches longer than 258 allowed, the reference no longer applies; the check left is
    // that the token lengths add up to the whole input.
    for (const auto &t : tokens) covered += t.length == 0 ? 1 : t.length;
    EXPECT_EQ(covered, mixed.size());
}
