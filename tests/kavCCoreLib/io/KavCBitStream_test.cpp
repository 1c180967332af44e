/*
 * Checks bit-level packing and unpacking over memory streams. The writer collects bits and passes
 * whole bytes to its stream, the reader takes bytes back one by one as bits are asked for, and the
 * last test feeds one into the other. Both work on a stream the test creates and deletes itself,
 * and a writer must be finished before its output is read, or a partly filled last byte is
 * missing.
 */
#include "kavCCoreLib/io/KavCBitStream.h"

#include "kavCCoreLib/io/KavCMemStream.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(KavCBitWriter, PacksLeastSignificantFirst) {
    void *m = KavCMemStream_createWriter();
    KavCIoStream_Bit_Writer_t w;
    KavCIoStream_Bit_Writer_init(&w, m);
    // 5 fills bits 0 to 2 and the 1 lands in bit 3: 5 | (1 << 3) = 0x0D. The eighth bit completes
    // the byte, so it reaches the stream without a call to finish.
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 5, 3), KAV_OK);
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 1, 5), KAV_OK);
    ASSERT_EQ(KavCMemStream_writerLength(m), 1u);
    EXPECT_EQ(KavCMemStream_writerData(m)[0], 0x0D);
    // A count of 0 must add nothing, even with bits set in the value, or the 7 bits written next
    // would be disturbed.
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 0xFF, 0), KAV_OK);
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 0x7F, 7), KAV_OK);
    EXPECT_EQ(KavCIoStream_Bit_Writer_finish(&w), KAV_OK);
    ASSERT_EQ(KavCMemStream_writerLength(m), 2u);
    EXPECT_EQ(KavCMemStream_writerData(m)[1], 0x7F);
    EXPECT_EQ(KavCIoStream_Bit_Writer_alignToByte(&w), KAV_OK);  // nothing pending
    EXPECT_EQ(KavCMemStream_writerLength(m), 2u);
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 0xDEADBEEF, 32), KAV_OK);
    const uint8_t raw[] = {1, 2};
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeRawBytes(&w, raw, 2), KAV_OK);
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeRawBytes(&w, nullptr, 0), KAV_OK);
    ASSERT_EQ(KavCMemStream_writerLength(m), 8u);
    const std::vector<uint8_t> got(KavCMemStream_writerData(m), KavCMemStream_writerData(m) + 8);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x0D, 0x7F, 0xEF, 0xBE, 0xAD, 0xDE, 1, 2}));
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 1, 1), KAV_OK);
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 1, 32), KAV_PARAM_ERR);  // 33 bits pending
    KavCMemStream_delete(&m);

    void *reader = KavCMemStream_createReader(nullptr, 0);
    KavCIoStream_Bit_Writer_init(&w, reader);
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, 0xFF, 8), KAV_IO_ERR);
    EXPECT_EQ(KavCIoStream_Bit_Writer_writeRawBytes(&w, raw, 2), KAV_IO_ERR);
    KavCMemStream_delete(&reader);
}

TEST(KavCBitReader, ReadsExactlyTheBytesNeeded) {
    const uint8_t data[] = {0xB4, 0x01, 0xAA, 0xBB, 0xCC};
    void *m = KavCMemStream_createReader(data, sizeof data);
    KavCIoStream_Bit_Reader_t r;
    KavCIoStream_Bit_Reader_init(&r, m);
    uint32_t v = 0;
    ASSERT_TRUE(KavCIoStream_Bit_Reader_readBits(&r, 3, &v));
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(KavCIoStream_Bit_Reader_bytesConsumed(&r), 1u);
    // 0xB4 has 5 bits left, 10110 = 0x16. The sixth comes from bit 0 of 0x01 and lands in bit 5:
    // 0x20 | 0x16 = 0x36.
    ASSERT_TRUE(KavCIoStream_Bit_Reader_readBits(&r, 6, &v));
    EXPECT_EQ(v, 0x36u);
    EXPECT_EQ(KavCIoStream_Bit_Reader_bytesConsumed(&r), 2u);
    ASSERT_TRUE(KavCIoStream_Bit_Reader_readBits(&r, 0, &v));
    EXPECT_EQ(v, 0u);
    // Drops the 7 unread bits of 0x01, so the raw read starts at 0xAA.
    KavCIoStream_Bit_Reader_alignToByte(&r);
    uint8_t raw[3];
    ASSERT_TRUE(KavCIoStream_Bit_Reader_readRawBytes(&r, raw, 2));
    EXPECT_EQ(raw[0], 0xAA);
    EXPECT_EQ(raw[1], 0xBB);
    EXPECT_EQ(KavCIoStream_Bit_Reader_bytesConsumed(&r), 4u);
    ASSERT_TRUE(KavCIoStream_Bit_Reader_readBits(&r, 4, &v));
    EXPECT_EQ(v, 0xCu);
    EXPECT_FALSE(KavCIoStream_Bit_Reader_readBits(&r, 5, &v));  // only 4 bits left
    KavCMemStream_delete(&m);
}

TEST(KavCBitReader, RoundTripWithWriter) {
    kavtest::Rng rng(9);
    std::vector<std::pair<uint32_t, uint32_t>> items;
    void *m = KavCMemStream_createWriter();
    KavCIoStream_Bit_Writer_t w;
    KavCIoStream_Bit_Writer_init(&w, m);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t count = static_cast<uint32_t>(rng.below(26));
        // With count 0 the mask is 0, so the expected value is 0 too. Counts stay below 32, which
        // keeps the shift defined.
        const uint32_t value = static_cast<uint32_t>(rng.next()) & ((1u << count) - 1);
        items.push_back({value, count});
        ASSERT_EQ(KavCIoStream_Bit_Writer_writeBits(&w, value, count), KAV_OK);
    }
    ASSERT_EQ(KavCIoStream_Bit_Writer_finish(&w), KAV_OK);
    void *in = KavCMemStream_createReader(KavCMemStream_writerData(m), KavCMemStream_writerLength(m));
    KavCIoStream_Bit_Reader_t r;
    KavCIoStream_Bit_Reader_init(&r, in);
    for (const auto &[value, count] : items) {
        uint32_t v = 0;
        ASSERT_TRUE(KavCIoStream_Bit_Reader_readBits(&r, count, &v));
        ASSERT_EQ(v, value);
    }
    // Equal counts show that the reader fetched no byte ahead of need and that finish added no
    // spare one.
    EXPECT_EQ(KavCIoStream_Bit_Reader_bytesConsumed(&r), KavCMemStream_writerLength(m));
    KavCMemStream_delete(&in);
    KavCMemStream_delete(&m);
}
