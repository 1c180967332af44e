// kavCCoreLib/io/KavCMemStream.h
#pragma once
#include "kavCCoreLib/io/KavCStream.h"

// Memory streams: a reader over the caller's bytes (never copied or freed
// here) and a growable writer whose buffer belongs to the stream until it is
// taken. Neither has a position to tell or seek; both are always open.
typedef struct KavCMemStream_s {
    kav_c_stream stream;  // `base` is not used
    uint8_t *data;
    uint32_t size;  // reader: bytes; writer: capacity
    uint32_t pos;   // reader: read position; writer: bytes written
    bool isWriter;
} KavCMemStream_t;

extern kav_c_stream_vtbl KAV_MEM_STREAM_VTBL;

void *KavCMemStream_createReader(const uint8_t *data, uint32_t size);
void *KavCMemStream_createWriter(void);
void KavCMemStream_delete(void **stream);  // frees a writer's buffer too

// A reader's unread bytes in place, for a consumer that parses them directly
// and then says how many it used: false (nothing set) for a writer or any
// other stream.
//   const uint8_t *p; uint32_t n;
//   if (KavCMemStream_readerView(s, &p, &n)) { ...use k <= n bytes...; KavCMemStream_readerAdvance(s, k); }
bool KavCMemStream_readerView(void *stream, const uint8_t **out_data, uint32_t *out_len);
// Moves a reader on by n unread bytes; false (unmoved) when n is more than
// are left or the stream is not a memory reader.
bool KavCMemStream_readerAdvance(void *stream, uint32_t n);

const uint8_t *KavCMemStream_writerData(void *stream);
uint32_t KavCMemStream_writerLength(void *stream);
// Hands the buffer (null when nothing was written) to the caller, who frees
// it with kav_mem_free; the writer is left empty.
uint8_t *KavCMemStream_writerTakeOwnership(void *stream, uint32_t *out_size);
kav_c_stream_vtbl *KavCMemStream_get_interface(void);
