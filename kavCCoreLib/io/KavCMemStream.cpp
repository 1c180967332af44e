// kavCCoreLib/io/KavCMemStream.cpp
#include "kavCCoreLib/io/KavCMemStream.h"

#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstring>

namespace {

// Provides in-memory streams behind the common stream table: a reader over the caller's bytes, or
// a writer that grows a buffer of its own. Both use one record, where pos is the next byte to read
// or the number written, and size is the reader's length or the writer's capacity. isWriter
// decides whether reading or writing is accepted and whether deletion frees the bytes. Telling,
// seeking and properties are refused.
KavCMemStream_t *asMem(void *s) { return static_cast<KavCMemStream_t *>(s); }

KavCMemStream_t *newMemStream() {
    KavCMemStream_t *m = static_cast<KavCMemStream_t *>(kav_mem_alloc(sizeof(KavCMemStream_t)));
    if (m == nullptr) return nullptr;
    std::memset(m, 0, sizeof *m);
    m->stream.vtbl = &KAV_MEM_STREAM_VTBL;
    return m;
}

int32_t memOk(void *) { return KAV_OK; }
int32_t memOpen(void *, const char *, int32_t) { return KAV_OK; }

int32_t memRead(void *s, void *buf, int32_t size) {
    KavCMemStream_t *m = asMem(s);
    if (m->isWriter) return -1;
    if (size <= 0) return 0;
    // pos never passes size, so the difference cannot wrap; 0 means the end of the data.
    uint32_t n = m->size - m->pos;
    if (static_cast<uint32_t>(size) < n) n = static_cast<uint32_t>(size);
    if (n == 0) return 0;
    std::memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    return static_cast<int32_t>(n);
}

int32_t memWrite(void *s, const void *buf, int32_t size) {
    KavCMemStream_t *m = asMem(s);
    if (!m->isWriter) return -1;
    if (size <= 0) return 0;
    // The record's 32-bit capacity bounds the buffer; a failed growth keeps it.
    KavCByteBuffer_t b = kav_bytebuf_borrow(m->data, m->pos, m->size, UINT32_MAX, kav_bytebuf_doubled_capacity);
    if (!kav_bytebuf_reserve(&b, static_cast<size_t>(size))) return -1;
    // Growing may move the buffer, so the record takes the new address and capacity before the
    // copy. Pointers from KavCMemStream_writerData are stale after that.
    m->data = b.data;
    m->size = static_cast<uint32_t>(b.capacity);
    std::memcpy(m->data + m->pos, buf, static_cast<size_t>(size));
    m->pos += static_cast<uint32_t>(size);
    return size;
}

int64_t memTell(void *) { return -1; }
int32_t memSeek(void *, int64_t, int32_t) { return KAV_IO_SEEK_ERR; }
int32_t memGetProp(void *, int32_t, int64_t *) { return KAV_ERR; }
int32_t memSetProp(void *, int32_t, int64_t) { return KAV_ERR; }
void *memCreate(void **stream) {
    void *m = KavCMemStream_createWriter();
    if (stream != nullptr && m != nullptr) *stream = m;
    return m;
}

}  // namespace

// The entries are positional and must keep the order of the table's type.
kav_c_stream_vtbl KAV_MEM_STREAM_VTBL = {
    memOpen, memOk,   memRead,   memWrite,             memTell,    memSeek,
    memOk,   memOk,   memCreate, KavCMemStream_delete, memGetProp, memSetProp,
};

void *KavCMemStream_createReader(const uint8_t *data, uint32_t size) {
    KavCMemStream_t *m = newMemStream();
    if (m == nullptr) return nullptr;
    // The bytes are borrowed and must outlive the reader. The const is cast away only because
    // writers share the field; a reader neither changes nor frees them.
    m->data = const_cast<uint8_t *>(data);
    m->size = data == nullptr ? 0 : size;
    return m;
}

namespace {
KavCMemStream_t *asReader(void *stream) {
    // The table address identifies the stream's kind, so another kind is refused before its memory
    // is read as this record.
    if (stream == nullptr || KavCStream_get_interface(stream) != &KAV_MEM_STREAM_VTBL) return nullptr;
    auto *m = static_cast<KavCMemStream_t *>(stream);
    return m->isWriter ? nullptr : m;
}
}  // namespace

bool KavCMemStream_readerView(void *stream, const uint8_t **out_data, uint32_t *out_len) {
    KavCMemStream_t *m = asReader(stream);
    if (m == nullptr || out_data == nullptr || out_len == nullptr) return false;
    *out_data = m->data == nullptr ? nullptr : m->data + m->pos;
    *out_len = m->size - m->pos;
    return true;
}

bool KavCMemStream_readerAdvance(void *stream, uint32_t n) {
    KavCMemStream_t *m = asReader(stream);
    // Comparing with what is left avoids pos + n, which could wrap.
    if (m == nullptr || n > m->size - m->pos) return false;
    m->pos += n;
    return true;
}

void *KavCMemStream_createWriter(void) {
    KavCMemStream_t *m = newMemStream();
    if (m != nullptr) m->isWriter = true;
    return m;
}

void KavCMemStream_delete(void **stream) {
    if (stream == nullptr || *stream == nullptr) return;
    KavCMemStream_t *m = asMem(*stream);
    // Only a writer owns its bytes.
    if (m->isWriter) kav_mem_free(m->data);
    kav_mem_free(m);
    *stream = nullptr;
}

const uint8_t *KavCMemStream_writerData(void *stream) {
    return stream == nullptr ? nullptr : asMem(stream)->data;
}

uint32_t KavCMemStream_writerLength(void *stream) {
    return stream == nullptr ? 0 : asMem(stream)->pos;
}

// Hands the buffer to the caller, who frees it with kav_mem_free. The writer is left empty and can
// be written to again, starting a new buffer.
uint8_t *KavCMemStream_writerTakeOwnership(void *stream, uint32_t *out_size) {
    if (stream == nullptr || out_size == nullptr) return nullptr;
    KavCMemStream_t *m = asMem(stream);
    uint8_t *data = m->data;
    *out_size = m->pos;
    // With nothing written the answer is null and a size of 0, so the caller has nothing to free.
    if (data != nullptr && m->pos == 0) {
        kav_mem_free(data);
        data = nullptr;
    }
    m->data = nullptr;
    m->size = 0;
    m->pos = 0;
    return data;
}

kav_c_stream_vtbl *KavCMemStream_get_interface(void) { return &KAV_MEM_STREAM_VTBL; }
