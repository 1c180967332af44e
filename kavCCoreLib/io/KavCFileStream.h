// kavCCoreLib/io/KavCFileStream.h
#pragma once
#include "kavCCoreLib/io/KavCStream.h"

#include <cstdio>

// The file stream: the stream interface over the runtime library's buffered
// files. Paths are UTF-8 (UTF-16 at the system on Windows); positions are
// 64-bit. Failures keep the runtime's error number in `error`.
typedef struct mz_stream_posix_s {
    kav_c_stream stream;  // `base` is not used
    int32_t error;
    FILE *handle;  // null while closed
} mz_stream_posix;

extern kav_c_stream_vtbl KavCFileStream_vtbl;

void *KavCFileStream_create(void **stream);
void KavCFileStream_delete(void **stream);  // does not close: close first
// Modes: read alone (with append: positioned at the end); read-write with
// append on an existing file, positioned at the end; create (or truncate)
// for writing. Anything else: KAV_IO_OPEN_ERR.
int32_t KavCFileStream_open(void *stream, const char *path, int32_t mode);
int32_t KavCFileStream_isOpen(void *stream);
int32_t KavCFileStream_read(void *stream, void *buf, int32_t size);
int32_t KavCFileStream_write(void *stream, const void *buf, int32_t size);
int64_t KavCFileStream_tell(void *stream);
int32_t KavCFileStream_seek(void *stream, int64_t offset, int32_t origin);
int32_t KavCFileStream_close(void *stream);
int32_t KavCFileStream_error(void *stream);
// The runtime's buffer, then the system's, to the disk: KAV_IO_SYNC_ERR on failure.
int32_t KavCFileStream_sync(void *stream);
int32_t KavCFileStream_set_prop_int64(void *stream, int32_t prop, int64_t value);  // KAV_STREAM_PROP_SYNC
kav_c_stream_vtbl *KavCFileStream_get_interface(void);

// The whole file into a new buffer with one zero byte behind the content
// (free with kav_mem_free).
int32_t KavCFileStream_readFile(const char *path, void **out_buf, int32_t *out_len);
int32_t KavCFileStream_writeFile(const char *path, const void *buf, int32_t len);
// Replaces `path` whole or not at all: the bytes go to a temporary file of
// a name no other call uses ("<path>.tmp<pid>.<serial>", created
// exclusively, never through a link, with the old file's permission bits),
// are flushed to the disk and the temporary file is then moved over `path`
// in one system call. After a failure the temporary file is gone and
// `path` untouched, except KAV_IO_SYNC_ERR after the move: the new content
// is in place but the folder could not be flushed, so a crash may still
// bring the old one back.
int32_t KavCFileStream_writeFileDurable(const char *path, const void *buf, int32_t len);
