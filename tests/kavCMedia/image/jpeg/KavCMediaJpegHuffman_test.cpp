/*
 * Checks the JPEG entropy-decoding layers: Huffman tables, the bit reader and the byte source
 * below it. The Huffman round-trip tests work against an independent model: canonicalCodes derives
 * the codes from a table's lists, BitWriter packs them into stuffed bytes, and the decoder must
 * return the same symbols. Data runs from a byte buffer through a source and a bit reader into the
 * decode calls, so a source is set up before the reader that draws on it. The remaining tests use
 * small handmade inputs to fix the edge cases: refused lists, markers, the end of data, null
 * arguments and window refills.
 */
#include "kavCMedia/image/jpeg/KavCMediaJpegHuffman.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegSource.h"

#include "kavCCoreLib/io/KavCMemStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Packs codes MSB first with JPEG byte stuffing, the way an encoder writes
// entropy data, and pads the last byte with 1 bits.
struct BitWriter {
    // acc holds the n bits of the unfinished byte, with n from 0 to 7 between calls. A finished
    // byte goes to out at once.
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t code, int size) {
        for (int i = size - 1; i >= 0; --i) {
            acc = (acc << 1) | ((code >> i) & 1);
            if (++n == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                // The comparison sees just this byte because acc is cleared after every eighth
                // bit. A zero after 0xFF tells the reader that it is data and not the start of a
                // marker.
                if (acc == 0xFF) out.push_back(0);
                acc = 0;
                n = 0;
            }
        }
    }
    // Writes nothing when the last byte is already complete. Going through put means a padded byte
    // that becomes 0xFF is stuffed too.
    void flush() {
        while (n != 0) put(1, 1);
    }
};

// Canonical codes of a BITS/HUFFVAL list (T.81 Annex C), by symbol.
void canonicalCodes(const uint8_t *bits, const uint8_t *values, uint16_t code[256], uint8_t size[256]) {
    // Size 0 marks a symbol the table lacks. Its entry in code is left unset, so callers may look
    // up only symbols taken from values.
    std::memset(size, 0, 256);
    uint32_t c = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
        // Codes of one length are consecutive, and k runs on through values across the lengths.
        // With counts 0, 1, 5, 1 the single 2-bit code is 00, the 3-bit codes are 010 to 110, and
        // the 4-bit code is 1110.
        for (int i = 0; i < bits[l - 1]; ++i, ++k, ++c) {
            code[values[k]] = static_cast<uint16_t>(c);
            size[values[k]] = static_cast<uint8_t>(l);
        }
        // Moving to the next length appends a zero bit to the next free code, which keeps shorter
        // codes from being prefixes of longer ones. This must happen for lengths without codes as
        // well.
        c <<= 1;
    }
}

TEST(KavCMediaJpegHuffman, EverySymbolOfTheStandardTablesRoundTrips) {
    for (int t = 0; t < 4; ++t) {
        // t selects DC luminance, DC chrominance, AC luminance and AC chrominance, in that order.
        const bool isAc = t >= 2, chroma = t & 1;
        SCOPED_TRACE(t);
        const uint8_t *bits = nullptr, *values = nullptr;
        uint32_t count = 0;
        KavCMedia_JpegHuffman_standard(isAc, chroma, &bits, &values, &count);
        ASSERT_NE(bits, nullptr);
        // A DC table has the 12 size categories 0 to 11. An AC table has 16 runs times 10 sizes,
        // plus end of block and the run of 16 zeros: 162.
        EXPECT_EQ(count, isAc ? 162u : 12u);
        KavCMedia_JpegHuffmanTable_t table;
        ASSERT_EQ(KavCMedia_JpegHuffman_buildStandard(&table, isAc, chroma), KAV_OK);
        EXPECT_TRUE(table.defined);
        uint16_t code[256];
        uint8_t size[256];
        canonicalCodes(bits, values, code, size);
        // Every symbol in table order, then again in reverse, in one stream.
        BitWriter w;
        std::vector<int> order;
        for (uint32_t i = 0; i < count; ++i) order.push_back(values[i]);
        // The decrement sits in the condition so that the unsigned index visits count - 1 down to
        // 0 and stops without wrapping. The reverse pass gives the symbols different neighbours in
        // the bit stream.
        for (uint32_t i = count; i-- > 0;) order.push_back(values[i]);
        for (int s : order) w.put(code[s], size[s]);
        w.flush();
        KavCMedia_JpegSource_t src;
        KavCMedia_JpegSource_initMemory(&src, w.out.data(), static_cast<uint32_t>(w.out.size()));
        KavCMedia_JpegBitReader_t br;
        KavCMedia_JpegBitReader_init(&br, &src);
        // An ASSERT stops at the first mismatch, since after one wrong code length the reader is
        // out of step and later symbols mean nothing.
        for (int s : order) ASSERT_EQ(KavCMedia_JpegHuffman_decode(&table, &br), s);
    }
    // The symbol counts of the published tables (T.81 Tables K.3 to K.6).
    const uint8_t *bits = nullptr, *values = nullptr;
    uint32_t count = 0;
    KavCMedia_JpegHuffman_standard(true, false, &bits, &values, &count);
    // bits[15] is the number of 16-bit codes, and values[161] is the last of the 162 symbols.
    EXPECT_EQ(bits[15], 0x7D);
    EXPECT_EQ(values[161], 0xFA);
    KavCMedia_JpegHuffman_standard(true, true, &bits, &values, &count);
    EXPECT_EQ(bits[15], 0x77);
    EXPECT_EQ(values[0], 0x00);
}

// Each symbol followed by the extra bits its low four bits announce, at
// both ends of their range and the first positive value: one lookup must
// give the symbol, the extended value and drop exactly the bits both took,
// for codes with bits that fit the lookahead and for those that do not.
TEST(KavCMediaJpegHuffman, SymbolsWithTheirExtraBitsDecodeAsValues) {
    for (int t = 0; t < 4; ++t) {
        const bool isAc = t >= 2, chroma = t & 1;
        SCOPED_TRACE(t);
        const uint8_t *bits = nullptr, *values = nullptr;
        uint32_t count = 0;
        KavCMedia_JpegHuffman_standard(isAc, chroma, &bits, &values, &count);
        KavCMedia_JpegHuffmanTable_t table;
        ASSERT_EQ(KavCMedia_JpegHuffman_buildStandard(&table, isAc, chroma), KAV_OK);
        uint16_t code[256];
        uint8_t size[256];
        canonicalCodes(bits, values, code, size);
        struct Coded {
            int symbol;
            int32_t value;
        };
        std::vector<Coded> order;
        BitWriter w;
        for (uint32_t i = 0; i < count; ++i) {
            const int sym = values[i], s = sym & 15;
            // For s = 3 the raw values are 0, 4 and 7. For s = 0 all three are 0, so the same bare
            // code is written three times; the test for zero avoids a shift by -1.
            const uint32_t raws[] = {0, s == 0 ? 0u : 1u << (s - 1), (1u << s) - 1};
            for (uint32_t raw : raws) {
                w.put(code[sym], size[sym]);
                w.put(raw, s);
                // Raw values with a clear top bit stand for negatives. With s = 3, raw 0 gives 0 -
                // 8 + 1 = -7, while 4 and 7 stay as they are.
                const int32_t v = s == 0 ? 0 : raw >= (1u << (s - 1)) ? int32_t(raw) : int32_t(raw) - (1 << s) + 1;
                order.push_back({sym, v});
            }
        }
        w.flush();
        KavCMedia_JpegSource_t src;
        KavCMedia_JpegSource_initMemory(&src, w.out.data(), static_cast<uint32_t>(w.out.size()));
        KavCMedia_JpegBitReader_t br;
        KavCMedia_JpegBitReader_init(&br, &src);
        for (const Coded &c : order) {
            // No case expects 12345, so a call that leaves value unwritten fails, including for
            // symbols without extra bits, where 0 must be stored.
            int32_t value = 12345;
            ASSERT_EQ(KavCMedia_JpegHuffman_decodeValue(&table, &br, &value), c.symbol);
            ASSERT_EQ(value, c.value) << "symbol " << c.symbol;
        }
        // All the bits decoded were really in the buffer; none were zeros supplied past its end.
        EXPECT_FALSE(KavCMedia_JpegBitReader_overrun(&br));
    }
}

TEST(KavCMediaJpegHuffman, BuildRefusesBadLists) {
    struct Case {
        const char *name;
        uint8_t bits[16];
        uint32_t count;
        kav_c_status_t status;
    };
    const Case cases[] = {
        {"all zero", {0}, 0, KAV_FORMAT_ERR},
        {"sum 257", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, KAV_FORMAT_ERR},  // patched below
        {"count differs", {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 11, KAV_FORMAT_ERR},
        {"three 1-bit codes", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, KAV_FORMAT_ERR},
        {"one 1-bit code", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, KAV_OK},
        {"two 16-bit codes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 2, KAV_OK},
    };
    uint8_t values[256];
    for (int i = 0; i < 256; ++i) values[i] = static_cast<uint8_t>(i);
    // Each case is copied, so the patch below can change it although the array is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (std::strcmp(c.name, "sum 257") == 0) {
            // A count is a byte and holds at most 255, so 257 symbols have to be split over two
            // lengths. That is one more than values has entries.
            c.bits[14] = 255;
            c.bits[15] = 2;
            c.count = 257;
        }
        KavCMedia_JpegHuffmanTable_t table;
        // Makes defined nonzero beforehand, so finding it false shows that the build cleared it.
        std::memset(&table, 0x5A, sizeof table);
        EXPECT_EQ(KavCMedia_JpegHuffman_build(&table, c.bits, values, c.count), c.status);
        // Of the cases listed, just the three 1-bit codes get this far: the counts fit, but only
        // two 1-bit codes exist. The cases left out are refused for their count, and for them the
        // state of the table is not checked.
        if (c.status != KAV_OK && c.count != 0 && c.count <= 256 && std::strcmp(c.name, "count differs") != 0) {
            EXPECT_FALSE(table.defined);
        }
    }
    KavCMedia_JpegHuffmanTable_t table;
    const uint8_t bits[16] = {1};
    EXPECT_EQ(KavCMedia_JpegHuffman_build(nullptr, bits, values, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_JpegHuffman_build(&table, nullptr, values, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCMedia_JpegHuffman_build(&table, bits, nullptr, 1), KAV_PARAM_ERR);
}

TEST(KavCMediaJpegHuffman, OneOneBitCodeDecodesOnlyZeroPrefixes) {
    const uint8_t bits[16] = {1};
    const uint8_t values[1] = {5};
    KavCMedia_JpegHuffmanTable_t table;
    ASSERT_EQ(KavCMedia_JpegHuffman_build(&table, bits, values, 1), KAV_OK);
    for (int p = 0; p < 256; ++p) {
        // The sole code is the bit 0. A lookup index with a clear top bit starts with it and gives
        // length 1 whatever bits follow; setting the top bit gives a prefix no code matches,
        // marked by length 0.
        EXPECT_EQ(table.lookLength[p], 1);
        EXPECT_EQ(table.lookSymbol[p], 5);
        EXPECT_EQ(table.lookLength[(1 << (KAV_JPEG_LOOK_BITS - 1)) + p], 0);
    }
    const uint8_t data[] = {0x80, 0x00};
    KavCMedia_JpegSource_t src;
    KavCMedia_JpegSource_initMemory(&src, data, sizeof data);
    KavCMedia_JpegBitReader_t br;
    KavCMedia_JpegBitReader_init(&br, &src);
    EXPECT_EQ(KavCMedia_JpegHuffman_decode(&table, &br), -1);
    // Read after the failed decode, so the comparison covers the slow path alone.
    const int before = br.bits;
    EXPECT_EQ(KavCMedia_JpegHuffman_decodeSlow(&table, &br), -1);
    EXPECT_EQ(br.bits, before);  // nothing dropped
}

TEST(KavCMediaJpegHuffman, StandardWithANullOutputWritesNothing) {
    // Address 1 is a marker value that is compared but not dereferenced. Each call passes one
    // null, and the other two outputs must stay untouched.
    const uint8_t *bits = reinterpret_cast<const uint8_t *>(1), *values = bits;
    uint32_t count = 77;
    KavCMedia_JpegHuffman_standard(true, false, &bits, &values, nullptr);
    KavCMedia_JpegHuffman_standard(true, false, nullptr, &values, &count);
    KavCMedia_JpegHuffman_standard(true, false, &bits, nullptr, &count);
    EXPECT_EQ(bits, reinterpret_cast<const uint8_t *>(1));
    EXPECT_EQ(values, reinterpret_cast<const uint8_t *>(1));
    EXPECT_EQ(count, 77u);
}

// Reads nbytes whole bytes through the bit reader, then reports the marker it met, -1 for none,
// and the source position it stopped at.
std::vector<uint8_t> bitsOf(const std::vector<uint8_t> &data, int nbytes, int *marker, uint32_t *pos) {
    KavCMedia_JpegSource_t src;
    KavCMedia_JpegSource_initMemory(&src, data.data(), static_cast<uint32_t>(data.size()));
    KavCMedia_JpegBitReader_t br;
    KavCMedia_JpegBitReader_init(&br, &src);
    std::vector<uint8_t> out;
    for (int i = 0; i < nbytes; ++i) out.push_back(static_cast<uint8_t>(KavCMedia_JpegBitReader_getBits(&br, 8)));
    *marker = br.marker;
    *pos = src.pos;
    return out;
}

TEST(KavCMediaJpegBitReader, StuffingMarkersAndTheEnd) {
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        std::vector<uint8_t> bytes;
        int marker;
        uint32_t pos;
    };
    // Once data ends or a marker is met, reads give zeros. The position stays on the 0xFF directly
    // before the marker code: in AB FF FF D3 the fill byte is passed and pos is 2. A lone 0xFF at
    // the end is not taken as data.
    const Case cases[] = {
        {"stuffed byte", {0xAB, 0xFF, 0x00, 0xCD}, {0xAB, 0xFF, 0xCD, 0, 0}, -1, 4},
        {"fill byte then marker", {0xAB, 0xFF, 0xFF, 0xD3, 0x12}, {0xAB, 0, 0, 0}, 0xD3, 2},
        {"end without marker", {0x01, 0x02}, {0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, 2},
        {"lone 0xFF at the end", {0x07, 0xFF}, {0x07, 0, 0}, -1, 1},
        {"marker first", {0xFF, 0xD9}, {0, 0}, 0xD9, 0},
        // Past the first eight bytes, which are read as one word.
        {"stuffed byte in a long run",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 0x00, 10, 11, 12, 13, 14, 15, 16, 17},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 10, 11, 12, 13, 14, 15, 16, 17, 0},
         -1,
         19},
        {"marker in a long run",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF, 0xD0, 13},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0},
         0xD0,
         12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int marker = 0;
        uint32_t pos = 0;
        EXPECT_EQ(bitsOf(c.data, static_cast<int>(c.bytes.size()), &marker, &pos), c.bytes);
        EXPECT_EQ(marker, c.marker);
        EXPECT_EQ(pos, c.pos);
    }
}

TEST(KavCMediaJpegBitReader, ReceiveExtendAndAlign) {
    const uint8_t data[] = {0b10100111, 0b00000000};
    KavCMedia_JpegSource_t src;
    KavCMedia_JpegSource_initMemory(&src, data, sizeof data);
    KavCMedia_JpegBitReader_t br;
    KavCMedia_JpegBitReader_init(&br, &src);
    // A length of 0 consumes nothing, so the next call still starts at the top bit.
    EXPECT_EQ(KavCMedia_JpegBitReader_receiveExtend(&br, 0), 0);
    EXPECT_EQ(KavCMedia_JpegBitReader_receiveExtend(&br, 3), 5);   // 101
    EXPECT_EQ(KavCMedia_JpegBitReader_receiveExtend(&br, 2), -3);  // 00
    EXPECT_EQ(KavCMedia_JpegBitReader_receiveExtend(&br, 1), 1);   // 1
    EXPECT_EQ(KavCMedia_JpegBitReader_receiveExtend(&br, 2), 3);   // 11
    // Eight bits are left, all zero, and eight more zeros are supplied past the end. Raw 0 at
    // length 16 extends to 0 - 65536 + 1 = -65535.
    EXPECT_EQ(KavCMedia_JpegBitReader_receiveExtend(&br, 16), -65535);
    KavCMedia_JpegBitReader_alignToMarker(&br);
    EXPECT_EQ(br.bits, 0);
    // With no marker before the end of data, aligning leaves 0 here.
    EXPECT_EQ(br.marker, 0);
    EXPECT_EQ(br.acc, 0u);
}

// A stream source through a small window: reads across refills, and a full
// window that holds fewer unread bytes than asked is returned as it is.
TEST(KavCMediaJpegSource, StreamWindowRefills) {
    std::vector<uint8_t> data(1000);
    // The pattern repeats only after 256 bytes, so a refill that loses or repeats a few bytes
    // shows up in the comparisons.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    void *stream = KavCMemStream_createReader(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_NE(stream, nullptr);
    uint8_t window[16];
    KavCMedia_JpegSource_t src;
    KavCMedia_JpegSource_initStream(&src, stream, window, sizeof window);
    EXPECT_EQ(KavCMedia_JpegSource_fill(&src, 100), 16u);  // the window is full
    EXPECT_EQ(KavCMedia_JpegSource_read(&src), data[0]);
    // Byte 0 has been read, so the next unread byte is data[1] and the second is data[2].
    EXPECT_EQ(KavCMedia_JpegSource_peekSecond(&src), data[2]);
    uint8_t got[500];
    ASSERT_TRUE(KavCMedia_JpegSource_readBytes(&src, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(got, data.data() + 1, sizeof got));
    ASSERT_TRUE(KavCMedia_JpegSource_skip(&src, 400));
    // One byte read, 500 copied and 400 skipped put the source at 901.
    EXPECT_EQ(KavCMedia_JpegSource_read(&src), data[901]);
    // Just 98 bytes remain after index 901. The failed skip still uses them up, which is why
    // consumed ends at 1000, and running out sets atEnd but not error.
    EXPECT_FALSE(KavCMedia_JpegSource_skip(&src, 200));
    EXPECT_TRUE(src.atEnd);
    EXPECT_FALSE(src.error);
    EXPECT_EQ(KavCMedia_JpegSource_read(&src), -1);
    EXPECT_EQ(src.consumed, 1000u);
    // A request for zero bytes succeeds even at the end.
    EXPECT_TRUE(KavCMedia_JpegSource_readBytes(&src, got, 0));
    KavCMemStream_delete(&stream);
}

}  // namespace
