// The deflate writer and reader streams in random chunk sizes: whatever is
// written in pieces at any level must read back whole in other pieces, and
// the reader leaves the bytes after the deflate data to its base.
#include "kavCCoreLib/compression/KavCDeflateStream.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/io/KavCStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Chunk sizes come from a small header of the input so that the fuzzer can
// steer them; 0 in the header means one byte.
struct Chunks {
    const uint8_t *sizes;
    size_t count;
    size_t next = 0;
    int32_t take(size_t left) {
        size_t want = count == 0 ? left : static_cast<size_t>(sizes[next++ % count]) * 37u + 1u;
        return static_cast<int32_t>(want < left ? want : left);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 18)) return 0;
    const int64_t level = static_cast<int64_t>(data[0] % 11) - 1;  // -1 (default) .. 9
    const size_t headerLen = data[1] % 8;
    if (size < 2 + 2 * headerLen) return 0;
    Chunks writeChunks{data + 2, headerLen};
    Chunks readChunks{data + 2 + headerLen, headerLen};
    const uint8_t *text = data + 2 + 2 * headerLen;
    const size_t textLen = size - 2 - 2 * headerLen;

    void *mem = KavCMemStream_createWriter();
    void *w = KavCIoStream_Deflate_Writer_create(nullptr);
    if (mem == nullptr || w == nullptr) abort();
    KavCStream_set_base(w, mem);
    if (KavCStream_open(w, nullptr, KAV_STREAM_MODE_WRITE) != KAV_OK) abort();
    if (KavCStream_set_prop_int64(w, KAV_STREAM_PROP_LEVEL, level) != KAV_OK) abort();
    for (size_t pos = 0; pos < textLen;) {
        const int32_t n = writeChunks.take(textLen - pos);
        if (KavCStream_write(w, text + pos, n) != n) abort();
        pos += static_cast<size_t>(n);
    }
    if (KavCStream_close(w) != KAV_OK) abort();
    KavCStream_delete(&w);

    std::vector<uint8_t> packed(KavCMemStream_writerData(mem), KavCMemStream_writerData(mem) + KavCMemStream_writerLength(mem));
    KavCMemStream_delete(&mem);
    packed.push_back(0x5A);  // not part of the deflate data

    void *in = KavCMemStream_createReader(packed.data(), static_cast<uint32_t>(packed.size()));
    void *r = KavCIoStream_Deflate_Reader_create(nullptr);
    if (in == nullptr || r == nullptr) abort();
    KavCStream_set_base(r, in);
    if (KavCStream_open(r, nullptr, KAV_STREAM_MODE_READ) != KAV_OK) abort();
    std::vector<uint8_t> back(textLen + 64);
    size_t got = 0;
    for (;;) {
        const int32_t want = readChunks.take(back.size() - got);
        const int32_t n = KavCStream_read(r, back.data() + got, want);
        if (n < 0) abort();
        if (n == 0) {
            if (want != 0) break;
            abort();  // the buffer is full: the reader gave far more than was written
        }
        got += static_cast<size_t>(n);
    }
    if (got != textLen || (textLen != 0 && std::memcmp(back.data(), text, textLen) != 0)) abort();
    uint8_t tail = 0;
    if (KavCStream_read_uint8(in, &tail) != KAV_OK || tail != 0x5A) abort();
    if (KavCStream_close(r) != KAV_OK) abort();
    KavCStream_delete(&r);
    KavCMemStream_delete(&in);
    return 0;
}
