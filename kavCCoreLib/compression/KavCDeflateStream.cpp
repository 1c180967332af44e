// kavCCoreLib/compression/KavCDeflateStream.cpp
#include "kavCCoreLib/compression/KavCDeflateStream.h"

#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// These functions implement the two vtables that present raw deflate as streams over a base
// stream. A reader does its decoding in one go: the first read runs the decompressor over the base
// and keeps the result in memory, and later reads copy pieces of it out. A writer works the other
// way round, gathering its input in a growing buffer that is compressed into the base only on
// close. Open resets the buffers, counters and the sticky error, and that error makes later reads
// or writes fail until the next open. The stream calls that would do real work first compare the
// backend with kInHouse and refuse any other value.
constexpr int32_t kInHouse = 1;

// The cast is unchecked: s must point to the matching struct, whose first member is the
// kav_c_stream that holds the vtable and base.
kav_c_io_stream_deflate_reader *asReader(void *s) { return static_cast<kav_c_io_stream_deflate_reader *>(s); }
kav_c_io_stream_deflate_writer *asWriter(void *s) { return static_cast<kav_c_io_stream_deflate_writer *>(s); }

void notCompiled(const char *who) {
    KavCLog(0, "%s: _KAV_COMPILE_WITH_ZLIB_ was not compiled into this build -- NOT SUPPORTED\n", who);
}

// ---- reader ----

int32_t readerOpen(void *s, const char *, int32_t mode) {
    kav_c_io_stream_deflate_reader *r = asReader(s);
    // The mode is tested before anything changes, so a refused open leaves the state of an earlier
    // one intact.
    if (mode != KAV_STREAM_MODE_READ) return KAV_IO_OPEN_ERR;
    if (r->backend != kInHouse) {
        notCompiled("KavCIoStream_Deflate_Reader_open");
        return KAV_UNSUPPORTED;
    }
    // Opening again without a close drops the old output here. This relies on create having zeroed
    // the struct, since the pointer is passed on even at the first open. Limits, window bits and
    // backend are not reset, so properties set before open stay in force.
    kav_mem_free(r->inhouse_output);
    r->inhouse_output = nullptr;
    r->inhouse_output_len = 0;
    r->inhouse_output_pos = 0;
    r->inhouse_ran = false;
    r->error = 0;
    r->total_in = 0;
    r->total_out = 0;
    r->initialized = 1;
    return KAV_OK;
}

// The answer is a status, not a boolean: KAV_OK means open.
int32_t readerIsOpen(void *s) { return asReader(s)->initialized == 1 ? KAV_OK : KAV_IO_OPEN_ERR; }

int32_t readerRead(void *s, void *buf, int32_t size) {
    kav_c_io_stream_deflate_reader *r = asReader(s);
    if (r->backend != kInHouse) {
        notCompiled("KavCIoStream_Deflate_Reader_read");
        return -1;
    }
    // A failed decode is not tried again, because the base may already have been partly consumed.
    if (r->error != 0) return -1;
    if (!r->inhouse_ran) {
        // Zero or a negative limit selects the default of 67108864 bytes, and a limit above
        // UINT32_MAX is cut to it because the decompressor takes 32 bits. The limit is used only
        // here, so changing the property after the first successful read has no effect until the
        // stream is reopened.
        const uint32_t limit = r->max_total_out <= 0 ? KAV_DEFLATE_READER_DEFAULT_MAX_OUT
                               : r->max_total_out > UINT32_MAX ? UINT32_MAX
                                                                : static_cast<uint32_t>(r->max_total_out);
        uint32_t consumed = 0;
        const kav_c_status_t st = KavCDecompress_Deflater_decompress(
            r->stream.base, limit, &r->inhouse_output, &r->inhouse_output_len, &consumed);
        if (st != KAV_OK) {
            // Nothing was handed over on failure, so the fields must not keep a pointer that close
            // or delete would free.
            r->inhouse_output = nullptr;
            r->inhouse_output_len = 0;
            r->error = st;
            return -1;
        }
        // The whole compressed size is added at once, while total_out below grows with each piece
        // the caller receives.
        r->total_in += consumed;
        r->inhouse_output_pos = 0;
        // A separate flag is needed because valid deflate data may decode to zero bytes, which the
        // length alone could not tell from "not decoded yet".
        r->inhouse_ran = true;
    }
    // This test comes after the decode, so even a read of size 0 runs the decoder and can report
    // its error.
    if (size <= 0) return 0;
    // The position never passes the length, so the subtraction cannot wrap. With 10 decoded bytes
    // and reads of 4, the results are 4, 4, 2 and then 0 for the end.
    uint32_t n = r->inhouse_output_len - r->inhouse_output_pos;
    if (static_cast<uint32_t>(size) < n) n = static_cast<uint32_t>(size);
    if (n != 0) std::memcpy(buf, r->inhouse_output + r->inhouse_output_pos, n);
    r->inhouse_output_pos += n;
    r->total_out += n;
    return static_cast<int32_t>(n);
}

// With no position to tell or seek to, a deflate reader used as the input of another decompression
// is read there one byte at a time.
int64_t noTell(void *) { return -1; }
int32_t noSeek(void *, int64_t, int32_t) { return KAV_IO_SEEK_ERR; }

int32_t readerClose(void *s) {
    kav_c_io_stream_deflate_reader *r = asReader(s);
    if (r->backend != kInHouse) {
        notCompiled("KavCIoStream_Deflate_Reader_close");
        return KAV_UNSUPPORTED;
    }
    kav_mem_free(r->inhouse_output);
    r->inhouse_output = nullptr;
    r->inhouse_output_len = 0;
    r->inhouse_output_pos = 0;
    r->inhouse_ran = false;
    r->initialized = 0;
    // The error field is left set, so the cause can still be queried after the close until the
    // next open clears it.
    return r->error != 0 ? KAV_IO_CLOSE_ERR : KAV_OK;
}

int32_t readerError(void *s) { return asReader(s)->error; }

int32_t readerGetProp(void *s, int32_t prop, int64_t *value) {
    kav_c_io_stream_deflate_reader *r = asReader(s);
    if (value == nullptr) return KAV_PARAM_ERR;
    switch (prop) {
    case KAV_STREAM_PROP_TOTAL_IN: *value = r->total_in; return KAV_OK;
    case KAV_STREAM_PROP_MAX_TOTAL_IN: *value = r->max_total_in; return KAV_OK;
    case KAV_STREAM_PROP_TOTAL_OUT: *value = r->total_out; return KAV_OK;
    case KAV_STREAM_PROP_MAX_TOTAL_OUT: *value = r->max_total_out; return KAV_OK;
    case 5: *value = 0; return KAV_OK;
    case KAV_STREAM_PROP_WINDOW_BITS: *value = r->window_bits; return KAV_OK;
    case KAV_STREAM_PROP_BACKEND: *value = r->backend; return KAV_OK;
    default: return KAV_ERR;
    }
}

// Values are stored without a range check. The window bits are only reported back, while a changed
// backend takes effect at the next open, read or close.
int32_t readerSetProp(void *s, int32_t prop, int64_t value) {
    kav_c_io_stream_deflate_reader *r = asReader(s);
    switch (prop) {
    case KAV_STREAM_PROP_MAX_TOTAL_IN: r->max_total_in = value; return KAV_OK;
    case KAV_STREAM_PROP_MAX_TOTAL_OUT: r->max_total_out = value; return KAV_OK;
    case KAV_STREAM_PROP_WINDOW_BITS: r->window_bits = static_cast<int32_t>(value); return KAV_OK;
    case KAV_STREAM_PROP_BACKEND: r->backend = static_cast<int32_t>(value); return KAV_OK;
    default: return KAV_ERR;
    }
}

// ---- writer ----

int32_t writerOpen(void *s, const char *, int32_t mode) {
    kav_c_io_stream_deflate_writer *w = asWriter(s);
    if (mode != KAV_STREAM_MODE_WRITE) return KAV_IO_OPEN_ERR;
    if (w->backend != kInHouse) {
        notCompiled("KavCIoStream_Deflate_Writer_open");
        return KAV_UNSUPPORTED;
    }
    // Input left from an earlier open is discarded, not compressed: only close sends data to the
    // base.
    kav_mem_free(w->inhouse_input);
    w->inhouse_input = nullptr;
    w->inhouse_input_len = 0;
    w->inhouse_input_cap = 0;
    w->error = 0;
    w->total_in = 0;
    w->total_out = 0;
    w->initialized = 1;
    return KAV_OK;
}

int32_t writerIsOpen(void *s) { return asWriter(s)->initialized == 1 ? KAV_OK : KAV_IO_OPEN_ERR; }

int32_t writerWrite(void *s, const void *buf, int32_t size) {
    kav_c_io_stream_deflate_writer *w = asWriter(s);
    if (w->backend != kInHouse) {
        notCompiled("KavCIoStream_Deflate_Writer_write");
        return -1;
    }
    // After a lost write the buffered input has a hole: nothing more joins it.
    if (w->error != 0) return -1;
    if (size <= 0) return 0;
    // The sum is formed in 64 bits so that a total beyond 32 bits is seen instead of wrapping.
    const uint64_t need = uint64_t{w->inhouse_input_len} + static_cast<uint64_t>(size);
    if (need > w->inhouse_input_cap) {
        // Capacity starts at 4096 and doubles until the data fits. With 4000 bytes held and 5000
        // more coming, need is 9000 and the capacity goes from 4096 to 8192 to 16384.
        uint64_t cap = w->inhouse_input_cap == 0 ? 4096 : uint64_t{w->inhouse_input_cap} * 2;
        while (cap < need) cap *= 2;
        // Doubling 2^31 gives 2^32, which the 32-bit field cannot hold. The cut value is still
        // large enough, because a need above UINT32_MAX is turned into a failure on the next line.
        if (cap > UINT32_MAX) cap = UINT32_MAX;
        void *grown = need > UINT32_MAX ? nullptr
                      : w->inhouse_input == nullptr
                          ? kav_mem_alloc(static_cast<size_t>(cap))
                          : kav_mem_realloc(w->inhouse_input, static_cast<size_t>(cap));
        if (grown == nullptr) {
            // The old buffer pointer stays in the struct, so close or delete can still free it.
            w->error = KAV_MEM_ERR;
            return -1;
        }
        w->inhouse_input = static_cast<uint8_t *>(grown);
        w->inhouse_input_cap = static_cast<uint32_t>(cap);
    }
    std::memcpy(w->inhouse_input + w->inhouse_input_len, buf, static_cast<size_t>(size));
    w->inhouse_input_len += static_cast<uint32_t>(size);
    w->total_in += size;
    return size;
}

int32_t writerClose(void *s) {
    kav_c_io_stream_deflate_writer *w = asWriter(s);
    if (w->backend != kInHouse) {
        notCompiled("KavCIoStream_Deflate_Writer_close");
        return KAV_UNSUPPORTED;
    }
    // Every way out of close below this point must run this once, and only after the compressor
    // has finished reading the buffer.
    auto dropInput = [w] {
        kav_mem_free(w->inhouse_input);
        w->inhouse_input = nullptr;
        w->inhouse_input_len = 0;
        w->inhouse_input_cap = 0;
        w->initialized = 0;
    };
    // Input that lost a write must not be compressed as if it were whole.
    if (w->error != 0) {
        dropInput();
        return KAV_IO_CLOSE_ERR;
    }
    // The raw stream sits between the compressor and the base so that its output counter gives the
    // compressed size.
    void *raw = KavCStream_raw_create(nullptr);
    if (raw == nullptr) {
        dropInput();
        w->error = KAV_MEM_ERR;
        return KAV_IO_CLOSE_ERR;
    }
    KavCStream_set_base(raw, w->stream.base);
    static const uint8_t kNothing = 0;
    // With nothing written there is no buffer, so the compressor gets a valid address with length
    // 0.
    const uint8_t *input = w->inhouse_input != nullptr ? w->inhouse_input : &kNothing;
    const kav_c_status_t st = KavCCompress_Deflater_compress(input, w->inhouse_input_len, raw);
    int64_t written = 0;
    // The count has to be fetched before the raw stream is deleted.
    KavCStream_get_prop_int64(raw, KAV_STREAM_PROP_TOTAL_OUT, &written);
    KavCStream_raw_delete(&raw);
    dropInput();
    if (st != KAV_OK) {
        w->error = st;
        return KAV_IO_CLOSE_ERR;
    }
    w->total_out += written;
    return KAV_OK;
}

int32_t writerError(void *s) { return asWriter(s)->error; }

int32_t writerGetProp(void *s, int32_t prop, int64_t *value) {
    kav_c_io_stream_deflate_writer *w = asWriter(s);
    if (value == nullptr) return KAV_PARAM_ERR;
    switch (prop) {
    case KAV_STREAM_PROP_TOTAL_IN: *value = w->total_in; return KAV_OK;
    case KAV_STREAM_PROP_TOTAL_OUT: *value = w->total_out; return KAV_OK;
    case 5: *value = 0; return KAV_OK;
    case KAV_STREAM_PROP_WINDOW_BITS: *value = w->window_bits; return KAV_OK;
    case KAV_STREAM_PROP_BACKEND: *value = w->backend; return KAV_OK;
    default: return KAV_ERR;
    }
}

int32_t writerSetProp(void *s, int32_t prop, int64_t value) {
    kav_c_io_stream_deflate_writer *w = asWriter(s);
    switch (prop) {
    // The level is only stored: the compress call on close is not given it.
    case KAV_STREAM_PROP_LEVEL: w->level = static_cast<int16_t>(value); return KAV_OK;
    case KAV_STREAM_PROP_WINDOW_BITS: w->window_bits = static_cast<int32_t>(value); return KAV_OK;
    case KAV_STREAM_PROP_BACKEND: w->backend = static_cast<int32_t>(value); return KAV_OK;
    default: return KAV_ERR;
    }
}

}  // namespace

// The entries are positional and must follow the member order of kav_c_stream_vtbl. The null slot
// is write, which a reader does not offer; the writer's table has null for read instead.
kav_c_stream_vtbl KavCIoStream_Deflate_Reader_vtbl = {
    readerOpen,  readerIsOpen, readerRead, nullptr, noTell, noSeek, readerClose, readerError,
    KavCIoStream_Deflate_Reader_create, KavCIoStream_Deflate_Reader_delete, readerGetProp, readerSetProp,
};

kav_c_stream_vtbl KavCIoStream_Deflate_Writer_vtbl = {
    writerOpen,  writerIsOpen, nullptr, writerWrite, noTell, noSeek, writerClose, writerError,
    KavCIoStream_Deflate_Writer_create, KavCIoStream_Deflate_Writer_delete, writerGetProp, writerSetProp,
};

// The new stream is returned and, if stream is not null, stored there too. It starts closed and
// without a base, and on a failed allocation *stream is left untouched.
void *KavCIoStream_Deflate_Reader_create(void **stream) {
    auto *r = static_cast<kav_c_io_stream_deflate_reader *>(kav_mem_alloc(sizeof(kav_c_io_stream_deflate_reader)));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->stream.vtbl = &KavCIoStream_Deflate_Reader_vtbl;
    r->window_bits = -15;
    r->backend = kInHouse;
    if (stream != nullptr) *stream = r;
    return r;
}

void KavCIoStream_Deflate_Reader_delete(void **stream) {
    if (stream == nullptr || *stream == nullptr) return;
    kav_mem_free(asReader(*stream)->inhouse_output);  // null after a close
    kav_mem_free(*stream);
    *stream = nullptr;
}

kav_c_stream_vtbl *KavCIoStream_Deflate_Reader_get_interface(void) { return &KavCIoStream_Deflate_Reader_vtbl; }

void *KavCIoStream_Deflate_Writer_create(void **stream) {
    auto *w = static_cast<kav_c_io_stream_deflate_writer *>(kav_mem_alloc(sizeof(kav_c_io_stream_deflate_writer)));
    if (w == nullptr) return nullptr;
    std::memset(w, 0, sizeof *w);
    w->stream.vtbl = &KavCIoStream_Deflate_Writer_vtbl;
    w->level = -1;
    w->window_bits = -15;
    w->backend = kInHouse;
    if (stream != nullptr) *stream = w;
    return w;
}

// Deleting does not close: input that was written but not yet compressed is dropped. The caller's
// pointer is nulled, so a second delete through it does nothing.
void KavCIoStream_Deflate_Writer_delete(void **stream) {
    if (stream == nullptr || *stream == nullptr) return;
    kav_mem_free(asWriter(*stream)->inhouse_input);  // null after a close
    kav_mem_free(*stream);
    *stream = nullptr;
}

kav_c_stream_vtbl *KavCIoStream_Deflate_Writer_get_interface(void) { return &KavCIoStream_Deflate_Writer_vtbl; }
