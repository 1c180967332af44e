/*
 * Checks the in-memory stream in its two roles: a writer that owns a growing buffer, and a reader
 * that walks over bytes the caller supplied. Calls go through the general KavCStream fronts and
 * the stream's own functions on the same handle, and some tests cast the handle to look at size
 * and pos directly. In the writer, pos counts the bytes written and size is the capacity, so
 * growth and failure show up as changes in those two. A taken buffer has to be freed by the test,
 * separately from the writer.
 */
#include "kavCCoreLib/io/KavCMemStream.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <gtest/gtest.h>

#include <vector>

TEST(KavCMemStream, WriterGrowsByDoubling) {
    void *w = KavCMemStream_createWriter();
    ASSERT_NE(w, nullptr);
    KavCMemStream_t *m = static_cast<KavCMemStream_t *>(w);
    const std::vector<uint8_t> bytes(2000, 0x5A);
    EXPECT_EQ(m->size, 0u);
    // Capacity starts at 0 and doubles from 1024 until the total fits: 1000 bytes need 1024, 2000
    // need 2048 and 4000 need 4096.
    EXPECT_EQ(KavCStream_write(w, bytes.data(), 1000), 1000);
    EXPECT_EQ(m->size, 1024u);
    EXPECT_EQ(KavCStream_write(w, bytes.data(), 1000), 1000);
    EXPECT_EQ(m->size, 2048u);
    EXPECT_EQ(KavCStream_write(w, bytes.data(), 2000), 2000);
    EXPECT_EQ(m->size, 4096u);
    // A negative length is answered with 0, not with an error, and the length below is still 4000.
    EXPECT_EQ(KavCStream_write(w, bytes.data(), -3), 0);
    EXPECT_EQ(KavCMemStream_writerLength(w), 4000u);
    // A writer has no position to report or move, so tell, seek and read all fail while writing
    // goes on working.
    EXPECT_EQ(KavCStream_tell(w), -1);
    EXPECT_EQ(KavCStream_seek(w, 0, 0), KAV_IO_SEEK_ERR);
    uint8_t buf[4];
    EXPECT_EQ(KavCStream_read(w, buf, 4), -1);
    int64_t v;
    EXPECT_EQ(KavCStream_get_prop_int64(w, 1, &v), KAV_ERR);
    EXPECT_EQ(KavCStream_close(w), KAV_OK);
    EXPECT_EQ(KavCStream_error(w), 0);

    uint32_t size = 0;
    // Closing did not drop the bytes. Taking them empties the writer, so its length and data read
    // as 0 and null, and a second take gives null with size set to 0.
    uint8_t *data = KavCMemStream_writerTakeOwnership(w, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 4000u);
    EXPECT_EQ(KavCMemStream_writerLength(w), 0u);
    EXPECT_EQ(KavCMemStream_writerData(w), nullptr);
    kav_mem_free(data);
    EXPECT_EQ(KavCMemStream_writerTakeOwnership(w, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(KavCMemStream_writerTakeOwnership(w, nullptr), nullptr);
    KavCMemStream_delete(&w);
    EXPECT_EQ(w, nullptr);
    // The first delete cleared the handle, so this one gets a pointer to null and has nothing to
    // do.
    KavCMemStream_delete(&w);
    EXPECT_EQ(KavCMemStream_writerData(nullptr), nullptr);
    EXPECT_EQ(KavCMemStream_writerLength(nullptr), 0u);
}

TEST(KavCMemStream, WriterRefusesToWrapItsCapacity) {
    void *w = KavCMemStream_createWriter();
    KavCMemStream_t *m = static_cast<KavCMemStream_t *>(w);
    uint8_t byte = 1;
    ASSERT_EQ(KavCStream_write(w, &byte, 1), 1);
    m->pos = UINT32_MAX;  // pretend it is full to the last countable byte
    // In 32 bits UINT32_MAX + 1 wraps to 0, which would seem to fit in 1024 bytes. The write must
    // be refused before such a sum is trusted.
    EXPECT_EQ(KavCStream_write(w, &byte, 1), -1);
    EXPECT_EQ(m->size, 1024u);  // unchanged
    // The true count goes back before the writer is deleted.
    m->pos = 1;
    KavCMemStream_delete(&w);
}

TEST(KavCMemStream, WriterKeepsItsBufferWhenGrowthFails) {
    const std::vector<uint8_t> bytes(3000, 0xA5);
    EXPECT_GT(kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        void *w = KavCMemStream_createWriter();
        if (w == nullptr) {
            EXPECT_TRUE(fail.disarm());
            return;
        }
        KavCMemStream_t *m = static_cast<KavCMemStream_t *>(w);
        // Each write either lands whole or leaves data, size and count as they were.
        uint32_t written = 0;
        // The totals 1000, 2000 and 5000 each force a growth to 1024, 2048 and 8192, while 5500
        // still fits. If only the growth for 3000 fails, the last write still lands and written
        // ends at 2500.
        for (const int32_t n : {1000, 1000, 3000, 500}) {
            const uint8_t *data = m->data;
            const uint32_t size = m->size;
            const int32_t got = KavCStream_write(w, bytes.data(), n);
            if (got == n) {
                written += static_cast<uint32_t>(n);
                continue;
            }
            EXPECT_EQ(got, -1);
            EXPECT_EQ(m->data, data);
            EXPECT_EQ(m->size, size);
        }
        EXPECT_EQ(KavCMemStream_writerLength(w), written);
        for (uint32_t i = 0; i < written; ++i) ASSERT_EQ(KavCMemStream_writerData(w)[i], 0xA5);
        // disarm() tells whether the failure struck in this run. Without one all four writes land,
        // giving 5500 bytes in a buffer of 8192.
        if (!fail.disarm()) {
            EXPECT_EQ(written, 5500u);
            EXPECT_EQ(m->size, 8192u);
        }
        KavCMemStream_delete(&w);
    }), 0);
}

TEST(KavCMemStream, Reader) {
    const uint8_t data[] = {10, 20, 30, 40, 50};
    void *r = KavCMemStream_createReader(data, 5);
    uint8_t buf[8] = {};
    // Lengths of 0 and -1 consume nothing, so the read of 3 starts at the first byte. The next
    // read asks for 8, gets the 2 that are left, and 0 then marks the end.
    EXPECT_EQ(KavCStream_read(r, buf, 0), 0);
    EXPECT_EQ(KavCStream_read(r, buf, -1), 0);
    EXPECT_EQ(KavCStream_read(r, buf, 3), 3);
    EXPECT_EQ(KavCStream_read(r, buf + 3, 8), 2);
    EXPECT_EQ(KavCStream_read(r, buf, 8), 0);
    EXPECT_EQ(buf[4], 50);
    EXPECT_EQ(KavCStream_write(r, buf, 1), -1);
    EXPECT_EQ(KavCStream_isOpen(r), KAV_OK);
    EXPECT_EQ(KavCMemStream_get_interface(), &KAV_MEM_STREAM_VTBL);
    void *made = nullptr;
    // Creation through the general front takes no data, and what it makes is a writer.
    EXPECT_NE(KavCStream_create(&made, KavCMemStream_get_interface()), nullptr);
    EXPECT_TRUE(static_cast<KavCMemStream_t *>(made)->isWriter);
    KavCStream_delete(&made);
    KavCStream_delete(&r);
    EXPECT_EQ(r, nullptr);
}

// The in-place view follows the read position, and advancing moves it only
// within the unread bytes; writers and other streams have no view.
TEST(KavCMemStream, ReaderViewAndAdvance) {
    const uint8_t data[] = {10, 20, 30, 40, 50};
    void *r = KavCMemStream_createReader(data, 5);
    uint8_t b = 0;
    ASSERT_EQ(KavCStream_read(r, &b, 1), 1);
    const uint8_t *view = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(KavCMemStream_readerView(r, &view, &len));
    EXPECT_EQ(view, data + 1);
    EXPECT_EQ(len, 4u);
    // A refused advance leaves the position at 1. The advance by 2 then moves it to 3, where the
    // next read finds 40.
    EXPECT_FALSE(KavCMemStream_readerAdvance(r, 5));
    ASSERT_TRUE(KavCMemStream_readerAdvance(r, 2));
    ASSERT_EQ(KavCStream_read(r, &b, 1), 1);
    EXPECT_EQ(b, 40);
    ASSERT_TRUE(KavCMemStream_readerAdvance(r, 1));
    ASSERT_TRUE(KavCMemStream_readerView(r, &view, &len));
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(KavCMemStream_readerAdvance(r, 1));
    // At the end an advance by 0 still succeeds, whereas on a writer or a null handle even 0 is
    // refused.
    EXPECT_TRUE(KavCMemStream_readerAdvance(r, 0));
    EXPECT_FALSE(KavCMemStream_readerView(r, nullptr, &len));

    void *w = KavCMemStream_createWriter();
    EXPECT_FALSE(KavCMemStream_readerView(w, &view, &len));
    EXPECT_FALSE(KavCMemStream_readerAdvance(w, 0));
    EXPECT_FALSE(KavCMemStream_readerView(nullptr, &view, &len));
    EXPECT_FALSE(KavCMemStream_readerAdvance(nullptr, 0));
    KavCStream_delete(&w);
    KavCStream_delete(&r);
}
