// kavCCoreLib/io/KavCStream.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// One polymorphic byte-stream interface for all input and output. A stream
// record begins with a kav_c_stream header (its operations table and an
// optional underlying stream) and is handed around as an untyped pointer.
//
// Contract of every operation: read and write return a byte count or -1 on
// failure, tell a position or -1, the others a status (kav_c_status_t
// numbers). The cause of a failed read, write or tell comes from `error`.
// Helpers count only positive results as bytes and read 0 as the end.
// Streams keep no locks: one thread at a time per stream.

enum {
    KAV_STREAM_MODE_READ = 1,
    KAV_STREAM_MODE_WRITE = 2,
    KAV_STREAM_MODE_APPEND = 4,
    KAV_STREAM_MODE_CREATE = 8,
};

// One numbering of properties for every stream kind; each answers some.
enum {
    KAV_STREAM_PROP_TOTAL_IN = 1,
    KAV_STREAM_PROP_MAX_TOTAL_IN = 2,
    KAV_STREAM_PROP_TOTAL_OUT = 3,
    KAV_STREAM_PROP_MAX_TOTAL_OUT = 4,
    KAV_STREAM_PROP_LEVEL = 9,
    KAV_STREAM_PROP_WINDOW_BITS = 11,
    KAV_STREAM_PROP_SYNC = 12,
    KAV_STREAM_PROP_BACKEND = 13,
};

typedef int32_t (*kav_c_stream_open_cb)(void *stream, const char *path, int32_t mode);
typedef int32_t (*kav_c_stream_is_open_cb)(void *stream);
typedef int32_t (*kav_c_stream_read_cb)(void *stream, void *buf, int32_t size);
typedef int32_t (*kav_c_stream_write_cb)(void *stream, const void *buf, int32_t size);
typedef int64_t (*kav_c_stream_tell_cb)(void *stream);
typedef int32_t (*kav_c_stream_seek_cb)(void *stream, int64_t offset, int32_t origin);
typedef int32_t (*kav_c_stream_close_cb)(void *stream);
typedef int32_t (*kav_c_stream_error_cb)(void *stream);
typedef void *(*kav_c_stream_create_cb)(void **stream);
typedef void (*kav_c_stream_destroy_cb)(void **stream);
typedef int32_t (*kav_c_stream_get_prop_int64_cb)(void *stream, int32_t prop, int64_t *value);
typedef int32_t (*kav_c_stream_set_prop_int64_cb)(void *stream, int32_t prop, int64_t value);

// Slots a stream kind lacks stay null.
typedef struct kav_c_stream_vtbl_s {
    kav_c_stream_open_cb open;
    kav_c_stream_is_open_cb is_open;  // 0 when open
    kav_c_stream_read_cb read;
    kav_c_stream_write_cb write;
    kav_c_stream_tell_cb tell;
    kav_c_stream_seek_cb seek;        // origin 0 start, 1 current, 2 end
    kav_c_stream_close_cb close;
    kav_c_stream_error_cb error;
    kav_c_stream_create_cb create;
    kav_c_stream_destroy_cb destroy;
    kav_c_stream_get_prop_int64_cb get_prop_int64;  // 0, or 1 for an unknown property
    kav_c_stream_set_prop_int64_cb set_prop_int64;
} kav_c_stream_vtbl;

typedef struct kav_c_stream_s {
    kav_c_stream_vtbl *vtbl;
    void *base;  // the stream a layered stream passes through; null at the bottom
} kav_c_stream;

// Fronts: check the stream, its table, the slot and (where it matters) that
// the stream is open, then dispatch.
int32_t KavCStream_open(void *stream, const char *path, int32_t mode);
int32_t KavCStream_isOpen(void *stream);
int32_t KavCStream_read(void *stream, void *buf, int32_t size);
int32_t KavCStream_write(void *stream, const void *buf, int32_t size);
int64_t KavCStream_tell(void *stream);
int32_t KavCStream_seek(void *stream, int64_t offset, int32_t origin);
int32_t KavCStream_close(void *stream);
int32_t KavCStream_error(void *stream);
int32_t KavCStream_get_prop_int64(void *stream, int32_t prop, int64_t *value);
int32_t KavCStream_set_prop_int64(void *stream, int32_t prop, int64_t value);
void *KavCStream_create(void **stream, kav_c_stream_vtbl *vtbl);
void KavCStream_delete(void **stream);
int32_t KavCStream_set_base(void *stream, void *base);
kav_c_stream_vtbl *KavCStream_get_interface(void *stream);

// Little-endian typed values. Writers: 0, or KAV_IO_ERR when not all bytes
// went. Readers: the value is 0 unless all bytes arrived; KAV_IO_THE_END
// when the data ended, KAV_IO_ERR when the stream reports an error.
int32_t KavCStream_write_uint8(void *stream, uint8_t value);
int32_t KavCStream_write_uint16(void *stream, uint16_t value);
int32_t KavCStream_write_uint32(void *stream, uint32_t value);
int32_t KavCStream_write_uint64(void *stream, uint64_t value);
int32_t KavCStream_write_int64(void *stream, int64_t value);
int32_t KavCStream_read_uint8(void *stream, uint8_t *value);
int32_t KavCStream_read_uint16(void *stream, uint16_t *value);
int32_t KavCStream_read_uint32(void *stream, uint32_t *value);
int32_t KavCStream_read_uint64(void *stream, uint64_t *value);
int32_t KavCStream_read_int64(void *stream, int64_t *value);

// Copies in chunks of at most 16384 bytes; null callbacks mean the fronts.
int32_t KavCStream_copy(void *target, void *source, int32_t len);
int32_t KavCStream_copy_stream(void *target, kav_c_stream_write_cb write_cb, void *source,
                               kav_c_stream_read_cb read_cb, int32_t len);
int32_t KavCStream_copy_to_end(void *target, void *source);
int32_t KavCStream_copy_stream_to_end(void *target, kav_c_stream_write_cb write_cb, void *source,
                                      kav_c_stream_read_cb read_cb);

// Everything from the current position into a new buffer (freed with
// kav_mem_free) that carries one zero byte behind the data. Content of
// 2 GiB or more does not fit the length and gives KAV_MEM_OVERRUN_ERR.
int32_t KavCStream_readAll(void *stream, void **out_buf, int32_t *out_len);
int32_t KavCStream_writeAll(void *stream, const void *buf, int32_t len);
// The position of the end; the stream is put back where it was.
int32_t KavCStream_getSize(void *stream, int64_t *out_size);
// Pattern search of up to 1023 bytes within max_seek bytes after (find) or
// before (find_reverse) the current position: 0 with the stream positioned
// on the match and its absolute offset, else 1 and the position -1.
int32_t KavCStream_find(void *stream, const void *find, int32_t find_size, int64_t max_seek,
                        int64_t *position);
int32_t KavCStream_find_reverse(void *stream, const void *find, int32_t find_size, int64_t max_seek,
                                int64_t *position);

// The raw stream: passes everything to its base, counts the bytes and can
// cap what is read through it. It never closes or frees its base.
typedef struct kav_c_stream_raw_s {
    kav_c_stream stream;
    int64_t total_in;
    int64_t total_out;
    int64_t max_total_in;  // above 0: reads stop after that many bytes in total
} kav_c_stream_raw;

extern kav_c_stream_vtbl kav_c_stream_raw_vtbl;

void *KavCStream_raw_create(void **stream);
void KavCStream_raw_delete(void **stream);
