/*
 * Exercises the zlib frame functions and the raw deflate streams against hand-made bytes, their
 * own output and python3's zlib. Most frame tests go through two small wrappers, which copy a
 * successful result into a byte vector and free the library's buffer, so those tests compare plain
 * values. The stream tests put a deflate stream on top of a memory stream: set the base, open in
 * the one accepted mode, move the data, close, then read totals or errors. Deleting the deflate
 * stream leaves the base alive, so each test deletes both, the base last.
 */
#include "kavCCoreLib/compression/KavCZlib.h"

#include "kavCCoreLib/compression/KavCDeflateStream.h"
#include "kavCCoreLib/hash/KavCChecksum.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "KavCompressionTestUtil.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavcomp::Bytes;

namespace {

// data is filled only when status is KAV_OK; after a failure it stays empty, so check status
// first.
struct Result {
    kav_c_status_t status;
    Bytes data;
};

Result zcompress(const Bytes &in, int32_t backend = KAV_ZLIB_BACKEND_INHOUSE) {
    // data() of an empty vector may be null, and a null input can be refused as a bad parameter.
    // Pointing at a real byte with length zero makes the call test empty input instead.
    static const uint8_t kNothing = 0;
    uint8_t *out = nullptr;
    uint32_t n = 0;
    Result r;
    r.status = KavCZlib_compressWithBackend(backend, in.empty() ? &kNothing : in.data(),
                                            static_cast<uint32_t>(in.size()), &out, &n);
    if (r.status == KAV_OK) r.data.assign(out, out + n);
    if (r.status == KAV_OK) kav_mem_free(out);
    return r;
}

// Without a second argument the limit is the largest uint32_t, so cases that are not about size do
// not run into it.
Result zdecompress(const Bytes &in, uint32_t max = UINT32_MAX) {
    static const uint8_t kNothing = 0;
    uint8_t *out = nullptr;
    uint32_t n = 0;
    Result r;
    r.status = KavCZlib_decompressBounded(in.empty() ? &kNothing : in.data(), static_cast<uint32_t>(in.size()), 0,
                                          max, &out, &n);
    if (r.status == KAV_OK) {
        r.data.assign(out, out + n);
        kav_mem_free(out);
    }
    return r;
}

}  // namespace

TEST(KavCZlib, EmptyInputFrame) {
    const Result c = zcompress({});
    ASSERT_EQ(c.status, KAV_OK);
    // Six bytes are the frame around the deflate data: two of header and four of checksum.
    ASSERT_GE(c.data.size(), 6u);
    EXPECT_EQ(c.data[0], 0x78);
    EXPECT_EQ(c.data[1], 0x01);
    // The trailer is the Adler-32 of the output, high byte first. With no bytes summed its value
    // is 1, hence 0, 0, 0, 1.
    EXPECT_EQ(Bytes(c.data.end() - 4, c.data.end()), (Bytes{0, 0, 0, 1}));
    uint8_t *out = nullptr;
    // Starts at a wrong value, so the zero checked below must have been written by the call.
    uint32_t n = 99;
    ASSERT_EQ(KavCZlib_decompress(c.data.data(), static_cast<uint32_t>(c.data.size()), &out, &n), KAV_OK);
    EXPECT_EQ(n, 0u);
    kav_mem_free(out);
}

TEST(KavCZlib, DamagedFrames) {
    const std::string text = "a zlib frame with a checksum behind it, a zlib frame";
    const Result c = zcompress(Bytes(text.begin(), text.end()));
    ASSERT_EQ(c.status, KAV_OK);
    // Returns a changed copy and leaves c.data whole, so each row carries exactly one kind of
    // damage.
    auto with = [&](size_t at, uint8_t value) {
        Bytes d = c.data;
        d[at] = value;
        return d;
    };
    struct Case { const char *name; Bytes input; kav_c_status_t status; };
    // The first two bytes, read as a big-endian number, must divide by 31. 0x7801 is 31 * 991, and
    // 0x7802 fails. 0x7709 is 31 * 983 and 0x7820 is 31 * 992, so those two rows pass this check
    // and are refused for their method and their dictionary flag. The xor with 1 changes the
    // checksum byte whatever its value was. Any byte after the trailer is an error here, even
    // zero.
    const Case cases[] = {
        {"header check value wrong", with(1, 0x02), KAV_FORMAT_ERR},
        {"method 7", {0x77, 0x09, 0x03, 0x00, 0, 0, 0, 1}, KAV_FORMAT_ERR},
        {"last checksum byte altered", with(c.data.size() - 1, c.data.back() ^ 1), KAV_FORMAT_ERR},
        {"checksum missing", Bytes(c.data.begin(), c.data.end() - 1), KAV_FORMAT_ERR},
        {"preset dictionary", {0x78, 0x20, 0x03, 0x00, 0, 0, 0, 1}, KAV_UNSUPPORTED},
        {"two bytes", {0x78, 0x01}, KAV_FORMAT_ERR},
        {"one byte", {0x78}, KAV_FORMAT_ERR},
        {"nothing", {}, KAV_FORMAT_ERR},
        {"one byte after the trailer", [&] { Bytes d = c.data; d.push_back(0x42); return d; }(), KAV_FORMAT_ERR},
        {"a zero byte after the trailer", [&] { Bytes d = c.data; d.push_back(0x00); return d; }(), KAV_FORMAT_ERR},
        {"a second stream after the first", [&] { Bytes d = c.data; d.insert(d.end(), c.data.begin(), c.data.end()); return d; }(),
         KAV_FORMAT_ERR},
        {"the stream alone", c.data, KAV_OK},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Result r = zdecompress(k.input);
        EXPECT_EQ(r.status, k.status);
        if (k.status == KAV_OK) {
            EXPECT_EQ(std::string(r.data.begin(), r.data.end()), text);
        }
    }
}

TEST(KavCZlib, OutputLimitExactlyAndByOne) {
    const Bytes in(5000, 'k');
    const Result c = zcompress(in);
    ASSERT_EQ(c.status, KAV_OK);
    // Going over the limit gives the same status as a failed allocation. The limit is inclusive:
    // 5000 bytes fit in 5000 and not in 4999.
    EXPECT_EQ(zdecompress(c.data, 4999).status, KAV_MEM_ERR);
    const Result ok = zdecompress(c.data, 5000);
    ASSERT_EQ(ok.status, KAV_OK);
    EXPECT_EQ(ok.data, in);
}

TEST(KavCZlib, Backends) {
    const Bytes in = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5};
    uint8_t *out = nullptr;
    uint32_t n = 0;
    // The external library is not in this build: its member refuses like
    // every other external backend.
    EXPECT_EQ(zcompress(in, KAV_ZLIB_BACKEND_ZLIB).status, KAV_UNSUPPORTED);
    const Result c = zcompress(in);
    // A known backend that is absent gives KAV_UNSUPPORTED, while a number that names no backend
    // gives KAV_PARAM_ERR in the loop below. Callers can tell the two apart.
    EXPECT_EQ(KavCZlib_decompressWithBackend(KAV_ZLIB_BACKEND_ZLIB, c.data.data(), 10, &out, &n), KAV_UNSUPPORTED);
    EXPECT_EQ(KavCZlib_decompressBoundedWithBackend(KAV_ZLIB_BACKEND_ZLIB, c.data.data(), 10, 0, 100, &out, &n),
              KAV_UNSUPPORTED);
    // A null input is refused even when its length is zero.
    EXPECT_EQ(KavCCompression_Zlib_compress(nullptr, 0, &out, &n), KAV_PARAM_ERR);
    EXPECT_EQ(KavCCompression_Zlib_decompressBounded(c.data.data(), 10, 10, nullptr, &n), KAV_PARAM_ERR);
    for (int32_t backend : {2, -1}) {
        SCOPED_TRACE(backend);
        EXPECT_EQ(zcompress(in, backend).status, KAV_PARAM_ERR);
        EXPECT_EQ(KavCZlib_decompressWithBackend(backend, c.data.data(), 10, &out, &n), KAV_PARAM_ERR);
        EXPECT_EQ(KavCZlib_decompressBoundedWithBackend(backend, c.data.data(), 10, 0, 100, &out, &n), KAV_PARAM_ERR);
    }
    ASSERT_EQ(KavCZlib_decompressWithBackend(KAV_ZLIB_BACKEND_INHOUSE, c.data.data(),
                                             static_cast<uint32_t>(c.data.size()), &out, &n),
              KAV_OK);
    EXPECT_EQ(Bytes(out, out + n), in);
    kav_mem_free(out);
}

// python3's zlib must read our frames (it runs on the host only) ...
TEST(KavCZlib, FramesAgreeWithPython) {
    if (!kavtest::canRunTools()) GTEST_SKIP() << "needs python3";
    const std::vector<Bytes> inputs = kavcomp::sampleInputs();
    std::vector<Bytes> ours;
    // The status is dropped here, but a failed compression leaves an empty entry, which is no zlib
    // frame and so fails the ok check below.
    for (const Bytes &in : inputs) ours.push_back(zcompress(in).data);
    std::vector<kavcomp::PyDecoded> py;
    // In zlib's convention a positive 15 means a zlib wrapper with a 32 KiB window, so python3
    // checks the header and checksum too, not just the deflate data.
    ASSERT_TRUE(kavcomp::pythonDecompressAll(ours, 15, &py));
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(py.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(py[i].ok) << i;
        EXPECT_EQ(py[i].output, inputs[i]) << i;
    }
}

// ... and we read its frames, made at build time.
TEST(KavCZlib, ReadsPythonFrames) {
    const std::vector<Bytes> inputs = kavcomp::sampleInputs();
    std::vector<kavcomp::PyCompressed> theirs;
    ASSERT_TRUE(kavcomp::pythonSamples(&theirs));
    for (const kavcomp::PyCompressed &s : theirs) {
        // Negative window bits mark raw deflate data, which has no header or checksum and so is
        // not a frame for this reader.
        if (s.wbits < 0) continue;
        SCOPED_TRACE(s.label);
        const Result r = zdecompress(s.data);
        ASSERT_EQ(r.status, KAV_OK);
        // Each sample stores the index of its source, so sampleInputs() must keep its order in
        // step with the samples made at build time.
        EXPECT_EQ(r.data, inputs[s.input]);
    }
}

// One byte more than the default limit, of zeros, packed by python3's zlib.
TEST(KavCZlib, UnboundedEntryStopsAtTheDefaultLimit) {
    const auto cases = kavtest::oracleCases("zlib_bomb", 1);
    ASSERT_EQ(cases.size(), 1u);
    const std::string bomb = kavtest::oracleBytes(cases[0][0]);
    uint8_t *out = nullptr;
    uint32_t n = 0;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(bomb.data());
    // The output would be 67108865 bytes, one above 64 MiB. The plain entry refuses it, and the
    // bounded one with room for 65 MiB unpacks the same bytes, so the refusal comes from the limit
    // and not from damage.
    EXPECT_EQ(KavCZlib_decompress(data, static_cast<uint32_t>(bomb.size()), &out, &n), KAV_MEM_ERR);
    ASSERT_EQ(KavCZlib_decompressBounded(data, static_cast<uint32_t>(bomb.size()), 0, 65u << 20, &out, &n), KAV_OK);
    EXPECT_EQ(n, (64u << 20) + 1);
    kav_mem_free(out);
}

TEST(KavCDeflateStream, WriterThenReader) {
    const std::string text = "stream the bytes through, stream them back; stream the bytes through";
    void *mem = KavCMemStream_createWriter();
    void *w = KavCIoStream_Deflate_Writer_create(nullptr);
    ASSERT_NE(w, nullptr);
    KavCStream_set_base(w, mem);
    // An open in the wrong mode must leave the stream usable, since the right one follows on the
    // same object.
    EXPECT_EQ(KavCStream_open(w, nullptr, KAV_STREAM_MODE_READ), KAV_IO_OPEN_ERR);
    ASSERT_EQ(KavCStream_open(w, nullptr, KAV_STREAM_MODE_WRITE), KAV_OK);
    EXPECT_EQ(KavCStream_tell(w), -1);
    EXPECT_EQ(KavCStream_seek(w, 0, 0), KAV_IO_SEEK_ERR);
    // Splitting the text over two writes checks that the writer joins them into one deflate
    // stream.
    ASSERT_EQ(KavCStream_write(w, text.data(), 10), 10);
    ASSERT_EQ(KavCStream_write(w, text.data() + 10, static_cast<int32_t>(text.size() - 10)),
              static_cast<int32_t>(text.size() - 10));
    // Close completes the deflate data, so the totals and the memory stream's length are compared
    // only after it.
    ASSERT_EQ(KavCStream_close(w), KAV_OK);
    int64_t v = 0;
    ASSERT_EQ(KavCStream_get_prop_int64(w, KAV_STREAM_PROP_TOTAL_IN, &v), KAV_OK);
    EXPECT_EQ(v, static_cast<int64_t>(text.size()));
    ASSERT_EQ(KavCStream_get_prop_int64(w, KAV_STREAM_PROP_TOTAL_OUT, &v), KAV_OK);
    EXPECT_EQ(v, static_cast<int64_t>(KavCMemStream_writerLength(mem)));
    EXPECT_EQ(KavCStream_get_prop_int64(w, KAV_STREAM_PROP_MAX_TOTAL_OUT, &v), KAV_ERR);
    KavCStream_delete(&w);

    // Copies the bytes out of the memory stream, which is still valid after the deflate writer on
    // it was deleted.
    Bytes packed(KavCMemStream_writerData(mem), KavCMemStream_writerData(mem) + KavCMemStream_writerLength(mem));
    packed.push_back(0xEE);  // the reader leaves what follows the deflate data alone
    void *in = KavCMemStream_createReader(packed.data(), static_cast<uint32_t>(packed.size()));
    void *r = KavCStream_create(nullptr, KavCIoStream_Deflate_Reader_get_interface());
    ASSERT_EQ(r, nullptr);  // a null out-pointer is refused by the front
    KavCStream_create(&r, KavCIoStream_Deflate_Reader_get_interface());
    ASSERT_NE(r, nullptr);
    KavCStream_set_base(r, in);
    EXPECT_EQ(KavCStream_open(r, nullptr, KAV_STREAM_MODE_WRITE), KAV_IO_OPEN_ERR);
    EXPECT_EQ(KavCStream_tell(r), -1);
    ASSERT_EQ(KavCStream_open(r, nullptr, KAV_STREAM_MODE_READ), KAV_OK);
    std::string back;
    // Seven bytes are far fewer than the 68 of text, so at least ten reads are needed and the
    // reader must keep its place between them.
    char buf[7];
    int32_t got;
    while ((got = KavCStream_read(r, buf, sizeof buf)) > 0) back.append(buf, static_cast<size_t>(got));
    // The loop stops on zero and on a negative result alike; only zero is a proper end of data.
    EXPECT_EQ(got, 0);
    EXPECT_EQ(back, text);
    ASSERT_EQ(KavCStream_get_prop_int64(r, KAV_STREAM_PROP_TOTAL_IN, &v), KAV_OK);
    // The total leaves out the added 0xEE, so it counts bytes that belong to the deflate data, not
    // everything available in the base.
    EXPECT_EQ(v, static_cast<int64_t>(packed.size() - 1));
    ASSERT_EQ(KavCStream_get_prop_int64(r, 5, &v), KAV_OK);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(KavCStream_get_prop_int64(r, KAV_STREAM_PROP_WINDOW_BITS, &v), KAV_OK);
    // Minus 15 is the zlib notation for raw deflate with a 32 KiB window.
    EXPECT_EQ(v, -15);
    uint8_t tail = 0;
    // Reads from the base itself: after the reader reached its end, the next byte there must be
    // the added one. A caller can therefore go on parsing behind the deflate data.
    EXPECT_EQ(KavCStream_read_uint8(in, &tail), KAV_OK);
    EXPECT_EQ(tail, 0xEE);
    EXPECT_EQ(KavCStream_close(r), KAV_OK);
    KavCStream_delete(&r);
    KavCMemStream_delete(&in);
    KavCMemStream_delete(&mem);
}

TEST(KavCDeflateStream, ReaderLimitAndExternalBackend) {
    // 0x01 marks a final stored block, 05 00 is the length 5 in little-endian order, and FA FF is
    // its complement 0xFFFA.
    const Bytes raw = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'};  // stored "abcde"
    void *in = KavCMemStream_createReader(raw.data(), static_cast<uint32_t>(raw.size()));
    void *r = KavCIoStream_Deflate_Reader_create(nullptr);
    KavCStream_set_base(r, in);
    // One byte short of the five the block holds.
    ASSERT_EQ(KavCStream_set_prop_int64(r, KAV_STREAM_PROP_MAX_TOTAL_OUT, 4), KAV_OK);
    ASSERT_EQ(KavCStream_open(r, nullptr, KAV_STREAM_MODE_READ), KAV_OK);
    char buf[8];
    // The read fails as a whole instead of returning the four bytes that would fit.
    EXPECT_EQ(KavCStream_read(r, buf, sizeof buf), -1);
    EXPECT_EQ(KavCStream_error(r), KAV_MEM_ERR);
    // Close reports failure too after a failed read; the cause comes from KavCStream_error.
    EXPECT_EQ(KavCStream_close(r), KAV_IO_CLOSE_ERR);

    // Setting the absent backend succeeds, and the refusal comes at open. The same object is used
    // again after its failed close.
    ASSERT_EQ(KavCStream_set_prop_int64(r, KAV_STREAM_PROP_BACKEND, KAV_ZLIB_BACKEND_ZLIB), KAV_OK);
    EXPECT_EQ(KavCStream_open(r, nullptr, KAV_STREAM_MODE_READ), KAV_UNSUPPORTED);
    // The level is a property of the writer only, which accepts it below even when already open.
    EXPECT_EQ(KavCStream_set_prop_int64(r, KAV_STREAM_PROP_LEVEL, 9), KAV_ERR);
    KavCStream_delete(&r);
    KavCMemStream_delete(&in);

    void *w = KavCIoStream_Deflate_Writer_create(nullptr);
    void *mem = KavCMemStream_createWriter();
    KavCStream_set_base(w, mem);
    ASSERT_EQ(KavCStream_open(w, nullptr, KAV_STREAM_MODE_WRITE), KAV_OK);
    EXPECT_EQ(KavCStream_set_prop_int64(w, KAV_STREAM_PROP_LEVEL, 9), KAV_OK);
    ASSERT_EQ(KavCStream_close(w), KAV_OK);  // nothing written: an empty block
    // An empty final block with fixed codes takes 3 header bits and a 7-bit end code, 10 bits in
    // all, which fill two bytes.
    EXPECT_EQ(KavCMemStream_writerLength(mem), 2u);
    ASSERT_EQ(KavCStream_set_prop_int64(w, KAV_STREAM_PROP_BACKEND, KAV_ZLIB_BACKEND_ZLIB), KAV_OK);
    EXPECT_EQ(KavCStream_open(w, nullptr, KAV_STREAM_MODE_WRITE), KAV_UNSUPPORTED);
    KavCStream_delete(&w);
    KavCMemStream_delete(&mem);
}

TEST(KavCDeflateStream, WriterAfterALostWriteFailsToTheEnd) {
    void *mem = KavCMemStream_createWriter();
    void *w = KavCIoStream_Deflate_Writer_create(nullptr);
    ASSERT_NE(w, nullptr);
    KavCStream_set_base(w, mem);
    ASSERT_EQ(KavCStream_open(w, nullptr, KAV_STREAM_MODE_WRITE), KAV_OK);
    ASSERT_EQ(KavCStream_write(w, "head", 4), 4);
    // A write whose buffer could not grow leaves this mark; the bytes after
    // it must not be compressed behind the hole as if nothing were missing.
    static_cast<kav_c_io_stream_deflate_writer *>(w)->error = KAV_MEM_ERR;
    EXPECT_EQ(KavCStream_write(w, "tail", 4), -1);
    // The failure sticks: the write before it was accepted, yet close fails as well and keeps the
    // first cause readable. The base stays empty, so not even "head" gets through as a seemingly
    // complete stream.
    EXPECT_EQ(KavCStream_close(w), KAV_IO_CLOSE_ERR);
    EXPECT_EQ(KavCStream_error(w), KAV_MEM_ERR);
    EXPECT_EQ(KavCMemStream_writerLength(mem), 0u);
    // Reopening clears the error without a new object, as the write and close that follow show.
    ASSERT_EQ(KavCStream_open(w, nullptr, KAV_STREAM_MODE_WRITE), KAV_OK);  // a new open starts clean
    EXPECT_EQ(KavCStream_write(w, "tail", 4), 4);
    EXPECT_EQ(KavCStream_close(w), KAV_OK);
    KavCStream_delete(&w);
    KavCMemStream_delete(&mem);
}
