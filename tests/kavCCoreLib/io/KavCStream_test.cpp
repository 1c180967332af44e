/*
 * Checks the general stream fronts and the helpers built on them: typed values, copying, reading
 * and writing everything, sizes, searching, and the raw stream that wraps a base stream. Each
 * front takes an untyped handle and goes through the function table at its start, so the tests
 * choose a path by choosing the table. Memory streams stand for sources without tell or seek,
 * SeekMem for seekable ones with adjustable short reads and writes, and an empty table for missing
 * slots. The stream position is shared state throughout: many checks set it by hand first and look
 * at where a helper leaves it.
 */
#include "kavCCoreLib/io/KavCStream.h"

#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A seekable in-memory stream, so the fronts' seek and tell paths can run
// without files; counts how often each slot was called.
struct SeekMem {
    // This has to stay the first member. The fronts get the address of the whole struct and expect
    // the stream header there, and the slots cast the same address back to SeekMem.
    kav_c_stream stream;
    // Borrowed from the test, so the vector must outlive the stream.
    std::vector<uint8_t> *data;
    int64_t pos;
    int32_t chunk;  // most bytes one read answers with
    int seeks;
    bool open;
};

int32_t smIsOpen(void *s) { return static_cast<SeekMem *>(s)->open ? KAV_OK : KAV_IO_OPEN_ERR; }
// Answers with the smallest of the bytes left, the size asked for and chunk. The position may lie
// past the end after a seek, which makes n negative and is answered with 0 like the normal end.
int32_t smRead(void *s, void *buf, int32_t size) {
    SeekMem *m = static_cast<SeekMem *>(s);
    int64_t n = static_cast<int64_t>(m->data->size()) - m->pos;
    if (n > size) n = size;
    if (n > m->chunk) n = m->chunk;
    if (n <= 0) return 0;
    std::memcpy(buf, m->data->data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return static_cast<int32_t>(n);
}
// Appends at the end whatever pos is, and leaves pos alone. With chunk 3 a request for 8 bytes
// stores 3 and says so, leaving the caller to send the rest.
int32_t smWrite(void *s, const void *buf, int32_t size) {
    SeekMem *m = static_cast<SeekMem *>(s);
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    if (size > m->chunk) size = m->chunk;
    m->data->insert(m->data->end(), p, p + size);
    return size;
}
int64_t smTell(void *s) { return static_cast<SeekMem *>(s)->pos; }
// Origin 0 counts from the start, 1 from the current position and anything else from the end. The
// call is counted before the range check, so seeks still at 0 proves that the slot was not reached
// at all.
int32_t smSeek(void *s, int64_t offset, int32_t origin) {
    SeekMem *m = static_cast<SeekMem *>(s);
    ++m->seeks;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m->pos : static_cast<int64_t>(m->data->size());
    if (base + offset < 0) return KAV_IO_SEEK_ERR;
    m->pos = base + offset;
    return KAV_OK;
}
int32_t smError(void *) { return 0; }
int32_t smClose(void *) { return KAV_OK; }

// Filled by position, so the entries must keep the order of the table's fields. Slots left null
// are ones the fronts have to do without.
kav_c_stream_vtbl kSeekMemVtbl = {nullptr, smIsOpen, smRead, smWrite, smTell,  smSeek,
                                  smClose, smError,  nullptr, nullptr, nullptr, nullptr};
kav_c_stream_vtbl kEmptyVtbl = {};

// The default chunk of 1 << 30 is larger than any data here, so reads and writes are cut short
// only where a test asks for it.
SeekMem seekMem(std::vector<uint8_t> *data, int32_t chunk = 1 << 30) {
    return SeekMem{{&kSeekMemVtbl, nullptr}, data, 0, chunk, 0, true};
}

}  // namespace

TEST(KavCStream, FrontChecks) {
    kav_c_stream bare{&kEmptyVtbl, nullptr};
    // A length of 0 succeeds even without a stream, so the length is looked at before the handle.
    // With one byte to write the missing stream matters.
    EXPECT_EQ(KavCStream_write(nullptr, "x", 0), 0);
    EXPECT_EQ(KavCStream_write(nullptr, "x", 1), -1);
    EXPECT_EQ(KavCStream_read(nullptr, nullptr, 1), -1);
    EXPECT_EQ(KavCStream_read(&bare, nullptr, 1), -1);
    EXPECT_EQ(KavCStream_open(nullptr, "p", 1), KAV_IO_ERR);
    EXPECT_EQ(KavCStream_open(&bare, "p", 1), KAV_IO_ERR);
    // Fronts do not agree on the code for a missing slot: open and isOpen give KAV_IO_ERR, tell
    // gives -1, and seek, error and the property calls give KAV_PARAM_ERR.
    EXPECT_EQ(KavCStream_isOpen(&bare), KAV_IO_ERR);
    EXPECT_EQ(KavCStream_tell(&bare), -1);
    EXPECT_EQ(KavCStream_seek(&bare, 0, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStream_close(nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStream_error(&bare), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStream_get_prop_int64(&bare, 1, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStream_set_prop_int64(nullptr, 1, 0), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStream_get_interface(nullptr), nullptr);
    EXPECT_EQ(KavCStream_create(nullptr, &kav_c_stream_raw_vtbl), nullptr);

    std::vector<uint8_t> data = {1, 2, 3};
    SeekMem m = seekMem(&data);
    EXPECT_EQ(KavCStream_seek(&m, -1, 0), KAV_IO_SEEK_ERR);
    EXPECT_EQ(m.seeks, 0);  // refused before the stream is asked
    // smSeek and smClose would both return KAV_OK here, so the errors for a closed stream must
    // come from the fronts asking isOpen first.
    m.open = false;
    EXPECT_EQ(KavCStream_seek(&m, 0, 0), KAV_IO_ERR);
    EXPECT_EQ(KavCStream_close(&m), KAV_IO_ERR);
    EXPECT_EQ(KavCStream_read(&m, nullptr, 1), -1);

    // A table without destroy: delete only clears the pointer.
    void *p = &bare;
    KavCStream_delete(&p);
    EXPECT_EQ(p, nullptr);
    KavCStream_delete(nullptr);
}

TEST(KavCStream, TypedValuesAreLittleEndian) {
    void *w = KavCMemStream_createWriter();
    // The values are picked so that the low byte first gives 1, 2, 3 and so on: 0x0302 is stored
    // as 02 03. The four unsigned values fill 1 + 2 + 4 + 8 = 15 bytes, and the signed one brings
    // the total to 23.
    EXPECT_EQ(KavCStream_write_uint8(w, 0x01), KAV_OK);
    EXPECT_EQ(KavCStream_write_uint16(w, 0x0302), KAV_OK);
    EXPECT_EQ(KavCStream_write_uint32(w, 0x07060504u), KAV_OK);
    EXPECT_EQ(KavCStream_write_uint64(w, 0x0F0E0D0C0B0A0908ull), KAV_OK);
    EXPECT_EQ(KavCStream_write_int64(w, -2), KAV_OK);
    ASSERT_EQ(KavCMemStream_writerLength(w), 23u);
    for (uint8_t i = 0; i < 15; ++i) EXPECT_EQ(KavCMemStream_writerData(w)[i], i + 1);

    // This reader works on the writer's own buffer, so the writer is kept until the end of the
    // test.
    void *r = KavCMemStream_createReader(KavCMemStream_writerData(w), 23);
    uint8_t a; uint16_t b; uint32_t c; uint64_t d; int64_t e;
    EXPECT_EQ(KavCStream_read_uint8(r, &a), KAV_OK);
    EXPECT_EQ(KavCStream_read_uint16(r, &b), KAV_OK);
    EXPECT_EQ(KavCStream_read_uint32(r, &c), KAV_OK);
    EXPECT_EQ(KavCStream_read_uint64(r, &d), KAV_OK);
    EXPECT_EQ(KavCStream_read_int64(r, &e), KAV_OK);
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x0302);
    EXPECT_EQ(c, 0x07060504u);
    EXPECT_EQ(d, 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(e, -2);
    // A value is planted to show that a failed read sets the output to 0 and does not leave it
    // untouched.
    c = 55;
    EXPECT_EQ(KavCStream_read_uint32(r, &c), KAV_IO_THE_END);
    EXPECT_EQ(c, 0u);
    KavCMemStream_delete(&r);

    const uint8_t three[] = {1, 2, 3};
    // Three bytes cannot fill a 32-bit value. The result is the same end code as for an empty
    // source, and no half-assembled value comes out.
    r = KavCMemStream_createReader(three, 3);
    EXPECT_EQ(KavCStream_read_uint32(r, &c), KAV_IO_THE_END);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(KavCStream_write_uint8(r, 1), KAV_IO_ERR);  // a reader takes no writes
    KavCMemStream_delete(&r);
    EXPECT_EQ(KavCStream_read_uint8(nullptr, &a), KAV_IO_ERR);
    KavCMemStream_delete(&w);
}

TEST(KavCStream, CopyHelpers) {
    std::vector<uint8_t> src(50000);
    kavtest::Rng(1).fill(src.data(), src.size());
    void *r = KavCMemStream_createReader(src.data(), static_cast<uint32_t>(src.size()));
    void *w = KavCMemStream_createWriter();
    // The copies share one read position: 20000 bytes, then none, then the remaining 30000. The
    // comparison of all 50000 would show a gap or a repeat where they join.
    EXPECT_EQ(KavCStream_copy(w, r, 20000), KAV_OK);
    EXPECT_EQ(KavCStream_copy(w, r, 0), KAV_OK);
    EXPECT_EQ(KavCStream_copy_to_end(w, r), KAV_OK);
    ASSERT_EQ(KavCMemStream_writerLength(w), src.size());
    EXPECT_EQ(std::memcmp(KavCMemStream_writerData(w), src.data(), src.size()), 0);
    // An exact copy that comes up short is an error, while copying to the end takes whatever is
    // there.
    EXPECT_EQ(KavCStream_copy(w, r, 1), KAV_IO_ERR);  // the source is empty
    {
        // Null in place of the two functions makes the helper fall back to its defaults and print
        // a notice for each, write before read. The text is compared to the letter, including the
        // space before each newline.
        kavtest::CaptureFd out(1);
        EXPECT_EQ(KavCStream_copy_stream_to_end(w, nullptr, r, nullptr), KAV_OK);
        EXPECT_EQ(out.text(), "Stream with no WRITE ability detected us defaults \n"
                              "Stream with no READ ability detected us defaults \n");
    }
    KavCMemStream_delete(&r);
    KavCMemStream_delete(&w);
}

TEST(KavCStream, ReadAllBothPaths) {
    const uint8_t ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    void *r = KavCMemStream_createReader(ten, 10);
    void *buf = nullptr;
    int32_t n = 0;
    ASSERT_EQ(KavCStream_readAll(r, &buf, &n), KAV_OK);  // no tell: the streaming path
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::memcmp(buf, ten, 10), 0);
    // One zero byte follows the content and is not counted in n, so text can be used as a C
    // string.
    EXPECT_EQ(static_cast<uint8_t *>(buf)[10], 0);
    kav_mem_free(buf);
    KavCMemStream_delete(&r);

    std::vector<uint8_t> big(3 * 1048576 + 17);
    kavtest::Rng(2).fill(big.data(), big.size());
    // Starting at 17 leaves exactly 3 MiB. The first chunk size lets one read deliver everything
    // it is asked for, the second cuts each read to 4000 bytes, so at least 787 are needed.
    for (int32_t chunk : {1 << 30, 4000}) {
        SeekMem m = seekMem(&big, chunk);
        // Reading all means from the current position on, so the first 17 bytes must be missing
        // from the result.
        m.pos = 17;
        ASSERT_EQ(KavCStream_readAll(&m, &buf, &n), KAV_OK);
        ASSERT_EQ(n, static_cast<int32_t>(big.size() - 17));
        EXPECT_EQ(std::memcmp(buf, big.data() + 17, static_cast<size_t>(n)), 0);
        kav_mem_free(buf);
    }
    EXPECT_EQ(KavCStream_readAll(nullptr, &buf, &n), KAV_PARAM_ERR);
    SeekMem closed = seekMem(&big);
    closed.open = false;
    EXPECT_EQ(KavCStream_readAll(&closed, &buf, &n), KAV_IO_ERR);
}

TEST(KavCStream, ReadAllRefusesTwoGigabytes) {
    // A stream that reports 2 GiB to its end without holding it.
    std::vector<uint8_t> none;
    SeekMem m = seekMem(&none);
    // A copy of the table is changed, because the shared one serves the other tests.
    kav_c_stream_vtbl vt = kSeekMemVtbl;
    vt.seek = [](void *s, int64_t offset, int32_t origin) -> int32_t {
        SeekMem *sm = static_cast<SeekMem *>(s);
        // The end is placed at 2147483648, one more than the int32_t length can hold, so the size
        // must be refused although there are no bytes behind it.
        sm->pos = origin == 2 ? (int64_t{1} << 31) + offset : offset;
        return KAV_OK;
    };
    m.stream.vtbl = &vt;
    void *buf = nullptr;
    int32_t n = 0;
    EXPECT_EQ(KavCStream_readAll(&m, &buf, &n), KAV_MEM_OVERRUN_ERR);
}

TEST(KavCStream, WriteAllAndSize) {
    std::vector<uint8_t> sink;
    SeekMem m = seekMem(&sink, 3);  // short writes are retried
    const std::string text = "written three bytes at a time";
    // The 29 bytes go out as nine writes of 3 and a last one of 2.
    EXPECT_EQ(KavCStream_writeAll(&m, text.data(), static_cast<int32_t>(text.size())), KAV_OK);
    EXPECT_EQ(std::string(sink.begin(), sink.end()), text);
    EXPECT_EQ(KavCStream_writeAll(&m, nullptr, 0), KAV_OK);
    EXPECT_EQ(KavCStream_writeAll(&m, nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStream_writeAll(nullptr, "x", 1), KAV_PARAM_ERR);
    // A reader refuses writes, which must end the retry loop with an error. It has no tell either,
    // so its size cannot be found.
    void *r = KavCMemStream_createReader(nullptr, 0);
    EXPECT_EQ(KavCStream_writeAll(r, "x", 1), KAV_IO_ERR);
    int64_t size = 0;
    EXPECT_EQ(KavCStream_getSize(r, &size), KAV_IO_TELL_ERR);
    KavCMemStream_delete(&r);
    // Finding the size means going to the end and back, so the start is put at 4 to show that the
    // position is restored.
    m.pos = 4;
    ASSERT_EQ(KavCStream_getSize(&m, &size), KAV_OK);
    EXPECT_EQ(size, static_cast<int64_t>(text.size()));
    EXPECT_EQ(m.pos, 4);
    EXPECT_EQ(KavCStream_getSize(&m, nullptr), KAV_PARAM_ERR);
}

TEST(KavCStream, FindForwardAndBackward) {
    std::vector<uint8_t> data(5000);
    // The filler runs from a to m in lower case, so it cannot match any part of the needle.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('a' + i % 13);
    const std::string needle = "NEEDLE";
    std::memcpy(&data[1020], needle.data(), needle.size());  // spans the first two 1024-byte windows
    std::memcpy(&data[3000], needle.data(), needle.size());
    SeekMem m = seekMem(&data);
    int64_t pos = 0;

    // With a range of 0 nothing is searched. A search that finds nothing sets pos to -1, so an
    // older result cannot be mistaken for a match.
    EXPECT_EQ(KavCStream_find(&m, needle.data(), 6, 0, &pos), KAV_ERR);
    EXPECT_EQ(pos, -1);
    std::vector<uint8_t> huge(1024, 'x');
    // A needle as long as the 1024-byte window is refused as a bad parameter.
    EXPECT_EQ(KavCStream_find(&m, huge.data(), 1024, 100, &pos), KAV_PARAM_ERR);
    EXPECT_EQ(KavCStream_find(&m, nullptr, 6, 100, &pos), KAV_PARAM_ERR);

    m.pos = 10;
    ASSERT_EQ(KavCStream_find(&m, needle.data(), 6, 10000, &pos), KAV_OK);
    EXPECT_EQ(pos, 1020);
    EXPECT_EQ(m.pos, 1020);
    // A match leaves the stream on its first byte, so a search for the next one must start at
    // least one byte later.
    m.pos = 1021;
    ASSERT_EQ(KavCStream_find(&m, needle.data(), 6, 10000, &pos), KAV_OK);
    EXPECT_EQ(pos, 3000);
    m.pos = 1021;
    // The range ends at 1021 + 1900 = 2921, short of the second needle at 3000.
    EXPECT_EQ(KavCStream_find(&m, needle.data(), 6, 1900, &pos), KAV_ERR);  // beyond max_seek
    EXPECT_EQ(pos, -1);
    m.pos = 3001;
    EXPECT_EQ(KavCStream_find(&m, needle.data(), 6, 10000, &pos), KAV_ERR);

    m.pos = 4990;
    ASSERT_EQ(KavCStream_find_reverse(&m, needle.data(), 6, 10000, &pos), KAV_OK);
    EXPECT_EQ(pos, 3000);
    EXPECT_EQ(m.pos, 3000);
    // This goes on from 3000, where the last match left the stream. A backward match has to end at
    // or before the start, so the same needle is not found twice.
    ASSERT_EQ(KavCStream_find_reverse(&m, needle.data(), 6, 10000, &pos), KAV_OK);
    EXPECT_EQ(pos, 1020);  // the window boundary falls inside this one
    m.pos = 2900;
    // Going back 1000 from 2900 reaches 1900, well after the needle at 1020.
    EXPECT_EQ(KavCStream_find_reverse(&m, needle.data(), 6, 1000, &pos), KAV_ERR);
    m.pos = 1025;
    // The needle fills 1020 to 1025, so a search from 1025 lacks its last byte.
    EXPECT_EQ(KavCStream_find_reverse(&m, needle.data(), 6, 10000, &pos), KAV_ERR);  // would end past the start
    m.pos = 3;
    // Three bytes before the position cannot hold a needle of six.
    EXPECT_EQ(KavCStream_find_reverse(&m, needle.data(), 6, 10000, &pos), KAV_ERR);
}

TEST(KavCRawStream, CountsAndLimits) {
    const uint8_t ten[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    void *mem = KavCMemStream_createReader(ten, 10);
    void *raw = nullptr;
    ASSERT_NE(KavCStream_create(&raw, &kav_c_stream_raw_vtbl), nullptr);
    EXPECT_EQ(KavCStream_isOpen(raw), KAV_IO_ERR);  // no base yet
    EXPECT_EQ(KavCStream_set_base(raw, mem), KAV_OK);
    EXPECT_EQ(KavCStream_open(raw, nullptr, 1), KAV_OK);
    EXPECT_EQ(KavCStream_set_prop_int64(raw, KAV_STREAM_PROP_MAX_TOTAL_IN, 5), KAV_OK);
    // The two properties go one way each: the limit can be set but not read back, and the running
    // total can be read but not set.
    EXPECT_EQ(KavCStream_set_prop_int64(raw, KAV_STREAM_PROP_TOTAL_IN, 5), KAV_ERR);
    uint8_t buf[8];
    // The limit of 5 cuts a request for 8, and after that the stream answers 0 as if the base had
    // ended, though it still holds five bytes.
    EXPECT_EQ(KavCStream_read(raw, buf, 8), 5);
    EXPECT_EQ(KavCStream_read(raw, buf, 8), 0);
    int64_t v = 0;
    ASSERT_EQ(KavCStream_get_prop_int64(raw, KAV_STREAM_PROP_TOTAL_IN, &v), KAV_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(KavCStream_get_prop_int64(raw, KAV_STREAM_PROP_MAX_TOTAL_IN, &v), KAV_ERR);
    EXPECT_EQ(KavCStream_close(raw), KAV_OK);
    EXPECT_EQ(KavCStream_isOpen(mem), KAV_OK);  // the base stays open
    EXPECT_EQ(KavCStream_tell(raw), -1);
    EXPECT_EQ(KavCStream_write(raw, buf, 1), -1);  // the base is a reader
    // The refused write must not be counted.
    ASSERT_EQ(KavCStream_get_prop_int64(raw, KAV_STREAM_PROP_TOTAL_OUT, &v), KAV_OK);
    EXPECT_EQ(v, 0);
    KavCStream_delete(&raw);
    EXPECT_EQ(raw, nullptr);
    uint8_t rest = 0;
    EXPECT_EQ(KavCStream_read_uint8(mem, &rest), KAV_OK);  // the base is intact
    // The wrapper took exactly five bytes from the base and read nothing ahead, so the next byte
    // is 5. The base also outlives the wrapper and is deleted on its own.
    EXPECT_EQ(rest, 5);
    KavCMemStream_delete(&mem);
}
